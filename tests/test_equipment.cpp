// getEquipmentInfo: the exchange-side vendor and version through the vendor
// decoders, the DP version and the DSLAM id.
#include <stdlib.h>
#include <time.h>

#include "harness.h"
#include "luadsl.h"

namespace {

// The same status call has two names: put_record and put_rc take this short one, while the trace
// shows the full function name below.
const char *const k_call = "dsl_equipment_info";
const char *const k_trace = "libbb_get_dsl_equipment_info";

// Byte offsets of the 128-byte record.
constexpr size_t k_size = 128;
// The offsets also fix the field widths. The code has 4 bytes, the DP version 118 - 54 = 64, and
// the DSLAM id the remaining 128 - 118 = 10.
constexpr size_t k_selector = 4, k_code = 48, k_version_raw = 52, k_dp_version = 54, k_dslam_id = 118;

// Builds the record most tests start from. The two text fields are left unset, which gives an
// empty DP_VERSION and no DSLAM_ID at all.
Record equipment(uint8_t selector, const std::string &code, uint8_t major, uint8_t minor)
{
    Record r(k_size);
    r.u8(k_selector, selector).text(k_code, code).u8(k_version_raw, major).u8(k_version_raw + 1, minor);
    return r;
}

// eval() shows strings in quotes, so expected texts need them too, while an absent key shows as a
// bare nil. Nothing is escaped here, which suits texts without quotes or backslashes.
std::string quoted(const std::string &s) { return "\"" + s + "\""; }

// The log line up to the number. Tests append the length the decoder reported, which can exceed
// what was pushed.
const char *const k_cut_line = "ATUC string is truncated! buffersize=64 stringlength=";

} // namespace

class Equipment : public ModuleTest {
protected:
    // Each call runs a new query and picks one key from its table, so a decoder that logs does so
    // again on each use.
    std::string key(const std::string &name, const char *dir = "DS")
    {
        return eval(std::string("luadsl.getEquipmentInfo(1, '") + dir + "')." + name);
    }
};

TEST_F(Equipment, RecordGivesTheFullTable)
{
    Record r = equipment(1, "QRTZ", 3, 12);
    r.text(k_dp_version, "DP 4.1.0-r7").text(k_dslam_id, "CO-AX-0042");
    put_record(k_call, r);
    const std::string table =
        "{ATUC_ID=\"QRTZ\",ATUC_VERSION=\"3.12\",DP_VERSION=\"DP 4.1.0-r7\",DSLAM_ID=\"CO-AX-0042\"}";
    EXPECT_EQ(eval("luadsl.getEquipmentInfo(1, 'DS')"), table);
    EXPECT_EQ(eval("luadsl.getEquipmentInfo(1, 'US')"), table);
    EXPECT_EQ(eval("luadsl.getEquipmentInfo(2, 'NO')"), table);
    // No line index: four arguments, whatever the line number.
    const std::vector<std::string> calls = trace_of(k_trace);
    ASSERT_EQ(calls.size(), 3u);
    // The name and the handle are cut off, since the handle can vary. The comparison runs to the
    // end of the line, so a further argument would show.
    for (const std::string &call : calls)
        EXPECT_EQ(call.substr(call.find("\t3000")), "\t3000\t5000") << call;
    EXPECT_EQ(log_text(), "");
}

TEST_F(Equipment, FailedCallLogsOneLineAndGivesAnEmptyTable)
{
    use_fixed_clock();
    // A good record is in place when the call is made to fail, so the empty table shows that the
    // return code decides and the record is not used.
    put_record(k_call, equipment(1, "QRTZ", 3, 12));
    put_rc(k_call, 0);
    EXPECT_EQ(eval("luadsl.getEquipmentInfo(1, 'DS')"), "{}");
    EXPECT_EQ(log_text(), "[2024-03-05T07:08:09] [MAIN][ERR]equipment info failed\n");
}

TEST_F(Equipment, NullHandleIsPassedOnAndTheCallFails)
{
    // The clock fails before the restart so that both log lines, the one from loading and the one
    // from the query, have the prefix without a time.
    clock_seam_fail();
    // The variable must be set before restart(), because the handle is opened while the module
    // loads. That failure is logged but does not stop the loading, so the query can still run.
    setenv("LIBBB_SIM_OPEN", "fail", 1);
    restart();
    put_record(k_call, equipment(1, "QRTZ", 3, 12));
    clear_trace();
    EXPECT_EQ(eval("luadsl.getEquipmentInfo(1, 'DS')"), "{}");
    EXPECT_EQ(trace_of(k_trace), std::vector<std::string>{std::string(k_trace) + "\tnull\t3000\t5000"});
    EXPECT_EQ(log_text(),
              "[lib_lua_dsl MAIN][ERR]luaopen_libluadsl: Initializing libbb failed\n"
              "[lib_lua_dsl MAIN][ERR]equipment info failed\n");
}

// The stand-in decoders decode what the module hands them: selector, code
// and the two raw version bytes of the record.
TEST_F(Equipment, DecodersGetTheRecordsVendorFields)
{
    // The code is a std::string with an explicit length where it holds NUL bytes, as a plain
    // literal would end at the first one. In the hexadecimal form the first byte is the lowest:
    // "QR\tZ" is 51 52 09 5A and shows as 5A095251.
    struct Case {
        uint8_t selector;
        std::string code;
        uint8_t major, minor;
        const char *id, *version; // nullptr: absent
    };
    // clang-format off
    const Case cases[] = {
        {1, "QRTZ", 3, 12, "QRTZ", "3.12"},
        {2, "a b~", 255, 0, "a b~", "255.0"},
        {0, "QRTZ", 3, 12, nullptr, nullptr},  // no identification: both placeholders
        {1, std::string(4, '\0'), 0, 0, nullptr, nullptr},  // "Unknown (00000000)" and "0.0"
        {1, std::string("\x12\0\0\0", 4), 0, 1, "Unknown (00000012)", "0.1"},
        {1, "QR\tZ", 1, 0, "Unknown (5A095251)", "1.0"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "selector " << int(c.selector) << " code " << c.code);
        put_record(k_call, equipment(c.selector, c.code, c.major, c.minor));
        // Both expectations hang on the same record, but a placeholder in one key does not remove
        // the other: code 00000012 with version 0.1 keeps both.
        EXPECT_EQ(key("ATUC_ID"), c.id ? quoted(c.id) : "nil");
        EXPECT_EQ(key("ATUC_VERSION"), c.version ? quoted(c.version) : "nil");
    }
    EXPECT_EQ(log_text(), "");
}

TEST_F(Equipment, PlaceholderTextsGiveNoKey)
{
    put_record(k_call, equipment(1, "QRTZ", 3, 12));
    struct Case {
        const char *file;
        const char *text;
        const char *key;
        const char *expected; // nullptr: absent
    };
    // Placeholders are matched whole and per key. " --- " removes ATUC_ID but "---" stays, and a
    // single space removes ATUC_VERSION but is kept as an ATUC_ID. An empty text is a value too
    // and gives an empty string.
    const Case cases[] = {
        {"vendor_id.txt", " --- ", "ATUC_ID", nullptr},
        {"vendor_id.txt", "Unknown (00000000)", "ATUC_ID", nullptr},
        {"vendor_id.txt", "Unknown (00000001)", "ATUC_ID", "Unknown (00000001)"},
        {"vendor_id.txt", "---", "ATUC_ID", "---"},
        {"vendor_id.txt", " ", "ATUC_ID", " "},
        {"vendor_id.txt", "", "ATUC_ID", ""},
        {"vendor_version.txt", " ", "ATUC_VERSION", nullptr},
        {"vendor_version.txt", "0.0", "ATUC_VERSION", nullptr},
        {"vendor_version.txt", "0.0.0", "ATUC_VERSION", "0.0.0"},
        {"vendor_version.txt", " --- ", "ATUC_VERSION", " --- "},
        {"vendor_version.txt", "", "ATUC_VERSION", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " '" << c.text << "'");
        // Files from earlier cases stay in place, which does no harm because a case looks only at
        // the key its own file feeds.
        put_file(c.file, c.text);
        EXPECT_EQ(key(c.key), c.expected ? quoted(c.expected) : "nil");
        EXPECT_EQ(key(c.key, "US"), c.expected ? quoted(c.expected) : "nil");
    }
    EXPECT_EQ(log_text(), "");
}

TEST_F(Equipment, CutVendorIdIsLoggedAndPushedAsTheBuffersBytes)
{
    use_fixed_clock();
    put_record(k_call, equipment(1, "QRTZ", 3, 12));
    // The letters run through the alphabet, so a text that is shifted or cut at the wrong place
    // differs from the expected one, which a repeated letter would hide.
    std::string text;
    for (int i = 0; i < 80; ++i)
        text += static_cast<char>('A' + i % 26);

    struct Case {
        size_t length;
        bool logged;
    };
    // The 64-byte buffer holds 63 characters and a NUL. 63 fits without a log line. 64 is cut to
    // 63 and logged with its full length, and 80 gives the same 63 characters.
    const Case cases[] = {{62, false}, {63, false}, {64, true}, {80, true}};
    // The log is not emptied between cases, so the expectation grows with it. The cases without a
    // line check that nothing was added.
    std::string expected_log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        put_file("vendor_id.txt", text.substr(0, c.length));
        EXPECT_EQ(key("ATUC_ID"), quoted(text.substr(0, c.length < 63 ? c.length : 63)));
        if (c.logged)
            expected_log +=
                "[2024-03-05T07:08:09] [EQUIP][ERR]" + std::string(k_cut_line) + std::to_string(c.length) + "\n";
        EXPECT_EQ(log_text(), expected_log);
    }

    // Untimed form.
    clock_seam_fail();
    EXPECT_EQ(key("ATUC_ID"), quoted(text.substr(0, 63)));
    // The part already checked is skipped, leaving the new line. Its length is 80 because the file
    // of the last case is still in place.
    EXPECT_EQ(log_text().substr(expected_log.size()), "[lib_lua_dsl EQUIP][ERR]" + std::string(k_cut_line) + "80\n");
}

TEST_F(Equipment, CutVersionIsPushedAsTheBuffersBytesWithoutALine)
{
    put_record(k_call, equipment(1, "QRTZ", 3, 12));
    const std::string text(80, 'v');
    put_file("vendor_version.txt", text);
    // The version has the same limit of 63 characters as the vendor id, but cutting it leaves the
    // log empty.
    EXPECT_EQ(key("ATUC_VERSION"), quoted(text.substr(0, 63)));
    EXPECT_EQ(key("ATUC_ID"), "\"QRTZ\"");
    EXPECT_EQ(log_text(), "");
}

TEST_F(Equipment, CutVendorIdWithTheLogClosedIsStillPushed)
{
    put_record(k_call, equipment(1, "QRTZ", 3, 12));
    put_file("vendor_id.txt", std::string(80, 'x'));
    // sym gives the address of the module's own variable, so clearing it makes the module see a
    // closed log. The stream is kept and put back after the query, so that the module has it
    // again.
    FILE **fd = sym<FILE **>("g_lib_lua_dsl_LoggingFD");
    FILE *saved = *fd;
    *fd = nullptr;
    EXPECT_EQ(key("ATUC_ID"), quoted(std::string(63, 'x')));
    *fd = saved;
    EXPECT_EQ(log_text(), "");
}

// A decoder that reports an error (-1) says nothing about its text: the line
// is written for ATUC_ID and the text is pushed up to its NUL.
TEST_F(Equipment, NegativeDecoderLengthIsNoStringLength)
{
    use_fixed_clock();
    put_record(k_call, equipment(7, "QRTZ", 3, 12)); // a selector the decoders do not know
    // Both decoders report -1 here, yet the log has one line, since the version is pushed without
    // one. The error text is far shorter than the buffer, so the line reflects the negative length
    // and not a real cut.
    EXPECT_EQ(eval("luadsl.getEquipmentInfo(1, 'DS')"),
              "{ATUC_ID=\"unsupported selector 7\",ATUC_VERSION=\"unsupported selector 7\",DP_VERSION=\"\"}");
    EXPECT_EQ(log_text(), "[2024-03-05T07:08:09] [EQUIP][ERR]" + std::string(k_cut_line) + "-1\n");
}

TEST_F(Equipment, TextFieldsStayWithinTheirWidth)
{
    struct Case {
        std::string dp_version, dslam_id;
        std::string dp;
        const char *dslam; // nullptr: absent
    };
    // 64 characters fill the DP field to its last byte, with no NUL before the DSLAM id at 118. A
    // read that looked for a NUL would run on and append "0123456789". The ten-digit id in turn
    // ends with the record itself.
    const std::string full_dp(64, 'd');
    // clang-format off
    const Case cases[] = {
        {"", "", "", nullptr},
        {"2.0", "X", "2.0", "X"},
        {full_dp, "0123456789", full_dp, "0123456789"},  // neither field has a NUL
        {full_dp, "", full_dp, nullptr},
        {std::string("ab\0cd", 5), std::string("\0yz", 3), "ab", nullptr},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dp_version + " / " + c.dslam_id);
        Record r = equipment(1, "QRTZ", 3, 12);
        r.text(k_dp_version, c.dp_version).text(k_dslam_id, c.dslam_id);
        put_record(k_call, r);
        // The two fields treat an empty text differently: DP_VERSION becomes "", while DSLAM_ID is
        // left out. A NUL in the first byte counts as empty, whatever follows it.
        EXPECT_EQ(key("DP_VERSION"), quoted(c.dp));
        EXPECT_EQ(key("DSLAM_ID", "US"), c.dslam ? quoted(c.dslam) : "nil");
    }
}

TEST_F(Equipment, BuiltInLineAnswersWithAFullTable)
{
    use_builtin_line();
    EXPECT_EQ(eval("luadsl.getEquipmentInfo(1, 'DS')"),
              "{ATUC_ID=\"SIMU\",ATUC_VERSION=\"1.8\",DP_VERSION=\"DP 2.3.1\",DSLAM_ID=\"DSLAM-17\"}");
    EXPECT_EQ(log_text(), "");
}

TEST_F(Equipment, MapAccessorGivesTheFourRowsInOrder)
{
    auto map = sym<decltype(&luadsl_getEquipmentInfoMap)>("luadsl_getEquipmentInfoMap");
    ASSERT_NE(map, nullptr);
    int count = 0;
    const luadsl_map_entry_t *rows = map(&count);
    // The count must be right before the loop, which uses it to index the four names in keys.
    ASSERT_EQ(count, 4);
    const char *const keys[] = {"ATUC_ID", "ATUC_VERSION", "DP_VERSION", "DSLAM_ID"};
    for (int i = 0; i < count; ++i) {
        EXPECT_STREQ(rows[i].key, keys[i]);
        // Both directions have the same offset and parameter in each row, in line with the equal
        // tables that US, DS and NO give in RecordGivesTheFullTable.
        EXPECT_EQ(rows[i].us_offset, LUADSL_OFFSET_WHOLE);
        EXPECT_EQ(rows[i].ds_offset, LUADSL_OFFSET_WHOLE);
        EXPECT_EQ(rows[i].us_param, 0xFFFFFFFFu);
        EXPECT_EQ(rows[i].ds_param, 0xFFFFFFFFu);
    }
}
