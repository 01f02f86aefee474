// getNegotiatedValues: the 29 rows, their mode conditions and texts, one and
// two lines, the failed call and calls with arguments, through the loaded
// module with exact record bytes and a catalog of distinct texts.
#include <string>
#include <vector>

#include "harness.h"

namespace {

// 4 bytes of header plus two line records of 168 bytes each: 4 + 2 * 168 = 340. The line count
// sits at offset 0 of the header as a 16-bit value.
constexpr size_t kRecordSize = 340;
constexpr size_t kLineBase[2] = {4, 172};

// Offsets within a line record.
enum : size_t {
    kLineState = 0,
    // Decides which rows a line contributes to and, for rows 3701 and 3702, which fields are read.
    // In the tests below 3 stands for GDMT, 6 for ADSL2+, 7 for VDSL2 and 8 for G.fast; 0 keeps
    // most rows out.
    kMode = 4,
    kProfile = 5,
    // The number in a name is the catalog id of the row's title, and Ds or Us is the side. The
    // enum gives no widths: the writer chosen in full_line shows them, and a wrong width would
    // spill into a neighbouring field or leave part of the value unset.
    k3703Ds = 8,
    k3703Us = 12,
    k3704Ds = 16,
    k3704Us = 20,
    k3717Ds = 24,
    k3717Us = 25,
    k3710Ds = 28,
    k3710Us = 32,
    k3713 = 36,
    kLengthClass = 40,
    kUsMask = 44,
    kActiveUs = 48,
    kActiveDs = 49,
    k3705Us = 52,
    k3705Ds = 56,
    // Source of rows 3701 and 3702 for modes up to 4. From mode 5 on the same two rows come from
    // the pairs at offsets 76 to 88.
    k3702AltDs = 60,
    k3701AltDs = 62,
    k3702AltUs = 68,
    k3701AltUs = 70,
    k3702Us = 76,
    k3702Ds = 80,
    k3701Us = 84,
    k3701Ds = 88,
    k3708Us = 92,
    k3708Ds = 94,
    k3706Us = 96,
    k3706Ds = 100,
    k3724Us = 104,
    k3724Ds = 108,
    k3725Us = 112,
    k3725Ds = 116,
    k3726Us = 120,
    k3726Ds = 124,
    // Signed bytes, unlike the flags at 48 and 49, because -1 marks a side that has no value and 0
    // is a real value.
    k3721Us = 128,
    k3721Ds = 129,
    k3722Us = 130,
    k3722Ds = 131,
    k3723Us = 132,
    k3723Ds = 133,
    k3707Ds = 136,
    k3707Us = 138,
    k3711Ds = 140,
    k3711Us = 144,
    k3712Ds = 148,
    k3712Us = 150,
    k3714Ds = 152,
    k3714Us = 156,
    // Compared as a whole number when row 3718 picks its prefix: 64 gives "EU-" and 16 gives
    // "ADLU-", while 80, which is both bits together, gives no row.
    kAnnex = 160,
    kToneSet = 162,
    // When this byte is zero, row 3707 shows "< 1" for the side whatever the number at 138 or 136
    // holds.
    k3707UsSet = 164,
    k3707DsSet = 165,
};

// Every id the two value lists use, each with a text of its own.
std::string distinct_catalog(const std::vector<int> &missing = {})
{
    // The catalog is plain "id=text" lines. Each text repeats its id behind a prefix, for example
    // "3851=W3851", so an expected string in a test tells exactly which id the module looked up.
    std::string out = "# test catalog\n";
    // Ids named in `missing` get no line at all, which is how the tests reach the paths where a
    // lookup finds no text.
    auto add = [&](int id, const char *prefix) {
        for (int m : missing)
            if (m == id)
                return;
        out += std::to_string(id) + "=" + prefix + std::to_string(id) + "\n";
    };
    // Row titles. Id 3720 gets no entry; it is not among the titles expected in the row table
    // either.
    for (int id = 3701; id <= 3734; ++id)
        if (id != 3720)
            add(id, "T");
    // Units: the expected rows pair 3801 with the first five titles, 3802 with 3713, 3803 with
    // 3710, 3712 and 3714, and 3804 with 3707.
    for (int id = 3801; id <= 3804; ++id)
        add(id, "U");
    // Words: 3851 stands for a set flag and 3852 for a cleared one. Row 3717 uses 3852, 3853 and
    // 3854 for its states 0, 1 and 2.
    for (int id = 3851; id <= 3854; ++id)
        add(id, "W");
    return out;
}

// A negotiated-info record with per-line writers (lines 1 and 2).
class Negotiated {
public:
    // The count decides how many lines the module looks at, independent of which lines get filled.
    // The tests rely on bytes that are never written staying zero, which also means mode 0 for an
    // untouched line.
    explicit Negotiated(uint16_t line_count) : r_(kRecordSize) { r_.u16(0, line_count); }
    Negotiated &u8(int line, size_t off, uint8_t v)
    {
        return at(line, off, [&](size_t o) { r_.u8(o, v); });
    }
    Negotiated &s8(int line, size_t off, int8_t v)
    {
        return at(line, off, [&](size_t o) { r_.s8(o, v); });
    }
    Negotiated &u16(int line, size_t off, uint16_t v)
    {
        return at(line, off, [&](size_t o) { r_.u16(o, v); });
    }
    Negotiated &s16(int line, size_t off, int16_t v)
    {
        return at(line, off, [&](size_t o) { r_.s16(o, v); });
    }
    Negotiated &u32(int line, size_t off, uint32_t v)
    {
        return at(line, off, [&](size_t o) { r_.u32(o, v); });
    }
    Negotiated &i32(int line, size_t off, int32_t v)
    {
        return at(line, off, [&](size_t o) { r_.i32(o, v); });
    }
    Negotiated &mode(int line, uint8_t m) { return u8(line, kMode, m); }
    const Record &record() const { return r_; }

private:
    template <typename F>
    Negotiated &at(int line, size_t off, F write)
    {
        write(kLineBase[line - 1] + off);
        return *this;
    }
    Record r_;
};

// A line with every value nonzero, the G.fast flags set, a known tone set.
// The alternative fields of rows 1 and 2 differ from the regular ones.
void full_line(Negotiated &n, int line, uint8_t mode)
{
    // Profile code 7 comes out as "17a" in mode 7. Callers that need another value overwrite the
    // field after this function has run.
    n.mode(line, mode).u8(line, kProfile, 7);
    n.u32(line, k3703Ds, 11000).u32(line, k3703Us, 1100);
    n.u32(line, k3704Ds, 12000).u32(line, k3704Us, 1200);
    n.u8(line, k3717Ds, 2).u8(line, k3717Us, 1);
    n.i32(line, k3710Ds, 6).i32(line, k3710Us, -2);
    n.s16(line, k3713, 1250);
    n.i32(line, kLengthClass, 1);
    n.u16(line, kUsMask, 5);
    n.u8(line, kActiveUs, 1).u8(line, kActiveDs, 1);
    n.u32(line, k3705Us, 900).u32(line, k3705Ds, 9000);
    // The numbers differ from those of the regular pairs on the next line, so a row built from the
    // wrong pair shows at once: downstream 3701 is "701" up to mode 4 and "8801" above.
    n.u16(line, k3702AltDs, 702).u16(line, k3701AltDs, 701).u16(line, k3702AltUs, 72).u16(line, k3701AltUs, 71);
    n.u16(line, k3702Us, 7602).u16(line, k3702Ds, 8002).u16(line, k3701Us, 8401).u16(line, k3701Ds, 8801);
    // These are tenths: 27 is shown as "2.7" and 35 as "3.5".
    n.u16(line, k3708Us, 27).u16(line, k3708Ds, 35);
    n.i32(line, k3706Us, 1).i32(line, k3706Ds, 1);
    n.i32(line, k3724Us, 1).i32(line, k3724Ds, 1).i32(line, k3725Us, 1).i32(line, k3725Ds, 1);
    n.i32(line, k3726Us, 1).i32(line, k3726Ds, 1);
    n.s8(line, k3721Us, 3).s8(line, k3721Ds, 4).s8(line, k3722Us, 1).s8(line, k3722Ds, 1);
    n.s8(line, k3723Us, 1).s8(line, k3723Ds, 1);
    n.u16(line, k3707Ds, 4).u16(line, k3707Us, 2).u8(line, k3707DsSet, 1).u8(line, k3707UsSet, 1);
    // The sides differ on purpose of the check: 1 gives W3851 and 0 gives W3852, so swapped sides
    // would be noticed.
    n.i32(line, k3711Ds, 1).i32(line, k3711Us, 0);
    n.u16(line, k3712Ds, 40).u16(line, k3712Us, 22);
    n.i32(line, k3714Ds, 38).i32(line, k3714Us, 20);
    // With the mask 5 set above, annex 64 yields "EU-5" in modes 5 and 6. Tone set 1 yields "A43".
    n.u8(line, kAnnex, 64).u16(line, kToneSet, 1);
}

// Fixture for the value list. A test fills a Negotiated, hands it over with put() and reads the
// result back as Lua text through eval(); row_of() and val_of() do this in one step for a single
// line and a single row.
class Negotiation : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        // Rows are looked up by their translated title, such as T3703, so this catalog has to
        // provide the titles. The Lua function below only gets defined here; it fetches a new list
        // each time it is called, so a later put() takes effect without defining it again.
        use_catalog(distinct_catalog());
        // `row(title)`: the row of the fresh list with that title, or nil.
        ASSERT_EQ(exec("function row(title)\n"
                       "  for _, r in ipairs(luadsl.getNegotiatedValues()) do\n"
                       "    if r.title == title then return r end\n"
                       "  end\n"
                       "  return nil\n"
                       "end"),
                  "");
    }
    void put(const Negotiated &n) { put_record("dsl_negotiated_info", n.record()); }
    // The row of one line in the given mode after `setup` filled it.
    template <typename F>
    std::string row_of(uint8_t mode, const char *title, F setup)
    {
        Negotiated n(1);
        n.mode(1, mode);
        setup(n);
        put(n);
        return eval(std::string("row('") + title + "')");
    }
    // The same, only the row's `val` (nil when the row is absent).
    template <typename F>
    std::string val_of(uint8_t mode, const char *title, F setup)
    {
        Negotiated n(1);
        n.mode(1, mode);
        setup(n);
        put(n);
        // The `or {}` turns a missing row into an empty table, so that reading `val` gives nil
        // instead of a Lua error for indexing nil.
        return eval(std::string("(row('") + title + "') or {}).val");
    }
};

} // namespace

// Mode 3 leaves out rows 3705, 3706, 3708, 3709, 3715 to 3718 and the G.fast ones. A spacer
// appears only if a value row came after the previous spacer: rows 18 to 20 give nothing here, so
// the spacer at row 21 is dropped and 14 entries remain. They must be numbered without holes, or
// Lua's ipairs would stop early.
TEST_F(Negotiation, GdmtLineReadsTheAlternativeFieldsAndNumbersItsRowsWithoutGaps)
{
    Negotiated n(1);
    full_line(n, 1, 3);
    put(n);
    EXPECT_EQ(eval("luadsl.getNegotiatedValues()"),
              "{"
              "{title=\"T3701\",unit=\"U3801\",val={{ds=\"701\",us=\"71\"}}},"
              "{title=\"T3702\",unit=\"U3801\",val={{ds=\"702\",us=\"72\"}}},"
              "{title=\"T3703\",unit=\"U3801\",val={{ds=\"11000\",us=\"1100\"}}},"
              "{title=\"T3704\",unit=\"U3801\",val={{ds=\"12000\",us=\"1200\"}}},"
              "{title=\"T3711\",val={{ds=\"W3851\",us=\"W3852\"}}},"
              "{title=\"\"},"
              "{title=\"T3707\",unit=\"U3804\",val={{ds=\"4\",us=\"2\"}}},"
              "{title=\"\"},"
              "{title=\"T3710\",unit=\"U3803\",val={{ds=\"6\",us=\"-2\"}}},"
              "{title=\"T3712\",unit=\"U3803\",val={{ds=\"40\",us=\"22\"}}},"
              "{title=\"T3713\",unit=\"U3802\",val={\"1250\"}},"
              "{title=\"T3714\",unit=\"U3803\",val={{ds=\"38\",us=\"20\"}}},"
              "{title=\"\"},"
              "{title=\"T3719\",val={\"A43\"}}"
              "}");
    EXPECT_EQ(log_text(), "");
}

// The same field values as in the GDMT test, now in mode 7, give 21 entries. Rows 3714 and 3718
// disappear, while 3715 to 3717 put values between the last two spacers, so this time both are
// shown.
TEST_F(Negotiation, Vdsl2LineHasProfileLengthClassAndVectoringButNoAdslOrGfastRows)
{
    Negotiated n(1);
    full_line(n, 1, 7);
    put(n);
    EXPECT_EQ(eval("luadsl.getNegotiatedValues()"),
              "{"
              "{title=\"T3701\",unit=\"U3801\",val={{ds=\"8801\",us=\"8401\"}}},"
              "{title=\"T3702\",unit=\"U3801\",val={{ds=\"8002\",us=\"7602\"}}},"
              "{title=\"T3703\",unit=\"U3801\",val={{ds=\"11000\",us=\"1100\"}}},"
              "{title=\"T3704\",unit=\"U3801\",val={{ds=\"12000\",us=\"1200\"}}},"
              "{title=\"T3705\",unit=\"U3801\",val={{ds=\"9000\",us=\"900\"}}},"
              "{title=\"T3706\",val={{ds=\"W3851\",us=\"W3851\"}}},"
              "{title=\"T3711\",val={{ds=\"W3851\",us=\"W3852\"}}},"
              "{title=\"\"},"
              "{title=\"T3707\",unit=\"U3804\",val={{ds=\"4\",us=\"2\"}}},"
              "{title=\"T3708\",val={{ds=\"3.5\",us=\"2.7\"}}},"
              "{title=\"T3709\",val={{ds=\"W3851\",us=\"W3851\"}}},"
              "{title=\"\"},"
              "{title=\"T3710\",unit=\"U3803\",val={{ds=\"6\",us=\"-2\"}}},"
              "{title=\"T3712\",unit=\"U3803\",val={{ds=\"40\",us=\"22\"}}},"
              "{title=\"T3713\",unit=\"U3802\",val={\"1250\"}},"
              "{title=\"\"},"
              "{title=\"T3715\",val={\"17a\"}},"
              "{title=\"T3716\",val={\"short\"}},"
              "{title=\"T3717\",val={{ds=\"W3854\",us=\"W3853\"}}},"
              "{title=\"\"},"
              "{title=\"T3719\",val={\"A43\"}}"
              "}");
}

TEST_F(Negotiation, Adsl2PlusLineShowsTheUpstreamMaskOfItsAnnex)
{
    Negotiated n(1);
    full_line(n, 1, 6);
    put(n);
    // Keeps one list in a Lua global, so the checks below look at the same result instead of
    // fetching a new one each time.
    ASSERT_EQ(exec("list = luadsl.getNegotiatedValues()"), "");
    // Rows 1 to 17, then 3718 and 3719: rows 18 to 20 give nothing below
    // VDSL2, so the spacer of row 21 is skipped.
    EXPECT_EQ(eval("#list"), "19");
    EXPECT_EQ(eval("list[1]"), "{title=\"T3701\",unit=\"U3801\",val={{ds=\"8801\",us=\"8401\"}}}");
    EXPECT_EQ(eval("list[16]"), "{title=\"T3714\",unit=\"U3803\",val={{ds=\"38\",us=\"20\"}}}");
    EXPECT_EQ(eval("list[17]"), "{title=\"\"}");
    EXPECT_EQ(eval("list[18]"), "{title=\"T3718\",val={{us=\"EU-5\"}}}");
    EXPECT_EQ(eval("list[19]"), "{title=\"T3719\",val={\"A43\"}}");
}

// The text is a prefix chosen by the annex followed by the mask in decimal, and only the upstream
// side exists. The row needs mode 5 or 6, annex 16 or 64 and a nonzero mask; the last five cases
// each break one of these conditions.
TEST_F(Negotiation, UpstreamMaskByModeAnnexAndNumber)
{
    struct Case {
        uint8_t mode;
        uint8_t annex;
        uint16_t mask;
        const char *expected;
        // clang-format off
    } cases[] = {
        {6, 64, 5, "{title=\"T3718\",val={{us=\"EU-5\"}}}"},
        {5, 64, 65535, "{title=\"T3718\",val={{us=\"EU-65535\"}}}"},
        {6, 16, 5, "{title=\"T3718\",val={{us=\"ADLU-5\"}}}"},
        {5, 16, 65535, "{title=\"T3718\",val={{us=\"ADLU-65535\"}}}"},
        {6, 1, 5, "nil"},   // Annex A has no mask numbers
        {6, 80, 5, "nil"},  // not a single annex
        {6, 64, 0, "nil"},
        {7, 64, 5, "nil"},
        {4, 64, 5, "nil"},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(row_of(c.mode, "T3718", [&](Negotiated &n) { n.u8(1, kAnnex, c.annex).u16(1, kUsMask, c.mask); }),
                  c.expected)
            << "mode " << int(c.mode) << " annex " << int(c.annex) << " mask " << c.mask;
}

TEST_F(Negotiation, TwoLinesKeepTheirValuesApartAndARowWithOnlyLineTwosValueIsKept)
{
    Negotiated n(2);
    full_line(n, 1, 7);
    full_line(n, 2, 8);
    n.u32(2, k3703Ds, 22000).u32(2, k3703Us, 2200);
    put(n);
    EXPECT_EQ(eval("row('T3703')"),
              "{title=\"T3703\",unit=\"U3801\",val={{ds=\"11000\",us=\"1100\"},{ds=\"22000\",us=\"2200\"}}}");
    // Row 3705 is not given in G.fast, row 3716 only in VDSL2: line 1 only.
    EXPECT_EQ(eval("row('T3705').val"), "{{ds=\"9000\",us=\"900\"}}");
    EXPECT_EQ(eval("row('T3716').val"), "{\"short\"}");
    // The G.fast rows: line 2 only.
    EXPECT_EQ(eval("row('T3721')"), "{title=\"T3721\",val={[2]={ds=\"4\",us=\"3\"}}}");
    const char *const gfast_rows[] = {"T3722", "T3723", "T3724", "T3725", "T3726"};
    for (const char *title : gfast_rows)
        EXPECT_EQ(eval(std::string("row('") + title + "')"),
                  std::string("{title=\"") + title + "\",val={[2]={ds=\"W3851\",us=\"W3851\"}}}")
            << title;
    // The profile name of each line from its own mode and profile code.
    n.u8(2, kProfile, 33);
    put(n);
    EXPECT_EQ(eval("row('T3715').val"), "{\"17a\",\"212a\"}");
}

TEST_F(Negotiation, LineTwoAloneGivesRowsWithOnlyKeyTwo)
{
    Negotiated n(2);
    full_line(n, 2, 3);
    put(n); // line 1 all zero, mode 0
    ASSERT_EQ(exec("list = luadsl.getNegotiatedValues()"), "");
    EXPECT_EQ(eval("#list"), "14");
    EXPECT_EQ(eval("list[1]"), "{title=\"T3701\",unit=\"U3801\",val={[2]={ds=\"701\",us=\"71\"}}}");
    EXPECT_EQ(eval("list[14]"), "{title=\"T3719\",val={[2]=\"A43\"}}");
}

TEST_F(Negotiation, LineCountZeroGivesNoValueRows)
{
    Negotiated n(0);
    full_line(n, 1, 7);
    put(n);
    // The first call may show the first spacer, depending on the list before
    // it; the spacer clears the flag, so the second call shows nothing.
    eval("luadsl.getNegotiatedValues()");
    EXPECT_EQ(eval("luadsl.getNegotiatedValues()"), "{}");
}

TEST_F(Negotiation, LineCountAboveTwoIsTakenAsTwo)
{
    // A third line would begin at 172 + 168 = 340, which is the end of the record, so the count
    // has to be capped before it is used to walk the lines.
    for (uint16_t count : {3, 255, 65535}) {
        Negotiated n(count);
        full_line(n, 1, 7);
        full_line(n, 2, 3);
        put(n);
        EXPECT_EQ(eval("row('T3703').val"), "{{ds=\"11000\",us=\"1100\"},{ds=\"11000\",us=\"1100\"}}") << count;
        EXPECT_EQ(eval("row('T3701').val"), "{{ds=\"8801\",us=\"8401\"},{ds=\"701\",us=\"71\"}}") << count;
        // The VDSL2 rows of line 1 and the GDMT row 3714 of line 2.
        EXPECT_EQ(eval("#luadsl.getNegotiatedValues()"), "22") << count;
        EXPECT_EQ(eval("row('T3714').val"), "{[2]={ds=\"38\",us=\"20\"}}") << count;
    }
}

// Rows 3721 and 3722 get the same bytes but present them differently: 3721 prints the number, 3722
// a yes or no word. A side of -1 is left out, and with -1 on both sides the whole row goes, unlike
// row 3717, which can stay with an empty pair.
TEST_F(Negotiation, GfastRowsLeaveOutSidesMarkedMinusOne)
{
    struct Case {
        int8_t ds;
        int8_t us;
        const char *expected_3721;
        const char *expected_3722;
    } cases[] = {
        {-1, -1, "nil", "nil"},
        {-1, 0, "{title=\"T3721\",val={{us=\"0\"}}}", "{title=\"T3722\",val={{us=\"W3852\"}}}"},
        {2, -1, "{title=\"T3721\",val={{ds=\"2\"}}}", "{title=\"T3722\",val={{ds=\"W3851\"}}}"},
        // The byte 0xFB is -5; any value but -1 and 0 is a yes, negative ones too.
        {-5, 127, "{title=\"T3721\",val={{ds=\"-5\",us=\"127\"}}}",
         "{title=\"T3722\",val={{ds=\"W3851\",us=\"W3851\"}}}"},
        {-128, 0, "{title=\"T3721\",val={{ds=\"-128\",us=\"0\"}}}",
         "{title=\"T3722\",val={{ds=\"W3851\",us=\"W3852\"}}}"},
    };
    for (const Case &c : cases) {
        auto setup = [&](Negotiated &n) {
            n.s8(1, k3721Ds, c.ds).s8(1, k3721Us, c.us).s8(1, k3722Ds, c.ds).s8(1, k3722Us, c.us);
        };
        EXPECT_EQ(row_of(8, "T3721", setup), c.expected_3721) << int(c.ds) << "/" << int(c.us);
        EXPECT_EQ(row_of(8, "T3722", setup), c.expected_3722) << int(c.ds) << "/" << int(c.us);
        // Outside G.fast these rows never have a value.
        EXPECT_EQ(row_of(7, "T3721", setup), "nil");
        // Mode 9 gives nothing either, so these rows belong to exactly mode 8 and not to 8 and
        // above.
        EXPECT_EQ(row_of(9, "T3722", setup), "nil");
    }
}

TEST_F(Negotiation, GfastWordPairsOfTheWideFlags)
{
    struct Case {
        const char *title;
        size_t ds_off;
        size_t us_off;
    } rows[] = {
        {"T3723", k3723Ds, k3723Us},
        {"T3724", k3724Ds, k3724Us},
        {"T3725", k3725Ds, k3725Us},
        {"T3726", k3726Ds, k3726Us},
    };
    for (const Case &r : rows) {
        // Row 3723 is stored in single bytes, the other three in 32 bits. Comparing with a
        // std::string makes this a comparison of the text and not of two pointers.
        const bool wide = r.title != std::string("T3723");
        auto set = [&](int32_t ds, int32_t us) {
            // `ds` and `us` are copied because they are parameters of `set` and gone by the time
            // the returned lambda runs. `wide` and `r` can stay references, since they live
            // through the whole loop pass.
            return [&, ds, us](Negotiated &n) {
                if (wide)
                    n.i32(1, r.ds_off, ds).i32(1, r.us_off, us);
                else
                    n.s8(1, r.ds_off, static_cast<int8_t>(ds)).s8(1, r.us_off, static_cast<int8_t>(us));
            };
        };
        const std::string head = std::string("{title=\"") + r.title + "\",val={{";
        EXPECT_EQ(row_of(8, r.title, set(-1, -1)), "nil") << r.title;
        EXPECT_EQ(row_of(8, r.title, set(0, -1)), head + "ds=\"W3852\"}}}") << r.title;
        EXPECT_EQ(row_of(8, r.title, set(-1, -7)), head + "us=\"W3851\"}}}") << r.title;
        EXPECT_EQ(row_of(8, r.title, set(1, 0)), head + "ds=\"W3851\",us=\"W3852\"}}}") << r.title;
        // Both extremes must count as yes. Looking at the low byte alone would go wrong: INT32_MIN
        // ends in 0x00, which reads as 0 and gives no, and INT32_MAX ends in 0xFF, which reads as
        // -1 and drops the side. For the same reason these values cannot be written to the byte
        // fields of row 3723.
        if (wide) {
            EXPECT_EQ(row_of(8, r.title, set(INT32_MIN, INT32_MAX)), head + "ds=\"W3851\",us=\"W3851\"}}}") << r.title;
        }
    }
}

// From mode 8 on a value has to be within 1 to 101. The sides are not equal: a downstream value
// outside the range removes the whole row, so 102/50 gives nil, while an upstream value outside it
// removes just that side, so 50/102 gives {ds="50"}. Modes 1 to 7 apply no range, and mode 0 has
// no row.
TEST_F(Negotiation, Row3712RangeTestFromModeEightOn)
{
    struct Case {
        uint8_t mode;
        uint16_t ds;
        uint16_t us;
        const char *expected;
    } cases[] = {
        {8, 102, 50, "nil"},
        {8, 0, 50, "nil"},
        {8, 101, 0, "{ds=\"101\"}"},
        {8, 1, 101, "{ds=\"1\",us=\"101\"}"},
        {8, 50, 102, "{ds=\"50\"}"},
        {8, 65535, 1, "nil"},
        {9, 102, 1, "nil"},
        {255, 7, 200, "{ds=\"7\"}"},
        // Below G.fast both sides are shown whatever their values.
        {7, 0, 0, "{ds=\"0\",us=\"0\"}"},
        {7, 65535, 102, "{ds=\"65535\",us=\"102\"}"},
        {1, 200, 0, "{ds=\"200\",us=\"0\"}"},
        {0, 20, 20, "nil"},
    };
    for (const Case &c : cases) {
        Negotiated n(1);
        n.mode(1, c.mode).u16(1, k3712Ds, c.ds).u16(1, k3712Us, c.us);
        put(n);
        std::string got = eval("(row('T3712') or {}).val");
        // The table lists only the inner pair, so the braces of the per-line table are added here,
        // except for nil, which stands for a missing row.
        EXPECT_EQ(got, std::string(c.expected) == "nil" ? "nil" : std::string("{") + c.expected + "}")
            << "mode " << int(c.mode) << " ds " << c.ds << " us " << c.us;
    }
}

// The flag decides, not the number: with the flag 0 a stored 5 still reads "< 1", and with the
// flag 1 a stored 0 reads "0". Any nonzero flag counts as set, as 2 and 255 show.
TEST_F(Negotiation, LatencyBelowResolutionIsShownAsLessThanOne)
{
    struct Case {
        uint8_t mode;
        uint8_t ds_set;
        uint16_t ds;
        uint8_t us_set;
        uint16_t us;
        const char *expected;
    } cases[] = {
        {7, 0, 5, 1, 8, "{title=\"T3707\",unit=\"U3804\",val={{ds=\"< 1\",us=\"8\"}}}"},
        {7, 1, 0, 0, 0, "{title=\"T3707\",unit=\"U3804\",val={{ds=\"0\",us=\"< 1\"}}}"},
        {3, 0, 0, 0, 0, "{title=\"T3707\",unit=\"U3804\",val={{ds=\"< 1\",us=\"< 1\"}}}"},
        {1, 255, 65535, 2, 1, "{title=\"T3707\",unit=\"U3804\",val={{ds=\"65535\",us=\"1\"}}}"},
        {0, 1, 5, 1, 5, "nil"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(row_of(c.mode, "T3707",
                         [&](Negotiated &n) {
                             n.u8(1, k3707DsSet, c.ds_set).u16(1, k3707Ds, c.ds);
                             n.u8(1, k3707UsSet, c.us_set).u16(1, k3707Us, c.us);
                         }),
                  c.expected)
            << "mode " << int(c.mode);
}

// State 0, 1 and 2 map to W3852, W3853 and W3854; another code has no word and its side is left
// out. The row itself depends on the mode alone, so two unknown codes still leave a row with an
// empty pair.
TEST_F(Negotiation, StateWordsOfRow3717)
{
    struct Case {
        uint8_t mode;
        uint8_t ds;
        uint8_t us;
        const char *expected_val;
        // clang-format off
    } cases[] = {
        {7, 2, 5, "{{ds=\"W3854\"}}"},
        {7, 0, 1, "{{ds=\"W3852\",us=\"W3853\"}}"},
        {8, 1, 2, "{{ds=\"W3853\",us=\"W3854\"}}"},
        {9, 255, 0, "{{us=\"W3852\"}}"},
        {7, 3, 3, "{{}}"},  // no word for either side: an empty pair
        {6, 1, 1, "nil"},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(val_of(c.mode, "T3717", [&](Negotiated &n) { n.u8(1, k3717Ds, c.ds).u8(1, k3717Us, c.us); }),
                  c.expected_val)
            << "mode " << int(c.mode) << " " << int(c.ds) << "/" << int(c.us);
}

TEST_F(Negotiation, WordWithoutTextLeavesItsSideOut)
{
    // Replaces the full catalog from SetUp. In full_line the upstream side of 3711 needs 3852 and
    // the downstream side of 3717 needs 3854, so each row loses one side and keeps the other.
    use_catalog(distinct_catalog({3852, 3854}));
    Negotiated n(1);
    full_line(n, 1, 7);
    put(n);
    EXPECT_EQ(eval("row('T3711').val"), "{{ds=\"W3851\"}}");
    EXPECT_EQ(eval("row('T3717').val"), "{{us=\"W3853\"}}");
}

// Probes each condition on both sides of its limit. The cases for mode 255 confirm that conditions
// of the form "above n" have no upper end.
TEST_F(Negotiation, ModeConditionsOfTheSingleRows)
{
    struct Case {
        uint8_t mode;
        const char *title;
        const char *expected_val;
    } cases[] = {
        // 3705: modes 5, 6, 7 and above 8
        {4, "T3705", "nil"},
        {5, "T3705", "{{ds=\"9000\",us=\"900\"}}"},
        {8, "T3705", "nil"},
        {9, "T3705", "{{ds=\"9000\",us=\"900\"}}"},
        // 3706, 3708, 3709: above 4
        {4, "T3706", "nil"},
        {5, "T3706", "{{ds=\"W3851\",us=\"W3851\"}}"},
        {4, "T3708", "nil"},
        {5, "T3708", "{{ds=\"3.5\",us=\"2.7\"}}"},
        {4, "T3709", "nil"},
        {8, "T3709", "{{ds=\"W3851\",us=\"W3851\"}}"},
        // 3711, 3710, 3713, 3719: not 0
        {0, "T3711", "nil"},
        {1, "T3711", "{{ds=\"W3851\",us=\"W3852\"}}"},
        {0, "T3710", "nil"},
        {255, "T3710", "{{ds=\"6\",us=\"-2\"}}"},
        {0, "T3713", "nil"},
        {2, "T3713", "{\"1250\"}"},
        {0, "T3719", "nil"},
        {8, "T3719", "{\"A43\"}"},
        // 3714: 1 to 6
        {0, "T3714", "nil"},
        {1, "T3714", "{{ds=\"38\",us=\"20\"}}"},
        {6, "T3714", "{{ds=\"38\",us=\"20\"}}"},
        {7, "T3714", "nil"},
        // 3715, 3717: above 6; 3716: 7 only
        {6, "T3715", "nil"},
        {7, "T3715", "{\"17a\"}"},
        {6, "T3716", "nil"},
        {7, "T3716", "{\"short\"}"},
        {8, "T3716", "nil"},
        // rows 1 and 2: the alternative fields up to mode 4
        {4, "T3701", "{{ds=\"701\",us=\"71\"}}"},
        {5, "T3701", "{{ds=\"8801\",us=\"8401\"}}"},
        {0, "T3702", "{{ds=\"702\",us=\"72\"}}"},
        {255, "T3702", "{{ds=\"8002\",us=\"7602\"}}"},
        {0, "T3704", "{{ds=\"12000\",us=\"1200\"}}"},
    };
    for (const Case &c : cases) {
        Negotiated n(1);
        // All fields are filled whatever the mode, so a nil in the table comes from the mode
        // condition and not from a zero value.
        full_line(n, 1, c.mode);
        put(n);
        EXPECT_EQ(eval(std::string("(row('") + c.title + "') or {}).val"), c.expected_val)
            << c.title << " mode " << int(c.mode);
    }
}

// Here 0 means "no value", so a zero side is dropped and two zero sides remove the row. The
// largest case guards the unsigned formatting: read as signed, 4294967295 would print as -1 and
// 2147483648 as -2147483648.
TEST_F(Negotiation, UnsignedPairsLeaveOutZeroSides)
{
    struct Case {
        uint32_t ds;
        uint32_t us;
        const char *expected_val;
    } cases[] = {
        {0, 0, "nil"},
        {0, 5, "{{us=\"5\"}}"},
        {5, 0, "{{ds=\"5\"}}"},
        {4294967295u, 2147483648u, "{{ds=\"4294967295\",us=\"2147483648\"}}"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(val_of(7, "T3703", [&](Negotiated &n) { n.u32(1, k3703Ds, c.ds).u32(1, k3703Us, c.us); }),
                  c.expected_val);
        EXPECT_EQ(val_of(7, "T3704", [&](Negotiated &n) { n.u32(1, k3704Ds, c.ds).u32(1, k3704Us, c.us); }),
                  c.expected_val);
    }
    // Runs the 16-bit cases against both field pairs of rows 3701 and 3702. Only the pair that
    // belongs to the mode is written, so reading the other one would give nil.
    struct Alt {
        uint8_t mode;
        size_t ds_off;
        size_t us_off;
        const char *title;
    } alts[] = {
        {3, k3701AltDs, k3701AltUs, "T3701"},
        {3, k3702AltDs, k3702AltUs, "T3702"},
        {7, k3701Ds, k3701Us, "T3701"},
        {7, k3702Ds, k3702Us, "T3702"},
    };
    struct Case16 {
        uint16_t ds;
        uint16_t us;
        const char *expected_val;
    } cases16[] = {
        {0, 0, "nil"},
        {0, 5, "{{us=\"5\"}}"},
        {65535, 0, "{{ds=\"65535\"}}"},
    };
    for (const Alt &a : alts)
        for (const Case16 &c : cases16)
            EXPECT_EQ(val_of(a.mode, a.title, [&](Negotiated &n) { n.u16(1, a.ds_off, c.ds).u16(1, a.us_off, c.us); }),
                      c.expected_val)
                << a.title << " mode " << int(a.mode);
}

// Row 3705 goes when neither flag is 1 or when both numbers are 0. Otherwise each side needs its
// own flag and a nonzero number. With flags 1/0 and numbers 0/5 the row passes the first test,
// then downstream falls out for its 0 and upstream for its flag, which leaves {{}}.
TEST_F(Negotiation, ExpectedThroughputSidesUnderTheirFlags)
{
    struct Case {
        uint8_t active_ds;
        uint8_t active_us;
        uint32_t ds;
        uint32_t us;
        const char *expected_val;
        // clang-format off
    } cases[] = {
        {1, 1, 10, 20, "{{ds=\"10\",us=\"20\"}}"},
        {1, 0, 10, 20, "{{ds=\"10\"}}"},
        {2, 1, 10, 20, "{{us=\"20\"}}"},  // only 1 sets a flag
        {0, 0, 10, 20, "nil"},
        {2, 255, 10, 20, "nil"},
        {1, 1, 0, 0, "nil"},
        {1, 0, 0, 5, "{{}}"},  // the sides are tested apart: the pair can be empty
    };
    // clang-format on
    for (const Case &c : cases) {
        Negotiated n(1);
        // Row 3705 is not given in mode 8 or below 5, so the mode has to be one that allows it.
        n.mode(1, 6).u8(1, kActiveDs, c.active_ds).u8(1, kActiveUs, c.active_us);
        n.u32(1, k3705Ds, c.ds).u32(1, k3705Us, c.us);
        put(n);
        EXPECT_EQ(eval("(row('T3705') or {}).val"), c.expected_val)
            << int(c.active_ds) << "/" << int(c.active_us) << " " << c.ds << "/" << c.us;
    }
}

// Row 3709 reads the same two flags as row 3705, but a flag other than 1 shows the word for no
// instead of dropping the side. The values 2 and 255 count as no, so this is a comparison with 1
// and not a test for nonzero.
TEST_F(Negotiation, ProtectionFlagsFollowTheActiveFlags)
{
    struct Case {
        uint8_t active_ds;
        uint8_t active_us;
        const char *expected_val;
    } cases[] = {
        {1, 0, "{{ds=\"W3851\",us=\"W3852\"}}"},
        {0, 1, "{{ds=\"W3852\",us=\"W3851\"}}"},
        {2, 255, "{{ds=\"W3852\",us=\"W3852\"}}"},
    };
    for (const Case &c : cases) {
        Negotiated n(1);
        n.mode(1, 7).u8(1, kActiveDs, c.active_ds).u8(1, kActiveUs, c.active_us);
        put(n);
        EXPECT_EQ(eval("(row('T3709') or {}).val"), c.expected_val);
    }
}

// Zero is printed as "0.0" and not left out, in contrast to the unsigned pairs. The largest 16-bit
// input, 65535, becomes "6553.5".
TEST_F(Negotiation, TenthsInSinglePrecisionWithOneDecimal)
{
    struct Case {
        uint16_t tenths;
        const char *text;
    } cases[] = {
        {27, "2.7"}, {0, "0.0"}, {5, "0.5"}, {10, "1.0"}, {1234, "123.4"}, {65535, "6553.5"},
    };
    for (const Case &c : cases) {
        Negotiated n(1);
        n.mode(1, 7).u16(1, k3708Ds, c.tenths).u16(1, k3708Us, c.tenths);
        put(n);
        EXPECT_EQ(eval("row('T3708').val[1].ds"), std::string("\"") + c.text + "\"") << c.tenths;
        EXPECT_EQ(eval("row('T3708').val[1].us"), std::string("\"") + c.text + "\"") << c.tenths;
    }
}

// The same inputs go to two rows that treat zero differently: 3710 shows it, while 3714 leaves
// that side out and disappears when both are zero.
TEST_F(Negotiation, SignedValuesAndTheLineLength)
{
    struct Case {
        int32_t ds;
        int32_t us;
        const char *expected_3710;
        const char *expected_3714;
        // clang-format off
    } cases[] = {
        {0, 0, "{{ds=\"0\",us=\"0\"}}", "nil"},
        {-3, 0, "{{ds=\"-3\",us=\"0\"}}", "{{ds=\"-3\"}}"},
        {0, 12, "{{ds=\"0\",us=\"12\"}}", "{{us=\"12\"}}"},
        {INT32_MIN, INT32_MAX, "{{ds=\"-2147483648\",us=\"2147483647\"}}",
         "{{ds=\"-2147483648\",us=\"2147483647\"}}"},
    };
    // clang-format on
    for (const Case &c : cases) {
        Negotiated n(1);
        // Mode 5 is used because row 3714 exists only in modes 1 to 6, and 3710 in any mode but 0.
        n.mode(1, 5).i32(1, k3710Ds, c.ds).i32(1, k3710Us, c.us).i32(1, k3714Ds, c.ds).i32(1, k3714Us, c.us);
        put(n);
        EXPECT_EQ(eval("(row('T3710') or {}).val"), c.expected_3710);
        EXPECT_EQ(eval("(row('T3714') or {}).val"), c.expected_3714);
    }
    struct Length {
        int16_t value;
        const char *expected_val;
    } lengths[] = {{0, "nil"}, {-5, "nil"}, {-32768, "nil"}, {1, "{\"1\"}"}, {32767, "{\"32767\"}"}};
    // The length is a signed 16-bit field and is shown only when positive; zero and negative
    // values remove the row.
    for (const Length &c : lengths) {
        Negotiated n(1);
        n.mode(1, 7).s16(1, k3713, c.value);
        put(n);
        EXPECT_EQ(eval("(row('T3713') or {}).val"), c.expected_val) << c.value;
    }
}

TEST_F(Negotiation, LengthClassWordsProfileNamesAndToneSets)
{
    struct LengthClass {
        int32_t code;
        const char *expected_val;
    } classes[] = {{1, "{\"short\"}"}, {2, "{\"medium\"}"}, {3, "{\"medium\"}"}, {4, "{\"long\"}"},
                   {0, "nil"},         {5, "nil"},          {-1, "nil"},         {INT32_MIN, "nil"}};
    // Codes 2 and 3 share the word "medium". Anything outside 1 to 4, negative codes included,
    // removes the row.
    for (const LengthClass &c : classes) {
        Negotiated n(1);
        n.mode(1, 7).i32(1, kLengthClass, c.code);
        put(n);
        EXPECT_EQ(eval("(row('T3716') or {}).val"), c.expected_val) << c.code;
    }
    struct Profile {
        uint8_t mode;
        uint8_t profile;
        const char *expected_val;
    } profiles[] = {{7, 9, "{\"35b\"}"}, {8, 33, "{\"212a\"}"}, {7, 200, "{\"\"}"}, {9, 7, "{\"\"}"}};
    // An unknown profile keeps its row with an empty string instead of removing it. The name
    // depends on the mode as well as the code: 7 is "17a" in mode 7 but has no name in mode 9.
    for (const Profile &c : profiles) {
        Negotiated n(1);
        n.mode(1, c.mode).u8(1, kProfile, c.profile);
        put(n);
        EXPECT_EQ(eval("(row('T3715') or {}).val"), c.expected_val) << int(c.mode) << "/" << int(c.profile);
    }
    struct ToneSet {
        uint16_t code;
        const char *expected_val;
    } tone_sets[] = {{1, "{\"A43\"}"}, {2, "{\"A43c\"}"}, {3, "{\"B43\"}"}, {4, "{\"B43c\"}"}, {5, "{\"C43\"}"},
                     {6, "{\"J43\"}"}, {7, "{\"V43\"}"},  {0, "nil"},       {8, "nil"},        {65535, "nil"}};
    // Codes 1 to 7 have names; 0 and anything from 8 up remove the row. Mode 3 serves here because
    // the row needs a mode other than 0.
    for (const ToneSet &c : tone_sets) {
        Negotiated n(1);
        n.mode(1, 3).u16(1, kToneSet, c.code);
        put(n);
        EXPECT_EQ(eval("(row('T3719') or {}).val"), c.expected_val) << c.code;
    }
}

TEST_F(Negotiation, ToneSetNamesOfTheExportedFunction)
{
    auto toneset = sym<const char *(*)(unsigned int)>("luadsl_negotiated_values_get_toneset");
    ASSERT_NE(toneset, nullptr);
    // The position is the code, with a null entry for 0, which has no name.
    const char *const names[] = {nullptr, "A43", "A43c", "B43", "B43c", "C43", "J43", "V43"};
    for (unsigned code = 0; code < 8; ++code) {
        if (names[code] == nullptr)
            EXPECT_EQ(toneset(code), nullptr) << code;
        else
            EXPECT_STREQ(toneset(code), names[code]) << code;
    }
    EXPECT_EQ(toneset(8), nullptr);
    // Read as a signed number this is -1, which would pass a check against the upper limit alone
    // and index in front of the table.
    EXPECT_EQ(toneset(0xFFFFFFFFu), nullptr);
}

TEST_F(Negotiation, RowTableOfTheExportedAccessor)
{
    // Has to match the layout of the module's own rows, because the pointer from the accessor is
    // read through this type. The converter is only compared with null and never called, so its
    // signature does not matter.
    struct Row {
        int32_t title_id;
        int32_t unit_id;
        void *converter;
    };
    auto table = sym<const Row *(*)(int *)>("luadsl_get_negotiated_values_table");
    ASSERT_NE(table, nullptr);
    // A start value that cannot be a valid count shows whether the accessor wrote to it at all.
    // The check on 29 is an ASSERT because the loop below reads that many rows.
    int count = -1;
    const Row *rows = table(&count);
    ASSERT_EQ(count, 29);
    // A 0 marks a spacer, found at rows 8, 12, 17 and 21. The order is that of the display and not
    // of the ids: 3711 stands at row 7, before 3707.
    const int32_t titles[29] = {3701, 3702, 3703, 3704, 3705, 3706, 3711, 0,    3707, 3708,
                                3709, 0,    3710, 3712, 3713, 3714, 0,    3715, 3716, 3717,
                                0,    3718, 3719, 3721, 3722, 3723, 3724, 3725, 3726};
    const int32_t units[29] = {3801, 3801, 3801, 3801, 3801, 0, 0, 0, 3804, 0, 0, 0, 3803, 3803, 3802,
                               3803, 0,    0,    0,    0,    0, 0, 0, 0,    0, 0, 0, 0,    0};
    for (int i = 0; i < 29; ++i) {
        EXPECT_EQ(rows[i].title_id, titles[i]) << "row " << i + 1;
        EXPECT_EQ(rows[i].unit_id, units[i]) << "row " << i + 1;
        // Spacers are the rows without a converter, and a row with a title must have one.
        EXPECT_EQ(rows[i].converter == nullptr, titles[i] == 0) << "row " << i + 1;
    }
}

// A text that is not found leaves out its key, `unit` or `title`, but not the row. Row 3 loses
// both and still takes its place in the list, so T3704 stays at index 4.
TEST_F(Negotiation, MissingUnitTextLeavesUnitOut)
{
    use_catalog(distinct_catalog({3801, 3703}));
    Negotiated n(1);
    full_line(n, 1, 7);
    put(n);
    ASSERT_EQ(exec("list = luadsl.getNegotiatedValues()"), "");
    EXPECT_EQ(eval("list[1]"), "{title=\"T3701\",val={{ds=\"8801\",us=\"8401\"}}}");
    EXPECT_EQ(eval("list[3]"), "{val={{ds=\"11000\",us=\"1100\"}}}") << "no title, no unit, still numbered";
    EXPECT_EQ(eval("list[4].title"), "\"T3704\"");
}

TEST_F(Negotiation, StatusCallTakesTheHandleAndTheTwoConstants)
{
    Negotiated n(1);
    full_line(n, 1, 7);
    put(n);
    EXPECT_EQ(eval("select('#', luadsl.getNegotiatedValues())"), "1");
    std::vector<std::string> calls = trace_of("libbb_get_dsl_negotiated_info");
    // One call of the function must lead to exactly one status call. The `row` helper defined in
    // SetUp does not disturb the count, since defining it fetches nothing.
    ASSERT_EQ(calls.size(), 1u);
    // The 31 characters are the 29 of the name, a tab and the "h" that begins the handle. The last
    // 10 are the two constants with their tabs; whatever stands between is not compared.
    EXPECT_EQ(calls[0].substr(0, 31), "libbb_get_dsl_negotiated_info\th");
    EXPECT_EQ(calls[0].substr(calls[0].size() - 10), "\t3000\t5000");
}

TEST_F(Negotiation, FailedCallLogsAndGivesAnEmptyTable)
{
    // Without a clock the log lines carry the "lib_lua_dsl" prefix instead of a time, which gives
    // fixed text to compare with.
    clock_seam_fail();
    // 0, 2 and -1 are all failures, so neither "nonzero" nor "not negative" is enough for success.
    // The record is filled each time, so the empty table is due to the return code.
    for (int rc : {0, 2, -1}) {
        Negotiated n(1);
        full_line(n, 1, 7);
        put(n);
        put_rc("dsl_negotiated_info", rc);
        EXPECT_EQ(eval("luadsl.getNegotiatedValues()"), "{}") << rc;
    }
    EXPECT_EQ(log_text(),
              "[lib_lua_dsl MAIN][ERR]negotiation info failed\n"
              "[lib_lua_dsl MAIN][ERR]negotiation info failed\n"
              "[lib_lua_dsl MAIN][ERR]negotiation info failed\n");
}

TEST_F(Negotiation, FailedCallLineCarriesTheTime)
{
    // With a working clock the line begins with the time in brackets, and the "lib_lua_dsl" part
    // of the prefix is gone.
    use_fixed_clock();
    put_rc("dsl_negotiated_info", 0);
    EXPECT_EQ(eval("luadsl.getNegotiatedValues()"), "{}");
    EXPECT_EQ(log_text(), "[2024-03-05T07:08:09] [MAIN][ERR]negotiation info failed\n");
}

// An explicit nil counts as an argument too, so the number of arguments matters and not their
// values. The result is still a table, and neither a status call nor a log line is made.
TEST_F(Negotiation, CallWithArgumentsMakesNoStatusCallAndGivesOneEmptyTable)
{
    Negotiated n(1);
    full_line(n, 1, 7);
    put(n);
    const char *const cases[] = {
        "luadsl.getNegotiatedValues(1)",
        "luadsl.getNegotiatedValues(nil)",
        "luadsl.getNegotiatedValues(1, 'DS')",
        "luadsl.getNegotiatedValues({}, 'x', 3)",
    };
    for (const char *expr : cases) {
        EXPECT_EQ(eval(expr), "{}") << expr;
        EXPECT_EQ(eval(std::string("select('#', ") + expr + ")"), "1") << expr;
    }
    EXPECT_EQ(eval("type(luadsl.getNegotiatedValues('x'))"), "\"table\"");
    EXPECT_TRUE(trace_of("libbb_get_dsl_negotiated_info").empty());
    EXPECT_EQ(log_text(), "");
}

TEST_F(Negotiation, RecordIsClearedBeforeTheCall)
{
    // The stand-in copies a short file over the start of the record only:
    // what lies behind it is what the getter put there.
    Record head(4);
    // The count of 2 makes the module look at both lines, so bytes left over from elsewhere would
    // turn up as rows.
    head.u16(0, 2);
    put_record("dsl_negotiated_info", head);
    // Both lines in mode 0 with all fields zero: nothing to show, no spacer
    // either once the flag is cleared.
    eval("luadsl.getNegotiatedValues()");
    EXPECT_EQ(eval("luadsl.getNegotiatedValues()"), "{}");
}
