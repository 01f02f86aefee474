-- The logrotate rule of the module's log (tools/logrotate/lib_lua_dsl, in
-- etc/logrotate.d/ of the installation), run by Debian's logrotate while the
-- module writes to the log, with the status library failing every call (one
-- line a call). In a private /var/log (tests/lua/run.sh) the rule runs as
-- installed on /var/log/lib_lua_dsl.log; elsewhere on a log of this test's
-- own, the rule's path changed to it.
local support = require "support"
local logrotate = support.skip_without("logrotate")

local RULE_PATH = "/var/log/lib_lua_dsl.log"
local rule = assert(support.read(support.STAGE .. "/etc/logrotate.d/lib_lua_dsl"), "the rule is not installed")
local isolated = os.getenv("LUADSL_TEST_ISOLATED") == "1"
local log = isolated and RULE_PATH or support.path("lib_lua_dsl.log")
local config = support.path("logrotate.conf")
support.write(config, (rule:gsub(RULE_PATH:gsub("%p", "%%%0"), log)))
local state = support.path("logrotate.state")
local LINE = "^%[%d%d%d%d%-%d%d%-%d%dT%d%d:%d%d:%d%d%] %[MAIN%]%[ERR%]overview status failed$"
local SIZE = 100 * 1024

local function rotate()
    local out, err, status = support.run(support.quote(logrotate) .. " -s " .. support.quote(state) .. " " ..
                                         support.quote(config))
    assert(status == 0, "logrotate failed: " .. out .. err)
end

local function size(path)
    local s = support.read(path)
    return s and #s
end

-- A line of the module's form, for the start of a cut one to be laid over.
local SAMPLE_LINE = "[2000-01-01T00:00:00] [MAIN][ERR]overview status failed"

-- The lines of a log file, and what is wrong with them: a line not of the
-- module's form (split, joined, or with NUL bytes before it), a last line
-- without its newline. With `copied`, the file is a copy logrotate made
-- while a line was being appended: its last line may be cut where the copy
-- stopped (the kernel shows a reader the part of a write that lies on an
-- earlier page of the file before the rest), if it is the start of a line
-- of the module's form; it is not counted (that line was appended between
-- the copy and the truncation). Any other cut is wrong.
local function lines_of(path, copied)
    local text = support.read(path)
    assert(text, path .. " is missing")
    local lines, wrong = {}, {}
    for line in text:gmatch("([^\n]*)\n") do
        lines[#lines + 1] = line
        if not line:find(LINE) then wrong[#wrong + 1] = string.format("%q", line) end
    end
    local last = text:match("[^\n]*$")
    if last ~= "" then
        local a_start = #last <= #SAMPLE_LINE and (last .. SAMPLE_LINE:sub(#last + 1)):find(LINE)
        if not (copied and a_start) then wrong[#wrong + 1] = "no newline at the end: " .. text:sub(-60) end
    end
    return lines, wrong
end

local function fail_overview(times)
    for _ = 1, times do luadsl.getOverviewStatus(1, "DS") end
end

describe("the logrotate rule of the module's log", function()
    before_each(function()
        os.remove(log)
        os.remove(log .. ".1")
        os.remove(state)
    end)
    after_each(function()
        support.sim.log_to(support.LOG, support.STAGE .. "/lib/lua/5.1/libluadsl.so")
        support.profile()
    end)

    it("names the module's log and copies and truncates it, size-limited", function()
        assert.truthy(rule:find(RULE_PATH .. " {", 1, true))
        assert.truthy(rule:find("\n%s*copytruncate\n"))
        assert.truthy(rule:find("\n%s*size %d+k\n"))
    end)

    it("is the rule the README shows", function()
        local readme = support.read(support.SOURCE .. "/README.md") or ""
        local shown = readme:match("\n```text\n(" .. RULE_PATH:gsub("%p", "%%%0") .. " {\n.-\n}\n)```\n")
        assert.is_string(shown, "README.md shows no rule for " .. RULE_PATH)
        assert.are.equal(rule:match("(" .. RULE_PATH:gsub("%p", "%%%0") .. " {\n.-\n}\n)"), shown)
    end)

    it("rotates at its size, and the module goes on appending to the emptied file", function()
        -- The module's stream on the log, opened once for appending, as
        -- when it is loaded.
        support.sim.log_to(log, support.STAGE .. "/lib/lua/5.1/libluadsl.so")
        support.fail_all()
        local first = math.floor(SIZE / 56) + 10 -- lines of 56 bytes: just past the size
        fail_overview(first)
        rotate()
        local old, wrong = lines_of(log .. ".1")
        assert.are.same({}, wrong)
        assert.are.equal(first, #old)
        assert.are.equal(0, size(log))

        -- Written after the truncation: from the file's start, no hole.
        fail_overview(300)
        local now
        now, wrong = lines_of(log)
        assert.are.same({}, wrong)
        assert.are.equal(300, #now)
        assert.are.equal(300 * (#now[1] + 1), size(log))

        -- Below the size: nothing happens; past it again: one old copy only.
        rotate()
        assert.are.equal(300, #lines_of(log))
        assert.are.equal(first, #lines_of(log .. ".1"))
        fail_overview(first)
        rotate()
        assert.are.equal(300 + first, #lines_of(log .. ".1"))
        assert.are.equal(0, size(log))
        assert.is_nil(size(log .. ".2"))
    end)

    it("splits no line while another process writes without a pause, and loses only what comes " ..
       "between copy and truncation (a line cut by the copy among it)", function()
        -- A writer of its own: the module loaded, every call failing, its
        -- log at `log`; it counts its calls until told to stop.
        support.record_files({dsl_overview_status = {rc = 0}})
        local writer = support.path("writer.lua")
        local stop, count, pid = support.path("stop"), support.path("count"), support.path("writer.pid")
        os.remove(stop)
        os.remove(count)
        support.write(writer, [[
local stage, log, stop, count = ...
package.path = stage .. "/share/lua/5.1/?.lua;" .. package.path
package.cpath = stage .. "/lib/lua/5.1/?.so;" .. os.getenv("LUADSL_TEST_SIM_CPATH") .. ";" .. package.cpath
require "libluadsl"
if log ~= "]] .. RULE_PATH .. [[" then
    require("luadsl_test_sim").log_to(log, stage .. "/lib/lua/5.1/libluadsl.so")
end
local calls = 0
repeat
    for _ = 1, 50 do luadsl.getOverviewStatus(1, "DS") end
    calls = calls + 50
until io.open(stop) ~= nil
local f = assert(io.open(count .. ".part", "w"))
f:write(calls, "\n")
f:close()
assert(os.rename(count .. ".part", count))
]])
        local _, err, status = support.run("lua5.1 " .. support.quote(writer) .. " " ..
            table.concat({support.quote(support.STAGE), support.quote(log), support.quote(stop), support.quote(count)},
                         " ") .. " >/dev/null 2>&1 & echo $! >" .. support.quote(pid))
        assert(status == 0, err)
        local writer_pid = assert(tonumber(support.read(pid)), "no writer pid")
        finally(function()
            support.write(stop, "")
            os.execute("kill " .. writer_pid .. " 2>/dev/null")
            support.record_files(nil)
        end)

        -- Rotations while it writes: each when the log is past the size,
        -- each old copy kept aside before the next.
        local rotations, kept = 12, {}
        for r = 1, rotations do
            local waited = 0
            while (size(log) or 0) <= SIZE do
                assert(waited < 1000, "the writer wrote nothing for 10 s")
                os.execute("sleep 0.01")
                waited = waited + 1
            end
            rotate()
            kept[r] = log .. ".kept-" .. r
            assert(os.rename(log .. ".1", kept[r]))
        end
        support.write(stop, "")
        local waited = 0
        while support.read(count) == nil do
            assert(waited < 1000, "the writer did not stop within 10 s")
            os.execute("sleep 0.01")
            waited = waited + 1
        end
        local calls = tonumber(support.read(count))

        local found, wrong = 0, {}
        kept[#kept + 1] = log
        for i, path in ipairs(kept) do
            local lines, bad = lines_of(path, i <= rotations)
            found = found + #lines
            for _, w in ipairs(bad) do wrong[#wrong + 1] = path .. ": " .. w end
        end
        assert.are.same({}, wrong)
        -- copytruncate copies the file, then truncates it: a line the writer
        -- appends between the two is in neither file. Measured here at full
        -- speed, with no pause between calls; at the pace the tools write
        -- (a few lines per scrape or request) that window of microseconds
        -- loses nothing.
        print(string.format("# %d calls, %d lines found over %d rotations: %d lost between copy and truncation",
                            calls, found, rotations, calls - found))
        assert.is_true(found <= calls, "more lines than calls")
        assert.is_true(calls - found <= rotations * 50, "more lost than a few per rotation")
    end)
end)
