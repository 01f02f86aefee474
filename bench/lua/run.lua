-- The Lua-side benchmarks: each case file (bench/lua/*_bench.lua, named on
-- the command line) returns a list of comparisons, and every comparison is
-- measured side by side with its reference in this one run:
--
--   return {
--     {name = "chart.render, default profile",        -- what is measured
--      work = function() ... end,                     -- one unit of it
--      reference_name = "cjson.encode of its table",
--      reference = function() ... end,                -- one unit of the reference
--      target = 2,                                    -- work / reference at most
--                                                     -- (nil: shown, not a target)
--      bytes = function() return #svg end,            -- optional: output size
--      note = "..."},                                 -- optional: a line under the table
--   }
--
-- A comparison may also give `setup()`, run once before it is measured, and
-- `teardown()`, run once after, and `rounds`, the least number of rounds
-- it is measured in (for a case whose unit is noisy, such as a process). Work and reference alternate, each timed
-- over enough calls to take about
-- LUADSL_BENCH_LUA_MIN_TIME seconds (default 0.05) of wall time, for
-- LUADSL_BENCH_REPS rounds (default 5); the best round of each counts. The
-- table goes to standard output; the exit status is 3 when a target is missed.
--
--   lua5.1 bench/lua/run.lua PREFIX FILE...   (scripts/bench runs it)

local prefix = assert(arg[1], "usage: run.lua PREFIX FILE...")
package.cpath = prefix .. "/lib/lua/5.1/?.so;" .. package.cpath
package.path = prefix .. "/share/lua/5.1/?.lua;" .. package.path
require "libluadsl"
local clock = require "luadsl_bench_clock"

local reps = tonumber(os.getenv("LUADSL_BENCH_REPS") or "") or 5
local min_time = tonumber(os.getenv("LUADSL_BENCH_LUA_MIN_TIME") or "") or 0.05

-- Seconds per call of f, timed over n calls.
local function per_call(f, n)
    collectgarbage("collect")
    local s, us = clock.now()
    for _ = 1, n do f() end
    return clock.since(s, us) / n
end

-- How many calls of f take about min_time.
local function calls_for(f)
    local n = 1
    while true do
        local s, us = clock.now()
        for _ = 1, n do f() end
        local dt = clock.since(s, us)
        if dt >= min_time / 4 or n >= 1000000 then
            return math.max(1, math.floor(n * min_time / math.max(dt, 1e-9)))
        end
        n = n * 4
    end
end

local function measure(c)
    if c.setup then c.setup() end
    c.work()
    c.reference()
    local nw, nr = calls_for(c.work), calls_for(c.reference)
    local best_w, best_r = math.huge, math.huge
    for _ = 1, math.max(reps, c.rounds or 0) do
        best_w = math.min(best_w, per_call(c.work, nw))
        best_r = math.min(best_r, per_call(c.reference, nr))
    end
    return best_w, best_r
end

local rows, notes, misses = {}, {}, {}
for i = 2, #arg do
    local cases = dofile(arg[i])
    for _, c in ipairs(cases) do
        io.stderr:write("bench: ", c.name, "\n")
        local w, r = measure(c)
        if c.teardown then c.teardown() end
        local ratio = w / r
        local ok = c.target == nil or ratio <= c.target
        local bytes = c.bytes and tostring(c.bytes()) or "–"
        rows[#rows + 1] = string.format("| %s%s | %.1f | %s | %.1f | %.2f | %s | %s |", c.name, ok and "" or " ✗",
                                        w * 1e6, c.reference_name, r * 1e6, ratio, c.target and tostring(c.target) or
                                        "–", bytes)
        if c.note then notes[#notes + 1] = c.note end
        if not ok then
            misses[#misses + 1] = string.format("%s: %.2f × %s, target %s", c.name, ratio, c.reference_name,
                                                tostring(c.target))
        end
    end
end

print("| measured | µs | reference | reference µs | × reference | target | bytes |")
print("|---|---:|---|---:|---:|---:|---:|")
for _, row in ipairs(rows) do print(row) end
if #notes > 0 then
    print()
    for _, n in ipairs(notes) do print(n) end
end
if #misses > 0 then
    print()
    print("Missed targets:")
    for _, m in ipairs(misses) do print("- " .. m) end
    os.exit(3)
end
