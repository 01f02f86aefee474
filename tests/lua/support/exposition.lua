-- exposition: reads Prometheus text exposition (version 0.0.4) strictly,
-- for the metrics' tests: HELP and TYPE lines at most once per family and
-- before its samples, which stand together, each series once; label values
-- in double quotes with only \\, \" and \n escapes.
--
--   local exposition = require "exposition"
--   local e = exposition.read(text)
--   e.problems             -- what was found wrong, {} when nothing
--   e.families             -- names in the order of their TYPE lines
--   e.types[name]          -- "gauge", "counter", ...
--   e.samples              -- {{name =, labels = {k = plain text}, value = text}, ...}
--   e.series               -- key -> value text, key as exposition.key makes it
local exposition = {}

-- name{k=v,...} with the labels sorted by name, their plain texts.
function exposition.key(name, labels)
    local names = {}
    for k in pairs(labels) do names[#names + 1] = k end
    table.sort(names)
    local parts = {}
    for i, k in ipairs(names) do parts[i] = k .. "=" .. labels[k] end
    return name .. "{" .. table.concat(parts, ",") .. "}"
end

local UNESCAPE = {["\\"] = "\\", ["\""] = "\"", n = "\n"}

-- The labels of `rest` ("k="v",...}..."): a table and the index after "}",
-- or nil and a problem.
local function read_labels(rest)
    local labels, i = {}, 1
    while true do
        if rest:sub(i, i) == "}" then return labels, i + 1 end
        local k, after = rest:match("^([%a_][%w_]*)=\"()", i)
        if k == nil then return nil, "bad label" end
        local value, j = {}, after
        while true do
            local c = rest:sub(j, j)
            if c == "" then return nil, "label value not closed" end
            if c == "\"" then break end
            if c == "\\" then
                local e = UNESCAPE[rest:sub(j + 1, j + 1)]
                if e == nil then return nil, "bad escape" end
                value[#value + 1] = e
                j = j + 2
            else
                value[#value + 1] = c
                j = j + 1
            end
        end
        if labels[k] ~= nil then return nil, "label " .. k .. " twice" end
        labels[k] = table.concat(value)
        i = j + 1
        if rest:sub(i, i) == "," then i = i + 1 end
    end
end

function exposition.read(text)
    local e = {problems = {}, families = {}, types = {}, samples = {}, series = {}}
    local function problem(s) e.problems[#e.problems + 1] = s end
    if text ~= "" and text:sub(-1) ~= "\n" then problem("text does not end in a newline") end
    local help, closed, current = {}, {}, nil
    for line in text:gmatch("([^\n]*)\n") do
        local what, name = line:match("^# (%u+) ([%a_:][%w_:]*)")
        if what == "HELP" then
            if help[name] then problem("second HELP for " .. name) end
            if e.types[name] then problem("HELP after TYPE for " .. name) end
            help[name] = true
        elseif what == "TYPE" then
            if e.types[name] then problem("second TYPE line for " .. name) end
            e.types[name] = line:match(" (%a+)$")
            if current then closed[current] = true end
            current = name
            e.families[#e.families + 1] = name
        else
            local sample_name, rest = line:match("^([%a_:][%w_:]*)(.*)$")
            if sample_name == nil then
                problem("not a sample: " .. line)
            else
                if sample_name ~= current or closed[sample_name] then problem("sample outside its family: " .. line) end
                local labels, after = {}, 1
                if rest:sub(1, 1) == "{" then
                    local l, i = read_labels(rest:sub(2))
                    if l == nil then
                        problem(i .. " in: " .. line)
                        l, i = {}, #rest
                    end
                    labels, after = l, i + 1
                end
                local value = rest:match("^ (%S+)$", after)
                if value == nil then problem("no value in: " .. line) end
                e.samples[#e.samples + 1] = {name = sample_name, labels = labels, value = value}
                local key = exposition.key(sample_name, labels)
                if e.series[key] ~= nil then problem("second sample of the series " .. key) end
                e.series[key] = value
            end
        end
    end
    return e
end

return exposition
