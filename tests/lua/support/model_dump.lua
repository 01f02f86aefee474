-- model_dump: every query of the module written out as one line per value,
-- for tests/model_compare.sh, which runs it in a double and in a
-- single-precision Lua and compares the two.
--
--   lua5.1 model_dump.lua snapshot DIR  -- the records of the line the
--                                          stand-ins serve now, as record
--                                          files in DIR (needs luadsl_test_sim)
--   lua5.1 model_dump.lua line          -- the line the stand-ins serve now
--   lua5.1 model_dump.lua random N DIR  -- N random record sets, written to
--                                          DIR (the stand-ins' LIBBB_SIM_DIR)
-- The built-in line's long-time statistics follow the clock: both runs read
-- a snapshot of it, so that they see the same minute.
--
-- A line is "PATH\tVALUE": the path of the value from the call ("line 1
-- getSpectrum DS.BITS_PER_TONE.3"), numbers as "%.17g" of the value (exact
-- on both models), strings quoted, errors as "error: MESSAGE".
--
-- Needs: the module on package.cpath (require "libluadsl"), random_records
-- on package.path.

require "libluadsl"

local format, sort = string.format, table.sort
local out = io.stdout

local function key_text(k)
    if type(k) == "number" then return format("%.17g", k) end
    return tostring(k)
end

local function write(path, v)
    local t = type(v)
    if t == "table" then
        local ks = {}
        for k in pairs(v) do ks[#ks + 1] = k end
        sort(ks, function(a, b)
            if type(a) ~= type(b) then return type(a) < type(b) end
            return a < b
        end)
        if #ks == 0 then out:write(path, "\t{}\n") end
        for _, k in ipairs(ks) do write(path .. "." .. key_text(k), v[k]) end
    elseif t == "number" then
        out:write(path, "\t", format("%.17g", v), "\n")
    elseif t == "string" then
        out:write(path, "\t", format("%q", v):gsub("\n", "n"), "\n")
    else
        out:write(path, "\t", tostring(v), "\n")
    end
end

-- The ten queries, each for both lines and both directions where it takes them.
local function dump(prefix)
    local function call(path, fn, ...)
        local ok, result = pcall(luadsl[fn], ...)
        if ok then write(prefix .. path, result) else out:write(prefix, path, "\terror: ", tostring(result), "\n") end
    end
    call("getNegotiatedValues", "getNegotiatedValues")
    call("getErrorCounters", "getErrorCounters")
    for _, selector in ipairs({"CRNT", "LAST", "UI_CTRL_STATE", "UI_ERROR"}) do
        call("getDpmStatus " .. selector, "getDpmStatus", selector)
    end
    for line = 1, 2 do
        for _, fn in ipairs({"getBondedInfo", "getEquipmentInfo", "getDrDsl"}) do
            call("line " .. line .. " " .. fn, fn, line, "DS")
        end
        for _, dir in ipairs({"DS", "US"}) do
            for _, fn in ipairs({"getOverviewStatus", "getSpectrum", "getLongTimeStats", "getSmartDsl"}) do
                call("line " .. line .. " " .. fn .. " " .. dir, fn, line, dir)
            end
        end
    end
end

-- The status calls with their record sizes; per line: served per line index.
local CALLS = {
    {"dsl_overview_status", 60, true}, {"dsl_bonded_info", 68}, {"dsl_negotiated_info", 340},
    {"dsl_error_counter_info", 236}, {"dsl_spectrum_info", 6352, true}, {"dsl_longtime_stats", 4040, true},
    {"dsl_equipment_info", 128}, {"dsl_dr_info", 12, true}, {"dsl_smart_status", 24, true}, {"dpm_status", 14256},
}

local function put(path, data)
    local f = assert(io.open(path, "wb"))
    f:write(data)
    f:close()
end

local mode = arg[1]
if mode == "snapshot" then
    local sim, dir = require "luadsl_test_sim", assert(arg[2])
    for _, c in ipairs(CALLS) do
        local name, size, per_line = c[1], c[2], c[3]
        for _, index in ipairs(per_line and {0, 1} or {false}) do
            local file = dir .. "/" .. name .. (index and "." .. index or "")
            local ok, bytes, rc = pcall(sim.record, name, size, index or nil)
            if ok and bytes then
                put(file .. ".bin", bytes)
            else
                put(file .. ".rc", tostring(ok and rc or 0))
            end
        end
    end
elseif mode == "line" then
    dump("")
elseif mode == "random" then
    local count, dir = assert(tonumber(arg[2])), assert(arg[3])
    local gen = require("random_records").new("20270103")
    local names = {}
    for name in pairs(gen.records) do names[#names + 1] = name end
    sort(names)
    for i = 1, count do
        for _, name in ipairs(names) do put(dir .. "/" .. name .. ".bin", gen.records[name]()) end
        dump("set " .. i .. " ")
    end
else
    error("usage: model_dump.lua snapshot DIR | line | random N DIR")
end
