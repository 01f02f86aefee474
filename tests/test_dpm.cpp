// getDpmStatus: selectors, slot choice, header texts, the PLC device lists and
// the measurement fields, through the loaded module.
#include <string>
#include <vector>

#include "harness.h"
#include "luadsl.h"

using Dpm = ModuleTest;

namespace {

// The size is the 112-byte header plus four slots: 112 + 4 * 3536 = 14256.
constexpr size_t kRecordSize = 14256;
// The two slot indices are 32-bit words at 40 and 44. Two 32-byte texts follow at 48 and 80, and
// the second ends at 111, right before slot 0.
constexpr size_t kCurrentSlot = 40;
constexpr size_t kLastSlot = 44;
constexpr size_t kCtrlState = 48;
constexpr size_t kError = 80;
// A slot has no spare bytes at its end: the device array starts at 400 and takes 16 * 196 = 3136
// bytes, which makes 3536.
constexpr size_t kSlotSize = 3536;

// Slot 0 starts at 112 and slot 2 at 112 + 2 * 3536 = 7184.
constexpr size_t slot_base(size_t n) { return 112 + kSlotSize * n; }
// Each of the 16 entries is a 32-bit mask followed by a 32-bit value. They take 128 bytes from 272
// on and so end where the devices start.
constexpr size_t interference(size_t slot, size_t k) { return slot_base(slot) + 272 + 8 * k; }
// The result is an offset into the whole record, so a device field offset is simply added to it.
constexpr size_t device(size_t slot, size_t k) { return slot_base(slot) + 400 + 196 * k; }

// Device field offsets.
constexpr size_t kLevel = 34;
// The candidate byte does not make a device configurable by itself; the level byte has a say as
// well.
constexpr size_t kCandidate = 72;
constexpr size_t kConfigured = 73;
// This flag is enough by itself to make the device configurable, whatever the candidate and level
// bytes hold.
constexpr size_t kConfigurable = 74;
// A 32-bit word that covers bytes 76 to 79. Byte 75, between the flags and this word, has no
// effect on the lists.
constexpr size_t kConfiguredValue = 76;
constexpr size_t kLost = 112;

// What eval() gives when the call raises a Lua error. Every rejected form of the arguments leads
// to this same text.
const char *const kArgError = "error: Error parsing arguments: rc=1!\n";

// A 16-entry list with 1 at the given (zero-based) devices.
std::string device_list(std::vector<int> set)
{
    // Builds the text in the form eval() uses for a list. The numbers in the set count from zero,
    // so {5} puts the 1 at the sixth place, which is index 6 in Lua.
    std::string out = "{";
    for (int k = 0; k < 16; ++k) {
        bool on = false;
        for (int s : set)
            on = on || s == k;
        // The comma goes before each entry but the first, so none is left at the end.
        out += (k ? "," : "") + std::string(on ? "1" : "0");
    }
    return out + "}";
}

const std::string kNone = device_list({});

// A record with current slot 2 and last slot 0, the sync losses of each slot
// telling them apart, and both header texts set.
Record two_slot_record()
{
    Record r(kRecordSize);
    // The current slot is 2 and the last one is 0, so reading the wrong index or ignoring it gives
    // the other sync loss count.
    r.u32(kCurrentSlot, 2).u32(kLastSlot, 0);
    // The explicit length of 10 keeps the closing NUL as part of the string: 9 letters and the
    // terminator.
    r.text(kCtrlState, std::string("MEASURING\0", 10)).text(kError, std::string("E_TIMEOUT\0", 10));
    // Sync losses are at 256 within a slot, so slot 2 has them at 7184 + 256 = 7440 and slot 0 at
    // 112 + 256 = 368.
    r.u32(7440, 77); // slot 2 sync losses
    r.u32(368, 5);   // slot 0 sync losses
    // Byte 240 is the DPM_MEAS_ENABLED field, set for the current slot and cleared for the last
    // one.
    r.u8(slot_base(2) + 240, 1).u8(slot_base(0) + 240, 0);
    return r;
}

} // namespace

TEST_F(Dpm, SelectorsInAnyCase)
{
    // One record serves all the selectors: 77 can only come from slot 2 and 5 only from slot 0,
    // while the two texts come from the header.
    put_record("dpm_status", two_slot_record());
    struct Case {
        const char *expr;
        const char *expected;
    } cases[] = {
        {"luadsl.getDpmStatus('CRNT').DPM_DSL_SYNCLOSS", "77"},
        {"luadsl.getDpmStatus('crnt').DPM_DSL_SYNCLOSS", "77"},
        {"luadsl.getDpmStatus('cRnT').DPM_DSL_SYNCLOSS", "77"},
        {"luadsl.getDpmStatus('LAST').DPM_DSL_SYNCLOSS", "5"},
        {"luadsl.getDpmStatus('Last').DPM_DSL_SYNCLOSS", "5"},
        {"luadsl.getDpmStatus('UI_CTRL_STATE')", "\"MEASURING\""},
        {"luadsl.getDpmStatus('ui_ctrl_state')", "\"MEASURING\""},
        {"luadsl.getDpmStatus('UI_ERROR')", "\"E_TIMEOUT\""},
        {"luadsl.getDpmStatus('ui_error')", "\"E_TIMEOUT\""},
        {"luadsl.getDpmStatus('Ui_Error')", "\"E_TIMEOUT\""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval(c.expr), c.expected) << c.expr;
    EXPECT_EQ(log_text(), "");
}

TEST_F(Dpm, RejectedSelectorsRaiseTheArgumentErrorBeforeAnyStatusCall)
{
    // With a good record in place, a selector that was accepted by mistake would give a real
    // answer instead of the error.
    put_record("dpm_status", two_slot_record());
    // clang-format off
    const char *const cases[] = {
        "luadsl.getDpmStatus('CRNT ')",       // trailing blank
        "luadsl.getDpmStatus(' CRNT')",       // leading blank
        "luadsl.getDpmStatus('')",            // empty
        "luadsl.getDpmStatus(1)",             // a number passes the string test, but is no selector
        "luadsl.getDpmStatus('CRNT', 'LAST')", // two arguments
        "luadsl.getDpmStatus()",              // none
        "luadsl.getDpmStatus(nil)",
        "luadsl.getDpmStatus({})",
        "luadsl.getDpmStatus(true)",
        "luadsl.getDpmStatus('CRN')",
        "luadsl.getDpmStatus('CRNTS')",
        "luadsl.getDpmStatus('UI_CTRL')",
        "luadsl.getDpmStatus('CRNT\\0')",     // the text is longer than the selector
        "luadsl.getDpmStatus('UI_ERROR\\0x')",
    };
    // clang-format on
    for (const char *expr : cases)
        EXPECT_EQ(eval(expr), kArgError) << expr;
    // The empty trace shows the order: the arguments are checked before the library is called.
    EXPECT_TRUE(trace_of("libbb_get_dpm_status").empty());
    EXPECT_EQ(log_text(), "");
}

TEST_F(Dpm, StatusCallTakesTheHandleAndTheTwoConstants)
{
    put_record("dpm_status", two_slot_record());
    // select('#', ...) counts the returned values. This is also the only call made, which the
    // trace size below depends on.
    EXPECT_EQ(eval("select('#', luadsl.getDpmStatus('CRNT'))"), "1");
    std::vector<std::string> calls = trace_of("libbb_get_dpm_status");
    ASSERT_EQ(calls.size(), 1u);
    // The first 22 characters are the name (20), a tab and the start of the handle. The rest of
    // the handle is not fixed and is left out.
    EXPECT_EQ(calls[0].substr(0, 22), "libbb_get_dpm_status\th");
    // Comparing the end of the line also shows that no line index follows the two constants,
    // unlike in the calls that take a line.
    EXPECT_EQ(calls[0].substr(calls[0].size() - 10), "\t3000\t5000");
}

TEST_F(Dpm, ChosenSlotGivesTheWholeMeasurement)
{
    // Every field of slot 2 set, slot 0 set differently: CRNT and LAST each
    // read only their own slot.
    Record r = two_slot_record();
    const size_t s = slot_base(2);
    // The margin at 268 is two bytes wide and the SNR byte follows directly at 270, so a margin
    // written or read too wide would run into it.
    r.u8(s + 240, 1).u32(s + 244, 86400).u32(s + 260, 1234).u32(s + 264, 98765).s16(s + 268, 62).u8(s + 270, 40);
    // Entry 4 needs its own bit 4 in the mask and a nonzero value before it counts as interfering.
    r.u32(interference(2, 4), 1u << 4).u32(interference(2, 4) + 4, 3);
    // Three different devices are used, 5, 6 and 7, so each list has its 1 at another place and
    // mixed-up lists would show.
    r.u8(device(2, 5) + kConfigurable, 1).u32(device(2, 6) + kConfiguredValue, 7).u8(device(2, 7) + kLost, 1);
    // Bytes of the slot that are not read stay unseen.
    r.fill(s, 240, 0xEE).fill(s + 241, 3, 0xEE).fill(s + 248, 8, 0xEE).u8(s + 271, 0xEE);
    const size_t o = slot_base(0);
    // The values differ from those of slot 2 in every field, and the margin is negative here.
    r.u32(o + 244, 60).u32(o + 260, 9).u32(o + 264, 50000).s16(o + 268, -3).u8(o + 270, 20);
    r.u8(device(0, 0) + kLost, 1);
    put_record("dpm_status", r);

    EXPECT_EQ(eval("luadsl.getDpmStatus('CRNT')"),
              "{DPM_DSL_CRC_DS=1234,DPM_DSL_DATARATE_DS=98765,DPM_DSL_SNR=40,DPM_DSL_SNR_MARGIN_DS=62,"
              "DPM_DSL_SYNCLOSS=77,DPM_MEAS_ENABLED=1,DPM_MEAS_TIME=86400,"
              "DPM_PLC_DEVICE_CONFIGURABLE=" +
                  device_list({5}) + ",DPM_PLC_DEVICE_CONFIGURED=" + device_list({6}) +
                  ",DPM_PLC_DEVICE_INTERFERING=" + device_list({4}) + ",DPM_PLC_DEVICE_LOST=" + device_list({7}) + "}");
    // Only device 0 is lost in this slot, and none of the devices marked in slot 2 may turn up.
    EXPECT_EQ(eval("luadsl.getDpmStatus('LAST')"),
              "{DPM_DSL_CRC_DS=9,DPM_DSL_DATARATE_DS=50000,DPM_DSL_SNR=20,DPM_DSL_SNR_MARGIN_DS=-3,"
              "DPM_DSL_SYNCLOSS=5,DPM_MEAS_ENABLED=0,DPM_MEAS_TIME=60,"
              "DPM_PLC_DEVICE_CONFIGURABLE=" +
                  kNone + ",DPM_PLC_DEVICE_CONFIGURED=" + kNone + ",DPM_PLC_DEVICE_INTERFERING=" + kNone +
                  ",DPM_PLC_DEVICE_LOST=" + device_list({0}) + "}");
}

TEST_F(Dpm, EachSlotIndexReadsItsOwnSlot)
{
    // Starts from a bare record, since only the slot indices and the sync losses matter here.
    Record r(kRecordSize);
    for (uint32_t n = 0; n < 4; ++n)
        r.u32(slot_base(n) + 256, 100 + n);
    for (uint32_t n = 0; n < 4; ++n) {
        // The two indices run in opposite directions and never meet. For n = 1 the current slot is
        // 1 and gives 101, while the last slot is 2 and gives 102.
        r.u32(kCurrentSlot, n).u32(kLastSlot, 3 - n);
        put_record("dpm_status", r);
        EXPECT_EQ(eval("luadsl.getDpmStatus('CRNT').DPM_DSL_SYNCLOSS"), std::to_string(100 + n));
        EXPECT_EQ(eval("luadsl.getDpmStatus('LAST').DPM_DSL_SYNCLOSS"), std::to_string(103 - n));
    }
}

TEST_F(Dpm, SlotIndexOutOfRangeGivesAnEmptyTableWithoutALogLine)
{
    // The value 4 is the first past the end. The last two are negative when read as signed, so an
    // upper limit on a signed index would let them pass.
    const uint32_t cases[] = {4, 5, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF /* -1 */};
    for (uint32_t index : cases) {
        Record r = two_slot_record();
        r.u32(kCurrentSlot, index).u32(kLastSlot, index);
        put_record("dpm_status", r);
        // An index out of range is neither a Lua error nor a failed call: the script gets an empty
        // table.
        EXPECT_EQ(eval("luadsl.getDpmStatus('CRNT')"), "{}") << index;
        EXPECT_EQ(eval("luadsl.getDpmStatus('LAST')"), "{}") << index;
        // The header texts do not depend on the slot indices.
        EXPECT_EQ(eval("luadsl.getDpmStatus('UI_CTRL_STATE')"), "\"MEASURING\"") << index;
    }
    // One slot out of range does not hide the other.
    Record r = two_slot_record();
    // Only the current index goes out of range; the last one is still 0.
    r.u32(kCurrentSlot, 4);
    put_record("dpm_status", r);
    EXPECT_EQ(eval("luadsl.getDpmStatus('CRNT')"), "{}");
    EXPECT_EQ(eval("luadsl.getDpmStatus('LAST').DPM_DSL_SYNCLOSS"), "5");
    // A bad index leaves no trace in the log, in contrast to a status call that fails.
    EXPECT_EQ(log_text(), "");
}

TEST_F(Dpm, HeaderTextsStayWithinTheirFields)
{
    // 32 letters fill a field completely and leave no room for a NUL. A read without a length
    // limit would go on from the A's into the Z's, and from the Z's into slot 0.
    const std::string full_a(32, 'A');
    const std::string full_z(32, 'Z');
    struct Case {
        const char *name;
        std::string ctrl_bytes;  // bytes at 48..79
        std::string error_bytes; // bytes at 80..111
        std::string ctrl;
        std::string error;
    } cases[] = {
        {"all zero", std::string(32, '\0'), std::string(32, '\0'), "\"\"", "\"\""},
        {"short texts", std::string("IDLE\0junk", 9), std::string("E_NONE\0xx", 9), "\"IDLE\"", "\"E_NONE\""},
        {"31 bytes and NUL", std::string(31, 'c') + '\0', std::string(31, 'e') + '\0',
         "\"" + std::string(31, 'c') + "\"", "\"" + std::string(31, 'e') + "\""},
        // 32 bytes without a NUL: the text is the whole field and no more.
        {"full fields", full_a, full_z, "\"" + full_a + "\"", "\"" + full_z + "\""},
    };
    for (const Case &c : cases) {
        Record r = two_slot_record();
        r.put(kCtrlState, c.ctrl_bytes.data(), 32).put(kError, c.error_bytes.data(), 32);
        // The bytes after ui_error (slot 0) are text-like too.
        r.text(slot_base(0), "TAIL");
        put_record("dpm_status", r);
        EXPECT_EQ(eval("luadsl.getDpmStatus('UI_CTRL_STATE')"), c.ctrl) << c.name;
        EXPECT_EQ(eval("luadsl.getDpmStatus('UI_ERROR')"), c.error) << c.name;
    }
    EXPECT_EQ(eval("type(luadsl.getDpmStatus('UI_ERROR'))"), "\"string\"");
}

TEST_F(Dpm, InterferingTestsBitKOrK16OfEntryKWithANonzeroValue)
{
    // Entry k counts when bit k or bit k + 16 is set and its value is not zero. For entry 3 these
    // are bits 3 and 19: the mask with all the other bits set gives nothing even with the value 9,
    // while bit 19 alone is enough.
    struct Case {
        int entry;
        uint32_t mask;
        uint32_t value;
        std::vector<int> set;
        // clang-format off
    } cases[] = {
        {0, 1u << 16, 1, {0}},
        {0, 1u << 0, 1, {0}},
        {0, 1u << 1, 1, {}},             // bit 1 belongs to entry 1
        {0, 1u << 17, 1, {}},
        {0, 1u << 16, 0, {}},            // no value: not interfering
        {1, 1u << 1, 1, {1}},
        {3, ~((1u << 3) | (1u << 19)), 9, {}},
        {3, 1u << 19, 0xFFFFFFFF, {3}},
        {15, 1u << 31, 1, {15}},
        {15, 1u << 15, 0x80000000, {15}},
        {15, 1u << 30, 1, {}},
    };
    // clang-format on
    for (const Case &c : cases) {
        // Each case starts from a fresh record, so no entry set by an earlier case remains.
        Record r = two_slot_record();
        r.u32(interference(2, c.entry), c.mask).u32(interference(2, c.entry) + 4, c.value);
        put_record("dpm_status", r);
        EXPECT_EQ(eval("luadsl.getDpmStatus('CRNT').DPM_PLC_DEVICE_INTERFERING"), device_list(c.set))
            << "entry " << c.entry << " mask " << c.mask << " value " << c.value;
    }
}

TEST_F(Dpm, ConfigurableByFlagOrByCandidateAtLevelNineOrLess)
{
    // A device is listed when its flag is nonzero, or when the candidate byte is nonzero and the
    // level is at most 9. So {3, 1, 9, 0} gives 1 and level 10 gives 0, unless the flag is set. A
    // level of 255 must fail, which it would not as a signed byte.
    struct Case {
        int k;
        uint8_t candidate;
        uint8_t level;
        uint8_t configurable;
        int expected;
        // clang-format off
    } cases[] = {
        {3, 1, 9, 0, 1},  {3, 1, 10, 0, 0}, {3, 1, 0, 0, 1},   {3, 1, 255, 0, 0}, {3, 0, 0, 0, 0},
        {3, 0, 9, 0, 0},  {3, 0, 10, 1, 1}, {3, 1, 10, 1, 1},  {3, 200, 9, 0, 1}, {0, 1, 9, 0, 1},
        {15, 1, 9, 0, 1}, {15, 1, 10, 0, 0}, {15, 0, 255, 7, 1},
    };
    // clang-format on
    for (const Case &c : cases) {
        Record r = two_slot_record();
        r.u8(device(2, c.k) + kCandidate, c.candidate)
            .u8(device(2, c.k) + kLevel, c.level)
            .u8(device(2, c.k) + kConfigurable, c.configurable);
        put_record("dpm_status", r);
        // Comparing the whole list also shows that the other 15 devices stay 0.
        EXPECT_EQ(eval("luadsl.getDpmStatus('CRNT').DPM_PLC_DEVICE_CONFIGURABLE"),
                  device_list(c.expected ? std::vector<int>{c.k} : std::vector<int>{}))
            << "device " << c.k << " candidate " << int(c.candidate) << " level " << int(c.level) << " flag "
            << int(c.configurable);
    }
}

TEST_F(Dpm, ConfiguredByValueOrFlagAndLostByFlag)
{
    // The configured list takes a nonzero flag byte or a nonzero 32-bit value. In 0x80000000 and
    // 0x01000000 only the top byte is set, so testing just the low byte would miss them. The rows
    // with plain byte offsets set the neighbours of a field, which must not count.
    struct Case {
        int k;
        size_t field;
        uint32_t value;
        int width;
        const char *list;
        bool set;
        // clang-format off
    } cases[] = {
        {2, kConfiguredValue, 1, 4, "DPM_PLC_DEVICE_CONFIGURED", true},
        {2, kConfiguredValue, 0x80000000, 4, "DPM_PLC_DEVICE_CONFIGURED", true},
        {2, kConfiguredValue, 0x01000000, 4, "DPM_PLC_DEVICE_CONFIGURED", true},
        {2, kConfigured, 1, 1, "DPM_PLC_DEVICE_CONFIGURED", true},
        {15, kConfigured, 0xFF, 1, "DPM_PLC_DEVICE_CONFIGURED", true},
        {2, 75, 0xFF, 1, "DPM_PLC_DEVICE_CONFIGURED", false},  // the byte between the flags and the value
        {2, 80, 0xFF, 1, "DPM_PLC_DEVICE_CONFIGURED", false},  // just past the value
        {2, kConfigurable, 1, 1, "DPM_PLC_DEVICE_CONFIGURED", false},
        {2, kLost, 1, 1, "DPM_PLC_DEVICE_LOST", true},
        {15, kLost, 0x80, 1, "DPM_PLC_DEVICE_LOST", true},
        {2, 111, 0xFF, 1, "DPM_PLC_DEVICE_LOST", false},
        {2, 113, 0xFF, 1, "DPM_PLC_DEVICE_LOST", false},
        {2, kConfigured, 1, 1, "DPM_PLC_DEVICE_LOST", false},
    };
    // clang-format on
    for (const Case &c : cases) {
        // The device fields to be tested are not set by two_slot_record(), so each case adds just
        // its own one.
        Record r = two_slot_record();
        if (c.width == 4)
            r.u32(device(2, c.k) + c.field, c.value);
        else
            r.u8(device(2, c.k) + c.field, static_cast<uint8_t>(c.value));
        put_record("dpm_status", r);
        // Only the list named in the case is compared; the same byte may well belong to another
        // list.
        EXPECT_EQ(eval(std::string("luadsl.getDpmStatus('CRNT').") + c.list),
                  device_list(c.set ? std::vector<int>{c.k} : std::vector<int>{}))
            << c.list << " device " << c.k << " byte " << c.field << " value " << c.value;
    }
}

TEST_F(Dpm, DeviceListsAreSixteenIntegersOneToSixteen)
{
    Record r = two_slot_record();
    for (int k = 0; k < 16; ++k) {
        r.u8(device(2, k) + kLost, 1);
        r.u8(device(2, k) + kConfigurable, 1);
        r.u8(device(2, k) + kConfigured, 1);
        // The mask moves with k, because an entry only looks at its own bits: 1 << 5 is right for
        // entry 5 and for no other.
        r.u32(interference(2, k), 1u << k).u32(interference(2, k) + 4, 1);
    }
    put_record("dpm_status", r);
    const std::string all = device_list({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    for (const char *list : {"DPM_PLC_DEVICE_INTERFERING", "DPM_PLC_DEVICE_CONFIGURABLE", "DPM_PLC_DEVICE_CONFIGURED",
                             "DPM_PLC_DEVICE_LOST"}) {
        EXPECT_EQ(eval(std::string("luadsl.getDpmStatus('CRNT').") + list), all) << list;
        // Lua counts from one, so [16] is the last device. The type matters to scripts because in
        // Lua the number 0 is true in a condition, unlike false.
        EXPECT_EQ(eval(std::string("type(luadsl.getDpmStatus('CRNT').") + list + "[16])"), "\"number\"")
            << "integers, not booleans";
    }
}

TEST_F(Dpm, MeasurementFieldsKeepTheirWidthAndSign)
{
    struct Case {
        const char *key;
        size_t offset; // within the slot
        int width;
        uint32_t stored;
        const char *expected;
    } cases[] = {
        {"DPM_DSL_SNR_MARGIN_DS", 268, 2, 0xFFF6, "-10"},
        {"DPM_DSL_SNR_MARGIN_DS", 268, 2, 0x7FFF, "32767"},
        {"DPM_DSL_SNR_MARGIN_DS", 268, 2, 0x8000, "-32768"},
        {"DPM_DSL_SNR", 270, 1, 0xFF, "255"},
        {"DPM_MEAS_ENABLED", 240, 1, 0xFF, "255"},
        {"DPM_MEAS_TIME", 244, 4, 0xFFFFFFFF, "-1"},
        {"DPM_MEAS_TIME", 244, 4, 0x80000000, "-2147483648"},
        {"DPM_DSL_DATARATE_DS", 264, 4, 0x7FFFFFFF, k_single ? "2147483648" : "2147483647"},
        {"DPM_DSL_CRC_DS", 260, 4, 0x01020304, "16909060"},
    };
    for (const Case &c : cases) {
        Record r = two_slot_record();
        const size_t at = slot_base(2) + c.offset;
        if (c.width == 4)
            r.u32(at, c.stored);
        else if (c.width == 2)
            r.u16(at, static_cast<uint16_t>(c.stored));
        else
            r.u8(at, static_cast<uint8_t>(c.stored));
        // Neighbouring bytes that are not part of the field.
        r.u8(slot_base(2) + 271, 0xAB).u8(slot_base(2) + 241, 0xAB);
        put_record("dpm_status", r);
        EXPECT_EQ(eval(std::string("luadsl.getDpmStatus('CRNT').") + c.key), c.expected) << c.key;
    }
}

TEST_F(Dpm, FailedStatusCallLogsAndGivesAnEmptyTableForEverySelector)
{
    // With no working clock the log line has no time stamp, so all the lines are equal and can be
    // compared as one text.
    clock_seam_fail();
    const char *const selectors[] = {"CRNT", "LAST", "UI_CTRL_STATE", "UI_ERROR"};
    // Only a result of 1 counts as success. The values 2 and -1 are there because a mere test for
    // nonzero would accept them.
    for (int rc : {0, 2, -1}) {
        put_record("dpm_status", two_slot_record());
        put_rc("dpm_status", rc);
        for (const char *selector : selectors)
            EXPECT_EQ(eval(std::string("luadsl.getDpmStatus('") + selector + "')"), "{}") << selector << " rc " << rc;
    }
    // Three result codes with four selectors make 12 failed calls, and each must log exactly one
    // line.
    std::string expected;
    for (int i = 0; i < 12; ++i)
        expected += "[lib_lua_dsl MAIN][ERR]dpm status failed\n";
    EXPECT_EQ(log_text(), expected);
}

TEST_F(Dpm, FailedStatusCallLineCarriesTheTime)
{
    use_fixed_clock();
    // The failing result alone decides the outcome, so this test puts no record.
    put_rc("dpm_status", 0);
    EXPECT_EQ(eval("luadsl.getDpmStatus('UI_ERROR')"), "{}");
    EXPECT_EQ(log_text(), "[2024-03-05T07:08:09] [MAIN][ERR]dpm status failed\n");
}

TEST_F(Dpm, EveryPathReturnsOneValueAndLeavesNothingBehind)
{
    put_record("dpm_status", two_slot_record());
    for (const char *selector : {"CRNT", "LAST", "UI_CTRL_STATE", "UI_ERROR"}) {
        EXPECT_EQ(eval(std::string("select('#', luadsl.getDpmStatus('") + selector + "'))"), "1") << selector;
    }
    // Index 9 takes the path that returns an empty table for a slot out of range.
    Record r = two_slot_record();
    r.u32(kCurrentSlot, 9);
    put_record("dpm_status", r);
    EXPECT_EQ(eval("select('#', luadsl.getDpmStatus('CRNT'))"), "1");
    // Now the call itself fails, which is the remaining path that returns an empty table.
    put_rc("dpm_status", 0);
    EXPECT_EQ(eval("select('#', luadsl.getDpmStatus('CRNT'))"), "1");
    // A C caller sees exactly one value above its own.
    lua_settop(L, 0);
    // This table stays at index 1 as the caller's own value.
    lua_getglobal(L, "luadsl");
    lua_getfield(L, -1, "getDpmStatus");
    lua_pushstring(L, "LAST");
    // LUA_MULTRET keeps every returned value. With a fixed count Lua would cut or pad the results,
    // and a surplus value would go unseen.
    ASSERT_EQ(lua_pcall(L, 1, LUA_MULTRET, 0), 0);
    // The call consumes the function and its argument, so what remains is the luadsl table and one
    // result.
    EXPECT_EQ(lua_gettop(L), 2);
    lua_settop(L, 0);
}

TEST_F(Dpm, MapHasElevenRowsOnTheUsColumns)
{
    auto get_map = sym<const luadsl_map_entry_t *(*)(int *)>("luadsl_getDpmStatusMap");
    ASSERT_NE(get_map, nullptr);
    // Starts at a value that is no valid count, so an accessor that does not write it fails the
    // check below.
    int count = -1;
    const luadsl_map_entry_t *rows = get_map(&count);
    ASSERT_EQ(count, 11);
    // The rows with offset -1 have no single field to read; their converters build a device list
    // from the slot. The other offsets count from the start of the slot.
    struct Row {
        const char *key;
        int32_t offset;
        uint32_t param;
        const char *push; // exported converter, or nullptr for the module's own
    } expected[] = {
        {"DPM_MEAS_ENABLED", 240, 1, "luadsl_push_int_to_lua"},
        {"DPM_MEAS_TIME", 244, 4, "luadsl_push_u32_to_lua"},
        {"DPM_PLC_DEVICE_INTERFERING", -1, 0xFFFFFFFF, nullptr},
        {"DPM_PLC_DEVICE_CONFIGURABLE", -1, 0xFFFFFFFF, nullptr},
        {"DPM_PLC_DEVICE_CONFIGURED", -1, 0xFFFFFFFF, nullptr},
        {"DPM_PLC_DEVICE_LOST", -1, 0xFFFFFFFF, nullptr},
        {"DPM_DSL_SYNCLOSS", 256, 4, "luadsl_push_u32_to_lua"},
        {"DPM_DSL_CRC_DS", 260, 4, "luadsl_push_u32_to_lua"},
        {"DPM_DSL_DATARATE_DS", 264, 4, "luadsl_push_u32_to_lua"},
        {"DPM_DSL_SNR_MARGIN_DS", 268, 2, "luadsl_push_s16_to_lua"},
        {"DPM_DSL_SNR", 270, 1, "luadsl_push_u8_to_lua"},
    };
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(expected[i].key);
        EXPECT_STREQ(rows[i].key, expected[i].key);
        EXPECT_EQ(rows[i].us_offset, expected[i].offset);
        EXPECT_EQ(rows[i].us_param, expected[i].param);
        // The ds columns are unused in all eleven rows, because the selector picks a slot and not
        // a direction.
        EXPECT_EQ(rows[i].ds_offset, -1);
        EXPECT_EQ(rows[i].ds_param, 0xFFFFFFFFu);
        ASSERT_NE(rows[i].push, nullptr);
        if (expected[i].push != nullptr) {
            // Compares addresses, so a different converter is noticed even if it gives the same
            // result. The enabled byte and the SNR byte both read 255 for 0xFF, yet they use
            // different converters.
            EXPECT_EQ(reinterpret_cast<void *>(rows[i].push), module_symbol(expected[i].push));
        }
    }
    // The four device converters are four different functions.
    EXPECT_NE(rows[2].push, rows[3].push);
    // Sharing one converter between two of these rows would make two keys return the same list.
    EXPECT_NE(rows[3].push, rows[4].push);
    EXPECT_NE(rows[4].push, rows[5].push);
    EXPECT_NE(rows[2].push, rows[5].push);
}

TEST_F(Dpm, BuiltInLineAnswersWithAFullMeasurementInTwoSlots)
{
    use_builtin_line();
    // pairs() has no fixed order, so the keys are sorted before the comparison.
    const std::string keys =
        "(function(t) local k = {} for key in pairs(t) do k[#k + 1] = key end table.sort(k) return k end)";
    const std::string all_keys =
        "{\"DPM_DSL_CRC_DS\",\"DPM_DSL_DATARATE_DS\",\"DPM_DSL_SNR\",\"DPM_DSL_SNR_MARGIN_DS\",\"DPM_DSL_SYNCLOSS\","
        "\"DPM_MEAS_ENABLED\",\"DPM_MEAS_TIME\",\"DPM_PLC_DEVICE_CONFIGURABLE\",\"DPM_PLC_DEVICE_CONFIGURED\","
        "\"DPM_PLC_DEVICE_INTERFERING\",\"DPM_PLC_DEVICE_LOST\"}";
    EXPECT_EQ(eval(keys + "(luadsl.getDpmStatus('CRNT'))"), all_keys);
    EXPECT_EQ(eval(keys + "(luadsl.getDpmStatus('LAST'))"), all_keys);

    // Each list: 16 entries of 0 or 1; some devices are set in the two slots.
    const std::string summary =
        "(function(t) local n, on = 0, 0 for _, list in ipairs{t.DPM_PLC_DEVICE_INTERFERING, "
        "t.DPM_PLC_DEVICE_CONFIGURABLE, t.DPM_PLC_DEVICE_CONFIGURED, t.DPM_PLC_DEVICE_LOST} do "
        "if #list ~= 16 then return 'length ' .. #list end "
        "for i = 1, 16 do if list[i] ~= 0 and list[i] ~= 1 then return 'value' end n = n + 1 on = on + list[i] end "
        "end return {n, on > 0, t.DPM_MEAS_ENABLED, t.DPM_DSL_DATARATE_DS > 0} end)";
    // Four lists of 16 entries make 64. A wrong length or an entry other than 0 and 1 makes the
    // helper return a short text instead, which then shows up in the failure message.
    EXPECT_EQ(eval(summary + "(luadsl.getDpmStatus('CRNT'))"), "{64,true,1,true}");
    EXPECT_EQ(eval(summary + "(luadsl.getDpmStatus('LAST'))"), "{64,true,1,true}");
    // The measurement times must differ, which would not be so if both selectors read the same
    // slot.
    EXPECT_EQ(eval("luadsl.getDpmStatus('CRNT').DPM_MEAS_TIME ~= luadsl.getDpmStatus('LAST').DPM_MEAS_TIME"), "true")
        << "two different measurements";
    EXPECT_EQ(eval("type(luadsl.getDpmStatus('UI_CTRL_STATE')), type(luadsl.getDpmStatus('UI_ERROR'))"),
              "\"string\", \"string\"");
    // The state text of the built-in line must not be empty; its wording is left open.
    EXPECT_EQ(eval("#luadsl.getDpmStatus('UI_CTRL_STATE') > 0"), "true");
    EXPECT_EQ(log_text(), "");
}
