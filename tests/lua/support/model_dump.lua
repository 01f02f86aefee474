-- model_dump: every query of the module written out as one line per value,
-- for tests/model_compare.sh, which runs it in a double and in a
-- single-precision Lua and compares the two.
--
--   lua5.1 model_dump.lua line          -- the line the stand-ins serve now
--   lua5.1 model_dump.lua random N DIR  -- N random record sets, written to
--                                          DIR (the stand-ins' LIBBB_SIM_DIR)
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

local mode = arg[1]
if mode == "line" then
    dump("")
elseif mode == "random" then
    local count, dir = assert(tonumber(arg[2])), assert(arg[3])
    local gen = require("random_records").new("20270103")
    local names = {}
    for name in pairs(gen.records) do names[#names + 1] = name end
    sort(names)
    for i = 1, count do
        for _, name in ipairs(names) do
            local f = assert(io.open(dir .. "/" .. name .. ".bin", "wb"))
            f:write(gen.records[name]())
            f:close()
        end
        dump("set " .. i .. " ")
    end
else
    error("usage: model_dump.lua line | random N DIR")
end
