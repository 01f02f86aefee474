-- luadsl.page: the DSL status page, one HTML document per line, read through
-- luadsl.queries. At the top a summary for a person (the line's health:
-- verdict and findings with their figures; state, mode, time in showtime;
-- actual and attainable rate, SNR margin, attenuation and error totals per
-- direction, named by luadsl.values); below it every query: the
-- keyed tables as rows, the value lists drawn from their rows (headings,
-- spacers, a column per line and direction), the spectrum chart with the
-- other direction's bands and the bridge taps as a table, the history chart
-- of the day or the week. The page reads and never controls the line, has no
-- script, and works in any browser, a phone's too.
--
-- The overview of the line is the first call: when the status library does
-- not answer it (an empty table, the module has logged it), the page says the
-- line is down and asks nothing else, so a failing line costs the module's
-- log one line a request.
--
-- Needs luadsl.queries, luadsl.utf8, luadsl.values, luadsl.keys, luadsl.units,
-- luadsl.health (the verdict and findings at the top of the summary);
-- luadsl.chart and luadsl.history for the charts; the module.
--
--   local page = require "luadsl.page"
--   local html = page.render({line = 1, span = "day"})          -- one line, for a server
--   local html = page.render({static = true})                   -- a file: every line, both spans
--   local status, headers, body = page.respond("GET", os.getenv("QUERY_STRING"))
--
-- options of render:
--   line      the line shown (1 or 2; default 1)
--   span      the history chart's span, "day" (default) or "week"
--   refresh   seconds between reloads (meta refresh), nil for none (default)
--   static    true for a file: every line of the device and both spans on
--             one page, linked within it instead of through the query string
--   titles, words  the value lists' texts by id, for luadsl.values where its
--             native helper cannot be loaded (see there)
--
-- Every text that comes from the module is made valid UTF-8 (luadsl.utf8)
-- and HTML-escaped where it is placed; the charts are images (data: URLs),
-- so that nothing of theirs is parsed as part of the page. A query that
-- returns an empty table shows "No data", one that raises a Lua error shows
-- the error in its section, and a section that raises while it is drawn says
-- so in its place; render itself raises no error for what the module returns.

local queries = require "luadsl.queries"
local utf8 = require "luadsl.utf8"
local values = require "luadsl.values"
local keys = require "luadsl.keys"
local units = require "luadsl.units"
local number = require "luadsl.number"

local ordered_keys = queries.ordered_keys
local shown = number.tostring

local page = {}

-- What the responses allow: images from data: URLs (the charts) and the
-- page's own style element; no script, no frames, no forms, nothing fetched.
page.CSP = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; script-src 'none'; " ..
           "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"

-- Reload intervals the query string may ask for, in seconds.
page.REFRESH_MIN, page.REFRESH_MAX = 5, 3600

local SPANS = {day = "Day", week = "Week"}
-- Section titles where the page says it otherwise than luadsl.queries.
local TITLES = {longtime = "History", summary = "Summary"}

-- ---- texts ---------------------------------------------------------------------

-- Markup characters as entities, after utf8.markup: valid UTF-8, and U+FFFD
-- for what HTML cannot hold as text (control characters, noncharacters).
local ESCAPES = {["&"] = "&amp;", ["<"] = "&lt;", [">"] = "&gt;", ['"'] = "&quot;", ["'"] = "&#39;"}
local ESCAPE_PATTERN = "[&<>\"']"

-- Any value as HTML text.
local function esc(v)
    local s = type(v) == "string" and v or shown(v)
    -- most texts have nothing to map or escape: one look for either
    if not s:find("[%c\128-\255&<>\"']") then return s end
    if s:find("[%c\128-\255]") then s = utf8.markup(s) end
    return (s:gsub(ESCAPE_PATTERN, ESCAPES))
end
page.escape = esc

-- A chart (an SVG document) as the src of an img element: percent-encoded,
-- so that the attribute holds only URL characters that neither HTML nor a
-- checker reads otherwise: every byte but the letters, digits and
-- - . _ ~ ! $ ' ( ) * + , ; = : @ / ? (the class written as ranges, which Lua
-- matches faster than the same set spelt out). The native helper does it
-- in C when it is installed (the same bytes; in Lua the two charts were a
-- third of a CGI request).
local url_encoded
local has_helper, helper = pcall(require, "luadsl_texts")
if not has_helper or type(helper) ~= "table" then helper = nil end
if helper and type(helper.percent_encoded) == "function" then
    url_encoded = helper.percent_encoded
else
    local URL_UNSAFE = "[^a-z'-;?-Z=_!$~]"
    local URL_ESCAPES = {}
    for c = 0, 255 do URL_ESCAPES[string.char(c)] = string.format("%%%02X", c) end
    url_encoded = function(s) return (s:gsub(URL_UNSAFE, URL_ESCAPES)) end
end
local SVG_URL = "data:image/svg+xml;charset=utf-8,"
local function svg_src(svg)
    return SVG_URL .. url_encoded(svg)
end
page.svg_src = svg_src

local function is_empty(t) return type(t) == "table" and next(t) == nil end

local function is_sequence(t)
    local n = 0
    for _ in pairs(t) do n = n + 1 end
    return n == #t
end

-- A value of a keyed table as text (not escaped yet).
local function value_text(v, depth)
    if type(v) ~= "table" then return shown(v) end
    if next(v) == nil then return "" end
    depth = depth or 0
    if depth > 3 then return "…" end
    local parts = {}
    if is_sequence(v) then
        -- Bands: first-last; long per-tone lists are in the chart.
        if type(v[1]) == "table" and v[1].FIRST ~= nil then
            for i, band in ipairs(v) do
                parts[i] = type(band) == "table" and (shown(band.FIRST) .. "–" .. shown(band.LAST)) or
                           value_text(band, depth + 1)
            end
            return table.concat(parts, " ")
        end
        if #v > 32 and type(v[1]) ~= "table" then return #v .. " values" end
        for i, x in ipairs(v) do
            parts[i] = type(x) == "table" and "(" .. value_text(x, depth + 1) .. ")" or shown(x)
        end
        return table.concat(parts, " ")
    end
    for _, k in ipairs(ordered_keys({}, {v})) do
        local x = v[k]
        parts[#parts + 1] = tostring(k) .. "=" .. (type(x) == "table" and "(" .. value_text(x, depth + 1) .. ")" or
                            shown(x))
    end
    return table.concat(parts, " ")
end

-- ---- the document being written ------------------------------------------------

local out
local function put(s) out[#out + 1] = s end

local function no_data() put('<p class="no-data">No data</p>\n') end

-- Keyed tables side by side: variants is a list of {label, table}. A key
-- whose value is the same in all of them has one cell across; `skip(k, v)`
-- leaves a key out (the per-tone lists that the chart shows).
local function keyed_table(q, variants, skip, texts)
    local tables = {}
    for i, v in ipairs(variants) do tables[i] = v[2] end
    local n = #variants
    put('<table class="keyed">')
    if n > 1 then
        put("<thead><tr><th>Key</th>")
        for _, v in ipairs(variants) do put("<th>" .. esc(v[1]) .. "</th>") end
        put("</tr></thead>")
    end
    put("<tbody>")
    for _, t in ipairs(texts or {}) do
        put('<tr><th scope="row">' .. esc(t[1]) .. '</th><td' .. (n > 1 and ' colspan="' .. n .. '"' or "") .. ">" ..
            esc(t[2]) .. "</td></tr>")
    end
    for _, k in ipairs(ordered_keys(q, tables)) do
        if not (skip and skip(k, tables[1][k])) then
            local cells, same = {}, true
            for i, t in ipairs(tables) do
                cells[i] = t[k] == nil and "" or value_text(t[k])
                if cells[i] ~= cells[1] then same = false end
            end
            put('<tr><th scope="row">' .. esc(k) .. "</th>")
            if same then
                put("<td" .. (n > 1 and ' colspan="' .. n .. '"' or "") .. ">" .. esc(cells[1]) .. "</td>")
            else
                for i = 1, n do put("<td>" .. esc(cells[i]) .. "</td>") end
            end
            put("</tr>")
        end
    end
    put("</tbody></table>\n")
end

-- The number of lines in a value list: its highest line number.
local list_lines = queries.list_lines

-- A value list: headings (a title without values), spacers (the title ""),
-- and value rows of title, unit and per line either ds and us or one text.
local function value_list(rows)
    local lines = math.max(1, list_lines(rows))
    local width = 2 + 2 * lines
    put('<table class="values"><thead><tr><th>Title</th><th>Unit</th>')
    for l = 1, lines do put("<th>Line " .. l .. " DS</th><th>Line " .. l .. " US</th>") end
    put("</tr></thead><tbody>")
    for _, row in ipairs(rows) do
        if type(row) == "table" then
            local title = row.title ~= nil and esc(row.title) or ""
            if type(row.val) == "table" then
                local unit = row.unit ~= nil and esc(row.unit) or ""
                put('<tr><th scope="row">' .. title .. "</th><td>" .. unit .. "</td>")
                for l = 1, lines do
                    local v = row.val[l]
                    if type(v) == "table" then
                        put("<td>" .. (v.ds ~= nil and esc(v.ds) or "") .. "</td><td>" ..
                            (v.us ~= nil and esc(v.us) or "") .. "</td>")
                    else
                        put('<td colspan="2">' .. (v ~= nil and esc(v) or "") .. "</td>")
                    end
                end
                put("</tr>")
            elseif title == "" then
                put('<tr class="spacer"><td colspan="' .. width .. '"></td></tr>')
            else
                put('<tr class="heading"><th colspan="' .. width .. '" scope="colgroup">' .. title .. "</th></tr>")
            end
        end
    end
    put("</tbody></table>\n")
end

-- The result keys (directions, DPM selectors) as the page names them.
local LABELS = {DS = "Downstream", US = "Upstream", CRNT = "Current measurement", LAST = "Last measurement",
                UI_CTRL_STATE = "UI_CTRL_STATE", UI_ERROR = "UI_ERROR"}

-- A query's results: errors and "No data" said, texts (the DPM control state
-- and error) as the first rows, the tables side by side or as a value list.
local function results_block(q, result_keys, results, errors, skip)
    local variants, texts, failed, empty = {}, {}, {}, 0
    for _, k in ipairs(result_keys) do
        local r = results[k]
        if errors[k] then
            failed[#failed + 1] = (k ~= "all" and LABELS[k] .. ": " or "") .. errors[k]
        elseif type(r) ~= "table" then
            texts[#texts + 1] = {LABELS[k] or k, r}
        elseif next(r) == nil then
            empty = empty + 1
        else
            variants[#variants + 1] = {LABELS[k] or k, r}
        end
    end
    for _, e in ipairs(failed) do put('<p class="error">Error: ' .. esc(e) .. "</p>\n") end
    if #variants == 0 and #texts == 0 then
        if #failed == 0 then no_data() end
        return
    end
    if empty > 0 and #variants > 0 and #result_keys > 1 then
        for _, k in ipairs(result_keys) do
            if is_empty(results[k]) then put('<p class="no-data">' .. esc(LABELS[k] or k) .. ": No data</p>\n") end
        end
    end
    if q.list then
        value_list(variants[1][2])
    elseif #variants == 0 then
        keyed_table(q, {{"", {}}}, nil, texts)
    else
        keyed_table(q, variants, skip, texts)
    end
end

-- Per-tone and hourly lists are drawn, not listed.
local function long_list(_, v) return type(v) == "table" and #v > 32 end

-- The document goes in as its own piece (a chart's URL is some 50 KiB:
-- not copied into a longer text once more).
local function chart_image(svg, alt, cls)
    put('<p class="chart ' .. cls .. '"><img src="' .. SVG_URL)
    put(url_encoded(svg))
    put('" alt="' .. esc(alt) .. '"></p>\n')
end

-- ---- the summary -------------------------------------------------------------------
-- What people who look after a line read first, for one line: its state and
-- mode, time in showtime, and per direction the actual and the attainable
-- rate, the SNR margin, the attenuation and the error totals. The named
-- values come from luadsl.values, each with the unit its own row shows.

-- The summary's rows: a label a person reads, and the named value (what
-- luadsl.keys knows of it: its sides, its unit kind).
local SUMMARY_ROWS = {
    {"Attainable rate", "attainable_rate"},
    {"SNR margin", "snr_margin"},
    {"Attenuation", "attenuation"},
    {"Errored seconds (ES)", "es"},
    {"Severely errored seconds (SES)", "ses"},
    {"CRC errors, total", "crc_total"},
}

-- Seconds as days, hours and minutes.
local function duration_text(seconds)
    local minutes = math.floor(seconds / 60)
    return string.format("%d d %d h %d min", math.floor(minutes / 1440), math.floor(minutes / 60) % 24, minutes % 60)
end

-- Time in showtime: SHOWTIME as delivered x the default factor of its unit
-- kind (luadsl.keys; seconds in the simulated line).
local SHOWTIME_FACTOR = units.DEFAULT[keys.QUERIES.overview.SHOWTIME.kind]
local function showtime_text(overview)
    local t = type(overview) == "table" and overview.SHOWTIME
    if type(t) ~= "number" or t < 0 or t ~= t or t == math.huge then return nil end
    return duration_text(t * SHOWTIME_FACTOR)
end

local function side_cell(v, side)
    local x = type(v) == "table" and v[side] or nil
    if type(x) == "boolean" then x = x and "yes" or "no" end
    return "<td>" .. (x ~= nil and esc(x) or "") .. "</td>"
end

local function summary_row(label, unit, v, sides)
    put('<tr><th scope="row">' .. esc(label) .. "</th><td>" .. esc(unit or "") .. "</td>")
    if sides and #sides == 1 then
        put('<td colspan="2">' .. esc(v ~= nil and v[sides[1]] or "") .. "</td>")
    else
        put(side_cell(v, "ds") .. side_cell(v, "us"))
    end
    put("</tr>")
end

-- ---- line health -------------------------------------------------------------------
-- The verdict of luadsl.health and its findings at the top of a line's
-- summary, each with the figures it rests on. A fine line shows its verdict
-- plainly; information (taps, RFI tones) stays grey, attention amber, poor
-- and down red.

local run_line -- a per-line query asked once per page (below)

local function health_block(judged)
    if type(judged) ~= "table" then return end
    local health = require "luadsl.health"
    put('<div class="health verdict-' .. esc(judged.verdict) .. '"><p class="verdict">Line health: <strong>' ..
        esc(judged.verdict) .. "</strong> – " .. esc(judged.text) .. "</p>\n")
    if #judged.findings > 0 then
        put('<ul class="findings">')
        for _, f in ipairs(judged.findings) do
            put('<li class="severity-' .. esc(f.severity) .. '" data-code="' .. esc(f.code) .. '">' ..
                '<span class="severity">' .. esc(f.severity) .. "</span> " .. esc(f.text) ..
                '<br><span class="evidence">' ..
                esc(f.code) .. (f.direction and " (" .. esc(f.direction) .. ")" or "") .. ": " ..
                esc(health.evidence_text(f)) .. "</span></li>")
        end
        put("</ul>\n")
    end
    put("</div>\n")
end

-- The judgement of line l from the results the page asks anyway (the
-- overview asked first, the value lists, the per-line queries through
-- run_line): no call of its own.
local function line_health(l, ctx, negotiated, errors, texts, named)
    local health = require "luadsl.health"
    local runs = {overview = {DS = ctx.first[l].result}, negotiated = {all = negotiated}, errors = {all = errors}}
    for _, name in ipairs({"spectrum", "longtime", "diagnosis", "expected"}) do
        local _, _, results = run_line(name, l, ctx)
        runs[name] = results
    end
    -- the named values the summary read (a second read of the lists would
    -- compile their readers, which a request does not need)
    return health.judge(health.from_runs(l, runs), {titles = texts.titles, words = texts.words, named = named})[l]
end

-- The overview's actual rate: its key of each direction (luadsl.keys).
local ACTUAL_RATE = keys.PAIRS.overview.ACT_DATA_RATE

-- The actual rate of one side; in showtime a rate of 0 is no reading.
local function actual_rate(overview, side)
    local rate = overview[ACTUAL_RATE[side]]
    if rate == 0 and overview.STATE == "SHOWTIME" then return "no reading" end
    return rate
end

-- The summary of one line: overview is its downstream overview, named its
-- named values (luadsl.values), unit_of the units of their rows.
local function summary(line, overview, named, unit_of, ctx, judged)
    named = named or {}
    overview = type(overview) == "table" and overview or {}
    put('<div class="summary" id="summary-line-' .. line .. '">\n')
    if ctx.many then put("<h3>Line " .. line .. "</h3>\n") end
    health_block(judged)
    put('<dl class="state">')
    put("<dt>State</dt><dd>" .. esc(overview.STATE ~= nil and overview.STATE or "unknown") .. "</dd>")
    if overview.MODE ~= nil then put("<dt>Mode</dt><dd>" .. esc(overview.MODE) .. "</dd>") end
    local showtime = showtime_text(overview)
    if showtime then put("<dt>Time in showtime</dt><dd>" .. showtime .. "</dd>") end
    put("</dl>\n")
    put('<table class="summary"><thead><tr><th></th><th>Unit</th><th>Downstream</th><th>Upstream</th></tr></thead>' ..
        "<tbody>")
    local actual = {ds = actual_rate(overview, "ds"), us = actual_rate(overview, "us")}
    summary_row("Actual rate", "as delivered", actual)
    for _, r in ipairs(SUMMARY_ROWS) do
        local key = keys.VALUES[r[2]]
        summary_row(r[1], unit_of[r[2]], named[r[2]], key and key.sides)
    end
    put("</tbody></table>\n</div>\n")
end

-- ---- bridge taps -------------------------------------------------------------------

local function is_bridge_taps(t)
    return type(t) == "table" and type(t.STATS) == "table" and type(t.DETAIL) == "table"
end

-- The slots of a DETAIL table in order (it is keyed by slot, not a list).
local function slots_of(detail)
    local slots = {}
    for slot in pairs(detail) do
        if type(slot) == "number" then slots[#slots + 1] = slot end
    end
    table.sort(slots)
    return slots
end

-- A direction's bridge taps as a small table: a row per tap, and the totals.
-- Positions are in the bit-loading series, losses in the unit of the
-- library's loss reference.
local function bridge_taps_table(t, label)
    put('<table class="bridge-taps"><caption>Bridge taps' .. (label and " – " .. esc(label) or "") ..
        "</caption><thead><tr><th>Slot</th><th>Main</th><th>Harmonics</th><th>Loss DS</th><th>Loss US</th></tr>" ..
        "</thead><tbody>")
    for _, slot in ipairs(slots_of(t.DETAIL)) do
        local tap = t.DETAIL[slot]
        if type(tap) == "table" then
            put("<tr><td>" .. esc(slot) .. "</td><td>" .. esc(tap.MAIN ~= nil and tap.MAIN or "") .. "</td><td>" ..
                esc(value_text(tap.HARMONICS or "")) .. "</td><td>" .. esc(tap.LOSS_DS ~= nil and tap.LOSS_DS or "") ..
                "</td><td>" .. esc(tap.LOSS_US ~= nil and tap.LOSS_US or "") .. "</td></tr>")
        end
    end
    local st = t.STATS
    put('<tr class="total"><th scope="row">Total</th><td colspan="2">' ..
        esc(st.TOTAL_BTS ~= nil and st.TOTAL_BTS or "") .. " found</td><td>" ..
        esc(st.AGGR_LOSS_DS ~= nil and st.AGGR_LOSS_DS or "") .. "</td><td>" ..
        esc(st.AGGR_LOSS_US ~= nil and st.AGGR_LOSS_US or "") .. "</td></tr></tbody></table>\n")
end

-- The bridge taps of the spectrum's results: one table where the directions
-- agree, else one per direction.
local function bridge_taps(results)
    local ds, us = type(results.DS) == "table" and results.DS.BRIDGE_TAPS,
                   type(results.US) == "table" and results.US.BRIDGE_TAPS
    if is_bridge_taps(ds) and is_bridge_taps(us) and value_text(ds) == value_text(us) then
        bridge_taps_table(ds)
        return
    end
    if is_bridge_taps(ds) then bridge_taps_table(ds, "Downstream") end
    if is_bridge_taps(us) then bridge_taps_table(us, "Upstream") end
end

-- In the spectrum's table: neither the per-tone lists nor the bridge taps
-- (the key of that form in luadsl.keys), which have a table of their own.
local SPECTRUM = keys.QUERIES.spectrum
local function drawn_apart(k, v)
    return long_list(k, v) or (SPECTRUM[k] ~= nil and SPECTRUM[k].form == "bridge_taps" and is_bridge_taps(v))
end

-- ---- sections ----------------------------------------------------------------------

local BY_NAME = queries.BY_NAME

local function run(name, opts)
    local q = BY_NAME[name]
    local results, errors = queries.run(q, opts)
    return q, queries.keys(q, opts), results, errors
end

-- A per-line query of a line, asked once per page: the summary's health
-- and the query's own section read the same results.
function run_line(name, line, ctx)
    local key = name .. "-" .. line
    local r = ctx.runs[key]
    if r == nil then
        r = {run(name, {line = line})}
        ctx.runs[key] = r
    end
    return r[1], r[2], r[3], r[4]
end

-- The overview of a line: the downstream call was asked first (ctx.first),
-- the upstream one is asked now.
local function run_overview(line, ctx)
    local q = BY_NAME.overview
    local first = ctx.first[line]
    local results, errors = {DS = first.result}, {DS = first.error}
    results.US, errors.US = queries.call(q.fn, line, "US")
    return q, queries.keys(q, {}), results, errors
end

local function heading(level, id, text)
    put("<h" .. level .. ' id="' .. id .. '">' .. esc(text) .. "</h" .. level .. ">\n")
end

-- One per-line section (overview, spectrum, history, diagnosis, expected
-- performance) for one line; under a heading of its own when the page shows
-- several lines.
local function line_part(name, line, ctx)
    local q, result_keys, results, errors
    if name == "overview" and ctx.first[line] then
        q, result_keys, results, errors = run_overview(line, ctx)
    else
        q, result_keys, results, errors = run_line(name, line, ctx)
    end
    local suffix = ctx.many and ("-line-" .. line) or ""
    if ctx.many then heading(3, name .. suffix, (TITLES[name] or q.title) .. " – line " .. line) end
    if name == "spectrum" then
        local ds, us = results.DS, results.US
        results_block(q, result_keys, results, errors, drawn_apart)
        bridge_taps(results)
        local function chart_of(dir, this, other)
            if is_empty(this) or type(this) ~= "table" then return end
            local svg = require("luadsl.chart").render(this, {
                title = "Line " .. line .. " " .. (dir == "DS" and "downstream" or "upstream"), direction = dir,
                other_bands = type(other) == "table" and other.BIT_BANDCONFIG or nil})
            chart_image(svg, "Spectrum of line " .. line .. " " .. (dir == "DS" and "downstream" or "upstream") ..
                        ": bit loading and SNR per tone, with the bands of both directions", "spectrum")
        end
        chart_of("DS", ds, us)
        -- G.fast has a list per direction on the same tones: both pictures.
        if type(us) == "table" and us.MODE == "GFAST" then chart_of("US", us, ds) end
    elseif name == "longtime" then
        -- A direction that failed or has nothing is drawn as empty.
        local ds = type(results.DS) == "table" and results.DS or {}
        local us = type(results.US) == "table" and results.US or {}
        for _, k in ipairs(result_keys) do
            if errors[k] then put('<p class="error">Error: ' .. esc(LABELS[k] .. ": " .. errors[k]) .. "</p>\n") end
        end
        if next(ds) == nil and next(us) == nil then
            if not errors.DS and not errors.US then no_data() end
            return
        end
        local spans = ctx.static and {"day", "week"} or {ctx.span}
        if not ctx.static then
            put('<p class="spans">')
            for i, s in ipairs({"day", "week"}) do
                if i > 1 then put(" | ") end
                if s == ctx.span then
                    put('<strong>' .. SPANS[s] .. "</strong>")
                else
                    put('<a href="' .. ctx.href({line = line, span = s}) .. '">' .. SPANS[s] .. "</a>")
                end
            end
            put("</p>\n")
        end
        for _, s in ipairs(spans) do
            local svg = require("luadsl.history").render(ds, us, {
                span = s, width = 960, height = 320,
                title = "Line " .. line .. ": the last " .. s .. ", per hour"})
            chart_image(svg, "History of line " .. line .. " over the last " .. s .. ", per hour", "history-" .. s)
        end
    else
        results_block(q, result_keys, results, errors)
    end
end

local function device_part(name)
    local q, result_keys, results, errors = run(name, {})
    results_block(q, result_keys, results, errors)
end

local ORDER = {"overview", "bonding", "negotiated", "errors", "spectrum", "longtime", "equipment", "diagnosis",
               "expected", "dpm"}

local STYLE = [[
body{font-family:sans-serif;margin:1em auto;max-width:70em;padding:0 1em;color:#222;background:#fff}
h1{font-size:1.5em}h2{font-size:1.2em;border-bottom:1px solid #ccc;margin-top:1.6em}h3{font-size:1em}
nav p{margin:.3em 0}table{border-collapse:collapse;margin:.5em 0}
th,td{border:1px solid #ddd;padding:.2em .6em;text-align:left;vertical-align:top}th{overflow-wrap:anywhere}
thead th{background:#f2f2f2}tr.heading th{background:#e8eef6}tr.spacer td{border:0;height:.6em}
table.values td{text-align:right}.no-data{color:#666;font-style:italic}.error{color:#a5281b}
.chart img{max-width:100%;height:auto;border:1px solid #eee}footer{margin-top:2em;color:#666;font-size:.9em}
td{overflow-wrap:break-word}table.values td{white-space:nowrap}
.summary dl{display:grid;grid-template-columns:max-content auto;gap:.1em .8em;margin:.5em 0}
.summary dt{font-weight:bold}.summary dd{margin:0}table.summary td{text-align:right}
table.summary td,table.summary th{overflow-wrap:normal}
table.bridge-taps caption{text-align:left;font-weight:bold;padding:.2em 0}.down{font-weight:bold;color:#a5281b}
.health{margin:.5em 0;padding:.3em .6em;border-left:.3em solid #9bb}.health p{margin:.2em 0}
.verdict-attention{border-color:#c80}.verdict-poor,.verdict-down{border-color:#a5281b}
.findings{margin:.2em 0;padding-left:1.2em}.findings li{margin:.2em 0}.findings .evidence{color:#555;font-size:.9em}
.findings .severity{font-weight:bold}.severity-info,.severity-info .severity{color:#555;font-weight:normal}
.severity-attention .severity{color:#8a5a00}.severity-poor .severity,.severity-down .severity{color:#a5281b}
@media (max-width:40em){body{padding:0 .4em;font-size:15px}th,td{padding:.15em .3em}td{overflow-wrap:anywhere}
table.summary{font-size:.9em}table.summary td{overflow-wrap:normal}}
]]

-- The options of render in the forms it uses: whole numbers from 1, whatever
-- a caller passes.
local function checked_options(opts)
    local line = tonumber(opts.line)
    if not line or line < 1 or line ~= math.floor(line) or line > 255 then line = 1 end
    local refresh = tonumber(opts.refresh)
    if refresh and (refresh < 1 or refresh ~= refresh) then refresh = nil end
    refresh = refresh and math.floor(math.min(refresh, 86400))
    return line, refresh, opts.span == "week" and "week" or "day"
end

-- The head of the document and the page's header with its navigation.
local function page_head(ctx, opts, count)
    local line, refresh, span = ctx.line, ctx.refresh, ctx.span
    put('<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">\n')
    put('<meta name="viewport" content="width=device-width, initial-scale=1">\n')
    if opts.static then
        -- A file has no headers: its policy in a meta element, which
        -- cannot say frame-ancestors.
        local policy = page.CSP:gsub("; frame%-ancestors 'none'", "")
        put('<meta http-equiv="Content-Security-Policy" content="' .. esc(policy) .. '">\n')
    end
    if refresh then put('<meta http-equiv="refresh" content="' .. string.format("%d", refresh) .. '">\n') end
    put("<title>DSL status" .. (opts.static and "" or (" – line " .. line)) .. "</title>\n")
    put("<style>\n" .. STYLE .. "</style>\n</head>\n<body>\n<header><h1>DSL status" ..
        (ctx.many and "" or (" – line " .. line)) .. "</h1>\n")
    local nav_at = #out + 1
    if count > 1 or line > 1 then
        put('<p class="lines">')
        for l = 1, math.max(count, line) do
            if l > 1 then put(" | ") end
            if opts.static then
                put('<a href="#overview-line-' .. l .. '">Line ' .. l .. "</a>")
            elseif l == line then
                put("<strong>Line " .. l .. "</strong>")
            else
                put('<a href="' .. ctx.href({line = l}) .. '">Line ' .. l .. "</a>")
            end
        end
        put("</p>")
    end
    if not opts.static then
        put('<p class="refresh">')
        if refresh then
            put("Reloads every " .. string.format("%d", refresh) .. ' s: <a href="' ..
                ctx.href({line = line, refresh = false}) .. '">stop</a>')
        else
            put('Reload: <a href="?line=' .. line .. "&amp;span=" .. span .. '&amp;refresh=30">every 30 s</a>')
        end
        put("</p>")
    end
    if #out >= nav_at then
        table.insert(out, nav_at, "<nav>")
        put("</nav>")
    end
    put("</header>\n<main>\n")
end

local FOOTER = "</main>\n<footer><p>Read-only: this page shows the line and changes nothing. Values and texts as " ..
               "the status library delivers them.</p></footer>\n</body></html>\n"

-- One section under its heading. What raises while it is drawn (not
-- expected: the queries' errors are caught where they are asked) takes back
-- what the section had written and is said in its place, and the page goes on.
local function section(name, draw)
    put('<section id="' .. name .. '-section">\n')
    heading(2, name, TITLES[name] or BY_NAME[name].title)
    local mark = #out
    local ok, err = pcall(draw)
    if not ok then
        for i = #out, mark + 1, -1 do out[i] = nil end
        put('<p class="error">This section could not be drawn: ' .. esc(err) .. "</p>\n")
    end
    put("</section>\n")
end

-- The page of a line whose status library does not answer: the sections,
-- each saying that it was not asked.
local function down_page(ctx, opts)
    page_head(ctx, opts, 1)
    put('<p class="down">Line ' .. ctx.line .. " is down: the status library does not answer. " ..
        "Nothing else was asked.</p>\n")
    for _, name in ipairs(ORDER) do
        section(name, function() put('<p class="no-data">Not asked</p>\n') end)
    end
    put(FOOTER)
end

-- The first call of a page: the overview of its line, downstream. An empty
-- table is a status library that does not answer (the overview always has
-- its STATE otherwise; the module has logged the failure).
local function ask_first(line)
    local result, err = queries.call(BY_NAME.overview.fn, line, "DS")
    return {result = result, error = err, down = is_empty(result)}
end

-- Every section of the page for the lines shown.
local function line_page(ctx, opts)
    local nq, nkeys, nresults, nerrors = run("negotiated", {})
    local eq, ekeys, eresults, eerrors = run("errors", {})
    local count = queries.line_count(nil, nresults.all, eresults.all)
    local lines = {ctx.line}
    if opts.static then
        lines = {}
        for l = 1, count do lines[l] = l end
    end
    ctx.many = #lines > 1
    for _, l in ipairs(lines) do ctx.first[l] = ctx.first[l] or ask_first(l) end
    page_head(ctx, opts, count)
    section("summary", function()
        local texts = {titles = opts.titles, words = opts.words}
        local named, unit_of = values.read(nresults.all, eresults.all, texts), values.units(nresults.all, nil, texts)
        for _, l in ipairs(lines) do
            local judged = line_health(l, ctx, nresults.all, eresults.all, texts, named)
            summary(l, ctx.first[l].result, named[l], unit_of, ctx, judged)
        end
    end)
    for _, name in ipairs(ORDER) do
        local q = BY_NAME[name]
        section(name, function()
            if name == "negotiated" then
                results_block(nq, nkeys, nresults, nerrors)
            elseif name == "errors" then
                results_block(eq, ekeys, eresults, eerrors)
            elseif q.line then
                for _, l in ipairs(lines) do line_part(name, l, ctx) end
            else
                device_part(name)
            end
        end)
    end
    put(FOOTER)
end


-- The page: see the head of this file for the options. opts.down (from
-- page.respond): the status library did not answer, nothing is asked.
function page.render(opts)
    opts = type(opts) == "table" and opts or {}
    local line, refresh, span = checked_options(opts)
    local ctx = {many = false, static = opts.static, span = span, line = line, refresh = refresh, first = {},
                 runs = {}}
    ctx.href = function(p)
        local s = "?line=" .. p.line .. "&amp;span=" .. (p.span or span)
        if p.refresh ~= false and refresh then s = s .. "&amp;refresh=" .. refresh end
        return s
    end
    out = {}
    local ok, err = pcall(function()
        local first = not opts.down and ask_first(line)
        if not first or first.down then
            down_page(ctx, opts)
        else
            ctx.first[line] = first
            line_page(ctx, opts)
        end
    end)
    if not ok then
        -- Not expected; still a page, not a traceback.
        out = {'<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>DSL status</title></head>\n',
               '<body><p class="error">The page could not be drawn: ', esc(err), "</p></body></html>\n"}
    end
    local html = table.concat(out)
    out = nil
    return html
end

-- The line count of the device (luadsl.queries.line_count).
function page.line_count()
    return queries.line_count()
end

-- ---- requests ----------------------------------------------------------------------

-- The query string of a request: line (1 or 2), span (day or week) and
-- refresh (seconds), each at most once, in exactly these forms; anything
-- else is refused. Returns the options or nil and why.
function page.parse_query(qs)
    local opts = {line = 1, span = "day"}
    if qs == nil or qs == "" then return opts end
    if #qs > 64 then return nil, "query string too long" end
    local seen = {}
    for pair in (qs .. "&"):gmatch("([^&]*)&") do
        local key, value = pair:match("^([a-z]+)=([0-9a-z]*)$")
        if not key or seen[key] then return nil, "bad query string" end
        seen[key] = true
        if key == "line" then
            if value ~= "1" and value ~= "2" then return nil, "line must be 1 or 2" end
            opts.line = tonumber(value)
        elseif key == "span" then
            if not SPANS[value] then return nil, "span must be day or week" end
            opts.span = value
        elseif key == "refresh" then
            if value == "off" then
                opts.refresh = nil
            else
                local n = value:match("^[1-9][0-9]?[0-9]?[0-9]?$") and tonumber(value)
                if not n or n < page.REFRESH_MIN or n > page.REFRESH_MAX then
                    return nil, "refresh must be off or " .. page.REFRESH_MIN .. " to " .. page.REFRESH_MAX ..
                                " seconds"
                end
                opts.refresh = n
            end
        else
            return nil, "unknown parameter"
        end
    end
    return opts
end

-- The headers of every response.
function page.headers(content_type)
    return {
        {"Content-Type", content_type or "text/html; charset=utf-8"},
        {"Content-Security-Policy", page.CSP},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    }
end

-- One request: status line text, headers and body. GET and HEAD only (the
-- page changes nothing); a bad query string is a 400 that names no input.
function page.respond(method, query_string)
    if method ~= "GET" and method ~= "HEAD" then
        local headers = page.headers("text/plain; charset=utf-8")
        headers[#headers + 1] = {"Allow", "GET, HEAD"}
        return "405 Method Not Allowed", headers, "This page is read-only: GET or HEAD.\n"
    end
    local opts, why = page.parse_query(query_string)
    if not opts then return "400 Bad Request", page.headers("text/plain; charset=utf-8"), why .. "\n" end
    if opts.line > 1 then
        -- Whether the device has the line: the bonding information is the
        -- first call, and when the status library does not answer it, the
        -- line is not one it reports (nothing else is asked).
        local bonding = queries.call("getBondedInfo", 1, "DS")
        if is_empty(bonding) then
            return "404 Not Found", page.headers("text/plain; charset=utf-8"),
                   "The status library reports no line " .. opts.line .. ".\n"
        elseif queries.line_count(bonding) < opts.line then
            return "404 Not Found", page.headers("text/plain; charset=utf-8"),
                   "This device has no line " .. opts.line .. ".\n"
        end
    end
    return "200 OK", page.headers(), page.render(opts)
end

-- The response as a CGI program writes it.
function page.cgi_text(status, headers, body, head_only)
    local parts = {"Status: " .. status .. "\r\n"}
    for _, h in ipairs(headers) do parts[#parts + 1] = h[1] .. ": " .. h[2] .. "\r\n" end
    parts[#parts + 1] = "Content-Length: " .. #body .. "\r\n\r\n"
    if not head_only then parts[#parts + 1] = body end
    return table.concat(parts)
end

return page
