-- The charts against lua-cjson encoding the tables they draw: what a page
-- would otherwise send for the browser to draw.
local chart = require "luadsl.chart"
local history = require "luadsl.history"
local cjson = require "cjson"
cjson.encode_sparse_array(true)

local ds, us = luadsl.getSpectrum(1, "DS"), luadsl.getSpectrum(1, "US")
local options = {direction = "DS", other_bands = us.BIT_BANDCONFIG}
local detailed = {direction = "DS", other_bands = us.BIT_BANDCONFIG, detail = true}
local lds, lus = luadsl.getLongTimeStats(1, "DS"), luadsl.getLongTimeStats(1, "US")
local week, day = {span = "week"}, {span = "day"}

-- Bytes a mark adds: the chart with the series against the chart without it,
-- over the number of its marks.
local function per_mark(text_with, text_without, pattern)
    local _, count = text_with:gsub(pattern, "")
    return string.format("%.0f", (#text_with - #text_without) / math.max(count, 1)), count
end
local plain = chart.render(ds, options)
local bar, bars = per_mark(plain, chart.render(ds, {direction = "DS", other_bands = us.BIT_BANDCONFIG,
                                                    series = {bits = false}}), '<rect class="bar')
local bar_detail = per_mark(chart.render(ds, detailed), chart.render(ds, {direction = "DS",
                            other_bands = us.BIT_BANDCONFIG, series = {bits = false}, detail = true}),
                            '<rect class="bar')
local w = history.render(lds, lus, week)
local crc, crcs = per_mark(w, history.render(lds, lus, {span = "week", series = {crc = false}}), '<rect class="crc')

return {
    {name = "chart.render, default profile DS", work = function() chart.render(ds, options) end,
     reference_name = "cjson.encode of its table", reference = function() cjson.encode(ds) end, target = 2,
     bytes = function() return #plain end,
     note = "Spectrum chart: a bar costs " .. bar .. " bytes (" .. bars .. " bars), " .. bar_detail ..
            " with detail = true (dsl:group, dsl:bits, <title>)."},
    {name = "chart.render, detail = true", work = function() chart.render(ds, detailed) end,
     reference_name = "cjson.encode of its table", reference = function() cjson.encode(ds) end, target = 4,
     bytes = function() return #chart.render(ds, detailed) end},
    {name = "history.render, week", work = function() history.render(lds, lus, week) end,
     reference_name = "cjson.encode of its two tables",
     reference = function() cjson.encode(lds) cjson.encode(lus) end, target = 2,
     bytes = function() return #w end,
     note = "History chart: a CRC bar costs " .. crc .. " bytes (" .. crcs .. " bars in the week)."},
    {name = "history.render, day", work = function() history.render(lds, lus, day) end,
     reference_name = "cjson.encode of its two tables",
     reference = function() cjson.encode(lds) cjson.encode(lus) end, target = 2,
     bytes = function() return #history.render(lds, lus, day) end},
}
