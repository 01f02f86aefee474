-- tr181_model: the facts of the TR-181 DSL and FAST parameters, read from
-- tests/lua/data/tr181-dsl.tsv (its source and licence beside it), and a
-- check of a parameter path and value against them; with the placeholders
-- (tr181-dsl-placeholders.tsv) and activeNotify (tr181-dsl-notify.tsv)
-- beside it.
--
--   local model = require "tr181_model"
--   local m = model.load(support.SOURCE .. "/tests/lua/data/tr181-dsl.tsv")
--   m.rows["Device.DSL.Line.{i}.Status"]   -- {access =, type =, range_text =, enumeration =, units =, ...}
--   m.placeholders["Device.DSL.Line.{i}.CurrentProfile"]   -- {value = "", when = "no value available"}
--   m.notify["Device.DSL.Channel.{i}.DownstreamCurrRate"]  -- "canDeny" (nil: normal)
--   local problem = m.check("Device.DSL.Line.1.Status", "Up")   -- nil, or what is wrong
--
-- Needs nothing.

local model = {}

local floor = math.floor

local function split(s, sep)
    local out = {}
    for item in (s .. sep):gmatch("(.-)" .. sep:gsub("%p", "%%%0")) do out[#out + 1] = item end
    return out
end

-- "0..1280,2047..2047", "1..", "..3", "maxLength=64", "list maxLength=1024".
local function parse_range(text, row)
    if text == "" then return end
    local list_max = text:match("^list maxLength=(%d+)$")
    if list_max then
        row.list_max_length = tonumber(list_max)
        return
    end
    for _, part in ipairs(split(text, ",")) do
        local key, n = part:match("^(%a+Length)=(%d+)$")
        if key == "maxLength" then
            row.max_length = tonumber(n)
        elseif key == "minLength" then
            row.min_length = tonumber(n)
        else
            local lo, hi = part:match("^(%-?%d*)%.%.(%-?%d*)$")
            assert(lo, "tr181 model: cannot read the range '" .. text .. "'")
            row.ranges = row.ranges or {}
            row.ranges[#row.ranges + 1] = {tonumber(lo), tonumber(hi)}
        end
    end
end

local BOUNDS = {
    unsignedInt = {0, 4294967295}, int = {-2147483648, 2147483647},
    unsignedLong = {0, 2 ^ 64 - 1}, long = {-2 ^ 63, 2 ^ 63 - 1},
}

-- What is wrong with one value (a list item, or the value itself) of base
-- type `base` under the row's facts; nil when it fits.
local function item_problem(row, base, v)
    if base == "boolean" then
        if type(v) ~= "boolean" then return "not a boolean" end
        return nil
    end
    local bounds = BOUNDS[base]
    if bounds then
        if type(v) == "string" then v = v:match("^%-?%d+$") and tonumber(v) or v end
        if type(v) ~= "number" or v ~= floor(v) then return "not an integer" end
        if v < bounds[1] or v > bounds[2] then return "outside " .. base end
        if row.ranges then
            for _, r in ipairs(row.ranges) do
                if (r[1] == nil or v >= r[1]) and (r[2] == nil or v <= r[2]) then return nil end
            end
            return "outside the range"
        end
        return nil
    end
    if type(v) ~= "string" then return "not a string" end
    if row.enum and not row.enum[v] then return "not in the enumeration: " .. v end
    if base == "hexBinary" and not v:match("^%x*$") then return "not hex" end
    return nil
end

function model.load(path)
    local f = assert(io.open(path, "rb"))
    local m = {rows = {}, order = {}}
    local header = true
    for line in f:lines() do
        if header then
            header = false
        elseif line ~= "" then
            local c = split(line, "\t")
            local row = {path = c[1], access = c[2], type = c[3], units = c[6] ~= "" and c[6] or nil, status = c[7],
                         range_text = c[4] ~= "" and c[4] or nil}
            parse_range(c[4] or "", row)
            if c[5] and c[5] ~= "" then
                row.enum = {}
                row.enumeration = split(c[5], "|")
                for _, e in ipairs(row.enumeration) do row.enum[e] = true end
            end
            row.list = row.type:match("^list of (.+)$")
            m.rows[row.path] = row
            m.order[#m.order + 1] = row.path
        end
    end
    f:close()

    -- The two tables beside the facts: path -> {value, when}; path -> activeNotify.
    local dir = path:match("^(.*/)") or ""
    m.placeholders, m.notify = {}, {}
    for i, line in ipairs(split(assert(io.open(dir .. "tr181-dsl-placeholders.tsv", "rb")):read("*a"), "\n")) do
        local c = split(line, "\t")
        if i > 1 and line ~= "" then
            -- a number this Lua does not hold exactly (4294967295 on single precision) stays its text
            local n = tonumber(c[2])
            local value = c[2] == "(empty)" and "" or (n and string.format("%.0f", n) == c[2] and n) or c[2]
            m.placeholders[c[1]] = {value = value, when = c[3]}
        end
    end
    for i, line in ipairs(split(assert(io.open(dir .. "tr181-dsl-notify.tsv", "rb")):read("*a"), "\n")) do
        local c = split(line, "\t")
        if i > 1 and line ~= "" then m.notify[c[1]] = c[2] end
    end

    -- The model path of a parameter path: instance numbers as {i}.
    function m.pattern(p)
        return (p:gsub("%.%d+%.", ".{i}."))
    end

    function m.check(p, value)
        local row = m.rows[m.pattern(p)]
        if row == nil then return "not in the model" end
        if row.access ~= "readOnly" then return "not readOnly but " .. row.access end
        if row.list then
            if type(value) ~= "string" then return "a list must be a string" end
            if row.list_max_length and #value > row.list_max_length then return "list longer than its maxLength" end
            if value == "" then return nil end
            for _, item in ipairs(split(value, ",")) do
                local problem = item_problem(row, row.list, item)
                if problem then return problem end
            end
            return nil
        end
        -- a hexBinary's length counts bytes, two digits each
        local length = type(value) == "string" and (row.type == "hexBinary" and #value / 2 or #value)
        if row.max_length and (not length or length > row.max_length) then
            return "longer than its maxLength"
        end
        if row.min_length and (not length or length < row.min_length) then
            return "shorter than its minLength"
        end
        return item_problem(row, row.type, value)
    end
    return m
end

return model
