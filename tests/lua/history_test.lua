-- luadsl.history: fed getLongTimeStats results of exact record bytes, every
-- mark must sit on its hour (entry i of n hours in slot n - i of x0 .. x1,
-- marks at the slot's centre), each direction drawn as it is (downstream
-- solid in the left half of the hour, upstream hatched in the right half),
-- every value at the height its axis gives it.
local support = require "support"
local tags = require "tags"
local history = require "luadsl.history"

local with_class, number = tags.with_class, tags.number
-- the layout's arithmetic, to within what the number model holds (single
-- precision: 7 digits of a coordinate)
local NEAR = require("luadsl.number").SINGLE and 1e-4 or 1e-9

-- The long-time record: the current slot, and the fields of an hour's slot.
local SIZE, HOUR, WEEKDAY, RTX_US, RTX_DS = 4040, 0, 2, 4, 5
local RESYNC, RETRAIN, MARGIN_DS, MARGIN_US, CRC_DS, CRC_US, RTX_COUNT_DS = 0, 2, 4, 6, 8, 12, 20
local function slot(day, hour) return 8 + 576 * day + 24 * hour end
local SU, MO, TU, WE = 0, 1, 2, 3

local X0 = 64

-- Wednesday 01:00 is the current hour. A resync on Tuesday 23:00 (2), a
-- software retrain on Monday 05:00, the lowest DS margin (-5) on Tuesday
-- 20:00 (60 elsewhere, US 70), DS CRC 100 now, US CRC 7 at midnight, DS
-- uncorrected retransmissions 3 on Tuesday 22:00 (US has none).
local function history_record()
    local r = support.record(SIZE)
    r:u16(WEEKDAY, WE):u16(HOUR, 1):u8(RTX_DS, 1):u8(RTX_US, 0)
    for d = SU, 6 do
        for h = 0, 23 do r:s16(slot(d, h) + MARGIN_DS, 60):s16(slot(d, h) + MARGIN_US, 70) end
    end
    r:u16(slot(TU, 23) + RESYNC, 2):u16(slot(MO, 5) + RETRAIN, 1)
    r:s16(slot(TU, 20) + MARGIN_DS, -5)
    r:i32(slot(WE, 1) + CRC_DS, 100):i32(slot(WE, 0) + CRC_US, 7)
    r:i32(slot(TU, 22) + RTX_COUNT_DS, 3)
    return r
end

local function line_history(options)
    return history.render(luadsl.getLongTimeStats(1, "DS"), luadsl.getLongTimeStats(1, "US"), options)
end

local xml_problem = support.svg_problem

local function has(svg, text) return svg:find(text, 1, true) ~= nil end

-- The slots of a chart of width 1000: left edge and centre of entry i.
local function slots(n)
    local width = (1000 - 128) / n
    local function left(entry) return X0 + (n - entry) * width end
    return left, function(entry) return left(entry) + width / 2 end
end

-- A panel of the chart: its frame and its axis' ticks {value, y} (a tick
-- label stands 3 px below its tick).
local function panel(svg, kind)
    local start = assert(svg:find('<g class="panel-' .. kind .. '">', 1, true), "no " .. kind .. " panel")
    local stop = svg:find('<g class="panel-', start + 1, true) or svg:find('<g class="axis-time"', start, true)
    local body = svg:sub(start, stop - 1)
    local frame = with_class(body, "plot-area")[1]
    local ticks = {}
    local axis = body:match('<g class="axis"[^>]*>(.-)</g>')
    for attrs, text in axis:gmatch("<text([^>]*)>([^<]*)</text>") do
        local v = tonumber(text) or (text:match("^(%d+)k$") and tonumber(text:match("^(%d+)k$")) * 1000)
        ticks[#ticks + 1] = {v, tonumber(attrs:match('y="([^"]+)"')) - 3}
    end
    return body, number(frame, "y"), number(frame, "y") + number(frame, "height"), ticks
end

describe("luadsl.history", function()
    before_each(function() support.profile() end)

    it("puts every mark on its hour", function()
        support.inject("dsl_longtime_stats", history_record())
        -- The hours back from Wednesday 01:00: we 00 is entry 2, tu 23
        -- entry 3, tu 22 entry 4, tu 20 entry 6, mo 05 entry 45.
        for _, case in ipairs({{"day", 24, 0}, {"week", 168, 1}}) do
            local span, n = case[1], case[2]
            local svg = line_history({width = 1000, span = span})
            assert.is_nil(xml_problem(svg))
            local left, centre = slots(n)

            local resyncs = with_class(svg, "resync")
            assert.are.equal(1, #resyncs)
            assert.are.same({"tu", "23", "2"}, {resyncs[1]["dsl:day"], resyncs[1]["dsl:hour"], resyncs[1]["dsl:count"]})
            assert.near(centre(3), number(resyncs[1], "dsl:x"), 0.006)
            assert.is_true(has(svg, "<title>2 resyncs in Tue 23:00</title>"))
            local retrains = with_class(svg, "sw-retrain")
            assert.are.equal(case[3], #retrains, span)
            if case[3] > 0 then
                assert.are.equal("mo", retrains[1]["dsl:day"])
                assert.near(centre(45), number(retrains[1], "dsl:x"), 0.006)
                assert.is_true(has(svg, "<title>1 software retrain in Mon 05:00</title>"))
            end

            local crc = with_class(svg, "crc")
            assert.are.equal(2, #crc)
            assert.are.equal("crc ds", crc[1].class)
            assert.near(left(1), number(crc[1], "x"), 0.006)
            assert.are.equal("crc us", crc[2].class)
            assert.near(centre(2), number(crc[2], "x"), 0.006)
            local rtx = with_class(svg, "rtx")
            assert.are.equal(1, #rtx)
            assert.are.equal("rtx ds", rtx[1].class)
            assert.near(left(4), number(rtx[1], "x"), 0.006)

            -- the DS margin line's lowest point is Tuesday 20:00, the newest
            -- on the right
            local margins = with_class(svg, "margin")
            assert.are.equal(2, #margins)
            assert.are.equal("margin ds", margins[1].class)
            local points = tags.points(margins[1].points)
            assert.are.equal(n, #points)
            local lowest = 1
            for i, p in ipairs(points) do if p[2] > points[lowest][2] then lowest = i end end
            assert.near(centre(6), points[lowest][1], 0.006)
            assert.near(centre(1), points[n][1], 0.006)

            -- midnights: dashed lines at the start of each 00 hour, the first
            -- (oldest) the one before Wednesday in the day, six days earlier
            -- in the week; the newest hour named from its entry
            local midnight = with_class(svg, "midnight")
            assert.is_true(#midnight > 0)
            local first = tonumber(midnight[1].d:match("^M([%d.]+)"))
            local slot_w = (1000 - 128) / n
            assert.near(n == 24 and left(2) or X0 + slot_w * (n - 2 - 24 * 6), first, 0.006)
            assert.is_true(has(svg, ">newest: Wed 01:00<"))
            assert.is_false(has(svg, "no retransmission counters"), "DS has them")
        end
        assert.are.equal(history.render(luadsl.getLongTimeStats(1, "DS"), nil, {span = "week"}),
                         require("luadsl.chart").history(luadsl.getLongTimeStats(1, "DS"), nil, {span = "week"}))
    end)

    it("names the days as people write them", function()
        support.inject("dsl_longtime_stats", history_record())
        local week = line_history({span = "week"})
        -- the week back from Wednesday 01:00: Wednesday (partly) to Wednesday
        local days = tags.text_of(week, "day")
        assert.are.same({"Wed", "Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"}, days)
        local day = line_history({span = "day", detail = true})
        assert.are.same({"Wed"}, tags.text_of(day, "day"))
        assert.is_true(has(day, "<title>DS Wed 01:00: 100 CRC errors</title>"))
        assert.is_true(has(day, '<title>US Wed 00:00: 7 CRC errors</title>'))
        assert.is_true(has(day, 'dsl:day="we" dsl:hour="1"'), "dsl:day as the table has it")
    end)

    it("keeps the time axis' captions clear of the first hour's label", function()
        -- a day from midnight to 23:00: "00" stands on the axis' first tick
        local crc = {}
        for i = 1, 24 do crc[i] = {"th", 24 - i, 1} end
        for _, width in ipairs({960, 480, 320}) do
            local svg = history.render({DAY_PER_HOUR_STAT_CRC = crc}, {}, {width = width})
            local hours = with_class(svg, "hour")
            assert.are.equal(X0, number(hours[1], "x"), "the first hour label on the first tick")
            local label_left = X0 - require("luadsl.svg").width("00", 10) / 2
            for _, caption in ipairs(with_class(svg, "axis-title")) do
                assert.is_true(number(caption, "x") <= label_left - 4, "caption ends 4 px or more left of the label")
            end
        end
    end)

    it("says why it has nothing to show, and draws all the same", function()
        local cases = {
            {"nothing", {}, {">no data<", "no statistics tables"}},
            {"empty tables", {{}, {}}, {">no data<", "the status call gave no statistics"}},
            {"no lists for the span", {{DAY_PER_HOUR_STAT_CRC = {{"mo", 1, 2}}}, {}, {span = "week"}},
             {">no data<", "no hourly lists for the week"}},
            {"one direction", {{DAY_PER_HOUR_STAT_CRC = {{"mo", 1, 2}, {"mo", 0, 1}}}, {}},
             {"no US statistics (empty table)", "no retransmission counters", 'class="crc ds"'}},
            {"odd entries", {{DAY_PER_HOUR_STAT_CRC = {{"xx", 1, 2}, 5, {"mo", 24, 1}, {"mo", 1.5, 1}, {"mo", 3, 0 / 0},
                                                        {"mo", 4, 1 / 0}, {"mo", 5, -1}, {"mo", 6, "x"}},
                              DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN = {{"mo", 1, -32768}, {"mo", 0, 32767}},
                              DAY_PER_HOUR_STAT_RESYNC = "x",
                              DAY_PER_HOUR_STAT_RTX_UNCORRECTED = {{"mo", 1, 2147483647}}},
                             "us", {span = 7, width = -1, height = 1 / 0, series = "x", title = "<&>\255",
                                    detail = 1, id_prefix = '"', margin_unit = {}}},
             {'class="margin ds"', "&lt;&amp;&gt;\239\191\189"}},
            -- a margin beyond any word the module pushes: left out, not a
            -- tick loop whose step is below the value's precision
            {"margin far out of range", {{DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN = {{"su", 0, 1e17}, {"su", 1, 5}}}, {}},
             {'class="margin ds"'}},
            {"nothing drawn", {{DAY_PER_HOUR_STAT_CRC = {{"mo", 1, 2}}}, nil,
                               {series = {crc = false, margin = false, rtx = false, events = false}}},
             {">no data<", "no series chosen"}},
        }
        for _, case in ipairs(cases) do
            local args = case[2]
            local svg = history.render(args[1], args[2], args[3])
            assert.is_nil(xml_problem(svg), case[1])
            assert.is_false(has(svg, "could not be drawn"), case[1] .. " drawn by the fallback")
            for _, s in ipairs(case[3]) do assert.is_true(has(svg, s), case[1] .. ": " .. s) end
        end
        -- through the query: the status call fails for both directions
        support.inject("dsl_longtime_stats", "", 0)
        assert.is_true(has(line_history({span = "week"}), "the status call gave no statistics"))
        -- a table that raises an error when read
        local raising = setmetatable({}, {__index = function() error("<read> & more", 0) end})
        local svg = history.render(raising, nil, {width = 500})
        assert.is_nil(xml_problem(svg))
        assert.is_true(has(svg, ">no data<"))
        assert.is_true(has(svg, "could not be drawn: &lt;read&gt; &amp; more<"))
        assert.is_true(has(svg, 'width="500"'))
    end)

    it("draws every profile's history, or says there is none", function()
        for _, name in ipairs({"vdsl2-17a", "vdsl2-35b", "adsl2plus-annex-b", "adsl2plus-annex-j", "gfast-212a",
                               "two-lines", "training", "no-cable"}) do
            support.profile(name)
            for line = 1, 2 do
                for _, span in ipairs({"day", "week"}) do
                    local what = name .. " line " .. line .. " " .. span
                    local ds = luadsl.getLongTimeStats(line, "DS")
                    local svg = history.render(ds, luadsl.getLongTimeStats(line, "US"), {span = span})
                    assert.is_nil(xml_problem(svg), what)
                    local data = next(ds) ~= nil
                    assert.are.equal(data, not has(svg, ">no data<"), what)
                    assert.are.equal(data, #with_class(svg, "margin") > 0, what)
                end
            end
        end
    end)
end)

describe("luadsl.history's directions and scales", function()
    before_each(function() support.profile() end)

    it("draws downstream bars solid in the left half, upstream hatched in the right", function()
        support.inject("dsl_longtime_stats", history_record())
        local svg = line_history({width = 1000, id_prefix = "h1-"})
        local patterns = {}
        for id, body in svg:gmatch('<pattern id="([^"]+)"[^>]*>(.-)</pattern>') do patterns[id] = body end
        local seen = {}
        for group, body in svg:gmatch('<g (fill="[^"]*"[^>]*)>\n(.-)</g>') do
            local fill = group:match('fill="([^"]*)"')
            for _, bar in ipairs(tags.all(body)) do
                local kind, dir = bar.class:match("^(%a+) (%a%a)$")
                seen[bar.class] = true
                local id = fill:match("^url%(#(.+)%)$")
                if dir == "ds" then
                    assert.is_nil(id, bar.class .. " is solid")
                else
                    assert.is_truthy(id and patterns[id] and patterns[id]:find("<path", 1, true),
                                     bar.class .. " is hatched by the chart's own pattern")
                    assert.are.equal("h1-us", id)
                end
                assert.is_truthy(kind == "crc" or kind == "rtx")
            end
        end
        assert.are.same({["crc ds"] = true, ["crc us"] = true, ["rtx ds"] = true}, seen)
        -- the US margin line is dashed, the DS one is not
        local margins = with_class(svg, "margin")
        assert.is_nil(margins[1]["stroke-dasharray"])
        assert.is_not_nil(margins[2]["stroke-dasharray"])
        assert.are.same({"margin ds", "margin us"}, {margins[1].class, margins[2].class})
    end)

    it("draws the margin on the scale of its axis", function()
        -- DS 60 but -5 on Tuesday 20:00, US 70, in every hour
        support.inject("dsl_longtime_stats", history_record())
        for _, span in ipairs({"day", "week"}) do
            for _, height in ipairs({480, 320, 240}) do
                local what = span .. " height " .. height
                local svg = line_history({span = span, height = height})
                local body, top, bottom, ticks = panel(svg, "margin")
                assert.is_true(#ticks >= 2, what)
                -- the axis spans the panel: its ticks evenly spaced, the
                -- lowest at the bottom, the highest at the top, the values
                -- inside
                local lo, hi = ticks[1], ticks[#ticks]
                assert.near(bottom, lo[2], 0.006, what)
                assert.near(top, hi[2], 0.006, what)
                assert.is_true(lo[1] <= -5 and hi[1] >= 70, what)
                local function y_of(v) return lo[2] + (v - lo[1]) * (hi[2] - lo[2]) / (hi[1] - lo[1]) end
                for _, t in ipairs(ticks) do assert.near(y_of(t[1]), t[2], 0.011, what .. " tick " .. t[1]) end
                local n = span == "day" and 24 or 168
                local lines = with_class(body, "margin")
                for _, line in ipairs(lines) do
                    local points = tags.points(line.points)
                    assert.are.equal(n, #points)
                    for j, p in ipairs(points) do
                        -- point j is entry n - j + 1; entry 6 is Tuesday 20:00
                        local want = line.class == "margin us" and 70 or (n - j + 1 == 6 and -5 or 60)
                        assert.near(y_of(want), p[2], 0.011, what .. " " .. line.class .. " point " .. j)
                    end
                end
            end
        end
    end)

    it("draws counts on the scale of their axis: 0, 1, 10, 100, ...", function()
        support.inject("dsl_longtime_stats", history_record())
        local svg = line_history({width = 1000})
        local body, _, bottom, ticks = panel(svg, "crc")
        -- 0, then powers of ten (those with room) up to the first above the
        -- highest count, 100
        assert.are.equal(0, ticks[1][1])
        assert.are.equal(1000, ticks[#ticks][1])
        for i = 2, #ticks do
            local decade = math.log10(ticks[i][1])
            assert.is_true(decade == math.floor(decade) and ticks[i][1] > ticks[i - 1][1], "tick " .. ticks[i][1])
        end
        assert.near(bottom, ticks[1][2], 0.006)
        local top = ticks[#ticks]
        local function y_of(v) return bottom - math.log10(v + 1) / math.log10(top[1] + 1) * (bottom - top[2]) end
        for _, t in ipairs(ticks) do assert.near(y_of(t[1]), t[2], 0.011, "tick " .. t[1]) end
        local bars = with_class(body, "crc")
        assert.are.equal(2, #bars)
        -- DS 100 now, US 7 at midnight
        for _, case in ipairs({{bars[1], 100}, {bars[2], 7}}) do
            assert.near(y_of(case[2]), number(case[1], "y"), 0.011, case[1].class)
            assert.near(bottom, number(case[1], "y") + number(case[1], "height"), 0.011)
        end
    end)
end)

describe("luadsl.history's texts", function()
    it("escapes & before a name in every text it writes", function()
        local ds = {DAY_PER_HOUR_STAT_CRC = {{"mo", 1, 2}}, DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN = {{"mo", 1, 60}}}
        local svg = history.render(ds, {}, {title = "&lt;b&gt; &amp;", margin_unit = "&quot;0.1 dB&quot;"})
        assert.is_nil(xml_problem(svg))
        assert.is_true(has(svg, "<title>&amp;lt;b&amp;gt; &amp;amp;</title>"))
        assert.are.same({"&amp;lt;b&amp;gt; &amp;amp;"}, tags.text_of(svg, "title"))
        assert.are.same({"CRC errors per hour", "minimum noise margin per hour (&amp;quot;0.1 dB&amp;quot;)"},
                        tags.text_of(svg, "caption"))
        assert.is_false(has(svg, "&lt;b&gt;"), "an entity of the title left as it was")
        local raising = setmetatable({}, {__index = function() error("&lt;x&gt;", 0) end})
        assert.is_true(has(history.render(raising), "could not be drawn: &amp;lt;x&amp;gt;</text>"))
    end)

    it("maps texts to UTF-8 as everywhere else", function()
        local fffd = "\239\191\189"
        local svg = history.render({}, {}, {title = "x\255\1\239\191\190y"})
        assert.is_true(has(svg, ">x" .. fffd:rep(3) .. "y<"))
        assert.is_nil(xml_problem(svg))
    end)
end)

-- The stages of the drawing, each alone.
describe("luadsl.history's stages", function()
    local stages = history.stages

    local function hours(values)
        local l = {}
        for i, v in ipairs(values) do l[i] = {"mo", 23 - (i - 1) % 24, v} end
        return l
    end

    it("chooses a margin axis of whole steps around the values, its ticks 12 px apart where there is room",
       function()
        local cases = {{{60, -5, 70}, 100}, {{60, 61}, 100}, {{0}, 60}, {{-32768, 32767}, 300},
                       {{1, 2, 3}, 20}, {{655, 612}, 40}}
        for _, case in ipairs(cases) do
            local c = stages.read_history({DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN = hours(case[1])}, nil, {})
            local p = {y0 = 100, y1 = 100 + case[2]}
            local y_of, lo, hi, step = stages.margin_scale(c, p)
            local what = table.concat(case[1], ",") .. " in " .. case[2] .. " px"
            for _, v in ipairs(case[1]) do assert.is_true(lo <= v and v <= hi, what) end
            assert.are.equal(lo / step, math.floor(lo / step), what)
            assert.are.equal(hi / step, math.floor(hi / step), what)
            -- a panel lower than two steps of 12 px (the smallest chart's) gets
            -- what fits; the tick labels keep their own distance
            if case[2] >= 24 then assert.is_true(case[2] * step / (hi - lo) >= 12, what) end
            assert.near(p.y1, y_of(lo), NEAR, what)
            assert.near(p.y0, y_of(hi), NEAR, what)
        end
    end)

    it("shares the height below the event row among the panels, a caption row above each", function()
        local ds = {DAY_PER_HOUR_STAT_CRC = hours({1}), DAY_PER_HOUR_STAT_RTX_UNCORRECTED = hours({1})}
        local c = stages.read_history(ds, nil, {height = 480})
        local panels = stages.panel_layout(c)
        assert.are.same({"crc", "rtx", "margin"}, {panels[1].kind, panels[2].kind, panels[3].kind})
        assert.are.equal(c.top + 12 + 14, panels[1].y0)
        assert.near(c.bottom, panels[3].y1, NEAR)
        local free = c.bottom - c.top - 12 - 3 * 14
        for i, share in ipairs({4, 3, 4}) do
            assert.near(free * share / 11, panels[i].y1 - panels[i].y0, NEAR)
            if i > 1 then assert.near(panels[i - 1].y1 + 14, panels[i].y0, NEAR) end
        end
        -- without retransmission counters, two panels
        c = stages.read_history({DAY_PER_HOUR_STAT_CRC = hours({1})}, nil, {})
        assert.are.equal(2, #stages.panel_layout(c))
    end)

    it("names each slot by the first list that has its hour", function()
        -- the resyncs know only the newest hour, the CRC list the two newest
        local ds = {DAY_PER_HOUR_STAT_RESYNC = {{"tu", 5, 0}}, DAY_PER_HOUR_STAT_CRC = {{"xx", 5, 1}, {"tu", 4, 1}}}
        local c = stages.read_history(ds, {DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN = {nil, nil, {"tu", 3, 60}}}, {})
        local when = stages.slot_hours(c)
        assert.are.same({"tu", 5}, {when[23][1], when[23][2]})
        assert.are.same({"tu", 4}, {when[22][1], when[22][2]})
        assert.are.same({"tu", 3}, {when[21][1], when[21][2]})
        assert.is_nil(when[20])
    end)
end)
