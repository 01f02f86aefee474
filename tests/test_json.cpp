// luadsl-dump --json and luadsl.json against docs/luadsl-dump.schema.json,
// checked by a real validator (Debian's python3-jsonschema): every built-in
// profile for lines 1 and 2 with both directions and with one, and a few
// hundred documents from random records served through LIBBB_SIM_DIR (fixed
// seed), so that the rare shapes (empty lists, failed calls, texts that are
// not UTF-8, named values of line 2 only) come out too.
#include <sstream>
#include <string>

#include "harness.h"

namespace {

const char *const kProfiles[] = {"vdsl2-17a",  "vdsl2-35b", "adsl2plus-annex-b", "adsl2plus-annex-j",
                                 "gfast-212a", "two-lines", "training",          "no-cable"};

// Documents from random records, in one Lua process: for each, record files
// of all ten calls (some failing), then the document as luadsl-dump builds
// it (luadsl.queries, luadsl.json). Arguments: stage, output directory,
// record directory, count, the tests' Lua support directory.
const char *const kRandomDocuments = R"lua(
local stage, out_dir, sim_dir, count, support_dir = arg[1], arg[2], arg[3], tonumber(arg[4]), arg[5]
package.path = stage .. "/share/lua/5.1/?.lua;" .. package.path
require "libluadsl"
local queries = require "luadsl.queries"
local json = require "luadsl.json"
-- The records of tests/lua/support/random_records.lua (exact in either
-- number model), from a fixed seed.
package.path = support_dir .. "/?.lua;" .. package.path
local gen = require("random_records").new("20240305")
local records, rnd, bytes = gen.records, gen.rnd, gen.bytes
local function write(name, data)
  local f = assert(io.open(sim_dir .. "/" .. name, "wb"))
  f:write(data)
  f:close()
end

local short = {}
for _, q in ipairs(queries.LIST) do
  if q.name ~= "longtime" then short[#short + 1] = q end
end

for i = 1, count do
  for call, make in pairs(records) do
    write(call .. ".bin", make())
    if rnd(12) == 0 then write(call .. ".rc", "0") else os.remove(sim_dir .. "/" .. call .. ".rc") end
  end
  -- The vendor decoders' texts: any bytes, or none.
  for _, name in ipairs({"vendor_id.txt", "vendor_version.txt"}) do
    if rnd(2) == 0 then write(name, bytes(rnd(70))) else os.remove(sim_dir .. "/" .. name) end
  end
  -- Every document has the short queries; the long lists now and then. The
  -- document is made as luadsl-dump --json makes it (luadsl.json.document).
  local document = json.document(i % 50 == 0 and queries.LIST or short, {line = 1 + i % 2})
  local f = assert(io.open(string.format("%s/random-%03d.json", out_dir, i), "wb"))
  f:write(json.encode(document), "\n")
  f:close()
end
)lua";

// Validates every *.json file of a directory against the schema; texts must
// decode as UTF-8. Prints "files N errors E", the first errors, and how
// often a few rare shapes came out.
const char *const kValidate = R"py(
import glob, json, sys
import jsonschema
schema = json.load(open(sys.argv[1], encoding="utf-8"))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
files = sorted(glob.glob(sys.argv[2] + "/*.json"))
errors = []
shapes = {"replacement character": 0, "empty value list": 0, "row value text": 0, "bridge tap": 0,
          "dpm text left out": 0, "psd mask": 0, "empty spectrum": 0, "mode absent": 0, "empty pilot list": 0,
          "line 2 only": 0, "named values": 0, "latency below one": 0, "named values of line 2": 0}
for name in files:
    try:
        raw = open(name, "rb").read().decode("utf-8")
        doc = json.loads(raw)
    except Exception as e:
        errors.append("%s: %s" % (name, e))
        continue
    for e in validator.iter_errors(doc):
        errors.append("%s: %s: %s" % (name, "/".join(str(p) for p in e.absolute_path), e.message[:200]))
    shapes["replacement character"] += "\ufffd" in raw
    shapes["empty value list"] += doc.get("negotiated") == [] or doc.get("errors") == []
    shapes["row value text"] += any(isinstance(v, str) for r in doc.get("negotiated", [])
                                    for v in r.get("val", {}).values())
    shapes["line 2 only"] += any(list(r.get("val", {})) == ["2"] for name in ("negotiated", "errors")
                                 for r in doc.get(name, []))
    for d in doc.get("spectrum", {}).values():
        shapes["bridge tap"] += bool(d.get("BRIDGE_TAPS", {}).get("DETAIL"))
        shapes["empty pilot list"] += d.get("PILOT_VALUES") == []
        shapes["empty spectrum"] += d == {}
    named = doc.get("values", {})
    shapes["named values"] += bool(named.get("1"))
    shapes["named values of line 2"] += bool(named.get("2"))
    shapes["latency below one"] += any("latency_below_one" in v for v in named.values())
    shapes["dpm text left out"] += "dpm" in doc and "UI_ERROR" not in doc["dpm"]
    shapes["psd mask"] += "PSD_SUBMODE_MASK" in doc.get("overview", {}).get("DS", {})
    shapes["mode absent"] += "STATE" in doc.get("overview", {}).get("DS", {}) and "MODE" not in doc["overview"]["DS"]
print("files %d errors %d" % (len(files), len(errors)))
for e in errors[:20]:
    print(e)
for k in sorted(shapes):
    print("%s: %d" % (k, shapes[k]))
)py";

std::string schema_path() { return std::string(LUADSL_TEST_SOURCE_DIR) + "/../docs/luadsl-dump.schema.json"; }

class Json : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        use_builtin_line();
        unsetenv("LIBBB_SIM_TRACE");
    }
    static bool have_validator()
    {
        std::string out;
        return run_command("/usr/bin/python3 -c 'import jsonschema' 2>&1", &out) == 0;
    }
    // The validator's report over the directory, after `script` filled it.
    std::string validate(const std::string &script)
    {
        std::string out;
        const int status = run_isolated(
            "mkdir -p /var/log/json /var/log/sim\n"
            "cat > /var/log/validate.py <<'EOF'\n" +
                std::string(kValidate) + "EOF\n" + script + "\n/usr/bin/python3 /var/log/validate.py '" +
                schema_path() + "' /var/log/json\n",
            false, &out);
        EXPECT_EQ(status, 0) << out;
        return out;
    }
};

// The count after "NAME: " in the report, or -1.
long shape_count(const std::string &report, const std::string &name)
{
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, name.size() + 2, name + ": ") == 0)
            return std::stol(line.substr(name.size() + 2));
    return -1;
}

TEST_F(Json, EveryProfileLineAndDirectionFollowsTheSchema)
{
    SKIP_WITHOUT_NAMESPACES();
    if (!have_validator())
        GTEST_SKIP() << "/usr/bin/python3 with jsonschema (Debian: python3-jsonschema) is missing";
    std::string script = "set -e\n";
    int files = 0;
    auto dump = [&](const std::string &args, const std::string &file) {
        script += "luadsl-dump --json " + args + " > /var/log/json/" + file + ".json\n";
        ++files;
    };
    for (const char *p : kProfiles)
        for (const char *line : {"1", "2"})
            dump(std::string("--profile ") + p + " --line " + line, std::string(p) + "-" + line);
    // One direction: the other is left out.
    dump("--profile two-lines --line 2 --dir US", "two-lines-2US");
    dump("--profile adsl2plus-annex-j --dir ds", "adsl2plus-annex-j-1DS");
    // Some queries only, as the dump tests ask them.
    dump("--profile two-lines --dir US --line 2 --query overview --query bonding", "two-lines-some");
    dump("--query equipment --query dpm", "equipment-dpm");
    // An unknown profile: every call fails.
    script += "LIBBB_SIM_PROFILE=none luadsl-dump --json > /var/log/json/none.json 2>/dev/null\n";
    ++files;
    const std::string report = validate(script);
    EXPECT_EQ(report.substr(0, report.find('\n')), "files " + std::to_string(files) + " errors 0") << report;
    EXPECT_GT(shape_count(report, "psd mask"), 0) << report;
    EXPECT_GT(shape_count(report, "empty value list"), 0) << report;
    EXPECT_GT(shape_count(report, "row value text"), 0) << report;
    EXPECT_GT(shape_count(report, "dpm text left out"), 0) << report;
    for (const char *shape : {"named values", "named values of line 2", "latency below one"})
        EXPECT_GT(shape_count(report, shape), 0) << shape << "\n" << report;
}

TEST_F(Json, RandomRecordsGiveDocumentsThatFollowTheSchema)
{
    SKIP_WITHOUT_NAMESPACES();
    if (!have_validator())
        GTEST_SKIP() << "/usr/bin/python3 with jsonschema (Debian: python3-jsonschema) is missing";
    const int count = 300;
    // The documents of luadsl.json, and the dump itself on the last records.
    const std::string script = "cat > /var/log/random.lua <<'EOF'\n" + std::string(kRandomDocuments) +
                               "EOF\n"
                               "LIBBB_SIM_DIR=/var/log/sim LUA_CPATH=\"$LUA_CPATH;;\" lua5.1 /var/log/random.lua '" +
                               stage() + "' /var/log/json /var/log/sim " + std::to_string(count) + " '" +
                               LUADSL_TEST_SOURCE_DIR +
                               "/lua/support' || exit 1\n"
                               "LIBBB_SIM_DIR=/var/log/sim luadsl-dump --json --line 2 > /var/log/json/dump.json\n"
                               "test $? -le 1 || exit 1\n";
    const std::string report = validate(script);
    EXPECT_EQ(report.substr(0, report.find('\n')), "files " + std::to_string(count + 1) + " errors 0") << report;
    // The records reach the rare shapes.
    for (const char *shape : {"replacement character", "empty value list", "row value text", "bridge tap",
                              "dpm text left out", "psd mask", "empty spectrum", "mode absent", "empty pilot list",
                              "line 2 only", "named values", "named values of line 2", "latency below one"})
        EXPECT_GT(shape_count(report, shape), 0) << shape << "\n" << report;
}

} // namespace
