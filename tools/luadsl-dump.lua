#!/usr/bin/env lua5.1
-- luadsl-dump: shows what the DSL line reports, through libluadsl, the way a
-- UI page reads it. Text for people by default, JSON with --json.

local USAGE = [[
usage: luadsl-dump [options]
  --query NAME     show only this query (repeatable); NAME is one of
                   overview bonding negotiated errors spectrum longtime
                   equipment diagnosis expected dpm
  --line N         line number (default 1)
  --dir US|DS      one direction only (default: both, where it matters)
  --profile NAME   simulated line profile (stand-in status library only)
  --json           all results as one JSON document
  --svg FILE       write the spectrum chart of the line and direction to FILE
  --help           this text]]

-- Queries in display order. `dir`: the result depends on the direction.
local QUERIES = {
    {name = "overview", fn = "getOverviewStatus", title = "Overview", dir = true},
    {name = "bonding", fn = "getBondedInfo", title = "Bonding"},
    {name = "negotiated", fn = "getNegotiatedValues", title = "Negotiated values", list = true},
    {name = "errors", fn = "getErrorCounters", title = "Error counters", list = true},
    {name = "spectrum", fn = "getSpectrum", title = "Spectrum", dir = true},
    {name = "longtime", fn = "getLongTimeStats", title = "Long-time statistics", dir = true},
    {name = "equipment", fn = "getEquipmentInfo", title = "Equipment"},
    {name = "diagnosis", fn = "getDrDsl", title = "Line diagnosis"},
    {name = "expected", fn = "getSmartDsl", title = "Expected performance", dir = true},
    {name = "dpm", fn = "getDpmStatus", title = "DPM", dpm = true},
}
local BY_NAME = {}
for _, q in ipairs(QUERIES) do BY_NAME[q.name] = q end

local function fail(message, status)
    io.stderr:write("luadsl-dump: ", message, "\n")
    os.exit(status or 2)
end

local function shell_quote(s)
    return "'" .. s:gsub("'", "'\\''") .. "'"
end

-- ---- options ------------------------------------------------------------

local function parse_options(argv)
    local opts = {queries = {}, line = 1}
    local i = 1
    local function value(option)
        i = i + 1
        local v = argv[i]
        if v == nil then fail("option " .. option .. " needs a value") end
        return v
    end
    while i <= #argv do
        local a = argv[i]
        if a == "--help" or a == "-h" then
            print(USAGE)
            os.exit(0)
        elseif a == "--json" then
            opts.json = true
        elseif a == "--query" then
            local name = value(a)
            if not BY_NAME[name] then
                fail("unknown query '" .. name .. "' for --query (known: overview bonding negotiated errors "
                     .. "spectrum longtime equipment diagnosis expected dpm)")
            end
            opts.queries[#opts.queries + 1] = name
        elseif a == "--line" then
            local v = value(a)
            local n = tonumber(v)
            if not v:match("^%d+$") or not n or n < 1 or n > 2147483647 then
                fail("bad value '" .. v .. "' for --line (a line number from 1)")
            end
            opts.line = n
        elseif a == "--dir" then
            local v = value(a)
            local d = v:upper()
            if d ~= "US" and d ~= "DS" then fail("bad value '" .. v .. "' for --dir (US or DS)") end
            opts.dir = d
        elseif a == "--profile" then
            local v = value(a)
            if v == "" then fail("bad value '' for --profile") end
            opts.profile = v
        elseif a == "--svg" then
            opts.svg = value(a)
        else
            fail("unknown option '" .. a .. "' (see --help)")
        end
        i = i + 1
    end
    return opts
end

-- ---- loading the module ---------------------------------------------------

local function script_prefix()
    local script = arg and arg[0] or ""
    local dir = script:match("^(.*)/[^/]*$") or "."
    return dir .. "/.."
end

local function load_module()
    local prefix = script_prefix()
    package.cpath = prefix .. "/lib/lua/5.1/?.so;" .. package.cpath
    package.path = prefix .. "/share/lua/5.1/?.lua;" .. package.path
    -- The module ends the process (status 5) when it cannot append to its
    -- log; say so instead of dying silently.
    local log = io.open("/var/log/lib_lua_dsl.log", "a")
    if not log then fail("cannot append to /var/log/lib_lua_dsl.log, which the module needs", 1) end
    log:close()
    local ok, err = pcall(require, "libluadsl")
    if not ok then fail("cannot load libluadsl: " .. tostring(err), 1) end
    if type(luadsl) ~= "table" then fail("libluadsl registered no table", 1) end
end

-- ---- running the queries ----------------------------------------------------

local function call(fn, ...)
    local f = luadsl[fn]
    if type(f) ~= "function" then return nil, "luadsl." .. fn .. " is missing" end
    local ok, result = pcall(f, ...)
    if not ok then return nil, tostring(result) end
    return result
end

local function directions(opts, q)
    if not q.dir then return {opts.dir or "DS"} end
    if opts.dir then return {opts.dir} end
    return {"DS", "US"}
end

local DPM_SELECTORS = {"CRNT", "LAST", "UI_CTRL_STATE", "UI_ERROR"}

-- Returns { [key] = result } per query: key is a direction, a DPM selector,
-- or "all" for queries without arguments or whose direction does not matter.
local function run_query(opts, q)
    local out, errors = {}, {}
    if q.list then
        out.all, errors.all = call(q.fn)
    elseif q.dpm then
        for _, sel in ipairs(DPM_SELECTORS) do out[sel], errors[sel] = call(q.fn, sel) end
    elseif q.dir then
        for _, d in ipairs(directions(opts, q)) do out[d], errors[d] = call(q.fn, opts.line, d) end
    else
        out.all, errors.all = call(q.fn, opts.line, opts.dir or "DS")
    end
    return out, errors
end

-- ---- text form ------------------------------------------------------------------

local function is_empty(t) return type(t) == "table" and next(t) == nil end

local function sorted_keys(t)
    local keys = {}
    for k in pairs(t) do keys[#keys + 1] = k end
    table.sort(keys, function(a, b)
        if type(a) == type(b) then return a < b end
        return type(a) == "number"
    end)
    return keys
end

local function is_list(t)
    local n = 0
    for _ in pairs(t) do n = n + 1 end
    return n == #t, n
end

local function scalar(v)
    if type(v) == "string" then return string.format("%q", v) end
    return tostring(v)
end

local function inline(t)
    local parts = {}
    for _, k in ipairs(sorted_keys(t)) do
        local v = t[k]
        parts[#parts + 1] = (type(k) == "number" and "" or (k .. "=")) ..
                            (type(v) == "table" and "{" .. inline(v) .. "}" or scalar(v))
    end
    return table.concat(parts, " ")
end

-- A list of hourly entries {day, hour, value}, newest first.
local function is_hourly(t)
    local first = t[1]
    return type(first) == "table" and type(first[1]) == "string" and type(first[2]) == "number" and first[3] ~= nil
end

local function summary(t)
    local n = #t
    if n == 0 then return "(empty)" end
    if is_hourly(t) then
        local total, max, at, busy = 0, nil, nil, 0
        for _, e in ipairs(t) do
            total = total + e[3]
            if e[3] ~= 0 then busy = busy + 1 end
            if max == nil or e[3] > max then max, at = e[3], e end
        end
        return string.format("%d hours from %s %02d:00 back: total %s, max %s (%s %02d:00), %d hours not 0",
                             n, t[1][1], t[1][2], tostring(total), tostring(max), at[1], at[2], busy)
    end
    local numbers = true
    for _, v in ipairs(t) do if type(v) ~= "number" then numbers = false break end end
    if numbers and n > 32 then
        local min, max, sum = t[1], t[1], 0
        for _, v in ipairs(t) do
            if v < min then min = v end
            if v > max then max = v end
            sum = sum + v
        end
        local head = {}
        for i = 1, 8 do head[i] = tostring(t[i]) end
        return string.format("%d values, min %s, max %s, mean %.1f: %s ...", n, tostring(min), tostring(max),
                             sum / n, table.concat(head, " "))
    end
    return inline(t)
end

local function print_keyed(t, indent)
    local width = 0
    for k in pairs(t) do width = math.max(width, #tostring(k)) end
    for _, k in ipairs(sorted_keys(t)) do
        local v = t[k]
        local text
        if type(v) == "table" then
            local list = is_list(v)
            if list and #v > 0 then
                text = summary(v)
            elseif is_empty(v) then
                text = "(empty)"
            else
                -- a nested table such as BRIDGE_TAPS: its own block
                print(string.format("%s%-" .. width .. "s", indent, tostring(k)))
                print_keyed(v, indent .. "    ")
            end
        else
            text = scalar(v)
        end
        if text then print(string.format("%s%-" .. width .. "s  %s", indent, tostring(k), text)) end
    end
end

local function value_text(v)
    if v == nil then return "" end
    if type(v) == "table" then
        if v.ds ~= nil or v.us ~= nil then
            return (v.ds ~= nil and tostring(v.ds) or "-") .. " / " .. (v.us ~= nil and tostring(v.us) or "-")
        end
        return inline(v)
    end
    return tostring(v)
end

local function print_value_list(rows)
    local lines = 1
    for _, row in ipairs(rows) do
        if type(row.val) == "table" then
            for line in pairs(row.val) do if line > lines then lines = line end end
        end
    end
    local tw, uw, vw = 5, 4, {}
    for l = 1, lines do vw[l] = #("line " .. l .. " (ds / us)") end
    for _, row in ipairs(rows) do
        tw = math.max(tw, #(row.title or ""))
        uw = math.max(uw, #(row.unit or ""))
        for l = 1, lines do vw[l] = math.max(vw[l], #value_text(row.val and row.val[l])) end
    end
    local head = string.format("  %-" .. tw .. "s  %-" .. uw .. "s", "title", "unit")
    for l = 1, lines do head = head .. string.format("  %-" .. vw[l] .. "s", "line " .. l .. " (ds / us)") end
    print((head:gsub("%s+$", "")))
    for _, row in ipairs(rows) do
        local s = string.format("  %-" .. tw .. "s  %-" .. uw .. "s", row.title or "", row.unit or "")
        if row.val then
            for l = 1, lines do s = s .. string.format("  %-" .. vw[l] .. "s", value_text(row.val[l])) end
        end
        print((s:gsub("%s+$", "")))
    end
end

local function print_result(q, key, result, err, opts)
    local head = "== " .. q.title
    if q.list then
        head = head
    elseif q.dpm then
        head = head .. " " .. key
    elseif key == "all" then
        head = head .. " (line " .. opts.line .. ")"
    else
        head = head .. " (line " .. opts.line .. ", " .. key .. ")"
    end
    print(head .. " ==")
    if err then
        print("  error: " .. err)
    elseif type(result) == "string" then
        print("  " .. string.format("%q", result))
    elseif is_empty(result) then
        print("  no data")
    elseif q.list then
        print_value_list(result)
    else
        print_keyed(result, "  ")
    end
    print()
end

local function result_keys(q, results, opts)
    if q.list or (not q.dir and not q.dpm) then return {"all"} end
    if q.dpm then return DPM_SELECTORS end
    return directions(opts, q)
end

-- ---- main -----------------------------------------------------------------------

local function main(argv)
    local opts = parse_options(argv)

    -- The stand-in status library reads its profile from the environment, which
    -- Lua cannot change: run again with it set.
    if opts.profile and os.getenv("LIBBB_SIM_PROFILE") ~= opts.profile then
        local words = {"LIBBB_SIM_PROFILE=" .. shell_quote(opts.profile), shell_quote(arg[-1] or "lua5.1"),
                       shell_quote(arg[0])}
        for _, a in ipairs(argv) do words[#words + 1] = shell_quote(a) end
        local status = os.execute(table.concat(words, " "))
        if status > 255 then status = math.floor(status / 256) end
        os.exit(status)
    end

    load_module()

    local selected = {}
    if #opts.queries == 0 then
        selected = QUERIES
    else
        local seen = {}
        for _, name in ipairs(opts.queries) do
            if not seen[name] then selected[#selected + 1] = BY_NAME[name] seen[name] = true end
        end
    end

    local failed = false
    local document = {}
    for _, q in ipairs(selected) do
        local results, errors = run_query(opts, q)
        local keys = result_keys(q, results, opts)
        for _, k in ipairs(keys) do if errors[k] then failed = true end end
        if opts.json then
            if keys[1] == "all" then
                document[q.name] = results.all
            else
                local per = {}
                for _, k in ipairs(keys) do per[k] = results[k] end
                document[q.name] = per
            end
        else
            for _, k in ipairs(keys) do print_result(q, k, results[k], errors[k], opts) end
        end
    end

    if opts.svg then
        local ok, chart = pcall(require, "luadsl.chart")
        if not ok then fail("the spectrum chart module is not installed", 1) end
        -- The values and bands of the chosen direction, with the other
        -- direction's bands shaded beside them.
        local dir = opts.dir or "DS"
        local spectrum = call("getSpectrum", opts.line, dir) or {}
        local other = call("getSpectrum", opts.line, dir == "DS" and "US" or "DS") or {}
        local f, err = io.open(opts.svg, "w")
        if not f then fail("cannot write " .. opts.svg .. ": " .. tostring(err), 1) end
        f:write(chart.render(spectrum, {title = "Line " .. opts.line .. " " .. dir, direction = dir,
                                        other_bands = other.BIT_BANDCONFIG}))
        f:close()
    end

    if opts.json then
        local ok, cjson = pcall(require, "cjson")
        if not ok then fail("--json needs the Lua module cjson", 1) end
        cjson.encode_sparse_array(true)
        print(cjson.encode(document))
    end
    os.exit(failed and 1 or 0)
end

main({...})
