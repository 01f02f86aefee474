-- luadsl.tr181: the line as TR-181 DSL and FAST parameters. Every tree is
-- checked against the model's facts (tests/lua/data/tr181-dsl.tsv: access,
-- type, range, enumeration, length) and answers every parameter supported()
-- says it always answers; the values against the record bytes that made
-- them, with the unit conversions. luadsl.tr181_total: the totals across
-- resyncs, restarts and broken state files.
local support = require "support"
local tr181_model = require "tr181_model"
local random_records = require "random_records"
local tr181 = require "luadsl.tr181"
local tr181_total = require "luadsl.tr181_total"

local MODEL = tr181_model.load(support.SOURCE .. "/tests/lua/data/tr181-dsl.tsv")

-- supported()'s parameters (without the accumulator's), and for each the
-- object instance it is answered with (its last table's instance, or the
-- top object Device.DSL. or Device.FAST.).
local SUPPORTED = tr181.supported()
local SUPPORTED_OBJECT = {}
for _, p in ipairs(SUPPORTED) do
    SUPPORTED_OBJECT[p.path] = p.path:match("^(.*{i}%.)") or p.path:match("^(Device%.%u+%.)")
end

-- The placeholder of a counter or rate without a value: a number, or its
-- text on single precision, which holds no 4294967295.
local NO_VALUE = require("luadsl.number").SINGLE and "4294967295" or 4294967295

local L, C, F = "Device.DSL.Line.1.", "Device.DSL.Channel.1.", "Device.FAST.Line.1."

-- Every built-in profile of the stand-in.
local PROFILES = support.profiles()

-- The tables with instances, the count parameter of each (nil: the model
-- table here has none) and the instance paths they hold.
local TABLES = {
    {"Device.DSL.Line.", "Device.DSL.LineNumberOfEntries"},
    {"Device.DSL.Channel.", "Device.DSL.ChannelNumberOfEntries"},
    {"Device.DSL.BondingGroup.", "Device.DSL.BondingGroupNumberOfEntries"},
    {"Device.FAST.Line.", "Device.FAST.LineNumberOfEntries"},
    {"Device.DSL.BondingGroup.1.BondedChannel.", "Device.DSL.BondingGroup.1.BondedChannelNumberOfEntries"},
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
    -- Every parameter supported() always answers is there in every instance
    -- of its object that the tree holds.
    local instances = {}
    for path in pairs(params) do
        local object = SUPPORTED_OBJECT[MODEL.pattern(path)]
        if object then
            local segments = select(2, object:gsub("%.", ""))
            local base = path:match("^" .. ("[^.]+%."):rep(segments))
            instances[object] = instances[object] or {}
            instances[object][base] = true
        end
    end
    for _, p in ipairs(SUPPORTED) do
        if p.always then
            local object = SUPPORTED_OBJECT[p.path]
            for base in pairs(instances[object] or {}) do
                local path = base .. p.path:sub(#object + 1)
                assert(params[path] ~= nil, what .. ": " .. path .. " is not answered")
            end
        end
    end
end

-- ---- records ------------------------------------------------------------------

-- A record whose 32-bit fields are written as two 16-bit halves, exact on
-- single precision too (a field's value as a number below 2^24 in size, or
-- as hexadecimal digits, "0x7FFFFFFF", for one that Lua does not hold).
local function word32(r, offset, v)
    local lo, hi
    if type(v) == "string" then
        lo, hi = tonumber(v:sub(-4), 16), tonumber(v:sub(3, -5), 16)
    else
        lo, hi = v % 65536, math.floor(v / 65536) % 65536
    end
    return r:u16(offset, lo):u16(offset + 2, hi)
end
local function record(size)
    local r = support.record(size)
    r.i32, r.u32 = word32, word32
    return r
end

local function overview(f)
    return record(60):i32(0, f.state or 6):u8(4, f.mode or 0):u8(5, f.profile or 0):u32(16, f.ds or 0)
        :u32(20, f.us or 0):u8(48, f.annex or 2):i32(52, f.time_in_state or 0):i32(56, f.showtime or 0)
end

local function bonded(state, active)
    return record(68):u8(0, state):u8(2, active and 1 or 0):i32(32, state):i32(36, -1):i32(64, -1)
end

-- A negotiated line record; f holds the fields by name, sides as {ds, us}.
local function negotiated_line(f)
    local r = record(168):i32(0, 6):u8(4, f.mode):u8(5, f.profile or 0)
    if f.attainable then r:u32(16, f.attainable[1]):u32(20, f.attainable[2]) end
    if f.margin then r:i32(28, f.margin[1]):i32(32, f.margin[2]) end
    if f.signal_attenuation then r:i32(152, f.signal_attenuation[1]):i32(156, f.signal_attenuation[2]) end
    if f.attenuation then r:u16(148, f.attenuation[1]):u16(150, f.attenuation[2]) end
    if f.latency then r:u16(136, f.latency[1]):u16(138, f.latency[2]):u8(165, 1):u8(164, 1) end
    if f.inp_tenths then r:u16(94, f.inp_tenths[1]):u16(92, f.inp_tenths[2]) end
    if f.trellis then r:i32(140, f.trellis[1]):i32(144, f.trellis[2]) end
    if f.vectoring then r:u8(24, f.vectoring[1]):u8(25, f.vectoring[2]) end
    for o = 104, 124, 4 do r:i32(o, -1) end
    for o = 128, 133 do r:s8(o, -1) end
    return r
end

local function negotiated(lines)
    local r = record(340):u16(0, #lines):i32(4, -1):i32(172, -1)
    for i, line in ipairs(lines) do r:place(4 + 168 * (i - 1), line) end
    return r
end

-- An error counter line record; f: es, ses, crc, rtx_uncorrected as {ds, us}.
local function counter_line(f)
    local r = record(116):i32(68, -1):u8(72, 1)
    r:u32(12, f.es[1]):u32(8, f.es[2]):u32(4, f.ses[1]):u32(0, f.ses[2]):u32(24, f.crc[1]):u32(28, f.crc[2])
    if f.rtx_uncorrected then
        r:u8(64, 1):u8(65, 1):u32(52, f.rtx_uncorrected[1]):u32(48, f.rtx_uncorrected[2])
    end
    return r
end

local function counters(lines)
    local r = record(236):u16(0, #lines):i32(72, -1):i32(188, -1)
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

-- A fresh accumulator on a state file of the test's own, with clocks the
-- test sets: clock.wall (seconds since 1970, small enough for single
-- precision), clock.up (a clock that does not jump), clock.boot (the boot).
local function accumulator(name, opts)
    local clock = opts and opts.clock or {wall = 100000, up = 1000, boot = "b0"}
    local said = {}
    local acc = tr181_total.open(support.path(name), {interval = opts and opts.interval or 600,
        time = function() return math.floor(clock.wall / 86400), clock.wall % 86400 end,
        uptime = function() return clock.up end, boot = function() return clock.boot end,
        log = function(text) said[#said + 1] = text end})
    return acc, clock, said
end

describe("luadsl.tr181", function()
    local seen, seen_total = {}, {}

    it("gives every built-in line as a tree the model accepts, with its lines and bonding", function()
        local acc = accumulator("profiles")
        for _, name in ipairs(PROFILES) do
            support.profile(name)
            local params, report = tr181.get("Device.")
            check_tree(params, report, seen, name)
            assert.are.equal(0, report.out_of_range, name)
            params, report = tr181.get("Device.", {total = acc})
            check_tree(params, report, seen_total, name .. ", with totals")
        end
        support.profile("two-lines")
        local params = tr181.get("Device.")
        assert.are.equal(2, params["Device.DSL.LineNumberOfEntries"])
        assert.are.equal(1, params["Device.DSL.BondingGroupNumberOfEntries"])
        assert.are.equal("Up", params["Device.DSL.Line.2.Status"])
        assert.are.equal("Device.DSL.Channel.1,Device.DSL.Channel.2", params["Device.DSL.BondingGroup.1.LowerLayers"])
        assert.are.equal(2, params["Device.DSL.BondingGroup.1.BondedChannelNumberOfEntries"])
        assert.are.equal("Device.DSL.Channel.2", params["Device.DSL.BondingGroup.1.BondedChannel.2.Channel"])
        support.profile("vdsl2-17a")
        params = tr181.get("Device.")
        assert.are.equal(0, params["Device.DSL.BondingGroupNumberOfEntries"])
        assert.is_nil(params["Device.DSL.BondingGroup.1.Status"])
        assert.is_nil(params["Device.DSL.Line.2.Status"])
        assert.are.equal(0, params["Device.FAST.LineNumberOfEntries"])
        support.profile("gfast-212a")
        params = tr181.get("Device.")
        assert.are.equal(0, params["Device.DSL.LineNumberOfEntries"])
        assert.are.equal(0, params["Device.DSL.ChannelNumberOfEntries"])
        assert.are.equal(1, params["Device.FAST.LineNumberOfEntries"])
        assert.are.equal("Up", params["Device.FAST.Line.1.Status"])
        assert.are.equal("212a", params["Device.FAST.Line.1.CurrentProfile"])
        assert.is_nil(params["Device.DSL.Line.1.Status"])
    end)

    it("gives trees the model accepts for 300 random record sets, with the placeholders where values do not fit",
       function()
        local gen = random_records.new("20240305")
        local dir = support.path("random")
        assert(os.execute("mkdir -p " .. dir) == 0)
        local function write(name, bytes) support.write(dir .. "/" .. name, bytes) end
        support.profile(nil)
        support.sim.setenv("LIBBB_SIM_DIR", dir)
        finally(function() support.record_files(nil) end)
        local acc = accumulator("random-totals")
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
            local with_total = i % 3 == 0
            local params, report = tr181.get("Device.", with_total and {total = acc} or nil)
            check_tree(params, report, with_total and seen_total or seen, "random set " .. i)
            for _, path in ipairs(report.out_of_range_paths) do
                local ph = MODEL.placeholders[MODEL.pattern(path)]
                assert.are.equal(ph and ph.value, params[path], path)
                assert.is_truthy(MODEL.rows[MODEL.pattern(path)], path)
            end
            out_of_range = out_of_range + report.out_of_range
        end
        -- The random rates arrive negative half of the time: the check engaged.
        assert.is_true(out_of_range > 0)
    end)

    it("describes in supported() exactly what get gives, to the model's facts, placeholders and activeNotify",
       function()
        for _, case in ipairs({{nil, seen}, {{total = accumulator("supported")}, seen_total}}) do
            local list, objects = tr181.supported(case[1])
            local listed = {}
            for _, p in ipairs(list) do
                assert.is_nil(listed[p.path], p.path .. " listed twice")
                listed[p.path] = true
                local row = MODEL.rows[p.path]
                assert.is_truthy(row, p.path .. " is not in the model")
                assert.are.equal("readOnly", row.access, p.path)
                assert.are.same({row.type, row.access, row.units, row.range_text, row.enumeration},
                                {p.type, p.access, p.units, p.range, p.enumeration}, p.path)
                local ph = MODEL.placeholders[p.path]
                assert.are.same({ph and ph.value, ph and ph.when}, {p.placeholder, p.placeholder_when}, p.path)
                assert.are.equal(MODEL.notify[p.path] or "normal", p.activeNotify, p.path)
                assert.are.equal(p.path:match("^(.*%.)"), p.object, p.path)
                if ph then assert.is_true(p.always, p.path) end
            end
            assert.are.same(keys_of(listed), keys_of(case[2]))
            -- Every object: a path the model's parameters are under; a table
            -- or an instance with its NumberOfEntries parameter, given too.
            local object_paths = {}
            for _, o in ipairs(objects) do
                object_paths[o.path] = true
                local under = false
                for _, path in ipairs(MODEL.order) do
                    if path:sub(1, #o.path) == o.path then under = true break end
                end
                assert.is_true(under, o.path)
                if o.table or o.multi then
                    assert.is_truthy(MODEL.rows[o.entries], o.path)
                    assert.is_truthy(listed[o.entries], o.path .. ": " .. tostring(o.entries))
                end
            end
            for _, p in ipairs(list) do assert.is_truthy(object_paths[p.object], p.object) end
            assert.is_truthy(object_paths["Device.DSL.BondingGroup.{i}.BondedChannel.{i}."])
            assert.is_truthy(object_paths["Device.DSL.Line."])
        end
    end)

    describe("values against the record bytes", function()
        -- A VDSL2 line (17a), an ADSL2+ line and a G.fast line (212a), each
        -- with the expected parameters under default and other units.
        local vdsl2 = {
            ov = overview({state = 6, mode = 7, profile = 7, ds = 100000, us = 40000, showtime = 7200,
                           time_in_state = 7201}),
            neg = negotiated_line({mode = 7, profile = 7, attainable = {116200, 42100}, margin = {7, -2},
                                   latency = {16, 4}, inp_tenths = {27, 15}, trellis = {1, 0}, vectoring = {2, 2},
                                   attenuation = {12, 9}}),
            counter = counter_line({es = {31, 7}, ses = {2, 1}, crc = {4000, 90}}),
        }
        local adsl = {
            ov = overview({state = 6, mode = 6, annex = 2, ds = 13824, us = 1152, showtime = 60, time_in_state = 60}),
            neg = negotiated_line({mode = 6, attainable = {14980, 1268}, margin = {8, 9}, signal_attenuation = {31, 17},
                                   attenuation = {45, 23}, latency = {8, 1}, inp_tenths = {540, 10},
                                   trellis = {1, 1}}),
            counter = counter_line({es = {5, 0}, ses = {0, 0}, crc = {12, 3}}),
        }
        local gfast = {
            ov = overview({state = 6, mode = 8, profile = 33, ds = 912400, us = 228100, showtime = 172800,
                           time_in_state = 172800}),
            neg = negotiated_line({mode = 8, profile = 33, attainable = {1043000, 262000}, margin = {6, 6},
                                   vectoring = {2, 0}}),
            counter = counter_line({es = {40, 3}, ses = {1, 0}, crc = {77, 5}, rtx_uncorrected = {19, 2}}),
        }
        -- State word 0x106: its low byte says showtime, the module's rates are 0.
        local zero_rates = {
            ov = overview({state = 0x106, mode = 7, profile = 7, ds = 5000, us = 1000, showtime = 30,
                           time_in_state = 30}),
            neg = negotiated_line({mode = 7, profile = 7, attainable = {1000, 500}, margin = {5, 5}}),
        }
        local NA, ABSENT = NO_VALUE, {} -- ABSENT: not given
        local cases = {
            {name = "VDSL2, default units", line = vdsl2, expect = {
                [L .. "Status"] = "Up", [L .. "LinkStatus"] = "Up", [L .. "LastChange"] = 7201,
                [L .. "Upstream"] = true, [L .. "XTSUsed"] = "0000000000000002",
                [L .. "LineEncoding"] = "DMT", [L .. "CurrentProfile"] = "17a",
                [L .. "TRELLISds"] = 1, [L .. "TRELLISus"] = 0,
                [L .. "DownstreamMaxBitRate"] = 116200, [L .. "UpstreamMaxBitRate"] = 42100,
                [L .. "DownstreamNoiseMargin"] = 70, [L .. "UpstreamNoiseMargin"] = -20,
                [L .. "Stats.ShowtimeStart"] = 7200,
                [L .. "Stats.Showtime.ErroredSecs"] = 31, [L .. "Stats.Showtime.SeverelyErroredSecs"] = 2,
                [L .. "TestParams.LATNds"] = ABSENT, [L .. "TestParams.SATNds"] = ABSENT,
                [C .. "Status"] = "Up", [C .. "LastChange"] = 7201, [C .. "LowerLayers"] = "Device.DSL.Line.1",
                [C .. "ActualInterleavingDelay"] = 16, [C .. "ACTINP"] = 27,
                [C .. "DownstreamCurrRate"] = 100000, [C .. "UpstreamCurrRate"] = 40000,
                [C .. "Stats.ShowtimeStart"] = 7200,
                [C .. "Stats.Showtime.XTURCRCErrors"] = 4000, [C .. "Stats.Showtime.XTUCCRCErrors"] = 90,
                [L .. "Stats.Total.ErroredSecs"] = ABSENT, [L .. "Stats.TotalStart"] = ABSENT}},
            {name = "VDSL2, 8 kbit/s rates, tenths of a dB, seconds of delay, minutes", line = vdsl2,
             units = {rate = 1000, db = 0.1, delay = 1, time = 60}, expect = {
                [L .. "LastChange"] = 432060, [L .. "DownstreamMaxBitRate"] = 929600,
                [L .. "UpstreamMaxBitRate"] = 336800, [L .. "DownstreamNoiseMargin"] = 7,
                [L .. "UpstreamNoiseMargin"] = -2, [L .. "Stats.ShowtimeStart"] = 432000,
                [C .. "ActualInterleavingDelay"] = 16000, [C .. "DownstreamCurrRate"] = 800000,
                [C .. "UpstreamCurrRate"] = 320000, [C .. "Stats.ShowtimeStart"] = 432000,
                [L .. "Stats.Showtime.ErroredSecs"] = 31, [C .. "ACTINP"] = 27}},
            {name = "VDSL2, rates in bytes per second (rounded to Kbps), margins in hundredths", line = vdsl2,
             units = {rate = 1, db = 0.01}, expect = {
                [L .. "DownstreamMaxBitRate"] = 930, [L .. "UpstreamMaxBitRate"] = 337,
                [C .. "DownstreamCurrRate"] = 800, [C .. "UpstreamCurrRate"] = 320,
                [L .. "DownstreamNoiseMargin"] = 1, [L .. "UpstreamNoiseMargin"] = 0}},
            {name = "ADSL2+, default units: one band of test parameters, no profile, INP beyond 25.4", line = adsl,
             expect = {
                [L .. "LineEncoding"] = "DMT", [L .. "DownstreamAttenuation"] = 310,
                [L .. "UpstreamAttenuation"] = 170, [L .. "DownstreamNoiseMargin"] = 80,
                [L .. "TestParams.SATNds"] = "310", [L .. "TestParams.SATNus"] = "170",
                [L .. "TestParams.LATNds"] = "450", [L .. "TestParams.LATNus"] = "230",
                [L .. "CurrentProfile"] = "", [L .. "XTSUsed"] = ABSENT,
                [L .. "DownstreamMaxBitRate"] = 14980, [C .. "ActualInterleavingDelay"] = 8, [C .. "ACTINP"] = 255,
                [L .. "TRELLISus"] = 1, [L .. "Stats.Showtime.ErroredSecs"] = 5,
                [C .. "Stats.Showtime.XTURCRCErrors"] = 12}},
            {name = "ADSL2+, attenuation in tenths of a dB", line = adsl, units = {db = 0.1}, expect = {
                [L .. "DownstreamAttenuation"] = 31, [L .. "UpstreamAttenuation"] = 17,
                [L .. "TestParams.SATNds"] = "31", [L .. "TestParams.LATNus"] = "23",
                [L .. "DownstreamNoiseMargin"] = 8}},
            {name = "G.fast, default units", line = gfast, expect = {
                [F .. "Status"] = "Up", [F .. "LinkStatus"] = "Up", [F .. "LastChange"] = 172800,
                [F .. "CurrentProfile"] = "212a", [F .. "Upstream"] = true,
                [F .. "DownstreamMaxBitRate"] = 1043000, [F .. "UpstreamMaxBitRate"] = 262000,
                [F .. "DownstreamNoiseMargin"] = 60, [F .. "FEXTCANCELds"] = true, [F .. "FEXTCANCELus"] = false,
                [F .. "Stats.ShowtimeStart"] = 172800, [F .. "Stats.Showtime.ErroredSecs"] = 40,
                [F .. "Stats.Showtime.SeverelyErroredSecs"] = 1, [F .. "Stats.Showtime.RTXUC"] = 19,
                [F .. "TestParams.DownstreamCurrRate"] = 912400, [F .. "TestParams.UpstreamCurrRate"] = 228100,
                ["Device.DSL.LineNumberOfEntries"] = 0, ["Device.FAST.LineNumberOfEntries"] = 1}},
            {name = "VDSL2 in showtime with the module's rates 0: no reading, the placeholder", line = zero_rates,
             expect = {
                [L .. "Status"] = "Up", [C .. "DownstreamCurrRate"] = NA, [C .. "UpstreamCurrRate"] = NA,
                [L .. "DownstreamMaxBitRate"] = 1000, [C .. "ActualInterleavingDelay"] = 0,
                [L .. "Stats.Showtime.ErroredSecs"] = NA, [C .. "ACTINP"] = 0}},
        }
        for _, case in ipairs(cases) do
            it("maps " .. case.name, function()
                serve(case.line.ov, case.line.neg, case.line.counter)
                local params, report = tr181.get("Device.", {units = case.units})
                check_tree(params, report, nil, case.name)
                for path, want in pairs(case.expect) do
                    if want == ABSENT then want = nil end
                    assert.are.equal(want, params[path], case.name .. ": " .. path)
                end
            end)
        end

        it("gives the placeholder for a value the line does not give, and leaves out what has none", function()
            local neg = negotiated_line({mode = 7, profile = 12, attainable = {1000, 500}, margin = {5, 5},
                                         vectoring = {1, 1}})
            local ov = overview({state = 6, mode = 7, profile = 12, ds = 900, us = 400, showtime = 10})
            serve(ov, neg, nil)
            -- latency sides not set: both "< 1" (0 ms); profile code 12: no name; no counters
            local params = tr181.get("Device.")
            assert.are.equal(0, params[C .. "ActualInterleavingDelay"])
            assert.are.equal("", params[L .. "CurrentProfile"])
            assert.is_nil(params[L .. "DownstreamAttenuation"]) -- signal attenuation is ADSL's only
            assert.are.equal(NO_VALUE, params[L .. "Stats.Showtime.ErroredSecs"])
            assert.are.equal(1000, params[L .. "DownstreamMaxBitRate"])
            -- below 1 of a delay unit of a second is not 0 ms
            params = tr181.get("Device.", {units = {delay = 1}})
            assert.is_nil(params[C .. "ActualInterleavingDelay"])
        end)

        it("counts values beyond the model's range and gives the placeholder or nothing, never a clamped value",
           function()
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
            assert.are.equal(NO_VALUE, params[C .. "DownstreamCurrRate"])
            assert.is_nil(params[L .. "DownstreamMaxBitRate"])
            assert.is_nil(params[L .. "DownstreamNoiseMargin"])
            assert.are.equal(8000, params[C .. "UpstreamCurrRate"])
            assert.are.equal(84200, params[L .. "UpstreamMaxBitRate"])
            assert.are.equal(30, params[L .. "UpstreamNoiseMargin"])
        end)
    end)

    it("maps every line state to Status, LinkStatus and the stacked interfaces' Status", function()
        -- code in the record -> Line Status, LinkStatus (nil: left out), Channel and BondingGroup Status
        local cases = {
            {0, "Down", "Disabled", "LowerLayerDown"},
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
            local params, report = tr181.get("Device.")
            local what = "state " .. code
            check_tree(params, report, nil, what)
            assert.are.equal(status, params[L .. "Status"], what)
            assert.are.equal(link, params[L .. "LinkStatus"], what)
            assert.are.equal(upper, params[C .. "Status"], what)
            -- bonding active: the bonding record's state gives the group's
            assert.are.equal(upper, params["Device.DSL.BondingGroup.1.Status"], what)
            -- times and rates only in showtime; the rates' placeholder elsewhere
            local up = code == 6
            assert.are.equal(up and 99 or nil, params[L .. "Stats.ShowtimeStart"], what)
            assert.are.equal(up and 98 or nil, params[L .. "LastChange"], what)
            assert.are.equal(up and 5000 or NO_VALUE, params[C .. "DownstreamCurrRate"], what)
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
        -- Every call fails: one line whose state is not known, with the placeholders.
        support.fail_all()
        local report
        params, report = tr181.get("Device.")
        check_tree(params, report, nil, "every call failing")
        assert.are.same({["Device.DSL.LineNumberOfEntries"] = 1, ["Device.DSL.ChannelNumberOfEntries"] = 1,
                         ["Device.DSL.BondingGroupNumberOfEntries"] = 0, ["Device.FAST.LineNumberOfEntries"] = 0,
                         [L .. "Status"] = "Unknown", [L .. "Upstream"] = true, [L .. "CurrentProfile"] = "",
                         [L .. "TRELLISds"] = -1, [L .. "TRELLISus"] = -1,
                         [L .. "Stats.Showtime.ErroredSecs"] = NO_VALUE,
                         [L .. "Stats.Showtime.SeverelyErroredSecs"] = NO_VALUE,
                         [C .. "Status"] = "Unknown", [C .. "LowerLayers"] = "Device.DSL.Line.1", [C .. "ACTINP"] = -1,
                         [C .. "UpstreamCurrRate"] = NO_VALUE, [C .. "DownstreamCurrRate"] = NO_VALUE,
                         [C .. "Stats.Showtime.XTURCRCErrors"] = NO_VALUE,
                         [C .. "Stats.Showtime.XTUCCRCErrors"] = NO_VALUE}, params)
        assert.are.equal(0, report.out_of_range)
    end)

    it("keeps a G.fast line under Device.FAST. while it trains and resyncs", function()
        local showtime = overview({state = 6, mode = 8, profile = 33, ds = 912400, us = 228100, showtime = 50,
                                   time_in_state = 50})
        local neg = negotiated_line({mode = 8, profile = 33, attainable = {1043000, 262000}, margin = {6, 6}})
        local steps = {
            {"showtime", showtime, neg, "Up"},
            -- training: the overview's mode is 0, the negotiated values empty
            {"handshake", overview({state = 4, mode = 0, annex = 2}), nil, "Down"},
            {"the last training state", overview({state = 5, mode = 0}), nil, "Down"},
            {"showtime again", showtime, neg, "Up"},
        }
        for _, step in ipairs(steps) do
            serve(step[2], step[3], nil)
            local params, report = tr181.get("Device.")
            check_tree(params, report, nil, step[1])
            assert.are.equal(1, params["Device.FAST.LineNumberOfEntries"], step[1])
            assert.are.equal(0, params["Device.DSL.LineNumberOfEntries"], step[1])
            assert.are.equal(step[4], params[F .. "Status"], step[1])
            assert.is_nil(params[L .. "Status"], step[1])
        end
        -- Bonded G.fast lines: the group's rows name the FAST lines.
        serve(showtime, neg, nil, bonded(6, true))
        local bonded_tree, report = tr181.get("Device.")
        check_tree(bonded_tree, report, nil, "bonded G.fast lines")
        assert.are.equal("Device.FAST.Line.1,Device.FAST.Line.2", bonded_tree["Device.DSL.BondingGroup.1.LowerLayers"])
        assert.are.equal("Device.FAST.Line.2", bonded_tree["Device.DSL.BondingGroup.1.BondedChannel.2.Channel"])
        -- A line the records name a VDSL2 line goes to Device.DSL. at once.
        serve(overview({state = 6, mode = 7, profile = 7, ds = 100, us = 10, showtime = 5}), nil, nil)
        local params = tr181.get("Device.")
        assert.are.equal("Up", params[L .. "Status"])
        assert.are.equal(0, params["Device.FAST.LineNumberOfEntries"])
    end)

    it("selects parameters by USP paths: partial, full, instance wildcards; a bad path is an error", function()
        for _, name in ipairs(PROFILES) do
            support.profile(name)
            local whole = tr181.get("Device.")
            -- path -> Lua pattern of the paths it selects
            local selections = {
                [""] = "", ["Device."] = "", ["Device.DSL."] = "^Device%.DSL%.",
                ["Device.DSL.Line."] = "^Device%.DSL%.Line%.", ["Device.DSL.Line.2."] = "^Device%.DSL%.Line%.2%.",
                ["Device.DSL.Channel.1.Stats."] = "^Device%.DSL%.Channel%.1%.Stats%.",
                ["Device.DSL.BondingGroup.1."] = "^Device%.DSL%.BondingGroup%.1%.",
                ["Device.FAST."] = "^Device%.FAST%.",
                ["Device.FAST.Line.1.TestParams."] = "^Device%.FAST%.Line%.1%.TestParams%.",
                ["Device.DSL.Line.1.Status"] = "^Device%.DSL%.Line%.1%.Status$",
                ["Device.DSL.Line.*.Status"] = "^Device%.DSL%.Line%.%d+%.Status$",
                ["Device.DSL.*.1.Status"] = false,
                ["Device.DSL.Channel.*.Stats.Showtime."] = "^Device%.DSL%.Channel%.%d+%.Stats%.Showtime%.",
                ["Device.DSL.BondingGroup.*.BondedChannel.*.Channel"] =
                    "^Device%.DSL%.BondingGroup%.%d+%.BondedChannel%.%d+%.Channel$",
                ["Device.FAST.LineNumberOfEntries"] = "^Device%.FAST%.LineNumberOfEntries$",
            }
            for path, pattern in pairs(selections) do
                if pattern then
                    local want = {}
                    for p, value in pairs(whole) do if p:find(pattern) then want[p] = value end end
                    assert.are.same(want, (tr181.get(path)), name .. " " .. path)
                end
            end
        end
        -- Paths that are not the tree's: an error naming the path, and no status call.
        support.calls()
        local bad = {
            {"Device.WiFi.", "not a path of the DSL or FAST tree"}, {"InternetGatewayDevice.", "not a path"},
            {"Device", "not a path"}, {"Device.DSL.Line.1", "a partial path ends in a dot"},
            {"Device.DSL.Line.1.Stat", "not a parameter or object"}, {"Device.DSL.Line.0.", "not a parameter"},
            {"Device.DSL.Line.01.", "not a parameter"}, {"Device.DSL.*.1.Status", "not a parameter"},
            {"Device.DSL.Line.1.XTURVendor", "not a parameter"}, {"Device.DSL..Line.", "not a parameter"},
            {"Device.DSL.Line.1.Stats.Total.ErroredSecs", "need the option total"},
            -- a malformed path named with its other bytes as \NNN (a controller's bytes go to a log)
            {"Device.DSL.Line.[1].", "malformed", "Device.DSL.Line.\\0911\\093."},
            {"Device.DSL.Line.1.Status ", "malformed"},
            {"Device.DSL.\27]0;x\7", "malformed", "Device.DSL.\\027\\0930\\059x\\007"},
        }
        for _, case in ipairs(bad) do
            local ok, err = pcall(tr181.get, case[1])
            assert.is_false(ok, case[1])
            assert.is_truthy(tostring(err):find(case[2], 1, true), case[1] .. ": " .. tostring(err))
            assert.is_truthy(tostring(err):find("'" .. (case[3] or case[1]) .. "'", 1, true), tostring(err))
        end
        assert.are.same({}, support.calls())
    end)

    it("gives the paths whose values changed between two reads", function()
        support.profile("vdsl2-17a")
        local before = tr181.get("Device.")
        assert.are.same({}, tr181.changes(before, tr181.get("Device.")))
        support.profile("training")
        local after = tr181.get("Device.")
        local changed = tr181.changes(before, after)
        local want = {}
        for path, value in pairs(before) do if after[path] ~= value then want[#want + 1] = path end end
        for path in pairs(after) do if before[path] == nil then want[#want + 1] = path end end
        table.sort(want)
        assert.are.same(want, changed)
        -- Status went down; LastChange is gone; the rate became the placeholder.
        for _, path in ipairs({L .. "Status", L .. "LastChange", C .. "DownstreamCurrRate"}) do
            assert.is_truthy(("\n" .. table.concat(changed, "\n") .. "\n"):find("\n" .. path .. "\n", 1, true), path)
        end
        assert.is_false((pcall(tr181.changes, before)))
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

    it("loads the module itself when the caller has not, and says so when it cannot", function()
        support.profile("vdsl2-17a")
        local stage = support.STAGE
        local script = "package.path = " .. string.format("%q", stage .. "/share/lua/5.1/?.lua;") ..
            " .. package.path " ..
            "package.cpath = CPATH .. package.cpath " ..
            "local p = require('luadsl.tr181').get('Device.DSL.Line.1.Status') print(p['Device.DSL.Line.1.Status'])"
        local out, err, status = support.run("lua5.1 -e " .. support.quote("CPATH = " ..
            string.format("%q", stage .. "/lib/lua/5.1/?.so;") .. " " .. script))
        assert.are.equal(0, status, err)
        assert.are.equal("Up\n", out)
        local _, refused, failed = support.run("LUA_CPATH=';' lua5.1 -e " .. support.quote("CPATH = '' " .. script))
        assert.are_not.equal(0, failed)
        assert.is_truthy(refused:find("luadsl.tr181: the module libluadsl is not loaded and does not load", 1, true),
                         refused)
    end)

    it("refuses bad options, naming them", function()
        local cases = {
            {{counters = "total"}, "counters is gone"},
            {{units = {rate = "fast"}}, "units.rate"},
            {{units = {speed = 1}}, "speed"},
            {{units = {rate = math.huge}}, "units.rate must be a finite positive number"},
            {{units = {db = -math.huge}}, "units.db must be a finite positive number"},
            {{units = {time = -1}}, "units.time must be a finite positive number"},
            {{units = {delay = 0}}, "units.delay must be a finite positive number"},
            {{units = {rate = 0 / 0}}, "units.rate must be a number"},
            {{total = {}}, "total must be an accumulator"},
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

    describe("totals across resyncs (luadsl.tr181_total)", function()
        -- Steps: {up (seconds on the steady clock), showtime (nil: not in
        -- showtime), es count, the total wanted}.
        it("adds each showtime's counts across resyncs and counters that go backwards", function()
            local acc, clock = accumulator("resyncs")
            -- the fifth column: the state file is written (a first reading, a
            -- resync, a counter that goes backwards; the interval is longer)
            local steps = {
                {1000, 100, 5, 5, true}, {1060, 160, 8, 8, false},
                {1120, nil, 8, 8, true},          -- the line left showtime
                {1180, 10, 2, 10, true},          -- a new showtime counts from 0
                {1300, 50, 1, 11, true},          -- shorter than it would be (130): a resync between reads
                {1360, 110, 3, 13, false},
                {1420, 170, 0, 13, true},         -- the counter went backwards: its 3 stay counted
                {1480, 230, 4, 17, false},
                {1540, nil, 4, 17, true},         -- a reading out of showtime, and then
                {1600, 350, 6, 19, true},         -- the same showtime going on: no resync
            }
            for i, step in ipairs(steps) do
                clock.up, clock.wall = step[1], 100000 + step[1]
                local before = support.read(support.path("resyncs"))
                local totals = acc:update("line1", step[2], {["es.ds"] = step[3]})
                assert.are.equal(step[4], totals["es.ds"], "step " .. i)
                assert.are.equal(step[5], before ~= support.read(support.path("resyncs")), "step " .. i .. " written")
            end
            -- A total the device's single-precision numbers do not hold is not given.
            local big = accumulator("big")
            big:update("line1", 100, {["crc_total.ds"] = 16777215})
            local totals = big:update("line1", 10, {["crc_total.ds"] = 2})
            assert.are.equal(not require("luadsl.number").SINGLE and 16777217 or nil, totals["crc_total.ds"])
        end)

        it("writes its state atomically and rarely, survives a restart, and starts over when it cannot know",
           function()
            local acc, clock, said = accumulator("restart", {interval = 600})
            local path = support.path("restart")
            assert.is_truthy(said[1]:find("no state file", 1, true), said[1])
            acc:update("line1", 100, {["es.ds"] = 5})
            local first = support.read(path)
            assert.is_truthy(first, "written at the first reading")
            clock.up, clock.wall = clock.up + 60, clock.wall + 60
            acc:update("line1", 160, {["es.ds"] = 7})
            assert.are.equal(first, support.read(path), "written again within the interval")
            clock.up, clock.wall = clock.up + 600, clock.wall + 600
            acc:update("line1", 760, {["es.ds"] = 9})
            local second = support.read(path)
            assert.are_not.equal(first, second, "not written after the interval")
            clock.up, clock.wall = clock.up + 60, clock.wall + 60
            acc:update("line1", 820, {["es.ds"] = 11})
            -- A restart in the same showtime: the line goes on.
            local again, _, said2 = accumulator("restart", {clock = clock})
            assert.are.same({}, said2)
            clock.up, clock.wall = clock.up + 60, clock.wall + 60
            assert.are.equal(12, again:update("line1", 880, {["es.ds"] = 12})["es.ds"])
            -- A restart after a resync no one saw, the file not written at a
            -- stop: counts were made that it does not hold; start over, say so.
            local third, _, said3 = accumulator("restart", {clock = clock})
            clock.wall = clock.wall + 300
            assert.are.equal(1, third:update("line1", 30, {["es.ds"] = 1})["es.ds"])
            assert.is_truthy(said3[1] and said3[1]:find("line line1 may have resynced while no one counted", 1, true),
                             tostring(said3[1]))
            -- Written at a stop: a resync after it goes on from the file.
            clock.wall = clock.wall + 60
            third:update("line1", 90, {["es.ds"] = 4})
            assert.is_true(third:close())
            local fourth, _, said4 = accumulator("restart", {clock = clock})
            clock.wall = clock.wall + 600
            local totals = fourth:update("line1", 20, {["es.ds"] = 2})
            assert.are.same({}, said4)
            assert.are.equal(6, totals["es.ds"])
            -- TotalStart: since the first showtime counted after the start over.
            assert.are.equal(660 + 30, totals.start)
            -- A reboot: the same showtime cannot be; a file written at a stop
            -- goes on (its counts join the total), another starts over.
            fourth:update("line1", 20, {["es.ds"] = 3})
            assert.is_true(fourth:close())
            clock.boot, clock.up = "b1", 20
            local rebooted = accumulator("restart", {clock = clock})
            assert.are.equal(7 + 20, rebooted:update("line1", 20, {["es.ds"] = 20})["es.ds"])
            clock.boot, clock.up = "b2", 20
            local crashed, _, said5 = accumulator("restart", {clock = clock})
            assert.are.equal(20, crashed:update("line1", 20, {["es.ds"] = 20})["es.ds"])
            assert.is_truthy(said5[1] and said5[1]:find("resynced while no one counted", 1, true), tostring(said5[1]))
            -- A link planted at the temporary file or the state file is not followed.
            local victim = support.path("victim")
            support.write(victim, "keep")
            os.remove(path .. ".tmp")
            assert(os.execute("ln -s " .. victim .. " " .. path .. ".tmp") == 0)
            assert.is_true(fourth:close())
            assert.are.equal("keep", support.read(victim))
            os.remove(path)
            assert(os.execute("ln -s " .. victim .. " " .. path) == 0)
            assert.is_true(fourth:close())
            assert.are.equal("keep", support.read(victim))
            assert.are.equal("", (support.run("find " .. path .. " -type l")))
        end)

        it("starts over on a missing, corrupt or unreadable state file and says so, never a wrong total",
           function()
            local good, clock = accumulator("good")
            good:update("line1", 100, {["es.ds"] = 50})
            assert.is_true(good:close())
            local text = support.read(support.path("good"))
            local cases = {
                {"missing", nil, "no state file"},
                {"truncated", text:sub(1, #text - 5), "is corrupt (no end line)"},
                {"a digit changed", (text:gsub("0,50", "0,59")), "is corrupt (checksum mismatch)"},
                {"garbage", "\0\255\n\1end 1 1\n", "is corrupt"},
                {"empty", "", "is corrupt"},
            }
            for _, case in ipairs(cases) do
                local name = "broken-" .. case[1]:gsub(" ", "-")
                if case[2] then
                    support.write(support.path(name), case[2])
                end
                local acc, _, said = accumulator(name, {clock = clock})
                assert.is_truthy(said[1] and said[1]:find(case[3], 1, true), case[1] .. ": " .. tostring(said[1]))
                assert.is_truthy(said[1]:find("start", 1, true), case[1])
                assert.is_truthy(acc.notice:find(case[3], 1, true), case[1])
                -- the current showtime's counts alone: nothing of the old file
                assert.are.equal(3, acc:update("line1", 100, {["es.ds"] = 3})["es.ds"], case[1])
            end
            -- A state file that cannot be written: said, and the totals go on.
            local acc, _, said = accumulator("no-such-dir/state", {clock = clock})
            assert.are.equal(3, acc:update("line1", 100, {["es.ds"] = 3})["es.ds"])
            assert.is_truthy(said[2] and said[2]:find("cannot write " .. support.path("no-such-dir/state"), 1, true),
                             tostring(said[2]))
            assert.is_false(acc:close())
        end)

        it("gives Stats.Total. and Stats.TotalStart through get() across a resync of the line", function()
            local acc, clock = accumulator("through-get")
            local function read(state, showtime, es, crc)
                serve(overview({state = state, mode = 7, profile = 7, ds = 5000, us = 1000, showtime = showtime,
                                time_in_state = showtime}),
                      negotiated_line({mode = 7, profile = 7}),
                      counter_line({es = {es, 0}, ses = {0, 0}, crc = {crc, 1}}))
                local params, report = tr181.get("Device.", {total = acc})
                check_tree(params, report, nil, "state " .. state)
                return params
            end
            local p = read(6, 100, 10, 400)
            assert.are.equal(10, p[L .. "Stats.Total.ErroredSecs"])
            assert.are.equal(400, p[C .. "Stats.Total.XTURCRCErrors"])
            assert.are.equal(100, p[L .. "Stats.TotalStart"])
            clock.up, clock.wall = clock.up + 60, clock.wall + 60
            p = read(4, 0, 0, 0) -- handshake: the counters read 0
            assert.are.equal(10, p[L .. "Stats.Total.ErroredSecs"])
            assert.are.equal(400, p[C .. "Stats.Total.XTURCRCErrors"])
            clock.up, clock.wall = clock.up + 60, clock.wall + 60
            p = read(6, 20, 2, 30)
            assert.are.equal(12, p[L .. "Stats.Total.ErroredSecs"])
            assert.are.equal(430, p[C .. "Stats.Total.XTURCRCErrors"])
            assert.are.equal(2, p[L .. "Stats.Showtime.ErroredSecs"])
            assert.are.equal(220, p[C .. "Stats.TotalStart"])
            -- The overview fails: the state is not known, nothing is added.
            support.inject("dsl_overview_status", "", 0)
            p = tr181.get("Device.", {total = acc})
            assert.are.equal(12, p[L .. "Stats.Total.ErroredSecs"])
            clock.up, clock.wall = clock.up + 60, clock.wall + 60
            p = read(6, 80, 4, 31)
            assert.are.equal(14, p[L .. "Stats.Total.ErroredSecs"])
            assert.are.equal(431, p[C .. "Stats.Total.XTURCRCErrors"])
        end)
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
        for _, p in ipairs(tr181.supported({total = accumulator("docs")})) do supported[p.path] = true end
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
        -- Every parameter that may be missing says when, in the guide's table of them.
        local missing_part = assert(doc:match("\n### When a parameter is missing\n(.-)\n##"),
                                    "docs/tr181.md: no 'When a parameter is missing'")
        local missing = {}
        for _, p in ipairs(paths_in(missing_part)) do missing[p] = true end
        for _, p in ipairs(tr181.supported()) do
            assert.are.equal(not p.always, missing[p.path] == true, p.path)
        end
    end)
end)
