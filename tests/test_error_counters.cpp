// getErrorCounters: the four blocks, the optional blocks under line 1's
// markers, one and two lines, the hundredths texts, the failed call and calls
// with arguments, through the loaded module with exact record bytes.
#include <string>
#include <vector>

#include "harness.h"

namespace {

constexpr size_t kRecordSize = 236;
constexpr size_t kLineBase[2] = {4, 120};

// Offsets within a line record.
enum : size_t {
    k3729Us = 0,
    k3729Ds = 4,
    k3728Us = 8,
    k3728Ds = 12,
    kH3730Us = 16,
    kH3730Ds = 20,
    kC3730Ds = 24,
    kC3730Us = 28,
    kH3732Us = 32,
    kH3732Ds = 36,
    kH3731Us = 40,
    kH3731Ds = 44,
    kC3732Us = 48,
    kC3732Ds = 52,
    kC3731Us = 56,
    kC3731Ds = 60,
    kOptionalUs = 64,
    kOptionalDs = 65,
    kValid = 72,
};

std::string distinct_catalog(const std::vector<int> &missing = {})
{
    std::string out;
    for (int id = 3701; id <= 3734; ++id) {
        bool skip = id == 3720;
        for (int m : missing)
            skip = skip || m == id;
        if (!skip)
            out += std::to_string(id) + "=T" + std::to_string(id) + "\n";
    }
    for (int id = 3801; id <= 3804; ++id)
        out += std::to_string(id) + "=U" + std::to_string(id) + "\n";
    for (int id = 3851; id <= 3854; ++id)
        out += std::to_string(id) + "=W" + std::to_string(id) + "\n";
    return out;
}

class Counters {
public:
    explicit Counters(uint16_t line_count) : r_(kRecordSize) { r_.u16(0, line_count); }
    Counters &u8(int line, size_t off, uint8_t v)
    {
        r_.u8(kLineBase[line - 1] + off, v);
        return *this;
    }
    Counters &u32(int line, size_t off, uint32_t v)
    {
        r_.u32(kLineBase[line - 1] + off, v);
        return *this;
    }
    Counters &optional(int line, uint8_t us, uint8_t ds) { return u8(line, kOptionalUs, us).u8(line, kOptionalDs, ds); }
    const Record &record() const { return r_; }

private:
    Record r_;
};

// A valid line with a distinct value in every field, `add` added to each
// count. The optional markers are left 0.
void full_line(Counters &c, int line, uint32_t add = 0)
{
    c.u8(line, kValid, 1);
    c.u32(line, k3729Us, 1 + add).u32(line, k3729Ds, 2 + add);
    c.u32(line, k3728Us, 3 + add).u32(line, k3728Ds, 4 + add);
    c.u32(line, kH3730Us, 150).u32(line, kH3730Ds, 250);
    c.u32(line, kC3730Us, 5 + add).u32(line, kC3730Ds, 6 + add);
    c.u32(line, kH3731Us, 99).u32(line, kH3731Ds, 1);
    c.u32(line, kC3731Us, 7 + add).u32(line, kC3731Ds, 8 + add);
    c.u32(line, kH3732Us, 100).u32(line, kH3732Ds, 12345);
    c.u32(line, kC3732Us, 9 + add).u32(line, kC3732Ds, 10 + add);
}

// The seven entries of the two blocks that are always shown, for one line.
const std::string kFirstBlocks =
    "{title=\"T3727\"},"
    "{title=\"T3728\",val={{ds=\"4\",us=\"3\"}}},"
    "{title=\"T3729\",val={{ds=\"2\",us=\"1\"}}},"
    "{title=\"\"},"
    "{title=\"T3730\"},"
    "{title=\"T3733\",val={{ds=\"2.5\",us=\"1.5\"}}},"
    "{title=\"T3734\",val={{ds=\"6\",us=\"5\"}}}";

class ErrorCounters : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        use_catalog(distinct_catalog());
    }
    void put(const Counters &c) { put_record("dsl_error_counter_info", c.record()); }
};

} // namespace

TEST_F(ErrorCounters, BothOptionalMarkersShowAllFourBlocks)
{
    Counters c(1);
    full_line(c, 1);
    c.optional(1, 1, 1);
    put(c);
    EXPECT_EQ(eval("luadsl.getErrorCounters()"), "{" + kFirstBlocks +
                                                     ","
                                                     "{title=\"\"},"
                                                     "{title=\"T3731\"},"
                                                     "{title=\"T3733\",val={{ds=\"0.0\",us=\"1.0\"}}},"
                                                     "{title=\"T3734\",val={{ds=\"8\",us=\"7\"}}},"
                                                     "{title=\"\"},"
                                                     "{title=\"T3732\"},"
                                                     "{title=\"T3733\",val={{ds=\"123.4\",us=\"1\"}}},"
                                                     "{title=\"T3734\",val={{ds=\"10\",us=\"9\"}}}"
                                                     "}");
    EXPECT_EQ(log_text(), "");
}

TEST_F(ErrorCounters, OneOptionalMarkerShowsTheBlocksWithThatSideOnly)
{
    struct Case {
        uint8_t us;
        uint8_t ds;
        const char *rows_10_11_14_15;
        // clang-format off
    } cases[] = {
        {1, 0, "{{us=\"1.0\"}}|{{us=\"7\"}}|{{us=\"1\"}}|{{us=\"9\"}}"},
        {0, 1, "{{ds=\"0.0\"}}|{{ds=\"8\"}}|{{ds=\"123.4\"}}|{{ds=\"10\"}}"},
        {2, 1, "{{ds=\"0.0\"}}|{{ds=\"8\"}}|{{ds=\"123.4\"}}|{{ds=\"10\"}}"},  // only 1 is a marker
    };
    // clang-format on
    for (const Case &k : cases) {
        Counters c(1);
        full_line(c, 1);
        c.optional(1, k.us, k.ds);
        put(c);
        ASSERT_EQ(exec("list = luadsl.getErrorCounters()"), "");
        EXPECT_EQ(eval("#list"), "15");
        EXPECT_EQ(eval("list[8]"), "{title=\"\"}");
        EXPECT_EQ(eval("list[9]"), "{title=\"T3731\"}");
        EXPECT_EQ(eval("list[12]"), "{title=\"\"}");
        EXPECT_EQ(eval("list[13]"), "{title=\"T3732\"}");
        std::string got =
            eval("list[10].val") + "|" + eval("list[11].val") + "|" + eval("list[14].val") + "|" + eval("list[15].val");
        EXPECT_EQ(got, k.rows_10_11_14_15) << int(k.us) << "/" << int(k.ds);
        EXPECT_EQ(eval("list[10].title .. list[11].title .. list[14].title .. list[15].title"),
                  "\"T3733T3734T3733T3734\"");
    }
}

TEST_F(ErrorCounters, NoOptionalMarkerEndsTheListAfterTheSecondBlock)
{
    for (uint8_t marker : {0, 2, 255}) {
        Counters c(1);
        full_line(c, 1);
        c.optional(1, marker, marker);
        put(c);
        EXPECT_EQ(eval("luadsl.getErrorCounters()"), "{" + kFirstBlocks + "}") << int(marker);
    }
}

TEST_F(ErrorCounters, TwoLinesWhereOnlyLineTwoHasOptionalValues)
{
    Counters c(2);
    full_line(c, 1);
    full_line(c, 2, 100);
    c.optional(2, 0, 1);
    put(c);
    EXPECT_EQ(eval("luadsl.getErrorCounters()"),
              "{"
              "{title=\"T3727\"},"
              "{title=\"T3728\",val={{ds=\"4\",us=\"3\"},{ds=\"104\",us=\"103\"}}},"
              "{title=\"T3729\",val={{ds=\"2\",us=\"1\"},{ds=\"102\",us=\"101\"}}},"
              "{title=\"\"},"
              "{title=\"T3730\"},"
              "{title=\"T3733\",val={{ds=\"2.5\",us=\"1.5\"},{ds=\"2.5\",us=\"1.5\"}}},"
              "{title=\"T3734\",val={{ds=\"6\",us=\"5\"},{ds=\"106\",us=\"105\"}}},"
              "{title=\"T3733\",val={[2]={ds=\"0.0\"}}},"
              "{title=\"T3734\",val={[2]={ds=\"108\"}}},"
              "{title=\"T3733\",val={[2]={ds=\"123.4\"}}},"
              "{title=\"T3734\",val={[2]={ds=\"110\"}}}"
              "}");
}

TEST_F(ErrorCounters, LineOneNotValidGivesAnEmptyTableWithoutALogLine)
{
    Counters c(2);
    full_line(c, 1);
    full_line(c, 2, 100);
    c.u8(1, kValid, 0).optional(1, 1, 1).optional(2, 1, 1);
    put(c);
    EXPECT_EQ(eval("luadsl.getErrorCounters()"), "{}");
    EXPECT_EQ(trace_of("libbb_get_dsl_error_counter_info").size(), 1u);
    EXPECT_EQ(log_text(), "");
}

TEST_F(ErrorCounters, LineTwoNotValidLeavesOnlyLineOnesValues)
{
    Counters c(2);
    full_line(c, 1);
    full_line(c, 2, 100);
    c.u8(2, kValid, 0).optional(1, 1, 1).optional(2, 1, 1);
    put(c);
    ASSERT_EQ(exec("list = luadsl.getErrorCounters()\n"
                   "keys = ''\n"
                   "for _, r in ipairs(list) do\n"
                   "  if r.val then for k in pairs(r.val) do keys = keys .. k end keys = keys .. ',' end\n"
                   "end"),
              "");
    EXPECT_EQ(eval("#list"), "15");
    EXPECT_EQ(eval("keys"), "\"1,1,1,1,1,1,1,1,\"");
}

TEST_F(ErrorCounters, AnyNonzeroValidByteMakesALineValid)
{
    Counters c(1);
    full_line(c, 1);
    c.u8(1, kValid, 0x80);
    put(c);
    EXPECT_EQ(eval("luadsl.getErrorCounters()"), "{" + kFirstBlocks + "}");
}

TEST_F(ErrorCounters, HundredthsWithOneDecimalOnlyWhenThereIsAFraction)
{
    struct Case {
        uint32_t hundredths;
        const char *text;
        // clang-format off
    } cases[] = {
        {150, "1.5"},
        {100, "1"},
        {12345, "123.4"},  // single precision: 123.45 is just below
        {99, "1.0"},
        {1, "0.0"},
        {250, "2.5"},
        {0, "0"},
        {5, "0.1"},
        {25, "0.2"},  // 0.25 exactly: a tie, printed with the even last digit
        {75, "0.8"},
        {16777217, "167772.2"},
        {4294967295u, "42949672"},  // the quotient has no fraction left in single precision
    };
    // clang-format on
    for (const Case &k : cases) {
        Counters c(1);
        full_line(c, 1);
        c.u32(1, kH3730Us, k.hundredths).u32(1, kH3730Ds, k.hundredths);
        c.u32(1, kH3731Us, k.hundredths).u32(1, kH3732Ds, k.hundredths);
        c.optional(1, 1, 1);
        put(c);
        ASSERT_EQ(exec("list = luadsl.getErrorCounters()"), "");
        const std::string quoted = std::string("\"") + k.text + "\"";
        EXPECT_EQ(eval("list[6].val[1].us"), quoted) << k.hundredths;
        EXPECT_EQ(eval("list[6].val[1].ds"), quoted) << k.hundredths;
        EXPECT_EQ(eval("list[10].val[1].us"), quoted) << k.hundredths;
        EXPECT_EQ(eval("list[14].val[1].ds"), quoted) << k.hundredths;
    }
}

TEST_F(ErrorCounters, CountsAreShownWhateverTheirValue)
{
    Counters c(1);
    c.u8(1, kValid, 1).optional(1, 1, 1);
    c.u32(1, k3728Us, 4294967295u).u32(1, k3729Ds, 2147483648u);
    put(c);
    ASSERT_EQ(exec("list = luadsl.getErrorCounters()"), "");
    EXPECT_EQ(eval("list[2].val"), "{{ds=\"0\",us=\"4294967295\"}}");
    EXPECT_EQ(eval("list[3].val"), "{{ds=\"2147483648\",us=\"0\"}}");
    EXPECT_EQ(eval("list[11].val"), "{{ds=\"0\",us=\"0\"}}");
}

TEST_F(ErrorCounters, SecondBlockCountsAreStoredDownstreamFirst)
{
    Counters c(1);
    c.u8(1, kValid, 1).u32(1, kC3730Ds, 111).u32(1, kC3730Us, 222);
    put(c);
    EXPECT_EQ(eval("luadsl.getErrorCounters()[7]"), "{title=\"T3734\",val={{ds=\"111\",us=\"222\"}}}");
}

TEST_F(ErrorCounters, LineCountAboveTwoIsTakenAsTwo)
{
    for (uint16_t count : {3, 1000, 65535}) {
        Counters c(count);
        full_line(c, 1);
        full_line(c, 2, 100);
        c.optional(1, 1, 1).optional(2, 1, 1);
        put(c);
        EXPECT_EQ(eval("luadsl.getErrorCounters()[2].val"), "{{ds=\"4\",us=\"3\"},{ds=\"104\",us=\"103\"}}") << count;
        EXPECT_EQ(eval("luadsl.getErrorCounters()[15].val"), "{{ds=\"10\",us=\"9\"},{ds=\"110\",us=\"109\"}}") << count;
    }
}

TEST_F(ErrorCounters, RowTableOfTheExportedAccessor)
{
    struct Row {
        int32_t title_id;
        int32_t unit_id;
        void *converter;
    };
    auto table = sym<const Row *(*)(int *)>("luadsl_get_error_counter_table");
    ASSERT_NE(table, nullptr);
    int count = -1;
    const Row *rows = table(&count);
    ASSERT_EQ(count, 15);
    const int32_t titles[15] = {3727, 3728, 3729, 0, 3730, 3733, 3734, 1, 3731, 3733, 3734, 1, 3732, 3733, 3734};
    const bool values[15] = {false, true, true, false, false, true, true, false,
                             false, true, true, false, false, true, true};
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(rows[i].title_id, titles[i]) << "row " << i + 1;
        EXPECT_EQ(rows[i].unit_id, 0) << "row " << i + 1;
        EXPECT_EQ(rows[i].converter != nullptr, values[i]) << "row " << i + 1;
    }
}

TEST_F(ErrorCounters, StatusCallTakesTheHandleAndTheTwoConstants)
{
    Counters c(1);
    full_line(c, 1);
    put(c);
    EXPECT_EQ(eval("select('#', luadsl.getErrorCounters())"), "1");
    std::vector<std::string> calls = trace_of("libbb_get_dsl_error_counter_info");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].substr(0, 34), "libbb_get_dsl_error_counter_info\th");
    EXPECT_EQ(calls[0].substr(calls[0].size() - 10), "\t3000\t5000");
}

TEST_F(ErrorCounters, FailedCallLogsAndGivesAnEmptyTable)
{
    clock_seam_fail();
    for (int rc : {0, 2, -1}) {
        Counters c(1);
        full_line(c, 1);
        put(c);
        put_rc("dsl_error_counter_info", rc);
        EXPECT_EQ(eval("luadsl.getErrorCounters()"), "{}") << rc;
    }
    EXPECT_EQ(log_text(),
              "[lib_lua_dsl MAIN][ERR]error counters failed\n"
              "[lib_lua_dsl MAIN][ERR]error counters failed\n"
              "[lib_lua_dsl MAIN][ERR]error counters failed\n");
}

TEST_F(ErrorCounters, FailedCallLineCarriesTheTime)
{
    use_fixed_clock();
    put_rc("dsl_error_counter_info", 0);
    EXPECT_EQ(eval("luadsl.getErrorCounters()"), "{}");
    EXPECT_EQ(log_text(), "[2024-03-05T07:08:09] [MAIN][ERR]error counters failed\n");
}

TEST_F(ErrorCounters, CallWithArgumentsMakesNoStatusCallAndGivesOneEmptyTable)
{
    Counters c(1);
    full_line(c, 1);
    put(c);
    const char *const cases[] = {
        "luadsl.getErrorCounters(1)",
        "luadsl.getErrorCounters(false)",
        "luadsl.getErrorCounters(1, 'US')",
        "luadsl.getErrorCounters('a', 'b', 'c')",
    };
    for (const char *expr : cases) {
        EXPECT_EQ(eval(expr), "{}") << expr;
        EXPECT_EQ(eval(std::string("select('#', ") + expr + ")"), "1") << expr;
    }
    EXPECT_EQ(eval("type(luadsl.getErrorCounters('x'))"), "\"table\"");
    EXPECT_TRUE(trace_of("libbb_get_dsl_error_counter_info").empty());
    EXPECT_EQ(log_text(), "");
}
