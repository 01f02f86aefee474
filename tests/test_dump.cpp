// luadsl-dump, the installed status dump tool, run as a person runs it: in a
// child with a private /var/log, from the staged bin/ on PATH, against the
// built-in simulated line.
#include <stdlib.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// clang-format off
const char *const kSections[] = {"Overview", "Bonding", "Negotiated values", "Error counters", "Named values",
                                 "Spectrum", "Long-time statistics", "Equipment", "Line diagnosis",
                                 "Expected performance", "DPM"};
// clang-format on

// The simulated line's profiles, the default first (their text form is
// checked in tests/lua/text_test.lua).
const char *const kProfiles[] = {"vdsl2-17a",  "vdsl2-35b", "adsl2plus-annex-b", "adsl2plus-annex-j",
                                 "gfast-212a", "two-lines", "training",          "no-cable"};

std::string profile_list()
{
    std::string out;
    for (const char *name : kProfiles)
        out += (out.empty() ? "" : ", ") + std::string(name);
    return out;
}

// The same, as --profile lists them.
std::string profile_words()
{
    std::string out;
    for (const char *name : kProfiles)
        out += (out.empty() ? "" : " ") + std::string(name);
    return out;
}

struct DumpRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `luadsl-dump ARGS` (a shell word list) with `env` before it; standard
// output and error apart.
DumpRun dump(const std::string &args, const std::string &env = "")
{
    const std::string marker = "@@ standard error @@\n";
    std::string text;
    DumpRun run;
    run.status = run_isolated(env + " luadsl-dump " + args +
                                  " >/var/log/out 2>/var/log/err\nstatus=$?\ncat /var/log/out\necho '" +
                                  marker.substr(0, marker.size() - 1) + "'\ncat /var/log/err\nexit $status\n",
                              false, &text);
    size_t at = text.rfind(marker);
    if (at == std::string::npos) {
        run.out = text;
        return run;
    }
    run.out = text.substr(0, at);
    run.err = text.substr(at + marker.size());
    return run;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Sections of the text form: title (without the line part) -> body lines.
std::vector<std::pair<std::string, std::vector<std::string>>> sections(const std::string &text)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const std::string &line : lines_of(text)) {
        if (line.compare(0, 3, "== ") == 0 && line.size() > 6 && line.compare(line.size() - 3, 3, " ==") == 0) {
            std::string title = line.substr(3, line.size() - 6);
            size_t paren = title.find(" (");
            out.push_back({title.substr(0, paren), {}});
        } else if (!out.empty() && !line.empty()) {
            out.back().second.push_back(line);
        }
    }
    return out;
}

std::set<std::string> no_data_sections(const std::string &text)
{
    std::set<std::string> out;
    for (const auto &section : sections(text))
        if (section.second == std::vector<std::string>{"  no data"})
            out.insert(section.first);
    return out;
}

// The value after `key` in a section's "  KEY   value" row.
std::string row_value(const std::vector<std::string> &body, const std::string &key)
{
    for (const std::string &line : body) {
        if (line.compare(0, 2 + key.size(), "  " + key) == 0 && line.size() > 2 + key.size() &&
            line[2 + key.size()] == ' ') {
            size_t start = line.find_first_not_of(' ', 2 + key.size());
            return start == std::string::npos ? "" : line.substr(start);
        }
    }
    return "(no row " + key + ")";
}

// The value of `key` in the section numbered `index` of the text form.
std::string section_value(const std::string &text, size_t index, const std::string &key)
{
    auto parts = sections(text);
    if (index >= parts.size())
        return "(no section " + std::to_string(index) + ")";
    return row_value(parts[index].second, key);
}

class Dump : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        use_builtin_line();
        unsetenv("LIBBB_SIM_TRACE");
    }
};

TEST_F(Dump, EveryProfileInJsonHoldsWhatTheModuleGives)
{
    SKIP_WITHOUT_NAMESPACES();
    // The checker decodes the document with cjson and asks the module itself
    // in the same order (the value lists' spacer flag depends on it). The
    // long-time lists move with the clock: only their shape is compared.
    const std::string checker = R"lua(
local cjson = require "cjson"
require "libluadsl"
local f = assert(io.open("/var/log/out.json"))
local doc = cjson.decode(f:read("*a"))
f:close()
-- The two tables the module keys by number (a row's val by line, the
-- bridge taps' DETAIL by slot) are JSON objects: their keys are texts.
local function by_number(path) return path:match("%.val$") or path:match("%.DETAIL$") end
local function same(a, b, path, shape_only)
  if type(a) ~= type(b) then return path .. ": " .. type(a) .. " vs " .. type(b) end
  if type(a) ~= "table" then
    if shape_only or a == b then return nil end
    return path .. ": " .. tostring(a) .. " vs " .. tostring(b)
  end
  local numbered = by_number(path)
  for k, v in pairs(b) do
    local d = same(a[numbered and tostring(k) or k], v, path .. "." .. tostring(k), shape_only)
    if d then return d end
  end
  for k in pairs(a) do
    if b[numbered and tonumber(k) or k] == nil then return path .. "." .. tostring(k) .. ": not in the module's" end
  end
  return nil
end
local expect = {}
for _, d in ipairs{"DS", "US"} do expect.overview = expect.overview or {} expect.overview[d] = luadsl.getOverviewStatus(1, d) end
expect.bonding = luadsl.getBondedInfo(1, "DS")
expect.negotiated = luadsl.getNegotiatedValues()
expect.errors = luadsl.getErrorCounters()
expect.spectrum = {DS = luadsl.getSpectrum(1, "DS"), US = luadsl.getSpectrum(1, "US")}
expect.longtime = {DS = luadsl.getLongTimeStats(1, "DS"), US = luadsl.getLongTimeStats(1, "US")}
expect.equipment = luadsl.getEquipmentInfo(1, "DS")
expect.diagnosis = luadsl.getDrDsl(1, "DS")
expect.expected = {DS = luadsl.getSmartDsl(1, "DS"), US = luadsl.getSmartDsl(1, "US")}
expect.dpm = {}
for _, s in ipairs{"CRNT", "LAST", "UI_CTRL_STATE", "UI_ERROR"} do expect.dpm[s] = luadsl.getDpmStatus(s) end
local names = {}
for name in pairs(doc) do names[#names + 1] = name end
table.sort(names)
print("queries " .. table.concat(names, " "))
for _, name in ipairs(names) do
  if expect[name] == nil and name ~= "values" and name ~= "health" then print(name .. ": not a query") end
end
for name, want in pairs(expect) do
  local d = same(doc[name] or {}, want, name, name == "longtime")
  if doc[name] == nil then d = name .. ": missing" end
  if d then print(d) end
end
)lua";
    std::string script = "cat > /var/log/check.lua <<'EOF'\n" + checker + "EOF\n";
    for (const char *name : kProfiles) {
        SCOPED_TRACE(name);
        std::string out;
        int status = run_isolated(script + "export LIBBB_SIM_PROFILE=" + name +
                                      "\nluadsl-dump --json >/var/log/out.json || exit $?\n"
                                      "LUA_CPATH=\"$LUA_CPATH;;\" lua5.1 /var/log/check.lua 2>&1\n",
                                  false, &out);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out,
                  "queries bonding diagnosis dpm equipment errors expected health longtime negotiated overview "
                  "spectrum values\n");
    }
}

TEST_F(Dump, JsonOfOneDirectionAndLine)
{
    SKIP_WITHOUT_NAMESPACES();
    std::string out;
    int status = run_isolated(
        "luadsl-dump --profile two-lines --json --dir US --line 2 --query overview --query "
        "bonding >/var/log/out.json || exit $?\nLUA_CPATH=\"$LUA_CPATH;;\" lua5.1 -e '"
        "local d = require(\"cjson\").decode(io.read(\"*a\")) "
        "print(d.overview.DS, d.overview.US.ACT_DATA_RATE_US, d.bonding.BONDING_STATUS, d.errors)' "
        "</var/log/out.json",
        false, &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "nil\t10752\ttrue\tnil\n");
}

TEST_F(Dump, BadOptionsNameTheOptionAndGiveStatus2)
{
    SKIP_WITHOUT_NAMESPACES();
    struct Case {
        const char *args;
        std::string message;
    };
    const std::string queries = "overview bonding negotiated errors spectrum longtime equipment diagnosis expected dpm";
    const Case cases[] = {
        {"--bogus", "unknown option '--bogus' (see --help)"},
        {"-x", "unknown option '-x' (see --help)"},
        {"--json extra", "unknown option 'extra' (see --help)"},
        {"--line", "option --line needs a value"},
        {"--line 0", "bad value '0' for --line (a line number from 1)"},
        {"--line -1", "bad value '-1' for --line (a line number from 1)"},
        {"--line 1.5", "bad value '1.5' for --line (a line number from 1)"},
        {"--line two", "bad value 'two' for --line (a line number from 1)"},
        {"--line 2147483648", "bad value '2147483648' for --line (a line number from 1)"},
        {"--dir", "option --dir needs a value"},
        {"--dir XS", "bad value 'XS' for --dir (US or DS)"},
        {"--dir ''", "bad value '' for --dir (US or DS)"},
        {"--query", "option --query needs a value"},
        {"--query overview --query nothing", "unknown query 'nothing' for --query (known: " + queries + ")"},
        {"--profile", "option --profile needs a value"},
        {"--profile ''", "unknown profile '' for --profile (known: " + profile_words() + ")"},
        {"--profile vdsl2-17b", "unknown profile 'vdsl2-17b' for --profile (known: " + profile_words() + ")"},
        {"--prometheus --json", "--json and --prometheus without FILE would both write to standard output"},
        {"--svg --json", "option --svg needs a value"},
        {"--svg", "option --svg needs a value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        DumpRun run = dump(c.args, "");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, std::string("luadsl-dump: ") + c.message + "\n");
        EXPECT_EQ(run.out, "");
    }
    // Options are checked before the module is loaded: it wrote no log.
    std::string out;
    EXPECT_EQ(run_isolated("luadsl-dump --line 0 2>/dev/null; test ! -e /var/log/lib_lua_dsl.log", false, &out), 0);
}

TEST_F(Dump, HelpNamesTheQueriesAndProfiles)
{
    SKIP_WITHOUT_NAMESPACES();
    DumpRun run = dump("--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    for (const char *name : {"overview", "bonding", "negotiated", "errors", "spectrum", "longtime", "equipment",
                             "diagnosis", "expected", "dpm", "--line", "--dir", "--profile", "--json", "--svg"})
        EXPECT_NE(run.out.find(name), std::string::npos) << name;
    for (const char *name : kProfiles)
        EXPECT_NE(run.out.find(name), std::string::npos) << name;
}

// The variable with a name the stand-in does not know (--profile checks its
// names itself: BadOptionsNameTheOptionAndGiveStatus2).
TEST_F(Dump, UnknownProfileIsSaidOnceAndEveryQueryHasNoData)
{
    SKIP_WITHOUT_NAMESPACES();
    const std::string message =
        "libbb (simulated line): unknown profile 'vdsl2-17b' in LIBBB_SIM_PROFILE, every "
        "status call fails; known profiles: " +
        profile_list() + "\n";
    DumpRun run = dump("", "LIBBB_SIM_PROFILE=vdsl2-17b");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, message);
    std::set<std::string> all(std::begin(kSections), std::end(kSections));
    EXPECT_EQ(no_data_sections(run.out), all) << run.out;
}

TEST_F(Dump, TextsThatAreNotUtf8ShowEachBadByteAsAReplacementCharacter)
{
    SKIP_WITHOUT_NAMESPACES();
    // The equipment texts come from the record and the vendor decoder; the
    // DPM headers from their record. U+FFFD is EF BF BD.
    const std::string r = "\xef\xbf\xbd";
    struct Case {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"ok", "ok"},
        {std::string("a\xff") + "b", "a" + r + "b"},
        {"\xc3\xa9t\xc3", "\xc3\xa9t" + r}, // valid two-byte sequence kept, cut one replaced
        {"\xe2\x82", r + r},                // a cut three-byte sequence: one per byte
        {"\xed\xa0\x80", r + r + r},        // a surrogate is not well-formed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        put_record("dsl_equipment_info", Record(128).text(54, c.bytes).text(118, c.bytes));
        put_file("vendor_id.txt", c.bytes);
        put_record("dpm_status", Record(14256).text(80, c.bytes));
        DumpRun run = dump("--query equipment --query dpm", "LIBBB_SIM_DIR='" + sim_dir_ + "'");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(section_value(run.out, 0, "ATUC_ID"), c.shown);
        EXPECT_EQ(section_value(run.out, 0, "DP_VERSION"), c.shown);
        EXPECT_EQ(section_value(run.out, 0, "DSLAM_ID"), c.shown);
        EXPECT_EQ(section_value(run.out, 1, "UI_ERROR"), c.shown) << run.out;
        // The JSON maps them the same way.
        run = dump("--query equipment --query dpm --json", "LIBBB_SIM_DIR='" + sim_dir_ + "'");
        for (const char *key : {"ATUC_ID", "DP_VERSION", "DSLAM_ID", "UI_ERROR"})
            EXPECT_NE(run.out.find(std::string("\"") + key + "\":\"" + c.shown + "\""), std::string::npos)
                << key << ": " << run.out;
    }
}

TEST_F(Dump, FindsItsModuleFromItsOwnPlace)
{
    SKIP_WITHOUT_NAMESPACES();
    std::string out;
    // A decoy module first in LUA_CPATH, and no LUA_CPATH at all, from
    // another directory by a relative path.
    int status = run_isolated(
        "mkdir /var/log/decoy && echo junk > /var/log/decoy/libluadsl.so\n"
        "LUA_CPATH='/var/log/decoy/?.so' luadsl-dump --query equipment || exit 1\n"
        "cd '" +
            stage() + "/lib' && env -u LUA_CPATH ../bin/luadsl-dump --query equipment --json\n",
        false, &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("  ATUC_ID       SIMU\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\"ATUC_ID\":\"SIMU\""), std::string::npos) << out;
}

// Started through symbolic links, as from /usr/bin to the prefix: the links
// are followed to the installed script, whose prefix holds the module and
// the package. No LUA_CPATH, so that only the prefix can give the module.
TEST_F(Dump, FindsItsPrefixThroughSymbolicLinks)
{
    SKIP_WITHOUT_NAMESPACES();
    const std::string dump = stage() + "/bin/luadsl-dump";
    struct Case {
        const char *what;
        std::string setup;
        std::string command;
    } cases[] = {
        {"an absolute link in a directory of PATH",
         "mkdir /var/log/bin && ln -s '" + dump + "' /var/log/bin/luadsl-dump",
         "PATH=/var/log/bin:\"$PATH\" luadsl-dump"},
        {"a relative link to an absolute link, started by a relative path from elsewhere",
         "mkdir -p /var/log/usr/bin /var/log/usr/lib && ln -s '" + dump +
             "' /var/log/usr/lib/dump && ln -s ../lib/dump /var/log/usr/bin/dump && cd /var/log/usr",
         "bin/dump"},
        {"a link to the prefix directory", "ln -s '" + stage() + "' /var/log/opt", "/var/log/opt/bin/luadsl-dump"},
        {"a link whose name has a space and a quote",
         "mkdir '/var/log/my bin' && ln -s '" + dump + "' \"/var/log/my bin/it's dump\"",
         "\"/var/log/my bin/it's dump\""},
        {"a link, running itself again for --profile", "ln -s '" + dump + "' /var/log/dump",
         "/var/log/dump --profile gfast-212a"},
    };
    for (const Case &c : cases) {
        std::string out;
        int status = run_isolated("unset LUA_CPATH LUA_PATH\n" + c.setup + " || exit 90\n" + c.command +
                                      " --query equipment --json\n",
                                  false, &out);
        EXPECT_EQ(status, 0) << c.what << ":\n" << out;
        EXPECT_NE(out.find("\"ATUC_ID\":\"SIMU\""), std::string::npos) << c.what << ":\n" << out;
    }
}

TEST_F(Dump, ProfileOptionYieldsToRecordFiles)
{
    SKIP_WITHOUT_NAMESPACES();
    put_rc("dsl_equipment_info", 0);
    DumpRun run = dump("--profile gfast-212a --query equipment", "LIBBB_SIM_DIR='" + sim_dir_ + "'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              "luadsl-dump: note: LIBBB_SIM_DIR is set, so its record files answer and --profile changes "
              "nothing\n");
    EXPECT_EQ(no_data_sections(run.out), std::set<std::string>{"Equipment"});
}

TEST_F(Dump, UiPagesGuideExampleRuns)
{
    SKIP_WITHOUT_NAMESPACES();
    const std::string page = doc_block("docs/ui-pages.md", "## A UI page in Lua", "lua");
    const std::string expected = doc_block("docs/ui-pages.md", "On the default profile it prints:", "text");
    ASSERT_NE(page, "");
    ASSERT_NE(expected, "");
    const std::string script = "cat > /var/log/dsl_page.lua <<'EOF'\n" + page + "EOF\n";
    std::string out;
    EXPECT_EQ(run_isolated(script + "lua5.1 /var/log/dsl_page.lua", false, &out), 0) << out;
    EXPECT_EQ(out, expected);
    EXPECT_EQ(run_isolated(script + "LIBBB_SIM_PROFILE=training lua5.1 /var/log/dsl_page.lua", false, &out), 0) << out;
    EXPECT_EQ(out, "DSL HS, Annex B\n");
}

} // namespace
