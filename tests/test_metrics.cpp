// The line's metrics (require "luadsl.metrics"), luadsl-dump --prometheus and
// the collector for a Lua node exporter: the exposition checked by Debian's
// promtool on every profile and on hostile outside texts, the values against
// the module's own tables, and the whole route through Debian's node
// exporter (textfile collector) and Prometheus.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "harness.h"

namespace {

const char *const kProfiles[] = {"vdsl2-17a",  "vdsl2-35b", "adsl2plus-annex-b", "adsl2plus-annex-j",
                                 "gfast-212a", "two-lines", "training",          "no-cable"};

bool have(const std::string &program)
{
    return run_command("command -v " + program + " >/dev/null 2>&1", nullptr) == 0;
}

// One sample line of the exposition.
struct Sample {
    std::string name;
    std::map<std::string, std::string> labels; // unescaped values
    std::string value;
};

struct Exposition {
    std::vector<Sample> samples;
    std::vector<std::string> families; // in order of their TYPE lines
    std::vector<std::string> problems; // what the reader found wrong
};

// Reads the text format strictly: HELP then TYPE once per family, before its
// samples, which stand together; label values in double quotes with only
// \\, \" and \n escapes.
Exposition read_exposition(const std::string &text)
{
    Exposition out;
    std::set<std::string> seen_help, seen_type, closed;
    std::string current;
    std::istringstream in(text);
    std::string line;
    if (!text.empty() && text.back() != '\n')
        out.problems.push_back("text does not end in a newline");
    while (std::getline(in, line)) {
        if (line.compare(0, 7, "# HELP ") == 0 || line.compare(0, 7, "# TYPE ") == 0) {
            std::string rest = line.substr(7);
            std::string name = rest.substr(0, rest.find(' '));
            bool help = line[2] == 'H';
            std::set<std::string> &seen = help ? seen_help : seen_type;
            if (!seen.insert(name).second)
                out.problems.push_back("second " + line.substr(0, 6) + " for " + name);
            if (help && seen_type.count(name))
                out.problems.push_back("HELP after TYPE for " + name);
            if (!help) {
                if (!seen_help.count(name))
                    out.problems.push_back("TYPE without HELP for " + name);
                if (!current.empty())
                    closed.insert(current);
                current = name;
                out.families.push_back(name);
            }
            continue;
        }
        Sample s;
        size_t i = 0;
        while (i < line.size() && line[i] != '{' && line[i] != ' ')
            s.name += line[i++];
        if (s.name != current || closed.count(s.name))
            out.problems.push_back("sample outside its family: " + line);
        if (i < line.size() && line[i] == '{') {
            ++i;
            while (i < line.size() && line[i] != '}') {
                size_t eq = line.find('=', i);
                if (eq == std::string::npos || eq + 1 >= line.size() || line[eq + 1] != '"') {
                    out.problems.push_back("bad label in: " + line);
                    break;
                }
                std::string key = line.substr(i, eq - i), value;
                size_t j = eq + 2;
                for (; j < line.size() && line[j] != '"'; ++j) {
                    if (line[j] != '\\') {
                        value += line[j];
                        continue;
                    }
                    char c = j + 1 < line.size() ? line[++j] : '?';
                    if (c == '\\' || c == '"')
                        value += c;
                    else if (c == 'n')
                        value += '\n';
                    else
                        out.problems.push_back("bad escape in: " + line);
                }
                s.labels[key] = value;
                i = j + 1;
                if (i < line.size() && line[i] == ',')
                    ++i;
            }
            ++i;
        }
        if (i >= line.size() || line[i] != ' ')
            out.problems.push_back("no value in: " + line);
        else
            s.value = line.substr(i + 1);
        out.samples.push_back(s);
    }
    return out;
}

// name{k=v,...} with the labels sorted: the same key the Lua side makes.
std::string series_key(const Sample &s)
{
    std::string key = s.name + "{";
    bool first = true;
    for (const auto &[k, v] : s.labels) {
        key += (first ? "" : ",") + k + "=" + v;
        first = false;
    }
    return key + "}";
}

std::map<std::string, std::string> series_of(const Exposition &e)
{
    std::map<std::string, std::string> out;
    for (const Sample &s : e.samples)
        out[series_key(s)] = s.value;
    return out;
}

std::string write_temp(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// promtool's findings on an exposition ("" when it is clean).
std::string promtool_findings(const std::string &path)
{
    std::string out;
    int status = run_command("promtool check metrics < " + path + " 2>&1", &out);
    return status == 0 && out.empty() ? "" : "status " + std::to_string(status) + ": " + out;
}

class Metrics : public ModuleTest {
protected:
    // The string the chunk returns (raw bytes), or "error: ...".
    std::string lua_text(const std::string &chunk)
    {
        int base = lua_gettop(L);
        std::string out;
        if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=test") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
            out = std::string("error: ") + lua_tostring(L, -1);
        } else {
            size_t len = 0;
            const char *s = lua_tolstring(L, -1, &len);
            out = s != nullptr ? std::string(s, len) : "error: no string";
        }
        lua_settop(L, base);
        return out;
    }

    // Record files whose texts come from outside: the equipment record with
    // its DP version and DSLAM id, the vendor decoders' texts, the DPM header.
    void put_outside_texts(const std::string &vendor, const std::string &version, const std::string &dp,
                           const std::string &dslam, const std::string &dpm_state)
    {
        Record equipment(128);
        equipment.i32(0, -1).u8(4, 1).text(54, dp.substr(0, 63)).text(118, dslam.substr(0, 9));
        put_record("dsl_equipment_info", equipment);
        put_file("vendor_id.txt", vendor);
        put_file("vendor_version.txt", version);
        Record dpm(14256);
        dpm.u32(40, 0).u32(44, 0).text(48, dpm_state.substr(0, 31)).text(80, "NO_ERROR");
        put_record("dpm_status", dpm);
    }
};

// The hostile texts: quotes, backslashes, newlines, bytes that are no UTF-8
// (a lone continuation byte, 0xFF, an overlong '/', a cut sequence), and
// well-formed multibyte text that must stay. `clean` is what the label must
// read after unescaping: every stray byte one U+FFFD.
struct OutsideText {
    const char *what;
    std::string raw;
    std::string clean;
};
const std::string kFFFD = "\xEF\xBF\xBD";
const OutsideText kOutsideTexts[] = {
    {"quotes and backslashes", "a\"b\\c\\\"", "a\"b\\c\\\""},
    {"newlines", "x\ny\n\nz", "x\ny\n\nz"},
    {"stray bytes", "\x80v\xFF", kFFFD + "v" + kFFFD},
    {"overlong and cut sequences", "\xC0\xAF-\xE2\x82", kFFFD + kFFFD + "-" + kFFFD + kFFFD},
    {"well-formed UTF-8", "M\xC3\xBCller \xE2\x82\xAC", "M\xC3\xBCller \xE2\x82\xAC"},
    {"everything at once", "\"\\\n\xFF", "\"\\\n" + kFFFD},
};

// The Lua side's expectations for the line the module reports now: a text of
// "key<TAB>value" lines (keys as series_key makes them), computed from the
// module's own tables, together with the exposition, asked again until the
// line did not move between the two (the hourly slots follow the clock).
const char *const kExpectations = R"lua(
local metrics = require "luadsl.metrics"
local units = ...
local rate, margin = units and units.rate or 125, units and units.margin or 0.1
local function key(name, labels)
    local names = {}
    for k in pairs(labels) do names[#names + 1] = k end
    table.sort(names)
    local parts = {}
    for _, k in ipairs(names) do parts[#parts + 1] = k .. "=" .. labels[k] end
    return name .. "{" .. table.concat(parts, ",") .. "}"
end
local function expected()
    local out = {}
    local function put(name, labels, value) out[#out + 1] = key(name, labels) .. "\t" .. tostring(value) end
    local bonding = luadsl.getBondedInfo(1, "DS")
    local lines = bonding.BONDING_STATUS and 2 or 1
    put("dsl_bonding_data_rate_bytes_per_second", {direction = "down"}, bonding.ACT_DATA_RATE_DS * rate)
    put("dsl_bonding_data_rate_bytes_per_second", {direction = "up"}, bonding.ACT_DATA_RATE_US * rate)
    for l = 1, lines do
        local line = tostring(l)
        local o = luadsl.getOverviewStatus(l, "US")
        put("dsl_up", {line = line}, o.STATE == "SHOWTIME" and 1 or 0)
        put("dsl_line_info", {line = line, state = o.STATE, mode = o.MODE or "", annex = o.ANNEX}, 1)
        put("dsl_showtime_seconds", {line = line}, o.SHOWTIME)
        put("dsl_actual_data_rate_bytes_per_second", {line = line, direction = "down"}, o.ACT_DATA_RATE_DS * rate)
        put("dsl_actual_data_rate_bytes_per_second", {line = line, direction = "up"}, o.ACT_DATA_RATE_US * rate)
        for dir, word in pairs({DS = "down", US = "up"}) do
            local labels = {line = line, direction = word}
            local lt = luadsl.getLongTimeStats(l, dir)
            for key_name, family in pairs({DAY_PER_HOUR_STAT_CRC = "dsl_crc_errors",
                                           DAY_PER_HOUR_STAT_RTX_UNCORRECTED = "dsl_retransmission_uncorrected"}) do
                local list = lt[key_name]
                if list then
                    local sum = 0
                    for _, entry in ipairs(list) do sum = sum + entry[3] end
                    put(family .. "_last_24h", labels, sum)
                    put(family .. "_last_hour", labels, list[2][3])
                end
            end
            if dir == "DS" then
                local sum = 0
                for _, entry in ipairs(lt.DAY_PER_HOUR_STAT_RESYNC) do sum = sum + entry[3] end
                put("dsl_resyncs_last_24h", {line = line}, sum)
            end
            put("dsl_noise_margin_min_last_hour_decibels", labels, lt.DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN[2][3] * margin)
            local x = luadsl.getSmartDsl(l, dir)
            if x.EXPECTED_AVAILABLE then
                put("dsl_expected_data_rate_bytes_per_second", labels, x.EXPECTED_ACTUAL_DR * rate)
                put("dsl_expected_margin_decibels", labels, x.EXPECTED_MARGIN * margin)
                if x.EXPECTED_DELAY then put("dsl_expected_delay_seconds", labels, x.EXPECTED_DELAY * 0.001) end
            end
        end
        local taps = luadsl.getSpectrum(l, "DS").BRIDGE_TAPS
        if taps then
            put("dsl_bridge_taps", {line = line}, taps.STATS.TOTAL_BTS)
            put("dsl_bridge_tap_loss", {line = line, direction = "down"}, taps.STATS.AGGR_LOSS_DS)
            put("dsl_bridge_tap_loss", {line = line, direction = "up"}, taps.STATS.AGGR_LOSS_US)
        end
        put("dsl_cable_fault_distance_meters", {line = line}, luadsl.getDrDsl(l, "DS").CABLE_NOK_DISTANCE)
    end
    local dpm = luadsl.getDpmStatus("CRNT")
    put("dsl_dpm_data_rate_bytes_per_second", {direction = "down"}, dpm.DPM_DSL_DATARATE_DS * rate)
    put("dsl_dpm_sync_losses", {}, dpm.DPM_DSL_SYNCLOSS)
    put("dsl_dpm_crc_errors", {direction = "down"}, dpm.DPM_DSL_CRC_DS)
    put("dsl_dpm_snr_margin_decibels", {direction = "down"}, dpm.DPM_DSL_SNR_MARGIN_DS * margin)
    return table.concat(out, "\n")
end
for _ = 1, 5 do
    local before = expected()
    local text = metrics.render(units and {units = units} or nil)
    if expected() == before then return before .. "\n@@\n" .. text end
end
return "error: the line kept moving"
)lua";

TEST_F(Metrics, ValuesFollowTheModulesTablesOnEveryProfile)
{
    use_builtin_line();
    std::map<std::string, std::vector<std::string>> order_by_profile;
    for (const char *profile : kProfiles) {
        SCOPED_TRACE(profile);
        setenv("LIBBB_SIM_PROFILE", profile, 1);
        std::string both = lua_text(std::string("return (function(...) ") + kExpectations + " end)()");
        size_t at = both.find("\n@@\n");
        ASSERT_NE(at, std::string::npos) << both;
        Exposition e = read_exposition(both.substr(at + 4));
        EXPECT_EQ(e.problems, std::vector<std::string>{});
        std::map<std::string, std::string> series = series_of(e);
        std::istringstream in(both.substr(0, at));
        for (std::string line; std::getline(in, line);) {
            size_t tab = line.find('\t');
            auto it = series.find(line.substr(0, tab));
            if (it == series.end()) {
                ADD_FAILURE() << "no series " << line.substr(0, tab);
                continue;
            }
            EXPECT_NEAR(strtod(it->second.c_str(), nullptr), strtod(line.c_str() + tab + 1, nullptr), 1e-9)
                << line.substr(0, tab);
        }
        // Line 2 exactly where the profile has two lines; per-line series
        // of line 2 for every line-1 family that has a line label.
        bool two = std::string(profile) == "two-lines";
        EXPECT_EQ(series.count("dsl_up{line=2}"), two ? 1u : 0u);
        // Out of showtime the spectrum has nothing and says so.
        bool up = series["dsl_up{line=1}"] == "1";
        EXPECT_EQ(series.count("dsl_spectrum_pilot_tones{line=1}"), up ? 1u : 0u);
        EXPECT_EQ(series["dsl_collector_query_ok{line=1,query=spectrum}"], up ? "1" : "0");
        EXPECT_EQ(series["dsl_collector_query_ok{query=equipment}"], "1");
        order_by_profile[profile] = e.families;
    }
    unsetenv("LIBBB_SIM_PROFILE");

    // Families stand in one order: no two change places between profiles.
    std::map<std::string, size_t> position;
    for (const std::string &name : order_by_profile["two-lines"])
        position[name] = position.size();
    for (const auto &[profile, families] : order_by_profile) {
        for (size_t i = 1; i < families.size(); ++i) {
            ASSERT_TRUE(position.count(families[i]) && position.count(families[i - 1]))
                << profile << " " << families[i];
            EXPECT_LT(position[families[i - 1]], position[families[i]]) << profile << ": " << families[i];
        }
    }
}

TEST_F(Metrics, UnitsOptionScalesEachKind)
{
    use_builtin_line();
    // Factors of 1: the values as the library delivers them.
    std::string both =
        lua_text(std::string("return (function(...) ") + kExpectations + " end)({rate = 1, margin = 1})");
    size_t at = both.find("\n@@\n");
    ASSERT_NE(at, std::string::npos) << both;
    std::map<std::string, std::string> series = series_of(read_exposition(both.substr(at + 4)));
    EXPECT_EQ(series["dsl_actual_data_rate_bytes_per_second{direction=down,line=1}"], "109999");
    EXPECT_EQ(series["dsl_expected_margin_decibels{direction=down,line=1}"], "58");
    std::istringstream in(both.substr(0, at));
    for (std::string line; std::getline(in, line);) {
        size_t tab = line.find('\t');
        EXPECT_NEAR(strtod(series[line.substr(0, tab)].c_str(), nullptr), strtod(line.c_str() + tab + 1, nullptr), 1e-9)
            << line;
    }
    // The other kinds, and the defaults for what is not given.
    Exposition e = read_exposition(lua_text(
        "return require('luadsl.metrics').render({units = {time = 0.5, delay = 1, length = 0.001, loss = 2}})"));
    series = series_of(e);
    EXPECT_EQ(series["dsl_showtime_seconds{line=1}"], "2700");
    EXPECT_EQ(series["dsl_expected_delay_seconds{direction=down,line=1}"], "8");
    EXPECT_EQ(series["dsl_line_length_estimate_meters{}"], "0.42");
    EXPECT_EQ(series["dsl_bridge_tap_loss{direction=down,line=1}"], "1720");
    EXPECT_EQ(series["dsl_dpm_data_rate_bytes_per_second{direction=down}"], "13749875");

    // Bad options are refused by name.
    struct Bad {
        const char *opts;
        const char *message;
    };
    const Bad bad[] = {
        {"{units = {speed = 1}}", "unknown unit kind 'speed'"},
        {"{units = {rate = '1000'}}", "units.rate must be a number"},
        {"{units = {margin = 0/0}}", "units.margin must be a number"},
        {"{units = 125}", "units must be a table"},
        {"{lines = 3}", "lines must be 1 or 2"},
        {"'all'", "options must be a table"},
    };
    for (const Bad &b : bad) {
        std::string result = eval(std::string("pcall(require('luadsl.metrics').render, ") + b.opts + ")");
        EXPECT_NE(result.find(b.message), std::string::npos) << b.opts << ": " << result;
    }
}

TEST_F(Metrics, EveryProfileIsCleanForPromtoolThroughTheDumpTool)
{
    SKIP_WITHOUT_NAMESPACES();
    if (!have("promtool"))
        GTEST_SKIP() << "promtool is not installed (Debian's prometheus): the exposition is not checked by it";
    for (const char *profile : kProfiles) {
        SCOPED_TRACE(profile);
        std::string path = dir_ + "/" + profile + ".prom", out;
        int status = run_isolated(std::string("unset LIBBB_SIM_DIR; luadsl-dump --profile ") + profile +
                                      " --prometheus " + path + " >/dev/null",
                                  false, &out);
        ASSERT_EQ(status, 0) << out;
        EXPECT_EQ(promtool_findings(path), "");
    }
    // Written atomically: nothing beside the files.
    std::string listing;
    run_command("ls " + dir_ + " | grep -v '\\.prom$' | grep -v '^sim$' | grep -v '^trace$' | grep -v '^log$'",
                &listing);
    EXPECT_EQ(listing, "");
}

TEST_F(Metrics, StandardOutputHoldsOnlyTheExposition)
{
    SKIP_WITHOUT_NAMESPACES();
    std::string out;
    int status = run_isolated("unset LIBBB_SIM_DIR; luadsl-dump --prometheus 2>&1", false, &out);
    ASSERT_EQ(status, 0) << out;
    Exposition e = read_exposition(out);
    EXPECT_EQ(e.problems, std::vector<std::string>{});
    EXPECT_EQ(out.compare(0, 14, "# HELP dsl_up "), 0) << out.substr(0, 200);
    EXPECT_EQ(out.find("== "), std::string::npos);
    EXPECT_EQ(series_of(e)["dsl_actual_data_rate_bytes_per_second{direction=down,line=1}"], "13749875");
}

TEST_F(Metrics, OutsideTextsAreEscapedAndMadeValidUtf8)
{
    bool promtool = have("promtool");
    for (const OutsideText &t : kOutsideTexts) {
        SCOPED_TRACE(t.what);
        // Each text in each outside field at once, the vendor's reversed so
        // that no label can borrow another's text.
        put_outside_texts(t.raw, t.raw + "v", t.raw + "d", t.raw.substr(0, 8), t.raw + "s");
        std::string text = lua_text("return require('luadsl.metrics').render()");
        Exposition e = read_exposition(text);
        EXPECT_EQ(e.problems, std::vector<std::string>{});
        const Sample *atuc = nullptr, *dpm = nullptr;
        for (const Sample &s : e.samples) {
            if (s.name == "dsl_atuc_info")
                atuc = &s;
            if (s.name == "dsl_dpm_control_info")
                dpm = &s;
        }
        ASSERT_NE(atuc, nullptr) << text;
        ASSERT_NE(dpm, nullptr) << text;
        std::string utf8 = "require('luadsl.utf8').clean";
        EXPECT_EQ(atuc->labels.at("vendor"), t.clean);
        EXPECT_EQ(atuc->labels.at("dp_version"), t.clean + "d");
        EXPECT_EQ(dpm->labels.at("state"), t.clean + "s");
        // Cut fields keep their own bytes, each stray one replaced.
        lua_pushlstring(L, t.raw.data(), std::min<size_t>(t.raw.size(), 8));
        lua_setglobal(L, "cut");
        EXPECT_EQ(atuc->labels.at("dslam_id"), lua_text("return " + utf8 + "(cut)"));
        EXPECT_EQ(atuc->labels.at("version"), t.clean + "v");
        if (promtool) {
            EXPECT_EQ(promtool_findings(write_temp(dir_ + "/outside.prom", text)), "");
        }
    }
    // A library that fails every call: still a valid scrape that says so.
    for (const char *call : {"dsl_equipment_info", "dpm_status"})
        remove((sim_dir_ + "/" + call + ".bin").c_str());
    std::string text = lua_text("return require('luadsl.metrics').render()");
    Exposition e = read_exposition(text);
    EXPECT_EQ(e.problems, std::vector<std::string>{});
    auto series = series_of(e);
    EXPECT_EQ(series["dsl_up{line=1}"], "0");
    EXPECT_EQ(series["dsl_collector_query_ok{line=1,query=overview}"], "0");
    EXPECT_EQ(series["dsl_collector_query_ok{query=dpm}"], "0");
    EXPECT_EQ(series.count("dsl_atuc_info{}"), 0u);
    if (promtool) {
        EXPECT_EQ(promtool_findings(write_temp(dir_ + "/failing.prom", text)), "");
    } else {
        GTEST_SKIP()
            << "promtool is not installed (Debian's prometheus): the texts were read back, not promtool-checked";
    }
}

// The collector as a Lua node exporter loads it: a fresh interpreter with no
// module paths, the collector file run by dofile, scrape() called with a
// stand-in metric() that records its calls. Printed: one call a line
// (name TAB type TAB sorted labels TAB value), then the exposition rendered
// right after in the same process.
const char *const kCollectorRun = R"lua(
local stage = ...
local calls = {}
-- One call a line: backslash, newline and tab written as \\, \n, \t.
local function transport(s) return (s:gsub("[\\\n\t]", {["\\"] = "\\\\", ["\n"] = "\\n", ["\t"] = "\\t"})) end
function metric(...)
    local name, kind, labels, value = ...
    assert(select("#", ...) == 4, "metric takes four arguments")
    assert(type(labels) == "table" and type(value) == "number", "labels table and number value")
    local names = {}
    for k, v in pairs(labels) do
        assert(type(k) == "string" and type(v) == "string", "labels are texts")
        names[#names + 1] = k
    end
    table.sort(names)
    local parts = {}
    for _, k in ipairs(names) do parts[#parts + 1] = k .. "=" .. transport(labels[k]) end
    calls[#calls + 1] = name .. "\t" .. kind .. "\t" .. table.concat(parts, ",") .. "\t" .. string.format("%.17g", value)
end
local collector = dofile(stage .. "/lib/lua/prometheus-collectors/luadsl.lua")
local fields = 0
for k in pairs(collector) do fields = fields + 1 end
assert(fields == 1 and type(collector.scrape) == "function", "the collector returns {scrape = scrape}")
for _ = 1, 5 do
    calls = {}
    collector.scrape()
    local first = table.concat(calls, "\n")
    local text = require("luadsl.metrics").render()
    calls = {}
    collector.scrape()
    if table.concat(calls, "\n") == first then
        io.write(first, "\n@@\n", text)
        return
    end
end
error("the line kept moving")
)lua";

// Backslash, newline and tab as the collector run writes them.
std::string transport(const std::string &s)
{
    std::string out;
    for (char c : s)
        out += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : std::string(1, c);
    return out;
}

struct CollectorRun {
    int status = -1;
    std::vector<std::string> calls;
    Exposition exposition;
    std::string out;
};

TEST_F(Metrics, CollectorReportsEverySampleThroughMetric)
{
    SKIP_WITHOUT_NAMESPACES();
    write_temp(dir_ + "/collector_run.lua", kCollectorRun);
    auto run = [&](const std::string &env) {
        CollectorRun r;
        r.status = run_isolated(env + "\nunset LUA_CPATH LUA_PATH\nlua5.1 " + dir_ + "/collector_run.lua " + stage(),
                                false, &r.out);
        size_t at = r.out.find("\n@@\n");
        if (at == std::string::npos)
            return r;
        std::istringstream in(r.out.substr(0, at));
        for (std::string line; std::getline(in, line);)
            r.calls.push_back(line);
        r.exposition = read_exposition(r.out.substr(at + 4));
        return r;
    };
    // The calls are the exposition's samples, one each, in its order, with
    // the plain texts of the labels.
    auto same_samples = [](const CollectorRun &r) {
        ASSERT_EQ(r.calls.size(), r.exposition.samples.size()) << r.out;
        for (size_t i = 0; i < r.calls.size(); ++i) {
            const Sample &s = r.exposition.samples[i];
            std::string labels;
            for (const auto &[k, v] : s.labels)
                labels += (labels.empty() ? "" : ",") + k + "=" + transport(v);
            std::istringstream fields(r.calls[i]);
            std::string name, type, call_labels, value;
            std::getline(fields, name, '\t');
            std::getline(fields, type, '\t');
            std::getline(fields, call_labels, '\t');
            std::getline(fields, value, '\t');
            EXPECT_EQ(name, s.name);
            EXPECT_EQ(type, "gauge") << name;
            EXPECT_EQ(call_labels, labels) << name;
            EXPECT_DOUBLE_EQ(strtod(value.c_str(), nullptr), strtod(s.value.c_str(), nullptr)) << name;
        }
    };

    for (const char *profile : {"vdsl2-17a", "two-lines", "no-cable"}) {
        SCOPED_TRACE(profile);
        CollectorRun r = run(std::string("unset LIBBB_SIM_DIR\nexport LIBBB_SIM_PROFILE=") + profile);
        ASSERT_EQ(r.status, 0) << r.out;
        same_samples(r);
    }
    // Outside texts reach metric() made valid UTF-8 and not escaped.
    const OutsideText &t = kOutsideTexts[5];
    put_outside_texts(t.raw, "1.0", "DP", "ID", "RUNNING");
    CollectorRun r = run("export LIBBB_SIM_DIR=" + sim_dir_);
    ASSERT_EQ(r.status, 0) << r.out;
    same_samples(r);
    bool found = false;
    for (const std::string &call : r.calls)
        if (call.compare(0, 14, "dsl_atuc_info\t") == 0) {
            found = true;
            EXPECT_NE(call.find(",vendor=" + transport(t.clean) + ",version=1.0\t"), std::string::npos) << call;
        }
    EXPECT_TRUE(found) << r.out;
}

TEST_F(Metrics, ReadmeAlertRulesPassPromtool)
{
    if (!have("promtool"))
        GTEST_SKIP() << "promtool is not installed (Debian's prometheus): the README's rules are not checked";
    std::string rules = readme_block("### Alert rules", "yaml");
    ASSERT_NE(rules.find("dsl_up"), std::string::npos) << rules;
    ASSERT_NE(rules.find("dsl_crc_errors_last_hour"), std::string::npos) << rules;
    std::string out;
    EXPECT_EQ(run_command("promtool check rules " + write_temp(dir_ + "/rules.yml", rules) + " 2>&1", &out), 0) << out;

    // And they fire on what they are about: a line down for its whole
    // window, and CRC errors above the limit, on the exposition's series.
    std::string test = readme_block("The rules' own test", "yaml");
    ASSERT_NE(test.find("rule_files"), std::string::npos) << test;
    write_temp(dir_ + "/rules_test.yml", test);
    EXPECT_EQ(run_command("cd " + dir_ + " && promtool test rules rules_test.yml 2>&1", &out), 0) << out;
}

// ---- end to end through node_exporter and Prometheus ------------------------------

// A free TCP port on 127.0.0.1 (taken by the kernel, then let go).
int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// Servers started by a test, stopped by their process ids when it ends,
// also when it fails.
class Servers {
public:
    ~Servers()
    {
        for (pid_t pid : pids_)
            stop(pid);
    }
    // Starts argv with its output to `log`; the pid, or -1.
    pid_t start(const std::vector<std::string> &argv, const std::string &log)
    {
        pid_t pid = fork();
        if (pid == 0) {
            int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (pid > 0)
            pids_.push_back(pid);
        return pid;
    }
    bool running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

private:
    static void stop(pid_t pid)
    {
        kill(pid, SIGTERM);
        for (int i = 0; i < 100; ++i) { // at most 10 s, then killed
            if (waitpid(pid, nullptr, WNOHANG) != 0)
                return;
            usleep(100 * 1000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::vector<pid_t> pids_;
};

TEST_F(Metrics, PrometheusScrapesTheFileThroughNodeExporter)
{
    SKIP_WITHOUT_NAMESPACES();
    for (const char *program : {"prometheus", "prometheus-node-exporter", "curl"})
        if (!have(program))
            GTEST_SKIP() << program << " is not installed (Debian's prometheus, prometheus-node-exporter, curl): "
                         << "the route through the servers is not tested";
    const std::string textfiles = dir_ + "/textfiles";
    ASSERT_EQ(mkdir(textfiles.c_str(), 0755), 0);
    std::string out;
    ASSERT_EQ(run_isolated("unset LIBBB_SIM_DIR; luadsl-dump --prometheus " + textfiles + "/luadsl.prom >/dev/null",
                           false, &out),
              0)
        << out;

    Servers servers;
    const int node_port = free_port();
    int prometheus_port = free_port();
    for (int i = 0; i < 10 && prometheus_port == node_port; ++i)
        prometheus_port = free_port();
    ASSERT_GT(node_port, 0);
    ASSERT_NE(prometheus_port, node_port);
    ASSERT_GT(prometheus_port, 0);
    const std::string node = "127.0.0.1:" + std::to_string(node_port);
    const std::string web = "127.0.0.1:" + std::to_string(prometheus_port);
    pid_t exporter = servers.start({"prometheus-node-exporter", "--collector.disable-defaults", "--collector.textfile",
                                    "--collector.textfile.directory=" + textfiles, "--web.listen-address=" + node},
                                   dir_ + "/node_exporter.log");
    write_temp(dir_ + "/prometheus.yml",
               "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
               "scrape_configs:\n  - job_name: line\n    static_configs:\n"
               "      - targets: ['" +
                   node + "']\n");
    pid_t prometheus = servers.start({"prometheus", "--config.file=" + dir_ + "/prometheus.yml",
                                      "--storage.tsdb.path=" + dir_ + "/tsdb", "--web.listen-address=" + web},
                                     dir_ + "/prometheus.log");
    ASSERT_GT(exporter, 0);
    ASSERT_GT(prometheus, 0);

    // Until Prometheus has scraped the file once: at most 60 s.
    const std::string query =
        "curl -sG --max-time 2 --data-urlencode "
        "'query=dsl_actual_data_rate_bytes_per_second{line=\"1\",direction=\"down\"}' "
        "http://" +
        web + "/api/v1/query";
    std::string answer;
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(servers.running(exporter)) << read_file(dir_ + "/node_exporter.log");
        ASSERT_TRUE(servers.running(prometheus)) << read_file(dir_ + "/prometheus.log");
        run_command(query, &answer);
        if (answer.find("\"value\":[") != std::string::npos)
            break;
        usleep(200 * 1000);
    }
    ASSERT_NE(answer.find("\"value\":["), std::string::npos) << answer << "\n"
                                                             << read_file(dir_ + "/prometheus.log").substr(0, 4000);
    EXPECT_NE(answer.find("\"job\":\"line\""), std::string::npos) << answer;
    // 109999 kbit/s on the default line.
    EXPECT_NE(answer.find(",\"13749875\"]"), std::string::npos) << answer;
}

} // namespace

// The line count the metrics and the status page share: 2 when bonding is
// active, also while the value lists have nothing (out of showtime), else 1.
TEST_F(Metrics, LinesFollowBondingAlsoWithoutValueLists)
{
    struct Case {
        const char *name;
        int bonding_active; // -1: no bonding record, the call fails
        const char *lines;
    };
    const Case cases[] = {
        {"bonding active, value lists empty", 1, "2"},
        {"bonding not active", 0, "1"},
        {"bonding call failed", -1, "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.bonding_active >= 0)
            put_record("dsl_bonded_info", Record(68).u8(2, static_cast<uint8_t>(c.bonding_active)));
        EXPECT_EQ(eval("require('luadsl.queries').line_count()"), c.lines);
        const bool two = std::string(c.lines) == "2";
        EXPECT_EQ(eval("(require('luadsl.metrics').render():find('dsl_up{line=\"2\"}', 1, true)) ~= nil"),
                  two ? "true" : "false");
        EXPECT_EQ(eval("(require('luadsl.page').respond('GET', 'line=2'))"), two ? "\"200 OK\"" : "\"404 Not Found\"");
    }
}
