-- support: what the package's tests share. Loads the installed module and
-- package from the stage the suite installed (LUADSL_STAGE), with the
-- stand-ins beside them, and gives each test ways to feed the stand-ins.
--
--   local support = require "support"
--   support.profile("gfast-212a")                  -- the built-in simulated line
--   support.inject("dsl_overview_status", support.record(72):u8(4, 7))
--   support.catalog{[3710] = "Störabstand"}       -- a localization catalog
--   local lines = support.log()                     -- the module's log lines
--
-- Needs: LUADSL_STAGE and LUADSL_TEST_SIM_CPATH in the environment (set by
-- ctest), Debian's lua5.1.

local support = {}

local stage = assert(os.getenv("LUADSL_STAGE"), "LUADSL_STAGE is not set (run the tests through ctest)")
local sim_cpath = assert(os.getenv("LUADSL_TEST_SIM_CPATH"), "LUADSL_TEST_SIM_CPATH is not set")
support.STAGE = stage
support.SOURCE = os.getenv("LUADSL_TEST_SOURCE_DIR")

package.path = stage .. "/share/lua/5.1/?.lua;" .. package.path
package.cpath = stage .. "/lib/lua/5.1/?.so;" .. sim_cpath .. ";" .. package.cpath

local sim = require "luadsl_test_sim"
support.sim = sim
local le = require "bytes"

-- Each test's temporary directory: in the one tests/lua/run.sh makes and
-- removes after it (LUADSL_TEST_TMP), else a new one of its own.
local tmp = os.getenv("LUADSL_TEST_TMP")
if tmp then
    tmp = tmp .. "/test"
else
    tmp = os.tmpname()
    os.remove(tmp)
end
assert(os.execute("mkdir -m 700 '" .. tmp .. "'") == 0, "cannot make " .. tmp)
support.TMP = tmp

-- The stand-ins serve the built-in line unless told otherwise; no trace, no
-- record directory, the built-in catalog.
for _, name in ipairs({"LIBBB_SIM_DIR", "LIBBB_SIM_OPEN", "LIBBB_SIM_PROFILE", "LOCALIZE_SIM_CATALOG"}) do
    sim.setenv(name)
end
sim.setenv("LIBBB_SIM_TRACE", tmp .. "/trace")

require "libluadsl"
local LOG = tmp .. "/module.log"
sim.log_to(LOG, stage .. "/lib/lua/5.1/libluadsl.so")

local function read_lines(path)
    local lines = {}
    local f = io.open(path, "rb")
    if f == nil then return lines end
    for line in f:lines() do lines[#lines + 1] = line end
    f:close()
    return lines
end

-- The lines the module wrote to its log since the last call of log().
local log_seen = 0
function support.log()
    local lines = read_lines(LOG)
    local new = {}
    for i = log_seen + 1, #lines do new[#new + 1] = lines[i] end
    log_seen = #lines
    return new
end

-- The status calls made since the last call of calls(), one trace line each
-- ("libbb_get_dsl_overview_status\tluadsl\t3000\t5000\t0"). The trace is
-- read on from where the last call stopped, through a handle kept open (no
-- offsets, which single precision holds only up to 16 MB): read from its
-- start each time, a test that watches thousands of scrapes took minutes.
local trace
function support.calls()
    local new = {}
    if trace == nil then trace = io.open(tmp .. "/trace", "rb") end
    if trace == nil then return new end
    trace:seek("cur", 0) -- clears the end-of-file mark: the lines appended since are read
    for line in trace:lines() do
        if line:match("^libbb_get_") then new[#new + 1] = line end
    end
    return new
end

-- The names of the status calls f makes, in order ("dsl_overview_status", ...).
function support.calls_during(f)
    support.calls()
    f()
    local names = {}
    for i, line in ipairs(support.calls()) do names[i] = line:match("^libbb_get_([%w_]+)") end
    return names
end

-- A deep copy of x: tables copied all the way down, other values as they are.
function support.copy(x)
    if type(x) ~= "table" then return x end
    local c = {}
    for k, v in pairs(x) do c[k] = support.copy(v) end
    return c
end

-- The built-in simulated line of profile `name` (nil: the default one), and
-- nothing injected.
function support.profile(name)
    sim.clear()
    sim.setenv("LIBBB_SIM_PROFILE", name)
end

-- From now on status call `call` ("dsl_overview_status", ...) copies the
-- record's bytes and returns rc (default 1, success).
function support.inject(call, record, rc)
    local bytes = type(record) == "string" and record or record:bytes()
    sim.inject(call, bytes, rc or 1)
end

-- The bytes status call `call` fills into a cleared record of `size` bytes
-- now (the built-in line or what was injected); line_index for the per-line
-- calls. nil and the return code when the call fails.
function support.record_now(call, size, line_index)
    return sim.record(call, size, line_index)
end

-- The names of the stand-in's built-in profiles, the default first.
function support.profiles()
    return sim.profiles()
end

-- Every status call fails (rc 0) until support.profile().
support.CALLS = {"dsl_overview_status", "dsl_bonded_info", "dsl_negotiated_info", "dsl_error_counter_info",
                 "dsl_spectrum_info", "dsl_longtime_stats", "dsl_equipment_info", "dsl_dr_info",
                 "dsl_smart_status", "dpm_status"}
function support.fail_all()
    for _, call in ipairs(support.CALLS) do sim.inject(call, "", 0) end
end

-- A catalog of the stand-in localization: id -> text (a table), or the
-- catalog file's text itself; nil: the built-in catalog again.
local catalogs = 0
function support.catalog(entries)
    if entries == nil then
        sim.setenv("LOCALIZE_SIM_CATALOG")
        return
    end
    local text = entries
    if type(entries) == "table" then
        local ids = {}
        for id in pairs(entries) do ids[#ids + 1] = id end
        table.sort(ids)
        local rows = {}
        for i, id in ipairs(ids) do rows[i] = id .. "=" .. entries[id] end
        text = table.concat(rows, "\n") .. "\n"
    end
    catalogs = catalogs + 1
    local path = tmp .. "/catalog-" .. catalogs .. ".txt"
    local f = assert(io.open(path, "wb"))
    f:write(text)
    f:close()
    sim.setenv("LOCALIZE_SIM_CATALOG", path)
    return path
end

-- Status calls served from record files from now on (for commands a test
-- starts, which inherit the environment but not injected records): each
-- entry call -> record (or {[line_index] = record}, or {rc = n}). nil: the
-- built-in line again.
local record_dirs = 0
function support.record_files(records)
    if records == nil then
        sim.setenv("LIBBB_SIM_DIR")
        return
    end
    record_dirs = record_dirs + 1
    local dir = tmp .. "/records-" .. record_dirs
    assert(os.execute("mkdir " .. dir) == 0)
    for call, r in pairs(records) do
        if getmetatable(r) == support.Record then
            support.write(dir .. "/" .. call .. ".bin", r:bytes())
        else
            for key, v in pairs(r) do
                if key == "rc" then
                    support.write(dir .. "/" .. call .. ".rc", v .. "\n")
                else
                    support.write(dir .. "/" .. call .. "." .. key .. ".bin", v:bytes())
                end
            end
        end
    end
    sim.setenv("LIBBB_SIM_DIR", dir)
    return dir
end

-- ---- records --------------------------------------------------------------------
-- Record bytes written little-endian at byte offsets, as the status library
-- fills them: support.record(size):u16(0, 1):i32(28, -5):text(40, "abc").

local Record = {}
Record.__index = Record
support.Record = Record

function support.record(size, fill)
    local bytes = {}
    for i = 1, size do bytes[i] = fill or 0 end
    return setmetatable({size = size, b = bytes}, Record)
end

function Record:put(offset, width, value)
    assert(offset >= 0 and offset + width <= self.size, "record: field beyond the record")
    local b = le.values(value, width)
    for i = 1, width do self.b[offset + i] = b[i] end
    return self
end

function Record:u8(offset, v) return self:put(offset, 1, v) end
function Record:s8(offset, v) return self:put(offset, 1, v) end
function Record:u16(offset, v) return self:put(offset, 2, v) end
function Record:s16(offset, v) return self:put(offset, 2, v) end
function Record:u32(offset, v) return self:put(offset, 4, v) end
function Record:i32(offset, v) return self:put(offset, 4, v) end

-- count bytes of value v from offset.
function Record:fill(offset, count, v)
    assert(offset >= 0 and offset + count <= self.size, "record: run beyond the record")
    for i = offset + 1, offset + count do self.b[i] = v % 256 end
    return self
end

function Record:text(offset, s)
    assert(offset >= 0 and offset + #s <= self.size, "record: text beyond the record")
    for i = 1, #s do self.b[offset + i] = s:byte(i) end
    return self
end

-- Copies another record's bytes in at `offset` (a line record into its list).
function Record:place(offset, other)
    return self:text(offset, other:bytes())
end

function Record:bytes()
    local parts = {}
    for i = 1, self.size, 4096 do
        parts[#parts + 1] = string.char(unpack(self.b, i, math.min(i + 4095, self.size)))
    end
    return table.concat(parts)
end

-- ---- files and commands -----------------------------------------------------------

-- The path of program `name` (PATH, then the sbin directories a user's PATH
-- may lack), or nil.
function support.program(name)
    local out, _, status = support.run("PATH=\"$PATH:/usr/sbin:/sbin\" command -v " .. support.quote(name))
    if status ~= 0 then return nil end
    return (out:gsub("%s+$", ""))
end

-- Skips the whole test (exit status 77, which ctest counts as skipped) with
-- the reason, when `program` is not installed: call it at a test's top.
function support.skip_without(program, package)
    local path = support.program(program)
    if path then return path end
    print("SKIP: " .. program .. " is not installed (Debian package " .. (package or program) .. ")")
    os.exit(77)
end

-- The module's log where support.lua points it (support.log() reads it).
support.LOG = LOG

-- A path for a test's own use in its temporary directory.
function support.path(name)
    return tmp .. "/" .. name
end

function support.read(path)
    local f = io.open(path, "rb")
    if f == nil then return nil end
    local s = f:read("*a")
    f:close()
    return s
end

function support.write(path, text)
    local f = assert(io.open(path, "wb"))
    f:write(text)
    f:close()
end

function support.quote(s)
    return "'" .. tostring(s):gsub("'", "'\\''") .. "'"
end

-- Runs a shell command with the stage's bin/ first in PATH; gives its
-- standard output, its standard error and its exit status.
function support.run(command)
    local out, err = tmp .. "/run.out", tmp .. "/run.err"
    local status = os.execute("PATH=" .. support.quote(stage .. "/bin") .. ":\"$PATH\"; export PATH; (" .. command ..
                              ") >" .. out .. " 2>" .. err)
    if status > 255 then status = math.floor(status / 256) end
    return support.read(out) or "", support.read(err) or "", status
end

support.HAVE_XMLLINT = select(3, support.run("command -v xmllint")) == 0

-- An SVG document that is well-formed XML with an SVG 1.1 root element: nil,
-- or what is wrong (nil too without xmllint: check support.HAVE_XMLLINT).
function support.svg_problem(svg)
    if not support.HAVE_XMLLINT then return nil end
    local path = support.path("check.svg")
    support.write(path, svg)
    local out, err, status = support.run("xmllint --noout " .. path)
    if status ~= 0 then return "not well-formed: " .. out .. err end
    out = support.run("xmllint --xpath \"concat(namespace-uri(/*), ' ', local-name(/*), ' ', /*/@version)\" " .. path)
    if out:gsub("\n$", "") ~= "http://www.w3.org/2000/svg svg 1.1" then
        return "root is not an SVG 1.1 element: " .. out
    end
    return nil
end

-- A test's fresh start: the built-in default line, the built-in catalog, and
-- the log lines and status calls so far taken as seen.
-- The modules `names` (luadsl.* module names, in the order they need each
-- other) loaded anew with the native text helper out of reach: the package
-- as it runs where luadsl_texts is not installed. The modules loaded before
-- stay as they were; the new ones are given back, in the order named.
function support.without_helper(...)
    local names = {...}
    local saved = {helper = package.loaded.luadsl_texts, preload = package.preload.luadsl_texts, loaded = {}}
    for _, name in ipairs(names) do saved.loaded[name], package.loaded[name] = package.loaded[name], nil end
    package.loaded.luadsl_texts = nil
    package.preload.luadsl_texts = function() error("luadsl_texts is not installed") end
    local modules = {pcall(function()
        local out = {}
        for i, name in ipairs(names) do out[i] = require(name) end
        return unpack(out, 1, #names)
    end)}
    for _, name in ipairs(names) do package.loaded[name] = saved.loaded[name] end
    package.loaded.luadsl_texts, package.preload.luadsl_texts = saved.helper, saved.preload
    assert(modules[1], modules[2])
    return unpack(modules, 2, #names + 1)
end

function support.reset()
    support.profile()
    support.catalog()
    support.log()
    support.calls()
end

return support
