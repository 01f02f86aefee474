// The simulated line profiles of the stand-in status library, read through
// the module as a UI page reads them: each profile's texts match its
// technology, and its ten records agree with each other (rates, lines,
// retransmission, the time in the line state).
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "harness.h"

namespace {

// A row of expected values that the tests below walk through with one loop each. The texts are
// compared exactly with what the module returns, and an empty string stands for a missing value or
// table rather than for an empty text.
struct Profile {
    // Goes into LIBBB_SIM_PROFILE by use() and is also the trace label of a failure. One test
    // compares it with "training" literally, so renaming that row means changing the test as well.
    const char *name;
    // Also picks the tests that apply: showtime() compares it with "SHOWTIME", and the rows with
    // another state are skipped where rates, bit loading or value lists are checked.
    const char *state;         // overview STATE
    const char *mode;          // overview MODE
    const char *annex;         // overview ANNEX
    // An empty entry makes the test expect nil, so the key has to be absent from the overview, not
    // present with an empty text.
    const char *psd_mask;      // PSD_SUBMODE_MASK of the DS call, "" for none
    // The value "GFAST" also selects the expectation that both directions use the same bands with
    // different loading.
    const char *spectrum_mode; // spectrum MODE, "" for an empty spectrum
    int max_bat_freq;          // spectrum MAX_BAT_FREQ
    // Multiplied by the 512 values of a spectrum this gives the expected MAX_BAT_TONE: 8 tones per
    // value make 4096, 16 make 8192.
    int tones_per_value;       // spectrum TONES_PER_BAT_VALUE
    // Factor that turns loaded bits into a rate in bit_rate(): 1000 bits in the downstream bands
    // at 8 tones per value and 4000 symbols are 1000 * 8 * 4000 / 1000 = 32000 kbit/s.
    int symbols_ds;            // downstream data symbols per second
    // Must not exceed 2, because rtx has one entry per line and is indexed by line - 1. Line
    // numbers start at 1, and lines + 1 is expected to be answered with an empty table.
    int lines;                 // lines the per-line calls and the value lists have
    // Directions are written in the order the Lua helpers join them, "ds" before "us" with one
    // blank between; "us ds" would never match. An empty string means no retransmission in either
    // direction.
    const char *rtx[2];        // retransmission (and optional counters) of line 1, line 2
    const char *tone_set;      // negotiated "G.994.1 tone set"
    const char *profile_text;  // negotiated "Profile", "" for none
};

// One row per profile; the first is the default.
// clang-format off
const Profile kProfiles[] = {
    {"vdsl2-17a", "SHOWTIME", "VDSL2 17a G.Vector (ITU G.993.5)", "B", "", "VDSL2", 17664000, 8, 4000, 1,
     {"ds", ""}, "B43", "17a"},
    {"vdsl2-35b", "SHOWTIME", "VDSL2 35b G.Vector (ITU G.993.5)", "B", "", "VDSL2", 35328000, 16, 4000, 1,
     {"ds us", ""}, "B43", "35b"},
    {"adsl2plus-annex-b", "SHOWTIME", "ADSL 2+ (ITU G.992.5) Annex B", "B", "", "ADSL2PLUS", 2208000, 1, 4000, 1,
     {"", ""}, "B43", ""},
    {"adsl2plus-annex-j", "SHOWTIME", "ADSL 2+ (ITU G.992.5) Annex J", "J", "ADLU-56", "ADSL2PLUS", 2208000, 1, 4000,
     1, {"ds", ""}, "J43", ""},
    {"gfast-212a", "SHOWTIME", "G.fast (ITU G.9701) 212a", "UNKNOWN", "", "GFAST", 211968000, 8, 37333, 1,
     {"ds us", ""}, "V43", "212a"},
    {"two-lines", "SHOWTIME", "VDSL2 17a G.Vector (ITU G.993.5)", "B", "", "VDSL2", 17664000, 8, 4000, 2,
     {"ds", ""}, "B43", "17a"},
    {"training", "HS", "Annex B", "B", "", "", 0, 0, 0, 1, {"ds", ""}, "", ""},
    {"no-cable", "NO_CABLE", "Annex B", "B", "", "", 0, 0, 0, 1, {"ds", ""}, "", ""},
};
// clang-format on

bool showtime(const Profile &p) { return std::string(p.state) == "SHOWTIME"; }

// Gives a text the form eval() returns for a Lua string. Nothing is escaped, so the table's texts
// must stay free of quotes and backslashes.
std::string quoted(const std::string &s) { return "\"" + s + "\""; }

// Lua helpers over the module's results; each check returns "" or what is
// wrong.
const char *const kHelpers = R"lua(
function row(list, title, after)
  local seen = after == nil
  for _, r in ipairs(list) do
    if seen and r.title == title then return r end
    if r.title == after then seen = true end
  end
end
function dirs(pair)
  if type(pair) ~= 'table' then return '' end
  local out = {}
  if pair.ds ~= nil then out[#out + 1] = 'ds' end
  if pair.us ~= nil then out[#out + 1] = 'us' end
  return table.concat(out, ' ')
end
function yes_dirs(pair)
  local out = {}
  if pair.ds == 'yes' then out[#out + 1] = 'ds' end
  if pair.us == 'yes' then out[#out + 1] = 'us' end
  return table.concat(out, ' ')
end

-- Rates: overview per line, the bonded group, the negotiated limits, the
-- expected performance and the DPM measurement.
function check_rates(lines)
  local neg = luadsl.getNegotiatedValues()
  local sum = {ds = 0, us = 0}
  for line = 1, lines do
    local o = luadsl.getOverviewStatus(line, 'DS')
    local actual = {ds = o.ACT_DATA_RATE_DS, us = o.ACT_DATA_RATE_US}
    for _, d in ipairs{'ds', 'us'} do
      sum[d] = sum[d] + actual[d]
      local function value(title)
        local r = row(neg, title)
        return r and r.val[line] and tonumber(r.val[line][d])
      end
      local where = 'line ' .. line .. ' ' .. d .. ': '
      local min, max, att = value('Minimum data rate'), value('Maximum data rate'), value('Attainable data rate')
      local etr = value('Expected throughput')
      if actual[d] <= 0 then return where .. 'no actual rate' end
      if not (min and min < actual[d]) then return where .. 'minimum ' .. tostring(min) .. ' vs ' .. actual[d] end
      if not (max and max >= actual[d]) then return where .. 'maximum ' .. tostring(max) .. ' vs ' .. actual[d] end
      if not (att and att >= actual[d]) then return where .. 'attainable ' .. tostring(att) .. ' vs ' .. actual[d] end
      if etr and etr > actual[d] then return where .. 'expected throughput ' .. etr .. ' vs ' .. actual[d] end
      local expected = luadsl.getSmartDsl(line, d:upper()).EXPECTED_ACTUAL_DR
      if not (expected > actual[d] and expected <= att) then
        return where .. 'expected performance ' .. expected .. ' not between ' .. actual[d] .. ' and ' .. att
      end
    end
  end
  local b = luadsl.getBondedInfo(1, 'DS')
  if b.ACT_DATA_RATE_DS ~= sum.ds or b.ACT_DATA_RATE_US ~= sum.us then
    return 'bonded ' .. b.ACT_DATA_RATE_DS .. '/' .. b.ACT_DATA_RATE_US .. ' vs lines ' .. sum.ds .. '/' .. sum.us
  end
  if b.BONDING_STATUS ~= (lines > 1) then return 'bonding status ' .. tostring(b.BONDING_STATUS) end
  local dpm = luadsl.getDpmStatus('CRNT').DPM_DSL_DATARATE_DS
  local first = luadsl.getOverviewStatus(1, 'DS').ACT_DATA_RATE_DS
  if not (dpm > 0 and dpm <= first) then return 'DPM rate ' .. dpm .. ' vs ' .. first end
  return ''
end

-- kbit/s that the downstream bit loading of a line carries.
function bit_rate(line, symbols)
  local s = luadsl.getSpectrum(line, 'DS')
  local bits = 0
  for _, band in ipairs(s.BIT_BANDCONFIG) do
    for g = band.FIRST, band.LAST do bits = bits + (s.ACT_BIT_VALUES[g + 1] or 0) end
  end
  return bits * s.TONES_PER_BAT_VALUE * symbols / 1000
end

-- Retransmission of a line, as negotiated, in the error counters and in
-- the long-time statistics; all must name the same directions.
function rtx_of(line)
  local neg = row(luadsl.getNegotiatedValues(), 'Retransmission (G.INP)')
  local negotiated = neg and neg.val[line] and yes_dirs(neg.val[line]) or '-'
  local err = row(luadsl.getErrorCounters(), 'Per minute', 'Errors corrected by retransmission')
  local counters = err and dirs(err.val[line]) or ''
  local longtime = {}
  for _, d in ipairs{'ds', 'us'} do
    if luadsl.getLongTimeStats(line, d:upper()).WEEK_PER_HOUR_STAT_RTX_UNCORRECTED then longtime[#longtime + 1] = d end
  end
  return negotiated .. '|' .. counters .. '|' .. table.concat(longtime, ' ')
end

-- The age in hours of the newest resync of the week, or -1.
function newest_resync(line)
  for i, e in ipairs(luadsl.getLongTimeStats(line, 'DS').WEEK_PER_HOUR_STAT_RESYNC) do
    if e[3] > 0 then return i - 1 end
  end
  return -1
end
-- The age of the hour in which the line's state began, by the overview:
-- how many local hours before the current one its start lies.
function state_age(line)
  local now = os.time()
  local t = os.date('*t', now)
  local hour_start = now - t.min * 60 - t.sec
  local start = now - luadsl.getOverviewStatus(line, 'DS').TIME_IN_STATE
  local age = start >= hour_start and 0 or math.floor((hour_start - start - 1) / 3600) + 1
  return age < 168 and age or -1
end
-- The newest resync of the week as "age day hour", or "none".
function newest_resync_slot(line)
  for i, e in ipairs(luadsl.getLongTimeStats(line, 'DS').WEEK_PER_HOUR_STAT_RESYNC) do
    if e[3] > 0 then return string.format('%d %s %02d', i - 1, e[1], e[2]) end
  end
  return 'none'
end

-- Keys of every value row's val table, as "1", "1 2", ...
function val_lines(list)
  local out = {}
  for _, r in ipairs(list) do
    if r.val then
      local keys = {}
      for k in pairs(r.val) do keys[#keys + 1] = k end
      table.sort(keys)
      out[table.concat(keys, ' ')] = true
    end
  end
  local kinds = {}
  for k in pairs(out) do kinds[#kinds + 1] = k end
  table.sort(kinds)
  return table.concat(kinds, ',')
end
)lua";

// Fixture for tests that switch the simulated line between calls. The helpers are loaded once per
// test as Lua globals, so any later eval() in that test can call them, whichever profile is chosen
// by then.
class Profiles : public ModuleTest {
protected:
    void SetUp() override
    {
        // The base class goes first, since the helper chunk needs the Lua state it runs in and the
        // helpers call into the luadsl module.
        ModuleTest::SetUp();
        use_builtin_line();
        // An empty result means the chunk loaded. Stopping here shows a syntax error in the
        // helpers once, instead of as a confusing failure in each check that calls one.
        ASSERT_EQ(exec(kHelpers), "");
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so a profile left set would also choose
        // the line for tests that run later in the same process.
        unsetenv("LIBBB_SIM_PROFILE");
        ModuleTest::TearDown();
    }
    // Overwrites the previous name, which lets a loop go from row to row without unsetting. The
    // tests count on the next module call seeing the new name, with no reload in between.
    static void use(const Profile &p) { setenv("LIBBB_SIM_PROFILE", p.name, 1); }
};

TEST_F(Profiles, DefaultIsTheFirstRow)
{
    unsetenv("LIBBB_SIM_PROFILE");
    // The whole table is kept as text, so one string comparison covers each field, the time in the
    // state included.
    const std::string default_overview = eval("luadsl.getOverviewStatus(1, 'DS')");
    use(kProfiles[0]);
    EXPECT_EQ(eval("luadsl.getOverviewStatus(1, 'DS')"), default_overview);
    setenv("LIBBB_SIM_PROFILE", "", 1);
    EXPECT_EQ(eval("luadsl.getOverviewStatus(1, 'DS')"), default_overview) << "an empty name is the default";
}

TEST_F(Profiles, OverviewNamesTheTechnology)
{
    for (const Profile &p : kProfiles) {
        SCOPED_TRACE(p.name);
        use(p);
        EXPECT_EQ(eval("luadsl.getOverviewStatus(1, 'DS').STATE"), quoted(p.state));
        EXPECT_EQ(eval("luadsl.getOverviewStatus(1, 'DS').MODE"), quoted(p.mode));
        EXPECT_EQ(eval("luadsl.getOverviewStatus(1, 'DS').ANNEX"), quoted(p.annex));
        // The mask is expected with the downstream call alone; the upstream call below must lack
        // it even for the Annex J row, although the mask is about the upstream.
        EXPECT_EQ(eval("luadsl.getOverviewStatus(1, 'DS').PSD_SUBMODE_MASK"), *p.psd_mask ? quoted(p.psd_mask) : "nil");
        EXPECT_EQ(eval("luadsl.getOverviewStatus(1, 'US').PSD_SUBMODE_MASK"), "nil");
        EXPECT_EQ(eval("luadsl.getBondedInfo(1, 'DS').STATE"), quoted(p.state));
        EXPECT_EQ(eval("luadsl.getBondedInfo(1, 'DS').PORT_STATE_LIST"), "{" + quoted(p.state) + "}");
    }
}

TEST_F(Profiles, SpectrumFollowsTheBandPlan)
{
    for (const Profile &p : kProfiles) {
        SCOPED_TRACE(p.name);
        use(p);
        for (int line = 1; line <= p.lines; ++line) {
            const std::string call = "luadsl.getSpectrum(" + std::to_string(line) + ", ";
            if (!showtime(p)) {
                // Joining both answers checks the two directions at once: without showtime each
                // must be an empty table, not nil and not a table of zeros.
                EXPECT_EQ(eval(call + "'DS')") + eval(call + "'US')"), "{}{}");
                continue;
            }
            // The inline function fetches the spectrum once and packs six values into one list, so
            // a failure prints them side by side. For the first row the text is
            // {"VDSL2",17664000,17664000,8,4096,512}; the bit and SNR frequencies are expected to
            // be equal.
            EXPECT_EQ(eval("(function(t) return {t.MODE, t.MAX_BAT_FREQ, t.MAX_SNR_FREQ, t.TONES_PER_BAT_VALUE, "
                           "t.MAX_BAT_TONE, #t.ACT_SNR_VALUES} end)(" +
                           call + "'DS'))"),
                      "{" + quoted(p.spectrum_mode) + "," + std::to_string(p.max_bat_freq) + "," +
                          std::to_string(p.max_bat_freq) + "," + std::to_string(p.tones_per_value) + "," +
                          std::to_string(p.tones_per_value * 512) + ",512}");
            // G.fast sends both directions on the same tones, each with its
            // own loading; the other lines give one merged list.
            const bool gfast = std::string(p.spectrum_mode) == "GFAST";
            // Compares the two lists value by value and stops at the first difference. For G.fast
            // a single differing value is enough to give the expected false.
            EXPECT_EQ(
                eval("(function(a, b) for i = 1, #a do if a[i] ~= b[i] then return false end end return true end)(" +
                     call + "'DS').ACT_BIT_VALUES, " + call + "'US').ACT_BIT_VALUES)"),
                gfast ? "false" : "true");
            // The merged list of the other technologies holds both directions, so the band lists
            // are what tells them apart and have to differ.
            if (gfast)
                EXPECT_EQ(eval(call + "'DS').BIT_BANDCONFIG"), eval(call + "'US').BIT_BANDCONFIG"));
            else
                EXPECT_NE(eval(call + "'DS').BIT_BANDCONFIG"), eval(call + "'US').BIT_BANDCONFIG"));
        }
    }
}

TEST_F(Profiles, AnnexJUpstreamEndsBelowItsPsdMask)
{
    // Chosen by position: index 3 is the adsl2plus-annex-j row. Inserting or moving rows before it
    // in the table would point this test at another profile.
    use(kProfiles[3]);
    // This profile has one tone per value, so the band limits are tone numbers: the last used
    // tone, 55, stays below the 56 in the mask's name.
    EXPECT_EQ(eval("luadsl.getSpectrum(1, 'US').BIT_BANDCONFIG"), "{{FIRST=1,LAST=55}}");
    EXPECT_EQ(eval("row(luadsl.getNegotiatedValues(), 'Upstream PSD mask').val[1]"), "{us=\"ADLU-56\"}");
}

TEST_F(Profiles, RatesAgreeAcrossTheRecords)
{
    for (const Profile &p : kProfiles) {
        // check_rates() demands an actual rate above zero, which a line that is not in showtime
        // cannot meet.
        if (!showtime(p))
            continue;
        SCOPED_TRACE(p.name);
        use(p);
        // The helper returns an empty string when the records agree and otherwise names the first
        // mismatch, which then appears as the actual value. The line count makes it add up both
        // lines of "two-lines" for the bonded rate and expect BONDING_STATUS to be true there.
        EXPECT_EQ(eval("check_rates(" + std::to_string(p.lines) + ")"), "\"\"");
    }
}

TEST_F(Profiles, BitLoadingCarriesTheActualRate)
{
    for (const Profile &p : kProfiles) {
        if (!showtime(p))
            continue;
        SCOPED_TRACE(p.name);
        use(p);
        for (int line = 1; line <= p.lines; ++line) {
            const std::string l = std::to_string(line);
            // Between the actual rate less a fifth for framing and coding, and
            // what the line could attain.
            EXPECT_EQ(eval("(function(carried, actual, attainable) return carried >= actual * 0.8 and carried <= "
                           "attainable * 1.05 or carried .. ' for ' .. actual end)(bit_rate(" +
                           l + ", " + std::to_string(p.symbols_ds) + "), luadsl.getOverviewStatus(" + l +
                           ", 'DS').ACT_DATA_RATE_DS, tonumber(row(luadsl.getNegotiatedValues(), "
                           "'Attainable data rate').val[" +
                           l + "].ds))"),
                      "true");
        }
    }
}

TEST_F(Profiles, PerLineCallsAnswerTheProfilesLinesOnly)
{
    const char *const calls[] = {"getOverviewStatus", "getSpectrum", "getLongTimeStats", "getDrDsl", "getSmartDsl"};
    for (const Profile &p : kProfiles) {
        SCOPED_TRACE(p.name);
        use(p);
        for (const char *call : calls) {
            SCOPED_TRACE(call);
            const std::string f = std::string("luadsl.") + call;
            // A spectrum is empty outside showtime even for a line that exists, so for that call
            // the expected answer is turned round.
            const bool empty_anyway = std::string(call) == "getSpectrum" && !showtime(p);
            // next() returns nil just for an empty table, so "false" means the call delivered at
            // least one field. The profile's last line is asked, right at the upper limit.
            EXPECT_EQ(eval("next(" + f + "(" + std::to_string(p.lines) + ", 'DS')) == nil"),
                      empty_anyway ? "true" : "false");
            // The first line past the limit: 3 for "two-lines", 2 for the other rows. It must give
            // an empty table, not nil or the data of another line.
            EXPECT_EQ(eval(f + "(" + std::to_string(p.lines + 1) + ", 'DS')"), "{}");
            // Lines count from 1, so 0 is the nearest number below the range.
            EXPECT_EQ(eval(f + "(0, 'DS')"), "{}");
        }
    }
}

TEST_F(Profiles, ValueListsHoldTheProfilesLines)
{
    for (const Profile &p : kProfiles) {
        if (!showtime(p))
            continue;
        SCOPED_TRACE(p.name);
        use(p);
        // Two lines: the rows have both, but for what only line 1 has, its
        // retransmission (expected throughput, the optional counters).
        const std::string lines = p.lines == 2 ? "\"1,1 2\"" : "\"1\"";
        EXPECT_EQ(eval("val_lines(luadsl.getNegotiatedValues())"), lines);
        EXPECT_EQ(eval("val_lines(luadsl.getErrorCounters())"), lines);
        if (p.lines == 2) {
            EXPECT_EQ(eval("row(luadsl.getNegotiatedValues(), 'Expected throughput').val[2]"), "nil");
        }
        EXPECT_EQ(eval("row(luadsl.getNegotiatedValues(), 'G.994.1 tone set').val[1]"), quoted(p.tone_set));
        // The row may be missing altogether, and the substitute with an empty val table turns that
        // into nil instead of a Lua error. The tone set above has no such fallback, as its row
        // must exist in showtime.
        EXPECT_EQ(eval("(row(luadsl.getNegotiatedValues(), 'Profile') or {val = {}}).val[1]"),
                  *p.profile_text ? quoted(p.profile_text) : "nil");
    }
}

TEST_F(Profiles, RetransmissionAgreesAcrossTheRecords)
{
    for (const Profile &p : kProfiles) {
        if (!showtime(p))
            continue;
        SCOPED_TRACE(p.name);
        use(p);
        for (int line = 1; line <= p.lines; ++line) {
            SCOPED_TRACE("line " + std::to_string(line));
            const std::string rtx = p.rtx[line - 1];
            // Line 1 decides whether the optional blocks are shown; a line
            // without retransmission has no values in them.
            EXPECT_EQ(eval("rtx_of(" + std::to_string(line) + ")"), quoted(rtx + "|" + rtx + "|" + rtx));
        }
        const bool optional = *p.rtx[0] != '\0';
        EXPECT_EQ(eval("#luadsl.getErrorCounters()"), optional ? "15" : "7");
    }
}

TEST_F(Profiles, LongTimeStatisticsSeeTheStateBegin)
{
    for (const Profile &p : kProfiles) {
        SCOPED_TRACE(p.name);
        use(p);
        for (int line = 1; line <= p.lines; ++line) {
            const std::string l = std::to_string(line);
            // The newest resync of the week is in the hour the showtime began
            // (or the line dropped); a line up for more than a week has none.
            EXPECT_EQ(eval("newest_resync(" + l + ") == state_age(" + l + ") or newest_resync(" + l +
                           ") .. ' vs ' .. "
                           "state_age(" +
                           l + ")"),
                      "true");
            // Down now: no margin in the current hour.
            EXPECT_EQ(eval("luadsl.getLongTimeStats(" + l + ", 'DS').DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN[1][3] > 0"),
                      showtime(p) ? "true" : "false");
        }
    }
}

TEST_F(Profiles, LongTimeResyncIsInTheHourTheStateBegan)
{
    // The stand-in's clock at several points of 08:xx on Tuesday 2024-03-05
    // (UTC); the resync that began the state lies in the hour of now minus
    // the time in the state, exactly.
    setenv("TZ", "UTC", 1);
    tzset();
    const time_t eight = 1709625600; // 2024-03-05 08:00:00 UTC
    // Both ends of the hour and both sides of its middle. With 5400 seconds in the state, 1799
    // puts the start at 06:59:59, two hours back, while 1800 puts it at 07:00:00, one hour back.
    // With 12 seconds, 0 and 1 reach into the previous hour and 59 does not.
    const int into_hour[] = {0, 1, 59, 1799, 1800, 3540, 3599};
    // Sunday comes first because tm_wday counts from 0 for Sunday. The spelling has to equal the
    // day names in the weekly statistics.
    static const char *const days[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
    for (const Profile &p : kProfiles) {
        SCOPED_TRACE(p.name);
        use(p);
        for (int into : into_hour) {
            SCOPED_TRACE("seconds into the hour " + std::to_string(into));
            const time_t now = eight + into;
            // Has to be set before the calls below, so that the module's statistics and the start
            // time computed here rest on the same now.
            clock_seam_time_fixed(now);
            for (int line = 1; line <= p.lines; ++line) {
                const std::string l = std::to_string(line);
                const long in_state = std::stol(eval("luadsl.getOverviewStatus(" + l + ", 'DS').TIME_IN_STATE"));
                const time_t start = now - in_state;
                struct tm at;
                gmtime_r(&start, &at);
                // Each time is cut to its hour before subtracting, which counts the hour changes
                // passed and not the hours elapsed. A start at 07:59:48 seen from 08:00:00 gives
                // age 1, although only 12 seconds have gone by.
                const long age = (now / 3600) - (start / 3600);
                char want[32];
                // Same layout as newest_resync_slot(), plus the quotes eval() puts around a
                // string, for example "1 tu 07". The hour keeps its leading zero on both sides.
                snprintf(want, sizeof want, "\"%ld %s %02d\"", age, days[at.tm_wday], at.tm_hour);
                // The statistics reach back 168 hours, ages 0 to 167. A state that began earlier
                // leaves no resync in them, and the helper then says "none".
                EXPECT_EQ(eval("newest_resync_slot(" + l + ")"), age < 168 ? want : "\"none\"") << "line " << l;
            }
        }
    }
    // 08:59 with 90 minutes of showtime: the resync was at 07:29.
    unsetenv("LIBBB_SIM_PROFILE");
    clock_seam_time_fixed(eight + 3540);
    // Two expressions in one eval() come back joined by a comma and a blank. These fixed numbers
    // check the result without the arithmetic of the loop above.
    EXPECT_EQ(eval("luadsl.getOverviewStatus(1, 'DS').TIME_IN_STATE, newest_resync_slot(1)"), "5400, \"1 tu 07\"");
}

TEST_F(Profiles, LinesOutOfShowtimeReportWhatAModemKnowsThen)
{
    for (const Profile &p : kProfiles) {
        if (showtime(p))
            continue;
        SCOPED_TRACE(p.name);
        use(p);
        // The complete table is compared, keys in alphabetical order, so a field added to or
        // dropped from the overview fails here. The time in the state is fixed per profile: 12
        // seconds in training, 9000 without a cable.
        EXPECT_EQ(eval("luadsl.getOverviewStatus(1, 'DS')"),
                  std::string("{ACT_DATA_RATE_DS=0,ACT_DATA_RATE_US=0,ANNEX=\"B\",MODE=\"Annex B\",SHOWTIME=0,STATE=") +
                      quoted(p.state) + ",TIME_IN_STATE=" + (std::string(p.name) == "training" ? "12" : "9000") + "}");
        EXPECT_EQ(eval("luadsl.getBondedInfo(1, 'DS')"),
                  "{ACT_DATA_RATE_DS=0,ACT_DATA_RATE_US=0,BONDING_STATUS=false,PORTS=1,PORT_STATE_LIST={" +
                      quoted(p.state) + "},STATE=" + quoted(p.state) + "}");
        // Both value lists are empty tables and not lists of rows without values, so there is
        // nothing for a page to show.
        EXPECT_EQ(eval("luadsl.getNegotiatedValues()"), "{}");
        EXPECT_EQ(eval("luadsl.getErrorCounters()"), "{}");
        EXPECT_EQ(eval("luadsl.getSmartDsl(1, 'DS').EXPECTED_AVAILABLE"), "false");
        EXPECT_EQ(eval("luadsl.getDpmStatus('CRNT').DPM_MEAS_ENABLED"), "0");
        EXPECT_EQ(eval("luadsl.getDpmStatus('LAST').DPM_DSL_SYNCLOSS"), "1") << "the measurement ended with the drop";
        // The exchange identified itself in the handshake; without a cable
        // there was none.
        const bool training = std::string(p.name) == "training";
        EXPECT_EQ(eval("luadsl.getEquipmentInfo(1, 'DS').ATUC_ID"), training ? "\"SIMU\"" : "nil");
        EXPECT_EQ(eval("luadsl.getEquipmentInfo(1, 'DS').DSLAM_ID"), "nil");
        // A fault distance above zero is expected just for the missing cable; in training the line
        // is connected and the comparison must be false.
        EXPECT_EQ(eval("luadsl.getDrDsl(1, 'DS').CABLE_NOK_DISTANCE > 0"), training ? "false" : "true");
    }
    // Checked once after the loop, over both profiles: a line that is down is an ordinary answer
    // and must not leave an error in the log.
    EXPECT_EQ(log_text(), "");
}

TEST_F(Profiles, UnknownProfileFailsEveryStatusCall)
{
    // One letter away from the valid "vdsl2-17a". A name that is set but unknown must fail and not
    // fall back to the default, as an empty name does.
    setenv("LIBBB_SIM_PROFILE", "vdsl2-17b", 1);
    // The ten calls, the ten empty tables and the ten messages below belong together; a status
    // call added here needs its counterpart in both. A failure still yields a table, so a caller
    // can index the result without checking for nil.
    EXPECT_EQ(eval("luadsl.getOverviewStatus(1, 'DS'), luadsl.getBondedInfo(1, 'DS'), luadsl.getNegotiatedValues(), "
                   "luadsl.getErrorCounters(), luadsl.getSpectrum(1, 'DS'), luadsl.getLongTimeStats(1, 'DS'), "
                   "luadsl.getEquipmentInfo(1, 'DS'), luadsl.getDrDsl(1, 'DS'), luadsl.getSmartDsl(1, 'DS'), "
                   "luadsl.getDpmStatus('UI_ERROR')"),
              "{}, {}, {}, {}, {}, {}, {}, {}, {}, {}");
    const std::string log = log_text();
    for (const char *line : {"overview status failed", "bonded info failed", "negotiation info failed",
                             "error counters failed", "spectrum info failed", "long time stats failed",
                             "equipment info failed", "dr dsl failed", "smart status failed", "dpm status failed"})
        EXPECT_NE(log.find(std::string("[MAIN][ERR]") + line + "\n"), std::string::npos) << line;
}

} // namespace
