-- luadsl.text: the text form of query results, as luadsl-dump prints them for
-- people: keyed tables as rows in reading order, both directions side by side
-- where they differ, per-tone lists and hourly statistics summarised, value
-- lists as aligned rows of title, unit and one column per line.
--
--   local text = require "luadsl.text"
--   io.write(text.section(q, keys, results, errors, opts))
--
-- q is a row of luadsl.queries.LIST, keys/results/errors are what
-- luadsl.queries.keys and luadsl.queries.run give for opts ({line, dir}).
--
-- Every text reaches the terminal through one mapping, text.shown: valid
-- UTF-8, and U+FFFD for every control character and noncharacter
-- (luadsl.utf8.terminal), so that a text of the exchange or the localization
-- can neither send an escape sequence nor break or overwrite a row: one row
-- is one line. Columns are aligned by characters, at any width.
--
--   io.write(text.values_section(values.read(negotiated, errors)))
--
-- values_section shows the named values of luadsl.values: a row per name in
-- the order of luadsl.keys.VALUE_ORDER, with the unit kind of its row
-- (luadsl.keys.VALUES) and a column per line.
--
--   io.write(text.health_section(health.judge(results)[1], 1))
--
-- health_section shows the judgement of luadsl.health for a line.
--
-- Needs: luadsl.utf8, luadsl.queries, luadsl.keys; luadsl.health for health_section.

local utf8 = require "luadsl.utf8"
local queries = require "luadsl.queries"
local key_table = require "luadsl.keys"
local number = require "luadsl.number"

local text = {}

local concat, rep = table.concat, string.rep

-- ---- texts and columns ----------------------------------------------------------

-- Any value as terminal text: the one mapping of every output of this module.
local function shown(v)
    return utf8.terminal(type(v) == "string" and v or number.tostring(v))
end
text.shown = shown

-- The number of characters of a shown text (valid UTF-8: every byte that
-- does not continue a sequence starts a character).
local function length(s)
    local _, n = s:gsub("[^\128-\191]", "")
    return n
end

-- s followed by blanks up to `width` characters (s as it is when longer).
local function pad(s, width)
    local n = length(s)
    if n >= width then return s end
    return s .. rep(" ", width - n)
end

-- A text value bare for people; in double quotes (with \ before " and \
-- inside) where it would not show as it is: empty, a blank at either end,
-- or a leading quote of its own.
local function quoted(s)
    if s == "" or s:find("^[%s\"]") or s:find("%s$") then
        return '"' .. s:gsub('[\\"]', "\\%0") .. '"'
    end
    return s
end

local function scalar(v)
    if type(v) == "string" then return quoted(shown(v)) end
    return shown(v)
end

-- ---- tables -----------------------------------------------------------------------

local function is_empty(t) return type(t) == "table" and next(t) == nil end

-- A value list without a value row (headings and spacers only) shows
-- nothing of the line.
local function has_values(rows)
    for _, row in ipairs(rows) do
        if type(row) == "table" and type(row.val) == "table" then return true end
    end
    return false
end

local function sorted_keys(t)
    local keys = {}
    for k in pairs(t) do keys[#keys + 1] = k end
    table.sort(keys, function(a, b)
        if type(a) == type(b) and (type(a) == "number" or type(a) == "string") then return a < b end
        if type(a) == "number" then return true end
        if type(b) == "number" then return false end
        return tostring(a) < tostring(b)
    end)
    return keys
end

-- A table with the keys 1 to n and no others.
local function is_sequence(t)
    local n = 0
    for _ in pairs(t) do n = n + 1 end
    return n == #t
end

local function inline(t)
    local parts = {}
    local sequence = is_sequence(t)
    for _, k in ipairs(sorted_keys(t)) do
        local v = t[k]
        local name = ""
        if type(k) ~= "number" then name = shown(k) .. "=" elseif not sequence then name = "[" .. k .. "]=" end
        parts[#parts + 1] = name .. (type(v) == "table" and "{" .. inline(v) .. "}" or scalar(v))
    end
    return concat(parts, " ")
end

-- ---- summaries ----------------------------------------------------------------

-- A list of hourly entries {day, hour, value}, newest first.
local function is_hourly(t)
    local first = t[1]
    return type(first) == "table" and type(first[1]) == "string" and type(first[2]) == "number" and
               type(first[3]) == "number"
end

-- The hour of an entry as people write it: "Thu 09:00".
local function at(e)
    return (key_table.DAY_NAMES[e[1]] or shown(e[1])) .. " " .. string.format("%02d:00", e[2])
end

-- A margin per hour: now, the lowest (the newest hour of it) and the highest.
local function margin_summary(t)
    local low, high = t[1], t[1]
    for _, e in ipairs(t) do
        if e[3] < low[3] then low = e end
        if e[3] > high[3] then high = e end
    end
    return "now " .. shown(t[1][3]) .. ", lowest " .. shown(low[3]) .. " (" .. at(low) .. "), highest " ..
               shown(high[3])
end

-- A count per hour: the total, the hours with a count, the most in an hour.
local function count_summary(t)
    local total, most, busy = 0, t[1], 0
    for _, e in ipairs(t) do
        total = total + e[3]
        if e[3] ~= 0 then busy = busy + 1 end
        if e[3] > most[3] then most = e end
    end
    if busy == 0 then return "none" end
    return "total " .. shown(total) .. " in " .. busy .. " h, most " .. shown(most[3]) .. " (" .. at(most) .. ")"
end

-- What luadsl.keys says of a key of query q (nil: it describes no such key).
local function facts_of(q, key)
    local of_query = key_table.QUERIES[q.name]
    return of_query and of_query[key]
end

-- A key of query q whose values are margins (its unit kind in luadsl.keys).
local function is_margin(q, key)
    local d = facts_of(q, key)
    return d ~= nil and d.kind == "margin"
end

local function hourly_summary(q, key, t)
    local head = #t .. " h back from " .. at(t[1]) .. ": "
    if is_margin(q, key) then return head .. margin_summary(t) end
    return head .. count_summary(t)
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
    if used == 0 then return #t .. " values, all 0" end
    return string.format("%d values, %d not 0: min %s, max %s, mean %.1f", #t, used, shown(min), shown(max),
                         sum / used)
end

local function bands_text(t)
    local parts = {}
    for _, band in ipairs(t) do
        parts[#parts + 1] = shown(band.FIRST) .. "-" .. shown(band.LAST)
    end
    return concat(parts, " ")
end

local function bridge_taps_text(t)
    if type(t.DETAIL) ~= "table" or type(t.STATS) ~= "table" then return inline(t) end
    local parts = {}
    for _, slot in ipairs(sorted_keys(t.DETAIL)) do
        local tap = t.DETAIL[slot]
        if type(tap) == "table" then
            local harmonics = type(tap.HARMONICS) == "table" and inline(tap.HARMONICS) or ""
            parts[#parts + 1] = "slot " .. shown(slot) .. " at " .. shown(tap.MAIN) .. " (harmonics " ..
                                    (harmonics ~= "" and harmonics or "none") .. "), loss DS " ..
                                    shown(tap.LOSS_DS) .. " US " .. shown(tap.LOSS_US)
        end
    end
    local s = t.STATS
    local head = shown(s.TOTAL_BTS) .. " found, loss DS " .. shown(s.AGGR_LOSS_DS) .. " US " ..
                     shown(s.AGGR_LOSS_US)
    if #parts == 0 then return head end
    return head .. "; " .. concat(parts, "; ")
end

local function all_numbers(t)
    for _, x in ipairs(t) do if type(x) ~= "number" then return false end end
    return true
end

-- One value of a keyed table of query q as a line of text.
local function value_text_of(q, key, v)
    if v == nil then return "-" end
    if type(v) ~= "table" then return scalar(v) end
    if is_empty(v) then return "(empty)" end
    local form = (facts_of(q, key) or {}).form
    if form == "bands" then return bands_text(v) end
    if form == "bridge_taps" then return bridge_taps_text(v) end
    if is_sequence(v) then
        if is_hourly(v) then return hourly_summary(q, key, v) end
        if #v > 32 and all_numbers(v) then return tone_summary(v) end
    end
    return inline(v)
end

-- ---- sections ---------------------------------------------------------------------

-- Keyed tables side by side: `variants` is a list of {label, table}. A key
-- whose value is the same in every variant shows once; otherwise each
-- variant's value is labelled, on one line when they fit, else one line each.
local function print_keyed(emit, q, variants, indent, width)
    local tables = {}
    for i, v in ipairs(variants) do tables[i] = v[2] end
    local keys = queries.ordered_keys(q, tables)
    local names = {}
    for i, k in ipairs(keys) do
        names[i] = shown(k)
        width = math.max(width, length(names[i]))
    end
    local label_width = 0
    for _, v in ipairs(variants) do label_width = math.max(label_width, length(v[1])) end
    for i, k in ipairs(keys) do
        local texts, same = {}, true
        for j, v in ipairs(variants) do
            texts[j] = value_text_of(q, k, v[2][k])
            if texts[j] ~= texts[1] then same = false end
        end
        local name = indent .. pad(names[i], width) .. "  "
        if same or #variants == 1 then
            emit(name .. texts[1])
        else
            local parts, size = {}, 0
            for j, v in ipairs(variants) do
                parts[j] = v[1] .. ": " .. texts[j]
                size = size + length(parts[j]) + 3
            end
            if size <= 60 then
                emit(name .. concat(parts, "   "))
            else
                local blank = rep(" ", length(name))
                for j, v in ipairs(variants) do
                    emit((j == 1 and name or blank) .. pad(v[1], label_width) .. ": " .. texts[j])
                end
            end
        end
    end
end

-- One line's cell of a value row: "ds / us" (a missing side as "-"), or the
-- value itself for a row without direction.
local function cell_text(v)
    if v == nil then return "" end
    if type(v) == "table" then
        if v.ds ~= nil or v.us ~= nil then
            return (v.ds ~= nil and scalar(v.ds) or "-") .. " / " .. (v.us ~= nil and scalar(v.us) or "-")
        end
        return inline(v)
    end
    return scalar(v)
end

-- Aligned rows: each row a list of cells, each column as wide as its widest
-- cell; the blanks at a row's end are left off.
local function print_columns(emit, rows, indent)
    local widths = {}
    for _, row in ipairs(rows) do
        for c, cell in ipairs(row) do widths[c] = math.max(widths[c] or 0, length(cell)) end
    end
    for _, row in ipairs(rows) do
        local parts = {}
        for c, cell in ipairs(row) do parts[c] = pad(cell, widths[c]) end
        emit((indent .. concat(parts, "  ")):gsub("%s+$", ""))
    end
end

-- A value list: aligned rows of title, unit and a column per line.
local function print_value_list(emit, rows)
    local lines = math.max(1, queries.list_lines(rows))
    local table_rows = {{"title", "unit"}}
    for l = 1, lines do table_rows[1][l + 2] = "line " .. l .. " (ds / us)" end
    for _, row in ipairs(rows) do
        if type(row) == "table" then
            local cells = {row.title ~= nil and shown(row.title) or "", row.unit ~= nil and shown(row.unit) or ""}
            if type(row.val) == "table" then
                for l = 1, lines do cells[l + 2] = cell_text(row.val[l]) end
            end
            table_rows[#table_rows + 1] = cells
        end
    end
    print_columns(emit, table_rows, "  ")
end

-- The rows of the results that are not tables (DPM control state and
-- error), failed and empty results, and the tables to show side by side.
local function sort_results(q, keys, results, errors)
    local variants, notes = {}, {}
    local width = 0
    for _, k in ipairs(keys) do if type(results[k]) == "string" then width = math.max(width, length(k)) end end
    for _, k in ipairs(q.keys or {}) do width = math.max(width, length(k)) end
    local empty = 0
    for _, k in ipairs(keys) do
        local label = k == "all" and "" or k
        local result = results[k]
        if errors[k] then
            notes[#notes + 1] = (label ~= "" and label .. ": " or "") .. "error: " .. shown(errors[k])
        elseif type(result) ~= "table" then
            notes[#notes + 1] = pad(label, width) .. "  " .. scalar(result)
        elseif is_empty(result) or (q.list and not has_values(result)) then
            empty = empty + 1
            notes[#notes + 1] = (label ~= "" and #keys > 1) and (label .. ": no data") or "no data"
        else
            variants[#variants + 1] = {label, result}
        end
    end
    if empty == #keys then notes = {"no data"} end
    return variants, notes, width
end

-- A section's heading. Only the queries that depend on the line name it
-- (luadsl.queries: the `line` flag); bonding and equipment answer the same
-- for every line.
local function heading(q, opts)
    local head = "== " .. q.title
    if q.line then
        head = head .. " (line " .. opts.line .. ((q.dir and opts.dir) and (", " .. opts.dir) or "") .. ")"
    end
    return head .. " =="
end

-- One section per query. `keys` are the result keys of the query (a
-- direction, a DPM selector, or "all").
local function print_section(emit, q, keys, results, errors, opts)
    emit(heading(q, opts))
    local variants, notes, width = sort_results(q, keys, results, errors)
    for _, note in ipairs(notes) do emit("  " .. note) end
    if #variants > 0 then
        if q.list then
            print_value_list(emit, variants[1][2])
        else
            print_keyed(emit, q, variants, "  ", width)
        end
    end
    emit("")
end

-- One section: its heading, then the results, as one text ending in a blank line.
function text.section(q, keys, results, errors, opts)
    local lines = {}
    print_section(function(s) lines[#lines + 1] = s end, q, keys, results, errors, opts or {line = 1})
    return concat(lines, "\n") .. "\n"
end

-- The section of a query whose text could not be made: its heading and why.
function text.failed_section(q, message, opts)
    return heading(q, opts or {line = 1}) .. "\n  error: " .. shown(message) .. "\n\n"
end

-- ---- named values ---------------------------------------------------------------

-- One line's cell of a named value: "ds / us" for a value with sides (a
-- missing side as "-"), else the value itself.
local function named_cell(described, v)
    if v == nil then return "" end
    if described and described.sides and type(v) == "table" then
        return (v.ds ~= nil and scalar(v.ds) or "-") .. " / " .. (v.us ~= nil and scalar(v.us) or "-")
    end
    if type(v) == "table" then return inline(v) end
    return scalar(v)
end

-- The named values of luadsl.values (v[1], v[2], v.unidentified) as a
-- section: a row per name, its unit kind, a column per line.
function text.values_section(v)
    local lines = {"== Named values =="}
    local columns = (v and v[2]) and 2 or 1
    local rows = {{"name", "kind"}}
    for l = 1, columns do rows[1][l + 2] = "line " .. l .. " (ds / us)" end
    for _, name in ipairs(key_table.VALUE_ORDER) do
        local described = key_table.VALUES[name]
        local row = {name, described.kind or ""}
        local shown_any = false
        for l = 1, columns do
            local value = v and v[l] and v[l][name]
            row[l + 2] = named_cell(described, value)
            if value ~= nil then shown_any = true end
        end
        if shown_any then rows[#rows + 1] = row end
    end
    if #rows == 1 then
        lines[#lines + 1] = "  no data"
    else
        print_columns(function(s) lines[#lines + 1] = s end, rows, "  ")
    end
    if v and v.unidentified and v.unidentified > 0 then
        lines[#lines + 1] = "  rows not identified: " .. shown(v.unidentified)
    end
    lines[#lines + 1] = ""
    return concat(lines, "\n") .. "\n"
end

-- ---- line health ------------------------------------------------------------------

-- The judgement of luadsl.health for one line (report[line]: {verdict,
-- text, findings}) as the section luadsl-dump prints first: the verdict,
-- then a row per finding (severity, code, direction, the sentence) and the
-- figures it rests on under it.
function text.health_section(judged, line)
    local health = require "luadsl.health"
    local lines = {"== Line health (line " .. shown(line or 1) .. ") =="}
    if type(judged) ~= "table" then
        lines[2] = "  no data"
    else
        lines[2] = "  Verdict: " .. shown(judged.verdict) .. " (" .. shown(judged.text) .. ")"
        for _, f in ipairs(judged.findings or {}) do
            lines[#lines + 1] = "  - [" .. shown(f.severity) .. "] " .. shown(f.code) ..
                                (f.direction and " (" .. shown(f.direction) .. ")" or "") .. ": " .. shown(f.text)
            lines[#lines + 1] = "      rests on: " .. shown(health.evidence_text(f))
        end
    end
    lines[#lines + 1] = ""
    return concat(lines, "\n") .. "\n"
end

return text
