-- luadsl.snmp and the pass_persist handler luadsl-snmp: the objects checked
-- against the MIBs' facts (tests/lua/data/snmp/, a copy of ../shared/snmp),
-- the protocol spoken to the installed handler, and the handler under a
-- real snmpd walked by net-snmp's snmpwalk, snmpbulkwalk and snmpget over
-- every profile of the simulated line.
local support = require "support"
local snmp = require "luadsl.snmp"
local values = require "luadsl.values"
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

local function by_name(set)
    local t = {}
    for _, o in ipairs(set.list) do t[o.name .. o.oid:match("%.%d+$")] = t[o.name .. o.oid:match("%.%d+$")] or o end
    return t
end

describe("the line's MIB objects", function()
    before_each(support.reset)

    it("writes numbers scaled exactly, past what a single-precision number holds", function()
        for _, c in ipairs({
            {109999, 1000, "109999000"}, {16777217, 1000, "16777217000"}, {4294967, 1000, "4294967000"},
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
                {"xdsl2LineBandStatusSigAtten.2", function() return 2147483646 end}, -- no such row: unavailable
                {"xdsl2ChStatusActDataRate.1", function(_, ov) return ov.ACT_DATA_RATE_US * 1000 end}, -- xtuc
                {"xdsl2ChStatusActDataRate.2", function(_, ov) return ov.ACT_DATA_RATE_DS * 1000 end}, -- xtur
                {"xdsl2ChStatusActDelay.2", function(v) return v.latency.ds end},
                {"xdsl2ChStatusActInp.1", function(v) return v.inp.us * 10 end},
                {"xdsl2ChStatusActInp.2", function() return 255 end}, -- 54 symbols: above 25.4
            }},
            {"training", {
                {"xdsl2LineBandStatusSnrMargin.1", function() return 2147483646 end},
                {"xdsl2LineBandStatusLnAtten.2", function() return 2147483646 end},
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
                assert.are.equal(want and string.format("%.0f", want), o and o.value, c[1] .. " " .. e[1])
            end
        end
    end)

    it("sums the current day of the long-time statistics, the xTU-C's on the upstream list", function()
        local ov_day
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
                ov_day = true
                break
            end
        end
        assert.is_true(ov_day)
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
        local set = objects({ifindex = {7, 9}})
        assert.are.equal("61400000", snmp.get(set, ".1.3.6.1.2.1.10.251.1.1.1.1.20.7").value)
        assert.are.equal("58944000", snmp.get(set, "1.3.6.1.2.1.10.251.1.1.1.1.20.9").value)
        assert.are.equal(nil, snmp.get(set, "1.3.6.1.2.1.10.251.1.1.1.1.20.1"))
        local root = support.path("net")
        os.execute("mkdir -p " .. root .. "/dsl0 && echo 12 > " .. root .. "/dsl0/ifindex")
        assert.are.equal(12, snmp.ifindex("dsl0", root))
        for _, bad in ipairs({"../dsl0", "dsl0/..", "", "a/b", ".hidden", "averyveryverylongname"}) do
            assert.are.equal(nil, (snmp.ifindex(bad, root)), bad)
        end
    end)
end)

-- The handler's answers to requests written to its standard input.
local function handler(requests, env)
    local input = support.path("requests")
    support.write(input, requests)
    return support.run((env or "") .. " " .. quote(HANDLER) .. " < " .. input)
end

describe("the pass_persist handler", function()
    before_each(support.reset)

    it("answers PING, get, getnext and set, and NONE to what it does not know, going on after it", function()
        local out, err, status = handler(table.concat({
            "PING", "get", ".1.3.6.1.2.1.10.251.1.1.1.1.20.1", "get", ".1.3.6.1.2.1.10.251.1.1.1.1.99.1",
            "frobnicate", "get", "not an oid", "getnext", ".1.3.6.1.2.1.10.251", "set",
            ".1.3.6.1.2.1.10.251.1.1.1.1.20.1", "gauge 5", "getnext", ".1.3.6.1.2.1.10.251.9", "get", "1..3",
            "PING", ""}, "\n"))
        assert.are.equal(0, status)
        assert.are.equal(table.concat({
            "PONG", ".1.3.6.1.2.1.10.251.1.1.1.1.20.1", "gauge", "116200000", "NONE", "NONE", "NONE",
            ".1.3.6.1.2.1.10.251.1.1.1.1.13.1", "octet", "00 00 00 00 00 00 00 40", "not-writable", "NONE", "NONE",
            "PONG", ""}, "\n"), out)
        assert.are.equal("luadsl-snmp: no --interface: line 1 is indexed 1, line 2 2\n", err)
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
