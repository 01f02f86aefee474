-- luadsl.snmp and the pass_persist handler luadsl-snmp: the objects checked
-- against the MIBs' facts (tests/lua/data/snmp/, a copy of ../shared/snmp),
-- the protocol spoken to the installed handler, and the handler under a
-- real snmpd walked by net-snmp's snmpwalk, snmpbulkwalk and snmpget over
-- every profile of the simulated line.
local support = require "support"
local snmp = require "luadsl.snmp"
local values = require "luadsl.values"
local number = require "luadsl.number"
local quote = support.quote

local DATA = support.SOURCE .. "/tests/lua/data/snmp/"
local MIBS = support.SOURCE .. "/../shared/snmp/mibs"
local HANDLER = support.STAGE .. "/lib/luadsl/luadsl-snmp"

-- A tab-separated table with a header row: a list of rows keyed by column.
local function tsv(name)
    local rows, header = {}, nil
    for line in assert(io.open(DATA .. name)):lines() do
        local fields = {}
        for f in (line .. "\t"):gmatch("([^\t]*)\t") do fields[#fields + 1] = f end
        if header == nil then
            header = fields
        else
            local row = {}
            for i, h in ipairs(header) do row[h] = fields[i] end
            rows[#rows + 1] = row
        end
    end
    return rows
end

local FACTS = {}
for _, row in ipairs(tsv("xdsl-mib-objects.tsv")) do FACTS[row.oid] = row end

-- The column's facts of an instance OID (the column OID is a prefix).
local function facts_of(oid)
    local prefix = oid
    while prefix do
        local row = FACTS[prefix]
        if row and row.kind == "column" then return row end
        prefix = prefix:match("^(.*)%.%d+$")
    end
end

-- What is wrong with object o by its facts, or nil.
local function problem(o)
    local f = facts_of(o.oid)
    if f == nil then return "no column of the facts holds " .. o.oid end
    if f.name ~= o.name then return o.oid .. " is " .. f.name .. ", not " .. o.name end
    if f.syntax ~= o.syntax then return o.name .. ": syntax " .. o.syntax .. ", the MIB says " .. f.syntax end
    if f.access ~= "read-only" then return o.name .. " is " .. f.access end
    if snmp.PASS_TYPE[f.syntax] ~= o.type then return o.name .. ": type " .. o.type end
    local range = f.range
    if f.syntax == "BITS" then
        local named = {}
        for n in range:gmatch("%((%d+)%)") do named[tonumber(n)] = true end
        for i = 1, #o.value do
            local b = o.value:byte(i)
            for bit = 0, 7 do
                if b % 2 ^ (8 - bit) >= 2 ^ (7 - bit) and not named[(i - 1) * 8 + bit] then
                    return o.name .. ": bit " .. (i - 1) * 8 + bit .. " is not named"
                end
            end
        end
        return nil
    end
    if f.syntax == "OCTET STRING" then
        local lo, hi = range:match("^SIZE%((%d+)%.%.(%d+)%)$")
        if #o.value < tonumber(lo) or #o.value > tonumber(hi) then return o.name .. ": size " .. #o.value end
        return nil
    end
    if f.syntax == "OBJECT IDENTIFIER" then return nil end
    for alt in (range .. "|"):gmatch("([^|]*)|") do
        local lo, hi = alt:match("^(%-?%d+)%.%.(%-?%d+)$")
        local enum = alt:match("%((%-?%d+)%)$")
        lo, hi = lo or enum or alt, hi or enum or alt
        if not snmp.less(o.value, lo) and not snmp.less(hi, o.value) then return nil end
    end
    return o.name .. ": " .. o.value .. " is outside " .. range
end

-- The line's objects now, as the handler would serve them.
local function objects(opts)
    return snmp.objects(opts)
end

-- The objects by name and last index ("xdsl2ChStatusActDataRate.2"), line 1's.
local function by_name(set)
    local t = {}
    for _, o in ipairs(set.list) do
        local key = o.name .. o.oid:match("%.%d+$")
        t[key] = t[key] or o
    end
    return t
end

describe("the line's MIB objects", function()
    before_each(support.reset)

    it("checks against the facts as ../shared/snmp holds them (the copy refreshed from there)", function()
        local shared = support.SOURCE .. "/../shared/snmp/"
        if support.read(shared .. "xdsl-mib-objects.tsv") == nil then
            pending("not compared: " .. shared .. " is not beside the tree")
            return
        end
        for _, name in ipairs({"xdsl-mib-objects.tsv", "index-and-enums.tsv", "monitoring-tools-poll.tsv",
                               "SOURCE.txt"}) do
            assert.is_true(support.read(shared .. name) == support.read(DATA .. name),
                           "tests/lua/data/snmp/" .. name .. " differs from " .. shared .. name .. ": copy it again")
        end
    end)

    it("writes numbers scaled exactly, past what a single-precision number holds", function()
        for _, c in ipairs({
            -- 2^24 + 1 is 2^24 on single precision: its own digits, each model's.
            {109999, 1000, "109999000"}, {16777217, 1000, number.SINGLE and "16777216000" or "16777217000"},
            {4294967, 1000, "4294967000"},
            {7, 10, "70"}, {-5, 10, "-50"}, {0, 10, "0"}, {65, 1, "65"}, {15, 0.1, "2"}, {-15, 0.1, "-2"},
            {14, 0.1, "1"}, {3, 125 * 8, "3000"}, {0.5, 10, nil}, {0 / 0, 10, nil},
        }) do
            assert.are.equal(c[3], snmp.scaled(c[1], c[2]), c[1] .. " x " .. c[2])
        end
        assert.is_true(snmp.less("-640", "-5") and snmp.less("2147483646", "2147483647"))
        assert.is_false(snmp.less("4294967295", "999999999"))
    end)

    it("serves on every profile only objects of the MIBs' facts, of their syntax and in their range", function()
        for _, profile in ipairs(support.profiles()) do
            support.profile(profile)
            local set = objects()
            local previous
            for _, o in ipairs(set.list) do
                assert.are.equal(nil, problem(o), profile)
                if previous then assert.is_true(snmp.before(previous.parts, o.parts), profile .. " " .. o.oid) end
                previous = o
            end
            if profile ~= "gfast-212a" then assert.is_true(#set.list > 0, profile) end
        end
    end)

    it("gives each unit's row the direction the MIB defines, in the MIB's units", function()
        local cases = {
            {"adsl2plus-annex-b", {
                {"adslAtucCurrSnrMgn.1", function(v) return v.snr_margin.us * 10 end}, -- ATU-C receives upstream
                {"adslAturCurrSnrMgn.1", function(v) return v.snr_margin.ds * 10 end},
                {"adslAtucCurrAtn.1", function(v) return v.signal_attenuation.us * 10 end},
                {"adslAturCurrAtn.1", function(v) return v.signal_attenuation.ds * 10 end},
                {"adslAtucCurrAttainableRate.1", function(v) return v.attainable_rate.ds * 1000 end}, -- sends ds
                {"adslAturCurrAttainableRate.1", function(v) return v.attainable_rate.us * 1000 end},
                {"adslAtucChanCurrTxRate.1", function(_, ov) return ov.ACT_DATA_RATE_DS * 1000 end},
                {"adslAturChanCurrTxRate.1", function(_, ov) return ov.ACT_DATA_RATE_US * 1000 end},
                {"adslAtucChanInterleaveDelay.1", function(v) return v.latency.ds end},
                {"adslAtucPerfESs.1", function(v) return v.es.us end},
                {"adslAturPerfESs.1", function(v) return v.es.ds end},
                {"adslAtucChanUncorrectBlks.1", function(v) return v.crc_total.us end},
                {"adslAturChanUncorrectBlks.1", function(v) return v.crc_total.ds end},
            }},
            {"vdsl2-17a", {
                {"xdsl2LineStatusAttainableRateDs.1", function(v) return v.attainable_rate.ds * 1000 end},
                {"xdsl2LineBandStatusSnrMargin.1", function(v) return v.snr_margin.us * 10 end}, -- upstream(1)
                {"xdsl2LineBandStatusSnrMargin.2", function(v) return v.snr_margin.ds * 10 end}, -- downstream(2)
                {"xdsl2LineBandStatusLnAtten.2", function(v) return v.attenuation.ds * 10 end},
                {"xdsl2LineBandStatusSigAtten.2", function() return "2147483646" end}, -- no such row: unavailable
                {"xdsl2ChStatusActDataRate.1", function(_, ov) return ov.ACT_DATA_RATE_US * 1000 end}, -- xtuc
                {"xdsl2ChStatusActDataRate.2", function(_, ov) return ov.ACT_DATA_RATE_DS * 1000 end}, -- xtur
                {"xdsl2ChStatusActDelay.2", function(v) return v.latency.ds end},
                {"xdsl2ChStatusActInp.1", function(v) return v.inp.us * 10 end},
                {"xdsl2ChStatusActInp.2", function() return 255 end}, -- 54 symbols: above 25.4
            }},
            {"training", {
                {"xdsl2LineBandStatusSnrMargin.1", function() return "2147483646" end},
                {"xdsl2LineBandStatusLnAtten.2", function() return "2147483646" end},
                {"xdsl2ChStatusActDataRate.2", function() return nil end}, -- no rate outside showtime, not 0
                {"xdsl2LineStatusXtuTransSys.1", function() return nil end},
            }},
        }
        for _, c in ipairs(cases) do
            support.profile(c[1])
            local v = values.fetch()[1]
            local ov = luadsl.getOverviewStatus(1, "DS")
            local got = by_name(objects())
            for _, e in ipairs(c[2]) do
                local want = e[2](v, ov)
                local o = got[e[1]]
                -- (a MIB's special value as its text: single precision holds no 2^31 - 2)
                if type(want) == "number" then want = string.format("%.0f", want) end
                assert.are.equal(want, o and o.value, c[1] .. " " .. e[1])
            end
        end
    end)

    it("sums the current day of the long-time statistics, the xTU-C's on the upstream list", function()
        local summed
        for _ = 1, 3 do -- read again should an hour turn between the readings
            local now = os.date("*t")
            local ds, us = luadsl.getLongTimeStats(1, "DS"), luadsl.getLongTimeStats(1, "US")
            local got = by_name(objects())
            if os.date("*t").hour == now.hour then
                local function day(list)
                    local sum = 0
                    for i = 1, list[1][2] + 1 do sum = sum + list[i][3] end
                    return string.format("%.0f", sum)
                end
                assert.are.equal(day(us.DAY_PER_HOUR_STAT_CRC), got["xdsl2PMChCurr1DayCodingViolations.1"].value)
                assert.are.equal(day(ds.DAY_PER_HOUR_STAT_CRC), got["xdsl2PMChCurr1DayCodingViolations.2"].value)
                local elapsed = tonumber(got["xdsl2PMChCurr1DayTimeElapsed.2"].value)
                assert.is_true(math.abs(elapsed - (now.hour * 3600 + now.min * 60 + now.sec)) <= 2)
                summed = true
                break
            end
        end
        assert.is_true(summed)
    end)

    -- Records of one line in showtime: the overview and the negotiated values
    -- (sides {ds, us}; margins and attenuations in whole dB, rates in kbit/s).
    local function serve(mode, f)
        support.profile(nil)
        support.inject("dsl_overview_status", support.record(60):i32(0, 6):u8(4, mode):u8(5, 7)
            :u32(16, f.rate[1]):u32(20, f.rate[2]):u8(48, 2):i32(52, 10):i32(56, 10))
        support.inject("dsl_bonded_info", support.record(68):u8(0, 6):i32(32, 6):i32(36, -1):i32(64, -1))
        local line = support.record(168):i32(0, 6):u8(4, mode):u8(5, 7)
            :u32(16, f.attainable[1]):u32(20, f.attainable[2]):i32(28, f.margin[1]):i32(32, f.margin[2])
            :u16(148, f.attenuation[1]):u16(150, f.attenuation[2])
            :i32(152, f.signal_attenuation[1]):i32(156, f.signal_attenuation[2])
        for o = 104, 124, 4 do line:i32(o, -1) end
        for o = 128, 133 do line:s8(o, -1) end
        support.inject("dsl_negotiated_info", support.record(340):u16(0, 1):i32(4, -1):i32(172, -1):place(4, line))
        support.inject("dsl_error_counter_info", support.record(236):u16(0, 0):i32(72, -1):i32(188, -1))
    end

    it("gives a figure beyond its range the MIB's out-of-range value, or no instance, never a bound", function()
        -- (2^32 - 1 as its digits: single precision does not hold it)
        local f = {rate = {"0xFFFFFFFF", 4000}, attainable = {4294967, 42100}, margin = {64, -65},
                   attenuation = {128, 20}, signal_attenuation = {128, 20}}
        local cases = {
            {7, { -- VDSL2: the band rows define 2147483647; the rates have no such value
                ["xdsl2LineBandStatusSnrMargin.2"] = snmp.OUT_OF_RANGE, -- 640 > 630
                ["xdsl2LineBandStatusSnrMargin.1"] = snmp.OUT_OF_RANGE, -- -650 < -640
                ["xdsl2LineBandStatusLnAtten.2"] = snmp.OUT_OF_RANGE,   -- 1280 > 1270
                ["xdsl2LineBandStatusLnAtten.1"] = "200",
                ["xdsl2LineBandStatusSigAtten.2"] = snmp.UNAVAILABLE,   -- a VDSL2 list shows none
                ["xdsl2LineStatusAttainableRateDs.1"] = "4294967000",   -- past 2^31, exact
                ["xdsl2LineStatusAttainableRateUs.1"] = "42100000",
                ["xdsl2ChStatusActDataRate.2"] = false,                 -- 2^32 - 1 kbit/s: beyond Unsigned32
                ["xdsl2ChStatusActDataRate.1"] = "4000000",
            }},
            {6, { -- ADSL2+: ADSL-LINE-MIB defines no special values
                ["adslAturCurrSnrMgn.1"] = "640",
                ["adslAtucCurrSnrMgn.1"] = false,
                ["adslAturCurrAtn.1"] = false,
                ["adslAtucCurrAtn.1"] = "200",
                ["adslAtucChanCurrTxRate.1"] = false,
                ["adslAtucCurrAttainableRate.1"] = "4294967000",
            }},
        }
        for _, c in ipairs(cases) do
            serve(c[1], f)
            local got = by_name(objects())
            for key, want in pairs(c[2]) do
                assert.are.equal(want or nil, got[key] and got[key].value, c[1] .. " " .. key)
            end
        end
    end)

    it("gives a failing status library's line its not-available values", function()
        support.fail_all()
        local got = by_name(objects())
        assert.are.equal(snmp.UNAVAILABLE, got["xdsl2LineBandStatusSnrMargin.2"].value)
        assert.are.equal(snmp.UNAVAILABLE, got["xdsl2LineBandStatusLnAtten.1"].value)
        assert.are.equal(nil, got["xdsl2LineStatusAttainableRateDs.1"])
    end)

    it("indexes line n by its interface's ifIndex, and reads that index only from an interface name", function()
        support.profile("two-lines")
        local set = objects({ifindex = {7, 12345678}}) -- an index of 8 digits: "%.7g" would not write it
        assert.are.equal("61400000", snmp.get(set, ".1.3.6.1.2.1.10.251.1.1.1.1.20.7").value)
        assert.are.equal("58944000", snmp.get(set, "1.3.6.1.2.1.10.251.1.1.1.1.20.12345678").value)
        assert.are.equal(nil, snmp.get(set, "1.3.6.1.2.1.10.251.1.1.1.1.20.1"))
        local root = support.path("net")
        os.execute("mkdir -p " .. root .. "/dsl0 && echo 12 > " .. root .. "/dsl0/ifindex")
        assert.are.equal(12, snmp.ifindex("dsl0", root))
        -- read at each reading: the interface made again under a new index
        set = objects({interfaces = {"dsl0", "dsl1"}, net_root = root})
        assert.is_truthy(snmp.get(set, "1.3.6.1.2.1.10.251.1.1.1.1.20.12")) -- dsl1 is not there: line 2 is 2
        assert.is_truthy(snmp.get(set, "1.3.6.1.2.1.10.251.1.1.1.1.20.2"))
        os.execute("echo 13 > " .. root .. "/dsl0/ifindex")
        set = objects({interfaces = {"dsl0"}, net_root = root})
        assert.is_truthy(snmp.get(set, "1.3.6.1.2.1.10.251.1.1.1.1.20.13"))
        for _, bad in ipairs({"../dsl0", "dsl0/..", "", "a/b", ".hidden", "averyveryverylongname"}) do
            assert.are.equal(nil, (snmp.ifindex(bad, root)), bad)
        end
    end)
end)

-- The handler's answers to requests written to its standard input.
local function handler(requests, env, options)
    local input = support.path("requests")
    support.write(input, requests)
    return support.run((env or "") .. " " .. quote(HANDLER) .. " " .. (options or "") .. " < " .. input)
end

describe("the pass_persist handler", function()
    before_each(support.reset)

    -- snmpd writes an empty line after a set's value: it gets no answer (one would be taken for the next).
    it("answers PING, get, getnext and set, NONE to what it does not know, and goes on after it", function()
        local out, err, status = handler(table.concat({
            "PING", "get", ".1.3.6.1.2.1.10.251.1.1.1.1.20.1", "get", ".1.3.6.1.2.1.10.251.1.1.1.1.99.1",
            "frobnicate", "get", "not an oid", "getnext", ".1.3.6.1.2.1.10.251", "set",
            ".1.3.6.1.2.1.10.251.1.1.1.1.20.1", "gauge 5", "", "", "getnext", ".1.3.6.1.2.1.10.251.9", "get", "1..3",
            "getnext", ".1.3.6.1.2.1.10.94", "PING", ""}, "\n"))
        assert.are.equal(0, status)
        assert.are.equal(table.concat({
            "PONG", ".1.3.6.1.2.1.10.251.1.1.1.1.20.1", "gauge", "116200000", "NONE", "NONE", "NONE",
            ".1.3.6.1.2.1.10.251.1.1.1.1.13.1", "octet", "00 00 00 00 00 00 00 40", "not-writable", "NONE", "NONE",
            "NONE", "PONG", ""}, "\n"), out) -- nothing below the ADSL root for this VDSL2 line
        assert.are.equal("luadsl-snmp: no --interface: line 1 is indexed 1, line 2 2\n", err)
    end)

    it("takes the status library's units from --unit, and refuses an option it does not know", function()
        local get = "get\n.1.3.6.1.2.1.10.251.1.1.2.1.4.1.2\nget\n.1.3.6.1.2.1.10.251.1.1.1.1.20.1\n"
        local v = values.fetch()[1]
        local out, _, status = handler(get, "", "--unit db=0.1 --unit rate=1000")
        assert.are.equal(0, status)
        assert.are.same({string.format("%.0f", v.snr_margin.ds), string.format("%.0f", v.attainable_rate.ds * 8000)},
                        {out:match("^[^\n]+\ninteger\n(%d+)\n[^\n]+\ngauge\n(%d+)\n$")})
        for _, bad in ipairs({"--unit volume=2", "--unit db=x", "--cache -1", "--interface", "--frob 1"}) do
            local _, err, code = handler(get, "", bad)
            assert.are.equal(2, code, bad)
            assert.is_truthy(err:find("usage: luadsl-snmp", 1, true), bad)
        end
    end)

    it("asks the module once for a whole walk, and goes on answering when every status call fails", function()
        local set = objects()
        local steps = {"getnext", ".1.3.6.1.2.1.10.251"}
        for _, o in ipairs(set.list) do steps[#steps + 1] = "getnext\n." .. o.oid end
        support.calls()
        local out, _, status = handler(table.concat(steps, "\n") .. "\n")
        assert.are.equal(0, status)
        local walked, want = {}, {}
        for oid in out:gmatch("%.([%d.]+)\n") do walked[#walked + 1] = oid end
        for i, o in ipairs(set.list) do want[i] = o.oid end
        assert.are.same(want, walked)
        assert.is_truthy(out:match("\nNONE\n$"))
        local overview = 0
        for _, call in ipairs(support.calls()) do
            if call:match("^libbb_get_dsl_overview_status") then overview = overview + 1 end
        end
        assert.are.equal(1, overview)
        out, _, status = handler("PING\nget\n.1.3.6.1.2.1.10.251.1.1.2.1.4.1.2\nPING\n",
                                 "LIBBB_SIM_PROFILE=no-such-line")
        assert.are.equal(0, status)
        assert.are.equal("PONG\n.1.3.6.1.2.1.10.251.1.1.2.1.4.1.2\ninteger\n2147483646\nPONG\n", out)
    end)
end)

-- ---- under snmpd -------------------------------------------------------------------

local SNMPD = support.program("snmpd")
local SNMPWALK = support.program("snmpwalk")
local PYTHON = support.program("python3")

local function sleep(seconds) os.execute("sleep " .. seconds) end

-- A free UDP port on 127.0.0.1 (taken by the kernel, then let go).
local function free_port()
    local out = support.run(PYTHON .. " -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); " ..
                            "s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])'")
    return tonumber(out)
end

local LO = snmp.ifindex("lo")

-- snmpd on a free port with a configuration and state of its own, serving
-- the handler for `profile`; stopped by its process id.
local Agent = {}
Agent.__index = Agent
local agents = 0
local function start_agent(profile, extra, attempt)
    agents = agents + 1
    local dir = support.path("snmpd-" .. agents)
    assert(os.execute("mkdir -p " .. dir .. "/state " .. dir .. "/client") == 0)
    local port = assert(free_port(), "no free port")
    -- snmpd splits the command at blanks and takes no quotes.
    assert(not HANDLER:find("[%s'\"]"), "the stage's path has blanks or quotes: " .. HANDLER)
    local handler_line = HANDLER .. " --interface lo --cache 5"
    support.write(dir .. "/snmpd.conf", table.concat({
        "agentaddress udp:127.0.0.1:" .. port,
        "rocommunity public 127.0.0.1",
        "rwcommunity private 127.0.0.1", -- a set reaches the handler, which refuses it
        "interface lo 251 100000000",
        "pass_persist .1.3.6.1.2.1.10.94 " .. handler_line,
        "pass_persist .1.3.6.1.2.1.10.251 " .. handler_line, extra or "", ""}, "\n"))
    local out = support.run("cd " .. dir .. " && SNMP_PERSISTENT_DIR=" .. dir .. "/state LIBBB_SIM_PROFILE=" ..
                            quote(profile) .. " MIBS= " .. SNMPD .. " -f -C -c " .. dir .. "/snmpd.conf -Lf " ..
                            dir .. "/snmpd.log >" .. dir .. "/out 2>&1 </dev/null & echo $!")
    local agent = setmetatable({dir = dir, port = port, pid = assert(tonumber(out))}, Agent)
    for _ = 1, 50 do -- ready within 10 s
        local _, _, status = agent:run("snmpget", "-t 0.2 -r 0", ".1.3.6.1.2.1.1.3.0")
        if status == 0 then return agent end
        if os.execute("kill -0 " .. agent.pid .. " 2>/dev/null") ~= 0 then break end
        sleep(0.2)
    end
    agent:stop()
    -- A program that took the port between its choice and snmpd's start: another port, twice at most.
    if os.execute("kill -0 " .. agent.pid .. " 2>/dev/null") ~= 0 and (attempt or 1) < 3 then
        return start_agent(profile, extra, (attempt or 1) + 1)
    end
    error("snmpd did not answer within 10 s: " .. tostring(support.read(dir .. "/snmpd.log")))
end

-- A client of the agent: its standard output, error and status.
function Agent:run(program, options, args)
    return support.run("SNMP_PERSISTENT_DIR=" .. self.dir .. "/client MIBS= " .. program .. " -v2c -c public " ..
                       options .. " 127.0.0.1:" .. self.port .. " " .. args)
end

function Agent:stop()
    os.execute("kill " .. self.pid .. " 2>/dev/null")
    for _ = 1, 50 do -- at most 5 s, then killed
        if os.execute("kill -0 " .. self.pid .. " 2>/dev/null") ~= 0 then return end
        sleep(0.1)
    end
    os.execute("kill -9 " .. self.pid .. " 2>/dev/null")
end

-- "OID = TYPE: value" lines -> {oid, label, value} (no leading dot).
local function varbinds(text)
    local list = {}
    for line in text:gmatch("[^\n]+") do
        local oid, label, value = line:match("^%.?([%d.]+) = ([%w-]+): ?(.*)$")
        if oid then
            list[#list + 1] = {oid = oid, label = label, value = value}
        elseif line:match("^%.?[%d.]+ = \"\"$") then
            list[#list + 1] = {oid = line:match("^%.?([%d.]+)"), label = "STRING", value = ""}
        end
    end
    return list
end

-- How snmpwalk shows each syntax without the MIBs.
local LABEL = {INTEGER = "INTEGER", Integer32 = "INTEGER", Unsigned32 = "Gauge32", Gauge32 = "Gauge32",
               Counter32 = "Counter32", BITS = "Hex-STRING", ["OBJECT IDENTIFIER"] = "OID"}

-- What is wrong with walked varbind w by the objects read before and after.
local function walk_problem(w, before, after)
    local b, a = snmp.get(before, w.oid), snmp.get(after, w.oid)
    if b == nil or a == nil then return w.oid .. " is not the line's" end
    local label = LABEL[b.syntax]
    if b.syntax == "OCTET STRING" then
        label = b.value:match("^[%w%p ]*$") and "STRING" or "Hex-STRING"
    end
    if w.label ~= label then return b.name .. " shown as " .. w.label .. ", not " .. label end
    if b.type == "octet" then
        local shown = label == "STRING" and '"' .. b.value .. '"' or snmp.hex(b.value) .. " "
        if w.value ~= shown then return b.name .. ": " .. w.value .. ", not " .. shown end
    elseif b.type == "objectid" then
        if w.value ~= "." .. b.value and w.value ~= b.value then return b.name .. ": " .. w.value end
    elseif snmp.less(w.value, b.value) or snmp.less(a.value, w.value) then
        return b.name .. ": " .. w.value .. " is not between " .. b.value .. " and " .. a.value
    end
    return nil
end

-- The objects of poll-table rows that the line's MIB has and the records
-- cannot give (docs/snmp.md, the limits).
local NOT_SERVED = {
    adslAtucCurrOutputPwr = true, adslAturCurrOutputPwr = true, adslAtucPerfLofs = true, adslAtucPerfLoss = true,
    adslAtucPerfLprs = true, adslAturPerfLofs = true, adslAturPerfLoss = true, adslAturPerfLprs = true,
    adslAtucChanCorrectedBlks = true, adslAturChanCorrectedBlks = true, adslAtucPerfInits = true,
    adslLineType = true, adslAturInvVendorID = true, adslAturInvVersionNumber = true, adslAturInvSerialNumber = true,
    adslAturCurrStatus = true, xdsl2LineStatusActAtpDs = true, xdsl2LineStatusActAtpUs = true,
}
local POLL = tsv("monitoring-tools-poll.tsv")

describe("the handler under snmpd", function()
    before_each(support.reset)
    local missing = not SNMPD and "snmpd is not installed (Debian package snmpd)"
        or not SNMPWALK and "snmpwalk is not installed (Debian package snmp)"
        or not PYTHON and "python3, which finds a free port, is not installed"
        or not LO and "the loopback interface has no ifindex in /sys/class/net"

    it("serves every profile to snmpwalk, snmpbulkwalk and snmpget as the facts and the records say", function()
        if missing then pending("not run: " .. missing) return end
        local mib_file = io.open(MIBS .. "/VDSL2-LINE-MIB")
        local have_mibs = mib_file ~= nil
        if mib_file then mib_file:close() end
        for _, profile in ipairs(support.profiles()) do
            support.profile(profile)
            local agent = start_agent(profile)
            local ok, err = pcall(function()
                local before = objects({ifindex = {LO}})
                local walked = {}
                for _, root in ipairs({snmp.ADSL_ROOT, snmp.VDSL2_ROOT}) do
                    local out, werr, status = agent:run("snmpwalk", "-On -t 5 -r 0", root)
                    assert.are.equal(0, status, werr)
                    for _, w in ipairs(varbinds(out)) do walked[#walked + 1] = w end
                end
                local bulk = {}
                for _, root in ipairs({snmp.ADSL_ROOT, snmp.VDSL2_ROOT}) do
                    local out, _, status = agent:run("snmpbulkwalk", "-On -t 5 -r 0", root)
                    assert.are.equal(0, status)
                    for _, w in ipairs(varbinds(out)) do bulk[#bulk + 1] = w.oid .. " " .. w.label end
                end
                local oids = {}
                for i, w in ipairs(walked) do oids[i] = w.oid end
                local got = {}
                for i = 1, #oids, 20 do
                    local out, _, status = agent:run("snmpget", "-On -t 5 -r 0",
                                                     "." .. table.concat(oids, " .", i, math.min(i + 19, #oids)))
                    assert.are.equal(0, status)
                    for _, w in ipairs(varbinds(out)) do got[#got + 1] = w end
                end
                local after = objects({ifindex = {LO}})
                -- The walk: strictly in OID order, every object the line has, each of its syntax and range.
                local want, shown = {}, {}
                for i, o in ipairs(before.list) do want[i] = o.oid end
                assert.are.same(want, oids, profile)
                for i, w in ipairs(walked) do
                    if i > 1 then
                        assert.is_true(snmp.before(snmp.components(oids[i - 1]), snmp.components(w.oid)))
                    end
                    assert.are.equal(nil, walk_problem(w, before, after), profile)
                    assert.are.equal(nil, problem(snmp.get(before, w.oid)), profile)
                    shown[i] = w.oid .. " " .. w.label
                end
                assert.are.same(shown, bulk, profile .. ": snmpbulkwalk")
                -- The agent's whole transmission subtree (its other MIBs around the handlers'): in order, ending,
                -- the DSL objects the same.
                local subtree, _, subtree_status = agent:run("snmpwalk", "-On -t 5 -r 0", ".1.3.6.1.2.1.10")
                assert.are.equal(0, subtree_status)
                local whole, dsl = varbinds(subtree), {}
                for i, w in ipairs(whole) do
                    if i > 1 then
                        assert.is_true(snmp.before(snmp.components(whole[i - 1].oid), snmp.components(w.oid)))
                    end
                    if snmp.get(before, w.oid) then dsl[#dsl + 1] = w.oid .. " " .. w.label end
                end
                assert.are.same(shown, dsl, profile .. ": the whole subtree")
                assert.are.equal(#walked, #got, profile .. ": snmpget")
                for _, w in ipairs(got) do assert.are.equal(nil, walk_problem(w, before, after), profile) end
                -- Names: every OID served resolves to its object with the MIB modules loaded.
                if have_mibs then
                    local names, want_names = {}, {}
                    for _, root in ipairs({snmp.ADSL_ROOT, snmp.VDSL2_ROOT}) do
                        local out = agent:run("snmpwalk", "-M " .. quote(MIBS) .. " -m ALL -t 5 -r 0", root)
                        for line in out:gmatch("[^\n]+") do
                            if not line:find(" = No Such ", 1, true) then
                                local mib, name = line:match("^([%w-]+)::(%w+)%.%d")
                                assert.is_truthy(mib == "ADSL-LINE-MIB" or mib == "VDSL2-LINE-MIB", line)
                                names[#names + 1] = name
                            end
                        end
                    end
                    for i, o in ipairs(before.list) do want_names[i] = o.name end
                    assert.are.same(want_names, names, profile)
                end
                -- A LibreNMS- or Zabbix-style poll: a value for every object of the line's MIB the records give.
                local names = {}
                for _, o in ipairs(before.list) do names[o.name] = o end
                local kind = before.list[1] and (before.list[1].oid:find(snmp.ADSL_ROOT, 1, true) == 1 and
                                                 "ADSL-LINE-MIB" or "VDSL2-LINE-MIB")
                local up = luadsl.getOverviewStatus(1, "DS").STATE == "SHOWTIME"
                for _, row in ipairs(POLL) do
                    if row.mib == kind then
                        if up then -- a line in showtime has every figure but those the records never give
                            assert.is_truthy(names[row.object] or NOT_SERVED[row.object], profile .. " " .. row.object)
                        end
                        local out = agent:run("snmpwalk", "-On -t 5 -r 0", row.oid)
                        assert.are.equal(names[row.object] ~= nil, #varbinds(out) > 0, profile .. " " .. row.object)
                    end
                end
            end)
            agent:stop()
            if not ok then error(err, 0) end
        end
        if not have_mibs then pending("names not checked: " .. MIBS .. " is not there") end
    end)

    it("gives the tools what they read: tenths of a dB they divide by 10, the interface's type, Counter64", function()
        if missing then pending("not run: " .. missing) return end
        support.profile("adsl2plus-annex-b")
        local v = values.fetch()[1]
        -- A Counter64 as luadsl.snmp answers one through pass_persist (no DSL object is one).
        local sixty_four = support.path("counter64.lua")
        support.write(sixty_four, "package.path = " .. string.format("%q", support.STAGE .. "/share/lua/5.1/?.lua") ..
            " .. ';' .. package.path\nlocal snmp = require 'luadsl.snmp'\n" ..
            "local o = {oid = '1.3.6.1.4.1.99999.1', type = snmp.PASS_TYPE.Counter64, value = '5000000000'}\n" ..
            "for l in io.lines() do\n  if l == 'PING' then io.write('PONG\\n')\n" ..
            "  elseif l == 'get' then io.read('*l') io.write(snmp.answer(o))\n  else io.write('NONE\\n') end\n" ..
            "  io.flush()\nend\n")
        local lua = support.program("lua5.1")
        local agent = start_agent("adsl2plus-annex-b", "pass_persist .1.3.6.1.4.1.99999 " .. lua .. " " .. sixty_four)
        local ok, err = pcall(function()
            local oids = {atuc = "1.3.6.1.2.1.10.94.1.1.2.1.4." .. LO, atur = "1.3.6.1.2.1.10.94.1.1.3.1.4." .. LO,
                          iftype = "1.3.6.1.2.1.2.2.1.3." .. LO, speed = "1.3.6.1.2.1.2.2.1.5." .. LO,
                          hc_out = "1.3.6.1.2.1.31.1.1.1.10." .. LO, other = "1.3.6.1.2.1.10.94.1.1.2.1.4.999"}
            -- snmpd applies its `interface` lines when it reloads its interfaces (some seconds after
            -- it starts): at most 15 s.
            for _ = 1, 75 do
                local shown = agent:run("snmpget", "-On -Oqv -t 2 -r 0", "." .. oids.iftype)
                if shown:match("^251") then break end
                sleep(0.2)
            end
            local out = agent:run("snmpget", "-On -t 5 -r 0", "." .. oids.atuc .. " ." .. oids.atur .. " ." ..
                                  oids.iftype .. " ." .. oids.speed .. " ." .. oids.hc_out .. " ." .. oids.other)
            local w = {}
            for _, b in ipairs(varbinds(out)) do w[b.oid] = b end
            -- LibreNMS and Zabbix divide the margins by 10: the upstream margin is the ATU-C's row.
            assert.are.equal("INTEGER", w[oids.atuc].label)
            assert.are.equal(v.snr_margin.us, tonumber(w[oids.atuc].value) / 10)
            assert.are.equal(v.snr_margin.ds, tonumber(w[oids.atur].value) / 10)
            -- The `interface` line of snmpd.conf: the MIB's ifType and the speed.
            assert.are.same({"INTEGER", "251"}, {w[oids.iftype].label, w[oids.iftype].value})
            assert.are.same({"Gauge32", "100000000"}, {w[oids.speed].label, w[oids.speed].value})
            -- Zabbix's outgoing traffic: snmpd's own 64-bit counter of the interface.
            assert.are.equal("Counter64", w[oids.hc_out].label)
            assert.are.equal(nil, w[oids.other])
            assert.is_truthy(out:find("No Such Instance", 1, true), out)
            -- Zabbix's interface items: snmpd's own IF-MIB objects of the line's interface.
            for _, row in ipairs(POLL) do
                if row.mib == "IF-MIB" then
                    local got = varbinds((agent:run("snmpget", "-On -t 5 -r 0", "." .. row.oid .. "." .. LO)))
                    assert.are.equal(1, #got, row.object)
                end
            end
            -- A set, even with a writing community: refused, the value as it was.
            local said = select(2, support.run("SNMP_PERSISTENT_DIR=" .. agent.dir .. "/client snmpset -v2c " ..
                                               "-c private -t 5 -r 0 127.0.0.1:" .. agent.port .. " ." ..
                                               oids.atuc .. " i 1"))
            assert.is_truthy(said:find("notWritable", 1, true), said)
            assert.are.equal(w[oids.atuc].value, (agent:run("snmpget", "-On -Oqv -t 5 -r 0", "." .. oids.atuc)
                :gsub("%s+$", "")))
            -- A 64-bit counter through pass_persist: Counter64 to an SNMPv2c client, nothing to SNMPv1.
            out = agent:run("snmpget", "-On -t 5 -r 0", ".1.3.6.1.4.1.99999.1")
            assert.are.equal(".1.3.6.1.4.1.99999.1 = Counter64: 5000000000\n", out)
            local _, _, v1 = support.run("SNMP_PERSISTENT_DIR=" .. agent.dir .. "/client snmpget -v1 -c public -t 5 " ..
                                         "-r 0 127.0.0.1:" .. agent.port .. " .1.3.6.1.4.1.99999.1")
            assert.are_not.equal(0, v1)
        end)
        agent:stop()
        if not ok then error(err, 0) end
    end)
end)
