-- luadsl.queries: the ten queries of libluadsl as one list, and one way to run
-- them for a line. The dump tool, the status page and the metrics read the
-- line through it, so that they ask the same calls in the same order.
--
--   local queries = require "luadsl.queries"
--   local results, errors = queries.run(queries.BY_NAME.overview, {line = 1})
--
-- A result is keyed by what it depends on: a direction ("DS", "US"), a DPM
-- selector ("CRNT", "LAST", "UI_CTRL_STATE", "UI_ERROR"), or "all" for the
-- value lists and the queries whose result does not depend on the direction.
-- A call that raises a Lua error leaves its result nil and its message in
-- errors[key]; nothing here raises.

local queries = {}

-- Queries in display order. `dir`: the result depends on the direction.
-- `line`: the result depends on the line number. `list`: a value list (no
-- arguments). `dpm`: one call per DPM selector. `keys`: the order a person
-- reads the keys in (others follow, sorted).
queries.LIST = {
    {name = "overview", fn = "getOverviewStatus", title = "Overview", dir = true, line = true,
     keys = {"STATE", "MODE", "ANNEX", "PSD_SUBMODE_MASK", "ACT_DATA_RATE_DS", "ACT_DATA_RATE_US", "SHOWTIME",
             "TIME_IN_STATE"}},
    {name = "bonding", fn = "getBondedInfo", title = "Bonding",
     keys = {"STATE", "BONDING_STATUS", "PORTS", "PORT_STATE_LIST", "ACT_DATA_RATE_DS", "ACT_DATA_RATE_US",
             "LINE_LENGTH_ESTIMATE"}},
    {name = "negotiated", fn = "getNegotiatedValues", title = "Negotiated values", list = true},
    {name = "errors", fn = "getErrorCounters", title = "Error counters", list = true},
    {name = "spectrum", fn = "getSpectrum", title = "Spectrum", dir = true, line = true,
     keys = {"MODE", "TONES_PER_BAT_VALUE", "TONES_PER_SNR_VALUE", "MAX_BAT_TONE", "MAX_SNR_TONE", "MAX_BAT_FREQ",
             "MAX_SNR_FREQ", "BIT_BANDCONFIG", "PILOT_VALUES", "DETECTED_RFI_VALUES", "ACT_SNR_VALUES",
             "MIN_SNR_VALUES", "MAX_SNR_VALUES", "ACT_BIT_VALUES", "MIN_BIT_VALUES", "MAX_BIT_VALUES",
             "BRIDGE_TAPS"}},
    {name = "longtime", fn = "getLongTimeStats", title = "Long-time statistics", dir = true, line = true,
     keys = {"DAY_PER_HOUR_STAT_RESYNC", "DAY_PER_HOUR_STAT_SW_RETRAIN", "DAY_PER_HOUR_STAT_CRC",
             "DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN", "DAY_PER_HOUR_STAT_RTX_UNCORRECTED", "WEEK_PER_HOUR_STAT_RESYNC",
             "WEEK_PER_HOUR_STAT_SW_RETRAIN", "WEEK_PER_HOUR_STAT_CRC", "WEEK_PER_HOUR_STAT_NOISE_MARGIN_MIN",
             "WEEK_PER_HOUR_STAT_RTX_UNCORRECTED"}},
    {name = "equipment", fn = "getEquipmentInfo", title = "Equipment",
     keys = {"ATUC_ID", "ATUC_VERSION", "DP_VERSION", "DSLAM_ID"}},
    {name = "diagnosis", fn = "getDrDsl", title = "Line diagnosis", line = true,
     keys = {"MEASURE_ECHO_STATUS", "CABLE_NOK_DISTANCE", "TIME_SINCE_MEASUREMENT"}},
    {name = "expected", fn = "getSmartDsl", title = "Expected performance", dir = true, line = true,
     keys = {"EXPECTED_AVAILABLE", "EXPECTED_ACTUAL_DR", "EXPECTED_MARGIN", "EXPECTED_DELAY", "EXPECTED_INP",
             "EXPECTED_ANALYSIS"}},
    {name = "dpm", fn = "getDpmStatus", title = "DPM", dpm = true,
     keys = {"DPM_MEAS_ENABLED", "DPM_MEAS_TIME", "DPM_DSL_SYNCLOSS", "DPM_DSL_CRC_DS", "DPM_DSL_DATARATE_DS",
             "DPM_DSL_SNR_MARGIN_DS", "DPM_DSL_SNR", "DPM_PLC_DEVICE_INTERFERING", "DPM_PLC_DEVICE_CONFIGURABLE",
             "DPM_PLC_DEVICE_CONFIGURED", "DPM_PLC_DEVICE_LOST"}},
}

queries.BY_NAME = {}
queries.NAMES = {}
for i, q in ipairs(queries.LIST) do
    queries.BY_NAME[q.name] = q
    queries.NAMES[i] = q.name
end

queries.DPM_SELECTORS = {"CRNT", "LAST", "UI_CTRL_STATE", "UI_ERROR"}

-- Calls luadsl[fn](...) in protected mode: the result, or nil and the error.
function queries.call(fn, ...)
    local f = type(luadsl) == "table" and luadsl[fn] or nil
    if type(f) ~= "function" then return nil, "luadsl." .. tostring(fn) .. " is missing" end
    local ok, result = pcall(f, ...)
    if not ok then return nil, tostring(result) end
    return result
end

-- The result keys of query q for opts ({line = N, dir = "US"|"DS"|nil}).
function queries.keys(q, opts)
    if q.list then return {"all"} end
    if q.dpm then return queries.DPM_SELECTORS end
    if not q.dir then return {"all"} end
    if opts and opts.dir then return {opts.dir} end
    return {"DS", "US"}
end

-- Runs query q for opts: results and errors, both keyed as queries.keys says.
function queries.run(q, opts)
    opts = opts or {}
    local line = opts.line or 1
    local results, errors = {}, {}
    for _, k in ipairs(queries.keys(q, opts)) do
        if q.list then
            results[k], errors[k] = queries.call(q.fn)
        elseif q.dpm then
            results[k], errors[k] = queries.call(q.fn, k)
        elseif k == "all" then
            results[k], errors[k] = queries.call(q.fn, line, opts.dir or "DS")
        else
            results[k], errors[k] = queries.call(q.fn, line, k)
        end
    end
    return results, errors
end


-- The keys of result tables of query q in the order a person reads them:
-- q.keys first (those present in any of the tables), then the others sorted.
function queries.ordered_keys(q, tables)
    local keys, seen = {}, {}
    for _, k in ipairs(q.keys or {}) do
        for _, t in ipairs(tables) do
            if t[k] ~= nil and not seen[k] then keys[#keys + 1] = k seen[k] = true end
        end
    end
    local rest = {}
    for _, t in ipairs(tables) do
        for k in pairs(t) do if not seen[k] then rest[#rest + 1] = k seen[k] = true end end
    end
    table.sort(rest, function(a, b) return tostring(a) < tostring(b) end)
    for _, k in ipairs(rest) do keys[#keys + 1] = k end
    return keys
end

-- The number of lines a value list has columns for (0 for anything else).
function queries.list_lines(rows)
    local lines = 0
    if type(rows) ~= "table" then return 0 end
    for _, row in ipairs(rows) do
        if type(row) == "table" and type(row.val) == "table" then
            for line in pairs(row.val) do
                if type(line) == "number" and line > lines and line == math.floor(line) then lines = line end
            end
        end
    end
    return lines
end

-- The device's line count, 1 or 2: 2 when the bonding information reports
-- bonding active or a value list has a column for line 2. The page and the
-- metrics show the same lines by it. Results already fetched (as the module
-- returned them) may be passed to save their calls.
function queries.line_count(bonding, negotiated, errors)
    if bonding == nil then bonding = queries.call("getBondedInfo", 1, "DS") end
    if type(bonding) == "table" and bonding.BONDING_STATUS == true then return 2 end
    if negotiated == nil then negotiated = queries.call("getNegotiatedValues") end
    if queries.list_lines(negotiated) >= 2 then return 2 end
    if errors == nil then errors = queries.call("getErrorCounters") end
    if queries.list_lines(errors) >= 2 then return 2 end
    return 1
end

return queries
