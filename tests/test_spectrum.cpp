// getSpectrum: the per-tone picture, its lists and caps, the scale values and
// the bridge-tap analysis, through the loaded module with exact records.
#include <stdlib.h>
#include <time.h>

#include "harness.h"
#include "luadsl.h"

namespace {

// Key under which the tests store a canned record (put_record) or return code (put_rc) for the
// spectrum query. The call trace uses a different name, libbb_get_dsl_spectrum_info, so the two
// strings are not interchangeable.
const char *const kCall = "dsl_spectrum_info";
// The last field ends exactly here: four 16-bit RFI tones from 6344 take 8 bytes, and 6344 + 8 =
// 6352.
constexpr size_t kSize = 6352;

// Record layout.
constexpr size_t kState = 0, kMode = 4, kProfile = 5, kRefDs = 8, kRefUs = 12;
// Bit loading (BAT) and SNR have separate counts and group sizes. A group size is the number of
// tones one list entry stands for, and tone numbers are divided by it before they reach Lua.
constexpr size_t kBatGroup = 48, kBatCount = 50, kPilotCount = 52, kSnrCount = 54, kSnrGroup = 56;
constexpr size_t kTaps = 60, kTapSize = 16;
// Room for sixteen 16-bit tones: 124 + 32 = 156, where the first SNR array begins. A read of a
// seventeenth pilot would therefore pick up SNR bytes.
constexpr size_t kPilots = 124;
// Byte arrays of 512 entries, one directly behind the other (156 + 512 = 668), so reading past one
// of them lands in the next.
constexpr size_t kActSnrDs = 156, kActSnrUs = 668, kMinSnrDs = 1180, kMinSnrUs = 1692, kMaxSnrDs = 2204,
                 kMaxSnrUs = 2716;
// Same spacing as the SNR arrays. The last one ends at 5788 + 512 = 6300, which is the band count.
constexpr size_t kActBitsDs = 3228, kActBitsUs = 3740, kMinBitsDs = 4252, kMinBitsUs = 4764, kMaxBitsDs = 5276,
                 kMaxBitsUs = 5788;
// One count serves both band arrays. A band is two 16-bit tones, first and last, and five of them
// take 20 bytes: 6302 to 6322 and 6324 to 6344. The RFI tones have no count of their own; four
// slots are read and zeros are skipped.
constexpr size_t kBandCount = 6300, kBandsDs = 6302, kBandsUs = 6324, kRfi = 6344;

// A SHOWTIME record of a VDSL2 17a line; the tests add what they look at.
Record showtime(uint8_t mode = 7, uint8_t profile = 7)
{
    Record r(kSize);
    // State 6 is the lowest one that yields a filled table, so a test starting from this record
    // sees every key.
    r.i32(kState, 6).u8(kMode, mode).u8(kProfile, profile);
    return r;
}

// Fills one bridge-tap slot. Slots are numbered from 1 like the Lua DETAIL keys, so slot 2 starts
// at 60 + 16 = 76. The record is returned so that calls can be chained.
Record &tap(Record &r, int slot, uint32_t tone, uint32_t score, uint32_t loss_ds, uint32_t loss_us)
{
    size_t at = kTaps + kTapSize * static_cast<size_t>(slot - 1);
    return r.u32(at, tone).u32(at + 4, score).u32(at + 8, loss_ds).u32(at + 12, loss_us);
}

// Writes consecutive bytes from `at`. Entries that are not listed keep what the record already
// held.
Record &bytes(Record &r, size_t at, std::initializer_list<uint8_t> values)
{
    for (uint8_t v : values)
        r.u8(at++, v);
    return r;
}

// Fixture that turns a record into the text of a Lua expression. A test either installs a record
// and queries it in one step through with(), or calls spectrum() again to look at the record
// already installed, for instance from the other direction.
class Spectrum : public ModuleTest {
protected:
    // `expr` evaluated over t = luadsl.getSpectrum(line, dir).
    std::string spectrum(const std::string &expr = "t", const std::string &dir = "DS", int line = 1)
    {
        // The function wrapper keeps t local and runs the query anew for each evaluation, so no
        // table is carried from one expectation to the next.
        return eval("(function() local t = luadsl.getSpectrum(" + std::to_string(line) + ", '" + dir + "') return " +
                    expr + " end)()");
    }
    std::string with(const Record &r, const std::string &expr, const std::string &dir = "DS")
    {
        // The record stays installed after this call, which is why tests can follow with() by a
        // bare spectrum() for the other direction.
        put_record(kCall, r, 0);
        return spectrum(expr, dir);
    }
};

// Counts with pairs because the table has string keys, which the # operator does not count.
const char *const kCountKeys = "(function() local n = 0 for _ in pairs(t) do n = n + 1 end return n end)()";
// The names are sorted because pairs gives no fixed order; without that the comparison would
// depend on hashing.
const char *const kKeys =
    "(function() local k = {} for n in pairs(t) do k[#k + 1] = n end table.sort(k) return table.concat(k, ' ') "
    "end)()";

// ---- the whole table ---------------------------------------------------------

TEST_F(Spectrum, ShowtimeRecordGivesEveryKey)
{
    Record r = showtime();
    r.u32(kRefDs, 10000).u32(kRefUs, 2000);
    // The two group sizes differ on purpose. Mixing them up would change MAX_BAT_TONE (3 x 8 = 24)
    // and MAX_SNR_TONE (3 x 4 = 12).
    r.u16(kBatGroup, 8).u16(kBatCount, 3).u16(kPilotCount, 2).u16(kSnrCount, 3).u16(kSnrGroup, 4);
    tap(r, 1, 8, 60, 100, 300); /* 1 % downstream, 15 % upstream */
    // Both tones fall into group 2 (16 / 8 and 20 / 8 rounded down), and the duplicate is kept:
    // PILOT_VALUES is {2,2}.
    r.u16(kPilots, 16).u16(kPilots + 2, 20);
    // With the upstream bytes below this merges to {3,5,0}: a downstream zero gives way to the
    // upstream 3, the downstream 5 wins over 9, and two zeros stay zero.
    bytes(r, kActSnrDs, {0, 5, 0});
    bytes(r, kActSnrUs, {3, 9, 0});
    // 0xF6 is -10 as a signed SNR byte. The same byte in the bit array below comes out as 246.
    bytes(r, kMaxSnrDs, {0xF6, 0, 7});
    bytes(r, kMaxSnrUs, {1, 2, 3});
    bytes(r, kMinSnrDs, {1, 1, 1});
    bytes(r, kActBitsDs, {0, 10, 0xF6});
    bytes(r, kActBitsUs, {4, 0, 0});
    bytes(r, kMaxBitsDs, {15, 15, 15});
    r.u16(kBandCount, 2);
    r.u16(kBandsDs, 40).u16(kBandsDs + 2, 80).u16(kBandsDs + 4, 160).u16(kBandsDs + 6, 400);
    // Both band edges round down when divided by 8: 39 becomes 4 and 159 becomes 19.
    r.u16(kBandsUs, 8).u16(kBandsUs + 2, 39).u16(kBandsUs + 4, 100).u16(kBandsUs + 6, 159);
    // The 2 here is a tone, not a count. With an SNR group of 4 the four slots 2, 12, 0 and 40
    // give 0, 3, 0 and 10, and the zeros are dropped, leaving {3,10}.
    r.u16(kRfi, 2).u16(kRfi + 2, 12).u16(kRfi + 6, 40);
    put_record(kCall, r, 0);

    const std::string common_head = "{ACT_BIT_VALUES={4,10,246},ACT_SNR_VALUES={3,5,0},BIT_BANDCONFIG=";
    const std::string common_tail =
        ",BRIDGE_TAPS={DETAIL={{HARMONICS={},LOSS_DS=100,LOSS_US=300,MAIN=1}},"
        "STATS={AGGR_LOSS_DS=100,AGGR_LOSS_US=300,TOTAL_BTS=1}},"
        "DETECTED_RFI_VALUES={3,10},MAX_BAT_FREQ=17664000,MAX_BAT_TONE=24,MAX_BIT_VALUES={15,15,15},"
        "MAX_SNR_FREQ=8832000,MAX_SNR_TONE=12,MAX_SNR_VALUES={-10,2,7},MIN_BIT_VALUES={0,0,0},"
        "MIN_SNR_VALUES={1,1,1},MODE=\"VDSL2\",PILOT_VALUES={2,2},TONES_PER_BAT_VALUE=8,TONES_PER_SNR_VALUE=4}";
    EXPECT_EQ(spectrum("t", "DS"), common_head + "{{FIRST=5,LAST=10},{FIRST=20,LAST=50}}" + common_tail);
    EXPECT_EQ(spectrum("t", "US"), common_head + "{{FIRST=1,LAST=4},{FIRST=12,LAST=19}}" + common_tail);
    EXPECT_EQ(spectrum(kKeys),
              "\"ACT_BIT_VALUES ACT_SNR_VALUES BIT_BANDCONFIG BRIDGE_TAPS DETECTED_RFI_VALUES "
              "MAX_BAT_FREQ MAX_BAT_TONE MAX_BIT_VALUES MAX_SNR_FREQ MAX_SNR_TONE MAX_SNR_VALUES "
              "MIN_BIT_VALUES MIN_SNR_VALUES MODE PILOT_VALUES TONES_PER_BAT_VALUE "
              "TONES_PER_SNR_VALUE\"");
    EXPECT_EQ(log_text(), "");
    // The queries must leave the Lua stack as they found it.
    EXPECT_EQ(lua_gettop(L), 0);
}

// Pins the conversion table itself: key order, record offsets, parameters and converters. Row
// order matters to other code here, since call_bridge_taps below takes the last row to be
// BRIDGE_TAPS.
TEST_F(Spectrum, MapHasItsSeventeenRowsInOrder)
{
    auto map = sym<const luadsl_map_entry_t *(*)(int *)>("luadsl_getDslSpectrumMap");
    ASSERT_NE(map, nullptr);
    int count = 0;
    const luadsl_map_entry_t *rows = map(&count);
    ASSERT_EQ(count, 17);
    // clang-format off
    const char *const keys[] = {
        "MODE",           "ACT_SNR_VALUES",      "MAX_SNR_VALUES",      "MIN_SNR_VALUES", "PILOT_VALUES",
        "ACT_BIT_VALUES", "MAX_BIT_VALUES",      "MIN_BIT_VALUES",      "BIT_BANDCONFIG", "DETECTED_RFI_VALUES",
        "TONES_PER_BAT_VALUE", "TONES_PER_SNR_VALUE", "MAX_BAT_FREQ", "MAX_SNR_FREQ",   "MAX_BAT_TONE",
        "MAX_SNR_TONE",   "BRIDGE_TAPS",
    };
    // clang-format on
    void *u16 = module_symbol("luadsl_push_u16_to_lua");
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(keys[i]);
        EXPECT_STREQ(rows[i].key, keys[i]);
        // The two group sizes are plain 16-bit fields, so these rows carry a real offset (48 and
        // 56, equal for both directions) and share the generic u16 converter.
        if (i == 10 || i == 11) {
            const int32_t offset = i == 10 ? 48 : 56;
            EXPECT_EQ(rows[i].us_offset, offset);
            EXPECT_EQ(rows[i].ds_offset, offset);
            EXPECT_EQ(rows[i].us_param, 2u);
            EXPECT_EQ(rows[i].ds_param, 2u);
            EXPECT_EQ(reinterpret_cast<void *>(rows[i].push), u16);
        } else {
            // The other converters get the whole record, because they combine several fields.
            // Their parameter tells the direction: 0 for upstream, 1 for downstream.
            EXPECT_EQ(rows[i].us_offset, LUADSL_OFFSET_WHOLE);
            EXPECT_EQ(rows[i].ds_offset, LUADSL_OFFSET_WHOLE);
            EXPECT_EQ(rows[i].us_param, 0u);
            EXPECT_EQ(rows[i].ds_param, 1u);
            EXPECT_NE(rows[i].push, nullptr);
        }
    }
}

// ---- empty tables and the failed call --------------------------------------------

TEST_F(Spectrum, LineStateFiveOrLessGivesAnEmptyTableWithoutLogLine)
{
    struct Case {
        int32_t state;
        bool full;
        // clang-format off
    } cases[] = {{-1, false}, {0, false}, {4, false}, {5, false}, {INT32_MIN, false}, {6, true}, {7, true},
                 {INT32_MAX, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        Record r = showtime();
        r.i32(kState, c.state);
        EXPECT_EQ(with(r, kCountKeys), c.full ? "17" : "0");
    }
    EXPECT_EQ(log_text(), "");
}

TEST_F(Spectrum, UntouchedPresetGivesAnEmptyTable)
{
    put_rc(kCall, 1); /* success without filling the record: line_state stays -1 */
    EXPECT_EQ(spectrum(), "{}");
    EXPECT_EQ(log_text(), "");
    // One traced call shows that the empty table came from the preset state and not from skipping
    // the query.
    EXPECT_EQ(trace_of("libbb_get_dsl_spectrum_info").size(), 1u);
}

TEST_F(Spectrum, FailedCallLogsAndGivesAnEmptyTable)
{
    use_fixed_clock();
    // A usable record is installed together with the failing return code, so a query that ignored
    // the code would return a filled table and be noticed.
    put_record(kCall, showtime());
    put_rc(kCall, 0);
    EXPECT_EQ(spectrum("t", "US", 3), "{}");
    EXPECT_EQ(log_text(), "[2024-03-05T07:08:09] [MAIN][ERR]spectrum info failed\n");

    // The line index goes on as the line number minus one, whatever it is.
    std::vector<std::string> calls = trace_of("libbb_get_dsl_spectrum_info");
    ASSERT_EQ(calls.size(), 1u);
    // The function name has 27 characters, so searching from 28 steps over a tab directly behind
    // it and finds the one after the next field. What is compared is the rest: 3000, 5000 and the
    // line index, 3 - 1 = 2.
    EXPECT_EQ(calls[0].substr(calls[0].find('\t', 28)), "\t3000\t5000\t2");
    // Without clearing, the trace would hold both calls and the size check below would fail.
    clear_trace();
    spectrum("t", "DS", 0);
    calls = trace_of("libbb_get_dsl_spectrum_info");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].substr(calls[0].find('\t', 28)), "\t3000\t5000\t-1");
}

// When no time can be had, the message is still logged, with a fixed prefix in place of the
// timestamp. Return code 7 fails just like 0, so a nonzero code alone does not mean success.
TEST_F(Spectrum, FailedCallWithoutClockUsesTheShortForm)
{
    clock_seam_fail();
    put_rc(kCall, 7);
    EXPECT_EQ(spectrum(), "{}");
    EXPECT_EQ(log_text(), "[lib_lua_dsl MAIN][ERR]spectrum info failed\n");
}

// ---- MODE --------------------------------------------------------------------------

TEST_F(Spectrum, ModeNames)
{
    const std::pair<int, const char *> cases[] = {
        {0, "NO"},    {1, "MULTI"},     {2, "T1413"}, {3, "GDMT"},  {4, "GLITE"}, {5, "ADSL2"},
        {6, "ADSL2PLUS"}, {7, "VDSL2"}, {8, "GFAST"}, {9, "NO"},    {255, "NO"},
    };
    // clang-format on
    for (const auto &[mode, name] : cases) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(with(showtime(static_cast<uint8_t>(mode)), "t.MODE"), std::string("\"") + name + "\"");
    }
}

// ---- per-tone lists ----------------------------------------------------------------

TEST_F(Spectrum, GfastReadsOneArrayPerDirectionOtherModesMergeBoth)
{
    struct Case {
        uint8_t mode;
        const char *dir;
        const char *expected;
    } cases[] = {
        {8, "DS", "{0,5,0}"}, {8, "US", "{3,9,0}"}, {7, "DS", "{3,5,0}"},
        {7, "US", "{3,5,0}"}, {6, "US", "{3,5,0}"}, {0, "DS", "{3,5,0}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + c.dir);
        Record r = showtime(c.mode);
        r.u16(kSnrCount, 3).u16(kBatCount, 3);
        bytes(r, kActSnrDs, {0, 5, 0});
        bytes(r, kActSnrUs, {3, 9, 0});
        bytes(r, kActBitsDs, {0, 5, 0});
        bytes(r, kActBitsUs, {3, 9, 0});
        EXPECT_EQ(with(r, "{t.ACT_SNR_VALUES, t.ACT_BIT_VALUES}", c.dir),
                  std::string("{") + c.expected + "," + c.expected + "}");
    }
}

TEST_F(Spectrum, EachListReadsItsOwnArraysAndCount)
{
    // Distinct values in the twelve arrays; two SNR values and one bit value.
    // clang-format off
    const size_t arrays[] = {kActSnrDs, kMaxSnrDs, kMinSnrDs, kActBitsDs, kMaxBitsDs, kMinBitsDs,
                             kActSnrUs, kMaxSnrUs, kMinSnrUs, kActBitsUs, kMaxBitsUs, kMinBitsUs};
    // G.fast mode keeps the directions apart, so each array can be traced on its own; merging
    // would hide the upstream values behind nonzero downstream ones.
    Record r = showtime(8, 33);
    r.u16(kSnrCount, 2).u16(kBatCount, 1);
    // Array i holds 10 + i and 30 + i. Upstream ACT_SNR is i = 6 and must read {16,36}, while the
    // bit lists stop after one entry because they follow the BAT count.
    for (size_t i = 0; i < 12; ++i)
        bytes(r, arrays[i], {static_cast<uint8_t>(10 + i), static_cast<uint8_t>(30 + i)});
    const char *const expr = "{t.ACT_SNR_VALUES, t.MAX_SNR_VALUES, t.MIN_SNR_VALUES, t.ACT_BIT_VALUES, "
                             "t.MAX_BIT_VALUES, t.MIN_BIT_VALUES}";
    EXPECT_EQ(with(r, expr, "DS"), "{{10,30},{11,31},{12,32},{13},{14},{15}}");
    EXPECT_EQ(spectrum(expr, "US"), "{{16,36},{17,37},{18,38},{19},{20},{21}}");
}

// The bytes 0xF6 and 0x80 read as -10 and -128 when signed, 246 and 128 when unsigned. Both modes
// are run because merged and single-direction lists must agree on this.
TEST_F(Spectrum, SnrBytesAreSignedBitBytesAreNot)
{
    for (uint8_t mode : {7, 8}) {
        SCOPED_TRACE(mode);
        Record r = showtime(mode);
        r.u16(kSnrCount, 2).u16(kBatCount, 2);
        const size_t all[] = {kActSnrDs, kMaxSnrDs, kMinSnrDs, kActBitsDs, kMaxBitsDs, kMinBitsDs};
        for (size_t at : all)
            bytes(r, at, {0xF6, 0x80});
        EXPECT_EQ(with(r, "{t.ACT_SNR_VALUES, t.MAX_SNR_VALUES, t.MIN_SNR_VALUES, t.ACT_BIT_VALUES, "
                          "t.MAX_BIT_VALUES, t.MIN_BIT_VALUES}"),
                  "{{-10,-128},{-10,-128},{-10,-128},{246,128},{246,128},{246,128}}");
    }
    // A negative downstream SNR is not zero: it wins over the upstream value.
    Record r = showtime(7);
    r.u16(kSnrCount, 1);
    bytes(r, kActSnrDs, {0xFF});
    bytes(r, kActSnrUs, {9});
    EXPECT_EQ(with(r, "t.ACT_SNR_VALUES"), "{-1}");
}

// Both counts are 16-bit fields taken from the record and may exceed the arrays, so the list
// length is the smaller of the count and 512. A count of 0 gives an empty list, not an absent key.
TEST_F(Spectrum, CountsAreCappedAt512)
{
    struct Case {
        uint16_t count;
        const char *expected;
    } cases[] = {{0, "{0,0,0,0,0,0}"},
                 {1, "{1,1,1,1,1,1}"},
                 {512, "{512,512,512,512,512,512}"},
                 {513, "{512,512,512,512,512,512}"},
                 {600, "{512,512,512,512,512,512}"},
                 {65535, "{512,512,512,512,512,512}"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        for (uint8_t mode : {7, 8}) {
            Record r = showtime(mode);
            r.u16(kSnrCount, c.count).u16(kBatCount, c.count);
            EXPECT_EQ(with(r, "{#t.ACT_SNR_VALUES, #t.MAX_SNR_VALUES, #t.MIN_SNR_VALUES, #t.ACT_BIT_VALUES, "
                              "#t.MAX_BIT_VALUES, #t.MIN_BIT_VALUES}"),
                      c.expected);
        }
    }
    // The last entry is the last element of the array, not the next field.
    Record r = showtime(8);
    // Lua entry 512 is byte 511 of the array, here offset 667; the 99 at offset 668 already
    // belongs to the upstream array. An entry 513 would show up as that 99.
    r.u16(kSnrCount, 600).u16(kBatCount, 600).u8(kActSnrDs + 511, 7).u8(kActSnrUs, 99);
    // The same check at the end of the last array: offset 6299 holds the 8, and the two bytes of
    // 99 behind it are the band count.
    r.u8(kMaxBitsUs + 511, 8).u16(kBandCount, 0x6363);
    EXPECT_EQ(with(r, "{t.ACT_SNR_VALUES[512], t.ACT_SNR_VALUES[513]}", "DS"), "{7}");
    EXPECT_EQ(spectrum("{t.MAX_BIT_VALUES[512], #t.MAX_BIT_VALUES}", "US"), "{8,512}");
}

// ---- pilots, RFI and bands -----------------------------------------------------------

TEST_F(Spectrum, PilotsBelowTheGroupSizeAreDroppedWithoutHoles)
{
    struct Case {
        uint16_t group;
        uint16_t count;
        std::vector<uint16_t> tones;
        const char *expected;
    } cases[] = {
        {8, 3, {4, 64, 100}, "{8,12}"},
        {8, 3, {64, 4, 100}, "{8,12}"},
        {8, 2, {4, 64, 100}, "{8}"},
        {8, 0, {64}, "{}"},
        {8, 3, {8, 7, 0}, "{1}"},
        {1, 3, {0, 1, 65535}, "{1,65535}"},
        {0, 3, {4, 64, 100}, "{}"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        Record r = showtime();
        // An SNR group of 1 exposes use of the wrong divisor, as the tones would then appear
        // undivided.
        r.u16(kBatGroup, c.group).u16(kSnrGroup, 1).u16(kPilotCount, c.count);
        for (size_t i = 0; i < c.tones.size(); ++i)
            r.u16(kPilots + 2 * i, c.tones[i]);
        EXPECT_EQ(with(r, "t.PILOT_VALUES"), c.expected);
    }
}

TEST_F(Spectrum, AtMostSixteenPilots)
{
    Record r = showtime();
    // The count claims 20 but the field holds 16. With a group size of 1, reading on would add
    // entries of 0x7F7F = 32639 from the bytes filled below.
    r.u16(kBatGroup, 1).u16(kPilotCount, 20);
    for (size_t i = 0; i < 16; ++i)
        r.u16(kPilots + 2 * i, static_cast<uint16_t>(i + 1));
    r.fill(kActSnrDs, 16, 0x7F); /* what lies after the pilot tones */
    EXPECT_EQ(with(r, "t.PILOT_VALUES"), "{1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16}");
}

// RFI tones follow the SNR group size where pilots follow the BAT one. With size 8 the tones 4, 8,
// 0 and 1000 give 0, 1, 0 and 125, and the zeros are dropped. A size of 2000 is larger than every
// tone, so nothing remains.
TEST_F(Spectrum, RfiTonesUseTheSnrGroupSize)
{
    struct Case {
        uint16_t snr_group;
        uint16_t bat_group;
        const char *expected;
    } cases[] = {{8, 1, "{1,125}"}, {1, 8, "{4,8,1000}"}, {2000, 1, "{}"}, {0, 1, "{}"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        Record r = showtime();
        r.u16(kSnrGroup, c.snr_group).u16(kBatGroup, c.bat_group);
        r.u16(kRfi, 4).u16(kRfi + 2, 8).u16(kRfi + 4, 0).u16(kRfi + 6, 1000);
        EXPECT_EQ(with(r, "t.DETECTED_RFI_VALUES"), c.expected);
    }
}

TEST_F(Spectrum, BandsAreCappedAtFiveAndShareOneCount)
{
    Record r = showtime();
    r.u16(kBatGroup, 2).u16(kSnrGroup, 1).u16(kBandCount, 7);
    for (size_t i = 0; i < 5; ++i) {
        // Divided by the group size of 2, downstream band i becomes 50i + 5 to 50i + 10 and
        // upstream band i becomes 50i + 25 to 50i + 30, so each entry reveals its array and index.
        r.u16(kBandsDs + 4 * i, static_cast<uint16_t>(100 * i + 10))
            .u16(kBandsDs + 4 * i + 2, static_cast<uint16_t>(100 * i + 20));
        r.u16(kBandsUs + 4 * i, static_cast<uint16_t>(100 * i + 50))
            .u16(kBandsUs + 4 * i + 2, static_cast<uint16_t>(100 * i + 60));
    }
    // Offset 6322 is where a sixth downstream band would begin. The count of 7 invites that read,
    // and the marker would make it visible.
    r.u16(6322, 0x7777); /* between the two band arrays */
    r.u16(kRfi, 0x7777); /* after the upstream bands */
    EXPECT_EQ(with(r, "t.BIT_BANDCONFIG", "DS"),
              "{{FIRST=5,LAST=10},{FIRST=55,LAST=60},{FIRST=105,LAST=110},{FIRST=155,LAST=160},"
              "{FIRST=205,LAST=210}}");
    EXPECT_EQ(spectrum("t.BIT_BANDCONFIG", "US"),
              "{{FIRST=25,LAST=30},{FIRST=75,LAST=80},{FIRST=125,LAST=130},{FIRST=175,LAST=180},"
              "{FIRST=225,LAST=230}}");

    r.u16(kBandCount, 1);
    EXPECT_EQ(with(r, "t.BIT_BANDCONFIG", "US"), "{{FIRST=25,LAST=30}}");
    r.u16(kBandCount, 0);
    EXPECT_EQ(with(r, "t.BIT_BANDCONFIG", "DS"), "{}");
}

// ---- group size 0 ------------------------------------------------------------------

TEST_F(Spectrum, ZeroGroupSizeNeverDivides)
{
    for (uint8_t mode : {6, 7, 8}) {
        SCOPED_TRACE(mode);
        Record r = showtime(mode);
        r.u16(kBatCount, 512).u16(kSnrCount, 512).u16(kPilotCount, 2).u16(kPilots, 64).u16(kPilots + 2, 96);
        r.u16(kRfi, 100).u16(kBandCount, 1).u16(kBandsDs, 33).u16(kBandsDs + 2, 859);
        r.u32(kRefDs, 100);
        // This tap would qualify with a nonzero group size: score 80, and a loss of 600 against a
        // reference of 100.
        tap(r, 1, 400, 80, 600, 600);
        // ADSL2+ has a fixed top frequency, so it survives the zero; the VDSL2 and G.fast values
        // are multiples of the group size.
        const std::string freq = mode == 6 ? "2208000" : "0";
        EXPECT_EQ(with(r,
                       "{t.PILOT_VALUES, t.DETECTED_RFI_VALUES, t.BIT_BANDCONFIG, t.BRIDGE_TAPS, "
                       "t.MAX_BAT_TONE, t.MAX_SNR_TONE, t.MAX_BAT_FREQ, t.MAX_SNR_FREQ, "
                       "t.TONES_PER_BAT_VALUE, #t.ACT_SNR_VALUES}"),
                  "{{},{},{{FIRST=0,LAST=0}},{},0,0," + freq + "," + freq + ",0,512}");
    }
}

// The bridge-tap converter, reached through the exported map, reports its
// empty case with status 1 after pushing its (empty) table.
static int call_bridge_taps(lua_State *L)
{
    auto map = reinterpret_cast<decltype(&luadsl_getDslSpectrumMap)>(lua_touserdata(L, lua_upvalueindex(1)));
    int count = 0;
    const luadsl_map_entry_t *rows = map(&count);
    const luadsl_map_entry_t &row = rows[count - 1];
    size_t len = 0;
    const char *record = lua_tolstring(L, 1, &len);
    // Leaves just the record on the stack. That keeps the string alive while the converter reads
    // it, and makes the number of pushed values simply top - 1.
    lua_settop(L, 1);
    int rc = row.push(L, record, row.ds_param);
    // Has to be taken before the status is pushed, or the extra values would be counted too.
    int pushed = lua_gettop(L) - 1;
    lua_pushinteger(L, rc);
    lua_pushinteger(L, pushed);
    lua_pushstring(L, row.key);
    return pushed + 3;
}

TEST_F(Spectrum, BridgeTapConverterReportsTheEmptyCase)
{
    lua_pushlightuserdata(L, module_symbol("luadsl_getDslSpectrumMap"));
    // The closure takes the address off the stack as its single upvalue, where call_bridge_taps
    // picks it up.
    lua_pushcclosure(L, call_bridge_taps, 1);
    lua_setglobal(L, "bridge_taps");
    // value pushed, status, number of values pushed, key: zero group size, then G = 8
    EXPECT_EQ(eval("bridge_taps(string.rep('\\0', 6352))"), "{}, 1, 1, \"BRIDGE_TAPS\"");
    // 48 + 1 + 6303 = 6352 bytes, with the 8 in the low byte of the BAT group size. An all-zero
    // tap scores 0 and is not reported, yet the table now has its DETAIL and STATS parts and the
    // status is 0.
    EXPECT_EQ(eval("bridge_taps(string.rep('\\0', 48) .. '\\8' .. string.rep('\\0', 6303))"),
              "{DETAIL={},STATS={AGGR_LOSS_DS=0,AGGR_LOSS_US=0,TOTAL_BTS=0}}, 0, 1, \"BRIDGE_TAPS\"");
}

// ---- scale values --------------------------------------------------------------------

TEST_F(Spectrum, MaximumFrequencyPerModeAndProfile)
{
    struct Case {
        uint8_t mode;
        uint8_t profile;
        uint16_t bat_group;
        uint16_t snr_group;
        const char *expected; /* {MAX_BAT_FREQ, MAX_SNR_FREQ} */
        // clang-format off
    } cases[] = {
        {3, 0, 8, 4, "{1104000,1104000}"},
        {0, 0, 8, 4, "{1104000,1104000}"},
        {5, 7, 8, 4, "{1104000,1104000}"},
        {9, 7, 8, 4, "{1104000,1104000}"},
        {6, 0, 8, 4, "{2208000,2208000}"},
        {6, 8, 1, 0, "{2208000,2208000}"},
        {7, 7, 8, 4, "{17664000,8832000}"},
        {7, 9, 16, 16, "{35328000,35328000}"},
        {7, 8, 8, 4, "{35328000,17664000}"},
        {7, 0, 1, 1, "{2208000,2208000}"},
        {8, 33, 4, 8, "{105984000,211968000}"},
        {8, 8, 1, 1, "{26496000,26496000}"}, /* 30a belongs to VDSL2 only */
        {8, 33, 81, 0, "{2146176000,0}"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.profile));
        Record r = showtime(c.mode, c.profile);
        r.u16(kBatGroup, c.bat_group).u16(kSnrGroup, c.snr_group);
        EXPECT_EQ(with(r, "{t.MAX_BAT_FREQ, t.MAX_SNR_FREQ}"), c.expected);
    }
}

// The product is reported as a signed 32-bit number: 65535 x 65535 = 4294836225 wraps to -131071,
// while 32768 x 65535 = 2147450880 still fits.
TEST_F(Spectrum, MaximumToneIsCountTimesGroupSize)
{
    struct Case {
        uint16_t bat_count, bat_group, snr_count, snr_group;
        const char *expected; /* {MAX_BAT_TONE, MAX_SNR_TONE} */
    } cases[] = {
        {512, 8, 512, 4, "{4096,2048}"},
        {600, 8, 0, 8, "{4800,0}"}, /* the count as stored, not capped */
        {65535, 65535, 32768, 65535, "{-131071,2147450880}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        Record r = showtime();
        r.u16(kBatCount, c.bat_count)
            .u16(kBatGroup, c.bat_group)
            .u16(kSnrCount, c.snr_count)
            .u16(kSnrGroup, c.snr_group);
        EXPECT_EQ(with(r, "{t.MAX_BAT_TONE, t.MAX_SNR_TONE}"), c.expected);
    }
}

// ---- bridge taps ---------------------------------------------------------------------

TEST_F(Spectrum, BridgeTapWorkedExample)
{
    Record r = showtime();
    r.u16(kBatGroup, 8).u16(kBatCount, 512).u32(kRefDs, 10000).u32(kRefUs, 10000);
    tap(r, 2, 400, 80, 600, 70); /* slot 1 stays empty */
    EXPECT_EQ(with(r, "t.BRIDGE_TAPS"),
              "{DETAIL={[2]={HARMONICS={150,250,350,450},LOSS_DS=600,LOSS_US=70,MAIN=50}},"
              "STATS={AGGR_LOSS_DS=600,AGGR_LOSS_US=70,TOTAL_BTS=1}}");
    EXPECT_EQ(spectrum("t.BRIDGE_TAPS", "US"), spectrum("t.BRIDGE_TAPS", "DS"));
}

TEST_F(Spectrum, BridgeTapBoundaries)
{
    const std::string none = "{DETAIL={},STATS={AGGR_LOSS_DS=0,AGGR_LOSS_US=0,TOTAL_BTS=0}}";
    struct Case {
        const char *what;
        uint32_t tone, score, loss_ds, loss_us, ref_ds, ref_us;
        uint16_t bat_count;
        std::string expected_detail; /* "" when not reported */
        // clang-format off
    } cases[] = {
        {"exactly 5 % in both", 400, 80, 500, 100, 10000, 2000, 512, ""},
        {"exactly 5 % down, 6 % up", 400, 80, 500, 120, 10000, 2000, 512, "{150,250,350,450}"},
        {"just above 5 % down", 400, 80, 501, 0, 10000, 0, 512, "{150,250,350,450}"},
        {"no loss against a zero reference", 400, 80, 0, 0, 0, 0, 512, ""},
        {"score 49", 400, 49, 5000, 5000, 10000, 10000, 512, ""},
        {"score 50", 400, 50, 5000, 5000, 10000, 10000, 512, "{150,250,350,450}"},
        {"main at the bit count", 400, 80, 5000, 5000, 10000, 10000, 50, ""},
        {"main past the bit count", 4000, 80, 5000, 5000, 10000, 10000, 50, ""},
        {"main just below the bit count", 399, 80, 5000, 5000, 10000, 10000, 50, "{}"},
        {"harmonic at the bit count is left out", 400, 80, 5000, 5000, 10000, 10000, 450, "{150,250,350}"},
        {"harmonic just below the bit count", 400, 80, 5000, 5000, 10000, 10000, 451, "{150,250,350,450}"},
        {"ten harmonics at most", 80, 80, 5000, 5000, 10000, 10000, 512,
         "{30,50,70,90,110,130,150,170,190,210}"},
        {"tone below the group size", 5, 80, 5000, 5000, 10000, 10000, 512, "{0,0,0,0,0,0,0,0,0,0}"},
        // 100 x loss and 5 x reference past 32 bits: the verdict is the true one.
        {"large loss", 400, 80, 42949673, 0, 10000, 0, 512, "{150,250,350,450}"},
        {"large reference", 400, 80, 1000, 0, 858993460, 0, 512, ""},
        {"largest loss and reference", 400, 80, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, 512, "{150,250,350,450}"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Record r = showtime();
        r.u16(kBatGroup, 8).u16(kBatCount, c.bat_count).u32(kRefDs, c.ref_ds).u32(kRefUs, c.ref_us);
        tap(r, 1, c.tone, c.score, c.loss_ds, c.loss_us);
        std::string expected = none;
        if (!c.expected_detail.empty()) {
            // The losses as Lua numbers hold them (42949673 is 42949672 in single precision).
            const std::string ds = held(static_cast<int32_t>(c.loss_ds));
            const std::string us = held(static_cast<int32_t>(c.loss_us));
            expected = "{DETAIL={{HARMONICS=" + c.expected_detail + ",LOSS_DS=" + ds + ",LOSS_US=" + us +
                       ",MAIN=" + std::to_string(c.tone / 8) + "}},STATS={AGGR_LOSS_DS=" + ds + ",AGGR_LOSS_US=" + us +
                       ",TOTAL_BTS=1}}";
        }
        EXPECT_EQ(with(r, "t.BRIDGE_TAPS"), expected);
    }
}

// Once a tap is reported, both its losses enter the totals, even one below the 5 % limit: upstream
// 10 (1 %) from slot 1 and 70 from slot 2 make 80. Harmonics are limited per tap: 3 x 25 = 75 fits
// below 100, 3 x 40 = 120 does not.
TEST_F(Spectrum, BothSlotsReportedAddUp)
{
    Record r = showtime();
    r.u16(kBatGroup, 4).u16(kBatCount, 100).u32(kRefDs, 1000).u32(kRefUs, 1000);
    tap(r, 1, 100, 99, 60, 10);
    tap(r, 2, 160, 51, 0, 70);
    EXPECT_EQ(with(r, "t.BRIDGE_TAPS"),
              "{DETAIL={{HARMONICS={75},LOSS_DS=60,LOSS_US=10,MAIN=25},{HARMONICS={},LOSS_DS=0,LOSS_US=70,MAIN=40}},"
              "STATS={AGGR_LOSS_DS=60,AGGR_LOSS_US=80,TOTAL_BTS=2}}");
}

// ---- the built-in simulated line --------------------------------------------------------

TEST_F(Spectrum, BuiltinLineAnswersWithAFullPicture)
{
    // No record is installed in this test; the answers come from the simulated line.
    use_builtin_line();
    EXPECT_EQ(spectrum(kCountKeys), "17");
    EXPECT_EQ(spectrum("{t.MODE, t.TONES_PER_BAT_VALUE, t.TONES_PER_SNR_VALUE, t.MAX_BAT_FREQ, #t.ACT_SNR_VALUES, "
                       "#t.ACT_BIT_VALUES, #t.BIT_BANDCONFIG, #t.PILOT_VALUES, #t.DETECTED_RFI_VALUES, "
                       "t.BRIDGE_TAPS.STATS.TOTAL_BTS}"),
              "{\"VDSL2\",8,8,17664000,512,512,3,2,1,1}");
    // SNR falls with frequency, and the bits follow it.
    const std::string trend =
        "(function() local s, b = t.ACT_SNR_VALUES, t.ACT_BIT_VALUES "
        "local function avg(l, i, j) local n = 0 for k = i, j do n = n + l[k] end return n / (j - i + 1) end "
        "return {avg(s, 10, 60) > avg(s, 400, 500), avg(b, 10, 60) > avg(b, 400, 500), avg(s, 400, 500) > 0, "
        "avg(b, 400, 500) > 0} end)()";
    // Averages over ranges of entries are compared, so single values may vary as long as the slope
    // holds. The two checks against 0 make sure the upper range still carries signal and bits.
    EXPECT_EQ(spectrum(trend, "DS"), "{true,true,true,true}");
    EXPECT_EQ(spectrum("#t.ACT_SNR_VALUES", "US"), "512");
    EXPECT_NE(spectrum("t.BIT_BANDCONFIG", "US"), spectrum("t.BIT_BANDCONFIG", "DS"));
    EXPECT_EQ(log_text(), "");
}

} // namespace
