-- luadsl.metrics in this process against the stand-ins: the values against
-- the module's tables and the record bytes, the state sets, the counters,
-- the unit factors, outside texts, the calls a scrape makes, and the pauses
-- of a long-lived collector under a failing library.
local support = require "support"
local exposition = require "exposition"
local metrics = require "luadsl.metrics"

local PROFILES = {"vdsl2-17a", "vdsl2-35b", "adsl2plus-annex-b", "adsl2plus-annex-j", "gfast-212a", "two-lines",
                  "training", "no-cable"}

local function scrape(opts)
    local e = exposition.read(metrics.render(opts))
    assert.are.same({}, e.problems)
    return e
end

-- The series of a family: key -> value (numbers).
local function family(e, name)
    local out = {}
    for _, s in ipairs(e.samples) do
        if s.name == name then out[exposition.key(name, s.labels)] = tonumber(s.value) end
    end
    return out
end

local function near(expected, actual, what)
    assert(actual ~= nil, "no series " .. what)
    assert(math.abs(expected - actual) <= 1e-9 * math.max(1, math.abs(expected)),
           what .. ": " .. tostring(actual) .. ", expected " .. tostring(expected))
end

-- The line as the module's own tables give it: "key<TAB>value" per series,
-- computed here from the query results (units: rate and margin factors).
local function expected_from_tables(units)
    -- margins in tenths by default, divided (77 / 10 is 7.7 on both models,
    -- 77 * 0.1 is not on single precision)
    local rate, tenths = units and units.rate or 125, units and units.margin and 1 / units.margin or 10
    local out = {}
    local function put(name, labels, value) out[exposition.key(name, labels)] = value end
    local bonding = luadsl.getBondedInfo(1, "DS")
    local lines = bonding.BONDING_STATUS and 2 or 1
    put("dsl_bonding_data_rate_bytes_per_second", {direction = "down"}, bonding.ACT_DATA_RATE_DS * rate)
    put("dsl_bonding_data_rate_bytes_per_second", {direction = "up"}, bonding.ACT_DATA_RATE_US * rate)
    for l = 1, lines do
        local line = tostring(l)
        local o = luadsl.getOverviewStatus(l, "US")
        put("dsl_up", {line = line}, o.STATE == "SHOWTIME" and 1 or 0)
        put("dsl_line_state", {line = line, state = o.STATE}, 1)
        if o.STATE == "SHOWTIME" then put("dsl_line_info", {line = line, mode = o.MODE, annex = o.ANNEX}, 1) end
        put("dsl_showtime_seconds", {line = line}, o.SHOWTIME)
        put("dsl_actual_data_rate_bytes_per_second", {line = line, direction = "down"}, o.ACT_DATA_RATE_DS * rate)
        put("dsl_actual_data_rate_bytes_per_second", {line = line, direction = "up"}, o.ACT_DATA_RATE_US * rate)
        for dir, word in pairs({DS = "down", US = "up"}) do
            local labels = {line = line, direction = word}
            local lt = luadsl.getLongTimeStats(l, dir)
            for key_name, name in pairs({DAY_PER_HOUR_STAT_CRC = "dsl_crc_errors",
                                         DAY_PER_HOUR_STAT_RTX_UNCORRECTED = "dsl_retransmission_uncorrected"}) do
                local list = lt[key_name]
                if list then
                    local sum = 0
                    for _, entry in ipairs(list) do sum = sum + entry[3] end
                    put(name .. "_last_24h", labels, sum)
                    put(name .. "_last_hour", labels, list[2][3])
                end
            end
            if dir == "DS" then
                local sum = 0
                for _, entry in ipairs(lt.DAY_PER_HOUR_STAT_RESYNC) do sum = sum + entry[3] end
                put("dsl_resyncs_last_24h", {line = line}, sum)
            end
            put("dsl_noise_margin_min_last_hour_decibels", labels, lt.DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN[2][3] / tenths)
            local x = luadsl.getSmartDsl(l, dir)
            if x.EXPECTED_AVAILABLE then
                put("dsl_expected_data_rate_bytes_per_second", labels, x.EXPECTED_ACTUAL_DR * rate)
                put("dsl_expected_margin_decibels", labels, x.EXPECTED_MARGIN / tenths)
                if x.EXPECTED_DELAY then put("dsl_expected_delay_seconds", labels, x.EXPECTED_DELAY / 1000) end
            end
        end
        local taps = luadsl.getSpectrum(l, "DS").BRIDGE_TAPS
        if taps then
            put("dsl_bridge_taps", {line = line}, taps.STATS.TOTAL_BTS)
            put("dsl_bridge_tap_loss", {line = line, direction = "down"}, taps.STATS.AGGR_LOSS_DS)
            put("dsl_bridge_tap_loss", {line = line, direction = "up"}, taps.STATS.AGGR_LOSS_US)
        end
        put("dsl_cable_fault_distance_meters", {line = line}, luadsl.getDrDsl(l, "DS").CABLE_NOK_DISTANCE)
    end
    local dpm = luadsl.getDpmStatus("CRNT")
    put("dsl_dpm_data_rate_bytes_per_second", {direction = "down"}, dpm.DPM_DSL_DATARATE_DS * rate)
    put("dsl_dpm_sync_losses", {}, dpm.DPM_DSL_SYNCLOSS)
    put("dsl_dpm_crc_errors", {direction = "down"}, dpm.DPM_DSL_CRC_DS)
    put("dsl_dpm_snr_margin_decibels", {direction = "down"}, dpm.DPM_DSL_SNR_MARGIN_DS / tenths)
    put("dsl_dpm_control_state", {state = luadsl.getDpmStatus("UI_CTRL_STATE")}, 1)
    return out
end

-- The tables' expectations and a scrape of the same line state (asked again
-- while the line moved between the two: the hourly slots follow the clock).
local function tables_and_scrape(units)
    for _ = 1, 5 do
        local before = expected_from_tables(units)
        local e = scrape(units and {units = units} or nil)
        local after, same = expected_from_tables(units), true
        for k, v in pairs(before) do if after[k] ~= v then same = false end end
        if same then return before, e end
    end
    error("the line kept moving")
end

describe("luadsl.metrics", function()
    before_each(support.reset)

    it("follows the module's tables on every profile, families in one order", function()
        local order = {}
        for _, profile in ipairs(PROFILES) do
            support.profile(profile)
            local expected, e = tables_and_scrape()
            for key, value in pairs(expected) do near(value, tonumber(e.series[key]), profile .. " " .. key) end
            -- Line 2 exactly where the profile has two lines.
            assert.are.equal(profile == "two-lines", e.series["dsl_up{line=2}"] ~= nil, profile)
            -- Out of showtime the spectrum has nothing and says so; the info
            -- series are given only in showtime.
            local up = e.series["dsl_up{line=1}"] == "1"
            assert.are.equal(up, next(family(e, "dsl_line_info")) ~= nil, profile)
            assert.are.equal(up, next(family(e, "dsl_atuc_info")) ~= nil, profile)
            assert.are.equal(up, e.series["dsl_spectrum_pilot_tones{line=1}"] ~= nil, profile)
            assert.are.equal(up and "1" or "0", e.series["dsl_collector_query_ok{line=1,query=spectrum}"], profile)
            assert.are.equal("1", e.series["dsl_collector_query_ok{query=equipment}"], profile)
            order[profile] = e.families
        end
        -- No two families change places between profiles.
        local position = {}
        for i, f in ipairs(metrics.FAMILIES) do position[f.name] = i end
        for profile, families in pairs(order) do
            for i = 2, #families do
                assert(position[families[i]] and position[families[i - 1]], profile .. " " .. families[i])
                assert(position[families[i - 1]] < position[families[i]], profile .. ": " .. families[i])
            end
        end
    end)

    it("scales each kind by the units option and refuses bad options by name", function()
        -- Factors of 1: the values as the library delivers them.
        local expected, e = tables_and_scrape({rate = 1, margin = 1})
        assert.are.equal("109999", e.series["dsl_actual_data_rate_bytes_per_second{direction=down,line=1}"])
        assert.are.equal("58", e.series["dsl_expected_margin_decibels{direction=down,line=1}"])
        for key, value in pairs(expected) do near(value, tonumber(e.series[key]), key) end
        -- The other kinds, and the defaults for what is not given.
        e = scrape({units = {time = 0.5, delay = 1, length = 0.001, loss = 2}})
        assert.are.equal("2700", e.series["dsl_showtime_seconds{line=1}"])
        assert.are.equal("8", e.series["dsl_expected_delay_seconds{direction=down,line=1}"])
        assert.are.equal("0.42", e.series["dsl_line_length_estimate_meters{}"])
        assert.are.equal("1720", e.series["dsl_bridge_tap_loss{direction=down,line=1}"])
        assert.are.equal("13749875", e.series["dsl_dpm_data_rate_bytes_per_second{direction=down}"])
        assert.are.equal(require("luadsl.units").DEFAULT, metrics.DEFAULT_UNITS)
        -- An infinite factor: a rate of 0 (out of showtime) becomes NaN, and
        -- both are written as the format spells them, twice (texts kept).
        support.profile("training")
        for _ = 1, 2 do
            e = scrape({units = {rate = math.huge}})
            assert.are.equal("NaN", e.series["dsl_actual_data_rate_bytes_per_second{direction=down,line=1}"])
        end
        support.profile()
        e = scrape({units = {rate = math.huge}})
        assert.are.equal("+Inf", e.series["dsl_actual_data_rate_bytes_per_second{direction=down,line=1}"])

        local bad = {
            {{units = {speed = 1}}, "speed"},
            {{units = {rate = "1000"}}, "rate"},
            {{units = {margin = 0 / 0}}, "margin"},
            {{units = 125}, "units"},
            {{lines = 3}, "lines must be 1 or 2"},
            {"all", "options must be a table"},
            {{clock = 5}, "clock must be a function"},
            {{titles = "de"}, "titles must be a table"},
        }
        for _, b in ipairs(bad) do
            local ok, err = pcall(metrics.render, b[1])
            assert.is_false(ok)
            assert.truthy(tostring(err):find(b[2], 1, true), tostring(err))
        end
    end)

    -- Line states by code (offset 0 of the overview record): the state set
    -- has every known state once, 1 for the record's.
    it("reports the line state as a state set", function()
        local cases = {{0, "IDLE"}, {2, "NO_CABLE"}, {5, "RTDL"}, {6, "SHOWTIME"}, {7, "NONE"}, {200, "NONE"}}
        for _, c in ipairs(cases) do
            support.profile()
            support.inject("dsl_overview_status", support.record(60):i32(0, c[1]):u8(4, 7))
            local states = family(scrape(), "dsl_line_state")
            local ones, zeros = 0, 0
            for _, v in pairs(states) do if v == 1 then ones = ones + 1 else zeros = zeros + 1 end end
            assert.are.equal(1, states["dsl_line_state{line=1,state=" .. c[2] .. "}"], c[2])
            assert.are.same({1, #metrics.LINE_STATES - 1}, {ones, zeros}, c[2])
            local info = family(scrape(), "dsl_line_info")
            for key in pairs(info) do assert.is_nil(key:find("state=", 1, true), key) end
        end
    end)

    -- Bonding record: line state at 0, bonding flag at 2, port state at 32.
    it("reports the bonding group's and the ports' states as state sets", function()
        local cases = {
            {"port in showtime", 6, 1, 6, "SHOWTIME", "SHOWTIME"},
            {"port off while bonding is off in showtime", 6, 0, 3, "SHOWTIME", "OFF"},
            {"port handshake, bonding on", 4, 1, 4, "HS", "HS"},
            {"port code beyond the names", 1, 1, 9, "INIT", "NONE"},
        }
        for _, c in ipairs(cases) do
            support.profile()
            support.inject("dsl_bonded_info", support.record(68):u8(0, c[2]):u8(2, c[3]):i32(32, c[4]):i32(36, -1)
                                                                :i32(64, -1))
            local e = scrape()
            local group, ports = family(e, "dsl_bonding_state"), family(e, "dsl_bonding_port_state")
            assert.are.equal(1, group["dsl_bonding_state{state=" .. c[5] .. "}"], c[1])
            assert.are.equal(1, ports["dsl_bonding_port_state{port=1,state=" .. c[6] .. "}"], c[1])
            local n, sum = 0, 0
            for _, v in pairs(ports) do n, sum = n + 1, sum + v end
            assert.are.same({#metrics.PORT_STATES, 1}, {n, sum}, c[1])
        end
    end)

    -- Error counters record: line count at 0, line records of 116 bytes at
    -- 4 and 120; in a line record ES (3728) us/ds at 8/12, SES (3729) at
    -- 0/4, CRC totals (3730) ds/us at 24/28, corrected (3731) totals at
    -- 56/60, uncorrected (3732) at 48/52, optional markers at 64/65, valid
    -- at 72.
    local function error_line(base, c)
        return support.record(116):u32(8, base + 1):u32(12, base + 2):u32(0, base + 3):u32(4, base + 4)
                                  :u32(28, base + 5):u32(24, base + 6):u32(56, base + 7):u32(60, base + 8)
                                  :u32(48, base + 9):u32(52, base + 10):u8(64, c.us and 1 or 0)
                                  :u8(65, c.ds and 1 or 0):i32(68, -1):u8(72, 1)
    end

    it("gives counters from the error counters' totals, per line and direction", function()
        local COUNTERS = {
            {"dsl_errored_seconds_total", 1, 2},
            {"dsl_severely_errored_seconds_total", 3, 4},
            {"dsl_crc_errors_total", 5, 6},
            {"dsl_retransmission_corrected_total", 7, 8, optional = true},
            {"dsl_retransmission_uncorrected_total", 9, 10, optional = true},
        }
        local cases = {
            {"one line, both optional sides", 1, {us = true, ds = true}},
            {"one line, optional upstream only", 1, {us = true}},
            {"one line, no optional counters", 1, {}},
            {"two lines", 2, {us = true, ds = true}},
        }
        for _, c in ipairs(cases) do
            support.profile()
            local record = support.record(236):u16(0, c[2]):place(4, error_line(1000, c[3]))
            if c[2] == 2 then record:place(120, error_line(2000, c[3])) end
            support.inject("dsl_error_counter_info", record)
            local e = scrape()
            for l = 1, c[2] do
                for _, counter in ipairs(COUNTERS) do
                    local name = counter[1]
                    local any = not counter.optional or c[3].us or c[3].ds
                    assert.are.equal(any and "counter" or nil, e.types[name], c[1] .. " " .. name)
                    for side, at in pairs({up = counter[2], down = counter[3]}) do
                        local key = name .. "{direction=" .. side .. ",line=" .. l .. "}"
                        local present = not counter.optional or c[3][side == "up" and "us" or "ds"]
                        assert.are.equal(present and tostring(l * 1000 + at) or nil, e.series[key], c[1] .. " " .. key)
                    end
                end
            end
        end
    end)

    -- A catalog in another language: the rows are told apart all the same.
    local GERMAN = {
        [3701] = "Minimale Datenrate", [3702] = "Minimale reservierte Datenrate", [3703] = "Maximale Datenrate",
        [3704] = "Erreichbare Datenrate", [3705] = "Erwarteter Durchsatz", [3706] = "Nahtlose Ratenanpassung",
        [3707] = "Latenz", [3708] = "Impulsstörschutz (INP)", [3709] = "Wiederholung (G.INP)",
        [3710] = "Störabstand", [3711] = "Trellis-Codierung", [3712] = "Leitungsdämpfung",
        [3713] = "Ungefähre Leitungslänge", [3714] = "Signaldämpfung", [3715] = "Profil",
        [3716] = "Längenklasse", [3717] = "Vectoring", [3718] = "PSD-Maske Upstream", [3719] = "G.994.1-Tonsatz",
        [3721] = "Sendeleistung (dBm)", [3722] = "Schnelle Ratenanpassung (FRA)",
        [3723] = "Robuster Verwaltungskanal (RMC)", [3724] = "Dynamische Zeitzuweisung (DTA)",
        [3725] = "Stromsparmodus", [3726] = "Bit-Tausch", [3727] = "Sekunden mit Fehlern",
        [3728] = "Fehlerhafte Sekunden (ES)", [3729] = "Stark fehlerhafte Sekunden (SES)",
        [3730] = "Nicht korrigierbare Fehler (CRC)", [3731] = "Durch Wiederholung korrigierte Fehler",
        [3732] = "Nicht durch Wiederholung korrigierte Fehler", [3733] = "Pro Minute", [3734] = "Gesamt",
        [3801] = "kbit/s", [3802] = "m", [3803] = "dB", [3804] = "ms",
        [3851] = "ja", [3852] = "nein", [3853] = "freundlich", [3854] = "voll",
    }

    it("gives the value-list families as luadsl.values names them, on every profile and catalog", function()
        local values, keys, units = require "luadsl.values", require "luadsl.keys", require "luadsl.units"
        local FAMILY_OF = {
            attainable_rate = "dsl_attainable_data_rate_bytes_per_second",
            max_rate = "dsl_max_data_rate_bytes_per_second",
            snr_margin = "dsl_snr_margin_decibels", attenuation = "dsl_attenuation_decibels",
            signal_attenuation = "dsl_signal_attenuation_decibels", latency = "dsl_interleave_delay_seconds",
            inp = "dsl_inp", tx_power = "dsl_transmit_power_dbm",
            es = "dsl_errored_seconds_total", ses = "dsl_severely_errored_seconds_total",
            crc_total = "dsl_crc_errors_total", rtx_corrected_total = "dsl_retransmission_corrected_total",
            rtx_uncorrected_total = "dsl_retransmission_uncorrected_total",
        }
        local seen = {}
        for _, catalog in ipairs({false, GERMAN}) do
            for _, option in ipairs({{}, {rate = 1, db = 0.5, delay = 1}}) do
                for _, profile in ipairs(PROFILES) do
                    local what = profile .. (catalog and ", German" or "") .. (option.rate and ", units" or "")
                    support.profile(profile)
                    support.catalog(catalog or nil)
                    -- The device's texts, as an integrator passes them where the
                    -- native text helper is not installed.
                    local texts = catalog and {titles = catalog, words = catalog} or nil
                    local named = values.fetch(texts)
                    assert.are.equal(0, named.unidentified, what)
                    local e = scrape({units = option, titles = texts and catalog, words = texts and catalog})
                    local factors = units.merge(option)
                    -- Every sample of the families from a named value, and no other.
                    local want = {}
                    for l = 1, 2 do
                        for name, fam in pairs(FAMILY_OF) do
                            local x = named[l] and named[l][name]
                            local kind = keys.VALUES[name].kind
                            for side, word in pairs({ds = "down", us = "up"}) do
                                local v = type(x) == "table" and x[side]
                                if type(v) == "number" then
                                    local key = fam .. "{direction=" .. word .. ",line=" .. l .. "}"
                                    want[key] = v * (kind and factors[kind] or 1)
                                    seen[fam] = true
                                end
                            end
                        end
                    end
                    for key, v in pairs(want) do near(v, tonumber(e.series[key]), what .. " " .. key) end
                    for name, fam in pairs(FAMILY_OF) do
                        for key in pairs(family(e, fam)) do
                            assert(want[key] ~= nil, what .. ": " .. key .. " without a named value (" .. name .. ")")
                        end
                    end
                end
            end
        end
        -- The profiles together show every family.
        for _, fam in pairs(FAMILY_OF) do assert.is_true(seen[fam], fam) end
    end)

    -- Outside texts reach the labels valid UTF-8, escaped, and cut.
    it("escapes outside texts in the exposition, and still scrapes a library that fails", function()
        local FFFD = "\239\191\189"
        local texts = {
            {"a\"b\\c\\\"", "a\"b\\c\\\""},
            {"x\ny\n\nz", "x" .. FFFD .. "y" .. FFFD .. FFFD .. "z"},
            {"\128v\255", FFFD .. "v" .. FFFD},
            {"\"\\\n\255", "\"\\" .. FFFD .. FFFD},
            {string.rep("\255", 31), string.rep(FFFD, 21)},
        }
        for _, t in ipairs(texts) do
            support.profile()
            support.inject("dpm_status", support.record(14256):text(48, t[1]:sub(1, 31)):text(80, t[1]:sub(1, 31)))
            support.inject("dsl_equipment_info", support.record(128):i32(0, -1):u8(4, 1):text(54, t[1])
                                                                    :text(118, t[1]:sub(1, 9)))
            local e = scrape()
            assert.are.equal(1, family(e, "dsl_dpm_control_info")["dsl_dpm_control_info{error=" .. t[2] .. "}"])
            local found
            for _, s in ipairs(e.samples) do
                if s.name == "dsl_atuc_info" then found = s.labels.dp_version end
            end
            assert.are.equal(t[2], found)
        end
        -- A library that fails every call: a valid scrape that says so. The
        -- overview was asked and failed; nothing else was asked, so nothing
        -- else says ok or not.
        support.fail_all()
        local e = scrape()
        assert.are.equal("0", e.series["dsl_up{line=1}"])
        assert.are.same({["dsl_collector_query_ok{line=1,query=overview}"] = 0}, family(e, "dsl_collector_query_ok"))
        assert.are.same({}, family(e, "dsl_atuc_info"))
    end)

    -- The line count the metrics and the status page share: 2 when bonding
    -- is active, also while the value lists have nothing, else 1.
    it("shows line 2 where bonding is active, as the page does", function()
        local cases = {
            {"bonding active, value lists empty", 1, 2},
            {"bonding not active", 0, 1},
            {"bonding call failed", nil, 1},
        }
        for _, c in ipairs(cases) do
            support.profile()
            if c[2] then
                support.inject("dsl_bonded_info", support.record(68):u8(2, c[2]))
            else
                support.inject("dsl_bonded_info", "", 0)
            end
            support.inject("dsl_negotiated_info", "", 0)
            support.inject("dsl_error_counter_info", "", 0)
            assert.are.equal(c[3], require("luadsl.queries").line_count(), c[1])
            assert.are.equal(c[3] == 2, scrape().series["dsl_up{line=2}"] ~= nil, c[1])
            local status = require("luadsl.page").respond("GET", "line=2")
            assert.are.equal(c[3] == 2 and "200 OK" or "404 Not Found", status, c[1])
        end
    end)

    -- The status calls of one scrape, in order.
    local calls_of = support.calls_during

    it("asks the overview first, and nothing more while the library does not answer", function()
        local all = calls_of(function() metrics.render() end)
        assert.are.same({"dsl_overview_status", "dsl_bonded_info", "dsl_negotiated_info", "dsl_error_counter_info",
                         "dsl_smart_status", "dsl_smart_status", "dsl_dr_info", "dsl_longtime_stats",
                         "dsl_longtime_stats", "dsl_spectrum_info", "dpm_status", "dpm_status", "dpm_status",
                         "dsl_equipment_info"}, all)
        support.log()
        support.fail_all()
        assert.are.same({"dsl_overview_status"}, calls_of(function() metrics.render() end))
        assert.are.same(1, #support.log())
        -- DPM alone failing: its control state is asked, the rest of it not.
        support.profile()
        support.inject("dpm_status", "", 0)
        local dpm = 0
        for _, name in ipairs(calls_of(function() metrics.render() end)) do
            if name == "dpm_status" then dpm = dpm + 1 end
        end
        assert.are.equal(1, dpm)
    end)

    -- A collector on a clock of its own: a query that keeps failing while the
    -- overview answers is asked again after 1, 2, 4 ... at most 60 minutes.
    it("pauses a query that keeps failing, growing to an hour, not ok meanwhile", function()
        local now = 0
        local c = metrics.collector({clock = function() return now end})
        support.inject("dpm_status", "", 0)
        local asked_at = {}
        for step = 0, 6 * 3600 / 15 do
            now = step * 15
            local dpm = 0
            for _, name in ipairs(calls_of(function() c:render() end)) do
                if name == "dpm_status" then dpm = dpm + 1 end
            end
            if dpm > 0 then asked_at[#asked_at + 1] = now / 60 end
            assert.is_true(dpm <= 1)
        end
        -- Minutes: 0, then +1, +2, +4, +8, +16, +32, +60, +60 ...
        assert.are.same({0, 1, 3, 7, 15, 31, 63, 123, 183, 243, 303}, asked_at)
        local e = exposition.read(c:render())
        assert.are.equal("0", e.series["dsl_collector_query_ok{query=dpm}"])
        assert.are.equal("1", e.series["dsl_collector_query_ok{query=equipment}"])
        -- A new line state asks everything again.
        support.inject("dsl_overview_status", support.record(60):i32(0, 5))
        now = now + 15
        local names = calls_of(function() c:render() end)
        assert.truthy(table.concat(names, " "):find("dpm_status", 1, true))
        -- And a query that answers again is asked at every scrape.
        support.profile()
        for _ = 1, 3 do
            now = now + 15
            e = exposition.read(c:render())
            assert.are.equal("1", e.series["dsl_collector_query_ok{query=dpm}"])
        end
    end)

    -- The system's clock as days and seconds (os.time() moves in steps of
    -- 128 s on single precision): the query is asked when due, not a second
    -- before, across midnight and across the moves of the collector's start.
    it("holds the pauses to the second on a clock of days and seconds", function()
        local now_day, now_second
        local function clock() return now_day, now_second end
        local function asked_at(c, day, second)
            now_day, now_second = day + math.floor(second / 86400), second % 86400
            for _, name in ipairs(calls_of(function() c:render() end)) do
                if name == "dpm_status" then return true end
            end
            return false
        end
        local function due_at(c, day, second, due)
            for _, t in ipairs(due) do
                if t > 0 then assert.is_false(asked_at(c, day, second + t - 1), "a second before " .. t) end
                assert.is_true(asked_at(c, day, second + t), "at " .. t)
            end
        end
        support.inject("dpm_status", "", 0)
        -- 0, +1, +2, +4 ... +60 minutes, then hourly
        local GROWING = {0, 60, 180, 420, 900, 1860, 3780, 7380, 10980, 14580}
        local HOURLY = {0, 3600, 7200, 10800, 14400, 18000}
        -- today, three hours before midnight
        due_at(metrics.collector({clock = clock}), 20821, 86400 - 3 * 3600, GROWING)
        -- 127 days after the first reading (the start moves at midnight, 3
        -- hours in), then 1000 days: the hourly pauses hold
        local c = metrics.collector({clock = clock})
        due_at(c, 20821, 0, GROWING)
        due_at(c, 20821 + 127, 86400 - 3 * 3600, HOURLY)
        due_at(c, 20821 + 1000, 86400 - 60, HOURLY)
        -- the default clock is the system's time
        local days, second = metrics.utc_clock()
        assert.is_true(second >= 0 and second < 86400 and second == math.floor(second))
        assert.is_true(math.abs(days * 86400 + second - os.time()) <= (require("luadsl.number").SINGLE and 256 or 1))
    end)

    it("keeps the log small over a day of scrapes every 15 s", function()
        local function day_of_log()
            local now = 0
            local c = metrics.collector({clock = function() return now end})
            support.log()
            local reported = 0
            for step = 1, 5760 do
                now = step * 15
                c:report(function() return function() reported = reported + 1 end end)
            end
            local bytes = 0
            for _, line in ipairs(support.log()) do bytes = bytes + #line + 1 end
            return bytes, reported
        end
        support.fail_all()
        local bytes, reported = day_of_log()
        assert.is_true(bytes <= 400000, bytes .. " bytes with the library failing every call")
        assert.is_true(bytes >= 5760 * 20, "one line per scrape: " .. bytes)
        assert.is_true(reported > 5760)
        support.profile()
        support.inject("dpm_status", "", 0)
        bytes = day_of_log()
        assert.is_true(bytes <= 100000, bytes .. " bytes with only DPM failing")
    end)

    it("gives no rate sample for a line in showtime whose rates are 0: no reading", function()
        -- line state (its low byte the state), rates, dsl_up, rate samples
        local cases = {
            {0x106, 0, 0, "1", {}},
            {6, 0, 0, "1", {}},
            {6, 50000, 10000, "1", {["line=1,direction=down"] = true, ["line=1,direction=up"] = true}},
            {0, 0, 0, "0", {["line=1,direction=down"] = true, ["line=1,direction=up"] = true}},
        }
        for _, case in ipairs(cases) do
            support.profile()
            support.inject("dsl_overview_status", support.record(60):i32(0, case[1]):u8(4, 7):u32(16, case[2])
                                                                   :u32(20, case[3]))
            local e = scrape()
            assert.are.equal(case[4], e.series["dsl_up{line=1}"], case[1])
            local got = {}
            for _, s in ipairs(e.samples) do
                if s.name == "dsl_actual_data_rate_bytes_per_second" then
                    got["line=" .. s.labels.line .. ",direction=" .. s.labels.direction] = true
                end
            end
            assert.are.same(case[5], got, case[1])
        end
    end)

    it("gives every series once and every family once per scrape, on every profile, scrape after scrape", function()
        for _, name in ipairs(support.profiles()) do
            support.profile(name)
            local c = metrics.collector()
            for round = 1, 3 do
                local e = exposition.read(c:render()) -- a second TYPE or sample of a series is a problem
                assert.are.same({}, e.problems, name .. ", scrape " .. round)
                local seen = {}
                for _, name_of_family in ipairs(e.families) do
                    assert.is_nil(seen[name_of_family], name_of_family)
                    seen[name_of_family] = true
                end
                if name == "vdsl2-17a" then -- the DPM's PLC devices, one series per flag
                    local flags = {}
                    for _, sample in ipairs(e.samples) do
                        if sample.name == "dsl_dpm_plc_devices" then flags[#flags + 1] = sample.labels.flag end
                    end
                    table.sort(flags)
                    assert.are.same({"configurable", "configured", "interfering", "lost"}, flags)
                end
            end
        end
    end)

    it("gives two lines without bonding each its own figures", function()
        support.profile("two-lines")
        support.inject("dsl_bonded_info", support.record(68):u8(2, 0))
        local named = require("luadsl.values").fetch()
        local e = scrape()
        assert.are.equal(0, tonumber(e.series["dsl_bonding_active{}"]))
        local seen = {}
        for l = 1, 2 do
            local line, o = tostring(l), luadsl.getOverviewStatus(l, "DS")
            local function at(name, direction)
                return tonumber(e.series[exposition.key(name, {line = line, direction = direction})])
            end
            local figures = {at("dsl_actual_data_rate_bytes_per_second", "down"),
                             at("dsl_attainable_data_rate_bytes_per_second", "up"),
                             at("dsl_errored_seconds_total", "down")}
            near(o.ACT_DATA_RATE_DS * 125, figures[1], "line " .. line .. " actual rate")
            near(named[l].attainable_rate.us * 125, figures[2], "line " .. line .. " attainable rate")
            near(named[l].es.ds, figures[3], "line " .. line .. " ES")
            seen[l] = table.concat(figures, " ")
        end
        assert.are_not.equal(seen[1], seen[2]) -- the fixture's lines differ
    end)

    it("gives data of one direction in that direction alone: upstream-only retransmissions, resyncs", function()
        -- the long-time record: hour 5 of Monday, the upstream retransmission flag alone; every
        -- hourly slot (24 bytes from byte 8) 1 resync, 2 CRC errors and 3 uncorrected upstream
        local lt = support.record(4040):u16(0, 5):u16(2, 1):u8(4, 1):u8(5, 0)
        for slot = 0, 167 do
            local at = 8 + slot * 24
            lt:u16(at, 1):i32(at + 8, 0):i32(at + 12, 2):i32(at + 16, 3):i32(at + 20, 99)
        end
        support.inject("dsl_longtime_stats", lt)
        -- the error counters: line 1 valid, the optional rows of the upstream alone
        local counters = support.record(236):u16(0, 1):u8(4 + 72, 1):u8(4 + 64, 1):u8(4 + 65, 0)
        counters:i32(4 + 56, 11):i32(4 + 48, 12):i32(4 + 60, 98):i32(4 + 52, 97)
        support.inject("dsl_error_counter_info", counters)
        local e = scrape()
        local function series(name)
            local out = {}
            for _, sample in ipairs(e.samples) do
                if sample.name == name then out[sample.labels.direction or "none"] = tonumber(sample.value) end
            end
            return out
        end
        assert.are.same({up = 72}, series("dsl_retransmission_uncorrected_last_24h"))
        assert.are.same({up = 3}, series("dsl_retransmission_uncorrected_last_hour"))
        assert.are.same({down = 0, up = 48}, series("dsl_crc_errors_last_24h"))
        assert.are.same({none = 24}, series("dsl_resyncs_last_24h"))
        assert.are.same({none = 1}, series("dsl_resyncs_last_hour"))
        assert.are.same({up = 11}, series("dsl_retransmission_corrected_total"))
        assert.are.same({up = 12}, series("dsl_retransmission_uncorrected_total"))
    end)

    it("takes the line as down when the overview fails while the others answer, and all back after", function()
        local c = metrics.collector()
        support.inject("dsl_overview_status", "", 0)
        support.calls()
        local e = exposition.read(c:render())
        assert.are.same({}, e.problems)
        local asked = {}
        for i, line in ipairs(support.calls()) do asked[i] = line:match("^libbb_get_([%w_]+)") end
        assert.are.same({"dsl_overview_status"}, asked)
        assert.are.equal("0", e.series["dsl_up{line=1}"])
        for key, value in pairs(e.series) do
            if key:find("^dsl_collector_query_ok") then assert.are.equal("0", value, key) end
            assert.is_truthy(key:find("^dsl_up{") or key:find("^dsl_collector_query_ok{"), key)
        end
        support.profile() -- the overview answers again: everything is asked, nothing paused
        e = exposition.read(c:render())
        assert.are.equal("1", e.series["dsl_up{line=1}"])
        for key, value in pairs(e.series) do
            if key:find("^dsl_collector_query_ok") then assert.are.equal("1", value, key) end
        end
    end)

    -- An overview record: in showtime for `seconds` (VDSL2, annex B), or in
    -- another state for that long.
    local function overview(state, seconds)
        return support.record(60):i32(0, state):u8(4, state == 6 and 7 or 0):u8(48, 2):i32(52, seconds)
                                 :i32(56, state == 6 and seconds or 0)
    end

    -- The two routes a scrape remembers the one before on: a collector, and
    -- one-shot scrapes each given the text written before (as luadsl-dump
    -- --prometheus FILE does). make(clock) gives a function doing one scrape.
    local ROUTES = {
        collector = function(clock)
            local c = metrics.collector({clock = clock})
            return function() return exposition.read(c:render()) end
        end,
        ["one-shot"] = function(clock)
            local previous
            return function()
                previous = metrics.render({clock = clock, previous = previous})
                return exposition.read(previous)
            end
        end,
    }
    local START = "dsl_showtime_start_timestamp_seconds{line=1}"

    -- The test's time t in seconds from the start of day 19675 (1699920000
    -- s since 1970), on a clock of whole days and seconds into the day (as
    -- single precision holds a time of today to the second) and, where this
    -- Lua holds today's time in seconds (double), on a clock of seconds.
    local CLOCKS = {
        ["days and seconds"] = function(t)
            local d = math.floor(t / 86400)
            return 19675 + d, t - d * 86400
        end,
    }
    if not require("luadsl.number").SINGLE then CLOCKS.seconds = function(t) return 1699920000 + t end end

    it("keeps the start of a showtime one number throughout it, on both routes", function()
        for route, make in pairs(ROUTES) do for clock_kind, clock in pairs(CLOCKS) do
            route = route .. ", a clock of " .. clock_kind
            local t = 80000
            local scrape_now = make(function() return clock(t) end)
            -- Two hours of scrapes every 15 s (past midnight). The device's
            -- seconds and the clock are read apart: a second off now and
            -- then, and its clock runs 0.05 % fast.
            local up_at = t - 100
            local starts = {}
            for k = 1, 480 do
                t = up_at + 100 + 15 * k
                local jitter = k % 3 == 0 and 1 or k % 7 == 0 and -1 or 0
                support.inject("dsl_overview_status", overview(6, math.floor((t - up_at) * 2001 / 2000) + jitter))
                starts[scrape_now().series[START] or "none"] = true
            end
            assert.are.same({["1699999900"] = true}, starts, route)
            -- A resync: no start while in handshake, then the new one (the
            -- next day), kept.
            t = t + 15
            support.inject("dsl_overview_status", overview(4, 3))
            assert.is_nil(scrape_now().series[START], route)
            starts = {}
            for _ = 1, 20 do
                t = t + 15
                support.inject("dsl_overview_status", overview(6, t - (up_at + 7300)))
                starts[scrape_now().series[START]] = true
            end
            assert.are.same({["1700007200"] = true}, starts, route)
            -- The collector keeps it over a scrape the library does not
            -- answer too (a file written then has no start to keep).
            if route:find("^collector") then
                support.fail_all()
                t = t + 15
                assert.is_nil(scrape_now().series[START], route)
                support.profile()
                support.inject("dsl_overview_status", overview(6, t + 16 - (up_at + 7300)))
                t = t + 15
                assert.are.equal("1700007200", scrape_now().series[START], route)
            end
        end end
    end)

    -- A time as text, digit by digit (days * 86400 + seconds), in either
    -- number model, and read back from a text written before.
    it("writes a time to the second and reads it back", function()
        local cases = {{0, 5, "5"}, {19675, 3600, "1699923600"}, {20000, 86399, "1728086399"},
                       {24855, 11647, "2147483647"}, {99, 0, "8553600"}}
        for _, c in ipairs(cases) do
            assert.are.equal(c[3], metrics.time_text(c[1], c[2]))
            local memory = metrics.memory_of("# x\ndsl_showtime_start_timestamp_seconds{line=\"1\"} " .. c[3] .. "\n")
            assert.are.same({c[1], c[2]}, memory.start[1], c[3])
        end
    end)

    -- A day of a line that flaps and a library that fails now and then, a
    -- scrape a minute: the series are those of a scrape in showtime (state
    -- sets included), none beside them.
    it("keeps to the series of a line in showtime over a day of flaps and failures", function()
        local PHASES = {"vdsl2-17a", "training", "vdsl2-17a", "no-cable", "fail", "training"}
        for route, make in pairs(ROUTES) do
            local now = 1700000000
            local scrape_now = make(function() return now end)
            support.profile()
            local in_showtime = scrape_now().series
            local seen, count = {}, 0
            for k = 1, 1440 do
                now = now + 60
                local phase = PHASES[math.floor(k / 7) % #PHASES + 1]
                support.profile(phase ~= "fail" and phase or nil)
                if phase == "fail" then support.fail_all() end
                for key in pairs(scrape_now().series) do
                    if not seen[key] then
                        seen[key] = true
                        count = count + 1
                        assert(in_showtime[key], route .. ": a series beside those in showtime: " .. key .. " (" ..
                               phase .. ")")
                    end
                end
            end
            local all = 0
            for _ in pairs(in_showtime) do all = all + 1 end
            assert.is_true(count <= all)
            io.stderr:write("metrics_test: ", route, ": ", count, " distinct series over a day of flaps\n")
        end
    end)

    it("reports a bonded pair's line 2 that drops as down, on both routes", function()
        finally(function() support.record_files() end)
        for route, make in pairs(ROUTES) do
            support.record_files()
            support.profile("two-lines")
            local scrape_now = make(os.time)
            assert.are.equal("1", scrape_now().series["dsl_up{line=2}"], route)
            -- Line 2 in handshake: bonding no longer active, the value lists
            -- (failing here) count one line.
            support.profile()
            support.record_files({dsl_overview_status = {[0] = overview(6, 5400), [1] = overview(4, 3)},
                                  dsl_bonded_info = support.record(68)})
            local e = scrape_now()
            assert.are.equal("1", e.series["dsl_up{line=1}"], route)
            assert.are.equal("0", e.series["dsl_up{line=2}"], route)
            assert.are.equal("1", e.series["dsl_line_state{line=2,state=HS}"], route)
            assert.are.equal("1", e.series["dsl_collector_query_ok{line=2,query=overview}"], route)
            -- A line 2 whose overview gives nothing is no line.
            support.record_files({dsl_overview_status = {[0] = overview(6, 5400)},
                                  dsl_bonded_info = support.record(68)})
            e = scrape_now()
            assert.is_nil(e.series["dsl_up{line=2}"], route)
            assert.is_nil(scrape_now().series["dsl_up{line=2}"], route)
        end
    end)

    -- In a process of its own, as a script that requires only the package.
    it("loads the module for a scrape itself, or says that it cannot", function()
        local stage = support.STAGE
        local chunk = "package.path = '" .. stage .. "/share/lua/5.1/?.lua;' .. package.path " ..
                      "package.cpath = CPATH " ..
                      "local m = require 'luadsl.metrics' " ..
                      "local ok, r = pcall(m[arg[1]]) " ..
                      "if not ok then io.write('error: ', r) " ..
                      "elseif type(r) == 'string' then io.write(r:match('\\ndsl_up{line=\"1\"} %d')) " ..
                      "else io.write(type(r)) end"
        local with = chunk:gsub("CPATH", "'" .. stage .. "/lib/lua/5.1/?.so;' .. package.cpath")
        local without = chunk:gsub("CPATH", "'" .. support.TMP .. "/nothing/?.so'")
        for _, c in ipairs({{"render", "\ndsl_up{line=\"1\"} 1"}, {"collect", "table"}, {"fetch", "table"}}) do
            local script = support.path("load.lua")
            support.write(script, with)
            local out, err = support.run("env -u LIBBB_SIM_DIR lua5.1 " .. support.quote(script) .. " " .. c[1])
            assert.are.equal(c[2], out, c[1] .. ": " .. err)
            support.write(script, without)
            out, err = support.run("lua5.1 " .. support.quote(script) .. " " .. c[1])
            assert.truthy(out:find("^error: .*luadsl.metrics: the module libluadsl is not loaded and cannot be " ..
                                   "loaded %(module 'libluadsl' not found"), c[1] .. ": " .. out .. err)
        end
    end)
end)
