-- luadsl.json: the results of luadsl.queries as one JSON document in which
-- every key has one JSON type, whatever the line reports:
--
--   - a list is always an array, also when it is empty ([]): the value lists,
--     the spectrum's per-tone lists, pilots, RFI tones, bands and harmonics,
--     the long-time lists, the port state list, the DPM device lists;
--   - a keyed table is always an object ({} when empty), also the two that
--     the module keys by number: a value row's `val` (by line number) and
--     the spectrum's BRIDGE_TAPS.DETAIL (by candidate slot), whose keys are
--     written as the texts "1", "2";
--   - a text is always a string, made valid UTF-8 with luadsl.utf8.clean
--     (each byte outside a well-formed sequence becomes U+FFFD), its C1,
--     DEL and format characters written as \u escapes (luadsl.utf8.json_escaped). A DPM text
--     selector whose status call failed (the module gives an empty table in
--     place of the text) is left out, like a key the module leaves out.
--
--   local json = require "luadsl.json"
--   print(json.encode(json.document(queries.LIST, {line = 1})))
--
-- or query by query:
--   local document = {}
--   for _, q in ipairs(queries.LIST) do
--       json.add(document, q, queries.keys(q, opts), (queries.run(q, opts)))
--   end
--
-- What each key of the keyed queries becomes is read from luadsl.keys (its
-- JSON type, whether it is keyed by number, whether it is a text from
-- outside). The document is keyed by query name (luadsl.queries.LIST), then by
-- direction ("DS", "US") or DPM selector where the query has those; the
-- value lists and the queries that do not depend on the direction hold
-- their result directly. docs/luadsl-dump.schema.json describes it exactly.
--
-- Shaping copies only the tables it changes (the per-tone and hourly lists
-- are handed to lua-cjson as they are), so encoding costs little more than
-- cjson.encode of the raw results.

local keys = require "luadsl.keys"
local utf8 = require "luadsl.utf8"
local number = require "luadsl.number"

local json = {}

local clean = utf8.clean
local next, pairs, type, tostring, tonumber = next, pairs, type, tostring, tonumber
local find, gsub, sub, byte, concat = string.find, string.gsub, string.sub, string.byte, table.concat

-- lua-cjson 2.1.0 writes every empty table as {}. An empty list is handed
-- to it as this marker text instead, which the encoded text then loses for
-- []: no cleaned text holds the byte 255, so the marker cannot be a text of
-- the line.
local EMPTY_ARRAY = "\255[]"
local EMPTY_ARRAY_JSON = '"\255%[%]"'

-- ---- shapes: each takes a value of the module's result and gives it back
-- ready for cjson (the same table when nothing in it changes).

local function text(v)
    if type(v) == "string" then return clean(v) end
    return v
end

-- A list whose entries need no change (numbers, fixed words, tables of
-- numbers): only an empty one is replaced.
local function list(t)
    if type(t) == "table" and next(t) == nil then return EMPTY_ARRAY end
    return t
end

-- A list whose entries take `entry`.
local function list_of(entry)
    return function(t)
        if type(t) ~= "table" then return t end
        if next(t) == nil then return EMPTY_ARRAY end
        local out = {}
        for i = 1, #t do out[i] = entry(t[i]) end
        return out
    end
end

-- A table keyed by number (line, slot): an object with the numbers as texts.
local function by_number(entry)
    return function(t)
        if type(t) ~= "table" then return t end
        local out = {}
        for k, v in pairs(t) do out[tostring(k)] = entry(v) end
        return out
    end
end

-- A keyed table: the named fields take their shape, the others stay.
local function fields(shapes)
    return function(t)
        if type(t) ~= "table" then return t end
        local out = {}
        for k, v in pairs(t) do
            local shape = shapes[k]
            if shape then out[k] = shape(v) else out[k] = v end
        end
        return out
    end
end

local function same(v) return v end

-- A value of a value row: a text, or a table with `ds` and/or `us` texts.
local pair = fields({ds = text, us = text})
local function row_value(v)
    if type(v) == "table" then return pair(v) end
    return text(v)
end

local value_list = list_of(fields({title = text, unit = text, val = by_number(row_value)}))

-- A DPM header text; an empty table (the status call failed) is no text.
local function dpm_text(v)
    if type(v) == "string" then return clean(v) end
    return nil
end

-- ---- the shapes of the keyed queries, from luadsl.keys ---------------------------------

local shape_at

-- The shapes of the keys directly under `prefix` ("" for the top, "A." for
-- the fields of A, "A[]." for those of A's entries) that need one.
local function shapes_under(described, prefix)
    local shapes = {}
    for path in pairs(described) do
        if path:sub(1, #prefix) == prefix then
            local name = path:sub(#prefix + 1)
            if not name:find("[%.%[]") then shapes[name] = shape_at(described, path) end
        end
    end
    return shapes
end

local function fields_if_any(shapes)
    if next(shapes) == nil then return nil end
    return fields(shapes)
end

-- The shaping of the value at `path`, nil when it stays as the module gives it.
function shape_at(described, path)
    local d = described[path]
    if d.json == "array" then
        local entry = fields_if_any(shapes_under(described, path .. "[]."))
        if entry then return list_of(entry) end
        return list
    elseif d.json == "object" and d.by_number then
        return by_number(fields_if_any(shapes_under(described, path .. "[].")) or same)
    elseif d.json == "object" then
        return fields_if_any(shapes_under(described, path .. "."))
    elseif d.json == "string" and d.outside then
        return text
    end
    return nil
end

-- The shape of each query's result, by query name (luadsl.queries.LIST).
json.SHAPES = {negotiated = value_list, errors = value_list}
for query, described in pairs(keys.QUERIES) do
    json.SHAPES[query] = fields_if_any(shapes_under(described, "")) or same
end
do
    local measurement = json.SHAPES.dpm
    json.SHAPES.dpm = {}
    for selector, kind in pairs(keys.DPM_SELECTORS) do
        json.SHAPES.dpm[selector] = kind == "text" and dpm_text or measurement
    end
end

-- Adds query q's results to the document. `keys` and `results` are what
-- luadsl.queries.keys and luadsl.queries.run give; a result that is nil (the
-- call raised an error) leaves its key out.
function json.add(document, q, result_keys, results)
    local shape = json.SHAPES[q.name] or same
    if result_keys[1] == "all" then
        local result = results.all
        if result ~= nil then document[q.name] = shape(result) end
        return document
    end
    local per = {}
    for _, k in ipairs(result_keys) do
        local result = results[k]
        local s = shape
        if type(shape) == "table" then s = shape[k] or same end
        if result ~= nil then per[k] = s(result) end
    end
    document[q.name] = per
    return document
end

-- The named values of luadsl.values for the document: an object keyed by
-- line number text. A latency side below 1 (values.BELOW_ONE, a text where
-- the other sides are integers) goes to latency_below_one as true, so that
-- every key keeps one JSON type.
function json.values(v)
    local out = {}
    for line = 1, 2 do
        local named = v[line]
        if named then
            local copy = {}
            for name, x in pairs(named) do copy[name] = x end
            local latency = named.latency
            if latency then
                local kept, below = {}, {}
                for side, y in pairs(latency) do
                    if type(y) == "number" then kept[side] = y else below[side] = true end
                end
                copy.latency = next(kept) and kept or nil
                copy.latency_below_one = next(below) and below or nil
            end
            out[tostring(line)] = copy
        end
    end
    return out
end

-- The judgement of luadsl.health (health.judge's report) for the
-- document: an object keyed by line number text, each {verdict, text,
-- findings}. A figure's value keeps one JSON type per key: a number is
-- `value`, a word `word`, a yes or no `flag`.
local function health_figure(x)
    local out = {name = x.name, unit = x.unit, op = x.op}
    local t = type(x.value)
    if t == "number" then out.value = x.value elseif t == "boolean" then out.flag = x.value
    elseif x.value ~= nil then out.word = clean(tostring(x.value)) end
    return out
end
function json.health(report)
    local out = {}
    for line, judged in pairs(report or {}) do
        if type(line) == "number" and type(judged) == "table" then
            local findings = {}
            for i, f in ipairs(judged.findings or {}) do
                local figures = {}
                for k, x in ipairs(f.figures or {}) do figures[k] = health_figure(x) end
                findings[i] = {code = f.code, severity = f.severity, direction = f.direction, text = clean(f.text),
                               figures = list(figures), threshold = f.threshold and health_figure(f.threshold)}
            end
            out[tostring(line)] = {verdict = judged.verdict, text = clean(judged.text), findings = list(findings)}
        end
    end
    return out
end

local function count(t)
    local n = 0
    for _ in pairs(t) do n = n + 1 end
    return n
end

-- The document of the queries in `query_list` (rows of luadsl.queries.LIST)
-- for opts ({line = N, dir = "US"|"DS"|nil}), as luadsl-dump --json writes
-- it; the second result is true when a call raised a Lua error. With either
-- value list among the queries, `values` holds their named values
-- (luadsl.values, json.values); with every query luadsl.health reads,
-- `health` its judgement (json.health).
function json.document(query_list, opts)
    local queries = require "luadsl.queries"
    local document, failed = {}, false
    local lists, have_list, runs = {}, false, {}
    for _, q in ipairs(query_list) do
        local result_keys = queries.keys(q, opts)
        local results, errors = queries.run(q, opts)
        for _, k in ipairs(result_keys) do
            if errors[k] then failed = true end
        end
        if q.list then
            lists[q.name] = results.all
            have_list = true
        end
        json.add(document, q, result_keys, results)
        runs[q.name] = results
    end
    local named
    if have_list then
        local values = require "luadsl.values"
        named = values.read(lists.negotiated, lists.errors)
        document.values = json.values(named)
    end
    -- With every query luadsl.health reads among them: its judgement of
    -- the line from these results (no call of its own).
    local health = require "luadsl.health"
    local by_name = {}
    for _, name in ipairs(health.QUERIES) do by_name[name] = runs[name] end
    if #health.QUERIES == count(by_name) then
        document.health = json.health(health.judge(health.from_runs(opts.line or 1, by_name), {named = named}))
    end
    return document, failed
end

-- A number's text read back and written by number.text.
local function number_token(token)
    local v = tonumber(token)
    if v == nil then return token end
    return number.text(v)
end
-- The bytes of a number as cjson writes it, and the digits.
local NUMBER_BYTE = {}
for c in ("0123456789.eE+-"):gmatch(".") do NUMBER_BYTE[byte(c)] = true end
local function is_digit(c) return c ~= nil and c >= 48 and c <= 57 end

-- A JSON text with each number that has a point written as number.text
-- writes it; strings are left as they are. lua-cjson widens a
-- single-precision number to double and writes 14 digits of that
-- (0.10000000149012 for 0.1): read back here, that is the number again, and
-- its shortest text is what the document holds on single precision (where
-- json.encode uses it; on double Lua cjson's text is the document's). A
-- number cjson wrote without a point is exact already.
-- Each point between two digits is looked at: its number is outside the
-- strings when an even number of quotes comes before it, escaped ones (a
-- backslash and the byte after it) not counted.
function json.shortest_numbers(s)
    local out, n, pos, counted, quotes, dot = {}, 0, 1, 1, 0, 0
    while true do
        dot = find(s, ".", dot + 1, true)
        if dot == nil then break end
        if is_digit(byte(s, dot - 1)) and is_digit(byte(s, dot + 1)) then
            local first, last = dot - 1, dot + 1
            while first > counted and is_digit(byte(s, first - 1)) do first = first - 1 end
            if first > counted and byte(s, first - 1) == 45 then first = first - 1 end
            while NUMBER_BYTE[byte(s, last + 1)] do last = last + 1 end
            local before = sub(s, counted, first - 1)
            if find(before, "\\", 1, true) then before = gsub(before, "\\.", "") end
            local _, q = gsub(before, '"', '"')
            quotes, counted = quotes + q, first
            if quotes % 2 == 0 then
                out[n + 1] = sub(s, pos, first - 1)
                out[n + 2] = number_token(sub(s, first, last))
                n, pos = n + 2, last + 1
            end
            dot = last
        end
    end
    if n == 0 then return s end
    out[n + 1] = sub(s, pos)
    return concat(out, "", 1, n + 1)
end

-- The document's JSON text. `cjson` is a lua-cjson module (default: require
-- "cjson"); an encoder of its own is made from it, so this module's settings
-- do not change those of other users in the process. Raises what cjson
-- raises.
local encoders = setmetatable({}, {__mode = "k"})
function json.encode(value, cjson)
    cjson = cjson or require("cjson")
    local encoder = encoders[cjson]
    if encoder == nil then
        encoder = cjson.new and cjson.new() or cjson
        encoders[cjson] = encoder
    end
    local out = encoder.encode(value)
    if out:find("\255", 1, true) then out = out:gsub(EMPTY_ARRAY_JSON, "[]") end
    if number.SINGLE then out = json.shortest_numbers(out) end
    return utf8.json_escaped(out)
end

return json
