-- luadsl.queries: the ten queries as one list, run for a line with each
-- result under the key it depends on, errors captured, and the line count.
local support = require "support"
local queries = require "luadsl.queries"

-- Records of the expected-performance call (24 bytes), the bonding call (68),
-- the negotiated values (340: a line count, two line records of 168 bytes)
-- and the error counters (236: a line count, two line records of 116).
local function smart(dr_us, dr_ds)
    return support.record(24):u8(0, 1):u32(4, dr_us):u32(8, dr_ds)
end
local function bonded(active)
    return support.record(68):u8(0, 6):u8(2, active and 1 or 0):i32(32, -1):i32(36, -1):i32(64, -1)
end
-- Each line in VDSL2 (mode 7) with a minimum data rate (row 3703).
local function negotiated(lines)
    local r = support.record(340):u16(0, lines)
    for i = 1, lines do
        local base = 4 + 168 * (i - 1)
        r:i32(base, -1):u8(base + 4, 7):u32(base + 8, 1000 * i):u32(base + 12, 100 * i)
    end
    return r
end
local function error_counters(lines)
    local r = support.record(236):u16(0, lines)
    for i = 1, lines do r:u8(4 + 116 * (i - 1) + 72, 1) end
    return r
end

-- The line index (0 for line 1) and the call of each status call made since
-- the last look, from the stand-in's trace.
local function calls_made()
    local made = {}
    for _, line in ipairs(support.calls()) do
        local name, index = line:match("^libbb_get_([%w_]+)\t[^\t]*\t%d+\t%d+\t?(%d*)")
        made[#made + 1] = {name = name, index = tonumber(index)}
    end
    return made
end

local function sorted_keys(t)
    local keys = {}
    for key in pairs(t) do keys[#keys + 1] = key end
    table.sort(keys)
    return keys
end

-- Replaces luadsl[fn] for the length of f(), and puts it back also when f fails.
local function with_function(fn, replacement, f)
    local saved = luadsl[fn]
    rawset(luadsl, fn, replacement)
    local ok, err = pcall(f)
    rawset(luadsl, fn, saved)
    assert(ok, err)
end

describe("luadsl.queries", function()
    before_each(function()
        support.profile()
        support.calls()
    end)

    it("lists every query once, by name and in order", function()
        assert.are.equal(10, #queries.LIST)
        for i, q in ipairs(queries.LIST) do
            assert.are.equal(q, queries.BY_NAME[q.name])
            assert.are.equal(q.name, queries.NAMES[i])
            assert.is_function(luadsl[q.fn], q.fn)
        end
    end)

    describe("run", function()
        it("puts each direction's result under its own key", function()
            support.inject("dsl_smart_status", smart(41998, 115498))
            local results, errors = queries.run(queries.BY_NAME.expected, {line = 1})
            assert.are.equal(115498, results.DS.EXPECTED_ACTUAL_DR)
            assert.are.equal(41998, results.US.EXPECTED_ACTUAL_DR)
            assert.are.same({}, errors)
            -- One asked direction: only its key.
            results = queries.run(queries.BY_NAME.expected, {line = 1, dir = "US"})
            assert.are.same({"US"}, sorted_keys(results))
            assert.are.equal(41998, results.US.EXPECTED_ACTUAL_DR)
        end)

        it("asks the line it is given, also for a query that does not depend on the direction", function()
            local cases = {
                {"expected", 2, {"DS", "US"}, {1, 1}},
                {"diagnosis", 2, {"all"}, {1}},
                {"diagnosis", nil, {"all"}, {0}},
            }
            for _, case in ipairs(cases) do
                local name, line, keys, indexes = case[1], case[2], case[3], case[4]
                calls_made()
                local results = queries.run(queries.BY_NAME[name], {line = line})
                assert.are.same(keys, sorted_keys(results), name)
                local made = calls_made()
                assert.are.equal(#indexes, #made, name)
                for i, c in ipairs(made) do assert.are.equal(indexes[i], c.index, name) end
            end
        end)

        it("keys a value list 'all' and each DPM selector by its name", function()
            local results = queries.run(queries.BY_NAME.negotiated, {line = 2})
            assert.are.same({"all"}, sorted_keys(results))
            assert.are.equal("table", type(results.all[1].val))

            local seen = {}
            with_function("getDpmStatus", function(selector) seen[#seen + 1] = selector return {asked = selector} end,
                function()
                    local dpm = queries.run(queries.BY_NAME.dpm)
                    for _, selector in ipairs(queries.DPM_SELECTORS) do
                        assert.are.equal(selector, dpm[selector].asked)
                    end
                end)
            assert.are.same(queries.DPM_SELECTORS, seen)
        end)

        it("captures the error of a call that raises and goes on with the other keys", function()
            local cases = {
                {"a message", function() error("status table broken") end, "status table broken"},
                {"a table as the error", function() error(setmetatable({}, {__tostring = function()
                    return "a table error" end})) end, "a table error"},
                {"no error value", function() error() end, "nil"},
            }
            for _, case in ipairs(cases) do
                local raising, message = case[2], case[3]
                local real = luadsl.getSmartDsl
                with_function("getSmartDsl", function(line, dir)
                    if dir == "US" then raising() end
                    return real(line, dir)
                end, function()
                    local results, errors
                    assert.has_no.errors(function()
                        results, errors = queries.run(queries.BY_NAME.expected, {line = 1})
                    end)
                    assert.is_nil(results.US, case[1])
                    assert.truthy(tostring(errors.US):find(message, 1, true), case[1] .. ": " .. tostring(errors.US))
                    assert.is_table(results.DS, case[1])
                    assert.is_nil(errors.DS, case[1])
                end)
            end
        end)

        it("captures the module's own argument errors and a missing function", function()
            local _, errors = queries.run(queries.BY_NAME.overview, {line = 1, dir = "XX"})
            assert.truthy(errors.XX:find("Invalid dir=XX", 1, true), errors.XX)
            with_function("getEquipmentInfo", nil, function()
                local results, errs = queries.run(queries.BY_NAME.equipment)
                assert.is_nil(results.all)
                assert.are.equal("luadsl.getEquipmentInfo is missing", errs.all)
            end)
        end)
    end)

    describe("line_count", function()
        it("is 2 when bonding is active or a value list has a column for line 2", function()
            local cases = {
                {"bonding active, value lists of one line", true, 1, 1, 2},
                {"bonding active, value lists empty", true, 0, 0, 2},
                {"no bonding, negotiated values of two lines", false, 2, 1, 2},
                {"no bonding, error counters of two lines", false, 1, 2, 2},
                {"no bonding, one line", false, 1, 1, 1},
                {"no bonding, no lines", false, 0, 0, 1},
            }
            for _, case in ipairs(cases) do
                support.inject("dsl_bonded_info", bonded(case[2]))
                support.inject("dsl_negotiated_info", negotiated(case[3]))
                support.inject("dsl_error_counter_info", error_counters(case[4]))
                assert.are.equal(case[5], queries.line_count(), case[1])
            end
        end)

        it("is 1 when every call fails", function()
            support.fail_all()
            assert.are.equal(1, queries.line_count())
        end)

        it("makes no call for what it is given and stops at the first sign of line 2", function()
            support.inject("dsl_bonded_info", bonded(false))
            local bonding = luadsl.getBondedInfo(1, "DS")
            local one = luadsl.getNegotiatedValues()
            calls_made()
            assert.are.equal(1, queries.line_count(bonding, one, luadsl.getErrorCounters()))
            calls_made()
            assert.are.equal(1, queries.line_count(bonding, one, {}))
            assert.are.same({}, calls_made())
            support.inject("dsl_bonded_info", bonded(true))
            assert.are.equal(2, queries.line_count())
            local made = calls_made()
            assert.are.equal(1, #made)
            assert.are.equal("dsl_bonded_info", made[1].name)
        end)

        it("counts only whole line numbers of value lists", function()
            local cases = {
                {"nothing", nil, 0},
                {"not a list", "text", 0},
                {"rows without columns", {{title = "x"}, "row", {val = "x"}}, 0},
                {"line 1", {{val = {[1] = {}}}}, 1},
                {"line 2 in a later row", {{val = {[1] = {}}}, {val = {[1] = {}, [2] = {}}}}, 2},
                {"a fraction and a name are no line", {{val = {[1.5] = {}, [2.5] = {}, DS = {}}}}, 0},
            }
            for _, case in ipairs(cases) do
                assert.are.equal(case[3], queries.list_lines(case[2]), case[1])
            end
        end)
    end)

    it("orders result keys as a person reads them, then the rest sorted", function()
        local q = {keys = {"STATE", "MODE", "RATE"}}
        local keys = queries.ordered_keys(q, {{ZETA = 1, MODE = 2}, {STATE = 3, ALPHA = 4, MODE = 5}, {[1] = 6}})
        assert.are.same({"STATE", "MODE", 1, "ALPHA", "ZETA"}, keys)
        assert.are.same({}, queries.ordered_keys({}, {}))
    end)
end)
