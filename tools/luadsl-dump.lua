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
  --profile NAME   the simulated line (stand-in status library only; sets
                   LIBBB_SIM_PROFILE): vdsl2-17a (the default), vdsl2-35b,
                   adsl2plus-annex-b, adsl2plus-annex-j, gfast-212a,
                   two-lines, training, no-cable
  --json           all results as one JSON document
  --svg FILE       write the spectrum chart of the line and direction to FILE
  --help           this text]]

-- Queries in display order. `dir`: the result depends on the direction.
-- `keys`: the order a person reads the keys in (others follow, sorted).
local QUERIES = {
    {name = "overview", fn = "getOverviewStatus", title = "Overview", dir = true,
     keys = {"STATE", "MODE", "ANNEX", "PSD_SUBMODE_MASK", "ACT_DATA_RATE_DS", "ACT_DATA_RATE_US", "SHOWTIME",
             "TIME_IN_STATE"}},
    {name = "bonding", fn = "getBondedInfo", title = "Bonding",
     keys = {"STATE", "BONDING_STATUS", "PORTS", "PORT_STATE_LIST", "ACT_DATA_RATE_DS", "ACT_DATA_RATE_US",
             "LINE_LENGTH_ESTIMATE"}},
    {name = "negotiated", fn = "getNegotiatedValues", title = "Negotiated values", list = true},
    {name = "errors", fn = "getErrorCounters", title = "Error counters", list = true},
    {name = "spectrum", fn = "getSpectrum", title = "Spectrum", dir = true,
     keys = {"MODE", "TONES_PER_BAT_VALUE", "TONES_PER_SNR_VALUE", "MAX_BAT_TONE", "MAX_SNR_TONE", "MAX_BAT_FREQ",
             "MAX_SNR_FREQ", "BIT_BANDCONFIG", "PILOT_VALUES", "DETECTED_RFI_VALUES", "ACT_SNR_VALUES",
             "MIN_SNR_VALUES", "MAX_SNR_VALUES", "ACT_BIT_VALUES", "MIN_BIT_VALUES", "MAX_BIT_VALUES",
             "BRIDGE_TAPS"}},
    {name = "longtime", fn = "getLongTimeStats", title = "Long-time statistics", dir = true,
     keys = {"DAY_PER_HOUR_STAT_RESYNC", "DAY_PER_HOUR_STAT_SW_RETRAIN", "DAY_PER_HOUR_STAT_CRC",
             "DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN", "DAY_PER_HOUR_STAT_RTX_UNCORRECTED", "WEEK_PER_HOUR_STAT_RESYNC",
             "WEEK_PER_HOUR_STAT_SW_RETRAIN", "WEEK_PER_HOUR_STAT_CRC", "WEEK_PER_HOUR_STAT_NOISE_MARGIN_MIN",
             "WEEK_PER_HOUR_STAT_RTX_UNCORRECTED"}},
    {name = "equipment", fn = "getEquipmentInfo", title = "Equipment",
     keys = {"ATUC_ID", "ATUC_VERSION", "DP_VERSION", "DSLAM_ID"}},
    {name = "diagnosis", fn = "getDrDsl", title = "Line diagnosis",
     keys = {"MEASURE_ECHO_STATUS", "CABLE_NOK_DISTANCE", "TIME_SINCE_MEASUREMENT"}},
    {name = "expected", fn = "getSmartDsl", title = "Expected performance", dir = true,
     keys = {"EXPECTED_AVAILABLE", "EXPECTED_ACTUAL_DR", "EXPECTED_MARGIN", "EXPECTED_DELAY", "EXPECTED_INP",
             "EXPECTED_ANALYSIS"}},
    {name = "dpm", fn = "getDpmStatus", title = "DPM", dpm = true,
     keys = {"DPM_MEAS_ENABLED", "DPM_MEAS_TIME", "DPM_DSL_SYNCLOSS", "DPM_DSL_CRC_DS", "DPM_DSL_DATARATE_DS",
             "DPM_DSL_SNR_MARGIN_DS", "DPM_DSL_SNR", "DPM_PLC_DEVICE_INTERFERING", "DPM_PLC_DEVICE_CONFIGURABLE",
             "DPM_PLC_DEVICE_CONFIGURED", "DPM_PLC_DEVICE_LOST"}},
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

-- The interpreter that runs this script: the lowest entry of arg.
local function interpreter()
    local first = -1
    if arg == nil or arg[first] == nil then return "lua5.1" end
    while arg[first - 1] ~= nil do first = first - 1 end
    return arg[first]
end

-- A module of the system (cjson). A LUA_CPATH without ";;" hides the
-- interpreter's own search path: ask the interpreter for it and try again.
local function require_system(name)
    local ok, module = pcall(require, name)
    if ok then return module end
    local pipe = io.popen("env -u LUA_CPATH -u LUA_INIT " .. shell_quote(interpreter()) ..
                          " -e 'io.write(package.cpath)' 2>/dev/null")
    if pipe == nil then return nil end
    local default = pipe:read("*a") or ""
    pipe:close()
    if default == "" then return nil end
    package.cpath = package.cpath .. ";" .. default
    ok, module = pcall(require, name)
    return ok and module or nil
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

-- A table with the keys 1 to n and no others.
local function is_sequence(t)
    local n = 0
    for _ in pairs(t) do n = n + 1 end
    return n == #t
end

local function scalar(v)
    if type(v) == "string" then
        -- Bare for people; quoted where blanks at the ends or an empty text
        -- would not show.
        if v == "" or v:match("^%s") or v:match("%s$") or v:match("%c") then return string.format("%q", v) end
        return v
    end
    return tostring(v)
end

local function inline(t)
    local parts = {}
    local sequence = is_sequence(t)
    for _, k in ipairs(sorted_keys(t)) do
        local v = t[k]
        local name = ""
        if type(k) ~= "number" then name = k .. "=" elseif not sequence then name = "[" .. k .. "]=" end
        parts[#parts + 1] = name .. (type(v) == "table" and "{" .. inline(v) .. "}" or scalar(v))
    end
    return table.concat(parts, " ")
end

-- A list of hourly entries {day, hour, value}, newest first.
local function is_hourly(t)
    local first = t[1]
    return type(first) == "table" and type(first[1]) == "string" and type(first[2]) == "number" and first[3] ~= nil
end

local function at(e) return string.format("%s %02d:00", e[1], e[2]) end

local function hourly_summary(key, t)
    local head = string.format("%d h back from %s: ", #t, at(t[1]))
    if key:match("NOISE_MARGIN") then
        local low, high = t[1], t[1]
        for _, e in ipairs(t) do
            if e[3] < low[3] then low = e end
            if e[3] > high[3] then high = e end
        end
        return head .. string.format("now %s, lowest %s (%s), highest %s", tostring(t[1][3]), tostring(low[3]),
                                     at(low), tostring(high[3]))
    end
    local total, most, busy = 0, t[1], 0
    for _, e in ipairs(t) do
        total = total + e[3]
        if e[3] ~= 0 then busy = busy + 1 end
        if e[3] > most[3] then most = e end
    end
    if busy == 0 then return head .. "none" end
    return head .. string.format("total %s in %d h, most %s (%s)", tostring(total), busy, tostring(most[3]), at(most))
end

-- A per-tone series: how many groups carry a value, and their range.
local function tone_summary(t)
    local used, min, max, sum = 0, nil, nil, 0
    for _, v in ipairs(t) do
        if v ~= 0 then
            used = used + 1
            sum = sum + v
            if min == nil or v < min then min = v end
            if max == nil or v > max then max = v end
        end
    end
    if used == 0 then return string.format("%d values, all 0", #t) end
    return string.format("%d values, %d not 0: min %s, max %s, mean %.1f", #t, used, tostring(min), tostring(max),
                         sum / used)
end

local function bands_text(t)
    local parts = {}
    for _, band in ipairs(t) do
        parts[#parts + 1] = tostring(band.FIRST) .. "-" .. tostring(band.LAST)
    end
    return table.concat(parts, " ")
end

local function bridge_taps_text(t)
    if type(t.DETAIL) ~= "table" or type(t.STATS) ~= "table" then return inline(t) end
    local parts = {}
    for _, slot in ipairs(sorted_keys(t.DETAIL)) do
        local tap = t.DETAIL[slot]
        if type(tap) == "table" then
            local harmonics = type(tap.HARMONICS) == "table" and table.concat(tap.HARMONICS, " ") or ""
            parts[#parts + 1] = string.format("slot %s at %s (harmonics %s), loss DS %s US %s", tostring(slot),
                                              tostring(tap.MAIN), harmonics ~= "" and harmonics or "none",
                                              tostring(tap.LOSS_DS), tostring(tap.LOSS_US))
        end
    end
    local s = t.STATS
    local head = string.format("%s found, loss DS %s US %s", tostring(s.TOTAL_BTS), tostring(s.AGGR_LOSS_DS),
                               tostring(s.AGGR_LOSS_US))
    if #parts == 0 then return head end
    return head .. "; " .. table.concat(parts, "; ")
end

-- One value of a keyed table as a line of text.
local function value_text_of(key, v)
    if v == nil then return "-" end
    if type(v) ~= "table" then return scalar(v) end
    if is_empty(v) then return "(empty)" end
    if key == "BIT_BANDCONFIG" then return bands_text(v) end
    if key == "BRIDGE_TAPS" then return bridge_taps_text(v) end
    if is_sequence(v) then
        if is_hourly(v) then return hourly_summary(key, v) end
        local numbers = true
        for _, x in ipairs(v) do if type(x) ~= "number" then numbers = false break end end
        if numbers and #v > 32 then return tone_summary(v) end
    end
    return inline(v)
end

-- Keys in the query's order, then any others sorted.
local function ordered_keys(q, tables)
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

-- Keyed tables side by side: `variants` is a list of {label, table}. A key
-- whose value is the same in every variant shows once; otherwise each
-- variant's value is labelled, on one line when they fit, else one line each.
local function print_keyed(q, variants, indent, width)
    local tables = {}
    for i, v in ipairs(variants) do tables[i] = v[2] end
    local keys = ordered_keys(q, tables)
    width = width or 0
    for _, k in ipairs(keys) do width = math.max(width, #tostring(k)) end
    local label_width = 0
    for _, v in ipairs(variants) do label_width = math.max(label_width, #v[1]) end
    for _, k in ipairs(keys) do
        local texts, same = {}, true
        for i, v in ipairs(variants) do
            texts[i] = value_text_of(k, v[2][k])
            if texts[i] ~= texts[1] then same = false end
        end
        local name = string.format("%s%-" .. width .. "s  ", indent, tostring(k))
        if same or #variants == 1 then
            print(name .. texts[1])
        else
            local parts, length = {}, 0
            for i, v in ipairs(variants) do
                parts[i] = v[1] .. ": " .. texts[i]
                length = length + #parts[i] + 3
            end
            if length <= 60 then
                print(name .. table.concat(parts, "   "))
            else
                for i, v in ipairs(variants) do
                    local label = string.format("%-" .. label_width .. "s", v[1]) .. ": "
                    print((i == 1 and name or string.rep(" ", #name)) .. label .. texts[i])
                end
            end
        end
    end
end

local function pair_text(v)
    if v == nil then return "" end
    if type(v) == "table" then
        if v.ds ~= nil or v.us ~= nil then
            return (v.ds ~= nil and tostring(v.ds) or "-") .. " / " .. (v.us ~= nil and tostring(v.us) or "-")
        end
        return inline(v)
    end
    return tostring(v)
end

-- A value list: aligned rows of title, unit and a column per line.
local function print_value_list(rows)
    local lines = 1
    for _, row in ipairs(rows) do
        if type(row.val) == "table" then
            for line in pairs(row.val) do
                if type(line) == "number" and line > lines then lines = line end
            end
        end
    end
    local tw, uw, vw = 5, 4, {}
    for l = 1, lines do vw[l] = #("line " .. l .. " (ds / us)") end
    for _, row in ipairs(rows) do
        tw = math.max(tw, #tostring(row.title or ""))
        uw = math.max(uw, #tostring(row.unit or ""))
        for l = 1, lines do vw[l] = math.max(vw[l], #pair_text(row.val and row.val[l])) end
    end
    local head = string.format("  %-" .. tw .. "s  %-" .. uw .. "s", "title", "unit")
    for l = 1, lines do head = head .. string.format("  %-" .. vw[l] .. "s", "line " .. l .. " (ds / us)") end
    print((head:gsub("%s+$", "")))
    for _, row in ipairs(rows) do
        local s = string.format("  %-" .. tw .. "s  %-" .. uw .. "s", tostring(row.title or ""), tostring(row.unit or ""))
        if type(row.val) == "table" then
            for l = 1, lines do s = s .. string.format("  %-" .. vw[l] .. "s", pair_text(row.val[l])) end
        end
        print((s:gsub("%s+$", "")))
    end
end

-- One section per query. `keys` are the result keys of the query (a
-- direction, a DPM selector, or "all").
local function print_section(q, keys, results, errors, opts)
    local head = "== " .. q.title
    if not q.list and not q.dpm then
        head = head .. " (line " .. opts.line .. ((q.dir and opts.dir) and (", " .. opts.dir) or "") .. ")"
    end
    print(head .. " ==")

    -- Results that are texts (DPM control state and error) come first, as
    -- rows; failed or empty results are said once; the tables go side by side.
    local variants, notes = {}, {}
    local width = 0
    for _, k in ipairs(keys) do if type(results[k]) == "string" then width = math.max(width, #k) end end
    for _, k in ipairs(q.keys or {}) do width = math.max(width, #k) end
    for _, k in ipairs(keys) do
        local label = k == "all" and "" or k
        local result = results[k]
        if errors[k] then
            notes[#notes + 1] = (label ~= "" and label .. ": " or "") .. "error: " .. errors[k]
        elseif type(result) == "string" or type(result) ~= "table" then
            notes[#notes + 1] = string.format("%-" .. width .. "s  %s", label, scalar(result))
        elseif is_empty(result) then
            notes[#notes + 1] = (label ~= "" and #keys > 1) and (label .. ": no data") or "no data"
        else
            variants[#variants + 1] = {label, result}
        end
    end
    local empty = 0
    for _, k in ipairs(keys) do if not errors[k] and is_empty(results[k]) then empty = empty + 1 end end
    if empty == #keys then notes = {"no data"} end
    for _, note in ipairs(notes) do print("  " .. note) end
    if #variants > 0 then
        if q.list then
            print_value_list(variants[1][2])
        else
            print_keyed(q, variants, "  ", width)
        end
    end
    print()
end

local function result_keys(q, opts)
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
        local words = {"LIBBB_SIM_PROFILE=" .. shell_quote(opts.profile), shell_quote(interpreter()),
                       shell_quote(arg[0])}
        for _, a in ipairs(argv) do words[#words + 1] = shell_quote(a) end
        local status = os.execute(table.concat(words, " "))
        if status > 255 then status = math.floor(status / 256) end
        os.exit(status)
    end

    if opts.profile and os.getenv("LIBBB_SIM_DIR") and os.getenv("LIBBB_SIM_DIR") ~= "" then
        io.stderr:write("luadsl-dump: note: LIBBB_SIM_DIR is set, so its record files answer and --profile ",
                        "changes nothing\n")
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
        local keys = result_keys(q, opts)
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
            print_section(q, keys, results, errors, opts)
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
        local cjson = require_system("cjson")
        if not cjson then fail("--json needs the Lua module cjson (Debian: lua-cjson)", 1) end
        cjson.encode_sparse_array(true)
        local ok, text = pcall(cjson.encode, document)
        if not ok then fail("cannot write the results as JSON: " .. tostring(text), 1) end
        print(text)
    end
    os.exit(failed and 1 or 0)
end

main({...})
