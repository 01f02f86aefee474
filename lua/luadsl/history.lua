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
-- labels come from the entries' own weekday and hour. Resync and retrain
-- marks carry dsl:day, dsl:hour, dsl:count and dsl:x (the slot's centre);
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

local num, fx, show, esc, text_width, K = svg.num, svg.fx, svg.show, svg.esc, svg.width, svg.K
local floor, tostring, concat, log10, type = math.floor, tostring, table.concat, math.log10, type

local DAYS = {su = 0, mo = 1, tu = 2, we = 3, th = 4, fr = 5, sa = 6}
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
            local d, h, v = e[1], num(e[2]), num(e[3])
            if DAYS[d] and h and h >= 0 and h <= 23 and h == floor(h) and v and v >= -WORD and v <= WORD then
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

local function render(ds, us, options)
    if type(options) ~= "table" then options = {} end
    local week = options.span == "week"
    local n = week and 168 or 24
    local prefix = week and "WEEK_PER_HOUR_STAT_" or "DAY_PER_HOUR_STAT_"
    local W = svg.size_option(options.width, 960, 320)
    local H = svg.size_option(options.height, 480, 240)
    local M = history.MARGIN
    local x0, x1, top, y1 = M.left, W - M.right, M.top, H - M.bottom
    local id = svg.id_prefix(options.id_prefix, "luadsl-history-")
    local series = {}
    for k, v in pairs(DEFAULT_SERIES) do series[k] = v end
    if type(options.series) == "table" then
        for k in pairs(DEFAULT_SERIES) do
            if options.series[k] ~= nil then series[k] = options.series[k] and true or false end
        end
    end
    local detail = options.detail == true

    local dirs = {{key = "ds", name = "DS", t = ds}, {key = "us", name = "US", t = us}}
    for _, d in ipairs(dirs) do
        d.crc = read_list(d.t, prefix .. "CRC", n)
        d.margin = read_list(d.t, prefix .. "NOISE_MARGIN_MIN", n)
        d.rtx = read_list(d.t, prefix .. "RTX_UNCORRECTED", n)
    end
    local resync = read_list(ds, prefix .. "RESYNC", n) or read_list(us, prefix .. "RESYNC", n)
    local retrain = read_list(ds, prefix .. "SW_RETRAIN", n) or read_list(us, prefix .. "SW_RETRAIN", n)

    local o, k = {}, 0
    local function add(a) k = k + 1 o[k] = a end
    local function text(x, y, str, attrs) k = k + 1 o[k] = svg.text(x, y, str, attrs) end

    add(svg.root(history.NS, "luadsl-history", W, H, options))
    local title = options.title
    if title == nil then title = week and "Line history, last week" or "Line history, last 24 hours" end
    title = tostring(title)
    title = svg.fit(title, 15, true, W - 24)
    add("<title>" .. esc(title) .. "</title>\n")
    add("<desc>per hour: CRC errors and uncorrected retransmissions as bars (downstream solid, upstream " ..
        "hatched), the minimum noise margin as lines (downstream solid, upstream dashed), resyncs and software " ..
        "retrains marked on their hours, midnights dashed</desc>\n")
    add('<defs><pattern id="' .. id .. 'us" patternUnits="userSpaceOnUse" width="4" height="4"><rect width="4" ' ..
        'height="4" fill="' .. COLOURS.us .. '"/><path d="M0,4L4,0" stroke="' .. COLOURS.us_edge ..
        '" stroke-width="0.8"/></pattern></defs>\n')
    add('<rect class="background" x="0" y="0" width="' .. W .. '" height="' .. H .. '" fill="#ffffff"/>\n')
    text(12, 22, title, ' class="title" font-size="15" font-weight="bold"')

    -- What is there, and what is missing, in words.
    local have = {}
    for _, d in ipairs(dirs) do
        d.present = type(d.t) == "table" and next(d.t) ~= nil
        d.drawn = d.crc ~= nil or d.margin ~= nil or d.rtx ~= nil
        if d.drawn then have[#have + 1] = d.name end
    end
    local notes = {}
    local why
    if #have == 0 then
        if type(ds) ~= "table" and type(us) ~= "table" then
            why = "no statistics tables"
        elseif not dirs[1].present and not dirs[2].present then
            why = "the status call gave no statistics (empty tables)"
        else
            why = "no hourly lists for the " .. (week and "week" or "day") .. " in the tables"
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
    if #notes > 0 then
        text(12, 38, svg.fit(concat(notes, "; "), 10, false, W - 24), ' class="note" font-style="italic" font-size="10"')
    end

    if why then
        add('<rect class="plot-area" x="' .. x0 .. '" y="' .. top .. '" width="' .. (x1 - x0) .. '" height="' ..
            (y1 - top) .. '" fill="none" stroke="' .. COLOURS.axis .. '"/>\n')
        text((x0 + x1) / 2, (top + y1) / 2, "no data", ' class="no-data" text-anchor="middle" font-size="18"')
        text((x0 + x1) / 2, (top + y1) / 2 + 20, svg.fit(why, 11, false, W - 24), ' class="no-data-reason" text-anchor="middle" font-size="11"')
        add("</svg>\n")
        return concat(o, "", 1, k)
    end

    -- Slots: x of each boundary and centre as text, made once.
    local slot = (x1 - x0) / n
    local xs, xc = {}, {}
    for j = 0, n do xs[j] = K[floor((x0 + j * slot) * 100 + 0.5)] end
    for j = 0, n - 1 do xc[j] = K[floor((x0 + (j + 0.5) * slot) * 100 + 0.5)] end
    local half_w = K[floor(slot * 50 - (slot > 4 and 50 or 0) + 0.5)]

    -- The hour of each slot, from the entries' own weekday and hour.
    local when = {}
    local function note_when(l)
        if l == nil then return end
        for i = 1, n do
            local e = l[i]
            if e and when[n - i] == nil then when[n - i] = e end
        end
    end
    note_when(resync)
    for _, d in ipairs(dirs) do note_when(d.crc) note_when(d.margin) end

    -- Panels.
    local has_rtx = series.rtx and (dirs[1].rtx ~= nil or dirs[2].rtx ~= nil)
    local panels = {}
    if series.crc then panels[#panels + 1] = {kind = "crc", share = 4, caption = "CRC errors per hour"} end
    if has_rtx then
        panels[#panels + 1] = {kind = "rtx", share = 3, caption = "uncorrected retransmissions per hour"}
    end
    if series.margin then
        panels[#panels + 1] = {kind = "margin", share = 4, caption = "minimum noise margin per hour" ..
                               (type(options.margin_unit) == "string" and (" (" .. options.margin_unit .. ")") or
                               " (as the status library delivers it)")}
    end
    local caption_h, shares = 14, 0
    for _, p in ipairs(panels) do shares = shares + p.share end
    local y = top + 12 -- the row of event symbols above the panels
    local free = y1 - y - caption_h * #panels
    for _, p in ipairs(panels) do
        p.y0 = y + caption_h
        p.y1 = p.y0 + free * p.share / shares
        y = p.y1
    end
    local events_y = top + 6

    -- Midnights: dashed lines; the day names below the axis.
    local midnights, day_labels, hour_labels = {}, {}, {}
    local place = svg.label_rows(1, 0, W)
    for j = 0, n - 1 do
        local e = when[j]
        if e and e[2] == 0 and j > 0 then
            midnights[#midnights + 1] = "M" .. xs[j] .. "," .. (top + 12) .. "V" .. fx(y1)
        end
        if e and (e[2] == 0 or (j == 0 and week)) then
            local w = text_width(e[1], 10)
            local lx = week and (x0 + (j + 12 - e[2]) * slot) or (x0 + j * slot)
            if lx < x0 + w / 2 + 2 then lx = x0 + w / 2 + 2 end
            local row, px = place(lx, w)
            if row then day_labels[#day_labels + 1] = {px, e[1], e[2] == 0 and j or false} end
        end
    end
    if not week then
        local hour_step = slot >= 30 and 2 or slot >= 14 and 3 or 6
        local hplace = svg.label_rows(1, 0, W)
        for j = 0, n - 1 do
            local e = when[j]
            if e and e[2] % hour_step == 0 then
                local str = string.format("%02d", e[2])
                local row, px = hplace(x0 + j * slot, text_width(str, 10))
                if row then hour_labels[#hour_labels + 1] = {px, str} end
            end
        end
    end

    -- 0 at the bottom, then 1, 10, 100, ... to the first power of ten at or
    -- above the highest value, as many ticks as the panel has room for.
    local function log_scale(p, hi)
        local decades = hi >= 1 and math.max(1, math.ceil(log10(hi + 1) - 1e-9)) or 1
        local span = log10(10 ^ decades + 1)
        local h = p.y1 - p.y0
        local function yv(v) return p.y1 - log10(v + 1) / span * h end
        local ticks = {{0, "0"}}
        for d = 0, decades do
            local v = 10 ^ d
            ticks[#ticks + 1] = {v, v >= 1e6 and (show(v / 1e6) .. "M") or v >= 1e3 and (show(v / 1e3) .. "k") or show(v)}
        end
        -- a tick label keeps 11 px from the one below it
        local keep, spaced = {}, svg.spacer(11)
        for _, t in ipairs(ticks) do
            if spaced(yv(t[1])) then keep[#keep + 1] = t end
        end
        return yv, keep
    end

    local legend = {}
    for _, p in ipairs(panels) do
        add('<g class="panel-' .. p.kind .. '">\n')
        text(x0, p.y0 - 3, svg.fit(p.caption, 10, true, x1 - x0), ' class="caption" font-size="10" font-weight="bold"')
        add('<rect class="plot-area" x="' .. x0 .. '" y="' .. fx(p.y0) .. '" width="' .. (x1 - x0) .. '" height="' ..
            fx(p.y1 - p.y0) .. '" fill="none" stroke="' .. COLOURS.axis .. '"/>\n')
        if p.kind == "crc" or p.kind == "rtx" then
            local lists = {}
            for _, d in ipairs(dirs) do if d[p.kind] then lists[#lists + 1] = d[p.kind] end end
            local yv, ticks = log_scale(p, highest(lists, n))
            local grid = {}
            add('<g class="axis" font-size="9" text-anchor="end">')
            for _, t in ipairs(ticks) do
                local ty = yv(t[1])
                if t[1] > 0 then grid[#grid + 1] = "M" .. x0 .. "," .. fx(ty) .. "H" .. x1 end
                text(x0 - 5, ty + 3, t[2])
            end
            add("</g>\n")
            if #grid > 0 then add('<path class="grid" d="' .. concat(grid) .. '" stroke="' .. COLOURS.grid .. '"/>\n') end
            local ky1 = floor(p.y1 * 100 + 0.5)
            for _, d in ipairs(dirs) do
                local l = d[p.kind]
                if l then
                    local cls = p.kind .. " " .. d.key
                    add(d.key == "ds" and ('<g fill="' .. COLOURS.ds .. '" stroke="' .. COLOURS.ds_edge ..
                        '" stroke-width="0.3">\n') or ('<g fill="url(#' .. id .. 'us)" stroke="' .. COLOURS.us_edge ..
                        '" stroke-width="0.3">\n'))
                    legend[cls] = true
                    local tops = {}
                    local xstart = d.key == "ds" and xs or xc -- US: the right half
                    local head = '<rect class="' .. cls .. '" x="'
                    local wtext = '" width="' .. half_w .. '" height="'
                    for i = 1, n do
                        local e = l[i]
                        if e and e[3] > 0 then
                            local v = e[3]
                            local t = tops[v]
                            if t == nil then
                                t = floor(yv(v) * 100 + 0.5)
                                tops[v] = t
                            end
                            o[k + 1] = head
                            o[k + 2] = xstart[n - i]
                            o[k + 3] = '" y="'
                            o[k + 4] = K[t]
                            o[k + 5] = wtext
                            o[k + 6] = K[ky1 - t]
                            k = k + 7
                            if detail then
                                o[k] = '" dsl:day="' .. e[1] .. '" dsl:hour="' .. e[2] .. '"><title>' .. d.name .. " " ..
                                       e[1] .. " " .. string.format("%02d", e[2]) .. ":00: " .. show(v) ..
                                       (p.kind == "crc" and " CRC errors" or " uncorrected retransmissions") ..
                                       "</title></rect>\n"
                            else
                                o[k] = '"/>\n'
                            end
                        end
                    end
                    add("</g>\n")
                end
            end
        else
            local lo, hi
            for _, d in ipairs(dirs) do
                for i = 1, n do
                    local e = d.margin and d.margin[i]
                    if e then
                        if lo == nil or e[3] < lo then lo = e[3] end
                        if hi == nil or e[3] > hi then hi = e[3] end
                    end
                end
            end
            lo, hi = lo or 0, hi or 10
            local h = p.y1 - p.y0
            -- ticks at least 12 px apart
            local count = math.max(1, floor(h / 18))
            local step, a, b
            repeat
                step = svg.nice_step(math.max(hi - lo, 1), count)
                a, b = floor(lo / step) * step, math.ceil(hi / step) * step
                if b <= a then b = a + step end
                count = count - 1
            until h * step / (b - a) >= 12 or count < 1
            lo, hi = a, b
            local function yv(v) return p.y1 - (v - lo) / (hi - lo) * h end
            local grid = {}
            add('<g class="axis" font-size="9" text-anchor="end">')
            local spaced = svg.spacer(11)
            for k = 0, math.min(floor((hi - lo) / step + 0.5), 100) do
                local v = lo + k * step
                if v > lo then grid[#grid + 1] = "M" .. x0 .. "," .. fx(yv(v)) .. "H" .. x1 end
                if spaced(yv(v)) then text(x0 - 5, yv(v) + 3, show(v)) end
            end
            add("</g>\n")
            add('<path class="grid" d="' .. concat(grid) .. '" stroke="' .. COLOURS.grid .. '"/>\n')
            for _, d in ipairs(dirs) do
                local l = d.margin
                if l then
                    local ys, pts, runs = {}, {}, {}
                    for i = n, 1, -1 do
                        local e = l[i]
                        if e then
                            local yy = ys[e[3]]
                            if yy == nil then
                                yy = "," .. fx(yv(e[3]))
                                ys[e[3]] = yy
                            end
                            pts[#pts + 1] = xc[n - i] .. yy
                        elseif #pts > 0 then
                            runs[#runs + 1] = pts
                            pts = {}
                        end
                    end
                    if #pts > 0 then runs[#runs + 1] = pts end
                    legend["margin " .. d.key] = true
                    for _, r in ipairs(runs) do
                        if #r == 1 then r[2] = r[1] end
                        add('<polyline class="margin ' .. d.key .. '" points="' .. concat(r, " ") ..
                            '" fill="none" stroke="' .. COLOURS["margin_" .. d.key] .. '" stroke-width="1.6"' ..
                            (d.key == "us" and ' stroke-dasharray="5,3"' or "") .. "/>\n")
                    end
                end
            end
        end
        add("</g>\n")
    end

    if #midnights > 0 then
        add('<path class="midnight" d="' .. concat(midnights) .. '" stroke="' .. COLOURS.midnight ..
            '" stroke-dasharray="3,3"/>\n')
    end

    -- Resyncs and retrains on their hours: a line through the panels and a
    -- symbol above them.
    local SYMBOLS = {resync = "M-4,-4h8l-4,7z", ["sw-retrain"] = "M0,-5l4,5l-4,5l-4,-5z"}
    if series.events then
        for _, ev in ipairs({{resync, "resync", "resync", COLOURS.resync, COLOURS.resync},
                             {retrain, "sw-retrain", "software retrain", COLOURS.retrain, "#ffffff"}}) do
            local l = ev[1]
            if l then
                local marks = {}
                for i = 1, n do
                    local e = l[i]
                    if e and e[3] > 0 then
                        local j = n - i
                        marks[#marks + 1] = '<g class="' .. ev[2] .. '" dsl:day="' .. e[1] .. '" dsl:hour="' .. e[2] ..
                            '" dsl:count="' .. show(e[3]) .. '" dsl:x="' .. xc[j] .. '"><title>' .. show(e[3]) .. " " ..
                            ev[3] .. (e[3] == 1 and "" or "s") .. " in " .. e[1] .. " " .. string.format("%02d", e[2]) ..
                            ':00</title><path d="M' .. xc[j] .. "," .. (top + 12) .. "V" .. fx(y1) ..
                            '" stroke-dasharray="1,2"/><path transform="translate(' .. xc[j] .. "," .. events_y ..
                            ')" d="' .. SYMBOLS[ev[2]] .. '" fill="' .. ev[5] .. '"/></g>\n'
                    end
                end
                if #marks > 0 then
                    legend[ev[2]] = true
                    add('<g class="' .. ev[2] .. 's" stroke="' .. ev[4] .. '" stroke-width="1.2">\n' .. concat(marks) ..
                        "</g>\n")
                end
            end
        end
    end

    -- The time axis.
    add('<g class="axis-time" font-size="10" text-anchor="middle">')
    for _, l in ipairs(hour_labels) do text(l[1], y1 + 16, l[2], ' class="hour"') end
    for _, l in ipairs(day_labels) do
        text(l[1], week and (y1 + 16) or (y1 + 29), l[2], l[3] and (' class="day" dsl:slot="' .. l[3] .. '"') or
             ' class="day"')
    end
    add("</g>\n")
    text(x0 - 8, y1 + 16, week and "day" or "hour", ' class="axis-title" text-anchor="end" font-size="10"')
    if not week then text(x0 - 8, y1 + 29, "day", ' class="axis-title" text-anchor="end" font-size="10"') end
    local newest = when[n - 1]
    if newest then
        text(x1, y1 + (week and 29 or 42), "newest: " .. newest[1] .. " " .. string.format("%02d", newest[2]) .. ":00",
             ' class="newest" text-anchor="end" font-size="10"')
    end

    -- Legend, flowing over the rows below the axis (what does not fit is left
    -- out).
    local LEGEND = {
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
    legend.midnight = #midnights > 0
    local lx, ly = x0, y1 + (week and 49 or 55)
    add('<g class="legend" font-size="10">\n')
    for _, it in ipairs(LEGEND) do
        if legend[it[1]] then
            local wide = 24 + text_width(it[2], 10) + 12
            if lx + wide > W - 4 and lx > x0 then lx, ly = x0, ly + 13 end
            if ly + 3 > H - 1 then break end
            if it[3] == true then
                add('<rect x="' .. fx(lx) .. '" y="' .. (ly - 8) .. '" width="18" height="9" fill="' .. it[4] ..
                    '" stroke="' .. it[5] .. '"/>')
            elseif it[3] == false then
                add('<line x1="' .. fx(lx) .. '" y1="' .. (ly - 3.5) .. '" x2="' .. fx(lx + 18) .. '" y2="' ..
                    (ly - 3.5) .. '" stroke="' .. it[4] .. '" stroke-width="1.6"' .. it[5] .. "/>")
            else
                add('<path transform="translate(' .. fx(lx + 9) .. "," .. (ly - 4) .. ')" d="' .. SYMBOLS[it[1]] ..
                    '" fill="' .. it[4] .. '" stroke="' .. it[5] .. '" stroke-width="1.2"/>')
            end
            text(lx + 24, ly, it[2], ' class="legend-' .. it[1]:gsub(" ", "-") .. '"')
            lx = lx + wide
        end
    end
    add("</g>\n")

    add("</svg>\n")
    return concat(o, "", 1, k)
end

function history.render(ds, us, options)
    local ok, out = pcall(render, ds, us, options)
    if ok then return out end
    return svg.failed(history.NS, "luadsl-history", "Line history", options, out)
end

return history
