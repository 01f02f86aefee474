-- tags: the start tags of an SVG (or XML, or HTML) text with their
-- attributes, for tests that look at what a document draws.
--
--   local tags = require "tags"
--   for _, bar in ipairs(tags.with_class(svg, "bar")) do print(bar.x, bar.class) end
--   tags.number(bar, "x")           -- an attribute as a number (errors when missing)
--   tags.points(line.points)        -- a polyline's points, {{x, y}, ...}
--   tags.text_of(svg, "legend-snr") -- the text of the elements of a class
--
-- Attribute values are given as written (entities are not decoded), each
-- element as a table of its attributes with the element's name at [1].

local tags = {}

-- Every start tag, in document order.
function tags.all(text)
    local out = {}
    for name, rest in text:gmatch("<([%a][%w:%-]*)([^>]*)>") do
        local e = {name}
        for key, value in rest:gmatch('([%w:%-]+)="([^"]*)"') do e[key] = value end
        out[#out + 1] = e
    end
    return out
end

-- The elements one of whose classes (the words of the class attribute) is
-- `class`, as a style sheet selects them.
function tags.with_class(text, class)
    local out = {}
    for _, e in ipairs(tags.all(text)) do
        if e.class and (" " .. e.class .. " "):find(" " .. class:gsub("%-", "%%-") .. " ", 1) then
            out[#out + 1] = e
        end
    end
    return out
end

function tags.number(e, key)
    local v = tonumber(e[key])
    if v == nil then error("attribute " .. key .. " missing or not a number in <" .. tostring(e[1]) .. ">", 2) end
    return v
end

function tags.points(s)
    local out = {}
    for x, y in s:gmatch("(%-?[%d.]+),(%-?[%d.]+)") do out[#out + 1] = {tonumber(x), tonumber(y)} end
    return out
end

-- The texts of the <text> elements one of whose classes is `class`.
function tags.text_of(text, class)
    local out = {}
    for attrs, body in text:gmatch("<text([^>]*)>(.-)</text>") do
        local cls = attrs:match('class="([^"]*)"')
        if cls and (" " .. cls .. " "):find(" " .. class:gsub("%-", "%%-") .. " ", 1) then out[#out + 1] = body end
    end
    return out
end

return tags
