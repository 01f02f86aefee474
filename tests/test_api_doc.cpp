// docs/API.md against the module: the key tables of the reference (first
// column, the key in backticks) must name every key that the queries return
// and nothing they never return, over every built-in profile and a few
// records made to reach the keys that the profiles leave out.
#include <stdlib.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "harness.h"

namespace {

const char *const kQueries[] = {"getErrorCounters", "getNegotiatedValues", "getOverviewStatus", "getEquipmentInfo",
                                "getSpectrum",      "getSmartDsl",         "getDrDsl",          "getLongTimeStats",
                                "getBondedInfo",    "getDpmStatus"};

const char *const kProfiles[] = {"vdsl2-17a",  "vdsl2-35b", "adsl2plus-annex-b", "adsl2plus-annex-j",
                                 "gfast-212a", "two-lines", "training",          "no-cable"};

using Keys = std::map<std::string, std::set<std::string>>;

// The keys of each query's tables in the reference: in a section "## NAME",
// every table whose header starts with "| Key |" gives the backticked
// first cell of each row.
Keys documented_keys(const std::string &path)
{
    Keys keys;
    std::ifstream in(path);
    std::string line, section;
    bool in_key_table = false;
    while (std::getline(in, line)) {
        if (line.compare(0, 3, "## ") == 0) {
            section = line.substr(3);
            in_key_table = false;
        } else if (line.compare(0, 7, "| Key |") == 0) {
            in_key_table = true;
        } else if (line.empty() || line[0] != '|') {
            in_key_table = false;
        } else if (in_key_table && line.compare(0, 3, "| `") == 0) {
            const size_t end = line.find('`', 3);
            if (end != std::string::npos)
                keys[section].insert(line.substr(3, end - 3));
        }
    }
    return keys;
}

// Collects the key paths of every result into `seen`: "A.B" for key B of the
// table under A, "A[]" for the entries keyed by number; a value list's paths
// are those of its rows.
const char *const kWalker = R"lua(
seen = seen or {}
local function walk(fn, t, prefix)
  for k, v in pairs(t) do
    local p
    if type(k) == "string" then
      p = prefix == "" and k or prefix .. "." .. k
      seen[fn .. " " .. p] = true
    else
      p = prefix .. "[]"
    end
    if type(v) == "table" then walk(fn, v, p) end
  end
end
function note(fn, result)
  if type(result) ~= "table" then return end
  if fn == "getErrorCounters" or fn == "getNegotiatedValues" then
    for _, row in ipairs(result) do walk(fn, row, "") end
  else
    walk(fn, result, "")
  end
end
function note_all(lines)
  note("getErrorCounters", luadsl.getErrorCounters())
  note("getNegotiatedValues", luadsl.getNegotiatedValues())
  for line = 1, lines do
    for _, dir in ipairs({"US", "DS"}) do
      for _, fn in ipairs({"getOverviewStatus", "getEquipmentInfo", "getSpectrum", "getSmartDsl", "getDrDsl",
                           "getLongTimeStats", "getBondedInfo"}) do
        note(fn, luadsl[fn](line, dir))
      end
    end
  end
  for _, s in ipairs({"CRNT", "LAST", "UI_CTRL_STATE", "UI_ERROR"}) do note("getDpmStatus", luadsl.getDpmStatus(s)) end
end
function seen_text()
  local out = {}
  for k in pairs(seen) do out[#out + 1] = k end
  table.sort(out)
  return table.concat(out, ";")
end
)lua";

class ApiDoc : public ModuleTest {};

TEST_F(ApiDoc, KeyTablesNameEveryKeyTheQueriesReturn)
{
    const Keys documented = documented_keys(std::string(LUADSL_TEST_SOURCE_DIR) + "/../docs/API.md");
    for (const char *fn : kQueries)
        ASSERT_FALSE(documented.count(fn) == 0 || documented.at(fn).empty()) << "no key table for " << fn;
    ASSERT_EQ(exec(kWalker), "");

    // Records for what the profiles do not show: the spectrum of two
    // candidate taps, an overview in RTDL, an expected INP, equipment texts.
    Record spectrum(6352);
    spectrum.i32(0, 6).u8(4, 7).u16(48, 8).u16(50, 512).u16(54, 512).u16(56, 8).u16(6300, 2);
    spectrum.u32(8, 10000).u32(12, 10000);
    for (size_t slot : {60u, 76u})
        spectrum.u32(slot, 400 + slot).u32(slot + 4, 80).u32(slot + 8, 600).u32(slot + 12, 600);
    put_record("dsl_spectrum_info", spectrum);
    put_record("dsl_overview_status", Record(60).i32(0, 5).u8(4, 5).u8(48, 64).u16(44, 3));
    put_record("dsl_smart_status", Record(24).u8(0, 1).u16(16, 25).u8(20, 5));
    put_record("dsl_bonded_info", Record(68).u8(0, 6).s16(40, 300));
    put_record("dsl_equipment_info", Record(128).u8(4, 1).u32(48, 0x53494d55).text(54, "DP").text(118, "ID"));
    ASSERT_EQ(exec("note_all(1)"), "");

    use_builtin_line();
    for (const char *p : kProfiles) {
        setenv("LIBBB_SIM_PROFILE", p, 1);
        ASSERT_EQ(exec("note_all(2)"), "") << p;
    }
    unsetenv("LIBBB_SIM_PROFILE");

    Keys returned;
    std::string text = eval("seen_text()");
    ASSERT_GE(text.size(), 2u);
    std::istringstream seen(text.substr(1, text.size() - 2)); // without the quotes
    for (std::string line; std::getline(seen, line, ';');) {
        const size_t blank = line.find(' ');
        if (blank != std::string::npos)
            returned[line.substr(0, blank)].insert(line.substr(blank + 1));
    }
    for (const char *fn : kQueries) {
        SCOPED_TRACE(fn);
        const std::set<std::string> &doc = documented.at(fn);
        const std::set<std::string> &got = returned[fn];
        for (const std::string &key : got)
            EXPECT_TRUE(doc.count(key)) << "returned but not documented: " << key;
        for (const std::string &key : doc)
            EXPECT_TRUE(got.count(key)) << "documented but never returned: " << key;
    }
}

} // namespace
