-- luadsl.tr181: the line as TR-181 DSL and FAST parameters. Every tree is
-- checked against the model's facts (tests/lua/data/tr181-dsl.tsv: access,
-- type, range, enumeration, length), the values against the record bytes
-- that made them, with the unit conversions.
local support = require "support"
local tr181_model = require "tr181_model"
local random_records = require "random_records"
local tr181 = require "luadsl.tr181"

local MODEL = tr181_model.load(support.SOURCE .. "/tests/lua/data/tr181-dsl.tsv")

local L, C, F = "Device.DSL.Line.1.", "Device.DSL.Channel.1.", "Device.FAST.Line.1."

local PROFILES = {"vdsl2-17a", "vdsl2-35b", "adsl2plus-annex-b", "adsl2plus-annex-j", "gfast-212a", "two-lines",
                  "training", "no-cable"}

-- The tables with instances, the count parameter of each (nil: the model
-- table here has none) and the instance paths they hold.
local TABLES = {
    {"Device.DSL.Line.", "Device.DSL.LineNumberOfEntries"},
    {"Device.DSL.Channel.", "Device.DSL.ChannelNumberOfEntries"},
    {"Device.DSL.BondingGroup.", "Device.DSL.BondingGroupNumberOfEntries"},
    {"Device.FAST.Line.", nil},
}

local function keys_of(t)
    local list = {}
    for k in pairs(t) do list[#list + 1] = k end
    table.sort(list)
    return list
end

-- Checks a get result against the model: each path is a readOnly parameter
-- of the model with its instance numbers in place, its value fits; paths in
-- report.paths once each and the same as the result's; instances numbered
-- 1 to the count the tree gives. Adds the model paths seen to `seen`.
local function check_tree(params, report, seen, what)
    for path, value in pairs(params) do
        local problem = MODEL.check(path, value)
        assert(problem == nil, what .. ": " .. path .. " = " .. tostring(value) .. ": " .. tostring(problem))
        if seen then seen[MODEL.pattern(path)] = true end
    end
    local listed = {}
    for _, path in ipairs(report.paths) do
        assert(not listed[path], what .. ": " .. path .. " given twice")
        listed[path] = true
    end
    assert.are.same(keys_of(params), keys_of(listed))
    for _, t in ipairs(TABLES) do
        local base, count = t[1], t[2]
        local instances = {}
        for path in pairs(params) do
            local i = path:sub(1, #base) == base and path:sub(#base + 1):match("^(%d+)%.")
            if i then instances[tonumber(i)] = true end
        end
        local n = 0
        while instances[n + 1] do n = n + 1 end
        assert.are.equal(n, #keys_of(instances), what .. ": instances of " .. base .. " not numbered from 1")
        if count and params[count] ~= nil then assert.are.equal(params[count], n, what .. ": " .. count) end
    end
end

-- ---- records ------------------------------------------------------------------

local function overview(f)
    return support.record(60):i32(0, f.state or 6):u8(4, f.mode or 0):u8(5, f.profile or 0):u32(16, f.ds or 0)
        :u32(20, f.us or 0):u8(48, f.annex or 2):i32(52, f.time_in_state or 0):i32(56, f.showtime or 0)
end

local function bonded(state, active)
    return support.record(68):u8(0, state):u8(2, active and 1 or 0):i32(32, state):i32(36, -1):i32(64, -1)
end

-- A negotiated line record; f holds the fields by name, sides as {ds, us}.
local function negotiated_line(f)
    local r = support.record(168):i32(0, 6):u8(4, f.mode):u8(5, f.profile or 0)
    if f.attainable then r:u32(16, f.attainable[1]):u32(20, f.attainable[2]) end
    if f.margin then r:i32(28, f.margin[1]):i32(32, f.margin[2]) end
    if f.signal_attenuation then r:i32(152, f.signal_attenuation[1]):i32(156, f.signal_attenuation[2]) end
    if f.latency then r:u16(136, f.latency[1]):u16(138, f.latency[2]):u8(165, 1):u8(164, 1) end
    if f.inp_tenths then r:u16(94, f.inp_tenths[1]):u16(92, f.inp_tenths[2]) end
    if f.trellis then r:i32(140, f.trellis[1]):i32(144, f.trellis[2]) end
    if f.vectoring then r:u8(24, f.vectoring[1]):u8(25, f.vectoring[2]) end
    for o = 104, 124, 4 do r:i32(o, -1) end
    for o = 128, 133 do r:s8(o, -1) end
    return r
end

local function negotiated(lines)
    local r = support.record(340):u16(0, #lines):i32(4, -1):i32(172, -1)
    for i, line in ipairs(lines) do r:place(4 + 168 * (i - 1), line) end
    return r
end

-- An error counter line record; f: es, ses, crc, rtx_uncorrected as {ds, us}.
local function counter_line(f)
    local r = support.record(116):i32(68, -1):u8(72, 1)
    r:u32(12, f.es[1]):u32(8, f.es[2]):u32(4, f.ses[1]):u32(0, f.ses[2]):u32(24, f.crc[1]):u32(28, f.crc[2])
    if f.rtx_uncorrected then
        r:u8(64, 1):u8(65, 1):u32(52, f.rtx_uncorrected[1]):u32(48, f.rtx_uncorrected[2])
    end
    return r
end

local function counters(lines)
    local r = support.record(236):u16(0, #lines):i32(72, -1):i32(188, -1)
    for i, line in ipairs(lines) do r:place(4 + 116 * (i - 1), line) end
    return r
end

-- One line served from injected records.
local function serve(ov, neg_line, counter, bonding)
    support.profile(nil)
    support.inject("dsl_overview_status", ov)
    support.inject("dsl_bonded_info", bonding or bonded(6, false))
    support.inject("dsl_negotiated_info", negotiated(neg_line and {neg_line} or {}))
    support.inject("dsl_error_counter_info", counters(counter and {counter} or {}))
end

describe("luadsl.tr181", function()
    local seen = {total = {}, showtime = {}}

    it("gives every built-in line as a tree the model accepts, with its lines and bonding", function()
        for _, name in ipairs(PROFILES) do
            support.profile(name)
            for option, s in pairs(seen) do
                local params, report = tr181.get("Device.", {counters = option})
                check_tree(params, report, s, name)
                assert.are.equal(0, report.out_of_range, name)
            end
        end
        support.profile("two-lines")
        local params = tr181.get("Device.")
        assert.are.equal(2, params["Device.DSL.LineNumberOfEntries"])
        assert.are.equal(1, params["Device.DSL.BondingGroupNumberOfEntries"])
        assert.are.equal("Up", params["Device.DSL.Line.2.Status"])
        assert.are.equal("Device.DSL.Channel.1,Device.DSL.Channel.2", params["Device.DSL.BondingGroup.1.LowerLayers"])
        support.profile("vdsl2-17a")
        params = tr181.get("Device.")
        assert.are.equal(0, params["Device.DSL.BondingGroupNumberOfEntries"])
        assert.is_nil(params["Device.DSL.BondingGroup.1.Status"])
        assert.is_nil(params["Device.DSL.Line.2.Status"])
        support.profile("gfast-212a")
        params = tr181.get("Device.")
        assert.are.equal(0, params["Device.DSL.LineNumberOfEntries"])
        assert.are.equal(0, params["Device.DSL.ChannelNumberOfEntries"])
        assert.are.equal("Up", params["Device.FAST.Line.1.Status"])
        assert.are.equal("212a", params["Device.FAST.Line.1.CurrentProfile"])
        assert.is_nil(params["Device.DSL.Line.1.Status"])
    end)

    it("gives trees the model accepts for 300 random record sets, leaving out what does not fit", function()
        local gen = random_records.new("20240305")
        local dir = support.path("random")
        assert(os.execute("mkdir -p " .. dir) == 0)
        local function write(name, bytes) support.write(dir .. "/" .. name, bytes) end
        support.profile(nil)
        support.sim.setenv("LIBBB_SIM_DIR", dir)
        finally(function() support.record_files(nil) end)
        local out_of_range = 0
        for i = 1, 300 do
            for _, call in ipairs({"dsl_bonded_info", "dsl_negotiated_info", "dsl_error_counter_info"}) do
                write(call .. ".bin", gen.records[call]())
                if gen.rnd(12) == 0 then write(call .. ".rc", "0") else os.remove(dir .. "/" .. call .. ".rc") end
            end
            for line = 0, 1 do
                write("dsl_overview_status." .. line .. ".bin", gen.records.dsl_overview_status())
                if gen.rnd(12) == 0 then
                    write("dsl_overview_status." .. line .. ".rc", "0")
                else
                    os.remove(dir .. "/dsl_overview_status." .. line .. ".rc")
                end
            end
            local option = i % 3 == 0 and "showtime" or "total"
            local params, report = tr181.get("Device.", {counters = option})
            check_tree(params, report, seen[option], "random set " .. i)
            for _, path in ipairs(report.out_of_range_paths) do
                assert.is_nil(params[path])
                assert.is_truthy(MODEL.rows[MODEL.pattern(path)], path)
            end
            out_of_range = out_of_range + report.out_of_range
        end
        -- The random rates arrive negative half of the time: the check engaged.
        assert.is_true(out_of_range > 0)
    end)

    it("lists in supported() exactly the parameters get gives, with the model's type and access", function()
        for option, s in pairs(seen) do
            local listed = {}
            for _, p in ipairs(tr181.supported({counters = option})) do
                assert.is_nil(listed[p.path], p.path .. " listed twice")
                listed[p.path] = true
                local row = MODEL.rows[p.path]
                assert.is_truthy(row, p.path .. " is not in the model")
                assert.are.equal(row.type, p.type, p.path)
                assert.are.equal("readOnly", p.access, p.path)
                assert.are.equal(row.access, p.access, p.path)
            end
            assert.are.same(keys_of(listed), keys_of(s))
        end
    end)

    describe("values against the record bytes", function()
        -- A VDSL2 line (17a), an ADSL2+ line and a G.fast line (212a), each
        -- with the expected parameters under default and other units.
        local vdsl2 = {
            ov = overview({state = 6, mode = 7, profile = 7, ds = 100000, us = 40000, showtime = 7200,
                           time_in_state = 7201}),
            neg = negotiated_line({mode = 7, profile = 7, attainable = {116200, 42100}, margin = {7, -2},
                                   latency = {16, 4}, inp_tenths = {27, 15}, trellis = {1, 0}, vectoring = {2, 2}}),
            counter = counter_line({es = {31, 7}, ses = {2, 1}, crc = {4000, 90}}),
        }
        local adsl = {
            ov = overview({state = 6, mode = 6, annex = 2, ds = 13824, us = 1152, showtime = 60, time_in_state = 60}),
            neg = negotiated_line({mode = 6, attainable = {14980, 1268}, margin = {8, 9}, signal_attenuation = {31, 17},
                                   latency = {8, 1}, inp_tenths = {20, 10}, trellis = {1, 1}}),
            counter = counter_line({es = {5, 0}, ses = {0, 0}, crc = {12, 3}}),
        }
        local gfast = {
            ov = overview({state = 6, mode = 8, profile = 33, ds = 912400, us = 228100, showtime = 172800,
                           time_in_state = 172800}),
            neg = negotiated_line({mode = 8, profile = 33, attainable = {1043000, 262000}, margin = {6, 6},
                                   vectoring = {2, 0}}),
            counter = counter_line({es = {40, 3}, ses = {1, 0}, crc = {77, 5}, rtx_uncorrected = {19, 2}}),
        }
        local cases = {
            {name = "VDSL2, default units", line = vdsl2, expect = {
                [L .. "Status"] = "Up", [L .. "LinkStatus"] = "Up", [L .. "LastChange"] = 7201,
                [L .. "LineEncoding"] = "DMT", [L .. "CurrentProfile"] = "17a",
                [L .. "TRELLISds"] = 1, [L .. "TRELLISus"] = 0,
                [L .. "DownstreamMaxBitRate"] = 116200, [L .. "UpstreamMaxBitRate"] = 42100,
                [L .. "DownstreamNoiseMargin"] = 70, [L .. "UpstreamNoiseMargin"] = -20,
                [L .. "Stats.ShowtimeStart"] = 7200,
                [L .. "Stats.Total.ErroredSecs"] = 31, [L .. "Stats.Total.SeverelyErroredSecs"] = 2,
                [C .. "Status"] = "Up", [C .. "LastChange"] = 7201, [C .. "LowerLayers"] = "Device.DSL.Line.1",
                [C .. "ActualInterleavingDelay"] = 16, [C .. "ACTINP"] = 27,
                [C .. "DownstreamCurrRate"] = 100000, [C .. "UpstreamCurrRate"] = 40000,
                [C .. "Stats.ShowtimeStart"] = 7200,
                [C .. "Stats.Total.XTURCRCErrors"] = 4000, [C .. "Stats.Total.XTUCCRCErrors"] = 90}},
            {name = "VDSL2, 8 kbit/s rates, tenths of a dB, seconds of delay, minutes", line = vdsl2,
             units = {rate = 1000, db = 0.1, delay = 1, time = 60}, expect = {
                [L .. "LastChange"] = 432060, [L .. "DownstreamMaxBitRate"] = 929600,
                [L .. "UpstreamMaxBitRate"] = 336800, [L .. "DownstreamNoiseMargin"] = 7,
                [L .. "UpstreamNoiseMargin"] = -2, [L .. "Stats.ShowtimeStart"] = 432000,
                [C .. "ActualInterleavingDelay"] = 16000, [C .. "DownstreamCurrRate"] = 800000,
                [C .. "UpstreamCurrRate"] = 320000, [C .. "Stats.ShowtimeStart"] = 432000,
                [L .. "Stats.Total.ErroredSecs"] = 31, [C .. "ACTINP"] = 27}},
            {name = "VDSL2, rates in bytes per second (rounded to Kbps), margins in hundredths", line = vdsl2,
             units = {rate = 1, db = 0.01}, expect = {
                [L .. "DownstreamMaxBitRate"] = 930, [L .. "UpstreamMaxBitRate"] = 337,
                [C .. "DownstreamCurrRate"] = 800, [C .. "UpstreamCurrRate"] = 320,
                [L .. "DownstreamNoiseMargin"] = 1, [L .. "UpstreamNoiseMargin"] = 0}},
            {name = "ADSL2+, default units", line = adsl, expect = {
                [L .. "LineEncoding"] = "DMT", [L .. "DownstreamAttenuation"] = 310,
                [L .. "UpstreamAttenuation"] = 170, [L .. "DownstreamNoiseMargin"] = 80,
                [L .. "DownstreamMaxBitRate"] = 14980, [C .. "ActualInterleavingDelay"] = 8, [C .. "ACTINP"] = 20,
                [L .. "TRELLISus"] = 1, [L .. "Stats.Total.ErroredSecs"] = 5,
                [C .. "Stats.Total.XTURCRCErrors"] = 12}},
            {name = "ADSL2+, attenuation in tenths of a dB", line = adsl, units = {db = 0.1}, expect = {
                [L .. "DownstreamAttenuation"] = 31, [L .. "UpstreamAttenuation"] = 17,
                [L .. "DownstreamNoiseMargin"] = 8}},
            {name = "G.fast, default units", line = gfast, expect = {
                [F .. "Status"] = "Up", [F .. "LinkStatus"] = "Up", [F .. "LastChange"] = 172800,
                [F .. "CurrentProfile"] = "212a",
                [F .. "DownstreamMaxBitRate"] = 1043000, [F .. "UpstreamMaxBitRate"] = 262000,
                [F .. "DownstreamNoiseMargin"] = 60, [F .. "FEXTCANCELds"] = true, [F .. "FEXTCANCELus"] = false,
                [F .. "Stats.ShowtimeStart"] = 172800, [F .. "Stats.Total.ErroredSecs"] = 40,
                [F .. "Stats.Total.SeverelyErroredSecs"] = 1, [F .. "Stats.Total.RTXUC"] = 19,
                [F .. "TestParams.DownstreamCurrRate"] = 912400, [F .. "TestParams.UpstreamCurrRate"] = 228100,
                ["Device.DSL.LineNumberOfEntries"] = 0}},
            {name = "G.fast, counters since showtime", line = gfast, counters = "showtime", expect = {
                [F .. "Stats.Showtime.ErroredSecs"] = 40, [F .. "Stats.Showtime.SeverelyErroredSecs"] = 1,
                [F .. "Stats.Showtime.RTXUC"] = 19}},
            {name = "VDSL2, counters since showtime", line = vdsl2, counters = "showtime", expect = {
                [L .. "Stats.Showtime.ErroredSecs"] = 31, [C .. "Stats.Showtime.XTURCRCErrors"] = 4000,
                [C .. "Stats.Showtime.XTUCCRCErrors"] = 90}},
        }
        for _, case in ipairs(cases) do
            it("maps " .. case.name, function()
                serve(case.line.ov, case.line.neg, case.line.counter)
                local params, report = tr181.get("Device.", {units = case.units, counters = case.counters})
                check_tree(params, report, nil, case.name)
                for path, want in pairs(case.expect) do
                    assert.are.equal(want, params[path], case.name .. ": " .. path)
                end
                -- The other period is never given as well.
                local other = case.counters == "showtime" and "%.Stats%.Total%." or "%.Stats%.Showtime%."
                for path in pairs(params) do assert.is_nil(path:match(other), path) end
            end)
        end

        it("leaves out a latency below 1 ms, an unknown profile and a value the line does not give", function()
            local neg = negotiated_line({mode = 7, profile = 12, attainable = {1000, 500}, margin = {5, 5},
                                         vectoring = {1, 1}})
            local ov = overview({state = 6, mode = 7, profile = 12, ds = 900, us = 400, showtime = 10})
            serve(ov, neg, nil)
            -- latency sides not set: both "< 1"; profile code 12: no name
            local params = tr181.get("Device.")
            assert.is_nil(params[C .. "ActualInterleavingDelay"])
            assert.is_nil(params[L .. "CurrentProfile"])
            assert.is_nil(params[L .. "DownstreamAttenuation"]) -- signal attenuation is ADSL's only
            assert.is_nil(params[L .. "Stats.Total.ErroredSecs"]) -- no counters
            assert.are.equal(1000, params[L .. "DownstreamMaxBitRate"])
        end)

        it("leaves out and counts values beyond the model's range instead of clamping them", function()
            -- (the words as digits: single precision holds neither 2^32 - 1 nor 2^31 - 1)
            local ov = overview({state = 6, mode = 7, profile = 7, ds = "0xFFFFFFFF", us = 4000, showtime = 5,
                                 time_in_state = 5})
            local neg = negotiated_line({mode = 7, profile = 7, attainable = {"0xFFFFFFFF", 42100},
                                         margin = {"0x7FFFFFFF", 3}})
            serve(ov, neg, nil)
            local params, report = tr181.get("Device.", {units = {rate = 250}})
            -- the rate word arrives as a negative integer; 2^32 - 1 kbit/s x 2
            -- is beyond unsignedInt; 2^31 - 1 dB x 10 beyond int.
            local out = {C .. "DownstreamCurrRate", L .. "DownstreamMaxBitRate", L .. "DownstreamNoiseMargin"}
            table.sort(out)
            table.sort(report.out_of_range_paths)
            assert.are.same(out, report.out_of_range_paths)
            assert.are.equal(3, report.out_of_range)
            for _, path in ipairs(out) do assert.is_nil(params[path]) end
            assert.are.equal(8000, params[C .. "UpstreamCurrRate"])
            assert.are.equal(84200, params[L .. "UpstreamMaxBitRate"])
            assert.are.equal(30, params[L .. "UpstreamNoiseMargin"])
        end)
    end)

    it("maps every line state to Status, LinkStatus and the stacked interfaces' Status", function()
        -- code in the record -> Line Status, LinkStatus (nil: left out), Channel and BondingGroup Status
        local cases = {
            {0, "Down", nil, "LowerLayerDown"},
            {1, "Down", "Initializing", "LowerLayerDown"},
            {2, "Down", "NoSignal", "LowerLayerDown"},
            {3, "Down", "EstablishingLink", "LowerLayerDown"},
            {4, "Down", "EstablishingLink", "LowerLayerDown"},
            {5, "Down", "EstablishingLink", "LowerLayerDown"},
            {6, "Up", "Up", "Up"},
            {7, "Unknown", nil, "Unknown"},
            {200, "Unknown", nil, "Unknown"},
            {-1, "Unknown", nil, "Unknown"},
        }
        local documented = {}
        for _, row in ipairs(tr181.LINE_STATES) do documented[row.state] = row end
        for _, case in ipairs(cases) do
            local code, status, link, upper = case[1], case[2], case[3], case[4]
            local ov = overview({state = code, mode = 7, profile = 7, ds = 5000, us = 1000, showtime = 99,
                                 time_in_state = 98})
            serve(ov, nil, nil, bonded(code % 256, true))
            local params = tr181.get("Device.")
            local what = "state " .. code
            assert.are.equal(status, params[L .. "Status"], what)
            assert.are.equal(link, params[L .. "LinkStatus"], what)
            assert.are.equal(upper, params[C .. "Status"], what)
            -- bonding active: the bonding record's state gives the group's
            assert.are.equal(upper, params["Device.DSL.BondingGroup.1.Status"], what)
            -- times and rates only in showtime
            local up = code == 6
            assert.are.equal(up and 99 or nil, params[L .. "Stats.ShowtimeStart"], what)
            assert.are.equal(up and 98 or nil, params[L .. "LastChange"], what)
            assert.are.equal(up and 5000 or nil, params[C .. "DownstreamCurrRate"], what)
            -- the module's state name has its row in the documented table
            local name = luadsl.getOverviewStatus(1, "DS").STATE
            assert.is_truthy(documented[name], name)
            assert.are.equal(status, documented[name].status)
        end
        -- The overview query fails: the state is not known.
        support.profile(nil)
        support.inject("dsl_overview_status", "", 0)
        local params = tr181.get("Device.DSL.Line.1.")
        assert.are.equal("Unknown", params[L .. "Status"])
        assert.is_nil(params[L .. "LinkStatus"])
        -- Every call fails: one line whose state is not known, and nothing else.
        support.fail_all()
        local report
        params, report = tr181.get("Device.")
        assert.are.same({["Device.DSL.LineNumberOfEntries"] = 1, ["Device.DSL.ChannelNumberOfEntries"] = 1,
                         ["Device.DSL.BondingGroupNumberOfEntries"] = 0, [L .. "Status"] = "Unknown",
                         [C .. "Status"] = "Unknown", [C .. "LowerLayers"] = "Device.DSL.Line.1"}, params)
        assert.are.equal(0, report.out_of_range)
    end)

    it("gives exactly the parameters under a partial path, and asks only for a path it can hold", function()
        for _, name in ipairs(PROFILES) do
            support.profile(name)
            local whole = tr181.get("Device.")
            local prefixes = {"", "Device.", "Device.DSL.", "Device.DSL.Line.", "Device.DSL.Line.2.",
                              "Device.DSL.Channel.1.Stats.", "Device.DSL.BondingGroup.1.", "Device.FAST.",
                              "Device.FAST.Line.1.TestParams.", "Device.DSL.Line.1.", "Device.DSL.Channel.2.",
                              "Device.DSL.Line.1.Status",
                              "Device.FAST.Line.1.Status", "Device.DSL.Line.1.Stat", "Device.DSL.Line.1"}
            for _, prefix in ipairs(prefixes) do
                local want = {}
                for path, value in pairs(whole) do
                    if path == prefix or prefix == "" or (prefix:sub(-1) == "." and path:sub(1, #prefix) == prefix) then
                        want[path] = value
                    end
                end
                assert.are.same(want, (tr181.get(prefix)), name .. " " .. prefix)
            end
        end
        support.calls()
        for _, prefix in ipairs({"Device.WiFi.", "Device.DSLX.", "InternetGatewayDevice.", "Device"}) do
            assert.are.same({}, (tr181.get(prefix)), prefix)
        end
        assert.are.same({}, support.calls())
    end)

    it("makes the status calls of one line reading: bonding, both lists, the overview of each line", function()
        support.profile("two-lines")
        support.calls()
        tr181.get("Device.")
        local calls = {}
        for i, line in ipairs(support.calls()) do calls[i] = line:gsub("\th%d+", "") end
        assert.are.same({"libbb_get_dsl_bonded_info\t3000\t5000", "libbb_get_dsl_negotiated_info\t3000\t5000",
                         "libbb_get_dsl_error_counter_info\t3000\t5000", "libbb_get_dsl_overview_status\t3000\t5000\t0",
                         "libbb_get_dsl_overview_status\t3000\t5000\t1"}, calls)
    end)

    it("refuses bad options", function()
        local cases = {
            {{counters = "day"}, "counters"},
            {{units = {rate = "fast"}}, "units.rate"},
            {{units = {speed = 1}}, "speed"},
            {"Device.", "options"},
        }
        for _, case in ipairs(cases) do
            local ok, err = pcall(tr181.get, "Device.", case[1])
            assert.is_false(ok)
            assert.is_truthy(tostring(err):find(case[2], 1, true), tostring(err))
            ok = pcall(tr181.supported, case[1])
            assert.is_false(ok)
        end
        assert.is_false((pcall(tr181.get, nil)))
    end)

    describe("luadsl-dump --tr181", function()
        local cjson = require "cjson"

        it("writes the whole tree as one JSON object to standard output, with only its own status calls", function()
            support.profile("two-lines")
            local want = tr181.get("Device.")
            support.calls()
            local out, err, status = support.run("luadsl-dump --tr181 --profile two-lines")
            assert.are.equal(0, status, err)
            assert.are.same(want, cjson.decode(out))
            local calls = support.calls()
            assert.are.equal(5, #calls, table.concat(calls, "\n"))
            for _, call in ipairs(calls) do
                assert.is_truthy(call:match("^libbb_get_dsl_bonded_info") or call:match("^libbb_get_dsl_negotiated") or
                                 call:match("^libbb_get_dsl_error_counter") or call:match("^libbb_get_dsl_overview"),
                                 call)
            end
        end)

        it("writes the tree to FILE, replacing it whole, and takes no option for its FILE", function()
            local dir = support.path("dump-tr181")
            assert(os.execute("mkdir -p " .. dir) == 0)
            local file = dir .. "/tree.json"
            support.write(file, "old")
            local out, err, status = support.run("cd " .. dir .. " && luadsl-dump --tr181 " .. file ..
                                                 " --profile gfast-212a --text --query overview")
            assert.are.equal(0, status, err)
            local tree = cjson.decode(support.read(file))
            assert.are.equal("Up", tree["Device.FAST.Line.1.Status"])
            assert.is_truthy(out:find("STATE", 1, true), "the text dump of --query overview is printed with --text")
            local left = support.run("ls -A " .. dir)
            assert.are.equal("tree.json\n", left)
            -- An option after --tr181 is an option, not its FILE.
            out, err, status = support.run("cd " .. dir .. " && luadsl-dump --tr181 --profile gfast-212a")
            assert.are.equal(0, status, err)
            assert.are.equal("Up", cjson.decode(out)["Device.FAST.Line.1.Status"])
            assert.are.equal("tree.json\n", (support.run("ls -A " .. dir)))
        end)
    end)

    it("documents every parameter of the model: given with its source, or left out with the reason", function()
        local doc = assert(support.read(support.SOURCE .. "/docs/tr181.md"))
        local given_part = assert(doc:match("\n## Parameters given\n(.-)\n## "), "docs/tr181.md: no 'Parameters given'")
        local left_part = assert(doc:match("\n## Parameters left out\n(.-)\n## "),
                                 "docs/tr181.md: no 'Parameters left out'")
        local function paths_in(text)
            local list = {}
            for p in text:gmatch("`(Device%.[%w%.{}%*]+)`") do list[#list + 1] = p end
            return list
        end
        local function matches(entry, path)
            if entry:sub(-1) == "*" then return path:sub(1, #entry - 1) == entry:sub(1, -2) end
            return entry == path
        end
        local supported = {}
        for _, option in ipairs({"total", "showtime"}) do
            for _, p in ipairs(tr181.supported({counters = option})) do supported[p.path] = true end
        end
        local documented_given = {}
        for _, p in ipairs(paths_in(given_part)) do
            assert.is_truthy(supported[p], "docs/tr181.md gives " .. p .. ", which tr181 does not")
            documented_given[p] = true
        end
        assert.are.same(keys_of(supported), keys_of(documented_given))
        local left = paths_in(left_part)
        for _, path in ipairs(MODEL.order) do
            local hit = false
            for _, entry in ipairs(left) do if matches(entry, path) then hit = true end end
            if supported[path] then
                assert.is_false(hit, path .. " is given but listed as left out")
            else
                assert.is_true(hit, path .. " is neither given nor listed as left out in docs/tr181.md")
            end
        end
        for _, entry in ipairs(left) do
            local hit = false
            for _, path in ipairs(MODEL.order) do if matches(entry, path) then hit = true end end
            assert.is_true(hit, "docs/tr181.md leaves out " .. entry .. ", which is not in the model")
        end
    end)
end)
