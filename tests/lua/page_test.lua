-- luadsl.page in a real Lua state: the installed package over the module, the
-- stand-ins fed exact record bytes. What a request may ask, what the page
-- costs the module's log when the line fails, how a query that raises is
-- shown, that outside texts stay text, and what the charts are drawn from.
local support = require "support"
local page = require "luadsl.page"
local values = require "luadsl.values"

-- The part of the document from <section id="NAME-section"> to its end.
local function section(html, name)
    local start = html:find('<section id="' .. name .. '-section">', 1, true)
    if not start then return "" end
    local stop = html:find("</section>", start, true)
    return html:sub(start, stop or #html)
end

-- The cells (markup as it is) of the row whose header cell is `header`.
local function row_cells(html, header)
    local at = html:find('<th scope="row">' .. header .. "</th>", 1, true)
    if not at then return nil end
    local row = html:sub(at, html:find("</tr>", at, true))
    local cells = {}
    for cell in row:gmatch("<td[^>]*>(.-)</td>") do cells[#cells + 1] = cell end
    return cells
end

-- HTML text as the reader sees it: the entities the page writes, decoded once.
local function text_of(markup)
    local map = {lt = "<", gt = ">", quot = '"', ["#39"] = "'", amp = "&"}
    return (markup:gsub("&(#?%w+);", function(name) return map[name] or ("&" .. name .. ";") end))
end

-- The charts of a piece of the page: their SVG documents.
local function images(html)
    local out = {}
    for src in html:gmatch('<img src="([^"]*)"') do
        out[#out + 1] = src:gsub("^data:image/svg%+xml;charset=utf%-8,", "")
                           :gsub("%%(%x%x)", function(h) return string.char(tonumber(h, 16)) end)
    end
    return out
end

local function count(s, what)
    local n, at = 0, 1
    while true do
        local found = s:find(what, at, true)
        if not found then return n end
        n, at = n + 1, found + 1
    end
end

-- The status calls made since the last look, as "call line-index".
local function calls()
    local out = {}
    for i, line in ipairs(support.calls()) do
        local fields = {}
        for field in line:gmatch("[^\t]+") do fields[#fields + 1] = field end
        out[i] = fields[1]:gsub("^libbb_get_", "") .. (fields[5] and " " .. fields[5] or "")
    end
    return out
end

local SECTIONS = {"overview", "bonding", "negotiated", "errors", "spectrum", "longtime", "equipment", "diagnosis",
                  "expected", "dpm"}

local function complete(html)
    assert.are.equal("<!DOCTYPE html>", html:sub(1, 15))
    assert.are.equal("</html>\n", html:sub(-8))
    for _, name in ipairs(SECTIONS) do assert.is_not.equal("", section(html, name), name) end
end

before_each(support.reset)

describe("luadsl.page requests", function()
    it("takes the options in exactly their forms and refuses anything else without echoing it", function()
        local cases = {
            {"", "200 OK"}, {"line=1", "200 OK"}, {"span=week", "200 OK"}, {"refresh=off", "200 OK"},
            {"line=1&span=day&refresh=5", "200 OK"}, {"refresh=3600", "200 OK"},
            {"line=3", "400 Bad Request"}, {"line=0", "400 Bad Request"}, {"line=01", "400 Bad Request"},
            {"line=1&line=1", "400 Bad Request"}, {"line=%2F", "400 Bad Request"}, {"line=1;id", "400 Bad Request"},
            {"line=../../etc", "400 Bad Request"}, {"span=month", "400 Bad Request"}, {"span=DAY", "400 Bad Request"},
            {"refresh=4", "400 Bad Request"}, {"refresh=3601", "400 Bad Request"}, {"refresh=-5", "400 Bad Request"},
            {"lines=1", "400 Bad Request"}, {"line", "400 Bad Request"}, {"&", "400 Bad Request"},
            {"span=week&x=1", "400 Bad Request"}, {"line=1%26span=week", "400 Bad Request"},
            {("line=1&"):rep(10), "400 Bad Request"},
            {"line=2", "404 Not Found"}, -- the default line is a single one
        }
        for _, case in ipairs(cases) do
            local status, headers, body = page.respond("GET", case[1])
            assert.are.equal(case[2], status, case[1])
            assert.are.equal("nosniff", headers[3][2])
            if status ~= "200 OK" then
                assert.is_nil(body:find("etc", 1, true), case[1])
                assert.is_nil(body:find("<", 1, true), case[1])
            end
        end
        local status, headers = page.respond("POST", "")
        assert.are.equal("405 Method Not Allowed", status)
        assert.are.same({"Allow", "GET, HEAD"}, headers[#headers])
        assert.are.same({}, support.log())
    end)

    it("follows the options it took", function()
        local _, _, week = page.respond("GET", "span=week&refresh=30")
        assert.truthy(week:find('<meta http-equiv="refresh" content="30">', 1, true))
        assert.truthy(week:find('class="chart history-week"', 1, true))
        assert.falsy(week:find('class="chart history-day"', 1, true))
        local _, _, day = page.respond("GET", "")
        assert.falsy(day:find('http-equiv="refresh"', 1, true), "no reload unless asked for")
        support.profile("two-lines")
        local status, _, two = page.respond("GET", "line=2")
        assert.are.equal("200 OK", status)
        assert.truthy(two:find("<title>DSL status – line 2</title>", 1, true))
        assert.truthy(two:find('<a href="?line=1&amp;span=day">Line 1</a>', 1, true))
    end)
end)

describe("luadsl.page under a failing line", function()
    local OVERVIEW_LINE_1 = "dsl_overview_status 0"

    it("asks the overview first and, when the status library does not answer, nothing else", function()
        support.fail_all()
        local cases = {
            {"line 1", function() return page.render({line = 1}) end, OVERVIEW_LINE_1},
            {"a file of every line", function() return page.render({static = true}) end, OVERVIEW_LINE_1},
        }
        for _, case in ipairs(cases) do
            local html = case[2]()
            assert.are.same({case[3]}, calls(), case[1])
            assert.are.equal(1, #support.log(), case[1])
            complete(html)
            assert.truthy(html:find("is down: the status library does not answer.", 1, true), case[1])
            for _, name in ipairs(SECTIONS) do
                assert.truthy(section(html, name):find('<p class="no-data">Not asked</p>', 1, true), name)
            end
            assert.falsy(html:find('class="error"', 1, true))
        end
    end)

    it("answers a request for line 2 after one call when the status library does not answer", function()
        support.fail_all()
        local status, _, body = page.respond("GET", "line=2&span=week")
        assert.are.equal("404 Not Found", status)
        assert.are.equal("The status library reports no line 2.\n", body)
        assert.are.same({"dsl_bonded_info"}, calls())
        assert.are.equal(1, #support.log())
    end)

    it("takes a line whose overview alone fails as down too", function()
        support.inject("dsl_overview_status", "", 0)
        local html = page.render({line = 1})
        assert.are.same({OVERVIEW_LINE_1}, calls())
        assert.are.equal(1, #support.log())
        assert.truthy(html:find('<p class="down">Line 1 is down', 1, true))
    end)

    it("asks everything of a line that answers, the overview first", function()
        local html = page.render({line = 1})
        local made = calls()
        assert.are.equal(OVERVIEW_LINE_1, made[1])
        local overviews = 0
        for _, call in ipairs(made) do
            if call == OVERVIEW_LINE_1 then overviews = overviews + 1 end
        end
        assert.are.equal(2, overviews, "downstream and upstream")
        assert.is_true(#made > 10)
        assert.are.same({}, support.log())
        assert.falsy(html:find('class="down"', 1, true))
        assert.are.same({"SHOWTIME"}, row_cells(section(html, "overview"), "STATE"))
    end)
end)

describe("luadsl.page with a query that raises", function()
    local saved = {}
    after_each(function()
        for fn, f in pairs(saved) do rawset(luadsl, fn, f) end
        saved = {}
    end)
    local function raising(fn)
        saved[fn] = luadsl[fn]
        rawset(luadsl, fn, function() error("<b>" .. fn .. " broke</b> &amp;", 0) end)
    end

    it("completes the page and says so in that section only", function()
        local cases = {
            {"getOverviewStatus", "overview", 2}, {"getBondedInfo", "bonding", 1},
            {"getNegotiatedValues", "negotiated", 1}, {"getErrorCounters", "errors", 1},
            {"getSpectrum", "spectrum", 2}, {"getLongTimeStats", "longtime", 2},
            {"getEquipmentInfo", "equipment", 1}, {"getDrDsl", "diagnosis", 1},
            {"getSmartDsl", "expected", 2}, {"getDpmStatus", "dpm", 4},
        }
        for _, case in ipairs(cases) do
            local fn, name, asked = case[1], case[2], case[3]
            raising(fn)
            local html = page.render({line = 1})
            rawset(luadsl, fn, saved[fn])
            complete(html)
            local part = section(html, name)
            -- One error per call of the query, its message as text.
            assert.are.equal(asked, count(part, '<p class="error">Error: '), fn)
            assert.truthy(part:find("&lt;b&gt;" .. fn .. " broke&lt;/b&gt; &amp;amp;", 1, true), fn)
            for _, other in ipairs(SECTIONS) do
                if other ~= name then assert.falsy(section(html, other):find('class="error"', 1, true), other) end
            end
            assert.falsy(html:find("<b>", 1, true))
        end
    end)

    it("keeps the page when drawing a section raises", function()
        local chart = require "luadsl.chart"
        local render = chart.render
        chart.render = function() error("the chart broke <i>", 0) end
        local ok, html = pcall(page.render, {line = 1})
        chart.render = render
        assert.is_true(ok)
        complete(html)
        local part = section(html, "spectrum")
        assert.truthy(part:find('<p class="error">This section could not be drawn: the chart broke &lt;i&gt;</p>',
                                1, true))
        assert.falsy(part:find("<table", 1, true), "what the section had written is taken back")
        assert.are.equal(1, #images(section(html, "longtime")))
    end)
end)

describe("luadsl.page outside texts", function()
    -- Texts that are already entities must show as those characters: the
    -- page escapes the & too.
    local TEXTS = {"&lt;b&gt;", "&amp;x", "&#39;", "&quot;", "a<b>&c", 'a"b', "it's", "\"'><i>"}

    it("shows the exchange's texts as the bytes the record holds", function()
        for _, text in ipairs(TEXTS) do
            -- DP version at 54 (64 bytes), DSLAM id at 118 (10 bytes).
            support.inject("dsl_equipment_info", support.record(128):u8(4, 1):text(48, "QRTZ"):text(54, text)
                                                                   :text(118, text))
            -- The DPM header texts: control state at 48, error at 80 (32 bytes each).
            support.inject("dpm_status", support.record(14256):text(48, text):text(80, text))
            local html = page.render({line = 1})
            local equipment = section(html, "equipment")
            for _, key in ipairs({"DP_VERSION", "DSLAM_ID"}) do
                local cells = row_cells(equipment, key)
                assert.are.same({text}, {text_of(cells[1])}, key)
                -- no markup character raw: none closes an attribute or starts a tag
                assert.falsy(cells[1]:find("[<>\"']"), key .. ": " .. cells[1])
            end
            for _, key in ipairs({"UI_CTRL_STATE", "UI_ERROR"}) do
                local cells = row_cells(section(html, "dpm"), key)
                assert.are.same({text}, {text_of(cells[1])}, key)
            end
            assert.falsy(html:find("<b>", 1, true))
        end
    end)

    it("shows localized titles and units as the catalog has them", function()
        -- 3704: the attainable rate's title; 3801: the rate unit.
        support.catalog({[3704] = "&lt;b&gt;Attainable&lt;/b&gt;", [3801] = "&amp;kbit/s"})
        local html = page.render({line = 1})
        local part = section(html, "negotiated")
        local cells = row_cells(part, "&amp;lt;b&amp;gt;Attainable&amp;lt;/b&amp;gt;")
        assert.is_table(cells, part:sub(1, 1500))
        assert.are.equal("&amp;kbit/s", text_of(cells[1]))
        assert.falsy(part:find("<b>", 1, true))
    end)
end)

describe("luadsl.page charts", function()
    local function slot(day, hour) return 8 + 576 * day + 24 * hour end

    -- A G.fast spectrum record: 4 groups of 8 tones, downstream bits 3 and
    -- SNR 40, upstream bits 9 and SNR 20; bands 0-15 downstream, 16-31 upstream.
    local function spectrum_record(mode)
        local r = support.record(6352):i32(0, 6):u8(4, mode):u8(5, 33):u16(48, 8):u16(50, 4):u16(54, 4):u16(56, 8)
        for g = 0, 3 do r:u8(3228 + g, 3):u8(3740 + g, 9):s8(156 + g, 40):s8(668 + g, 20) end
        return r:u16(6300, 1):u16(6302, 0):u16(6304, 15):u16(6324, 16):u16(6326, 31)
    end

    -- The bar heights of a spectrum chart, in bits by its own scale.
    local function bar_bits(svg)
        local plot = svg:match('<rect class="plot%-area"[^>]*>')
        local height = tonumber(plot:match(' height="([%d.]+)"'))
        local bits_max = tonumber(plot:match('dsl:bits%-max="(%d+)"'))
        local bits = {}
        for h in svg:gmatch('<rect class="bar %a+"[^>]* height="([%d.]+)"') do
            bits[#bits + 1] = math.floor(tonumber(h) / height * bits_max + 0.5)
        end
        return bits
    end

    it("draws the spectrum from the line's downstream values, G.fast's upstream ones beside", function()
        local cases = {
            {"G.fast", 8, {{3, 3, 3, 3}, {9, 9, 9, 9}}},
            {"VDSL2", 7, {{3, 3, 3, 3}}}, -- one set of tone values, the downstream one
        }
        for _, case in ipairs(cases) do
            support.inject("dsl_spectrum_info", spectrum_record(case[2]))
            local charts = images(section(page.render({line = 1}), "spectrum"))
            assert.are.equal(#case[3], #charts, case[1])
            for i, bits in ipairs(case[3]) do
                assert.are.same(bits, bar_bits(charts[i]), case[1] .. " chart " .. i)
            end
            assert.truthy(charts[1]:find('dsl:direction="DS"', 1, true) or charts[1]:find("downstream", 1, true))
        end
    end)

    -- What a chart's URL may hold: the URL characters that HTML, the URL
    -- parser and tidy all take as they are, and escapes of two hex digits.
    local function url_body(src)
        local body = src:match("^data:image/svg%+xml;charset=utf%-8,(.*)$")
        assert.is_string(body, src:sub(1, 60))
        assert.is_nil(body:find("[^%w%-._~!$'()*+,;=:@/?%%]"), "a byte the URL must not hold raw")
        assert.is_nil(body:gsub("%%%x%x", ""):find("%", 1, true), "a % that is not an escape")
        return body
    end
    local function decoded(body)
        return (body:gsub("%%(%x%x)", function(h) return string.char(tonumber(h, 16)) end))
    end

    it("writes each image as a data: URL that decodes to the document byte for byte", function()
        local every_byte = {}
        for c = 0, 255 do every_byte[#every_byte + 1] = string.char(c) end
        every_byte = table.concat(every_byte)
        -- Every pair of bytes, more of them than the page keeps encoded.
        local every_pair = {}
        for c = 0, 255 do every_pair[#every_pair + 1] = every_byte:gsub(".", string.char(c) .. "%0") end
        every_pair = table.concat(every_pair)
        local documents = {
            "", "<", "<s", "%", "%25", "%%41", "#top", '"', "'\"'", "&amp;", "&#37;", "\0", "a\0b", "\r\n\t\f\v",
            "\255\254\192\128", "\237\160\128", "\239\191\191", "</svg><script>x</script>",
            'a"><img src=x onerror=alert(1)>', "data:text/html,x", " leading and trailing ",
            every_byte, every_byte:reverse():sub(2), every_byte .. every_byte, every_pair, "x" .. every_pair,
        }
        -- The native helper encodes when it is installed, Lua otherwise:
        -- the same bytes.
        local lua_page = support.without_helper("luadsl.page")
        for _, doc in ipairs(documents) do
            local src = page.svg_src(doc)
            assert.are.equal(doc, decoded(url_body(src)), ("%q"):format(doc))
            assert.are.equal(lua_page.svg_src(doc), src, ("%q"):format(doc))
        end
        assert.are.equal("%3Csvg%3E%20a-z.A_Z~0!$'()*+,;=:@/?%25%C3%A9",
                         require("luadsl_texts").percent_encoded("<svg> a-z.A_Z~0!$'()*+,;=:@/?%\195\169"))
        for _, bad in ipairs({1, true, {}}) do
            assert.has_error(function() require("luadsl_texts").percent_encoded(bad) end)
        end
    end)

    it("puts each chart it draws on the page as exactly the bytes the renderer made", function()
        local chart, history = require "luadsl.chart", require "luadsl.history"
        local chart_render, history_render = chart.render, history.render
        local drawn = {}
        chart.render = function(...) drawn[#drawn + 1] = chart_render(...); return drawn[#drawn] end
        history.render = function(...) drawn[#drawn + 1] = history_render(...); return drawn[#drawn] end
        local ok, html = pcall(page.render, {static = true})
        chart.render, history.render = chart_render, history_render
        assert.is_true(ok, html)
        local shown = {}
        for src in html:gmatch('<img src="([^"]*)"') do shown[#shown + 1] = decoded(url_body(src)) end
        assert.is_true(#drawn >= 3, "spectrum, day and week")
        assert.are.equal(#drawn, #shown)
        for i = 1, #drawn do assert.are.equal(drawn[i], shown[i], "chart " .. i) end
    end)

    it("draws the history of both directions from the record's hours", function()
        -- Now: Tuesday 05:00. Downstream CRC errors now, upstream at 00:00.
        local r = support.record(4040):u16(0, 5):u16(2, 2)
        r:i32(slot(2, 5) + 8, 1000):i32(slot(2, 0) + 12, 7)
        support.inject("dsl_longtime_stats", r)
        local charts = images(section(page.render({line = 1}), "longtime"))
        assert.are.equal(1, #charts)
        local ds = {charts[1]:match('<rect class="crc ds" x="([%d.]+)"[^>]* height="([%d.]+)"')}
        local us = {charts[1]:match('<rect class="crc us" x="([%d.]+)"[^>]* height="([%d.]+)"')}
        assert.are.equal(1, count(charts[1], 'class="crc ds"'))
        assert.are.equal(1, count(charts[1], 'class="crc us"'))
        -- The downstream bar is the later hour and the taller one.
        assert.is_true(tonumber(ds[1]) > tonumber(us[1]))
        assert.is_true(tonumber(ds[2]) > tonumber(us[2]))
    end)
end)

describe("luadsl.page summary", function()
    -- Records of one line with a value of its own in every field the
    -- summary shows: the overview (60 bytes), the negotiated values (a count
    -- and a 168-byte line record from 4) and the error counters (a count and
    -- a 116-byte line record from 4).
    local SHOWTIME = 2 * 86400 + 3 * 3600 + 4 * 60 + 59
    local function inject_line()
        support.inject("dsl_overview_status", support.record(60):i32(0, 6):u8(4, 7):u8(5, 7):u32(16, 54321)
                                                               :u32(20, 12345):i32(56, SHOWTIME))
        support.inject("dsl_negotiated_info", support.record(340):u16(0, 1):u8(4 + 4, 7):u32(4 + 16, 70001)
                                                               :u32(4 + 20, 20002):i32(4 + 28, -3):i32(4 + 32, 12)
                                                               :u16(4 + 148, 21):u16(4 + 150, 9))
        support.inject("dsl_error_counter_info", support.record(236):u16(0, 1):u8(4 + 72, 1):u32(4 + 12, 41)
                                                                  :u32(4 + 8, 42):u32(4 + 4, 3):u32(4, 4)
                                                                  :u32(4 + 24, 77):u32(4 + 28, 88))
    end

    local function summary_of(html)
        local part = section(html, "summary")
        local state = {}
        for dt, dd in part:gmatch("<dt>(.-)</dt><dd>(.-)</dd>") do state[dt] = dd end
        return part, state
    end

    it("shows the line's figures from the record bytes, each with its row's unit", function()
        inject_line()
        local part, state = summary_of(page.render({line = 1}))
        assert.are.equal("SHOWTIME", state.State)
        assert.truthy(state.Mode:find("VDSL2", 1, true), state.Mode)
        assert.are.equal("2 d 3 h 4 min", state["Time in showtime"])
        local cases = {
            {"Actual rate", {"as delivered", "54321", "12345"}},
            {"Attainable rate", {"kbit/s", "70001", "20002"}},
            {"SNR margin", {"dB", "-3", "12"}},
            {"Attenuation", {"dB", "21", "9"}},
            {"Errored seconds (ES)", {"", "41", "42"}},
            {"Severely errored seconds (SES)", {"", "3", "4"}},
            {"CRC errors, total", {"", "77", "88"}},
        }
        for _, case in ipairs(cases) do assert.are.same(case[2], row_cells(part, case[1]), case[1]) end
    end)

    it("takes the units the rows show, in the device's language", function()
        inject_line()
        local titles = {}
        for id, text in pairs(values.DEFAULT_TITLES) do titles[id] = text end
        titles[3801], titles[3803], titles[3704] = "кбит/с", "дБ", "Достижимая скорость"
        support.catalog(titles)
        local part = summary_of(page.render({line = 1, titles = titles}))
        assert.are.same({"кбит/с", "70001", "20002"}, row_cells(part, "Attainable rate"))
        assert.are.same({"дБ", "-3", "12"}, row_cells(part, "SNR margin"))
        -- Without the titles: the native text helper reads them from the
        -- device's catalog, as the module does.
        part = summary_of(page.render({line = 1}))
        assert.are.same({"кбит/с", "70001", "20002"}, row_cells(part, "Attainable rate"))
        assert.are.same({"as delivered", "54321", "12345"}, row_cells(part, "Actual rate"))
    end)

    it("writes the time in showtime as days, hours and minutes", function()
        local cases = {{0, "0 d 0 h 0 min"}, {59, "0 d 0 h 0 min"}, {3600 + 60, "0 d 1 h 1 min"},
                       {86399, "0 d 23 h 59 min"}, {14 * 86400, "14 d 0 h 0 min"}, {-1, nil}}
        for _, case in ipairs(cases) do
            support.inject("dsl_overview_status", support.record(60):i32(0, 6):i32(56, case[1]))
            local _, state = summary_of(page.render({line = 1}))
            assert.are.equal(case[2], state["Time in showtime"], case[1])
        end
    end)

    it("shows each line's own figures, read from that line's record", function()
        -- Two line records in each list, every figure of its own per line.
        local negotiated, errors = support.record(340):u16(0, 2), support.record(236):u16(0, 2)
        for line = 1, 2 do
            local n, e = 4 + (line - 1) * 168, 4 + (line - 1) * 116
            negotiated:u8(n + 4, 7):u32(n + 16, 1000 * line + 1):u32(n + 20, 1000 * line + 2)
            errors:u8(e + 72, 1):u32(e + 24, 100 * line + 3):u32(e + 28, 100 * line + 4)
        end
        support.inject("dsl_negotiated_info", negotiated)
        support.inject("dsl_error_counter_info", errors)
        support.inject("dsl_overview_status", support.record(60):i32(0, 6):u8(4, 7))
        for line = 1, 2 do
            local status, _, html = page.respond("GET", "line=" .. line)
            assert.are.equal("200 OK", status)
            local part = section(html, "summary")
            assert.are.same({"kbit/s", tostring(1000 * line + 1), tostring(1000 * line + 2)},
                            row_cells(part, "Attainable rate"), line)
            assert.are.same({"", tostring(100 * line + 3), tostring(100 * line + 4)},
                            row_cells(part, "CRC errors, total"), line)
        end
    end)

    it("has a summary per line in a file of both lines", function()
        support.profile("two-lines")
        local html = page.render({static = true})
        assert.truthy(html:find('<div class="summary" id="summary-line-1">', 1, true))
        assert.truthy(html:find('<div class="summary" id="summary-line-2">', 1, true))
    end)
end)

describe("luadsl.page bridge taps", function()
    it("shows the taps as a table of slot, positions and losses, with the totals", function()
        -- Groups of 8 tones, 512 bit values; slot 1 empty, slot 2 at tone 400
        -- (position 50) with score 80 and losses 600 and 30 of references 10000.
        local r = support.record(6352):i32(0, 6):u8(4, 7):u32(8, 10000):u32(12, 10000):u16(48, 8):u16(50, 512)
                                      :u32(76, 400):u32(80, 80):u32(84, 600):u32(88, 30)
        support.inject("dsl_spectrum_info", r)
        local part = section(page.render({line = 1}), "spectrum")
        assert.falsy(part:find('<th scope="row">BRIDGE_TAPS</th>', 1, true))
        assert.are.equal(1, count(part, '<table class="bridge-taps">'), "one table: both directions agree")
        local taps = part:match('<table class="bridge%-taps">.-</table>')
        local rows = {}
        for row in taps:match("<tbody>(.-)</tbody>"):gmatch("<tr[^>]*>(.-)</tr>") do
            local cells = {}
            for cell in row:gmatch("<t[dh][^>]*>(.-)</t[dh]>") do cells[#cells + 1] = cell end
            rows[#rows + 1] = cells
        end
        assert.are.same({{"2", "50", "150 250 350 450", "600", "30"}, {"Total", "1 found", "600", "30"}}, rows)
    end)
end)

describe("luadsl.page as a file", function()
    it("has every line and both spans, linked within it, and its policy in a meta element", function()
        support.profile("two-lines")
        local html = page.render({static = true})
        for _, id in ipairs({"overview-line-1", "overview-line-2", "spectrum-line-2", "longtime-line-2"}) do
            assert.truthy(html:find('id="' .. id .. '"', 1, true), id)
        end
        assert.truthy(html:find('<a href="#overview-line-2">Line 2</a>', 1, true))
        assert.are.equal(2, count(html, 'class="chart history-day"'))
        assert.are.equal(2, count(html, 'class="chart history-week"'))
        assert.truthy(html:find('<meta http-equiv="Content-Security-Policy" content="default-src &#39;none&#39;;',
                                1, true))
        assert.falsy(html:find("frame-ancestors", 1, true))
        assert.falsy(html:find("<script", 1, true))
    end)

    it("shows no reading for a rate of 0 in showtime, and 0 out of it", function()
        -- line state, rates, the actual rate's cells
        local cases = {
            {0x106, 0, {"as delivered", "no reading", "no reading"}},
            {6, 0, {"as delivered", "no reading", "no reading"}},
            {0, 0, {"as delivered", "0", "0"}},
        }
        for _, case in ipairs(cases) do
            support.profile()
            support.inject("dsl_overview_status", support.record(60):i32(0, case[1]):u8(4, 7):u32(16, case[2])
                                                                   :u32(20, case[2]))
            assert.are.same(case[3], row_cells(page.render({line = 1}), "Actual rate"), case[1])
        end
        support.profile()
    end)

    it("lays the value lists and keyed tables out as the layout says: spans, headings, sections", function()
        support.profile("two-lines") -- bonding active: two lines, two columns per line
        local html = page.render({line = 1})
        -- the sections in reading order, each under its heading
        local at = 0
        for _, name in ipairs(SECTIONS) do
            local found = html:find('<section id="' .. name .. '-section">\n<h2 id="' .. name .. '">', 1, true)
            assert.is_truthy(found, name)
            assert.is_true(found > at, name .. " out of order")
            at = found
        end
        local seen = {headings = 0, spacers = 0, texts = 0}
        for _, list in ipairs({{"negotiated", luadsl.getNegotiatedValues()}, {"errors", luadsl.getErrorCounters()}}) do
            local part, rows = section(html, list[1]), list[2]
            local headings, spacers, texts = 0, 0, 0
            for _, row in ipairs(rows) do
                if row.val == nil and row.title == "" then
                    spacers = spacers + 1
                elseif row.val == nil then
                    headings = headings + 1
                    assert.is_truthy(part:find('<tr class="heading"><th colspan="6" scope="colgroup">' ..
                                               page.escape(row.title) .. "</th></tr>", 1, true), row.title)
                else
                    for l = 1, 2 do if type(row.val[l]) ~= "table" then texts = texts + 1 end end -- a text, or none
                end
            end
            seen.headings, seen.spacers = seen.headings + headings, seen.spacers + spacers
            seen.texts = seen.texts + texts
            assert.are.equal(headings, count(part, '<tr class="heading"><th colspan="6" scope="colgroup">'), list[1])
            assert.are.equal(spacers, count(part, '<tr class="spacer"><td colspan="6"></td></tr>'), list[1])
            assert.are.equal(texts, count(part, '<td colspan="2">'), list[1])
            assert.are.equal(1, count(part, "<th>Line 2 DS</th><th>Line 2 US</th>"), list[1])
        end
        assert.is_true(seen.headings > 0 and seen.spacers > 0 and seen.texts > 0) -- the fixture has each kind
        -- a keyed table of both directions: one cell across where they agree
        local overview = section(html, "overview")
        assert.is_truthy(overview:find('<tr><th scope="row">MODE</th><td colspan="2">', 1, true))
        assert.is_truthy(overview:find('<tr><th scope="row">ACT_DATA_RATE_DS</th><td colspan="2">', 1, true))
    end)

    it("answers HEAD as the CGI program run directly: the head of GET, no body", function()
        local cgi = support.STAGE .. "/lib/cgi-bin/luadsl-status"
        local get, gerr, gstatus = support.run("REQUEST_METHOD=GET QUERY_STRING= " .. support.quote(cgi))
        local head, herr, hstatus = support.run("REQUEST_METHOD=HEAD QUERY_STRING= " .. support.quote(cgi))
        assert.are.same({0, "", 0, ""}, {gstatus, gerr, hstatus, herr})
        local get_head, body = get:match("^(.-\r\n\r\n)(.*)$")
        assert.is_string(get_head)
        assert.are.equal("<!DOCTYPE html>", body:sub(1, 15))
        assert.are.equal(#body, tonumber(get_head:match("\r\nContent%-Length: (%d+)\r\n")))
        assert.are.equal("Status: 200 OK\r\n", head:match("^[^\n]*\n"))
        assert.are.equal(get_head, head) -- nothing after the head, and the head as GET's
    end)
end)
