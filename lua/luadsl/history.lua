-- luadsl.history: the SVG picture of the hourly long-time statistics of a
-- line (getLongTimeStats of both directions).
--
--   local history = require "luadsl.history"
--   local svg = history.render(luadsl.getLongTimeStats(1, "DS"), luadsl.getLongTimeStats(1, "US"),
--                              {span = "day"})
--
-- options: span ("day" or "week"), width, height, title. Returns an SVG 1.1
-- document and never raises an error.
--
-- This is the placeholder that draws no series yet: a framed picture of the
-- requested size that says "no data".

local history = {}

local function size(v, default, minimum)
    if type(v) ~= "number" or v ~= v or v == math.huge then return default end
    return math.max(minimum, math.floor(v))
end

local ESCAPES = {["&"] = "&amp;", ["<"] = "&lt;", [">"] = "&gt;", ['"'] = "&quot;", ["'"] = "&apos;"}

function history.render(ds, us, options)
    options = type(options) == "table" and options or {}
    local w, h = size(options.width, 960, 320), size(options.height, 320, 200)
    local span = options.span == "week" and "week" or "day"
    local title = type(options.title) == "string" and options.title or ("History (" .. span .. ")")
    title = require("luadsl.utf8").clean(title):gsub("[%z\1-\8\11\12\14-\31]", "?"):gsub("[&<>\"']", ESCAPES)
    return string.format(
        '<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" version="1.1" ' ..
        'width="%d" height="%d" viewBox="0 0 %d %d"><title>%s</title>' ..
        '<rect x="0.5" y="0.5" width="%d" height="%d" fill="#ffffff" stroke="#999999"/>' ..
        '<text x="%d" y="28" font-family="sans-serif" font-size="16" text-anchor="middle">%s</text>' ..
        '<text x="%d" y="%d" font-family="sans-serif" font-size="14" text-anchor="middle" fill="#666666">' ..
        'no data</text>' ..
        '</svg>\n', w, h, w, h, title, w - 1, h - 1, w / 2, title, w / 2, h / 2)
end

return history
