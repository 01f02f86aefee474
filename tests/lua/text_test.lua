-- luadsl.text: the text form of the queries, as luadsl-dump prints it, made
-- from the installed module's results for records fed to the stand-ins; each
-- number the text derives is checked against the record bytes that made it.
local support = require "support"
local queries = require "luadsl.queries"
local text = require "luadsl.text"

local R = "\239\191\189" -- U+FFFD

-- The text form of query `name` for opts ({line, dir}), as the dump makes it.
local function section(name, opts)
    opts = opts or {}
    opts.line = opts.line or 1
    local q = queries.BY_NAME[name]
    local results, errors = queries.run(q, opts)
    return text.section(q, queries.keys(q, opts), results, errors, opts)
end

local function lines_of(s)
    local lines = {}
    for line in s:gmatch("([^\n]*)\n") do lines[#lines + 1] = line end
    return lines
end

local function literal(s) return (s:gsub("%p", "%%%0")) end

-- The value after `key` in a section's "  KEY  value" row.
local function row_value(s, key)
    for _, line in ipairs(lines_of(s)) do
        local rest = line:match("^  " .. literal(key) .. "  +(.-)$")
        if rest then return rest end
    end
    return "(no row " .. key .. ")"
end

-- The DS and US values of a row that shows both directions labelled, on one
-- line ("DS: a   US: b") or on two.
local function sides(s, key)
    local lines = lines_of(s)
    for i, line in ipairs(lines) do
        local rest = line:match("^  " .. literal(key) .. "  +(.-)$")
        if rest then
            local ds, us = rest:match("^DS: (.-)   US: (.*)$")
            if ds then return ds, us end
            return rest:match("^DS: (.*)$"), (lines[i + 1] or ""):match("^ +US: (.*)$")
        end
    end
end

-- The characters of a text (valid UTF-8).
local function chars(s)
    local list = {}
    for c in s:gmatch("[^\128-\191][\128-\191]*") do list[#list + 1] = c end
    return list
end

local function find_chars(list, word)
    local s = table.concat(list)
    local at = s:find(word, 1, true)
    if not at then return nil end
    return #chars(s:sub(1, at - 1)) + 1
end

-- The cells of a value-list section: for the row whose title is `title`,
-- {title, unit, [line] = cell}, cut at the characters where the heading's
-- columns begin (`names`: the heading's first two, default title and unit).
local function value_cells(s, title, lines, names)
    names = names or {"title", "unit"}
    local rows = lines_of(s)
    local head = chars(rows[2])
    local starts = {find_chars(head, names[1]), find_chars(head, names[2])}
    for l = 1, lines do starts[#starts + 1] = find_chars(head, "line " .. l .. " (ds / us)") end
    for _, row in ipairs(rows) do
        if row:sub(1, 2 + #title + 1) == "  " .. title .. " " then
            local c = chars(row)
            local cells = {}
            for i, start in ipairs(starts) do
                local stop = (starts[i + 1] or #c + 3) - 3
                cells[i] = table.concat(c, "", start, math.min(stop + 2, #c)):gsub("%s+$", "")
            end
            return {title = cells[1], unit = cells[2], unpack(cells, 3)}
        end
    end
end

-- ---- records -------------------------------------------------------------------

-- A negotiated-values record of line records built by `fill(record, line)`.
local function negotiated(lines, fill)
    local r = support.record(340):u16(0, lines)
    for line = 1, lines do
        local l = support.record(168):u8(4, 7):u8(5, 7)
        fill(l, line)
        r:place(4 + 168 * (line - 1), l)
    end
    return r
end

-- An error-counters record: line records built by `fill(record, line)`,
-- each valid.
local function error_counters(lines, fill)
    local r = support.record(236):u16(0, lines)
    for line = 1, lines do
        local l = support.record(116):u8(72, 1)
        fill(l, line)
        r:place(4 + 116 * (line - 1), l)
    end
    return r
end

describe("luadsl.text", function()
    before_each(function()
        support.profile()
        support.catalog()
        support.record_files()
    end)

    describe("on every built-in line", function()
        -- One row per profile, the default first. Out of showtime the
        -- value lists and the spectrum are empty.
        local profiles = {
            {"vdsl2-17a", "SHOWTIME", "VDSL2 17a G.Vector (ITU G.993.5)", 1},
            {"vdsl2-35b", "SHOWTIME", "VDSL2 35b G.Vector (ITU G.993.5)", 1},
            {"adsl2plus-annex-b", "SHOWTIME", "ADSL 2+ (ITU G.992.5) Annex B", 1},
            {"adsl2plus-annex-j", "SHOWTIME", "ADSL 2+ (ITU G.992.5) Annex J", 1},
            {"gfast-212a", "SHOWTIME", "G.fast (ITU G.9701) 212a", 1},
            {"two-lines", "SHOWTIME", "VDSL2 17a G.Vector (ITU G.993.5)", 2},
            {"training", "HS", "Annex B", 1, {negotiated = true, errors = true, spectrum = true}},
            {"no-cable", "NO_CABLE", "Annex B", 1, {negotiated = true, errors = true, spectrum = true}},
        }
        for _, p in ipairs(profiles) do
            it("shows " .. p[1] .. " section by section, one row a line", function()
                support.profile(p[1])
                for _, q in ipairs(queries.LIST) do
                    local s = section(q.name)
                    local lines = lines_of(s)
                    assert.are.equal("== " .. q.title, lines[1]:match("^(== .-) %(") or lines[1]:match("^(.-) ==$"))
                    assert.are.equal("", lines[#lines])
                    assert.are.equal(p[5] and p[5][q.name] or false, lines[2] == "  no data" and #lines == 3, q.name)
                    assert.is_nil(s:find("error:", 1, true), s)
                    -- Per-tone lists are summarised, not printed as 512 numbers.
                    for _, line in ipairs(lines) do assert.is_true(#line < 160, line) end
                end
                local overview = section("overview")
                assert.are.equal(p[2], row_value(overview, "STATE"))
                assert.are.equal(p[3], row_value(overview, "MODE"))
                local head = lines_of(section("negotiated"))[2]
                assert.are.equal(p[4] == 2, head:find("line 2 (ds / us)", 1, true) ~= nil, head)
            end)
        end
    end)

    it("names the line and the direction where the query depends on them", function()
        -- A one-line profile has no line 2: the per-line queries have no data.
        local heads, empty = {}, {}
        for _, q in ipairs(queries.LIST) do
            local lines = lines_of(section(q.name, {line = 2}))
            heads[#heads + 1] = lines[1]
            if lines[2] == "  no data" then empty[#empty + 1] = q.name end
        end
        assert.are.same({"== Overview (line 2) ==", "== Bonding ==", "== Negotiated values ==",
                         "== Error counters ==", "== Spectrum (line 2) ==", "== Long-time statistics (line 2) ==",
                         "== Equipment ==", "== Line diagnosis (line 2) ==", "== Expected performance (line 2) ==",
                         "== DPM =="}, heads)
        assert.are.same({"overview", "spectrum", "longtime", "diagnosis", "expected"}, empty)

        support.profile("two-lines")
        local overview = section("overview", {line = 2})
        assert.are.equal("== Overview (line 2) ==", lines_of(overview)[1])
        assert.are.equal("52608", row_value(overview, "ACT_DATA_RATE_DS"))

        -- One direction: no side-by-side labels. Both: the values that
        -- differ are labelled.
        support.profile()
        local us = section("expected", {dir = "US"})
        assert.are.equal("== Expected performance (line 1, US) ==", lines_of(us)[1])
        assert.are.equal("41998", row_value(us, "EXPECTED_ACTUAL_DR"))
        assert.is_nil(us:find("DS:", 1, true))
        assert.are.equal("DS: 115498   US: 41998", row_value(section("expected"), "EXPECTED_ACTUAL_DR"))
    end)

    describe("texts from outside", function()
        -- The equipment texts come from the record and the vendor decoder;
        -- the DPM headers from their record. U+FFFD is EF BF BD.
        local function serve_texts(bytes)
            local dir = support.record_files{
                dsl_equipment_info = support.record(128):text(54, bytes):text(118, bytes:sub(1, 10)),
                dpm_status = support.record(14256):text(80, bytes:sub(1, 32)),
            }
            support.write(dir .. "/vendor_id.txt", bytes)
        end

        it("shows each byte outside a well-formed sequence as U+FFFD", function()
            local cases = {
                {"ok", "ok"},
                {"a\255b", "a" .. R .. "b"},
                {"\195\169t\195", "\195\169t" .. R}, -- valid two-byte sequence kept, cut one replaced
                {"\226\130", R .. R},                 -- a cut three-byte sequence: one per byte
                {"\237\160\128", R .. R .. R},        -- a surrogate is not well-formed
            }
            for _, case in ipairs(cases) do
                serve_texts(case[1])
                local equipment = section("equipment")
                assert.are.equal(case[2], row_value(equipment, "ATUC_ID"))
                assert.are.equal(case[2], row_value(equipment, "DP_VERSION"))
                assert.are.equal(case[2], row_value(equipment, "DSLAM_ID"))
                assert.are.equal(case[2], row_value(section("dpm"), "UI_ERROR"))
            end
        end)

        it("never passes a control character to the terminal, and keeps one row a line", function()
            local cases = {
                {"\27[2J\27[H", R .. "[2J" .. R .. "[H"},           -- clear the screen
                {"\27]0;owned\7", R .. "]0;owned" .. R},            -- the window title
                {"ok\rSTATE", "ok" .. R .. "STATE"},                -- back to the row's start
                {"a\nDSLAM_ID  forged", "a" .. R .. "DSLAM_ID  forged"}, -- a row of its own
                {"tab\there", "tab" .. R .. "here"},
                {"\194\1552J", R .. "2J"},                          -- C1 CSI, well-formed
                {"\1552J", R .. "2J"},                              -- the same byte alone
                {"x\127y\239\183\144z", "x" .. R .. "y" .. R .. "z"}, -- DEL, a noncharacter
            }
            for _, case in ipairs(cases) do
                serve_texts(case[1])
                local equipment = section("equipment")
                assert.are.equal(case[2], row_value(equipment, "DP_VERSION"))
                assert.are.equal(case[2], row_value(equipment, "ATUC_ID"))
                assert.are.equal(5, #lines_of(equipment), equipment) -- no ATUC_VERSION from this decoder
                local dpm = section("dpm")
                assert.are.equal(case[2], row_value(dpm, "UI_ERROR"))
                for _, out in ipairs({equipment, dpm}) do
                    assert.is_nil(out:find("[%z\1-\9\11-\31\127]"), out)
                    assert.is_nil(out:find("\194[\128-\159]"), out)
                end
            end
            -- A title of the localization likewise.
            support.catalog{[3703] = "Max\27[31m rate\tnow", [3801] = "kbit\27]0;x\7/s"}
            support.inject("dsl_negotiated_info", negotiated(1, function(l) l:u32(8, 5000):u32(12, 1000) end))
            local cells = value_cells(section("negotiated"), "Max" .. R .. "[31m rate" .. R .. "now", 1)
            assert.are.same({title = "Max" .. R .. "[31m rate" .. R .. "now", unit = "kbit" .. R .. "]0;x" .. R .. "/s",
                             "5000 / 1000"}, cells)
        end)

        it("quotes a text only where it would not show as it is", function()
            local cases = {
                {"", '""'},
                {" DP 2", '" DP 2"'},
                {"DP 2 ", '"DP 2 "'},
                {'"DP"', '"\\"DP\\""'},
                {'say "hi"', 'say "hi"'},
                {"a\\b", "a\\b"},
                -- Nothing is escaped for markup: entities show as typed.
                {"&lt;b&gt;", "&lt;b&gt;"},
                {"&copy; & <b>", "&copy; & <b>"},
            }
            for _, case in ipairs(cases) do
                serve_texts(case[1])
                assert.are.equal(case[2], row_value(section("equipment"), "DP_VERSION"), case[1])
            end
            support.catalog{[3703] = "&lt;b&gt; rate", [3801] = "&amp;"}
            support.inject("dsl_negotiated_info", negotiated(1, function(l) l:u32(8, 7):u32(12, 8) end))
            assert.are.same({title = "&lt;b&gt; rate", unit = "&amp;", "7 / 8"},
                            value_cells(section("negotiated"), "&lt;b&gt; rate", 1))
        end)
    end)

    it("prints titles, units and values of any length, aligned by characters", function()
        local long_title = string.rep("Максимальная скорость передачи данных ", 3) .. "(нисходящий поток)"
        local long_unit = "килобит в секунду, как их выдаёт библиотека состояния линии устройства"
        local long_yes = string.rep("да, согласовано ", 8) .. "обеими сторонами"
        assert.is_true(#long_title >= 100 and #long_unit >= 100 and #long_yes >= 100)
        support.catalog{[3703] = long_title, [3801] = long_unit, [3706] = "Адаптация", [3851] = long_yes,
                        [3852] = "нет"}
        support.inject("dsl_negotiated_info", negotiated(1, function(l)
            l:u32(8, 116873):u32(12, 46665):i32(100, 1):i32(96, 0)
        end))
        local s = section("negotiated")
        assert.are.same({title = long_title, unit = long_unit, "116873 / 46665"}, value_cells(s, long_title, 1))
        assert.are.same({title = "Адаптация", unit = "", long_yes .. " / нет"}, value_cells(s, "Адаптация", 1))
        -- Every row's value starts in the heading's column.
        local head = chars(lines_of(s)[2])
        local column = find_chars(head, "line 1")
        for _, row in ipairs(lines_of(s)) do
            local c = chars(row)
            if #c > column then assert.are.equal(" ", c[column - 1], row) end
        end
        -- The named values of the same list, in any language.
        local values = require "luadsl.values"
        local named = text.values_section(values.read(luadsl.getNegotiatedValues(), nil))
        assert.are.same({title = "max_rate", unit = "rate", "116873 / 46665"},
                        value_cells(named, "max_rate", 1, {"name", "kind"}))
        assert.are.same({title = "sra", unit = "", "true / false"}, value_cells(named, "sra", 1, {"name", "kind"}))
    end)

    it("puts each line's values in that line's column", function()
        -- Line 1 has no attainable rate (both sides 0) and a line length;
        -- line 2 the opposite; the margins are signed.
        support.inject("dsl_negotiated_info", negotiated(2, function(l, line)
            l:u32(8, line * 1000 + 1):u32(12, line * 1000 + 2)
            if line == 2 then l:u32(16, 3001):u32(20, 3002) end
            l:i32(28, line == 1 and -3 or 5):i32(32, line == 1 and 7 or -1)
            l:s16(36, line == 1 and 420 or 0)
        end))
        local s = section("negotiated")
        assert.are.same({title = "Maximum data rate", unit = "kbit/s", "1001 / 1002", "2001 / 2002"},
                        value_cells(s, "Maximum data rate", 2))
        assert.are.same({title = "Attainable data rate", unit = "kbit/s", "", "3001 / 3002"},
                        value_cells(s, "Attainable data rate", 2))
        assert.are.same({title = "Signal-to-noise margin", unit = "dB", "-3 / 7", "5 / -1"},
                        value_cells(s, "Signal-to-noise margin", 2))
        assert.are.same({title = "Approximate line length", unit = "m", "420", ""},
                        value_cells(s, "Approximate line length", 2))

        -- Only line 2 has the optional counters: its column alone, a missing
        -- side as "-".
        support.inject("dsl_error_counter_info", error_counters(2, function(l, line)
            l:u32(12, 10 * line):u32(8, 10 * line + 1) -- ES ds, us
            if line == 2 then l:u8(65, 1):u32(60, 3825) end -- corrected total, downstream only
        end))
        s = section("errors")
        assert.are.same({title = "Errored seconds (ES)", unit = "", "10 / 11", "20 / 21"},
                        value_cells(s, "Errored seconds (ES)", 2))
        local totals = {}
        for _, row in ipairs(lines_of(s)) do
            if row:match("^  Total ") then totals[#totals + 1] = row end
        end
        assert.are.equal(3, #totals, s)
        local head = chars(lines_of(s)[2])
        local second = chars(totals[2])
        assert.are.equal("3825 / -", table.concat(second, "", find_chars(head, "line 2")))
        assert.are.equal(" ", second[find_chars(head, "line 1")], totals[2])
    end)

    it("gives the lowest margin and its hour, and the counts by hour, of each direction", function()
        -- Now is Thursday 10:00. Downstream margins: 62 now, -5 at 07:00 and
        -- again (older) at Wednesday 22:00, 71 at 05:00, -9 on Wednesday
        -- 04:00 and 80 on Sunday 06:00 (only in the week). Upstream: 55 now,
        -- 20 at 09:00, 50 elsewhere. CRC downstream: 7 at 08:00, 30 on
        -- Wednesday 23:00, 100 on Tuesday 01:00; none upstream.
        local su, tu, we, th = 0, 2, 3, 4
        local margin_ds = {[th * 24 + 10] = 62, [th * 24 + 7] = -5, [we * 24 + 22] = -5, [th * 24 + 5] = 71,
                           [we * 24 + 4] = -9, [su * 24 + 6] = 80}
        local margin_us = {[th * 24 + 10] = 55, [th * 24 + 9] = 20}
        local crc_ds = {[th * 24 + 8] = 7, [we * 24 + 23] = 30, [tu * 24 + 1] = 100}
        local r = support.record(4040):u16(0, 10):u16(2, th)
        for slot = 0, 167 do
            local at = 8 + 24 * slot
            r:s16(at + 4, margin_ds[slot] or 60):s16(at + 6, margin_us[slot] or 50):i32(at + 8, crc_ds[slot] or 0)
        end
        support.inject("dsl_longtime_stats", r)
        local s = section("longtime")
        local cases = {
            {"DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN",
             "24 h back from Thu 10:00: now 62, lowest -5 (Thu 07:00), highest 71",
             "24 h back from Thu 10:00: now 55, lowest 20 (Thu 09:00), highest 55"},
            {"WEEK_PER_HOUR_STAT_NOISE_MARGIN_MIN",
             "168 h back from Thu 10:00: now 62, lowest -9 (Wed 04:00), highest 80",
             "168 h back from Thu 10:00: now 55, lowest 20 (Thu 09:00), highest 55"},
            {"DAY_PER_HOUR_STAT_CRC", "24 h back from Thu 10:00: total 37 in 2 h, most 30 (Wed 23:00)",
             "24 h back from Thu 10:00: none"},
            {"WEEK_PER_HOUR_STAT_CRC", "168 h back from Thu 10:00: total 137 in 3 h, most 100 (Tue 01:00)",
             "168 h back from Thu 10:00: none"},
        }
        for _, case in ipairs(cases) do
            local ds, us = sides(s, case[1])
            assert.are.equal(case[2], ds, case[1] .. "\n" .. s)
            assert.are.equal(case[3], us, case[1] .. "\n" .. s)
        end
        assert.are.equal("24 h back from Thu 10:00: none", row_value(s, "DAY_PER_HOUR_STAT_RESYNC"))
        assert.are.equal("(no row DAY_PER_HOUR_STAT_RTX_UNCORRECTED)",
                         row_value(s, "DAY_PER_HOUR_STAT_RTX_UNCORRECTED"))
    end)

    it("summarises the per-tone lists, the bands and the bridge taps of the record", function()
        -- VDSL2 in showtime, 8 tones a group, 40 groups. Downstream SNR: two
        -- zeros, -4, 61 and 36 times 30 (the upstream all 0); bits: 200, 0
        -- and 38 times 3. Bands DS 32-200 240-319, US 0-31 201-239. Taps:
        -- slot 1 at tone 40 (group 5) with losses 860 DS / 140 US, slot 2 at
        -- tone 96 (group 12) with 0 DS / 700 US, both above 5 % of the
        -- references 10000 / 3500 in a direction and scored 50 or more.
        local r = support.record(6352):i32(0, 6):u8(4, 7):u8(5, 7)
        r:u16(48, 8):u16(50, 40):u16(54, 40):u16(56, 8):u32(8, 10000):u32(12, 3500)
        r:u32(60, 40):u32(64, 80):u32(68, 860):u32(72, 140)
        r:u32(76, 96):u32(80, 50):u32(84, 0):u32(88, 700)
        r:u16(6300, 2):u16(6302, 32):u16(6304, 200):u16(6306, 240):u16(6308, 319)
        r:u16(6324, 0):u16(6326, 31):u16(6328, 201):u16(6330, 239)
        local snr = {0, 0, -4, 61}
        for i = 5, 40 do snr[i] = 30 end
        for i, v in ipairs(snr) do r:s8(156 + i - 1, v) end
        r:u8(3228, 200)
        for i = 3, 40 do r:u8(3228 + i - 1, 3) end
        support.inject("dsl_spectrum_info", r)
        local s = section("spectrum")
        -- mean of the SNR: (-4 + 61 + 36 * 30) / 38 = 29.92; of the bits:
        -- (200 + 38 * 3) / 39 = 8.05.
        assert.are.equal("40 values, 38 not 0: min -4, max 61, mean 29.9", row_value(s, "ACT_SNR_VALUES"))
        assert.are.equal("40 values, 39 not 0: min 3, max 200, mean 8.1", row_value(s, "ACT_BIT_VALUES"))
        assert.are.equal("40 values, all 0", row_value(s, "MIN_BIT_VALUES"))
        assert.are.equal("DS: 4-25 30-39   US: 0-3 25-29", row_value(s, "BIT_BANDCONFIG"))
        assert.are.equal("2 found, loss DS 860 US 840; slot 1 at 5 (harmonics 15 25 35), loss DS 860 US 140; " ..
                         "slot 2 at 12 (harmonics 36), loss DS 0 US 700", row_value(s, "BRIDGE_TAPS"))
    end)

    it("shows the named values of each line with their unit kind", function()
        -- Line 1: 17a, max rate 1001/1002, margin -3/7, 420 m, latency 9 ms
        -- downstream and below 1 upstream (its flag byte 0). Line 2: 2001/2002,
        -- 5/-1, no length, both latencies below 1.
        support.inject("dsl_negotiated_info", negotiated(2, function(l, line)
            l:u32(8, line * 1000 + 1):u32(12, line * 1000 + 2)
            l:i32(28, line == 1 and -3 or 5):i32(32, line == 1 and 7 or -1)
            l:s16(36, line == 1 and 420 or 0)
            l:u16(136, 9):u16(138, 4):u8(165, line == 1 and 1 or 0)
        end))
        support.inject("dsl_error_counter_info", error_counters(2, function(l, line)
            l:u32(12, 10 * line):u32(8, 10 * line + 1)
        end))
        local values = require "luadsl.values"
        local s = text.values_section(values.read(luadsl.getNegotiatedValues(), luadsl.getErrorCounters()))
        assert.are.equal("== Named values ==", lines_of(s)[1])
        local cases = {
            {"max_rate", "rate", "1001 / 1002", "2001 / 2002"},
            {"snr_margin", "db", "-3 / 7", "5 / -1"},
            {"line_length", "length", "420", ""},
            {"latency", "delay", "9 / < 1", "< 1 / < 1"},
            {"profile", "", "17a", "17a"},
            {"sra", "", "false / false", "false / false"},
            {"es", "", "10 / 11", "20 / 21"},
        }
        for _, case in ipairs(cases) do
            assert.are.same({title = case[1], unit = case[2], case[3], case[4]},
                            value_cells(s, case[1], 2, {"name", "kind"}), case[1])
        end
        assert.is_nil(s:find("not identified", 1, true), s)
        assert.are.same({"== Named values ==", "  no data", ""}, lines_of(text.values_section(values.read(nil, {}))))
    end)

    it("says a query's error in its section, on one row", function()
        -- The module's own errors: a line number it cannot read (the
        -- message ends in a newline), a direction word it does not know
        -- (it ends in a blank).
        local s = section("overview", {line = "one"})
        assert.are.same({"== Overview (line one) ==", "  DS: error: Error parsing arguments: rc=1!" .. R,
                         "  US: error: Error parsing arguments: rc=1!" .. R, ""}, lines_of(s))
        s = section("spectrum", {dir = "XX"})
        assert.are.same({"== Spectrum (line 1, XX) ==", "  XX: error: Invalid dir=XX parameter! [valid: US,DS,NO] ",
                         ""}, lines_of(s))
        assert.are.same({"== Spectrum (line 1) ==", "  error: bad\239\191\189row", ""},
                        lines_of(text.failed_section(queries.BY_NAME.spectrum, "bad\nrow", {line = 1})))
    end)
end)
