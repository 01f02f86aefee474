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
local function name_bands(mode, sets, gb, hz)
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
                elseif hz and (low.last + 1) * gb * hz <= US0_END_HZ then
                    from = 0
                end
            end
            for i, band in ipairs(l) do band.name = dir .. (from + i - 1) end
        end
    end
end

-- ---- the chart --------------------------------------------------------------------

local function render(spectrum, options)
    if type(options) ~= "table" then options = {} end
    local s = type(spectrum) == "table" and spectrum or {}
    local series = merge_series(options.series)
    local W = svg.size_option(options.width, 960, 320)
    local H = svg.size_option(options.height, 480, 240)
    local M = chart.MARGIN
    local x0, x1, y0, y1 = M.left, W - M.right, M.top, H - M.bottom
    local direction = options.direction
    if direction ~= "DS" and direction ~= "US" then direction = nil end
    local other = direction == "DS" and "US" or direction == "US" and "DS" or nil
    local snr_unit = type(options.snr_unit) == "string" and options.snr_unit or "dB"
    local mode = type(s.MODE) == "string" and s.MODE or nil
    local detail = options.detail == true
    local id = svg.id_prefix(options.id_prefix, "luadsl-spectrum-")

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
        band_sets[1] = {dir = direction, bands = read_bands(s.BIT_BANDCONFIG), own = true}
        if options.other_bands ~= nil then band_sets[2] = {dir = other, bands = read_bands(options.other_bands)} end
    end
    local draw_bits = series.bits and #bits > 0
    local draw_snr = series.snr and #snr > 0
    local band_count = 0
    if series.bands then
        for _, set in ipairs(band_sets) do band_count = band_count + #set.bands end
    end
    local tdd = mode == "GFAST"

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
    if T > 1e9 then T = 1e9 end
    local hz = num(options.hz_per_tone)
    if not (hz and hz > 0) then hz = chart.tone_spacing(s) end
    local scale = T > 0 and (x1 - x0) / T or 0
    local function x_of(t) return x0 + t * scale end
    name_bands(mode, band_sets, gb or 1, hz)

    local o, n = {}, 0
    local function add(a) n = n + 1 o[n] = a end
    local function text(x, y, str, attrs) n = n + 1 o[n] = svg.text(x, y, str, attrs) end

    add(svg.root(chart.NS, "luadsl-spectrum", W, H, options))
    local title = options.title
    if title == nil then
        title = "Spectrum"
        if mode and mode ~= "NO" then title = title .. " " .. mode end
        if direction then title = title .. " " .. direction end
    end
    title = tostring(title)
    add("<title>" .. esc(title) .. "</title>\n")
    add("<desc>bit loading per tone as bars (downstream solid, upstream hatched), SNR per tone as a line; bands " ..
        "shaded and named above the plot; pilot tones, RFI tones and bridge taps marked</desc>\n")
    add('<defs><pattern id="' .. id .. 'ds" patternUnits="userSpaceOnUse" width="8" height="8">' ..
        '<rect width="8" height="8" fill="' .. COLOURS.ds .. '" fill-opacity="0.1"/><path d="M0,8L8,0" stroke="' ..
        COLOURS.ds .. '" stroke-opacity="0.45"/></pattern>' ..
        '<pattern id="' .. id .. 'us" patternUnits="userSpaceOnUse" width="8" height="8">' ..
        '<rect width="8" height="8" fill="' .. COLOURS.us .. '" fill-opacity="0.1"/><path d="M0,0L8,8" stroke="' ..
        COLOURS.us .. '" stroke-opacity="0.45"/></pattern>' ..
        '<pattern id="' .. id .. 'bus" patternUnits="userSpaceOnUse" width="4" height="4">' ..
        '<rect width="4" height="4" fill="' .. COLOURS.bits_us .. '"/><path d="M0,4L4,0" stroke="' ..
        COLOURS.bits_us_edge .. '" stroke-width="0.8"/></pattern></defs>\n')
    add('<rect class="background" x="0" y="0" width="' .. W .. '" height="' .. H .. '" fill="#ffffff"/>\n')
    title = svg.fit(title, 15, true, W - 24)
    local title_w = text_width(title, 15, true)
    text(12, TITLE_Y, title, ' class="title" font-size="15" font-weight="bold"')
    local info = {}
    if mode then info[#info + 1] = mode end
    if hz then info[#info + 1] = show(hz) .. " Hz per tone" end
    local function tones(k) return show(k) .. (k == 1 and " tone" or " tones") end
    if gb then info[#info + 1] = tones(gb) .. " per bit value" end
    if gs then info[#info + 1] = tones(gs) .. " per SNR value" end
    -- The facts of the scale beside the title, as many as fit.
    local room = W - 24 - 16 - title_w
    while #info > 0 and text_width(concat(info, ", "), 11) > room do info[#info] = nil end
    if #info > 0 then text(W - 12, TITLE_Y, concat(info, ", "), ' class="info" text-anchor="end"') end

    -- What is missing, said in words.
    local notes = {}
    local empty_table = next(s) == nil
    if empty_table then
        notes[#notes + 1] = type(spectrum) == "table" and "the table is empty (no line in showtime, or the status " ..
                            "call failed)" or "no spectrum table"
    else
        -- a series that is asked for and missing, with its group size's part in it
        local function missing(drawn, size, given, what)
            if drawn then return end
            if not size then
                notes[#notes + 1] = given == nil and what .. " (no group size)" or
                                    what .. " (group size " .. show(given) .. ")"
            else
                notes[#notes + 1] = what
            end
        end
        if series.bits then missing(draw_bits, gb, s.TONES_PER_BAT_VALUE, "no bit loading data") end
        if series.snr then missing(draw_snr, gs, s.TONES_PER_SNR_VALUE, "no SNR data") end
        if series.bands and band_count == 0 then notes[#notes + 1] = "no band data" end
        if series.bridge_taps and gb and type(s.BRIDGE_TAPS) == "table" and next(s.BRIDGE_TAPS) == nil then
            notes[#notes + 1] = "no bridge-tap analysis"
        end
    end
    if #notes > 0 then
        local note = concat(notes, "; ")
        while text_width(note, 10) > W - 24 and #notes > 1 do
            notes[#notes] = nil
            note = concat(notes, "; ") .. "; ..."
        end
        text(12, NOTE_Y, svg.fit(note, 10, false, W - 24), ' class="note" font-style="italic" font-size="10"')
    end

    -- Value scales: bits on the left, SNR on the right, no wider than the
    -- record's bytes can hold (values beyond are drawn at the edge).
    local _, bhi = extent({bits, series.min_max and bits_max or {}})
    bhi = math.min(255, math.max(15, bhi))
    local bstep = svg.nice_step(bhi, 5)
    bhi = math.ceil(bhi / bstep - 1e-9) * bstep
    local slo, shi = extent({snr, series.min_max and snr_min or {}, series.min_max and snr_max or {}})
    slo = math.max(-128, slo)
    shi = math.min(128, math.max(10, shi))
    local sstep = svg.nice_step(shi - slo, 6)
    slo = floor(slo / sstep + 1e-9) * sstep
    shi = math.ceil(shi / sstep - 1e-9) * sstep
    add('<rect class="plot-area" x="' .. x0 .. '" y="' .. y0 .. '" width="' .. (x1 - x0) .. '" height="' ..
        (y1 - y0) .. '" dsl:tone-max="' .. fx(T) .. '" dsl:bits-max="' .. show(bhi) .. '"' ..
        (hz and (' dsl:hz-per-tone="' .. fx(hz) .. '"') or "") ..
        ' fill="none" stroke="' .. COLOURS.axis .. '"/>\n')

    local nothing = T <= 0 or not (draw_bits or draw_snr or band_count > 0)
    if T <= 0 then
        text((x0 + x1) / 2, (y0 + y1) / 2, "no data", ' class="no-data" text-anchor="middle" font-size="18"')
        add("</svg>\n")
        return concat(o, "", 1, n)
    end

    local function y_bits(v) return y1 - v * (y1 - y0) / bhi end
    local function y_snr(v) return y1 - (v - slo) * (y1 - y0) / (shi - slo) end

    -- Grid and axes.
    local grid = {}
    for v = bstep, bhi, bstep do grid[#grid + 1] = "M" .. x0 .. "," .. fx(y_bits(v)) .. "H" .. x1 end
    add('<path class="grid" d="' .. concat(grid) .. '" stroke="' .. COLOURS.grid .. '"/>\n')
    add('<g class="axis-bits" font-size="10" text-anchor="end">')
    local spaced = svg.spacer(12)
    for v = 0, bhi, bstep do
        if spaced(y_bits(v)) then text(x0 - 6, y_bits(v) + 3.5, show(v)) end
    end
    add("</g>\n")
    local ym = fx((y0 + y1) / 2)
    text(18, (y0 + y1) / 2, "bits", ' class="axis-title" text-anchor="middle" transform="rotate(-90 18 ' .. ym .. ')"')
    if draw_snr then
        add('<g class="axis-snr" font-size="10" fill="' .. COLOURS.snr .. '">')
        spaced = svg.spacer(12)
        for v = slo, shi + sstep / 2, sstep do
            if spaced(y_snr(v)) then text(x1 + 6, y_snr(v) + 3.5, show(v)) end
        end
        add("</g>\n")
        text(W - 18, (y0 + y1) / 2, "SNR (" .. snr_unit .. ")", ' class="axis-title" text-anchor="middle" fill="' ..
             COLOURS.snr .. '" transform="rotate(90 ' .. (W - 18) .. " " .. ym .. ')"')
    end
    local tick_count = math.max(3, floor((x1 - x0) / 80))
    local tstep = svg.nice_step(T, tick_count)
    local ticks = {}
    add('<g class="axis-tone" font-size="10" text-anchor="middle">')
    for t = 0, T + tstep * 1e-9, tstep do
        ticks[#ticks + 1] = "M" .. fx(x_of(t)) .. "," .. y1 .. "v4"
        text(x_of(t), y1 + 16, show(t))
    end
    add("</g>\n")
    text(x0 - 8, y1 + 16, "tone", ' class="axis-title" text-anchor="end" font-size="10"')
    if hz then
        local fmax = T * hz / 1e6
        local fstep = svg.nice_step(fmax, tick_count)
        add('<g class="axis-mhz" font-size="10" text-anchor="middle">')
        for mhz = 0, fmax + fstep * 1e-9, fstep do
            local x = x_of(mhz * 1e6 / hz)
            ticks[#ticks + 1] = "M" .. fx(x) .. "," .. (y1 + 19) .. "v3"
            text(x, y1 + 32, mhz_text(mhz * 1e6))
        end
        add("</g>\n")
        text(x0 - 8, y1 + 32, "MHz", ' class="axis-title" text-anchor="end" font-size="10"')
    end
    add('<path class="ticks" d="' .. concat(ticks) .. '" stroke="' .. COLOURS.axis .. '"/>\n')

    -- Group boundaries in hundredths of a pixel: x(i * G) is c0 + i * c1,
    -- rounded down (the bars compute it the same way).
    local K = svg.K
    local c0, c1 = x0 * 100 + 0.5, (gb or 0) * scale * 100
    local function boundary(i) return floor(c0 + i * c1) end


    -- Bands: hatched in the plot (/ downstream, \ upstream) and drawn again,
    -- named, as a strip above it, where the bars do not cover them.
    local band_dir = {} -- group -> "ds" / "us"
    local strip_labels = {}
    if series.bands then
        add('<g class="bands">\n')
        local place = svg.label_rows(1, 0, W)
        local strips = {}
        local shared -- G.fast: one label for both directions over the same tones
        if tdd and #band_sets == 2 and #band_sets[1].bands == #band_sets[2].bands then
            shared = true
            for i, band in ipairs(band_sets[1].bands) do
                local o2 = band_sets[2].bands[i]
                if o2.first ~= band.first or o2.last ~= band.last then shared = false end
            end
        end
        for si, set in ipairs(band_sets) do
            local key = set.dir == "US" and "us" or "ds"
            for i, band in ipairs(set.bands) do
                local first_tone, end_tone = band.first * gb, (band.last + 1) * gb
                local ka, kb = boundary(band.first), boundary(band.last + 1)
                local bx, bw = K[ka], K[kb - ka]
                local name = band.name or ("band " .. i)
                -- time-division: the other direction's band is not hatched again
                local fill = (tdd and not set.own) and "none" or ("url(#" .. id .. key .. ")")
                add('<rect class="band" dsl:direction="' .. (set.dir or "") .. '" dsl:name="' .. name ..
                    '" dsl:index="' .. i .. '" dsl:first-group="' .. show(band.first) .. '" dsl:last-group="' ..
                    show(band.last) .. '" dsl:first-tone="' .. show(first_tone) .. '" dsl:last-tone="' ..
                    show(end_tone - 1) .. '" x="' .. bx .. '" y="' .. y0 .. '" width="' .. bw .. '" height="' ..
                    (y1 - y0) .. '" fill="' .. fill .. '"><title>' .. name .. ": tones " .. show(first_tone) .. "-" ..
                    show(end_tone - 1) .. (hz and (" (" .. mhz_text(first_tone * hz) .. "-" ..
                    mhz_text(end_tone * hz) .. " MHz)") or "") .. "</title></rect>\n")
                local sy, sh = y0 - STRIP, STRIP
                if tdd and #band_sets == 2 then
                    sh = STRIP / 2
                    if set.dir == "US" then sy = y0 - STRIP / 2 end
                end
                strips[#strips + 1] = '<rect class="band-strip" x="' .. bx .. '" y="' .. sy .. '" width="' .. bw ..
                                      '" height="' .. sh .. '" fill="url(#' .. id .. key .. ')" stroke="' ..
                                      COLOURS[key] .. '" stroke-width="0.5"/>\n'
                local label = name
                if shared then label = si == 1 and "DS + US, time-division" or nil end
                if label then
                    local w = text_width(label, LABEL_SIZE)
                    local cx = (ka + kb) / 200
                    if w + 4 <= (kb - ka) / 100 then
                        local row, lx = place(cx, w)
                        if row then
                            strip_labels[#strip_labels + 1] = {lx, label, shared and COLOURS.axis or COLOURS[key]}
                        end
                    end
                end
            end
        end
        add("</g>\n")
        add('<g class="band-strips">\n' .. concat(strips) .. "</g>\n")
    end
    -- The bars of a merged list take the direction of their band; the
    -- table's own bands win where two meet. Time-division: the table holds
    -- one direction's bits over all tones.
    if tdd and direction then
        local key = direction == "US" and "us" or "ds"
        for g = 0, #bits do band_dir[g] = key end
    elseif direction then
        for _, set in ipairs(band_sets) do
            local key = set.dir == "US" and "us" or "ds"
            for _, band in ipairs(set.bands) do
                for g = band.first, math.min(band.last, #bits) do
                    if set.own or band_dir[g] == nil then band_dir[g] = key end
                end
            end
        end
    end

    -- Bit loading: one bar per group, in runs of one direction.
    local legend_bits = {}
    if draw_bits then
        local ky1 = floor(y1 * 100 + 0.5)
        local ytop, yend = {}, {}
        local run = false
        local last, lastk = -1, nil
        local DIR_TEXT = {ds = "DS", us = "US"}
        local huge = math.huge
        for i = 1, #bits do
            local v = bits[i]
            if type(v) == "number" and v > 0 and v < huge then
                local g = i - 1
                local d = band_dir[g] or ""
                if d ~= run then
                    if run then n = n + 1 o[n] = "</g>\n" end
                    run = d
                    legend_bits[d] = true
                    n = n + 1
                    o[n] = d == "us" and '<g class="bits-us" fill="url(#' .. id .. 'bus)" stroke="' ..
                           COLOURS.bits_us_edge .. '" stroke-width="0.3">\n' or
                           '<g class="bits' .. (d == "ds" and "-ds" or "") .. '" fill="' .. COLOURS.bits ..
                           '" stroke="' .. COLOURS.bits_edge .. '" stroke-width="0.3">\n'
                end
                -- the texts of a value made once: y and height
                local c = v > bhi and bhi or v
                local yw = ytop[c]
                if yw == nil then
                    local top = floor(y_bits(c) * 100 + 0.5)
                    yw = '" y="' .. K[top] .. '" width="'
                    ytop[c] = yw
                    yend[c] = '" height="' .. K[ky1 - top]
                end
                -- a bar starts where the one before it ended
                local ka = g == last and lastk or floor(c0 + g * c1)
                local kb = floor(c0 + i * c1)
                last, lastk = i, kb
                o[n + 1] = d == "" and '<rect class="bar" x="' or (d == "ds" and '<rect class="bar ds" x="' or
                           '<rect class="bar us" x="')
                o[n + 2] = K[ka]
                o[n + 3] = yw
                o[n + 4] = K[kb - ka]
                o[n + 5] = yend[c]
                n = n + 6
                if detail then
                    local t0 = g * gb
                    o[n] = '" dsl:group="' .. g .. '" dsl:bits="' .. show(v) .. '"><title>' ..
                           (DIR_TEXT[d] and DIR_TEXT[d] .. " " or "") .. "group " .. g .. ", tones " .. show(t0) ..
                           "-" .. show(t0 + gb - 1) .. ": " .. show(v) .. " bits</title></rect>\n"
                else
                    o[n] = '"/>\n'
                end
            end
        end
        if run then n = n + 1 o[n] = "</g>\n" end
        if series.min_max then
            for _, m in ipairs({{bits_max, "bits-max", ""}, {bits_min, "bits-min", ' stroke-dasharray="1,2"'}}) do
                local d = {}
                for i, v in ipairs(m[1]) do
                    v = num(v)
                    if v and v > 0 then
                        d[#d + 1] = "M" .. K[boundary(i - 1)] .. "," .. fx(y_bits(math.min(v, bhi))) .. "H" ..
                                    K[boundary(i)]
                    end
                end
                if #d > 0 then
                    add('<path class="' .. m[2] .. '" d="' .. concat(d) .. '" fill="none" stroke="' ..
                        COLOURS.bits_edge .. '"' .. m[3] .. "/>\n")
                end
            end
        end
    end

    -- SNR: one point per group at its centre; a value of 0 (a tone that is
    -- not used) breaks the line.
    local function snr_line(values, class, style)
        local ys = {}
        local huge = math.huge
        -- x of group i's centre in hundredths: c0 + i * c1
        local c0, c1 = (x0 + (gs / 2 - gs) * scale) * 100 + 0.5, gs * scale * 100
        local count, fx1, fy1 = 0, nil, nil
        local head = '<polyline class="' .. class .. '" points="'
        local tail = '"' .. style .. "/>\n"
        for i = 1, #values + 1 do
            local v = values[i]
            if type(v) == "number" and v ~= 0 and v == v and v < huge and v > -huge then
                local y = ys[v]
                if y == nil then
                    y = "," .. fx(y_snr(v < slo and slo or v > shi and shi or v))
                    ys[v] = y
                end
                local x = K[floor(c0 + i * c1)]
                if count == 0 then
                    o[n + 1] = head
                    fx1, fy1 = x, y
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
                    o[n + 1] = " " .. fx1 .. fy1
                    n = n + 1
                end
                n = n + 1
                o[n] = tail
                count = 0
            end
        end
    end
    if draw_snr then
        add('<g class="snr-series" fill="none" stroke="' .. COLOURS.snr .. '" stroke-linejoin="round">\n')
        if series.min_max then
            snr_line(snr_min, "snr-min", ' stroke-width="0.8" stroke-dasharray="2,2"')
            snr_line(snr_max, "snr-max", ' stroke-width="0.8" stroke-dasharray="5,2"')
        end
        snr_line(snr, "snr", ' stroke-width="1.6"')
        add("</g>\n")
    end

    -- Band names in the strip.
    if #strip_labels > 0 then
        add('<g class="band-labels" font-size="' .. LABEL_SIZE .. '" text-anchor="middle" font-weight="bold">')
        for _, l in ipairs(strip_labels) do
            text(l[1], y0 - 2.5, l[2], ' class="band-label" fill="' .. l[3] .. '"')
        end
        add("</g>\n")
    end

    -- Marks: a vertical line over the plot, a label above it on the first of
    -- two rows with room (without room the label is left out; the mark keeps
    -- its <title>).
    local place = svg.label_rows(#MARK_ROWS, 0, W)
    local labels = {}
    local function mark(class, g, size, colour, dash, label, tip, extra)
        local tone = g * size
        local x = fx(x_of(tone + size / 2))
        add('<line class="' .. class .. '" dsl:group="' .. show(g) .. '" dsl:tone="' .. show(tone) .. '"' ..
            (extra or "") .. ' x1="' .. x .. '" y1="' .. y0 .. '" x2="' .. x .. '" y2="' .. y1 .. '" stroke="' ..
            colour .. '" stroke-width="1.2" stroke-dasharray="' .. dash .. '"><title>' .. esc(tip) ..
            "</title></line>\n")
        local row, lx = place(x_of(tone + size / 2), text_width(label, LABEL_SIZE))
        if row then labels[#labels + 1] = {lx, MARK_ROWS[row], label, class, colour} end
    end
    -- One position for a group: its first tone and that tone's frequency.
    local function where(tone)
        return "tone " .. show(tone) .. (hz and (" (" .. mhz_text(tone * hz) .. " MHz)") or "")
    end
    local LOSS_UNIT = "in the unit of the reference loss"

    if series.bridge_taps and #taps > 0 then
        add('<g class="bridge-taps">\n')
        for _, tap in ipairs(taps) do
            mark("bridge-tap", tap.main, gb, COLOURS.tap, "6,2,1,2", "BT" .. show(tap.slot),
                 "bridge tap " .. show(tap.slot) .. " at " .. where(tap.main * gb) .. ", group " .. show(tap.main) ..
                 ": loss DS " .. show(tap.loss_ds) .. ", US " .. show(tap.loss_us) .. " " .. LOSS_UNIT,
                 ' dsl:slot="' .. show(tap.slot) .. '"' ..
                 (num(tap.loss_ds) and (' dsl:loss-ds="' .. show(tap.loss_ds) .. '"') or "") ..
                 (num(tap.loss_us) and (' dsl:loss-us="' .. show(tap.loss_us) .. '"') or ""))
            for k, h in ipairs(tap.harmonics) do
                local order = 2 * k + 1
                mark("bridge-tap-harmonic", h, gb, COLOURS.tap, "2,2", "BT" .. show(tap.slot) .. "x" .. order,
                     "bridge tap " .. show(tap.slot) .. ", harmonic " .. order .. " at " .. where(h * gb) ..
                     ", group " .. show(h), ' dsl:slot="' .. show(tap.slot) .. '" dsl:order="' .. order .. '"')
            end
        end
        add("</g>\n")
    end
    if series.rfi and #rfi > 0 then
        add('<g class="rfi-tones">\n')
        for _, g in ipairs(rfi) do
            mark("rfi", g, gs, COLOURS.rfi, "4,2", "RFI", "detected RFI at " .. where(g * gs) .. ", SNR group " .. show(g))
        end
        add("</g>\n")
    end
    if series.pilots and #pilots > 0 then
        add('<g class="pilots">\n')
        for _, g in ipairs(pilots) do
            mark("pilot", g, gb, COLOURS.pilot, "1,2", "P", "pilot tone in group " .. show(g) .. " at " .. where(g * gb))
        end
        add("</g>\n")
    end
    if #labels > 0 then
        add('<g class="mark-labels" font-size="' .. LABEL_SIZE .. '" text-anchor="middle">')
        for _, l in ipairs(labels) do
            text(l[1], l[2], l[3], ' class="' .. l[4] .. '-label" fill="' .. l[5] .. '"')
        end
        add("</g>\n")
    end

    if nothing then
        text((x0 + x1) / 2, (y0 + y1) / 2, "no data", ' class="no-data" text-anchor="middle" font-size="18"')
    end

    -- Legend: the parts drawn, each with its sample, flowing over rows.
    local items = {}
    if draw_bits then
        if legend_bits.ds then items[#items + 1] = {"bits-ds", "DS bit loading"} end
        if legend_bits.us then items[#items + 1] = {"bits-us", "US bit loading"} end
        if legend_bits[""] then items[#items + 1] = {"bits", "bit loading"} end
    end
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
    local box = '" width="18" height="9" fill="'
    local samples = {
        ["bits-ds"] = {true, box .. COLOURS.bits .. '" stroke="' .. COLOURS.bits_edge .. '"/>'},
        bits = {true, box .. COLOURS.bits .. '" stroke="' .. COLOURS.bits_edge .. '"/>'},
        ["bits-us"] = {true, box .. 'url(#' .. id .. 'bus)" stroke="' .. COLOURS.bits_us_edge .. '"/>'},
        snr = {false, '" stroke="' .. COLOURS.snr .. '" stroke-width="1.6"/>'},
        ["snr-min"] = {false, '" stroke="' .. COLOURS.snr .. '" stroke-dasharray="2,2"/>'},
        ["snr-max"] = {false, '" stroke="' .. COLOURS.snr .. '" stroke-dasharray="5,2"/>'},
        ["band-ds"] = {true, box .. 'url(#' .. id .. 'ds)" stroke="' .. COLOURS.ds .. '"/>'},
        ["band-us"] = {true, box .. 'url(#' .. id .. 'us)" stroke="' .. COLOURS.us .. '"/>'},
        pilot = {false, '" stroke="' .. COLOURS.pilot .. '" stroke-dasharray="1,2" stroke-width="1.2"/>'},
        rfi = {false, '" stroke="' .. COLOURS.rfi .. '" stroke-dasharray="4,2" stroke-width="1.2"/>'},
        ["bridge-tap"] = {false, '" stroke="' .. COLOURS.tap .. '" stroke-dasharray="6,2,1,2" stroke-width="1.2"/>'},
        ["bridge-tap-harmonic"] = {false, '" stroke="' .. COLOURS.tap .. '" stroke-dasharray="2,2" stroke-width="1.2"/>'},
    }
    local bottom = H - 2 -- lowest baseline plus the descent of size 10
    local lx, ly = x0, y1 + 50
    add('<g class="legend" font-size="10">\n')
    for _, item in ipairs(items) do
        local wide = 24 + text_width(item[2], 10) + 12
        if lx + wide > W - 4 and lx > x0 then lx, ly = x0, ly + 13 end
        if ly + 3 > bottom then break end
        local sample = samples[item[1]]
        if sample[1] then
            add('<rect x="' .. fx(lx) .. '" y="' .. (ly - 8) .. sample[2])
        else
            add('<line x1="' .. fx(lx) .. '" y1="' .. (ly - 3.5) .. '" x2="' .. fx(lx + 18) .. '" y2="' .. (ly - 3.5) ..
                sample[2])
        end
        text(lx + 24, ly, item[2], ' class="legend-' .. item[1] .. '"')
        lx = lx + wide
    end
    add("</g>\n")

    -- Bridge taps in words, with their loss, on as many lines as fit below
    -- the legend (a line that does not fit is left out: the marks keep their
    -- <title>).
    if series.bridge_taps and type(s.BRIDGE_TAPS) == "table" and next(s.BRIDGE_TAPS) ~= nil then
        local lines = {}
        for _, tap in ipairs(taps) do
            local h = {}
            for k, g in ipairs(tap.harmonics) do h[#h + 1] = "x" .. (2 * k + 1) .. " tone " .. show(g * gb) end
            lines[#lines + 1] = {"BT" .. show(tap.slot) .. " at " .. where(tap.main * gb) .. ": loss DS " ..
                                 show(tap.loss_ds) .. ", US " .. show(tap.loss_us) .. " (" .. LOSS_UNIT .. ")" ..
                                 (#h > 0 and ("; harmonics " .. concat(h, ", ")) or "; no harmonics in range"),
                                 ' class="bridge-tap-text" dsl:slot="' .. show(tap.slot) .. '"'}
        end
        local st = s.BRIDGE_TAPS.STATS
        if type(st) == "table" then
            lines[#lines + 1] = {"bridge taps: " .. show(st.TOTAL_BTS) .. ", total loss DS " .. show(st.AGGR_LOSS_DS) ..
                                 ", US " .. show(st.AGGR_LOSS_US) .. " (" .. LOSS_UNIT .. ")", ' class="bridge-tap-stats"'}
        end
        ly = ly + 15
        add('<g class="bridge-tap-detail" font-size="10">\n')
        local maxw = W - x0 - 8
        for _, line in ipairs(lines) do
            local words = svg.wrap(line[1], 10, maxw)
            if ly + 12 * (#words - 1) + 3 > bottom then break end
            for _, w in ipairs(words) do
                text(x0, ly, w, line[2])
                ly = ly + 12
            end
        end
        add("</g>\n")
    end

    add("</svg>\n")
    return concat(o, "", 1, n)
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

return chart
