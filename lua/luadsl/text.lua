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

local utf8 = require "luadsl.utf8"

local text = {}

-- Texts reach the terminal as valid UTF-8: outside texts (the exchange's
-- vendor and version, the DP version, the DSLAM id, the DPM headers) may
-- hold any bytes, and each byte outside a well-formed sequence is shown as
-- U+FFFD (luadsl.utf8).
local clean = utf8.clean

-- The lines of the section being written.
local lines
local function emit(s) lines[#lines + 1] = s end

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
        v = clean(v)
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
local ordered_keys = require("luadsl.queries").ordered_keys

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
            emit(name .. texts[1])
        else
            local parts, length = {}, 0
            for i, v in ipairs(variants) do
                parts[i] = v[1] .. ": " .. texts[i]
                length = length + #parts[i] + 3
            end
            if length <= 60 then
                emit(name .. table.concat(parts, "   "))
            else
                for i, v in ipairs(variants) do
                    local label = string.format("%-" .. label_width .. "s", v[1]) .. ": "
                    emit((i == 1 and name or string.rep(" ", #name)) .. label .. texts[i])
                end
            end
        end
    end
end

local function pair_text(v)
    if v == nil then return "" end
    if type(v) == "table" then
        if v.ds ~= nil or v.us ~= nil then
            return (v.ds ~= nil and clean(tostring(v.ds)) or "-") .. " / " ..
                       (v.us ~= nil and clean(tostring(v.us)) or "-")
        end
        return inline(v)
    end
    return clean(tostring(v))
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
        tw = math.max(tw, #clean(tostring(row.title or "")))
        uw = math.max(uw, #clean(tostring(row.unit or "")))
        for l = 1, lines do vw[l] = math.max(vw[l], #pair_text(row.val and row.val[l])) end
    end
    local head = string.format("  %-" .. tw .. "s  %-" .. uw .. "s", "title", "unit")
    for l = 1, lines do head = head .. string.format("  %-" .. vw[l] .. "s", "line " .. l .. " (ds / us)") end
    emit((head:gsub("%s+$", "")))
    for _, row in ipairs(rows) do
        local s = string.format("  %-" .. tw .. "s  %-" .. uw .. "s", clean(tostring(row.title or "")),
                                clean(tostring(row.unit or "")))
        if type(row.val) == "table" then
            for l = 1, lines do s = s .. string.format("  %-" .. vw[l] .. "s", pair_text(row.val[l])) end
        end
        emit((s:gsub("%s+$", "")))
    end
end

-- One section per query. `keys` are the result keys of the query (a
-- direction, a DPM selector, or "all").
local function print_section(q, keys, results, errors, opts)
    -- Only the queries that depend on the line name it (luadsl.queries: the
    -- `line` flag); bonding and equipment answer the same for every line.
    local head = "== " .. q.title
    if q.line then
        head = head .. " (line " .. opts.line .. ((q.dir and opts.dir) and (", " .. opts.dir) or "") .. ")"
    end
    emit(head .. " ==")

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
            notes[#notes + 1] = (label ~= "" and label .. ": " or "") .. "error: " .. clean(errors[k])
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
    for _, note in ipairs(notes) do emit("  " .. note) end
    if #variants > 0 then
        if q.list then
            print_value_list(variants[1][2])
        else
            print_keyed(q, variants, "  ", width)
        end
    end
    emit("")
end

-- One section: its heading, then the results, as one text ending in a blank line.
function text.section(q, keys, results, errors, opts)
    lines = {}
    print_section(q, keys, results, errors, opts)
    local out = table.concat(lines, "\n") .. "\n"
    lines = nil
    return out
end

return text
