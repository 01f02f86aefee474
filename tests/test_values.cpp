// The value-list builder behind getNegotiatedValues and getErrorCounters: row
// numbering, held-back and dropped rows, the spacer flag that carries over
// from one list to the next, missing texts, and the built-in line.
#include <string>

#include "harness.h"

namespace {

constexpr size_t kNegotiatedSize = 340;
constexpr size_t kCountersSize = 236;
constexpr size_t kNegLine1 = 4;
constexpr size_t kCntLine1 = 4;
constexpr size_t kCntLine2 = 120;

std::string distinct_catalog(int missing = 0)
{
    std::string out;
    auto add = [&](int id, const char *prefix) {
        if (id != missing)
            out += std::to_string(id) + "=" + prefix + std::to_string(id) + "\n";
    };
    for (int id = 3701; id <= 3734; ++id)
        if (id != 3720)
            add(id, "T");
    for (int id = 3801; id <= 3804; ++id)
        add(id, "U");
    for (int id = 3851; id <= 3854; ++id)
        add(id, "W");
    return out;
}

// Negotiated values: one line in mode 0 with only row 3703 set (when
// `with_value`), so that only rows 3 and 8 can appear.
Record negotiated(uint16_t line_count, bool with_value)
{
    Record r(kNegotiatedSize);
    r.u16(0, line_count);
    if (with_value)
        r.u32(kNegLine1 + 8, 70).u32(kNegLine1 + 12, 7);
    return r;
}

// Error counters: line 1 valid with the given optional markers.
Record counters(uint16_t line_count, uint8_t optional_us, uint8_t optional_ds)
{
    Record r(kCountersSize);
    r.u16(0, line_count);
    r.u8(kCntLine1 + 72, 1).u8(kCntLine1 + 64, optional_us).u8(kCntLine1 + 65, optional_ds);
    r.u32(kCntLine1 + 8, 3).u32(kCntLine1 + 12, 4);
    return r;
}

class ValueList : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        use_catalog(distinct_catalog());
    }
    std::string negotiated_list(const Record &r)
    {
        put_record("dsl_negotiated_info", r);
        return eval("luadsl.getNegotiatedValues()");
    }
    std::string counters_list(const Record &r)
    {
        put_record("dsl_error_counter_info", r);
        return eval("luadsl.getErrorCounters()");
    }
    // Leaves the spacer flag clear: a list without values whose first
    // spacer, if shown, clears it.
    void clear_flag() { negotiated_list(negotiated(0, false)); }
    // Leaves it set: a list that ends with a value row.
    void set_flag() { counters_list(counters(1, 0, 0)); }
};

const char *const kFirstBlocksOneLine =
    "{title=\"T3727\"},"
    "{title=\"T3728\",val={{ds=\"4\",us=\"3\"}}},"
    "{title=\"T3729\",val={{ds=\"0\",us=\"0\"}}},"
    "{title=\"\"},"
    "{title=\"T3730\"},"
    "{title=\"T3733\",val={{ds=\"0\",us=\"0\"}}},"
    "{title=\"T3734\",val={{ds=\"0\",us=\"0\"}}}";

} // namespace

TEST_F(ValueList, SpacerAfterValuesInTheSameList)
{
    // Row 3 gives a value, rows 4 to 7 none: the spacer of row 8 follows it.
    for (bool flag_before : {false, true}) {
        if (flag_before)
            set_flag();
        else
            clear_flag();
        EXPECT_EQ(negotiated_list(negotiated(1, true)),
                  "{{title=\"T3703\",unit=\"U3801\",val={{ds=\"70\",us=\"7\"}}},{title=\"\"}}")
            << flag_before;
    }
}

TEST_F(ValueList, SpacerFlagCarriesOverFromTheOtherQuery)
{
    struct Case {
        bool flag_before;
        const char *expected;
    } cases[] = {
        {false, "{}"},
        {true, "{{title=\"\"}}"},
    };
    for (const Case &c : cases) {
        if (c.flag_before)
            set_flag();
        else
            clear_flag();
        EXPECT_EQ(negotiated_list(negotiated(1, false)), c.expected) << c.flag_before;
        // The spacer cleared the flag: a second call shows nothing.
        EXPECT_EQ(negotiated_list(negotiated(1, false)), "{}") << c.flag_before;
    }
}

TEST_F(ValueList, SpacerFlagCarriesOverBetweenSuccessiveCalls)
{
    // GDMT with a tone set and only row 3 set: the list ends with row 23.
    Record ends_with_value = negotiated(1, true);
    ends_with_value.u8(kNegLine1 + 4, 3).u16(kNegLine1 + 162, 1);
    // Without a line, the error counters show their two headings, and the
    // spacer between them only while the list before left the flag set.
    const std::string with_spacer = "{{title=\"T3727\"},{title=\"\"},{title=\"T3730\"}}";
    const std::string without_spacer = "{{title=\"T3727\"},{title=\"T3730\"}}";
    struct Step {
        const char *call;
        Record record;
        std::string expected;
    } steps[] = {
        {"dsl_error_counter_info", counters(1, 0, 0), std::string("{") + kFirstBlocksOneLine + "}"},
        {"dsl_error_counter_info", counters(0, 0, 0), with_spacer},
        {"dsl_error_counter_info", counters(0, 0, 0), without_spacer},
        // A negotiated list whose last emitted row is a spacer leaves it clear,
        {"dsl_negotiated_info", negotiated(1, true),
         "{{title=\"T3703\",unit=\"U3801\",val={{ds=\"70\",us=\"7\"}}},{title=\"\"}}"},
        {"dsl_error_counter_info", counters(0, 0, 0), without_spacer},
        // one that ends with a value row leaves it set.
        {"dsl_negotiated_info", ends_with_value,
         "{{title=\"T3703\",unit=\"U3801\",val={{ds=\"70\",us=\"7\"}}},"
         "{title=\"T3711\",val={{ds=\"W3852\",us=\"W3852\"}}},{title=\"\"},"
         "{title=\"T3707\",unit=\"U3804\",val={{ds=\"< 1\",us=\"< 1\"}}},{title=\"\"},"
         "{title=\"T3710\",unit=\"U3803\",val={{ds=\"0\",us=\"0\"}}},"
         "{title=\"T3712\",unit=\"U3803\",val={{ds=\"0\",us=\"0\"}}},{title=\"\"},"
         "{title=\"T3719\",val={\"A43\"}}}"},
        {"dsl_error_counter_info", counters(0, 0, 0), with_spacer},
        {"dsl_negotiated_info", negotiated(0, false), "{}"},
    };
    clear_flag();
    int i = 0;
    for (const Step &step : steps) {
        put_record(step.call, step.record);
        const bool negotiated_call = std::string(step.call) == "dsl_negotiated_info";
        EXPECT_EQ(eval(negotiated_call ? "luadsl.getNegotiatedValues()" : "luadsl.getErrorCounters()"), step.expected)
            << "step " << i;
        ++i;
    }
}

TEST_F(ValueList, OptionalRowsShownWithoutValuesWhenLineOneAnnouncesThem)
{
    clear_flag();
    EXPECT_EQ(counters_list(counters(0, 1, 0)),
              "{{title=\"T3727\"},{title=\"T3730\"},{title=\"\"},{title=\"T3731\"},{title=\"\"},{title=\"T3732\"}}");
    EXPECT_EQ(counters_list(counters(0, 0, 0)), "{{title=\"T3727\"},{title=\"T3730\"}}");
}

TEST_F(ValueList, HeldBackAndDroppedRowsLeaveTheirNumbersToTheNextRow)
{
    // Two lines, line 1 without optional values, line 2 with: the optional
    // headings and spacers are held back, the value rows follow row 7.
    Record r = counters(2, 0, 0);
    r.u8(kCntLine2 + 72, 1).u8(kCntLine2 + 65, 1).u32(kCntLine2 + 60, 31);
    put_record("dsl_error_counter_info", r);
    ASSERT_EQ(exec("list = luadsl.getErrorCounters()"), "");
    EXPECT_EQ(eval("#list"), "11");
    EXPECT_EQ(eval("list[8]"), "{title=\"T3733\",val={[2]={ds=\"0\"}}}");
    EXPECT_EQ(eval("list[9]"), "{title=\"T3734\",val={[2]={ds=\"31\"}}}");
    EXPECT_EQ(eval("list[12]"), "nil");
}

TEST_F(ValueList, MissingTitleTextLeavesTitleAbsentButTheRowNumbered)
{
    struct Case {
        int missing;
        int entry;
        const char *expected;
        // clang-format off
    } cases[] = {
        {3727, 1, "{}"},                                   // heading
        {3728, 2, "{val={{ds=\"4\",us=\"3\"}}}"},          // value row
        {3731, 9, "{}"},                                   // optional heading
        {3733, 6, "{val={{ds=\"0\",us=\"0\"}}}"},
    };
    // clang-format on
    for (const Case &c : cases) {
        use_catalog(distinct_catalog(c.missing));
        put_record("dsl_error_counter_info", counters(1, 1, 1));
        ASSERT_EQ(exec("list = luadsl.getErrorCounters()"), "");
        EXPECT_EQ(eval("#list"), "15") << c.missing;
        EXPECT_EQ(eval("list[" + std::to_string(c.entry) + "]"), c.expected) << c.missing;
    }
}

TEST_F(ValueList, NoCatalogTextAtAllKeepsTheSpacerTitles)
{
    use_catalog("# empty\n");
    put_record("dsl_error_counter_info", counters(1, 1, 1));
    ASSERT_EQ(exec("list = luadsl.getErrorCounters()"), "");
    EXPECT_EQ(eval("list[1]"), "{}");
    EXPECT_EQ(eval("list[4]"), "{title=\"\"}");
    EXPECT_EQ(eval("list[8]"), "{title=\"\"}");
    EXPECT_EQ(eval("list[12]"), "{title=\"\"}");
    EXPECT_EQ(eval("list[15]"), "{val={{ds=\"0\",us=\"0\"}}}");
}

TEST_F(ValueList, BuiltInLineAnswersBothWithFullListsWhoseTitlesAreAllPresent)
{
    use_builtin_line();
    unsetenv("LOCALIZE_SIM_CATALOG");
    const char *check =
        "function check(list)\n"
        "  local n, bad = 0, ''\n"
        "  for i, r in ipairs(list) do\n"
        "    n = n + 1\n"
        "    if type(r.title) ~= 'string' then bad = bad .. i .. ' ' end\n"
        "    if r.val and (r.title == '' or r.val[1] == nil or r.val[2] ~= nil) then\n"
        "      bad = bad .. i .. 'v '\n"
        "    end\n"
        "  end\n"
        "  return n .. ':' .. bad\n"
        "end";
    ASSERT_EQ(exec(check), "");
    // VDSL2 17a: 17 value rows and 4 spacers; the error counters with both
    // optional blocks.
    EXPECT_EQ(eval("check(luadsl.getNegotiatedValues())"), "\"21:\"");
    EXPECT_EQ(eval("check(luadsl.getErrorCounters())"), "\"15:\"");
    ASSERT_EQ(exec("neg = luadsl.getNegotiatedValues() err = luadsl.getErrorCounters()"), "");
    EXPECT_EQ(eval("neg[1].title"), "\"Minimum data rate\"");
    EXPECT_EQ(eval("neg[1].unit"), "\"kbit/s\"");
    EXPECT_EQ(eval("neg[17].title .. '=' .. neg[17].val[1]"), "\"Profile=17a\"");
    EXPECT_EQ(eval("neg[19].val[1]"), "{ds=\"full\",us=\"full\"}");
    EXPECT_EQ(eval("neg[21].val[1]"), "\"B43\"");
    EXPECT_EQ(eval("err[1].title"), "\"Seconds with errors\"");
    EXPECT_EQ(eval("err[15].title"), "\"Total\"");
    EXPECT_EQ(log_text(), "");
}

TEST_F(ValueList, TextsAroundTheStackCopyLengthComeBackWhole)
{
    // Localized texts shorter than 1024 bytes are copied to the C stack
    // before they are pushed, longer ones are pushed from the heap: a title,
    // a unit and a yes/no word on either side of that bound, each ending in
    // a mark so that a cut shows.
    auto text_of = [](size_t length, char mark) {
        std::string s;
        while (s.size() + 1 < length)
            s += static_cast<char>('a' + s.size() % 26);
        return s + mark;
    };
    Record r(kNegotiatedSize);
    // One line in ADSL2 (mode 5): row 2 (title 3702, unit 3801) from its
    // downstream value comes first, then row 6 with yes upstream, no downstream.
    r.u16(0, 1).u8(kNegLine1 + 4, 5);
    r.u16(kNegLine1 + 80, 9).i32(kNegLine1 + 96, 1);
    for (size_t length : {1023u, 1024u, 1025u}) {
        SCOPED_TRACE("length " + std::to_string(length));
        const std::string title = text_of(length, 'T'), unit = text_of(length, 'U'), yes = text_of(length, 'Y');
        use_catalog("3702=" + title + "\n3801=" + unit + "\n3851=" + yes + "\n3852=no\n3727=" + title + "\n");
        put_record("dsl_negotiated_info", r);
        ASSERT_EQ(exec("neg = luadsl.getNegotiatedValues()"), "");
        EXPECT_EQ(eval("neg[1].title == '" + title + "', #neg[1].title"), "true, " + std::to_string(length));
        EXPECT_EQ(eval("neg[1].unit == '" + unit + "', #neg[1].unit"), "true, " + std::to_string(length));
        EXPECT_EQ(eval("neg[2].val[1].us == '" + yes + "', neg[2].val[1].ds"), "true, \"no\"");
        put_record("dsl_error_counter_info", counters(1, 0, 0));
        EXPECT_EQ(eval("luadsl.getErrorCounters()[1].title == '" + title + "'"), "true");
    }
}
