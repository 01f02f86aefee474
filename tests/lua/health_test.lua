-- luadsl.health against the stand-ins: every finding from crafted records,
-- at its threshold and just short of it, per direction; the verdicts of the
-- simulated profiles; records without figures; the options; the calls it
-- makes.
local support = require "support"
local health = require "luadsl.health"

-- ---- crafted records ---------------------------------------------------------------
-- A quiet line in showtime: VDSL2, 10 h up, 50/10 Mbit/s of 60/12
-- attainable, 10 dB margin both ways, 10 dB attenuation, no errors, hourly
-- margins of 10 dB, no resync, no tap, no RFI, no cable fault. Each field
-- a case changes is named.
local function line_records(f)
    f = f or {}
    local function get(name, default) if f[name] == nil then return default end return f[name] end
    local mode = get("mode", 7)
    local r = {}
    r.dsl_overview_status = support.record(60):i32(0, get("state", 6)):u8(4, mode):u8(48, 2)
        :u32(16, get("rate_ds", 50000)):u32(20, get("rate_us", 10000))
        :i32(52, get("time_in_state", 36000)):i32(56, get("showtime", 36000))
    local neg = support.record(168):i32(0, -1):u8(4, mode)
        :u32(16, get("attainable_ds", 60000)):u32(20, get("attainable_us", 12000))
        :i32(28, get("margin_ds", 10)):i32(32, get("margin_us", 10))
        :u16(148, get("attenuation_ds", 10)):u16(150, get("attenuation_us", 10))
        :u8(48, get("rtx_us", 0)):u8(49, get("rtx_ds", 0))
    r.dsl_negotiated_info = support.record(340):u16(0, 1):place(4, neg):i32(172, -1)
    local err = support.record(116):u32(0, get("ses_us", 0)):u32(4, get("ses_ds", 0))
        :u32(8, get("es_us", 0)):u32(12, get("es_ds", 0))
        :u32(16, get("crc_min_us", 0)):u32(20, get("crc_min_ds", 0))
        :u32(32, get("rtx_unc_min_us", 0)):u32(36, get("rtx_unc_min_ds", 0))
        :u8(64, get("rtx_us", 0)):u8(65, get("rtx_ds", 0)):i32(68, -1):u8(72, 1)
    r.dsl_error_counter_info = support.record(236):u16(0, 1):place(4, err):i32(188, -1)
    -- the current slot: Sunday 00:00; entry k >= 2 is Saturday (25 - k):00
    local lt = support.record(4040):u8(4, get("rtx_us", 0)):u8(5, get("rtx_ds", 0))
    local function slot(k) if k == 1 then return 8 end return 8 + 576 * 6 + 24 * (25 - k) end
    for k = 1, 168 do
        local at = k <= 24 and slot(k) or nil
        if at then
            lt:s16(at + 4, 100):s16(at + 6, 100)
        end
    end
    for k, v in pairs(get("hourly", {})) do
        local at = slot(k)
        if v.resync then lt:u16(at, v.resync) end
        if v.margin_ds then lt:s16(at + 4, v.margin_ds) end
        if v.margin_us then lt:s16(at + 6, v.margin_us) end
        if v.crc_ds then lt:i32(at + 8, v.crc_ds) end
        if v.crc_us then lt:i32(at + 12, v.crc_us) end
        if v.unc_us then lt:i32(at + 16, v.unc_us) end
        if v.unc_ds then lt:i32(at + 20, v.unc_ds) end
    end
    r.dsl_longtime_stats = lt
    local sp = support.record(6352):i32(0, get("state", 6)):u8(4, mode):u32(8, 10000):u32(12, 10000)
        :u16(48, 8):u16(50, 512):u16(56, 8):u16(54, 512)
    if f.tap then sp:u32(76, 400):u32(80, 80):u32(84, f.tap[1]):u32(88, f.tap[2]) end
    for i, tone in ipairs(get("rfi", {})) do sp:u16(6344 + 2 * (i - 1), tone) end
    r.dsl_spectrum_info = sp
    r.dsl_dr_info = support.record(12):u8(0, 1):i32(4, get("fault", 0)):i32(8, 60)
    local smart = support.record(24)
    if f.expected_ds or f.expected_us then
        smart:u8(0, 1):u32(4, get("expected_us", 0)):u32(8, get("expected_ds", 0))
    end
    r.dsl_smart_status = smart
    return r
end

local function feed(records)
    support.profile()
    for call, record in pairs(records) do
        if type(record) == "table" and record.rc then support.inject(call, "", record.rc)
        else support.inject(call, record) end
    end
end

-- The judgement of line 1 of the records; health.holds, which the metrics
-- read, must give each code's worst severity of it.
local function judged(fields, opts)
    feed(line_records(fields))
    local results = health.results(opts)
    local line = health.judge(results, opts)[1]
    assert.are.same(health.by_code(line.findings), health.holds(results, 1, opts))
    return line
end

-- The findings of `code` (and direction, and severity) in a line's report.
local function found(line, code, direction, severity)
    local list = {}
    for _, f in ipairs(line.findings) do
        if f.code == code and (direction == nil or f.direction == direction) and
           (severity == nil or f.severity == severity) then
            list[#list + 1] = f
        end
    end
    return list
end

local function codes(line)
    local list = {}
    for _, f in ipairs(line.findings) do list[#list + 1] = f.code .. (f.direction and ":" .. f.direction or "") end
    return list
end

local function figure(f, name)
    for _, x in ipairs(f.figures) do if x.name == name then return x end end
    return nil
end

before_each(function() support.reset() end)

describe("luadsl.health on crafted records", function()
    it("finds nothing on a quiet line in showtime", function()
        local line = judged({})
        assert.are.same({}, codes(line))
        assert.are.equal("good", line.verdict)
    end)

    -- code, direction, fields that fire it, fields just short of it, the
    -- figure that must hold what was fed {name, value, unit}, the threshold
    -- {name, value}, and its severity where the code has more than one.
    local CASES = {
        {"margin_low", "ds", {margin_ds = 5}, {margin_ds = 6}, {"snr_margin", 5, "dB"}, {"margin_target", 6},
         "attention"},
        {"margin_low", "us", {margin_us = 5}, {margin_us = 6}, {"snr_margin", 5, "dB"}, {"margin_target", 6},
         "attention"},
        {"margin_low", "ds", {margin_ds = 0}, {margin_ds = 1}, {"snr_margin", 0, "dB"}, {"margin_minimum", 1}, "poor"},
        {"margin_low", "us", {margin_us = -2}, {margin_us = 1}, {"snr_margin", -2, "dB"}, {"margin_minimum", 1},
         "poor"},
        {"margin_dips", "ds", {hourly = {[7] = {margin_ds = 70}}}, {hourly = {[7] = {margin_ds = 71}}},
         {"margin_min_hourly", 7, "dB"}, {"margin_dip", 3}, "attention"},
        {"margin_dips", "us", {hourly = {[9] = {margin_us = 70}}}, {hourly = {[9] = {margin_us = 71}}},
         {"margin_dip", 3, "dB"}, {"margin_dip", 3}, "attention"},
        {"margin_dips", "ds", {hourly = {[3] = {margin_ds = 9}}}, {hourly = {[3] = {margin_ds = 10}}},
         {"margin_min_hourly", 0.9, "dB"}, {"margin_minimum", 1}, "poor"},
        {"margin_dips", "us", {hourly = {[3] = {margin_us = -5}}}, {hourly = {[3] = {margin_us = 10}}},
         {"margin_min_hourly", -0.5, "dB"}, {"margin_minimum", 1}, "poor"},
        -- 10 h in showtime: 1440 errored seconds are 144 an hour
        {"errored_seconds", "ds", {es_ds = 1440}, {es_ds = 1439}, {"es_per_hour", 144, "/h"}, {"es_per_hour", 144}},
        {"errored_seconds", "us", {es_us = 1440, rtx_us = 1}, {es_us = 1439, rtx_us = 1}, {"es", 1440},
         {"es_per_hour", 144}},
        {"severely_errored_seconds", "ds", {ses_ds = 72}, {ses_ds = 71}, {"ses_per_hour", 7.2, "/h"},
         {"ses_per_hour", 7.2}},
        {"severely_errored_seconds", "us", {ses_us = 72, rtx_us = 1}, {ses_us = 71, rtx_us = 1},
         {"showtime", 36000, "s"}, {"ses_per_hour", 7.2}},
        -- 2.4 a minute (hundredths 240) are 144 an hour; the list shows one
        -- decimal, so 2.3 is the rate just short of it
        {"crc_errors", "ds", {crc_min_ds = 240}, {crc_min_ds = 230}, {"crc_per_hour", 144, "/h"},
         {"crc_per_hour", 144}},
        {"crc_errors", "us", {crc_min_us = 240}, {crc_min_us = 230}, {"retransmission", false}, {"crc_per_hour", 144}},
        {"crc_errors", "ds", {crc_min_ds = 240, rtx_ds = 1}, {crc_min_ds = 230, rtx_ds = 1}, {"retransmission", true},
         {"crc_per_hour", 144}},
        {"rtx_uncorrected", "ds", {rtx_unc_min_ds = 240, rtx_ds = 1}, {rtx_unc_min_ds = 230, rtx_ds = 1},
         {"rtx_uncorrected_per_hour", 144, "/h"}, {"rtx_uncorrected_per_hour", 144}},
        {"rtx_uncorrected", "us", {rtx_unc_min_us = 240, rtx_us = 1}, {rtx_unc_min_us = 230, rtx_us = 1},
         {"from", "rtx_uncorrected_per_minute"}, {"rtx_uncorrected_per_hour", 144}},
        {"resyncs_last_hour", nil, {hourly = {[2] = {resync = 1}}}, {hourly = {[1] = {resync = 1}}},
         {"resyncs", 1}, {"resyncs_hour", 1}},
        {"resyncs_last_day", nil, {hourly = {[3] = {resync = 2}, [24] = {resync = 1}}},
         {hourly = {[3] = {resync = 2}}}, {"resyncs", 3}, {"resyncs_day", 3}},
        {"rate_above_attainable", "ds", {rate_ds = 60001}, {rate_ds = 60000}, {"actual_rate", 60001, "kbit/s"},
         {"attainable_rate", 60000}},
        {"rate_above_attainable", "us", {rate_us = 12001}, {rate_us = 12000}, {"attainable_rate", 12000, "kbit/s"},
         {"attainable_rate", 12000}},
        {"rate_far_below_attainable", "ds", {rate_ds = 29999}, {rate_ds = 30000}, {"actual_rate", 29999, "kbit/s"},
         {"rate_below_attainable", 0.5}},
        {"rate_far_below_attainable", "us", {rate_us = 5999}, {rate_us = 6000}, {"attainable_rate", 12000, "kbit/s"},
         {"rate_below_attainable", 0.5}},
        -- 50000 is below 0.9 x 55556, not below 0.9 x 55555
        {"rate_below_expected", "ds", {expected_ds = 55556}, {expected_ds = 55555}, {"expected_rate", 55556, "kbit/s"},
         {"rate_below_expected", 0.9}},
        {"rate_below_expected", "us", {expected_us = 11112}, {expected_us = 11111}, {"actual_rate", 10000, "kbit/s"},
         {"rate_below_expected", 0.9}},
        {"long_line", "ds", {attenuation_ds = 30}, {attenuation_ds = 29}, {"attenuation", 30, "dB"},
         {"attenuation_vdsl2", 30}},
        {"long_line", "us", {mode = 6, attenuation_us = 50}, {mode = 6, attenuation_us = 49}, {"mode", "ADSL"},
         {"attenuation_adsl", 50}},
        {"long_line", "ds", {mode = 8, attenuation_ds = 15}, {mode = 8, attenuation_ds = 14}, {"mode", "G.fast"},
         {"attenuation_gfast", 15}},
        {"cable_fault", nil, {fault = 1}, {fault = 0}, {"cable_fault_distance", 1, "m"}},
        {"bridge_taps", nil, {tap = {600, 20}}, {tap = {500, 500}}, {"loss_ds", 600}},
        {"rfi_tones", nil, {rfi = {800, 4}}, {rfi = {4}}, {"rfi_positions", "100"}},
    }

    it("gives each finding at its threshold, not short of it, with the figures it rests on", function()
        for _, c in ipairs(CASES) do
            local code, dir, fire, quiet, fig, limit = c[1], c[2], c[3], c[4], c[5], c[6]
            local severity = c[7] or health.SEVERITY_OF[code]
            local what = code .. " " .. tostring(dir) .. " " .. severity
            local line = judged(fire)
            local list = found(line, code, dir)
            assert.are.equal(1, #list, what .. ": " .. table.concat(codes(line), " "))
            local f = list[1]
            assert.are.equal(severity, f.severity, what)
            assert.are.equal(dir, f.direction, what)
            local x = figure(f, fig[1])
            assert.is_not_nil(x, what .. " has no figure " .. fig[1])
            assert.are.equal(fig[2], x.value, what .. " " .. fig[1])
            if fig[3] then assert.are.equal(fig[3], x.unit, what .. " unit") end
            if limit then
                assert.are.equal(limit[1], f.threshold.name, what)
                assert.are.equal(limit[2], f.threshold.value, what)
            end
            assert.is_string(f.text)
            assert.falsy(f.text:find("?", 1, true), what .. ": " .. f.text)
            assert.are.same({}, found(judged(quiet), code, dir, severity), what .. " just short of it")
        end
    end)

    it("says what each state out of showtime means, with the time in it", function()
        -- the state's code, and the sentence it is said with
        local STATES = {{0, "IDLE", "line_idle"}, {1, "INIT", "line_training"}, {2, "NO_CABLE", "line_no_cable"},
                        {3, "YES_CABLE", "line_training"}, {4, "HS", "line_training"}, {5, "RTDL", "line_training"},
                        {9, "NONE", "line_state_unknown"}}
        for _, s in ipairs(STATES) do
            local line = judged({state = s[1], time_in_state = 42})
            assert.are.same({"line_down"}, codes(line), s[2])
            local f = line.findings[1]
            assert.are.equal("down", line.verdict)
            assert.are.equal(42, figure(f, "time_in_state").value)
            assert.are.equal(s[2], figure(f, "state").value)
            local meaning = health.TEXTS.states[s[2]]
            assert.are.equal(health.TEXTS[s[3]]:gsub("%${state}", meaning):gsub("%${time_in_state}", "42 s"), f.text)
            -- out of showtime the rates (0) and the counters are not judged
            assert.are.same({}, found(line, "rate_far_below_attainable"))
        end
    end)

    it("takes CRC and uncorrected errors from the last complete hour without the error counters", function()
        local records = line_records({hourly = {[2] = {crc_ds = 144, unc_us = 144}, [1] = {crc_us = 999}},
                                      rtx_us = 1})
        records.dsl_error_counter_info = {rc = 0}
        feed(records)
        local line = health.fetch()[1]
        assert.are.same({"crc_errors:ds", "rtx_uncorrected:us"}, codes(line))
        assert.are.equal("last_hour", figure(line.findings[1], "from").value)
        records = line_records({hourly = {[2] = {crc_ds = 143, unc_us = 143}}, rtx_us = 1})
        records.dsl_error_counter_info = {rc = 0}
        feed(records)
        assert.are.same({}, codes(health.fetch()[1]))
    end)

    it("judges counts per hour only after 15 minutes in showtime, and margins of whole hours in it", function()
        local early = judged({showtime = 899, es_ds = 1000, ses_ds = 1000, hourly = {[1] = {margin_ds = 0}}})
        assert.are.same({}, codes(early))
        local at = judged({showtime = 900, es_ds = 36, ses_ds = 2})
        assert.are.same({"severely_errored_seconds:ds", "errored_seconds:ds"}, codes(at))
        -- 2 h up: the hours before it (entry 3 on) say nothing of this showtime
        assert.are.same({}, codes(judged({showtime = 7200, hourly = {[3] = {margin_ds = 0}}})))
        assert.are.same({"margin_dips:ds"},
                        codes(judged({showtime = 7200, hourly = {[2] = {margin_ds = 0}}})))
    end)

    it("takes the worst severity as the verdict, information as good", function()
        assert.are.equal("good", judged({tap = {600, 20}, rfi = {800}}).verdict)
        assert.are.equal("attention", judged({margin_ds = 5, tap = {600, 20}}).verdict)
        assert.are.equal("poor", judged({margin_ds = 5, ses_us = 100}).verdict)
    end)
end)

describe("luadsl.health without figures", function()
    it("gives no finding and no error when every call fails or every record is empty", function()
        support.fail_all()
        local report = health.fetch()
        assert.are.same({}, report[1].findings)
        assert.are.equal("unknown", report[1].verdict)
        -- records that answer with nothing in them
        feed({dsl_overview_status = {rc = 0}, dsl_negotiated_info = support.record(340),
              dsl_error_counter_info = support.record(236), dsl_spectrum_info = support.record(6352):i32(0, 5),
              dsl_longtime_stats = {rc = 0}, dsl_dr_info = {rc = 0}, dsl_smart_status = support.record(24)})
        for _, results in ipairs({health.results({lines = 1}), {line = {{}}}, {line = {{overview = {},
                                                                                          longtime = {DS = {}}}}}}) do
            -- health.results stops after the failing overview: its lines as given
            results.negotiated = luadsl.getNegotiatedValues()
            results.errors = luadsl.getErrorCounters()
            results.line[1].spectrum = luadsl.getSpectrum(1, "DS")
            local r = health.judge(results)
            assert.are.same({}, r[1].findings)
            assert.are.equal("unknown", r[1].verdict)
        end
        assert.are.same({}, health.judge({}))
        assert.are.same({}, health.judge(nil))
    end)

    it("reads no figure that is not a number as one", function()
        local r = health.judge({line = {{overview = {STATE = "SHOWTIME", SHOWTIME = 0 / 0, ACT_DATA_RATE_DS = "x"},
                                         diagnosis = {CABLE_NOK_DISTANCE = math.huge},
                                         spectrum = {BRIDGE_TAPS = {STATS = {TOTAL_BTS = "3"}}},
                                         longtime = {DS = {DAY_PER_HOUR_STAT_RESYNC = {{"su", 0, "1"}, {}}}}}}})
        assert.are.same({}, r[1].findings)
        assert.are.equal("good", r[1].verdict)
    end)
end)

describe("luadsl.health on the simulated profiles", function()
    -- Checked by hand once against each profile's figures (luadsl-dump
    -- --profile NAME): verdict and codes per line.
    local PROFILES = {
        {"vdsl2-17a", {{"good", {"bridge_taps", "rfi_tones"}}}},
        {"vdsl2-35b", {{"good", {"bridge_taps", "rfi_tones"}}}},
        {"adsl2plus-annex-b", {{"good", {"bridge_taps", "rfi_tones"}}}},
        {"adsl2plus-annex-j", {{"good", {"bridge_taps", "rfi_tones"}}}},
        {"gfast-212a", {{"good", {"bridge_taps", "rfi_tones"}}}},
        {"two-lines", {{"good", {"bridge_taps", "rfi_tones"}}, {"good", {"bridge_taps", "rfi_tones"}}}},
        {"training", {{"down", {"line_down"}}}},
        {"no-cable", {{"down", {"line_down", "cable_fault"}}}},
    }
    -- The simulated line resynchronised when its showtime began (a line in
    -- showtime) or when it dropped (a line out of it), and its hourly slots
    -- follow the clock: when that moment falls in the last complete hour,
    -- resyncs_last_hour holds too (an hour later it no longer does).
    local function resync_last_hour(ov, now)
        local ago = ov.STATE == "SHOWTIME" and ov.SHOWTIME or ov.TIME_IN_STATE
        local at, before = os.date("*t", now - ago), os.date("*t", now - 3600)
        return at.yday == before.yday and at.hour == before.hour
    end
    local ORDER = {}
    for i, c in ipairs(health.CODES) do ORDER[c[1]] = i end

    it("gives each profile its verdict and reasons", function()
        for _, p in ipairs(PROFILES) do
            support.profile(p[1])
            local results, report, now
            repeat
                now = os.time()
                results = health.results()
                report = health.judge(results)
            until os.date("%H", os.time()) == os.date("%H", now)
            for l, expected in ipairs(p[2]) do
                local verdict, want = expected[1], {unpack(expected[2])}
                if resync_last_hour(results.line[l].overview, now) then
                    if verdict == "good" then verdict = "attention" end
                    want[#want + 1] = "resyncs_last_hour"
                    table.sort(want, function(a, b) return ORDER[a] < ORDER[b] end)
                end
                assert.are.equal(verdict, report[l].verdict, p[1] .. " line " .. l)
                assert.are.same(want, codes(report[l]), p[1] .. " line " .. l)
            end
            assert.is_nil(report[#p[2] + 1], p[1])
        end
    end)
end)

describe("luadsl.health's calls and options", function()
    local calls_of = support.calls_during

    it("asks only the queries it reads, and judging asks nothing", function()
        assert.are.same({"dsl_overview_status", "dsl_negotiated_info", "dsl_error_counter_info",
                         "dsl_longtime_stats", "dsl_longtime_stats", "dsl_smart_status", "dsl_smart_status",
                         "dsl_spectrum_info", "dsl_dr_info"}, calls_of(function() health.fetch() end))
        support.fail_all()
        assert.are.same({"dsl_overview_status"}, calls_of(function() health.fetch() end))
        support.profile()
        local results = health.results()
        assert.are.same({}, calls_of(function() health.judge(results) end))
    end)

    it("leaves the results as they were", function()
        support.profile("no-cable")
        local results = health.results()
        local before = support.copy(results)
        health.judge(results)
        assert.are.same(before, results)
    end)

    it("holds the figures against the thresholds and texts given", function()
        local texts = {margin_below_target = "${direction}: ${snr_margin} < ${threshold}",
                       directions = {ds = "Abwärts"}}
        local line = judged({margin_ds = 7}, {thresholds = {margin_target = 8}, texts = texts})
        assert.are.equal("Abwärts: 7 dB < 8 dB", found(line, "margin_low")[1].text)
        -- rates in kbit/s whatever unit the library delivers them in
        line = judged({rate_ds = 60001}, {units = {rate = 1000 / 8 * 1000}})
        assert.are.equal(60001000, figure(found(line, "rate_above_attainable")[1], "actual_rate").value)
        for _, bad in ipairs({"x", {thresholds = {nonsense = 1}}, {thresholds = {margin_target = "6"}},
                              {texts = 1}, {units = {rate = "fast"}}}) do
            assert.has_error(function() health.judge({}, bad) end)
        end
    end)
end)

describe("luadsl.health in every output", function()
    -- Records with findings of each kind: a direction, none, information.
    local FIELDS = {margin_ds = 5, ses_us = 100, tap = {600, 20}, rfi = {800}, hourly = {[2] = {resync = 1}}}
    local EXPECTED = {"margin_low:ds", "severely_errored_seconds:us", "resyncs_last_hour", "bridge_taps",
                      "rfi_tones"}

    after_each(function() support.record_files() end)

    local function sorted(list)
        table.sort(list)
        return list
    end
    -- "code (dir): ..." or "code: ..." as the page's evidence, the text's
    -- and the report's finding rows write them.
    local function code_of(s)
        local code, dir = s:match("^([%w_]+) %((%a%a)%):")
        if code then return code .. ":" .. dir end
        return s:match("^([%w_]+):")
    end

    it("shows the same findings on the page, in the text, the JSON, the report and the metrics", function()
        local records = line_records(FIELDS)
        feed(records)
        assert.are.same(EXPECTED, codes(health.fetch()[1]))
        local want = sorted(EXPECTED)

        local page = require("luadsl.page").render({line = 1})
        local shown = {}
        for evidence in page:gmatch('<span class="evidence">([^<]*)</span>') do
            shown[#shown + 1] = code_of(evidence)
        end
        assert.are.same(want, sorted(shown), "page")
        assert.truthy(page:find('<div class="health verdict-poor">', 1, true))

        support.record_files(records)
        local out, err, status = support.run("luadsl-dump")
        assert.are.same({"", 0}, {err, status})
        assert.are.equal("== Line health (line 1) ==", out:match("^[^\n]*"))
        local text = {}
        for row in out:gmatch("\n  %- %[%a+%] ([^\n]*)") do text[#text + 1] = code_of(row) end
        assert.are.same(want, sorted(text), "text form")

        out = support.run("luadsl-dump --json")
        local document = require("cjson").decode(out)
        local json = {}
        for _, f in ipairs(document.health["1"].findings) do
            json[#json + 1] = f.code .. (f.direction and ":" .. f.direction or "")
        end
        assert.are.same(want, sorted(json), "JSON")
        assert.are.equal("poor", document.health["1"].verdict)

        out = support.run("luadsl-dump --report")
        local report = {}
        for row in out:gmatch("\n  %- %[%a+%] ([^\n]*)") do report[#report + 1] = code_of(row) end
        assert.are.same(want, sorted(report), "report")

        out = support.run("luadsl-dump --prometheus")
        local metrics, codes_only = {}, {}
        for code, severity in out:gmatch('dsl_health_finding{line="1",code="([%w_]+)",severity="(%a+)"} 1\n') do
            if severity ~= "none" then metrics[#metrics + 1] = code .. ":" .. severity end
        end
        for _, f in ipairs(health.fetch()[1].findings) do
            codes_only[#codes_only + 1] = f.code .. ":" .. f.severity
        end
        assert.are.same(sorted(codes_only), sorted(metrics), "metrics")
    end)

    it("reports the figures and no identifier unless asked", function()
        support.profile()
        local equipment = luadsl.getEquipmentInfo(1, "DS")
        support.record_files(line_records({margin_ds = 5, tap = {600, 20}}))
        local out, err, status = support.run("luadsl-dump --report")
        assert.are.same({"", 0}, {err, status})
        assert.truthy(out:find("\nVerdict:  attention", 1, true), out)
        assert.truthy(out:find("\n  SNR margin %(dB%) +5 +10\n"), out)
        assert.truthy(out:find("rests on: snr_margin 5 dB; threshold margin_target < 6 dB", 1, true), out)
        assert.truthy(out:find("\n  Resyncs +0 +0\n"), out)
        assert.truthy(out:find("\nBridge taps: 1 (loss downstream 600, upstream 20", 1, true), out)
        assert.falsy(out:find("Exchange equipment", 1, true))
        -- the built-in line, whose exchange has its ids
        support.record_files()
        local file = support.path("report.txt")
        out = support.run("luadsl-dump --report " .. support.quote(file) .. " --with-ids")
        assert.are.equal("", out)
        local written = support.read(file)
        assert.truthy(written:find("\nExchange equipment\n", 1, true), written)
        for _, k in ipairs({"ATUC_ID", "DSLAM_ID"}) do
            if type(equipment[k]) == "string" and equipment[k] ~= "" then
                assert.falsy(support.run("luadsl-dump --report"):find(equipment[k], 1, true), k)
            end
        end
    end)
end)

describe("luadsl.health's codes", function()
    it("are listed in docs/API.md, with their severities, in their order", function()
        local doc = assert(support.read(assert(support.SOURCE) .. "/docs/API.md"))
        local part = assert(doc:match("\n## Line health: luadsl.health\n(.-)\n## "))
        local listed = {}
        for code, severities in part:gmatch("\n| `([%w_]+)` | ([%a, ]+) |") do
            local list = {}
            for severity in severities:gmatch("%a+") do list[#list + 1] = severity end
            listed[#listed + 1] = {code, list}
        end
        assert.are.same(health.CODES, listed)
    end)
end)

describe("luadsl.health's alert rules", function()
    local RULES = assert(support.SOURCE, "LUADSL_TEST_SOURCE_DIR is not set") .. "/docs/alerts/luadsl-health.rules.yml"

    it("hold the raw metrics against the thresholds of luadsl.health", function()
        local text = assert(support.read(RULES), RULES)
        local checked = 0
        for rule in (text .. "\n      - alert:"):gmatch("\n      %- alert:(.-)\n      %- alert:") do
            local threshold = rule:match("\n +threshold: ([%w_]+)")
            if threshold then
                local limit = tonumber(rule:match("expr: [^\n]-[<>]=? *([%d%.]+)"))
                assert.are.equal(health.DEFAULTS[threshold], limit, threshold)
                checked = checked + 1
            end
        end
        assert.is_true(checked > 0)
    end)

    it("pass promtool's checks and their tests", function()
        if not support.program("promtool") then
            pending("promtool is not installed (Debian package prometheus)")
            return
        end
        local dir = RULES:match("^(.*)/[^/]*$")
        local out, err, status = support.run("cd " .. support.quote(dir) .. " && promtool check rules " ..
                                             "luadsl-health.rules.yml && promtool test rules " ..
                                             "luadsl-health.rules.test.yml")
        assert.are.equal(0, status, out .. err)
    end)
end)
