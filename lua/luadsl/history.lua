-- luadsl.history: the SVG picture of a line's last day or week, from the
-- getLongTimeStats() results of both directions.
--
--   local history = require "luadsl.history"
--   local svg = history.render(luadsl.getLongTimeStats(1, "DS"), luadsl.getLongTimeStats(1, "US"),
--                              {span = "week"})
--
-- Panels, top to bottom, over one time axis: CRC errors per hour (DS and US
-- bars side by side, on a scale of 0, 1, 10, 100, ...), uncorrected
-- retransmissions per hour where the tables have them (same scale), and the
-- minimum noise margin per hour (a line per direction, on its own linear
-- axis, in the values the status library delivers). Resynchronisations and
-- software retrains are marked on their hours across the panels, with a
-- symbol in the row above (resync a filled triangle, retrain an open
-- diamond); midnights are dashed lines with the new day's name below.
-- Downstream is solid, upstream hatched or dashed, so the chart reads
-- without colour.
--
-- Scale. With W = options.width and H = options.height, the time axis runs
-- from x0 = 64 to x1 = W - 64 in n slots (24 for the day, 168 for the week),
-- oldest on the left: entry i of a list (newest first) is slot j = n - i,
-- from x(j) = x0 + j * (x1 - x0) / n to x(j + 1); DS bars take its left half,
-- US bars its right half; marks and margin points stand at its centre. The
-- labels come from the entries' own weekday and hour, written "Thu 09:00";
-- resync and retrain marks carry them as the table has them (dsl:day "th",
-- dsl:hour), with dsl:count and dsl:x (the slot's centre);
-- bars their class (crc ds, crc us, rtx ds, rtx us) and place.
--
-- options (all optional): span ("day", the default, or "week"), width,
-- height (default 960 x 480, at least 320 x 240), title, margin_unit (text
-- after the margin axis title; default: the values as the status library
-- delivers them), series (booleans crc, rtx, margin, events; all on), detail
-- (true: every bar also has dsl:day, dsl:hour and a <title>), id_prefix (ids in <defs>, default
-- "luadsl-history-"), declaration (false: no XML declaration, for a page
-- that puts the SVG inline in HTML).
--
-- render never raises an error: tables that cannot be drawn give a chart
-- that says "no data" and why.

local svg = require "luadsl.svg"

local history = {}

history.NS = "urn:luadsl:chart"
history.MARGIN = {left = 64, right = 64, top = 60, bottom = 72}

local fx, show, esc, text_width, K = svg.fx, svg.show, svg.esc, svg.width, svg.K
local floor, tostring, concat, log10, type = math.floor, tostring, table.concat, math.log10, type

local DAYS = {su = 0, mo = 1, tu = 2, we = 3, th = 4, fr = 5, sa = 6}
-- The weekdays as the labels write them.
local DAY_NAMES = require("luadsl.keys").DAY_NAMES
local COLOURS = {
    ds = "#7fb3e6", ds_edge = "#3b78b5", us = "#f3c089", us_edge = "#a04d00", margin_ds = "#1f5f99",
    margin_us = "#a04d00", grid = "#dddddd", axis = "#333333", resync = "#a5281b", retrain = "#5a2d82",
    midnight = "#777777",
}
local DEFAULT_SERIES = {crc = true, rtx = true, margin = true, events = true}

-- The hourly list of a key: its n entries {day, hour, value} where they are
-- such (a day name, an hour 0-23, a finite value within the 32-bit words the
-- module pushes); nil in place of any other (its hour stays empty).
local WORD = 4294967296
local function read_list(t, key, n)
    if type(t) ~= "table" then return nil end
    local l = t[key]
    if type(l) ~= "table" then return nil end
    local out = {}
    for i = 1, n do
        local e = l[i]
        if type(e) == "table" then
            -- the ranges leave NaN and the infinities out (they compare false)
            local d, h, v = e[1], e[2], e[3]
            if DAYS[d] and type(h) == "number" and h >= 0 and h <= 23 and h == floor(h) and
               type(v) == "number" and v >= -WORD and v <= WORD then
                out[i] = e
            end
        end
    end
    return out
end

-- Highest value of lists, or 0.
local function highest(lists, n)
    local hi = 0
    for _, l in ipairs(lists) do
        for i = 1, n do
            local e = l[i]
            if e and e[3] > hi then hi = e[3] end
        end
    end
    return hi
end

-- ---- the chart --------------------------------------------------------------------
--
-- render runs the stages below in turn. Each takes the chart `c` that
-- read_history made (what the tables hold and the options ask for, with the
-- slots and panels the later stages add to it) and, where it draws, the
-- output `out` (pieces of text, out.n of them) that it appends to.

local add, add_text = svg.add, svg.add_text

local function hour_text(hour) return string.format("%02d", hour) end

-- The hour of an entry in words: "Thu 09:00".
local function entry_time(e) return DAY_NAMES[e[1]] .. " " .. hour_text(e[2]) .. ":00" end

-- The time axis' captions ("hour", "day") end this far left of the plot, clear
-- of a label on the axis' first tick.
local CAPTION_GAP = 12

-- Takes the two getLongTimeStats tables and the options; gives the chart: the
-- span and its number of slots, the size and plot edges, the series, and
-- per direction (c.dirs[1] DS, [2] US) its hourly lists of CRC errors,
-- minimum margins and uncorrected retransmissions; the resyncs and
-- retrains of either table.
local function read_history(ds, us, options)
    local week = options.span == "week"
    local slots = week and 168 or 24
    local prefix = week and "WEEK_PER_HOUR_STAT_" or "DAY_PER_HOUR_STAT_"
    local width = svg.size_option(options.width, 960, 320)
    local height = svg.size_option(options.height, 480, 240)
    local M = history.MARGIN
    local series = {}
    for key, on in pairs(DEFAULT_SERIES) do series[key] = on end
    if type(options.series) == "table" then
        for key in pairs(DEFAULT_SERIES) do
            if options.series[key] ~= nil then series[key] = options.series[key] and true or false end
        end
    end
    local c = {
        ds = ds, us = us, options = options, week = week, slots = slots, series = series,
        width = width, height = height, left = M.left, right = width - M.right, top = M.top,
        bottom = height - M.bottom,
        id = svg.id_prefix(options.id_prefix, "luadsl-history-"),
        detail = options.detail == true,
        dirs = {{key = "ds", name = "DS", t = ds}, {key = "us", name = "US", t = us}},
        resync = read_list(ds, prefix .. "RESYNC", slots) or read_list(us, prefix .. "RESYNC", slots),
        retrain = read_list(ds, prefix .. "SW_RETRAIN", slots) or read_list(us, prefix .. "SW_RETRAIN", slots),
    }
    for _, d in ipairs(c.dirs) do
        d.crc = read_list(d.t, prefix .. "CRC", slots)
        d.margin = read_list(d.t, prefix .. "NOISE_MARGIN_MIN", slots)
        d.rtx = read_list(d.t, prefix .. "RTX_UNCORRECTED", slots)
        d.present = type(d.t) == "table" and next(d.t) ~= nil
        d.drawn = d.crc ~= nil or d.margin ~= nil or d.rtx ~= nil
    end
    return c
end

-- Draws the root, the title, the description, the pattern, the background
-- and the heading.
local function draw_heading(out, c)
    add(out, svg.root(history.NS, "luadsl-history", c.width, c.height, c.options))
    local title = c.options.title
    if title == nil then title = c.week and "Line history, last week" or "Line history, last 24 hours" end
    title = svg.fit(tostring(title), 15, true, c.width - 24)
    add(out, "<title>" .. esc(title) .. "</title>\n")
    add(out, "<desc>per hour: CRC errors and uncorrected retransmissions as bars (downstream solid, upstream " ..
        "hatched), the minimum noise margin as lines (downstream solid, upstream dashed), resyncs and software " ..
        "retrains marked on their hours, midnights dashed</desc>\n")
    add(out, '<defs><pattern id="' .. c.id .. 'us" patternUnits="userSpaceOnUse" width="4" height="4"><rect ' ..
        'width="4" height="4" fill="' .. COLOURS.us .. '"/><path d="M0,4L4,0" stroke="' .. COLOURS.us_edge ..
        '" stroke-width="0.8"/></pattern></defs>\n')
    add(out, '<rect class="background" x="0" y="0" width="' .. c.width .. '" height="' .. c.height ..
        '" fill="#ffffff"/>\n')
    add_text(out, 12, 22, title, ' class="title" font-size="15" font-weight="bold"')
end

-- Takes the chart; gives the notes on what is missing (a direction, the
-- retransmission counters) and, when nothing can be drawn, why.
local function what_is_missing(c)
    local dirs, series, notes = c.dirs, c.series, {}
    local why
    if not dirs[1].drawn and not dirs[2].drawn then
        if type(c.ds) ~= "table" and type(c.us) ~= "table" then
            why = "no statistics tables"
        elseif not dirs[1].present and not dirs[2].present then
            why = "the status call gave no statistics (empty tables)"
        else
            why = "no hourly lists for the " .. (c.week and "week" or "day") .. " in the tables"
        end
    else
        for _, d in ipairs(dirs) do
            if not d.drawn then
                notes[#notes + 1] = "no " .. d.name .. " statistics" .. (d.present and "" or " (empty table)")
            end
        end
        if series.rtx and dirs[1].rtx == nil and dirs[2].rtx == nil then
            notes[#notes + 1] = "no retransmission counters on this line"
        end
    end
    if not why and not (series.crc or series.margin or (series.rtx and (dirs[1].rtx or dirs[2].rtx))) then
        why = "no series chosen"
    end
    return notes, why
end

-- Draws the empty plot area, "no data" and the reason.
local function draw_no_data(out, c, why)
    local x0, x1, top, y1 = c.left, c.right, c.top, c.bottom
    add(out, '<rect class="plot-area" x="' .. x0 .. '" y="' .. top .. '" width="' .. (x1 - x0) .. '" height="' ..
        (y1 - top) .. '" fill="none" stroke="' .. COLOURS.axis .. '"/>\n')
    add_text(out, (x0 + x1) / 2, (top + y1) / 2, "no data", ' class="no-data" text-anchor="middle" font-size="18"')
    add_text(out, (x0 + x1) / 2, (top + y1) / 2 + 20, svg.fit(why, 11, false, c.width - 24),
             ' class="no-data-reason" text-anchor="middle" font-size="11"')
end

-- Takes the chart; adds the slots: slot_width, the x of each slot's left
-- edge (slot_left[0 .. n]) and centre (slot_centre[0 .. n - 1]) as text,
-- and half_width, the text of a bar's width.
local function slot_positions(c)
    local n, x0 = c.slots, c.left
    local slot = (c.right - x0) / n
    local lefts, centres = {}, {}
    for j = 0, n do lefts[j] = K[floor((x0 + j * slot) * 100 + 0.5)] end
    for j = 0, n - 1 do centres[j] = K[floor((x0 + (j + 0.5) * slot) * 100 + 0.5)] end
    c.slot_width, c.slot_left, c.slot_centre = slot, lefts, centres
    c.half_width = K[floor(slot * 50 - (slot > 4 and 50 or 0) + 0.5)]
end

-- Takes the chart; gives the entry {day, hour, value} that names each slot
-- (slot j: the first list that has entry n - j), from the entries' own
-- weekday and hour.
local function slot_hours(c)
    local n, when = c.slots, {}
    local function note_when(l)
        if l == nil then return end
        for i = 1, n do
            local e = l[i]
            if e and when[n - i] == nil then when[n - i] = e end
        end
    end
    note_when(c.resync)
    for _, d in ipairs(c.dirs) do note_when(d.crc) note_when(d.margin) end
    return when
end

-- Takes the chart; gives the panels top to bottom, {kind, share, caption,
-- y0, y1} each: the height below the row of event symbols shared out by
-- share, a caption's row above each.
local function panel_layout(c)
    local series, dirs = c.series, c.dirs
    local panels = {}
    if series.crc then panels[#panels + 1] = {kind = "crc", share = 4, caption = "CRC errors per hour"} end
    if series.rtx and (dirs[1].rtx ~= nil or dirs[2].rtx ~= nil) then
        panels[#panels + 1] = {kind = "rtx", share = 3, caption = "uncorrected retransmissions per hour"}
    end
    if series.margin then
        local unit = c.options.margin_unit
        panels[#panels + 1] = {kind = "margin", share = 4, caption = "minimum noise margin per hour" ..
                               (type(unit) == "string" and (" (" .. unit .. ")") or
                               " (as the status library delivers it)")}
    end
    local caption_h, shares = 14, 0
    for _, p in ipairs(panels) do shares = shares + p.share end
    local y = c.top + 12 -- the row of event symbols above the panels
    local free = c.bottom - y - caption_h * #panels
    for _, p in ipairs(panels) do
        p.y0 = y + caption_h
        p.y1 = p.y0 + free * p.share / shares
        y = p.y1
    end
    return panels
end

-- Takes the chart and the slots' hours; gives the midnights (path pieces of
-- dashed lines), the day labels {x, day, slot or false} and, for the day,
-- the hour labels {x, "hh"}, placed where they do not overlap.
local function time_labels(c, when)
    local n, x0, slot, week = c.slots, c.left, c.slot_width, c.week
    local midnights, day_labels, hour_labels = {}, {}, {}
    local place = svg.label_rows(1, 0, c.width)
    for j = 0, n - 1 do
        local e = when[j]
        if e and e[2] == 0 and j > 0 then
            midnights[#midnights + 1] = "M" .. c.slot_left[j] .. "," .. (c.top + 12) .. "V" .. fx(c.bottom)
        end
        if e and (e[2] == 0 or (j == 0 and week)) then
            local name = DAY_NAMES[e[1]]
            local w = text_width(name, 10)
            local lx = week and (x0 + (j + 12 - e[2]) * slot) or (x0 + j * slot)
            if lx < x0 + w / 2 + 2 then lx = x0 + w / 2 + 2 end
            local row, px = place(lx, w)
            if row then day_labels[#day_labels + 1] = {px, name, e[2] == 0 and j or false} end
        end
    end
    if not week then
        local hour_step = slot >= 30 and 2 or slot >= 14 and 3 or 6
        local place_hour = svg.label_rows(1, 0, c.width)
        for j = 0, n - 1 do
            local e = when[j]
            if e and e[2] % hour_step == 0 then
                local str = hour_text(e[2])
                local row, px = place_hour(x0 + j * slot, text_width(str, 10))
                if row then hour_labels[#hour_labels + 1] = {px, str} end
            end
        end
    end
    return midnights, day_labels, hour_labels
end

-- Takes a panel and the highest count; gives y(v) and the ticks {v, text}:
-- 0 at the bottom, then 1, 10, 100, ... to the first power of ten at or
-- above the highest value, as many as the panel has room for.
local function log_scale(p, hi)
    local decades = hi >= 1 and math.max(1, math.ceil(log10(hi + 1) - 1e-9)) or 1
    local span = log10(10 ^ decades + 1)
    local h = p.y1 - p.y0
    local function y_of(v) return p.y1 - log10(v + 1) / span * h end
    local ticks = {{0, "0"}}
    for d = 0, decades do
        local v = 10 ^ d
        ticks[#ticks + 1] = {v, v >= 1e6 and (show(v / 1e6) .. "M") or v >= 1e3 and (show(v / 1e3) .. "k") or show(v)}
    end
    -- a tick label keeps 11 px from the one below it
    local keep, spaced = {}, svg.spacer(11)
    for _, t in ipairs(ticks) do
        if spaced(y_of(t[1])) then keep[#keep + 1] = t end
    end
    return y_of, keep
end

-- Draws one direction's bars of a count panel (crc, rtx): DS in the left
-- half of each slot, US in the right half.
local function draw_count_bars(out, c, p, d, y_of)
    local list, n, detail = d[p.kind], c.slots, c.detail
    local o, k = out, out.n
    local bottom_k = floor(p.y1 * 100 + 0.5)
    local tops = {}
    local xstart = d.key == "ds" and c.slot_left or c.slot_centre -- US: the right half
    local head = '<rect class="' .. p.kind .. " " .. d.key .. '" x="'
    local wtext = '" width="' .. c.half_width .. '" height="'
    local what = p.kind == "crc" and " CRC errors" or " uncorrected retransmissions"
    for i = 1, n do
        local e = list[i]
        if e and e[3] > 0 then
            local v = e[3]
            local t = tops[v]
            if t == nil then
                t = floor(y_of(v) * 100 + 0.5)
                tops[v] = t
            end
            o[k + 1] = head
            o[k + 2] = xstart[n - i]
            o[k + 3] = '" y="'
            o[k + 4] = K[t]
            o[k + 5] = wtext
            o[k + 6] = K[bottom_k - t]
            k = k + 7
            if detail then
                o[k] = '" dsl:day="' .. e[1] .. '" dsl:hour="' .. e[2] .. '"><title>' .. d.name .. " " ..
                       entry_time(e) .. ": " .. show(v) .. what .. "</title></rect>\n"
            else
                o[k] = '"/>\n'
            end
        end
    end
    out.n = k
end

-- Draws a count panel's axis, grid and both directions' bars; marks the
-- directions drawn in `legend`.
local function draw_count_panel(out, c, p, legend)
    local x0, x1 = c.left, c.right
    local lists = {}
    for _, d in ipairs(c.dirs) do if d[p.kind] then lists[#lists + 1] = d[p.kind] end end
    local y_of, ticks = log_scale(p, highest(lists, c.slots))
    local grid = {}
    add(out, '<g class="axis" font-size="9" text-anchor="end">')
    for _, t in ipairs(ticks) do
        local ty = y_of(t[1])
        if t[1] > 0 then grid[#grid + 1] = "M" .. x0 .. "," .. fx(ty) .. "H" .. x1 end
        add_text(out, x0 - 5, ty + 3, t[2])
    end
    add(out, "</g>\n")
    if #grid > 0 then add(out, '<path class="grid" d="' .. concat(grid) .. '" stroke="' .. COLOURS.grid .. '"/>\n') end
    for _, d in ipairs(c.dirs) do
        if d[p.kind] then
            add(out, d.key == "ds" and ('<g fill="' .. COLOURS.ds .. '" stroke="' .. COLOURS.ds_edge ..
                '" stroke-width="0.3">\n') or ('<g fill="url(#' .. c.id .. 'us)" stroke="' .. COLOURS.us_edge ..
                '" stroke-width="0.3">\n'))
            legend[p.kind .. " " .. d.key] = true
            draw_count_bars(out, c, p, d, y_of)
            add(out, "</g>\n")
        end
    end
end

-- Takes the chart and the margin panel; gives its linear scale: y(v), the
-- lowest and highest value of the axis and the tick step (ticks at least
-- 12 px apart).
local function margin_scale(c, p)
    local lo, hi
    for _, d in ipairs(c.dirs) do
        for i = 1, c.slots do
            local e = d.margin and d.margin[i]
            if e then
                if lo == nil or e[3] < lo then lo = e[3] end
                if hi == nil or e[3] > hi then hi = e[3] end
            end
        end
    end
    lo, hi = lo or 0, hi or 10
    local h = p.y1 - p.y0
    local count = math.max(1, floor(h / 18))
    local step, a, b
    repeat
        step = svg.nice_step(math.max(hi - lo, 1), count)
        a, b = floor(lo / step) * step, math.ceil(hi / step) * step
        if b <= a then b = a + step end
        count = count - 1
    until h * step / (b - a) >= 12 or count < 1
    lo, hi = a, b
    local function y_of(v) return p.y1 - (v - lo) / (hi - lo) * h end
    return y_of, lo, hi, step
end

-- Takes a margin list and y(v); gives the runs of points of the slots that
-- have a value, oldest first, as "x,y" texts.
local function margin_runs(c, list, y_of)
    local n, centres = c.slots, c.slot_centre
    local ys, pts, runs = {}, {}, {}
    for i = n, 1, -1 do
        local e = list[i]
        if e then
            local yy = ys[e[3]]
            if yy == nil then
                yy = "," .. fx(y_of(e[3]))
                ys[e[3]] = yy
            end
            pts[#pts + 1] = centres[n - i] .. yy
        elseif #pts > 0 then
            runs[#runs + 1] = pts
            pts = {}
        end
    end
    if #pts > 0 then runs[#runs + 1] = pts end
    return runs
end

-- Draws the margin panel's axis, grid and a line per direction (a run of
-- one point as a line of length 0); marks the directions drawn in `legend`.
local function draw_margin_panel(out, c, p, legend)
    local x0, x1 = c.left, c.right
    local y_of, lo, hi, step = margin_scale(c, p)
    local grid = {}
    add(out, '<g class="axis" font-size="9" text-anchor="end">')
    local spaced = svg.spacer(11)
    for tick = 0, math.min(floor((hi - lo) / step + 0.5), 100) do
        local v = lo + tick * step
        if v > lo then grid[#grid + 1] = "M" .. x0 .. "," .. fx(y_of(v)) .. "H" .. x1 end
        if spaced(y_of(v)) then add_text(out, x0 - 5, y_of(v) + 3, show(v)) end
    end
    add(out, "</g>\n")
    add(out, '<path class="grid" d="' .. concat(grid) .. '" stroke="' .. COLOURS.grid .. '"/>\n')
    for _, d in ipairs(c.dirs) do
        if d.margin then
            legend["margin " .. d.key] = true
            for _, r in ipairs(margin_runs(c, d.margin, y_of)) do
                if #r == 1 then r[2] = r[1] end
                add(out, '<polyline class="margin ' .. d.key .. '" points="' .. concat(r, " ") ..
                    '" fill="none" stroke="' .. COLOURS["margin_" .. d.key] .. '" stroke-width="1.6"' ..
                    (d.key == "us" and ' stroke-dasharray="5,3"' or "") .. "/>\n")
            end
        end
    end
end

-- Draws each panel: its caption, frame and content.
local function draw_panels(out, c, panels, legend)
    local x0, x1 = c.left, c.right
    for _, p in ipairs(panels) do
        add(out, '<g class="panel-' .. p.kind .. '">\n')
        add_text(out, x0, p.y0 - 3, svg.fit(p.caption, 10, true, x1 - x0),
                 ' class="caption" font-size="10" font-weight="bold"')
        add(out, '<rect class="plot-area" x="' .. x0 .. '" y="' .. fx(p.y0) .. '" width="' .. (x1 - x0) ..
            '" height="' .. fx(p.y1 - p.y0) .. '" fill="none" stroke="' .. COLOURS.axis .. '"/>\n')
        if p.kind == "margin" then
            draw_margin_panel(out, c, p, legend)
        else
            draw_count_panel(out, c, p, legend)
        end
        add(out, "</g>\n")
    end
end

local SYMBOLS = {resync = "M-4,-4h8l-4,7z", ["sw-retrain"] = "M0,-5l4,5l-4,5l-4,-5z"}

-- Draws the resyncs and retrains on their hours: a line through the panels
-- and a symbol above them; marks the kinds drawn in `legend`.
local function draw_events(out, c, legend)
    local n, centres, line_top, line_end = c.slots, c.slot_centre, c.top + 12, fx(c.bottom)
    local symbol_y = c.top + 6
    for _, ev in ipairs({{c.resync, "resync", "resync", COLOURS.resync, COLOURS.resync},
                         {c.retrain, "sw-retrain", "software retrain", COLOURS.retrain, "#ffffff"}}) do
        local l = ev[1]
        if l then
            local marks = {}
            for i = 1, n do
                local e = l[i]
                if e and e[3] > 0 then
                    local x = centres[n - i]
                    marks[#marks + 1] = '<g class="' .. ev[2] .. '" dsl:day="' .. e[1] .. '" dsl:hour="' .. e[2] ..
                        '" dsl:count="' .. show(e[3]) .. '" dsl:x="' .. x .. '"><title>' .. show(e[3]) .. " " ..
                        ev[3] .. (e[3] == 1 and "" or "s") .. " in " .. entry_time(e) ..
                        '</title><path d="M' .. x .. "," .. line_top .. "V" .. line_end ..
                        '" stroke-dasharray="1,2"/><path transform="translate(' .. x .. "," .. symbol_y ..
                        ')" d="' .. SYMBOLS[ev[2]] .. '" fill="' .. ev[5] .. '"/></g>\n'
                end
            end
            if #marks > 0 then
                legend[ev[2]] = true
                add(out, '<g class="' .. ev[2] .. 's" stroke="' .. ev[4] .. '" stroke-width="1.2">\n' ..
                    concat(marks) .. "</g>\n")
            end
        end
    end
end

-- Draws the time axis: hour and day labels, the axis titles and the newest
-- hour.
local function draw_time_axis(out, c, when, day_labels, hour_labels)
    local week, y1, x0 = c.week, c.bottom, c.left
    add(out, '<g class="axis-time" font-size="10" text-anchor="middle">')
    for _, l in ipairs(hour_labels) do add_text(out, l[1], y1 + 16, l[2], ' class="hour"') end
    for _, l in ipairs(day_labels) do
        add_text(out, l[1], week and (y1 + 16) or (y1 + 29), l[2],
                 l[3] and (' class="day" dsl:slot="' .. l[3] .. '"') or ' class="day"')
    end
    add(out, "</g>\n")
    local caption = ' class="axis-title" text-anchor="end" font-size="10"'
    add_text(out, x0 - CAPTION_GAP, y1 + 16, week and "day" or "hour", caption)
    if not week then add_text(out, x0 - CAPTION_GAP, y1 + 29, "day", caption) end
    local newest = when[c.slots - 1]
    if newest then
        add_text(out, c.right, y1 + (week and 29 or 42), "newest: " .. entry_time(newest),
                 ' class="newest" text-anchor="end" font-size="10"')
    end
end

-- The legend's entries in order: key, text, sample (true a box, false a
-- line, "symbol" the event's symbol), fill or stroke colour, and the rest.
local function legend_entries(id)
    return {
        {"crc ds", "DS CRC", true, COLOURS.ds, COLOURS.ds_edge},
        {"crc us", "US CRC", true, "url(#" .. id .. "us)", COLOURS.us_edge},
        {"rtx ds", "DS uncorrected", true, COLOURS.ds, COLOURS.ds_edge},
        {"rtx us", "US uncorrected", true, "url(#" .. id .. "us)", COLOURS.us_edge},
        {"margin ds", "DS margin", false, COLOURS.margin_ds, ""},
        {"margin us", "US margin", false, COLOURS.margin_us, ' stroke-dasharray="5,3"'},
        {"resync", "resync", "symbol", COLOURS.resync, COLOURS.resync},
        {"sw-retrain", "SW retrain", "symbol", "#ffffff", COLOURS.retrain},
        {"midnight", "midnight", false, COLOURS.midnight, ' stroke-dasharray="3,3"'},
    }
end

-- Draws the legend of what `legend` says was drawn, flowing over the rows
-- below the axis (what does not fit is left out).
local function draw_legend(out, c, legend)
    local x0, width = c.left, c.width
    local lx, ly = x0, c.bottom + (c.week and 49 or 55)
    add(out, '<g class="legend" font-size="10">\n')
    for _, it in ipairs(legend_entries(c.id)) do
        if legend[it[1]] then
            local wide = 24 + text_width(it[2], 10) + 12
            if lx + wide > width - 4 and lx > x0 then lx, ly = x0, ly + 13 end
            if ly + 3 > c.height - 1 then break end
            if it[3] == true then
                add(out, '<rect x="' .. fx(lx) .. '" y="' .. (ly - 8) .. '" width="18" height="9" fill="' .. it[4] ..
                    '" stroke="' .. it[5] .. '"/>')
            elseif it[3] == false then
                add(out, '<line x1="' .. fx(lx) .. '" y1="' .. (ly - 3.5) .. '" x2="' .. fx(lx + 18) .. '" y2="' ..
                    (ly - 3.5) .. '" stroke="' .. it[4] .. '" stroke-width="1.6"' .. it[5] .. "/>")
            else
                add(out, '<path transform="translate(' .. fx(lx + 9) .. "," .. (ly - 4) .. ')" d="' ..
                    SYMBOLS[it[1]] .. '" fill="' .. it[4] .. '" stroke="' .. it[5] .. '" stroke-width="1.2"/>')
            end
            add_text(out, lx + 24, ly, it[2], ' class="legend-' .. it[1]:gsub(" ", "-") .. '"')
            lx = lx + wide
        end
    end
    add(out, "</g>\n")
end

local function render(ds, us, options)
    if type(options) ~= "table" then options = {} end
    local c = read_history(ds, us, options)
    local out = {n = 0}
    draw_heading(out, c)
    local notes, why = what_is_missing(c)
    if #notes > 0 then
        add_text(out, 12, 38, svg.fit(concat(notes, "; "), 10, false, c.width - 24),
                 ' class="note" font-style="italic" font-size="10"')
    end
    if why then
        draw_no_data(out, c, why)
        add(out, "</svg>\n")
        return concat(out, "", 1, out.n)
    end
    slot_positions(c)
    local when = slot_hours(c)
    local panels = panel_layout(c)
    local midnights, day_labels, hour_labels = time_labels(c, when)
    local legend = {}
    draw_panels(out, c, panels, legend)
    if #midnights > 0 then
        add(out, '<path class="midnight" d="' .. concat(midnights) .. '" stroke="' .. COLOURS.midnight ..
            '" stroke-dasharray="3,3"/>\n')
    end
    if c.series.events then draw_events(out, c, legend) end
    draw_time_axis(out, c, when, day_labels, hour_labels)
    legend.midnight = #midnights > 0
    draw_legend(out, c, legend)
    add(out, "</svg>\n")
    return concat(out, "", 1, out.n)
end

function history.render(ds, us, options)
    local ok, out = pcall(render, ds, us, options)
    if ok then return out end
    return svg.failed(history.NS, "luadsl-history", "Line history", options, out)
end

-- The stages of render, for a test that looks at one alone (they change with
-- the drawing: not an interface for pages).
history.stages = {
    read_history = read_history, what_is_missing = what_is_missing, slot_positions = slot_positions,
    slot_hours = slot_hours, panel_layout = panel_layout, time_labels = time_labels, log_scale = log_scale,
    margin_scale = margin_scale, margin_runs = margin_runs,
}

return history
