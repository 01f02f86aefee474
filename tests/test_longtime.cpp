// getLongTimeStats: the ring walk over the week of hourly slots, the fields per
// direction, the retransmission flags, through the loaded module.
#include <stdlib.h>
#include <time.h>

#include "harness.h"
#include "luadsl.h"

namespace {

const char *const kCall = "dsl_longtime_stats";
constexpr size_t kSize = 4040;

// Record layout.
constexpr size_t kHour = 0, kWeekday = 2, kRtxUs = 4, kRtxDs = 5;
constexpr size_t kResync = 0, kRetrain = 2, kMarginDs = 4, kMarginUs = 6, kCrcDs = 8, kCrcUs = 12, kRtxCountUs = 16,
                 kRtxCountDs = 20;

constexpr size_t slot(int day, int hour) { return 8 + 576 * static_cast<size_t>(day) + 24 * static_cast<size_t>(hour); }

// Every slot's resync count names its slot: 100 x weekday + hour.
Record named_slots(uint16_t weekday, uint16_t hour)
{
    Record r(kSize);
    r.u16(kWeekday, weekday).u16(kHour, hour);
    for (int d = 0; d < 7; ++d)
        for (int h = 0; h < 24; ++h)
            r.u16(slot(d, h) + kResync, static_cast<uint16_t>(100 * d + h));
    return r;
}

// clang-format off
const char *const kAllKeys[] = {
    "DAY_PER_HOUR_STAT_CRC",      "DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN",  "DAY_PER_HOUR_STAT_RESYNC",
    "DAY_PER_HOUR_STAT_RTX_UNCORRECTED", "DAY_PER_HOUR_STAT_SW_RETRAIN", "WEEK_PER_HOUR_STAT_CRC",
    "WEEK_PER_HOUR_STAT_NOISE_MARGIN_MIN", "WEEK_PER_HOUR_STAT_RESYNC", "WEEK_PER_HOUR_STAT_RTX_UNCORRECTED",
    "WEEK_PER_HOUR_STAT_SW_RETRAIN",
};
// clang-format on

const char *const kKeys =
    "(function() local k = {} for n in pairs(t) do k[#k + 1] = n end table.sort(k) return table.concat(k, ' ') "
    "end)()";

std::string keys_without_rtx()
{
    std::string out;
    for (const char *key : kAllKeys)
        if (std::string(key).find("RTX") == std::string::npos)
            out += (out.empty() ? "" : " ") + std::string(key);
    return "\"" + out + "\"";
}

std::string all_keys()
{
    std::string out;
    for (const char *key : kAllKeys)
        out += (out.empty() ? "" : " ") + std::string(key);
    return "\"" + out + "\"";
}

class LongTime : public ModuleTest {
protected:
    // `expr` evaluated over t = luadsl.getLongTimeStats(line, dir).
    std::string stats(const std::string &expr = "t", const std::string &dir = "DS", int line = 1)
    {
        return eval("(function() local t = luadsl.getLongTimeStats(" + std::to_string(line) + ", '" + dir +
                    "') return " + expr + " end)()");
    }
    std::string with(const Record &r, const std::string &expr, const std::string &dir = "DS")
    {
        put_record(kCall, r, 0);
        return stats(expr, dir);
    }
};

// ---- the ring walk -----------------------------------------------------------------

TEST_F(LongTime, DayListWalksBackAcrossMidnight)
{
    EXPECT_EQ(with(named_slots(3, 1),
                   "{#t.DAY_PER_HOUR_STAT_RESYNC, t.DAY_PER_HOUR_STAT_RESYNC[1], "
                   "t.DAY_PER_HOUR_STAT_RESYNC[2], t.DAY_PER_HOUR_STAT_RESYNC[3], "
                   "t.DAY_PER_HOUR_STAT_RESYNC[24]}"),
              "{24,{\"we\",1,301},{\"we\",0,300},{\"tu\",23,223},{\"tu\",2,202}}");
}

TEST_F(LongTime, WeekListCrossesTheWeekAndVisitsEverySlotOnce)
{
    const std::string walk =
        "(function() local l = t.WEEK_PER_HOUR_STAT_RESYNC local seen, n = {}, 0 "
        "for _, e in ipairs(l) do if not seen[e[3]] then seen[e[3]] = true n = n + 1 end end "
        "return {#l, n, l[1], l[2], l[24], l[25], l[168]} end)()";
    EXPECT_EQ(with(named_slots(0, 0), walk),
              "{168,168,{\"su\",0,0},{\"sa\",23,623},{\"sa\",1,601},{\"sa\",0,600},{\"su\",1,1}}");
    EXPECT_EQ(with(named_slots(6, 23), walk),
              "{168,168,{\"sa\",23,623},{\"sa\",22,622},{\"sa\",0,600},{\"fr\",23,523},{\"su\",0,0}}");
}

TEST_F(LongTime, WeekdayAndHourOutOfRangeStartAtZero)
{
    struct Case {
        uint16_t weekday;
        uint16_t hour;
        const char *expected; /* entries 1 and 2 */
        // clang-format off
    } cases[] = {
        {7, 5, "{{\"su\",5,5},{\"su\",4,4}}"},
        {65535, 5, "{{\"su\",5,5},{\"su\",4,4}}"},
        {4, 24, "{{\"th\",0,400},{\"we\",23,323}}"},
        {4, 65535, "{{\"th\",0,400},{\"we\",23,323}}"},
        {8, 99, "{{\"su\",0,0},{\"sa\",23,623}}"},
        {6, 23, "{{\"sa\",23,623},{\"sa\",22,622}}"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.weekday) + "/" + std::to_string(c.hour));
        EXPECT_EQ(
            with(named_slots(c.weekday, c.hour), "{t.DAY_PER_HOUR_STAT_RESYNC[1], t.DAY_PER_HOUR_STAT_RESYNC[2]}"),
            c.expected);
        EXPECT_EQ(stats("{t.WEEK_PER_HOUR_STAT_RESYNC[1], t.WEEK_PER_HOUR_STAT_RESYNC[2]}"), c.expected);
    }
}

TEST_F(LongTime, AllZeroRecordGivesEightListsOfZeros)
{
    const std::string summary =
        "(function() local out = {} for _, k in ipairs{'DAY_PER_HOUR_STAT_RESYNC', 'DAY_PER_HOUR_STAT_SW_RETRAIN', "
        "'DAY_PER_HOUR_STAT_CRC', 'DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN', 'WEEK_PER_HOUR_STAT_RESYNC', "
        "'WEEK_PER_HOUR_STAT_SW_RETRAIN', 'WEEK_PER_HOUR_STAT_CRC', 'WEEK_PER_HOUR_STAT_NOISE_MARGIN_MIN'} do "
        "local l, nonzero = t[k], 0 for _, e in ipairs(l) do if e[3] ~= 0 then nonzero = nonzero + 1 end end "
        "out[#out + 1] = {#l, nonzero, l[1], l[2]} end return out end)()";
    const std::string day = "{24,0,{\"su\",0,0},{\"sa\",23,0}}";
    const std::string week = "{168,0,{\"su\",0,0},{\"sa\",23,0}}";
    const std::string expected =
        "{" + day + "," + day + "," + day + "," + day + "," + week + "," + week + "," + week + "," + week + "}";
    for (const char *dir : {"US", "DS"}) {
        SCOPED_TRACE(dir);
        EXPECT_EQ(with(Record(kSize), summary, dir), expected);
        EXPECT_EQ(stats(kKeys, dir), keys_without_rtx());
    }
    EXPECT_EQ(log_text(), "");
}

// ---- fields per direction ------------------------------------------------------------

TEST_F(LongTime, EachRowReadsItsFieldWithItsType)
{
    Record r(kSize);
    r.u16(kWeekday, 2).u16(kHour, 10).u8(kRtxUs, 1).u8(kRtxDs, 1);
    const size_t now = slot(2, 10);
    r.u16(now + kResync, 0xFFFF).u16(now + kRetrain, 0x8000);
    r.s16(now + kMarginDs, -10).u16(now + kMarginUs, 0x7FFF);
    r.i32(now + kCrcDs, -5).i32(now + kCrcUs, INT32_MAX);
    r.u32(now + kRtxCountUs, 0xFFFFFFFFu).i32(now + kRtxCountDs, 123456);
    put_record(kCall, r, 0);

    const std::string firsts =
        "(function() local out = {} for _, k in ipairs{'RESYNC', 'SW_RETRAIN', 'CRC', 'NOISE_MARGIN_MIN', "
        "'RTX_UNCORRECTED'} do out[#out + 1] = {t['DAY_PER_HOUR_STAT_' .. k][1][3], "
        "t['WEEK_PER_HOUR_STAT_' .. k][1][3]} end return out end)()";
    EXPECT_EQ(stats(firsts, "DS"), "{{65535,65535},{32768,32768},{-5,-5},{-10,-10},{123456,123456}}");
    // INT32_MAX is 2^31 as a single-precision number.
    const std::string max = k_single ? "2147483648" : "2147483647";
    EXPECT_EQ(stats(firsts, "US"), "{{65535,65535},{32768,32768},{" + max + "," + max + "},{32767,32767},{-1,-1}}");
    EXPECT_EQ(stats(firsts, "no"), stats(firsts, "US"));
}

TEST_F(LongTime, NegativeNoiseMarginsStaySigned)
{
    Record r(kSize);
    r.u16(kWeekday, 5).u16(kHour, 0);
    r.u16(slot(5, 0) + kMarginDs, 0xFFF6).u16(slot(4, 23) + kMarginDs, 0x8000);
    r.u16(slot(5, 0) + kMarginUs, 0xFFFF).u16(slot(4, 23) + kMarginUs, 0x7FFF);
    const char *const expr = "{t.DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN[1], t.DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN[2]}";
    EXPECT_EQ(with(r, expr, "DS"), "{{\"fr\",0,-10},{\"th\",23,-32768}}");
    EXPECT_EQ(stats(expr, "US"), "{{\"fr\",0,-1},{\"th\",23,32767}}");
}

TEST_F(LongTime, RetransmissionRowsOnlyWhenTheirDirectionsFlagIsOne)
{
    struct Case {
        uint8_t flag_us;
        uint8_t flag_ds;
        const char *dir;
        const char *expected; /* first values of {day, week}; {} when the rows are absent */
        // clang-format off
    } cases[] = {
        {1, 0, "US", "{111,111}"}, {1, 0, "DS", "{}"}, {0, 1, "DS", "{222,222}"}, {0, 1, "US", "{}"},
        {1, 1, "US", "{111,111}"}, {1, 1, "DS", "{222,222}"}, {2, 1, "US", "{}"}, {1, 2, "DS", "{}"},
        {255, 255, "DS", "{}"},    {0, 0, "US", "{}"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.flag_us) + "/" + std::to_string(c.flag_ds) + " " + c.dir);
        Record r(kSize);
        r.u8(kRtxUs, c.flag_us).u8(kRtxDs, c.flag_ds);
        r.i32(slot(0, 0) + kRtxCountUs, 111).i32(slot(0, 0) + kRtxCountDs, 222);
        const bool present = std::string(c.expected) != "{}";
        EXPECT_EQ(with(r, kKeys, c.dir), present ? all_keys() : keys_without_rtx());
        EXPECT_EQ(stats("{t.DAY_PER_HOUR_STAT_RTX_UNCORRECTED and t.DAY_PER_HOUR_STAT_RTX_UNCORRECTED[1][3], "
                        "t.WEEK_PER_HOUR_STAT_RTX_UNCORRECTED and t.WEEK_PER_HOUR_STAT_RTX_UNCORRECTED[1][3]}",
                        c.dir),
                  c.expected);
    }
}

TEST_F(LongTime, CountersAreTheSameForBothDirections)
{
    Record r = named_slots(1, 7);
    for (int d = 0; d < 7; ++d)
        for (int h = 0; h < 24; ++h)
            r.u16(slot(d, h) + kRetrain, static_cast<uint16_t>(7 * d + h));
    put_record(kCall, r, 0);
    for (const char *key : {"DAY_PER_HOUR_STAT_RESYNC", "DAY_PER_HOUR_STAT_SW_RETRAIN", "WEEK_PER_HOUR_STAT_RESYNC",
                            "WEEK_PER_HOUR_STAT_SW_RETRAIN"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(stats(std::string("t.") + key, "US"), stats(std::string("t.") + key, "DS"));
    }
}

TEST_F(LongTime, MapHasItsTenRowsInOrder)
{
    auto map = sym<const luadsl_map_entry_t *(*)(int *)>("luadsl_getLongTimeStatsMap");
    ASSERT_NE(map, nullptr);
    int count = 0;
    const luadsl_map_entry_t *rows = map(&count);
    ASSERT_EQ(count, 10);
    // clang-format off
    const char *const keys[] = {
        "DAY_PER_HOUR_STAT_RESYNC",          "DAY_PER_HOUR_STAT_SW_RETRAIN",
        "DAY_PER_HOUR_STAT_CRC",             "DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN",
        "DAY_PER_HOUR_STAT_RTX_UNCORRECTED", "WEEK_PER_HOUR_STAT_RESYNC",
        "WEEK_PER_HOUR_STAT_SW_RETRAIN",     "WEEK_PER_HOUR_STAT_CRC",
        "WEEK_PER_HOUR_STAT_NOISE_MARGIN_MIN", "WEEK_PER_HOUR_STAT_RTX_UNCORRECTED",
    };
    // clang-format on
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(keys[i]);
        EXPECT_STREQ(rows[i].key, keys[i]);
        EXPECT_EQ(rows[i].us_offset, LUADSL_OFFSET_WHOLE);
        EXPECT_EQ(rows[i].ds_offset, LUADSL_OFFSET_WHOLE);
        EXPECT_EQ(rows[i].us_param, 0u);
        EXPECT_EQ(rows[i].ds_param, 1u);
        EXPECT_NE(rows[i].push, nullptr);
    }
}

// ---- the failed call -------------------------------------------------------------------

TEST_F(LongTime, FailedCallLogsAndGivesAnEmptyTable)
{
    use_fixed_clock();
    put_record(kCall, named_slots(1, 1));
    put_rc(kCall, -1);
    EXPECT_EQ(stats("t", "DS", 2), "{}");
    EXPECT_EQ(log_text(), "[2024-03-05T07:08:09] [MAIN][ERR]long time stats failed\n");

    std::vector<std::string> calls = trace_of("libbb_get_dsl_longtime_stats");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].substr(calls[0].find('\t', 29)), "\t3000\t5000\t1");
}

TEST_F(LongTime, SuccessWithoutFillingIsTheZeroRecord)
{
    put_rc(kCall, 1);
    EXPECT_EQ(stats("{t.DAY_PER_HOUR_STAT_CRC[1], t.WEEK_PER_HOUR_STAT_CRC[168]}", "US"),
              "{{\"su\",0,0},{\"su\",1,0}}");
    EXPECT_EQ(log_text(), "");
}

// ---- the built-in simulated line --------------------------------------------------------

TEST_F(LongTime, BuiltinLineAnswersWithADayAndAWeek)
{
    use_builtin_line();
    // The default line retransmits downstream only. Its one resync of the
    // day began its 90 minutes of showtime, one or two hours back.
    EXPECT_EQ(stats(kKeys, "DS"), all_keys());
    EXPECT_EQ(stats(kKeys, "US"), keys_without_rtx());
    const std::string sums =
        "(function() local function sum(l) local n = 0 for _, e in ipairs(l) do n = n + e[3] end return n end "
        "return {#t.DAY_PER_HOUR_STAT_CRC, #t.WEEK_PER_HOUR_STAT_CRC, sum(t.DAY_PER_HOUR_STAT_RESYNC), "
        "sum(t.WEEK_PER_HOUR_STAT_RESYNC), sum(t.WEEK_PER_HOUR_STAT_SW_RETRAIN), "
        "sum(t.DAY_PER_HOUR_STAT_CRC) < sum(t.WEEK_PER_HOUR_STAT_CRC), "
        "t.DAY_PER_HOUR_STAT_RESYNC[2][3] + t.DAY_PER_HOUR_STAT_RESYNC[3][3], "
        "t.WEEK_PER_HOUR_STAT_NOISE_MARGIN_MIN[1][3] > 0} end)()";
    EXPECT_EQ(stats(sums, "DS"), "{24,168,1,4,1,true,1,true}");
    EXPECT_EQ(stats("#t.DAY_PER_HOUR_STAT_RTX_UNCORRECTED", "DS"), "24");
    EXPECT_EQ(log_text(), "");
}

} // namespace
