-- luadsl.chart: the SVG picture of one getSpectrum() result.
--
--   local chart = require "luadsl.chart"
--   local svg = chart.render(luadsl.getSpectrum(1, "DS"), {direction = "DS"})
--
-- Bit loading is drawn as bars and SNR as a line over the tone axis, each
-- series placed by its own group size (TONES_PER_BAT_VALUE for the bits, the
-- pilots, the bands and the bridge taps; TONES_PER_SNR_VALUE for the SNR and
-- the RFI tones). The band plan is shaded, pilots, RFI tones and bridge taps
-- are marked. Every mark carries its position in attributes of the namespace
-- chart.NS (prefix "dsl"), so that pages and tests can find it.
--
-- Scale. With W = options.width and H = options.height, the plot area is
-- x0 = 64 .. x1 = W - 64 and y0 = 72 .. y1 = H - 112. The tone axis runs from
-- tone 0 at x0 to tone T at x1, x(t) = x0 + t * (x1 - x0) / T, where T is the
-- largest of MAX_BAT_TONE, MAX_SNR_TONE, the tones the value lists cover and
-- the end of every band and mark. Group g of a series with group size G
-- covers tones g*G .. g*G + G - 1: its bar (and a band's edge) starts at
-- x(g*G), and a mark of the group (pilot, RFI, bridge tap, SNR point) stands
-- at its centre, x(g*G + G/2). Coordinates are written with at most two
-- decimals.
--
-- options (all optional):
--   width, height   size in pixels (default 960 x 480, at least 320 x 240)
--   title           the heading (default "Spectrum" with the mode and direction)
--   direction       "DS" or "US": the direction the table was read for; its
--                   bands (BIT_BANDCONFIG) are labelled with it
--   other_bands     BIT_BANDCONFIG of the other direction, to shade both
--   series          which parts to draw: bits, snr, min_max, pilots, rfi,
--                   bands, bridge_taps (booleans; default all but min_max)
--   snr_unit        unit text of the SNR axis (default "dB")
--   hz_per_tone     tone spacing, when the caller knows better than the mode
--
-- A table without data (nil, empty, group size 0, empty lists) gives a chart
-- that says "no data"; render never raises an error for what it is given.

local chart = {}

chart.NS = "urn:luadsl:chart"
chart.MARGIN = {left = 64, right = 64, top = 72, bottom = 112}

local DEFAULT_SERIES = {
    bits = true, snr = true, min_max = false, pilots = true, rfi = true, bands = true, bridge_taps = true,
}

-- Tone spacing of the ADSL family: 4312.5 Hz whatever the group size.
local ADSL_MODES = {MULTI = true, T1413 = true, GDMT = true, GLITE = true, ADSL2 = true, ADSL2PLUS = true}
-- Modes whose MAX_*_FREQ is 512 groups of G tones at the mode's spacing.
local GROUPED_MODES = {VDSL2 = true, GFAST = true}
local ADSL_TONE_HZ = 4312.5
local GROUPS_PER_ARRAY = 512

local COLOURS = {
    bits = "#7fb3e6", bits_edge = "#3b78b5", snr = "#a5281b", grid = "#dddddd", axis = "#333333",
    ds = "#2e7d32", us = "#c25e00", pilot = "#5a2d82", rfi = "#b8860b", tap = "#111111", text = "#222222",
}

-- ---- values ---------------------------------------------------------------------

-- A finite number, or nil.
local function num(v)
    if type(v) ~= "number" or v ~= v or v == math.huge or v == -math.huge then return nil end
    return v
end

-- A group size: a positive number, or nil.
local function group_size(v)
    v = num(v)
    if v == nil or v <= 0 then return nil end
    return v
end

local function list(v)
    if type(v) ~= "table" then return {} end
    return v
end

-- Number text for attributes: at most two decimals, no trailing zeros.
local function f(v)
    local s = string.format("%.2f", v)
    s = s:gsub("0+$", ""):gsub("%.$", "")
    if s == "-0" then s = "0" end
    return s
end

-- Display text of a value from the table (integers as integers).
local function show(v)
    v = num(v)
    if v == nil then return "?" end
    if math.abs(v) >= 1e15 then return string.format("%g", v) end
    if v == math.floor(v) then return string.format("%.0f", v) end
    return f(v)
end

local function mhz_text(hz)
    local s = string.format("%.3f", hz / 1e6)
    s = s:gsub("0+$", ""):gsub("%.$", "")
    return s
end

-- ---- XML text -------------------------------------------------------------------

-- Keeps well-formed UTF-8 and drops what XML 1.0 does not allow (control
-- characters, broken sequences); then escapes the markup characters.
local function clean_utf8(s)
    local out, i, n = {}, 1, #s
    while i <= n do
        local c = s:byte(i)
        local len = 0
        if c < 0x80 then
            if c >= 0x20 or c == 0x09 or c == 0x0A or c == 0x0D then len = 1 end
        elseif c >= 0xC2 and c <= 0xDF then
            len = 2
        elseif c >= 0xE0 and c <= 0xEF then
            len = 3
        elseif c >= 0xF0 and c <= 0xF4 then
            len = 4
        end
        local ok = len > 0 and i + len - 1 <= n
        if ok and len > 1 then
            for k = i + 1, i + len - 1 do
                local b = s:byte(k)
                if b < 0x80 or b > 0xBF then ok = false break end
            end
            if ok then
                local b2 = s:byte(i + 1)
                if (c == 0xE0 and b2 < 0xA0) or (c == 0xED and b2 > 0x9F) or (c == 0xF0 and b2 < 0x90) or
                   (c == 0xF4 and b2 > 0x8F) then
                    ok = false -- overlong, surrogate or beyond U+10FFFF
                elseif c == 0xEF and b2 == 0xBF and (s:byte(i + 2) == 0xBE or s:byte(i + 2) == 0xBF) then
                    ok = false -- U+FFFE, U+FFFF
                end
            end
        end
        if ok then
            out[#out + 1] = s:sub(i, i + len - 1)
            i = i + len
        else
            out[#out + 1] = "?"
            i = i + 1
        end
    end
    return table.concat(out)
end

local ESCAPES = {["&"] = "&amp;", ["<"] = "&lt;", [">"] = "&gt;", ['"'] = "&quot;", ["'"] = "&apos;"}

local function esc(s)
    s = tostring(s)
    if s:find("[^\32-\126]") then s = clean_utf8(s) end
    return (s:gsub("[&<>\"']", ESCAPES))
end

-- ---- scales ---------------------------------------------------------------------

-- A tick step of 1, 2 or 5 times a power of ten with at most `count` steps
-- over `span`.
local function nice_step(span, count)
    if span <= 0 then return 1 end
    local raw = span / math.max(count, 1)
    local p = 10 ^ math.floor(math.log10(raw))
    for _, m in ipairs({1, 2, 5, 10}) do
        if m * p >= raw then return m * p end
    end
    return 10 * p
end

-- Hz per tone: the mode's spacing. VDSL2 and G.fast give it through the
-- highest frequency of 512 groups (MAX_BAT_FREQ / (512 * G)), the ADSL
-- family has one fixed spacing. Without a known mode, MAX_BAT_FREQ over
-- MAX_BAT_TONE (or the SNR pair) is the best guess. nil when unknown.
function chart.tone_spacing(spectrum)
    if type(spectrum) ~= "table" then return nil end
    local mode = spectrum.MODE
    if ADSL_MODES[mode] then return ADSL_TONE_HZ end
    local pairs_ = {
        {num(spectrum.MAX_BAT_FREQ), group_size(spectrum.TONES_PER_BAT_VALUE), num(spectrum.MAX_BAT_TONE)},
        {num(spectrum.MAX_SNR_FREQ), group_size(spectrum.TONES_PER_SNR_VALUE), num(spectrum.MAX_SNR_TONE)},
    }
    if GROUPED_MODES[mode] then
        for _, p in ipairs(pairs_) do
            if p[1] and p[1] > 0 and p[2] then return p[1] / (GROUPS_PER_ARRAY * p[2]) end
        end
    end
    for _, p in ipairs(pairs_) do
        if p[1] and p[1] > 0 and p[3] and p[3] > 0 then return p[1] / p[3] end
    end
    return nil
end

-- ---- the chart --------------------------------------------------------------------

local function merge_series(given)
    local s = {}
    for k, v in pairs(DEFAULT_SERIES) do s[k] = v end
    if type(given) == "table" then
        for k in pairs(DEFAULT_SERIES) do
            if given[k] ~= nil then s[k] = given[k] and true or false end
        end
    end
    return s
end

local function size_option(v, default, minimum)
    v = num(v)
    if v == nil then return default end
    v = math.floor(v)
    if v < minimum then return minimum end
    if v > 20000 then return 20000 end
    return v
end

-- The bands of one BIT_BANDCONFIG list that can be placed: {first, last}
-- group indices with first <= last.
local function read_bands(v)
    local out = {}
    for _, b in ipairs(list(v)) do
        if type(b) == "table" then
            local first, last = num(b.FIRST), num(b.LAST)
            if first and last and first >= 0 and last >= first then out[#out + 1] = {first = first, last = last} end
        end
    end
    return out
end

-- Group indices of a list (pilots, RFI, harmonics): the usable entries.
local function read_groups(v)
    local out = {}
    for _, g in ipairs(list(v)) do
        g = num(g)
        if g and g >= 0 then out[#out + 1] = g end
    end
    return out
end

-- Bridge taps by slot, in slot order.
local function read_taps(v)
    local out = {}
    if type(v) ~= "table" or type(v.DETAIL) ~= "table" then return out end
    local slots = {}
    for slot, d in pairs(v.DETAIL) do
        if num(slot) and type(d) == "table" and num(d.MAIN) and d.MAIN >= 0 then slots[#slots + 1] = slot end
    end
    table.sort(slots)
    for _, slot in ipairs(slots) do
        local d = v.DETAIL[slot]
        out[#out + 1] = {slot = slot, main = d.MAIN, loss_ds = d.LOSS_DS, loss_us = d.LOSS_US,
                         harmonics = read_groups(d.HARMONICS)}
    end
    return out
end

-- Highest value in the lists, or nil.
local function extent(lists)
    local lo, hi
    for _, l in ipairs(lists) do
        for _, v in ipairs(l) do
            v = num(v)
            if v then
                if lo == nil or v < lo then lo = v end
                if hi == nil or v > hi then hi = v end
            end
        end
    end
    return lo, hi
end

-- The output buffer.
local function buffer()
    local parts = {}
    local b = {}
    function b.add(...)
        for i = 1, select("#", ...) do parts[#parts + 1] = select(i, ...) end
    end
    function b.text() return table.concat(parts) end
    return b
end

-- Attribute text from a list of name/value pairs: numbers, or strings that
-- are escaped here; a value of false leaves the attribute out (never nil,
-- which would end the list).
local function attrs(list_)
    local out = {}
    for i = 1, #list_, 2 do
        local v = list_[i + 1]
        if v ~= nil and v ~= false then
            if type(v) == "number" then v = f(v) else v = esc(v) end
            out[#out + 1] = " " .. list_[i] .. '="' .. v .. '"'
        end
    end
    return table.concat(out)
end

local function element(b, name, a, title_text)
    if title_text then
        b.add("<", name, attrs(a), "><title>", esc(title_text), "</title></", name, ">\n")
    else
        b.add("<", name, attrs(a), "/>\n")
    end
end

local function text(b, x, y, s, a)
    local all = {"x", x, "y", y}
    for _, v in ipairs(a or {}) do all[#all + 1] = v end
    b.add("<text", attrs(all), ">", esc(s), "</text>\n")
end

local function defs(b)
    b.add("<defs>\n")
    for _, d in ipairs({{"ds", COLOURS.ds, "M0,8 L8,0"}, {"us", COLOURS.us, "M0,0 L8,8"}}) do
        b.add('<pattern id="hatch-', d[1], '" patternUnits="userSpaceOnUse" width="8" height="8">',
              '<rect width="8" height="8" fill="', d[2], '" fill-opacity="0.10"/>',
              '<path d="', d[3], '" stroke="', d[2], '" stroke-opacity="0.45" stroke-width="1"/></pattern>\n')
    end
    b.add("</defs>\n")
end

-- Label placement on the rows above the plot: a label takes the first row
-- where it does not overlap another; without room it is left out (the mark
-- keeps its tooltip).
local function label_rows(rows_y)
    local rows = {}
    for i = 1, #rows_y do rows[i] = {} end
    return function(x, s)
        local half = #s * 3.3 + 2
        for i, row in ipairs(rows) do
            local free = true
            for _, r in ipairs(row) do
                if x + half > r[1] and x - half < r[2] then free = false break end
            end
            if free then
                row[#row + 1] = {x - half, x + half}
                return rows_y[i]
            end
        end
        return nil
    end
end

function chart.render(spectrum, options)
    if type(options) ~= "table" then options = {} end
    local s = type(spectrum) == "table" and spectrum or {}
    local series = merge_series(options.series)
    local W = size_option(options.width, 960, 320)
    local H = size_option(options.height, 480, 240)
    local M = chart.MARGIN
    local x0, x1, y0, y1 = M.left, W - M.right, M.top, H - M.bottom
    local direction = options.direction
    if direction ~= "DS" and direction ~= "US" then direction = nil end
    local other = direction == "DS" and "US" or direction == "US" and "DS" or nil
    local snr_unit = type(options.snr_unit) == "string" and options.snr_unit or "dB"
    local mode = type(s.MODE) == "string" and s.MODE or nil

    local gb = group_size(s.TONES_PER_BAT_VALUE)
    local gs = group_size(s.TONES_PER_SNR_VALUE)
    local bits = gb and list(s.ACT_BIT_VALUES) or {}
    local bits_min = gb and list(s.MIN_BIT_VALUES) or {}
    local bits_max = gb and list(s.MAX_BIT_VALUES) or {}
    local snr = gs and list(s.ACT_SNR_VALUES) or {}
    local snr_min = gs and list(s.MIN_SNR_VALUES) or {}
    local snr_max = gs and list(s.MAX_SNR_VALUES) or {}
    local pilots = gb and read_groups(s.PILOT_VALUES) or {}
    local rfi = gs and read_groups(s.DETECTED_RFI_VALUES) or {}
    local taps = gb and read_taps(s.BRIDGE_TAPS) or {}
    local band_sets = {}
    if gb then
        band_sets[1] = {dir = direction, bands = read_bands(s.BIT_BANDCONFIG)}
        if options.other_bands ~= nil then band_sets[2] = {dir = other, bands = read_bands(options.other_bands)} end
    end
    local draw_bits = series.bits and #bits > 0
    local draw_snr = series.snr and #snr > 0
    local band_count = 0
    if series.bands then
        for _, set in ipairs(band_sets) do band_count = band_count + #set.bands end
    end

    -- The tone axis covers everything that is drawn.
    local T = 0
    local function cover(t) if t and t > T then T = t end end
    cover(num(s.MAX_BAT_TONE))
    cover(num(s.MAX_SNR_TONE))
    if gb then
        if series.bits then cover(#bits * gb) end
        if series.min_max and series.bits then cover(#bits_min * gb) cover(#bits_max * gb) end
        if series.bands then
            for _, set in ipairs(band_sets) do
                for _, band in ipairs(set.bands) do cover((band.last + 1) * gb) end
            end
        end
        if series.pilots then for _, g in ipairs(pilots) do cover((g + 1) * gb) end end
        if series.bridge_taps then
            for _, tap in ipairs(taps) do
                cover((tap.main + 1) * gb)
                for _, h in ipairs(tap.harmonics) do cover((h + 1) * gb) end
            end
        end
    end
    if gs then
        if series.snr then cover(#snr * gs) end
        if series.min_max and series.snr then cover(#snr_min * gs) cover(#snr_max * gs) end
        if series.rfi then for _, g in ipairs(rfi) do cover((g + 1) * gs) end end
    end
    local hz = num(options.hz_per_tone)
    if not (hz and hz > 0) then hz = chart.tone_spacing(s) end
    local function x_of(t) return x0 + t * (x1 - x0) / T end

    local b = buffer()
    b.add('<?xml version="1.0" encoding="UTF-8"?>\n')
    b.add('<svg xmlns="http://www.w3.org/2000/svg" xmlns:dsl="', chart.NS, '" version="1.1"',
          attrs({"width", W, "height", H, "viewBox", "0 0 " .. W .. " " .. H}),
          ' font-family="DejaVu Sans, Verdana, Arial, sans-serif" font-size="11" fill="', COLOURS.text, '">\n')
    local title = options.title
    if title == nil then
        title = "Spectrum"
        if mode and mode ~= "NO" then title = title .. " " .. mode end
        if direction then title = title .. " " .. direction end
    end
    title = tostring(title)
    b.add("<title>", esc(title), "</title>\n")
    b.add("<desc>bit loading per tone as bars, SNR per tone as a line; bands shaded; pilot tones, RFI tones ",
          "and bridge taps marked</desc>\n")
    defs(b)
    b.add('<rect class="background" x="0" y="0"', attrs({"width", W, "height", H}), ' fill="#ffffff"/>\n')
    text(b, 12, 22, title, {"class", "title", "font-size", 15, "font-weight", "bold"})
    local info = {}
    if mode then info[#info + 1] = mode end
    if hz then info[#info + 1] = show(hz) .. " Hz per tone" end
    local function tones(n) return show(n) .. (n == 1 and " tone" or " tones") end
    if gb then info[#info + 1] = tones(gb) .. " per bit value" end
    if gs then info[#info + 1] = tones(gs) .. " per SNR value" end
    -- The facts of the scale beside the title, as many as fit.
    local room = W - 24 - 16 - #title * 9
    while #info > 0 and #table.concat(info, ", ") * 6 > room do info[#info] = nil end
    if #info > 0 then text(b, W - 12, 22, table.concat(info, ", "), {"class", "info", "text-anchor", "end"}) end

    -- What is missing, said in words.
    local notes = {}
    if series.bits and not draw_bits then
        notes[#notes + 1] = gb and "no bit loading data" or "no bit loading data (group size 0)"
    end
    if series.snr and not draw_snr then
        notes[#notes + 1] = gs and "no SNR data" or "no SNR data (group size 0)"
    end
    if series.bands and band_count == 0 then notes[#notes + 1] = "no band data" end
    if series.bridge_taps and gb and type(s.BRIDGE_TAPS) == "table" and next(s.BRIDGE_TAPS) == nil then
        notes[#notes + 1] = "no bridge-tap analysis"
    end
    if #notes > 0 then text(b, 12, 42, table.concat(notes, "; "), {"class", "note", "font-style", "italic"}) end

    b.add('<rect class="plot-area"', attrs({"x", x0, "y", y0, "width", x1 - x0, "height", y1 - y0,
          "dsl:tone-max", T, "dsl:hz-per-tone", hz or false}), ' fill="none" stroke="', COLOURS.axis, '"/>\n')

    local nothing = T <= 0 or not (draw_bits or draw_snr or band_count > 0)
    if T <= 0 then
        text(b, (x0 + x1) / 2, (y0 + y1) / 2, "no data",
             {"class", "no-data", "text-anchor", "middle", "font-size", 18})
        b.add("</svg>\n")
        return b.text()
    end

    -- Value scales: bits on the left, SNR on the right, no wider than the
    -- record's bytes can hold (values beyond are drawn at the edge).
    local _, bhi = extent({bits, series.min_max and bits_max or {}})
    bhi = math.min(255, math.max(15, bhi or 0))
    local bstep = nice_step(bhi, 5)
    bhi = math.ceil(bhi / bstep - 1e-9) * bstep
    local slo, shi = extent({snr, series.min_max and snr_min or {}, series.min_max and snr_max or {}})
    slo = math.max(-128, math.min(0, slo or 0))
    shi = math.min(128, math.max(10, shi or 0))
    local sstep = nice_step(shi - slo, 6)
    slo = math.floor(slo / sstep + 1e-9) * sstep
    shi = math.ceil(shi / sstep - 1e-9) * sstep
    local function y_bits(v) return y1 - v * (y1 - y0) / bhi end
    local function y_snr(v) return y1 - (v - slo) * (y1 - y0) / (shi - slo) end

    -- Grid and axes.
    b.add('<g class="grid" stroke="', COLOURS.grid, '" stroke-width="1">\n')
    for v = bstep, bhi, bstep do element(b, "line", {"x1", x0, "y1", y_bits(v), "x2", x1, "y2", y_bits(v)}) end
    b.add("</g>\n")
    b.add('<g class="axis-bits" font-size="10" text-anchor="end">\n')
    for v = 0, bhi, bstep do text(b, x0 - 6, y_bits(v) + 3.5, show(v)) end
    b.add("</g>\n")
    text(b, 18, (y0 + y1) / 2, "bits", {"class", "axis-title", "text-anchor", "middle",
         "transform", "rotate(-90 18 " .. f((y0 + y1) / 2) .. ")"})
    if draw_snr then
        b.add('<g class="axis-snr" font-size="10" text-anchor="start" fill="', COLOURS.snr, '">\n')
        for v = slo, shi + sstep / 2, sstep do text(b, x1 + 6, y_snr(v) + 3.5, show(v)) end
        b.add("</g>\n")
        local caption = "SNR (" .. snr_unit .. ")"
        text(b, W - 18, (y0 + y1) / 2, caption, {"class", "axis-title", "text-anchor", "middle", "fill", COLOURS.snr,
             "transform", "rotate(90 " .. f(W - 18) .. " " .. f((y0 + y1) / 2) .. ")"})
    end
    local tick_count = math.max(3, math.floor((x1 - x0) / 80))
    local tstep = nice_step(T, tick_count)
    b.add('<g class="axis-tone" font-size="10" text-anchor="middle">\n')
    for t = 0, T + tstep * 1e-9, tstep do
        element(b, "line", {"x1", x_of(t), "y1", y1, "x2", x_of(t), "y2", y1 + 4, "stroke", COLOURS.axis})
        text(b, x_of(t), y1 + 15, show(t))
    end
    b.add("</g>\n")
    text(b, x0 - 6, y1 + 15, "tone", {"class", "axis-title", "text-anchor", "end", "font-size", 10})
    if hz then
        local fmax = T * hz / 1e6
        local fstep = nice_step(fmax, tick_count)
        b.add('<g class="axis-mhz" font-size="10" text-anchor="middle">\n')
        for mhz = 0, fmax + fstep * 1e-9, fstep do
            local x = x_of(mhz * 1e6 / hz)
            element(b, "line", {"x1", x, "y1", y1 + 19, "x2", x, "y2", y1 + 22, "stroke", COLOURS.axis})
            text(b, x, y1 + 32, mhz_text(mhz * 1e6))
        end
        b.add("</g>\n")
        text(b, x0 - 6, y1 + 32, "MHz", {"class", "axis-title", "text-anchor", "end", "font-size", 10})
    end

    -- Bands: hatched by direction (/ downstream, \ upstream) and labelled.
    local band_labels = {}
    if series.bands then
        local place_band = label_rows({y0 + 13, y0 + 26})
        b.add('<g class="bands">\n')
        for _, set in ipairs(band_sets) do
            local key = set.dir == "US" and "us" or "ds"
            for i, band in ipairs(set.bands) do
                local first_tone, end_tone = band.first * gb, (band.last + 1) * gb
                local bx, bw = x_of(first_tone), x_of(end_tone) - x_of(first_tone)
                local name = (set.dir or "band") .. " " .. i
                element(b, "rect", {"class", "band", "dsl:direction", set.dir or false, "dsl:index", i,
                        "dsl:first-group", band.first, "dsl:last-group", band.last,
                        "dsl:first-tone", first_tone, "dsl:last-tone", end_tone - 1,
                        "x", bx, "y", y0, "width", bw, "height", y1 - y0,
                        "fill", set.dir and "url(#hatch-" .. key .. ")" or "url(#hatch-ds)"},
                        name .. ": tones " .. show(first_tone) .. "-" .. show(end_tone - 1) ..
                        (hz and (" (" .. mhz_text(first_tone * hz) .. "-" .. mhz_text(end_tone * hz) .. " MHz)") or ""))
                local ly = bw >= #name * 6.6 + 4 and place_band(bx + bw / 2, name)
                if ly then
                    band_labels[#band_labels + 1] = {bx + bw / 2, ly, name, set.dir == "US" and COLOURS.us or COLOURS.ds}
                end
            end
        end
        b.add("</g>\n")
    end

    -- Bit loading: one bar per group.
    if draw_bits then
        b.add('<g class="bits" fill="', COLOURS.bits, '" stroke="', COLOURS.bits_edge, '" stroke-width="0.3">\n')
        for i, v in ipairs(bits) do
            v = num(v)
            if v and v > 0 then
                local bx = x_of((i - 1) * gb)
                local top = y_bits(math.min(v, bhi))
                b.add('<rect class="bar"', attrs({"x", bx, "y", top, "width", x_of(i * gb) - bx, "height", y1 - top}), "/>\n")
            end
        end
        b.add("</g>\n")
        if series.min_max then
            for _, m in ipairs({{bits_max, "bits-max", "none"}, {bits_min, "bits-min", "1,2"}}) do
                local d = {}
                for i, v in ipairs(m[1]) do
                    v = num(v)
                    if v and v > 0 then
                        d[#d + 1] = "M" .. f(x_of((i - 1) * gb)) .. "," .. f(y_bits(math.min(v, bhi))) ..
                                    "H" .. f(x_of(i * gb))
                    end
                end
                if #d > 0 then
                    element(b, "path", {"class", m[2], "d", table.concat(d), "fill", "none",
                            "stroke", COLOURS.bits_edge, "stroke-width", 1, "stroke-dasharray", m[3]})
                end
            end
        end
    end

    -- SNR: one point per group at its centre; a value of 0 (a tone that is
    -- not used) breaks the line.
    local function snr_line(values, class, width, dash)
        local runs, run = {}, {}
        for i, v in ipairs(values) do
            v = num(v)
            if v and v ~= 0 then
                run[#run + 1] = f(x_of((i - 1) * gs + gs / 2)) .. "," .. f(y_snr(math.max(slo, math.min(shi, v))))
            elseif #run > 0 then
                runs[#runs + 1] = run
                run = {}
            end
        end
        if #run > 0 then runs[#runs + 1] = run end
        for _, r in ipairs(runs) do
            if #r == 1 then r[2] = r[1] end
            element(b, "polyline", {"class", class, "points", table.concat(r, " "), "fill", "none",
                    "stroke", COLOURS.snr, "stroke-width", width, "stroke-dasharray", dash or false,
                    "stroke-linejoin", "round"})
        end
    end
    if draw_snr then
        b.add('<g class="snr-series">\n')
        if series.min_max then
            snr_line(snr_min, "snr-min", 0.8, "2,2")
            snr_line(snr_max, "snr-max", 0.8, "5,2")
        end
        snr_line(snr, "snr", 1.6, nil)
        b.add("</g>\n")
    end

    -- Band names over the series, on a light ground of their own.
    if #band_labels > 0 then
        b.add('<g class="band-labels" font-size="10" text-anchor="middle">\n')
        for _, l in ipairs(band_labels) do
            local half = #l[3] * 3.1 + 3
            element(b, "rect", {"x", l[1] - half, "y", l[2] - 9, "width", 2 * half, "height", 12,
                    "fill", "#ffffff", "fill-opacity", 0.85})
            text(b, l[1], l[2], l[3], {"class", "band-label", "fill", l[4]})
        end
        b.add("</g>\n")
    end

    -- Marks: a vertical line over the plot, a label above it.
    local place = label_rows({y0 - 18, y0 - 5})
    local function mark(class, g, size, colour, dash, label, tip, extra)
        local tone = g * size
        local x = x_of(tone + size / 2)
        local a = {"class", class, "dsl:group", g, "dsl:tone", tone}
        for _, v in ipairs(extra or {}) do a[#a + 1] = v end
        for _, v in ipairs({"x1", x, "y1", y0, "x2", x, "y2", y1, "stroke", colour, "stroke-width", 1.2,
                            "stroke-dasharray", dash}) do a[#a + 1] = v end
        element(b, "line", a, tip)
        local ly = place(x, label)
        if ly then
            text(b, x, ly, label, {"class", class .. "-label", "text-anchor", "middle", "font-size", 10, "fill", colour})
        end
    end
    local function where(tone, size)
        local span = size > 1 and ("tones " .. show(tone) .. "-" .. show(tone + size - 1)) or ("tone " .. show(tone))
        if hz then span = span .. ", " .. mhz_text((tone + size / 2) * hz) .. " MHz" end
        return span
    end

    if series.bridge_taps and #taps > 0 then
        b.add('<g class="bridge-taps">\n')
        for _, tap in ipairs(taps) do
            local loss = "loss DS " .. show(tap.loss_ds) .. ", US " .. show(tap.loss_us)
            mark("bridge-tap", tap.main, gb, COLOURS.tap, "6,2,1,2", "BT" .. show(tap.slot),
                 "bridge tap " .. show(tap.slot) .. " at group " .. show(tap.main) .. " (" .. where(tap.main * gb, gb) ..
                 "): " .. loss,
                 {"dsl:slot", tap.slot, "dsl:loss-ds", num(tap.loss_ds) or false, "dsl:loss-us", num(tap.loss_us) or false})
            for k, h in ipairs(tap.harmonics) do
                local order = 2 * k + 1
                mark("bridge-tap-harmonic", h, gb, COLOURS.tap, "2,2", "BT" .. show(tap.slot) .. "x" .. order,
                     "bridge tap " .. show(tap.slot) .. ", harmonic " .. order .. " at group " .. show(h) ..
                     " (" .. where(h * gb, gb) .. ")",
                     {"dsl:slot", tap.slot, "dsl:order", order})
            end
        end
        b.add("</g>\n")
    end
    if series.pilots and #pilots > 0 then
        b.add('<g class="pilots">\n')
        for _, g in ipairs(pilots) do
            mark("pilot", g, gb, COLOURS.pilot, "1,2", "P",
                 "pilot tone in group " .. show(g) .. " (" .. where(g * gb, gb) .. ")")
        end
        b.add("</g>\n")
    end
    if series.rfi and #rfi > 0 then
        b.add('<g class="rfi-tones">\n')
        for _, g in ipairs(rfi) do
            mark("rfi", g, gs, COLOURS.rfi, "4,2", "RFI",
                 "detected RFI in group " .. show(g) .. " (" .. where(g * gs, gs) .. ")")
        end
        b.add("</g>\n")
    end

    if nothing then
        text(b, (x0 + x1) / 2, (y0 + y1) / 2, "no data",
             {"class", "no-data", "text-anchor", "middle", "font-size", 18})
    end

    -- Legend: the parts drawn, each with its sample, flowing over rows.
    local items = {}
    if draw_bits then items[#items + 1] = {"bits", "bit loading"} end
    if draw_snr then items[#items + 1] = {"snr", "SNR"} end
    if draw_snr and series.min_max then items[#items + 1] = {"snr-min", "SNR min"} items[#items + 1] = {"snr-max", "SNR max"} end
    if series.bands then
        for _, set in ipairs(band_sets) do
            if #set.bands > 0 then
                items[#items + 1] = {set.dir == "US" and "band-us" or "band-ds", (set.dir or "") .. " band"}
            end
        end
    end
    if series.pilots and #pilots > 0 then items[#items + 1] = {"pilot", "pilot (P)"} end
    if series.rfi and #rfi > 0 then items[#items + 1] = {"rfi", "RFI"} end
    if series.bridge_taps and #taps > 0 then
        items[#items + 1] = {"bridge-tap", "bridge tap (BTn)"}
        items[#items + 1] = {"bridge-tap-harmonic", "harmonic (BTnxk)"}
    end
    local samples = {
        bits = {"rect", {"fill", COLOURS.bits, "stroke", COLOURS.bits_edge}},
        snr = {"line", {"stroke", COLOURS.snr, "stroke-width", 1.6}},
        ["snr-min"] = {"line", {"stroke", COLOURS.snr, "stroke-dasharray", "2,2"}},
        ["snr-max"] = {"line", {"stroke", COLOURS.snr, "stroke-dasharray", "5,2"}},
        ["band-ds"] = {"rect", {"fill", "url(#hatch-ds)", "stroke", COLOURS.ds}},
        ["band-us"] = {"rect", {"fill", "url(#hatch-us)", "stroke", COLOURS.us}},
        pilot = {"line", {"stroke", COLOURS.pilot, "stroke-dasharray", "1,2", "stroke-width", 1.2}},
        rfi = {"line", {"stroke", COLOURS.rfi, "stroke-dasharray", "4,2", "stroke-width", 1.2}},
        ["bridge-tap"] = {"line", {"stroke", COLOURS.tap, "stroke-dasharray", "6,2,1,2", "stroke-width", 1.2}},
        ["bridge-tap-harmonic"] = {"line", {"stroke", COLOURS.tap, "stroke-dasharray", "2,2", "stroke-width", 1.2}},
    }
    local lx, ly = x0, y1 + 50
    b.add('<g class="legend" font-size="10">\n')
    for _, item in ipairs(items) do
        local wide = 24 + #item[2] * 6 + 14
        if lx + wide > W - 8 and lx > x0 then lx, ly = x0, ly + 14 end
        local kind, a = samples[item[1]][1], {}
        if kind == "rect" then
            a = {"x", lx, "y", ly - 8, "width", 18, "height", 9}
        else
            a = {"x1", lx, "y1", ly - 3.5, "x2", lx + 18, "y2", ly - 3.5}
        end
        for _, v in ipairs(samples[item[1]][2]) do a[#a + 1] = v end
        element(b, kind, a)
        text(b, lx + 24, ly, item[2], {"class", "legend-" .. item[1]})
        lx = lx + wide
    end
    b.add("</g>\n")

    -- Bridge taps in words, with their loss.
    if series.bridge_taps and type(s.BRIDGE_TAPS) == "table" and next(s.BRIDGE_TAPS) ~= nil then
        ly = ly + 16
        b.add('<g class="bridge-tap-detail" font-size="10">\n')
        for _, tap in ipairs(taps) do
            local h = {}
            for k, g in ipairs(tap.harmonics) do h[#h + 1] = "x" .. (2 * k + 1) .. " tone " .. show(g * gb) end
            text(b, x0, ly, "BT" .. show(tap.slot) .. ": tone " .. show(tap.main * gb) ..
                 (hz and (" (" .. mhz_text((tap.main * gb + gb / 2) * hz) .. " MHz)") or "") ..
                 ", loss DS " .. show(tap.loss_ds) .. ", US " .. show(tap.loss_us) ..
                 (#h > 0 and ("; harmonics " .. table.concat(h, ", ")) or "; no harmonics in range"),
                 {"class", "bridge-tap-text", "dsl:slot", tap.slot})
            ly = ly + 13
        end
        local st = s.BRIDGE_TAPS.STATS
        if type(st) == "table" then
            text(b, x0, ly, "bridge taps: " .. show(st.TOTAL_BTS) .. ", total loss DS " .. show(st.AGGR_LOSS_DS) ..
                 ", US " .. show(st.AGGR_LOSS_US), {"class", "bridge-tap-stats"})
        end
        b.add("</g>\n")
    end

    b.add("</svg>\n")
    return b.text()
end

return chart
