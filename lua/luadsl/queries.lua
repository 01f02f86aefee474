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
--
-- Needs luadsl.keys (the reading order of each query's keys, the DPM
-- selectors).

local keys = require "luadsl.keys"

local queries = {}

-- Queries in display order. `dir`: the result depends on the direction.
-- `line`: the result depends on the line number. `list`: a value list (no
-- arguments). `dpm`: one call per DPM selector. `keys` (of a keyed query):
-- the order a person reads its keys in, luadsl.keys.ORDER (others follow,
-- sorted).
queries.LIST = {
    {name = "overview", fn = "getOverviewStatus", title = "Overview", dir = true, line = true},
    {name = "bonding", fn = "getBondedInfo", title = "Bonding"},
    {name = "negotiated", fn = "getNegotiatedValues", title = "Negotiated values", list = true},
    {name = "errors", fn = "getErrorCounters", title = "Error counters", list = true},
    {name = "spectrum", fn = "getSpectrum", title = "Spectrum", dir = true, line = true},
    {name = "longtime", fn = "getLongTimeStats", title = "Long-time statistics", dir = true, line = true},
    {name = "equipment", fn = "getEquipmentInfo", title = "Equipment"},
    {name = "diagnosis", fn = "getDrDsl", title = "Line diagnosis", line = true},
    {name = "expected", fn = "getSmartDsl", title = "Expected performance", dir = true, line = true},
    {name = "dpm", fn = "getDpmStatus", title = "DPM", dpm = true},
}

queries.BY_NAME = {}
queries.NAMES = {}
for i, q in ipairs(queries.LIST) do
    q.keys = keys.ORDER[q.name]
    queries.BY_NAME[q.name] = q
    queries.NAMES[i] = q.name
end

queries.DPM_SELECTORS = keys.DPM_SELECTOR_ORDER

-- Loads libluadsl when no one has yet: true, or nil and the require's error
-- (nil as well when it loaded but left no table luadsl).
function queries.load_module()
    if type(luadsl) == "table" then return true end
    local ok, err = pcall(require, "libluadsl")
    if ok and type(luadsl) == "table" then return true end
    return nil, not ok and err or nil
end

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
    local ordered, seen = {}, {}
    for _, k in ipairs(q.keys or {}) do
        for _, t in ipairs(tables) do
            if t[k] ~= nil and not seen[k] then ordered[#ordered + 1] = k seen[k] = true end
        end
    end
    local rest = {}
    for _, t in ipairs(tables) do
        for k in pairs(t) do if not seen[k] then rest[#rest + 1] = k seen[k] = true end end
    end
    table.sort(rest, function(a, b) return tostring(a) < tostring(b) end)
    for _, k in ipairs(rest) do ordered[#ordered + 1] = k end
    return ordered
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

-- The module appends its log to LOG, and ends the process (status 5) as it
-- is loaded when no file can be opened there; a symbolic link or another
-- non-regular file there it refuses, and loads without a log. Whether it can
-- be loaded without ending the process: true, or nil and why. Nothing here
-- follows a link to create its target, nor creates the log: an existing file
-- is opened for update (not written), and where there is none a file of a
-- name of its own is made beside it with O_EXCL ("x", which makes no file
-- through a link) and removed.
queries.LOG = "/var/log/lib_lua_dsl.log"
local ENOENT = 2
function queries.log_ready(path)
    path = path or queries.LOG
    local f, err, code = io.open(path, "r+")
    if f then
        f:close()
        return true
    end
    if code ~= ENOENT then return nil, "cannot append to " .. path .. " (" .. tostring(err) .. ")" end
    -- none there, or a link to nothing (which the module refuses): the
    -- module can load when a file can be made in the log's directory
    local probe = path .. ".probe-" .. string.format("%x%x", os.time() % 65536, math.floor(os.clock() * 1e6) % 65536)
    local p, perr = io.open(probe, "wx")
    if not p then
        return nil, "cannot create " .. path .. " (" .. (tostring(perr):match(": ([^:]*)$") or tostring(perr)) .. ")"
    end
    p:close()
    os.remove(probe)
    return true
end

return queries
