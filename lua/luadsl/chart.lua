-- luadsl.chart: the SVG picture of one getSpectrum() result.
--
--   local chart = require "luadsl.chart"
--   local svg = chart.render(luadsl.getSpectrum(1, "DS"), {direction = "DS"})
--
-- Bit loading is drawn as bars and SNR as a line over the tone axis, each
-- series placed by its own group size (TONES_PER_BAT_VALUE for the bits, the
-- pilots, the bands and the bridge taps; TONES_PER_SNR_VALUE for the SNR and
-- the RFI tones). The band plan is shaded in the plot and drawn again as a
-- strip above it, with the bands named as band plans name them (VDSL2: US0,
-- DS1, US1, DS2, ...; one DS and one US band for the ADSL family and for the
-- time-division G.fast). Each bar is coloured by the direction of the band
-- it lies in (downstream solid, upstream hatched). Pilots, RFI tones and
-- bridge taps are marked. Every mark carries its position in attributes of
-- the namespace chart.NS (prefix "dsl"), so that pages and tests can find it.
--
-- Scale. With W = options.width and H = options.height, the plot area is
-- x0 = 64 .. x1 = W - 64 and y0 = 72 .. y1 = H - 112. The tone axis runs from
-- tone 0 at x0 to tone T at x1, x(t) = x0 + t * (x1 - x0) / T, where T is the
-- largest of MAX_BAT_TONE, MAX_SNR_TONE, the tones the value lists cover and
-- the end of every band and mark. Group g of a series with group size G
-- covers tones g*G .. g*G + G - 1: its bar (and a band's edge) starts at
-- x(g*G), and a mark of the group (pilot, RFI, bridge tap, SNR point) stands
-- at its centre, x(g*G + G/2). Coordinates are rounded to hundredths.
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
--   detail          true: every bar carries dsl:group, dsl:bits and a <title>
--                   (its group, tone range and value); larger and slower
--   id_prefix       prefix of the ids in <defs> (default "luadsl-spectrum-"),
--                   for pages that show several charts inline
--   declaration     false: no XML declaration (for an SVG put inline in HTML)
--
-- A table without data (nil, empty, group size 0, empty lists) gives a chart
-- that says "no data" and why; render never raises an error for what it is
-- given.

local svg = require "luadsl.svg"

-- The native text helper, when installed, draws the per-tone layers (bars,
-- SNR lines) and finds the lists' extent in C: the same output, byte for
-- byte, at a part of the cost in a new process. Without it, or for what it
-- leaves to Lua (it gives nil), the stages below draw them.
local has_helper, helper = pcall(require, "luadsl_texts")
if not has_helper or type(helper) ~= "table" or type(helper.spectrum_bars) ~= "function" then helper = nil end

local chart = {}

chart.NS = "urn:luadsl:chart"
chart.MARGIN = {left = 64, right = 64, top = 72, bottom = 112}

local num, fx, show, esc, text_width = svg.num, svg.fx, svg.show, svg.esc, svg.width
local floor, tostring, concat, type = math.floor, tostring, table.concat, type

local DEFAULT_SERIES = {
    bits = true, snr = true, min_max = false, pilots = true, rfi = true, bands = true, bridge_taps = true,
}

-- Tone spacing of the ADSL family: 4312.5 Hz whatever the group size.
local ADSL_MODES = {MULTI = true, T1413 = true, GDMT = true, GLITE = true, ADSL2 = true, ADSL2PLUS = true}
-- Modes whose MAX_*_FREQ is 512 groups of G tones at the mode's spacing.
local GROUPED_MODES = {VDSL2 = true, GFAST = true}
local ADSL_TONE_HZ = 4312.5
local GROUPS_PER_ARRAY = 512
-- VDSL2's US0 lies below the first downstream band (below 276 kHz when the
-- downstream bands are not known).
local US0_END_HZ = 276000

local COLOURS = {
    bits = "#7fb3e6", bits_edge = "#3b78b5", bits_us = "#f3c089", bits_us_edge = "#a04d00", snr = "#a5281b",
    grid = "#dddddd", axis = "#333333", ds = "#2e7d32", us = "#c25e00", pilot = "#5a2d82", rfi = "#b8860b",
    tap = "#111111",
}

-- Rows of text above the plot (baselines), font sizes.
local TITLE_Y, NOTE_Y, MARK_ROWS, STRIP = 22, 35.5, {46.5, 57.5}, 12
local LABEL_SIZE = 9

-- ---- values ---------------------------------------------------------------------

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

-- MHz with up to four decimals, no trailing zeros.
local function mhz_text(hz)
    local s = string.format("%.4f", hz / 1e6)
    s = s:gsub("0+$", ""):gsub("%.$", "")
    return s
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

-- The bands of one BIT_BANDCONFIG list that can be placed: {first, last}
-- group indices with first <= last.
local function read_bands(v)
    local out = {}
    for _, b in ipairs(list(v)) do
        if type(b) == "table" then
            local first, last = num(b.FIRST), num(b.LAST)
            if first and last and first >= 0 and last >= first and last < 1e7 then
                out[#out + 1] = {first = floor(first), last = floor(last)}
            end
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

-- The lowest value of the lists down to 0 and the highest up from 0 (what
-- is not a number, and NaN, compare false; infinities are clipped by the
-- scales).
local function extent(lists)
    if helper then
        local lo, hi = helper.extent(lists)
        if lo then return lo, hi end
    end
    local lo, hi = 0, 0
    for _, l in ipairs(lists) do
        for i = 1, #l do
            local v = l[i]
            if type(v) == "number" then
                if v > hi then hi = v elseif v < lo then lo = v end
            end
        end
    end
    return lo, hi
end

-- Band names as the band plans give them. ADSL family and G.fast: one band a
-- direction is "DS" or "US" (numbered from 1 when there are more). VDSL2 and
-- the rest: downstream DS1, DS2, ... in tone order; upstream US1, US2, ...,
-- counted from US0 when the lowest upstream band lies below the first
-- downstream band. A set without a direction is "band 1", "band 2", ...
local function name_bands(mode, sets, bat_group, hz)
    local by_dir = {}
    for _, set in ipairs(sets) do
        if set.dir then
            local l = by_dir[set.dir] or {}
            by_dir[set.dir] = l
            for _, band in ipairs(set.bands) do l[#l + 1] = band end
        else
            for i, band in ipairs(set.bands) do band.name = "band " .. i end
        end
    end
    local first_ds
    for _, band in ipairs(by_dir.DS or {}) do
        if first_ds == nil or band.first < first_ds then first_ds = band.first end
    end
    for dir, l in pairs(by_dir) do
        table.sort(l, function(a, b) return a.first < b.first end)
        if (ADSL_MODES[mode] or mode == "GFAST") and #l == 1 then
            l[1].name = dir
        else
            local from = 1
            if dir == "US" and not ADSL_MODES[mode] and mode ~= "GFAST" and #l > 0 then
                local low = l[1]
                if first_ds then
                    if low.last <= first_ds and low.first < first_ds then from = 0 end
                elseif hz and (low.last + 1) * bat_group * hz <= US0_END_HZ then
                    from = 0
                end
            end
            for i, band in ipairs(l) do band.name = dir .. (from + i - 1) end
        end
    end
end

-- ---- the chart --------------------------------------------------------------------
--
-- render runs the stages below in turn. Each takes the chart `c` that
-- read_spectrum made (what the table holds and the options ask for, with the
-- scales the later stages add to it) and, where it draws, the output `out`
-- (pieces of text, out.n of them) that it appends to.

local add, add_text = svg.add, svg.add_text

-- Takes the getSpectrum table and the options; gives the chart: its size and
-- plot area, the direction, the group sizes (nil where a series has none),
-- the lists and marks that can be placed, the band sets, and which series
-- are drawn.
local function read_spectrum(spectrum, options)
    local s = type(spectrum) == "table" and spectrum or {}
    local series = merge_series(options.series)
    local width = svg.size_option(options.width, 960, 320)
    local height = svg.size_option(options.height, 480, 240)
    local M = chart.MARGIN
    local direction = options.direction
    if direction ~= "DS" and direction ~= "US" then direction = nil end
    local bat_group = group_size(s.TONES_PER_BAT_VALUE)
    local snr_group = group_size(s.TONES_PER_SNR_VALUE)
    local c = {
        table = s, given = spectrum, options = options, series = series,
        width = width, height = height,
        left = M.left, right = width - M.right, top = M.top, bottom = height - M.bottom,
        direction = direction,
        other = direction == "DS" and "US" or direction == "US" and "DS" or nil,
        snr_unit = type(options.snr_unit) == "string" and options.snr_unit or "dB",
        mode = type(s.MODE) == "string" and s.MODE or nil,
        detail = options.detail == true,
        id = svg.id_prefix(options.id_prefix, "luadsl-spectrum-"),
        bat_group = bat_group, snr_group = snr_group,
        bits = bat_group and list(s.ACT_BIT_VALUES) or {},
        bits_min = bat_group and list(s.MIN_BIT_VALUES) or {},
        bits_max = bat_group and list(s.MAX_BIT_VALUES) or {},
        snr = snr_group and list(s.ACT_SNR_VALUES) or {},
        snr_min = snr_group and list(s.MIN_SNR_VALUES) or {},
        snr_max = snr_group and list(s.MAX_SNR_VALUES) or {},
        pilots = bat_group and read_groups(s.PILOT_VALUES) or {},
        rfi = snr_group and read_groups(s.DETECTED_RFI_VALUES) or {},
        taps = bat_group and read_taps(s.BRIDGE_TAPS) or {},
        band_sets = {},
    }
    if bat_group then
        c.band_sets[1] = {dir = direction, bands = read_bands(s.BIT_BANDCONFIG), own = true}
        if options.other_bands ~= nil then
            c.band_sets[2] = {dir = c.other, bands = read_bands(options.other_bands)}
        end
    end
    c.draw_bits = series.bits and #c.bits > 0
    c.draw_snr = series.snr and #c.snr > 0
    c.band_count = 0
    if series.bands then
        for _, set in ipairs(c.band_sets) do c.band_count = c.band_count + #set.bands end
    end
    c.time_division = c.mode == "GFAST"
    return c
end

-- Takes the chart; gives the last tone of the tone axis: the largest of
-- MAX_BAT_TONE, MAX_SNR_TONE and the end of everything that is drawn (at
-- most 1e9).
local function tone_axis_end(c)
    local s, series, bat_group, snr_group = c.table, c.series, c.bat_group, c.snr_group
    local last = 0
    local function cover(t) if t and t > last then last = t end end
    cover(num(s.MAX_BAT_TONE))
    cover(num(s.MAX_SNR_TONE))
    if bat_group then
        if series.bits then cover(#c.bits * bat_group) end
        if series.min_max and series.bits then cover(#c.bits_min * bat_group) cover(#c.bits_max * bat_group) end
        if series.bands then
            for _, set in ipairs(c.band_sets) do
                for _, band in ipairs(set.bands) do cover((band.last + 1) * bat_group) end
            end
        end
        if series.pilots then for _, g in ipairs(c.pilots) do cover((g + 1) * bat_group) end end
        if series.bridge_taps then
            for _, tap in ipairs(c.taps) do
                cover((tap.main + 1) * bat_group)
                for _, h in ipairs(tap.harmonics) do cover((h + 1) * bat_group) end
            end
        end
    end
    if snr_group then
        if series.snr then cover(#c.snr * snr_group) end
        if series.min_max and series.snr then cover(#c.snr_min * snr_group) cover(#c.snr_max * snr_group) end
        if series.rfi then for _, g in ipairs(c.rfi) do cover((g + 1) * snr_group) end end
    end
    if last > 1e9 then last = 1e9 end
    return last
end

-- Takes the chart; adds the tone scale: tone_end, hz (Hz per tone or nil),
-- x_of(tone) and boundary(i), the x of group boundary i of the bits in
-- hundredths of a pixel, rounded down (bars and bands share it).
local function tone_scale(c)
    c.tone_end = tone_axis_end(c)
    local hz = num(c.options.hz_per_tone)
    if not (hz and hz > 0) then hz = chart.tone_spacing(c.table) end
    c.hz = hz
    local x0 = c.left
    local per_tone = c.tone_end > 0 and (c.right - x0) / c.tone_end or 0
    c.per_tone = per_tone
    function c.x_of(t) return x0 + t * per_tone end
    local start, step = x0 * 100 + 0.5, (c.bat_group or 0) * per_tone * 100
    function c.boundary(i) return floor(start + i * step) end
end

-- Takes the chart; adds the value scales: bits on the left from 0 to
-- bits_top (ticks bits_step apart), SNR on the right from snr_low to
-- snr_high (snr_step), no wider than the record's bytes can hold (values
-- beyond are drawn at the edge), and y_bits(v), y_snr(v).
local function value_scales(c)
    local _, bits_top = extent({c.bits, c.series.min_max and c.bits_max or {}})
    bits_top = math.min(255, math.max(15, bits_top))
    local bits_step = svg.nice_step(bits_top, 5)
    bits_top = math.ceil(bits_top / bits_step - 1e-9) * bits_step
    local mm = c.series.min_max
    local snr_low, snr_high = extent({c.snr, mm and c.snr_min or {}, mm and c.snr_max or {}})
    snr_low = math.max(-128, snr_low)
    snr_high = math.min(128, math.max(10, snr_high))
    local snr_step = svg.nice_step(snr_high - snr_low, 6)
    snr_low = floor(snr_low / snr_step + 1e-9) * snr_step
    snr_high = math.ceil(snr_high / snr_step - 1e-9) * snr_step
    c.bits_top, c.bits_step, c.snr_low, c.snr_high, c.snr_step = bits_top, bits_step, snr_low, snr_high, snr_step
    local y0, y1 = c.top, c.bottom
    function c.y_bits(v) return y1 - v * (y1 - y0) / bits_top end
    function c.y_snr(v) return y1 - (v - snr_low) * (y1 - y0) / (snr_high - snr_low) end
end

-- Draws the root, the title, the description, the patterns, the background,
-- the heading and the facts of the scale beside it.
local function draw_heading(out, c)
    local options, mode, direction, id = c.options, c.mode, c.direction, c.id
    add(out, svg.root(chart.NS, "luadsl-spectrum", c.width, c.height, options))
    local title = options.title
    if title == nil then
        title = "Spectrum"
        if mode and mode ~= "NO" then title = title .. " " .. mode end
        if direction then title = title .. " " .. direction end
    end
    title = tostring(title)
    add(out, "<title>" .. esc(title) .. "</title>\n")
    add(out, "<desc>bit loading per tone as bars (downstream solid, upstream hatched), SNR per tone as a line; " ..
             "bands shaded and named above the plot; pilot tones, RFI tones and bridge taps marked</desc>\n")
    add(out, '<defs><pattern id="' .. id .. 'ds" patternUnits="userSpaceOnUse" width="8" height="8">' ..
        '<rect width="8" height="8" fill="' .. COLOURS.ds .. '" fill-opacity="0.1"/><path d="M0,8L8,0" stroke="' ..
        COLOURS.ds .. '" stroke-opacity="0.45"/></pattern>' ..
        '<pattern id="' .. id .. 'us" patternUnits="userSpaceOnUse" width="8" height="8">' ..
        '<rect width="8" height="8" fill="' .. COLOURS.us .. '" fill-opacity="0.1"/><path d="M0,0L8,8" stroke="' ..
        COLOURS.us .. '" stroke-opacity="0.45"/></pattern>' ..
        '<pattern id="' .. id .. 'bus" patternUnits="userSpaceOnUse" width="4" height="4">' ..
        '<rect width="4" height="4" fill="' .. COLOURS.bits_us .. '"/><path d="M0,4L4,0" stroke="' ..
        COLOURS.bits_us_edge .. '" stroke-width="0.8"/></pattern></defs>\n')
    add(out, '<rect class="background" x="0" y="0" width="' .. c.width .. '" height="' .. c.height ..
             '" fill="#ffffff"/>\n')
    title = svg.fit(title, 15, true, c.width - 24)
    local title_w = text_width(title, 15, true)
    add_text(out, 12, TITLE_Y, title, ' class="title" font-size="15" font-weight="bold"')
    local info = {}
    if mode then info[#info + 1] = mode end
    if c.hz then info[#info + 1] = show(c.hz) .. " Hz per tone" end
    local function tones(k) return show(k) .. (k == 1 and " tone" or " tones") end
    if c.bat_group then info[#info + 1] = tones(c.bat_group) .. " per bit value" end
    if c.snr_group then info[#info + 1] = tones(c.snr_group) .. " per SNR value" end
    -- as many as fit
    local room = c.width - 24 - 16 - title_w
    while #info > 0 and text_width(concat(info, ", "), 11) > room do info[#info] = nil end
    if #info > 0 then add_text(out, c.width - 12, TITLE_Y, concat(info, ", "), ' class="info" text-anchor="end"') end
end

-- Takes the chart; gives what is missing, in words: the table, or each
-- series that is asked for and missing, with its group size's part in it.
local function missing_notes(c)
    local s, series, notes = c.table, c.series, {}
    if next(s) == nil then
        notes[1] = type(c.given) == "table" and "the table is empty (no line in showtime, or the status " ..
                   "call failed)" or "no spectrum table"
        return notes
    end
    local function missing(drawn, size, given, what)
        if drawn then return end
        if not size then
            notes[#notes + 1] = given == nil and what .. " (no group size)" or
                                what .. " (group size " .. show(given) .. ")"
        else
            notes[#notes + 1] = what
        end
    end
    if series.bits then missing(c.draw_bits, c.bat_group, s.TONES_PER_BAT_VALUE, "no bit loading data") end
    if series.snr then missing(c.draw_snr, c.snr_group, s.TONES_PER_SNR_VALUE, "no SNR data") end
    if series.bands and c.band_count == 0 then notes[#notes + 1] = "no band data" end
    if series.bridge_taps and c.bat_group and type(s.BRIDGE_TAPS) == "table" and next(s.BRIDGE_TAPS) == nil then
        notes[#notes + 1] = "no bridge-tap analysis"
    end
    return notes
end

-- Draws the missing parts' notes on one line under the title, as many as fit.
local function draw_notes(out, c)
    local notes = missing_notes(c)
    if #notes == 0 then return end
    local note = concat(notes, "; ")
    while text_width(note, 10) > c.width - 24 and #notes > 1 do
        notes[#notes] = nil
        note = concat(notes, "; ") .. "; ..."
    end
    add_text(out, 12, NOTE_Y, svg.fit(note, 10, false, c.width - 24),
             ' class="note" font-style="italic" font-size="10"')
end

-- Draws the plot area's frame, which carries the scale's facts.
local function draw_plot_area(out, c)
    local x0, x1, y0, y1 = c.left, c.right, c.top, c.bottom
    add(out, '<rect class="plot-area" x="' .. x0 .. '" y="' .. y0 .. '" width="' .. (x1 - x0) .. '" height="' ..
        (y1 - y0) .. '" dsl:tone-max="' .. fx(c.tone_end) .. '" dsl:bits-max="' .. show(c.bits_top) .. '"' ..
        (c.hz and (' dsl:hz-per-tone="' .. fx(c.hz) .. '"') or "") ..
        ' fill="none" stroke="' .. COLOURS.axis .. '"/>\n')
end

local function draw_no_data(out, c)
    add_text(out, (c.left + c.right) / 2, (c.top + c.bottom) / 2, "no data",
             ' class="no-data" text-anchor="middle" font-size="18"')
end

-- Draws the grid and the axes: bits on the left, SNR on the right (when it is
-- drawn), tones and MHz below, with their ticks.
local function draw_axes(out, c)
    local x0, x1, y0, y1, width = c.left, c.right, c.top, c.bottom, c.width
    local y_bits, y_snr, x_of = c.y_bits, c.y_snr, c.x_of
    local bits_top, bits_step = c.bits_top, c.bits_step
    local grid = {}
    for v = bits_step, bits_top, bits_step do grid[#grid + 1] = "M" .. x0 .. "," .. fx(y_bits(v)) .. "H" .. x1 end
    add(out, '<path class="grid" d="' .. concat(grid) .. '" stroke="' .. COLOURS.grid .. '"/>\n')
    add(out, '<g class="axis-bits" font-size="10" text-anchor="end">')
    local spaced = svg.spacer(12)
    for v = 0, bits_top, bits_step do
        if spaced(y_bits(v)) then add_text(out, x0 - 6, y_bits(v) + 3.5, show(v)) end
    end
    add(out, "</g>\n")
    local y_middle = fx((y0 + y1) / 2)
    add_text(out, 18, (y0 + y1) / 2, "bits",
             ' class="axis-title" text-anchor="middle" transform="rotate(-90 18 ' .. y_middle .. ')"')
    if c.draw_snr then
        add(out, '<g class="axis-snr" font-size="10" fill="' .. COLOURS.snr .. '">')
        spaced = svg.spacer(12)
        for v = c.snr_low, c.snr_high + c.snr_step / 2, c.snr_step do
            if spaced(y_snr(v)) then add_text(out, x1 + 6, y_snr(v) + 3.5, show(v)) end
        end
        add(out, "</g>\n")
        add_text(out, width - 18, (y0 + y1) / 2, "SNR (" .. c.snr_unit .. ")",
                 ' class="axis-title" text-anchor="middle" fill="' .. COLOURS.snr .. '" transform="rotate(90 ' ..
                 (width - 18) .. " " .. y_middle .. ')"')
    end
    local tone_end, hz = c.tone_end, c.hz
    local tick_count = math.max(3, floor((x1 - x0) / 80))
    local tone_step = svg.nice_step(tone_end, tick_count)
    local ticks = {}
    add(out, '<g class="axis-tone" font-size="10" text-anchor="middle">')
    for t = 0, tone_end + tone_step * 1e-9, tone_step do
        ticks[#ticks + 1] = "M" .. fx(x_of(t)) .. "," .. y1 .. "v4"
        add_text(out, x_of(t), y1 + 16, show(t))
    end
    add(out, "</g>\n")
    add_text(out, x0 - 8, y1 + 16, "tone", ' class="axis-title" text-anchor="end" font-size="10"')
    if hz then
        local mhz_end = tone_end * hz / 1e6
        local mhz_step = svg.nice_step(mhz_end, tick_count)
        add(out, '<g class="axis-mhz" font-size="10" text-anchor="middle">')
        for mhz = 0, mhz_end + mhz_step * 1e-9, mhz_step do
            local x = x_of(mhz * 1e6 / hz)
            ticks[#ticks + 1] = "M" .. fx(x) .. "," .. (y1 + 19) .. "v3"
            add_text(out, x, y1 + 32, mhz_text(mhz * 1e6))
        end
        add(out, "</g>\n")
        add_text(out, x0 - 8, y1 + 32, "MHz", ' class="axis-title" text-anchor="end" font-size="10"')
    end
    add(out, '<path class="ticks" d="' .. concat(ticks) .. '" stroke="' .. COLOURS.axis .. '"/>\n')
end

-- Time-division with both directions' bands on the same tones: one label
-- for both.
local function bands_shared(c)
    local sets = c.band_sets
    if not (c.time_division and #sets == 2 and #sets[1].bands == #sets[2].bands) then return false end
    for i, band in ipairs(sets[1].bands) do
        local other = sets[2].bands[i]
        if other.first ~= band.first or other.last ~= band.last then return false end
    end
    return true
end

-- Draws the bands, hatched in the plot (/ downstream, \ upstream), and again
-- as a strip above it; gives the names that fit in the strip, {x, name,
-- colour} each.
local function draw_bands(out, c)
    local labels = {}
    local bat_group, id, hz, K, boundary = c.bat_group, c.id, c.hz, svg.K, c.boundary
    local y0, y1, tdd, sets = c.top, c.bottom, c.time_division, c.band_sets
    add(out, '<g class="bands">\n')
    local place = svg.label_rows(1, 0, c.width)
    local strips = {}
    local shared = bands_shared(c)
    for si, set in ipairs(sets) do
        local key = set.dir == "US" and "us" or "ds"
        for i, band in ipairs(set.bands) do
            local first_tone, end_tone = band.first * bat_group, (band.last + 1) * bat_group
            local left_k, right_k = boundary(band.first), boundary(band.last + 1)
            local band_x, band_w = K[left_k], K[right_k - left_k]
            local name = band.name or ("band " .. i)
            -- time-division: the other direction's band is not hatched again
            local fill = (tdd and not set.own) and "none" or ("url(#" .. id .. key .. ")")
            add(out, '<rect class="band" dsl:direction="' .. (set.dir or "") .. '" dsl:name="' .. name ..
                '" dsl:index="' .. i .. '" dsl:first-group="' .. show(band.first) .. '" dsl:last-group="' ..
                show(band.last) .. '" dsl:first-tone="' .. show(first_tone) .. '" dsl:last-tone="' ..
                show(end_tone - 1) .. '" x="' .. band_x .. '" y="' .. y0 .. '" width="' .. band_w .. '" height="' ..
                (y1 - y0) .. '" fill="' .. fill .. '"><title>' .. name .. ": tones " .. show(first_tone) .. "-" ..
                show(end_tone - 1) .. (hz and (" (" .. mhz_text(first_tone * hz) .. "-" ..
                mhz_text(end_tone * hz) .. " MHz)") or "") .. "</title></rect>\n")
            local sy, sh = y0 - STRIP, STRIP
            if tdd and #sets == 2 then
                sh = STRIP / 2
                if set.dir == "US" then sy = y0 - STRIP / 2 end
            end
            strips[#strips + 1] = '<rect class="band-strip" x="' .. band_x .. '" y="' .. sy .. '" width="' .. band_w ..
                                  '" height="' .. sh .. '" fill="url(#' .. id .. key .. ')" stroke="' ..
                                  COLOURS[key] .. '" stroke-width="0.5"/>\n'
            local label = name
            if shared then label = si == 1 and "DS + US, time-division" or nil end
            if label then
                local w = text_width(label, LABEL_SIZE)
                if w + 4 <= (right_k - left_k) / 100 then
                    local row, lx = place((left_k + right_k) / 200, w)
                    if row then labels[#labels + 1] = {lx, label, shared and COLOURS.axis or COLOURS[key]} end
                end
            end
        end
    end
    add(out, "</g>\n")
    add(out, '<g class="band-strips">\n' .. concat(strips) .. "</g>\n")
    return labels
end

-- Takes the chart; gives the direction ("ds", "us") of each group of bits
-- that lies in a band. A merged list's bars take the direction of their
-- band, the table's own bands winning where two meet; a time-division table
-- holds one direction's bits over all tones.
local function bar_directions(c)
    local dirs = {}
    if not c.direction then return dirs end
    if c.time_division then
        local key = c.direction == "US" and "us" or "ds"
        for g = 0, #c.bits do dirs[g] = key end
        return dirs
    end
    for _, set in ipairs(c.band_sets) do
        local key = set.dir == "US" and "us" or "ds"
        for _, band in ipairs(set.bands) do
            for g = band.first, math.min(band.last, #c.bits) do
                if set.own or dirs[g] == nil then dirs[g] = key end
            end
        end
    end
    return dirs
end

local DIR_TEXT = {ds = "DS", us = "US"}

-- The groups a bar of each direction is drawn in ("" for none), and the
-- start of its rect.
local function bar_markup(id)
    local function group(d)
        if d == "us" then
            return '<g class="bits-us" fill="url(#' .. id .. 'bus)" stroke="' .. COLOURS.bits_us_edge ..
                   '" stroke-width="0.3">\n'
        end
        return '<g class="bits' .. (d == "ds" and "-ds" or "") .. '" fill="' .. COLOURS.bits .. '" stroke="' ..
               COLOURS.bits_edge .. '" stroke-width="0.3">\n'
    end
    return {group_plain = group(""), group_ds = group("ds"), group_us = group("us"),
            rect_plain = '<rect class="bar" x="', rect_ds = '<rect class="bar ds" x="',
            rect_us = '<rect class="bar us" x="'}
end

-- The bars as the helper draws them (without detail): the directions
-- drawn, or nil when it leaves them to Lua.
local function helper_bars(out, c, directions)
    local geometry = {start_k = c.left * 100 + 0.5, step_k = c.bat_group * c.per_tone * 100,
                      bottom_k = floor(c.bottom * 100 + 0.5), top = c.top, bottom = c.bottom,
                      bits_top = c.bits_top}
    local text, plain, ds, us = helper.spectrum_bars(c.bits, directions, geometry, bar_markup(c.id))
    if text == nil then return nil end
    add(out, text)
    local drawn = {}
    if plain then drawn[""] = true end
    if ds then drawn.ds = true end
    if us then drawn.us = true end
    return drawn
end

-- Draws the bit loading, one bar per group in runs of one direction (group
-- elements that carry the run's fill); gives the directions drawn ("ds",
-- "us", "" for bars in no band) as a set.
local function draw_bars(out, c, directions)
    if helper and not c.detail then
        local drawn = helper_bars(out, c, directions)
        if drawn then return drawn end
    end
    local drawn = {}
    local bits, bat_group, bits_top, detail, y_bits = c.bits, c.bat_group, c.bits_top, c.detail, c.y_bits
    local markup = bar_markup(c.id)
    local K = svg.K
    local o, n = out, out.n
    local bottom_k = floor(c.bottom * 100 + 0.5)
    local ytop, yend = {}, {}
    local run = false
    local last, last_right_k = -1, nil
    -- x of group boundary i in hundredths of a pixel: start_k + i * step_k, as c.boundary
    local start_k, step_k = c.left * 100 + 0.5, bat_group * c.per_tone * 100
    local huge = math.huge
    for i = 1, #bits do
        local v = bits[i]
        if type(v) == "number" and v > 0 and v < huge then
            local g = i - 1
            local d = directions[g] or ""
            if d ~= run then
                if run then n = n + 1 o[n] = "</g>\n" end
                run = d
                drawn[d] = true
                n = n + 1
                o[n] = d == "us" and markup.group_us or d == "ds" and markup.group_ds or markup.group_plain
            end
            -- the texts of a value made once: y and height
            local clipped = v > bits_top and bits_top or v
            local yw = ytop[clipped]
            if yw == nil then
                local top = floor(y_bits(clipped) * 100 + 0.5)
                yw = '" y="' .. K[top] .. '" width="'
                ytop[clipped] = yw
                yend[clipped] = '" height="' .. K[bottom_k - top]
            end
            -- a bar starts where the one before it ended
            local left_k = g == last and last_right_k or floor(start_k + g * step_k)
            local right_k = floor(start_k + i * step_k)
            last, last_right_k = i, right_k
            o[n + 1] = d == "" and markup.rect_plain or (d == "ds" and markup.rect_ds or markup.rect_us)
            o[n + 2] = K[left_k]
            o[n + 3] = yw
            o[n + 4] = K[right_k - left_k]
            o[n + 5] = yend[clipped]
            n = n + 6
            if detail then
                local t0 = g * bat_group
                o[n] = '" dsl:group="' .. g .. '" dsl:bits="' .. show(v) .. '"><title>' ..
                       (DIR_TEXT[d] and DIR_TEXT[d] .. " " or "") .. "group " .. g .. ", tones " .. show(t0) ..
                       "-" .. show(t0 + bat_group - 1) .. ": " .. show(v) .. " bits</title></rect>\n"
            else
                o[n] = '"/>\n'
            end
        end
    end
    if run then n = n + 1 o[n] = "</g>\n" end
    out.n = n
    return drawn
end

-- Draws the highest and lowest bits of each group as steps.
local function draw_bit_limits(out, c)
    local K, boundary, y_bits, bits_top = svg.K, c.boundary, c.y_bits, c.bits_top
    for _, m in ipairs({{c.bits_max, "bits-max", ""}, {c.bits_min, "bits-min", ' stroke-dasharray="1,2"'}}) do
        local d = {}
        for i, v in ipairs(m[1]) do
            v = num(v)
            if v and v > 0 then
                d[#d + 1] = "M" .. K[boundary(i - 1)] .. "," .. fx(y_bits(math.min(v, bits_top))) .. "H" ..
                            K[boundary(i)]
            end
        end
        if #d > 0 then
            add(out, '<path class="' .. m[2] .. '" d="' .. concat(d) .. '" fill="none" stroke="' ..
                COLOURS.bits_edge .. '"' .. m[3] .. "/>\n")
        end
    end
end

-- Draws one SNR list as polylines: a point per group at its centre; a value
-- of 0 (a tone that is not used) breaks the line.
local function draw_snr_line(out, c, values, class, style)
    local K, snr_group, y_snr, snr_low, snr_high = svg.K, c.snr_group, c.y_snr, c.snr_low, c.snr_high
    -- x of group i's centre in hundredths: start_k + i * step_k
    local start_k = (c.left + (snr_group / 2 - snr_group) * c.per_tone) * 100 + 0.5
    local step_k = snr_group * c.per_tone * 100
    local head = '<polyline class="' .. class .. '" points="'
    local tail = '"' .. style .. "/>\n"
    if helper then
        local text = helper.spectrum_line(values, {start_k = start_k, step_k = step_k, top = c.top,
                                                   bottom = c.bottom, snr_low = snr_low, snr_high = snr_high},
                                          head, tail)
        if text then
            add(out, text)
            return
        end
    end
    local o, n = out, out.n
    local ys = {}
    local huge = math.huge
    local count, first_x, first_y = 0, nil, nil
    for i = 1, #values + 1 do
        local v = values[i]
        if type(v) == "number" and v ~= 0 and v == v and v < huge and v > -huge then
            local y = ys[v]
            if y == nil then
                y = "," .. fx(y_snr(v < snr_low and snr_low or v > snr_high and snr_high or v))
                ys[v] = y
            end
            local x = K[floor(start_k + i * step_k)]
            if count == 0 then
                o[n + 1] = head
                first_x, first_y = x, y
            else
                o[n + 1] = " "
            end
            o[n + 2] = x
            o[n + 3] = y
            n = n + 3
            count = count + 1
        elseif count > 0 then
            -- a single point is drawn as a line of length 0
            if count == 1 then
                o[n + 1] = " " .. first_x .. first_y
                n = n + 1
            end
            n = n + 1
            o[n] = tail
            count = 0
        end
    end
    out.n = n
end

local function draw_snr(out, c)
    add(out, '<g class="snr-series" fill="none" stroke="' .. COLOURS.snr .. '" stroke-linejoin="round">\n')
    if c.series.min_max then
        draw_snr_line(out, c, c.snr_min, "snr-min", ' stroke-width="0.8" stroke-dasharray="2,2"')
        draw_snr_line(out, c, c.snr_max, "snr-max", ' stroke-width="0.8" stroke-dasharray="5,2"')
    end
    draw_snr_line(out, c, c.snr, "snr", ' stroke-width="1.6"')
    add(out, "</g>\n")
end

-- Draws the band names in the strip (draw_bands gave them).
local function draw_band_labels(out, c, labels)
    if #labels == 0 then return end
    add(out, '<g class="band-labels" font-size="' .. LABEL_SIZE .. '" text-anchor="middle" font-weight="bold">')
    for _, l in ipairs(labels) do
        add_text(out, l[1], c.top - 2.5, l[2], ' class="band-label" fill="' .. l[3] .. '"')
    end
    add(out, "</g>\n")
end

-- One position for a group: its first tone and that tone's frequency.
local function tone_position(c, tone)
    return "tone " .. show(tone) .. (c.hz and (" (" .. mhz_text(tone * c.hz) .. " MHz)") or "")
end

local LOSS_UNIT = "in the unit of the reference loss"

-- Draws the marks (bridge taps and their harmonics, RFI tones, pilots): a
-- vertical line over the plot, and a label above it on the first of two rows
-- with room (without room the label is left out; the mark keeps its <title>).
local function draw_marks(out, c)
    local series, bat_group, snr_group, taps, rfi, pilots = c.series, c.bat_group, c.snr_group, c.taps, c.rfi, c.pilots
    local x_of, y0, y1 = c.x_of, c.top, c.bottom
    local place = svg.label_rows(#MARK_ROWS, 0, c.width)
    local labels = {}
    local function mark(class, g, size, colour, dash, label, tip, extra)
        local tone = g * size
        local x = fx(x_of(tone + size / 2))
        add(out, '<line class="' .. class .. '" dsl:group="' .. show(g) .. '" dsl:tone="' .. show(tone) .. '"' ..
            (extra or "") .. ' x1="' .. x .. '" y1="' .. y0 .. '" x2="' .. x .. '" y2="' .. y1 .. '" stroke="' ..
            colour .. '" stroke-width="1.2" stroke-dasharray="' .. dash .. '"><title>' .. esc(tip) ..
            "</title></line>\n")
        local row, lx = place(x_of(tone + size / 2), text_width(label, LABEL_SIZE))
        if row then labels[#labels + 1] = {lx, MARK_ROWS[row], label, class, colour} end
    end
    if series.bridge_taps and #taps > 0 then
        add(out, '<g class="bridge-taps">\n')
        for _, tap in ipairs(taps) do
            local slot = show(tap.slot)
            mark("bridge-tap", tap.main, bat_group, COLOURS.tap, "6,2,1,2", "BT" .. slot,
                 "bridge tap " .. slot .. " at " .. tone_position(c, tap.main * bat_group) .. ", group " ..
                 show(tap.main) ..
                 ": loss DS " .. show(tap.loss_ds) .. ", US " .. show(tap.loss_us) .. " " .. LOSS_UNIT,
                 ' dsl:slot="' .. slot .. '"' ..
                 (num(tap.loss_ds) and (' dsl:loss-ds="' .. show(tap.loss_ds) .. '"') or "") ..
                 (num(tap.loss_us) and (' dsl:loss-us="' .. show(tap.loss_us) .. '"') or ""))
            for k, h in ipairs(tap.harmonics) do
                local order = 2 * k + 1
                mark("bridge-tap-harmonic", h, bat_group, COLOURS.tap, "2,2", "BT" .. slot .. "x" .. order,
                     "bridge tap " .. slot .. ", harmonic " .. order .. " at " .. tone_position(c, h * bat_group) ..
                     ", group " .. show(h), ' dsl:slot="' .. slot .. '" dsl:order="' .. order .. '"')
            end
        end
        add(out, "</g>\n")
    end
    if series.rfi and #rfi > 0 then
        add(out, '<g class="rfi-tones">\n')
        for _, g in ipairs(rfi) do
            mark("rfi", g, snr_group, COLOURS.rfi, "4,2", "RFI",
                 "detected RFI at " .. tone_position(c, g * snr_group) .. ", SNR group " .. show(g))
        end
        add(out, "</g>\n")
    end
    if series.pilots and #pilots > 0 then
        add(out, '<g class="pilots">\n')
        for _, g in ipairs(pilots) do
            mark("pilot", g, bat_group, COLOURS.pilot, "1,2", "P",
                 "pilot tone in group " .. show(g) .. " at " .. tone_position(c, g * bat_group))
        end
        add(out, "</g>\n")
    end
    if #labels > 0 then
        add(out, '<g class="mark-labels" font-size="' .. LABEL_SIZE .. '" text-anchor="middle">')
        for _, l in ipairs(labels) do
            add_text(out, l[1], l[2], l[3], ' class="' .. l[4] .. '-label" fill="' .. l[5] .. '"')
        end
        add(out, "</g>\n")
    end
end

-- Takes the chart and the bar directions drawn; gives the legend's entries,
-- {sample key, text} each, for the parts drawn.
local function legend_items(c, bar_dirs)
    local series, items = c.series, {}
    local function item(key, words) items[#items + 1] = {key, words} end
    if c.draw_bits then
        if bar_dirs.ds then item("bits-ds", "DS bit loading") end
        if bar_dirs.us then item("bits-us", "US bit loading") end
        if bar_dirs[""] then item("bits", "bit loading") end
    end
    if c.draw_snr then item("snr", "SNR") end
    if c.draw_snr and series.min_max then item("snr-min", "SNR min") item("snr-max", "SNR max") end
    if series.bands then
        for _, set in ipairs(c.band_sets) do
            if #set.bands > 0 then item(set.dir == "US" and "band-us" or "band-ds", (set.dir or "") .. " band") end
        end
    end
    if series.pilots and #c.pilots > 0 then item("pilot", "pilot (P)") end
    if series.rfi and #c.rfi > 0 then item("rfi", "RFI") end
    if series.bridge_taps and #c.taps > 0 then
        item("bridge-tap", "bridge tap (BTn)")
        item("bridge-tap-harmonic", "harmonic (BTnxk)")
    end
    return items
end

-- The legend's samples: a box (true) or a line (false), and the rest of its
-- element.
local function legend_samples(id)
    local box = '" width="18" height="9" fill="'
    local function line(colour, more) return {false, '" stroke="' .. colour .. '"' .. more .. "/>"} end
    return {
        ["bits-ds"] = {true, box .. COLOURS.bits .. '" stroke="' .. COLOURS.bits_edge .. '"/>'},
        bits = {true, box .. COLOURS.bits .. '" stroke="' .. COLOURS.bits_edge .. '"/>'},
        ["bits-us"] = {true, box .. 'url(#' .. id .. 'bus)" stroke="' .. COLOURS.bits_us_edge .. '"/>'},
        snr = line(COLOURS.snr, ' stroke-width="1.6"'),
        ["snr-min"] = line(COLOURS.snr, ' stroke-dasharray="2,2"'),
        ["snr-max"] = line(COLOURS.snr, ' stroke-dasharray="5,2"'),
        ["band-ds"] = {true, box .. 'url(#' .. id .. 'ds)" stroke="' .. COLOURS.ds .. '"/>'},
        ["band-us"] = {true, box .. 'url(#' .. id .. 'us)" stroke="' .. COLOURS.us .. '"/>'},
        pilot = line(COLOURS.pilot, ' stroke-dasharray="1,2" stroke-width="1.2"'),
        rfi = line(COLOURS.rfi, ' stroke-dasharray="4,2" stroke-width="1.2"'),
        ["bridge-tap"] = line(COLOURS.tap, ' stroke-dasharray="6,2,1,2" stroke-width="1.2"'),
        ["bridge-tap-harmonic"] = line(COLOURS.tap, ' stroke-dasharray="2,2" stroke-width="1.2"'),
    }
end

-- Draws the legend below the axes, each entry with its sample, flowing over
-- rows (what does not fit is left out); gives the baseline of its last row.
local function draw_legend(out, c, items)
    local samples = legend_samples(c.id)
    local x0, width = c.left, c.width
    local bottom = c.height - 2 -- lowest baseline plus the descent of size 10
    local lx, ly = x0, c.bottom + 50
    add(out, '<g class="legend" font-size="10">\n')
    for _, item in ipairs(items) do
        local wide = 24 + text_width(item[2], 10) + 12
        if lx + wide > width - 4 and lx > x0 then lx, ly = x0, ly + 13 end
        if ly + 3 > bottom then break end
        local sample = samples[item[1]]
        if sample[1] then
            add(out, '<rect x="' .. fx(lx) .. '" y="' .. (ly - 8) .. sample[2])
        else
            add(out, '<line x1="' .. fx(lx) .. '" y1="' .. (ly - 3.5) .. '" x2="' .. fx(lx + 18) .. '" y2="' ..
                (ly - 3.5) .. sample[2])
        end
        add_text(out, lx + 24, ly, item[2], ' class="legend-' .. item[1] .. '"')
        lx = lx + wide
    end
    add(out, "</g>\n")
    return ly
end

-- Takes the chart; gives the bridge taps in words, with their loss, and
-- their totals: {text, attributes} each.
local function tap_lines(c)
    local lines, bat_group = {}, c.bat_group
    for _, tap in ipairs(c.taps) do
        local h = {}
        for k, g in ipairs(tap.harmonics) do h[#h + 1] = "x" .. (2 * k + 1) .. " tone " .. show(g * bat_group) end
        lines[#lines + 1] = {"BT" .. show(tap.slot) .. " at " .. tone_position(c, tap.main * bat_group) ..
                             ": loss DS " ..
                             show(tap.loss_ds) .. ", US " .. show(tap.loss_us) .. " (" .. LOSS_UNIT .. ")" ..
                             (#h > 0 and ("; harmonics " .. concat(h, ", ")) or "; no harmonics in range"),
                             ' class="bridge-tap-text" dsl:slot="' .. show(tap.slot) .. '"'}
    end
    local st = c.table.BRIDGE_TAPS.STATS
    if type(st) == "table" then
        lines[#lines + 1] = {"bridge taps: " .. show(st.TOTAL_BTS) .. ", total loss DS " .. show(st.AGGR_LOSS_DS) ..
                             ", US " .. show(st.AGGR_LOSS_US) .. " (" .. LOSS_UNIT .. ")", ' class="bridge-tap-stats"'}
    end
    return lines
end

-- Draws the bridge taps in words below the legend's last row (at baseline
-- ly), on as many lines as fit (a line that does not fit is left out: the
-- marks keep their <title>).
local function draw_tap_texts(out, c, ly)
    local bottom = c.height - 2
    ly = ly + 15
    add(out, '<g class="bridge-tap-detail" font-size="10">\n')
    local maxw = c.width - c.left - 8
    for _, line in ipairs(tap_lines(c)) do
        local words = svg.wrap(line[1], 10, maxw)
        if ly + 12 * (#words - 1) + 3 > bottom then break end
        for _, w in ipairs(words) do
            add_text(out, c.left, ly, w, line[2])
            ly = ly + 12
        end
    end
    add(out, "</g>\n")
end

local function render(spectrum, options)
    if type(options) ~= "table" then options = {} end
    local c = read_spectrum(spectrum, options)
    tone_scale(c)
    name_bands(c.mode, c.band_sets, c.bat_group or 1, c.hz)
    local out = {n = 0}
    draw_heading(out, c)
    draw_notes(out, c)
    value_scales(c)
    draw_plot_area(out, c)
    if c.tone_end <= 0 then
        draw_no_data(out, c)
        add(out, "</svg>\n")
        return concat(out, "", 1, out.n)
    end
    draw_axes(out, c)
    local label_names = {}
    if c.series.bands then label_names = draw_bands(out, c) end
    local bar_dirs = {}
    if c.draw_bits then
        bar_dirs = draw_bars(out, c, bar_directions(c))
        if c.series.min_max then draw_bit_limits(out, c) end
    end
    if c.draw_snr then draw_snr(out, c) end
    draw_band_labels(out, c, label_names)
    draw_marks(out, c)
    if not (c.draw_bits or c.draw_snr or c.band_count > 0) then draw_no_data(out, c) end
    local ly = draw_legend(out, c, legend_items(c, bar_dirs))
    local taps = c.table.BRIDGE_TAPS
    if c.series.bridge_taps and type(taps) == "table" and next(taps) ~= nil then draw_tap_texts(out, c, ly) end
    add(out, "</svg>\n")
    return concat(out, "", 1, out.n)
end

function chart.render(spectrum, options)
    local ok, out = pcall(render, spectrum, options)
    if ok then return out end
    return svg.failed(chart.NS, "luadsl-spectrum", "Spectrum", options, out)
end

-- The line-history chart of two getLongTimeStats results (luadsl.history).
function chart.history(ds, us, options)
    return require("luadsl.history").render(ds, us, options)
end

-- The stages of render, for a test that looks at one alone (they change with
-- the drawing: not an interface for pages).
chart.stages = {
    read_spectrum = read_spectrum, tone_scale = tone_scale, value_scales = value_scales,
    missing_notes = missing_notes, bar_directions = bar_directions, legend_items = legend_items,
    tap_lines = tap_lines, name_bands = name_bands,
}

return chart
