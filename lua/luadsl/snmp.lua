-- luadsl.snmp: the DSL line as the objects of the standard DSL line MIBs
-- (ADSL-LINE-MIB for an ADSL line, VDSL2-LINE-MIB for a VDSL2 line), for an
-- SNMP agent's pass_persist handler (tools/luadsl-snmp.lua).
--
--   local snmp = require "luadsl.snmp"
--   local set = snmp.objects({ifindex = {3}})   -- read the line once
--   local o = snmp.next(set, "1.3.6.1.2.1.10.251")  -- {oid, type, value, name}
--   snmp.serve(io.stdin, io.stdout, {interfaces = {"dsl0"}, cache = 5})
--
-- objects(opts) reads the line (the overview, the long-time statistics, the
-- equipment, and the two value lists through luadsl.values) and gives every
-- instance it can fill, in OID order: oid (numeric, no leading dot), type
-- (the pass_persist type: integer, gauge, counter, octet, objectid), value
-- (a decimal text for the numbers, the bytes of an octet string, an OID
-- text) and name (the MIB's object name). get(set, oid) and next(set, oid)
-- answer SNMP's get and getnext from it. serve() is the pass_persist
-- protocol over a reader and a writer, with one reading kept opts.cache
-- seconds.
--
-- Each line is indexed by its interface's ifIndex in IF-MIB: opts.ifindex[n]
-- for line n, or the kernel's index of the interface named
-- opts.interfaces[n] (as the handler is configured), else the line number n
-- (snmp.default_index). Which MIB serves a line follows its operating mode:
-- ADSL-LINE-MIB for ADSL, ADSL2 and ADSL2+,
-- VDSL2-LINE-MIB for VDSL2 and for a line whose mode is not known (in
-- training, no cable, no answer); a G.fast line is in neither and gets no
-- objects. Only what the records give exactly is served; where a figure is
-- missing or out of range, the MIB's special value where the object defines
-- one (2147483646 measurement unavailable, 2147483647 out of range),
-- otherwise no instance. docs/snmp.md lists every object with its source.
--
-- Numbers are written by decimal arithmetic on their texts, exact on the
-- build machine's doubles and on a device's single-precision numbers alike
-- (2147483647 is not a single-precision number). Units: luadsl.units (the
-- factors of what the status library delivers; opts.units overlays them).
--
-- Needs: the module's table luadsl (libluadsl loaded), luadsl.queries,
-- luadsl.values, luadsl.keys, luadsl.units and luadsl.number.

local queries = require "luadsl.queries"
local values = require "luadsl.values"
local units = require "luadsl.units"
local number = require "luadsl.number"
local keys = require "luadsl.keys"

local snmp = {}

local type, ipairs, tostring, tonumber = type, ipairs, tostring, tonumber
local floor, byte, char, sub, find, format, rep, concat = math.floor, string.byte, string.char, string.sub,
    string.find, string.format, string.rep, table.concat

snmp.ADSL_ROOT = "1.3.6.1.2.1.10.94"
snmp.VDSL2_ROOT = "1.3.6.1.2.1.10.251"

-- The special values of ADSL2-LINE-MIB and VDSL2-LINE-MIB.
snmp.OUT_OF_RANGE = "2147483647"
snmp.UNAVAILABLE = "2147483646"

-- The pass_persist type of each base syntax the served objects have.
snmp.PASS_TYPE = {
    INTEGER = "integer", Integer32 = "integer", Unsigned32 = "gauge", Gauge32 = "gauge",
    Counter32 = "counter", Counter64 = "counter64", ["OCTET STRING"] = "octet", BITS = "octet",
    ["OBJECT IDENTIFIER"] = "objectid",
}

-- ---- exact integer texts ----------------------------------------------------------
-- An integer as a decimal text: sign and digits, no leading zeros.

local function integer_text(v)
    if type(v) ~= "number" or v ~= v or v ~= floor(v) or v >= 1e15 or v <= -1e15 then return nil end
    return number.text(v)
end

-- digits (no sign) times small whole m, exact: every step stays far below 2^24.
local function times(digits, m)
    if m == 1 then return digits end
    local out, carry = {}, 0
    for i = #digits, 1, -1 do
        local x = (byte(digits, i) - 48) * m + carry
        carry = floor(x / 10)
        out[#out + 1] = x - carry * 10
    end
    while carry > 0 do
        local c = floor(carry / 10)
        out[#out + 1] = carry - c * 10
        carry = c
    end
    local n = #out
    while n > 1 and out[n] == 0 do out[n] = nil n = n - 1 end
    local s = {}
    for i = n, 1, -1 do s[#s + 1] = out[i] end
    return concat(s)
end

-- digits plus one.
local function plus_one(t)
    local i = #t
    while i > 0 and sub(t, i, i) == "9" do i = i - 1 end
    if i == 0 then return "1" .. rep("0", #t) end
    return sub(t, 1, i - 1) .. char(byte(t, i) + 1) .. rep("0", #t - i)
end

-- digits divided by small whole d, rounded half up.
local function divided(digits, d)
    if d == 1 then return digits end
    local s, rem = {}, 0
    for i = 1, #digits do
        local x = rem * 10 + (byte(digits, i) - 48)
        local q = floor(x / d)
        rem = x - q * d
        if #s > 0 or q > 0 then s[#s + 1] = q end
    end
    local text = #s > 0 and concat(s) or "0"
    if rem * 2 >= d then text = plus_one(text) end
    return text
end

-- a < b for integer texts.
local function less(a, b)
    local na, nb = sub(a, 1, 1) == "-", sub(b, 1, 1) == "-"
    if na ~= nb then return na end
    if na then a, b = sub(b, 2), sub(a, 2) end
    if #a ~= #b then return #a < #b end
    return a < b
end
snmp.less = less

-- The ratio r (a scale factor) as whole p / q, q a power of ten up to 10^6;
-- nil when it is none such.
local function ratio(r)
    if type(r) ~= "number" or r ~= r or r <= 0 or r == math.huge then return nil end
    local q = 1
    for _ = 0, 6 do
        local p = floor(r * q + 0.5)
        if p > 0 and math.abs(p - r * q) <= 1e-6 * p then return p, q end
        q = q * 10
    end
    return nil
end

-- The text of integer v times r (rounded half away from zero), or nil.
local function scaled(v, r)
    local text = integer_text(v)
    if text == nil then return nil end
    local p, q = ratio(r)
    if p == nil or p >= 100000 then return nil end
    local negative = sub(text, 1, 1) == "-"
    if negative then text = sub(text, 2) end
    text = divided(times(text, p), q)
    if negative and text ~= "0" then text = "-" .. text end
    return text
end
snmp.scaled = scaled

-- ---- the objects' sources -----------------------------------------------------------
-- A line: n, index (its ifIndex), ov (overview), v (named values), lt
-- ({DS = ..., US = ...}: long-time statistics), eq (equipment), u (unit
-- factors), now (os.date("*t") of the reading).

local function side(t, dir)
    if type(t) ~= "table" then return nil end
    return t[dir]
end

local function showtime(line) return line.ov.STATE == "SHOWTIME" end

-- Target units, in the base units of luadsl.units: bits per second, tenths
-- of a dB, milliseconds.
local BIT_PER_S, TENTH_DB, MS = 1 / 8, 0.1, 0.001

-- The unit kind of each source, from luadsl.keys.
local function kind_of_value(name) return keys.VALUES[name].kind end
local RATE_KIND = keys.QUERIES.overview.ACT_DATA_RATE_DS.kind

local function in_unit(value, line, kind, target)
    local factor = line.u[kind]
    if type(factor) ~= "number" then return nil end
    return scaled(value, factor / target)
end

-- Source functions give a text (the value) or nil (no instance).
local function attainable(dir)
    local kind = kind_of_value("attainable_rate")
    return function(line) return in_unit(side(line.v.attainable_rate, dir), line, kind, BIT_PER_S) end
end
local function actual_rate(dir)
    local key = dir == "ds" and "ACT_DATA_RATE_DS" or "ACT_DATA_RATE_US"
    return function(line)
        if not showtime(line) then return nil end -- else the module gives 0 whatever the line does
        return in_unit(line.ov[key], line, RATE_KIND, BIT_PER_S)
    end
end
local function db_tenths(name, dir)
    local kind = kind_of_value(name)
    return function(line) return in_unit(side(line.v[name], dir), line, kind, TENTH_DB) end
end
local function delay(dir)
    local kind = kind_of_value("latency")
    return function(line)
        local ms = side(line.v.latency, dir)
        if type(ms) ~= "number" then return nil end -- "< 1": below the unit, no figure
        return in_unit(ms, line, kind, MS)
    end
end
local function count(name, dir)
    return function(line) return integer_text(side(line.v[name], dir)) end
end
local function truth(dir)
    return function(line)
        local on = side(line.v.trellis, dir)
        if type(on) ~= "boolean" then return nil end
        return on and "1" or "2"
    end
end
-- Actual INP in tenths of a symbol; 255 stands for more than 25.4 symbols.
local function inp(dir)
    return function(line)
        local x = side(line.v.inp, dir)
        if type(x) ~= "number" or x < 0 then return nil end
        local tenths = floor(x * 10 + 0.5)
        if tenths > 254 then return "255" end
        return integer_text(tenths)
    end
end
local function text_of(key, limit)
    return function(line)
        local s = line.eq[key]
        if type(s) ~= "string" then return nil end
        return sub(s, 1, limit)
    end
end

-- The current day of the long-time statistics: the newest day's hourly
-- values summed, when the lists hold every hour of it up to the current one
-- of this clock. The elapsed seconds are the newest hour's and this
-- clock's minutes and seconds.
local WEEKDAY = {"su", "mo", "tu", "we", "th", "fr", "sa"}
local function current_day(list, now)
    if type(list) ~= "table" or type(list[1]) ~= "table" then return nil end
    local day, hour = list[1][1], list[1][2]
    if day ~= WEEKDAY[now.wday] or hour ~= now.hour then return nil end
    local sum = 0
    for i = 1, hour + 1 do
        local e = list[i]
        if type(e) ~= "table" or e[1] ~= day or e[2] ~= hour + 1 - i or type(e[3]) ~= "number" then return nil end
        sum = sum + e[3]
    end
    return sum
end
local function day_count(stat, dir)
    local key = "DAY_PER_HOUR_STAT_" .. stat
    return function(line) return integer_text(current_day(side(line.lt[dir], key), line.now)) end
end
local function day_elapsed(stat, dir)
    local key = "DAY_PER_HOUR_STAT_" .. stat
    return function(line)
        if current_day(side(line.lt[dir], key), line.now) == nil then return nil end
        local n = line.now
        return integer_text(n.hour * 3600 + n.min * 60 + n.sec)
    end
end

-- Within lo..hi (texts) as it is, else the out-of-range special value;
-- missing: `unavailable` (the MIB's measurement-unavailable value).
local function special(f, lo, hi, unavailable)
    return function(line)
        local t = f(line)
        if t == nil then return unavailable end
        if less(t, lo) or less(hi, t) then return snmp.OUT_OF_RANGE end
        return t
    end
end
-- Within lo..hi, else no instance.
local function within(f, lo, hi)
    return function(line)
        local t = f(line)
        if t == nil or less(t, lo) or less(hi, t) then return nil end
        return t
    end
end
local function always(text) return function() return text end end

-- A BITS value of one bit (bit 0 is the first octet's highest bit), in
-- octets octets.
local function one_bit(bit, octets)
    local t = {}
    for i = 1, octets do t[i] = 0 end
    local o = floor(bit / 8) + 1
    t[o] = 2 ^ (7 - (bit - (o - 1) * 8))
    return char(unpack(t))
end
local PROFILE_BIT = {["8a"] = 0, ["8b"] = 1, ["8c"] = 2, ["8d"] = 3, ["12a"] = 4, ["12b"] = 5, ["17a"] = 6,
                     ["30a"] = 7}
local function act_profile(line)
    local bit = PROFILE_BIT[line.v.profile]
    return bit and one_bit(bit, 1) or nil
end
-- VDSL2's transmission system: G.993.2 annex A, B or C (bits 56 to 58).
local ANNEX_BIT = {A = 56, B = 57, C = 58}
local function trans_sys(line)
    local mode = line.ov.MODE
    local bit = type(mode) == "string" and find(mode, "VDSL2", 1, true) == 1 and ANNEX_BIT[line.ov.ANNEX]
    return bit and one_bit(bit, 8) or nil
end

local U32 = "4294967295"

-- ---- the tables -------------------------------------------------------------------
-- Per MIB: one row per served column: name, column OID, base syntax, the
-- instance after the ifIndex (nil: none; a unit or band number), source.
-- Directions as the MIB defines them: an ATU-C/xTU-C row's margin,
-- attenuation and counts are on the signal it receives (upstream), its
-- rates and delays on what it sends (downstream); the ATU-R's
-- the reverse. The channel status rows of VDSL2-LINE-MIB (the MIB does not
-- say) follow the same rule as its performance rows: xtuc(1) is the
-- upstream channel, xtur(2) the downstream one.

local A = "1.3.6.1.2.1.10.94.1.1."
local ADSL = {
    {"adslLineCoding", A .. "1.1.1", "INTEGER", nil, always("2")}, -- dmt(2): every ADSL mode is DMT
    {"adslLineSpecific", A .. "1.1.3", "OBJECT IDENTIFIER", nil, always("0.0")},
    {"adslAtucInvVendorID", A .. "2.1.2", "OCTET STRING", nil, text_of("ATUC_ID", 16)},
    {"adslAtucInvVersionNumber", A .. "2.1.3", "OCTET STRING", nil, text_of("ATUC_VERSION", 16)},
    {"adslAtucCurrSnrMgn", A .. "2.1.4", "Integer32", nil, within(db_tenths("snr_margin", "us"), "-640", "640")},
    {"adslAtucCurrAtn", A .. "2.1.5", "Gauge32", nil, within(db_tenths("signal_attenuation", "us"), "0", "630")},
    {"adslAtucCurrAttainableRate", A .. "2.1.8", "Gauge32", nil, within(attainable("ds"), "0", U32)},
    {"adslAturCurrSnrMgn", A .. "3.1.4", "Integer32", nil, within(db_tenths("snr_margin", "ds"), "-640", "640")},
    {"adslAturCurrAtn", A .. "3.1.5", "Gauge32", nil, within(db_tenths("signal_attenuation", "ds"), "0", "630")},
    {"adslAturCurrAttainableRate", A .. "3.1.8", "Gauge32", nil, within(attainable("us"), "0", U32)},
    {"adslAtucChanInterleaveDelay", A .. "4.1.1", "Gauge32", nil, within(delay("ds"), "0", U32)},
    {"adslAtucChanCurrTxRate", A .. "4.1.2", "Gauge32", nil, within(actual_rate("ds"), "0", U32)},
    {"adslAturChanInterleaveDelay", A .. "5.1.1", "Gauge32", nil, within(delay("us"), "0", U32)},
    {"adslAturChanCurrTxRate", A .. "5.1.2", "Gauge32", nil, within(actual_rate("us"), "0", U32)},
    {"adslAtucPerfESs", A .. "6.1.5", "Counter32", nil, within(count("es", "us"), "0", U32)},
    {"adslAtucPerfCurr1DayTimeElapsed", A .. "6.1.16", "Gauge32", nil, day_elapsed("RESYNC", "DS")},
    {"adslAtucPerfCurr1DayInits", A .. "6.1.22", "Gauge32", nil, within(day_count("RESYNC", "DS"), "0", U32)},
    {"adslAturPerfESs", A .. "7.1.4", "Counter32", nil, within(count("es", "ds"), "0", U32)},
    {"adslAtucChanUncorrectBlks", A .. "10.1.4", "Counter32", nil, within(count("crc_total", "us"), "0", U32)},
    {"adslAturChanUncorrectBlks", A .. "11.1.4", "Counter32", nil, within(count("crc_total", "ds"), "0", U32)},
}

local X = "1.3.6.1.2.1.10.251.1."
local XTUC, XTUR, UPSTREAM, DOWNSTREAM = 1, 2, 1, 2
local MARGIN_LO, MARGIN_HI, ATTEN_HI = "-640", "630", "1270"
local VDSL2 = {
    {"xdsl2LineStatusXtuTransSys", X .. "1.1.1.13", "BITS", nil, trans_sys},
    {"xdsl2LineStatusAttainableRateDs", X .. "1.1.1.20", "Unsigned32", nil, within(attainable("ds"), "0", U32)},
    {"xdsl2LineStatusAttainableRateUs", X .. "1.1.1.21", "Unsigned32", nil, within(attainable("us"), "0", U32)},
    {"xdsl2LineStatusActProfile", X .. "1.1.1.26", "BITS", nil, act_profile},
    {"xdsl2LineStatusTrellisDs", X .. "1.1.1.36", "INTEGER", nil, truth("ds")},
    {"xdsl2LineStatusTrellisUs", X .. "1.1.1.37", "INTEGER", nil, truth("us")},
    {"xdsl2LineBandStatusLnAtten", X .. "1.2.1.2", "Unsigned32", UPSTREAM,
     special(db_tenths("attenuation", "us"), "0", ATTEN_HI, snmp.UNAVAILABLE)},
    {"xdsl2LineBandStatusLnAtten", X .. "1.2.1.2", "Unsigned32", DOWNSTREAM,
     special(db_tenths("attenuation", "ds"), "0", ATTEN_HI, snmp.UNAVAILABLE)},
    {"xdsl2LineBandStatusSigAtten", X .. "1.2.1.3", "Unsigned32", UPSTREAM,
     special(db_tenths("signal_attenuation", "us"), "0", ATTEN_HI, snmp.UNAVAILABLE)},
    {"xdsl2LineBandStatusSigAtten", X .. "1.2.1.3", "Unsigned32", DOWNSTREAM,
     special(db_tenths("signal_attenuation", "ds"), "0", ATTEN_HI, snmp.UNAVAILABLE)},
    {"xdsl2LineBandStatusSnrMargin", X .. "1.2.1.4", "Integer32", UPSTREAM,
     special(db_tenths("snr_margin", "us"), MARGIN_LO, MARGIN_HI, snmp.UNAVAILABLE)},
    {"xdsl2LineBandStatusSnrMargin", X .. "1.2.1.4", "Integer32", DOWNSTREAM,
     special(db_tenths("snr_margin", "ds"), MARGIN_LO, MARGIN_HI, snmp.UNAVAILABLE)},
    {"xdsl2ChStatusActDataRate", X .. "2.2.1.2", "Unsigned32", XTUC, within(actual_rate("us"), "0", U32)},
    {"xdsl2ChStatusActDataRate", X .. "2.2.1.2", "Unsigned32", XTUR, within(actual_rate("ds"), "0", U32)},
    {"xdsl2ChStatusActDelay", X .. "2.2.1.4", "Unsigned32", XTUC, within(delay("us"), "0", "8176")},
    {"xdsl2ChStatusActDelay", X .. "2.2.1.4", "Unsigned32", XTUR, within(delay("ds"), "0", "8176")},
    {"xdsl2ChStatusActInp", X .. "2.2.1.5", "Unsigned32", XTUC, inp("us")},
    {"xdsl2ChStatusActInp", X .. "2.2.1.5", "Unsigned32", XTUR, inp("ds")},
    {"xdsl2PMChCurr1DayTimeElapsed", X .. "4.2.1.1.9", "Integer32", XTUC, day_elapsed("CRC", "US")},
    {"xdsl2PMChCurr1DayTimeElapsed", X .. "4.2.1.1.9", "Integer32", XTUR, day_elapsed("CRC", "DS")},
    {"xdsl2PMChCurr1DayCodingViolations", X .. "4.2.1.1.10", "Unsigned32", XTUC,
     within(day_count("CRC", "US"), "0", U32)},
    {"xdsl2PMChCurr1DayCodingViolations", X .. "4.2.1.1.10", "Unsigned32", XTUR,
     within(day_count("CRC", "DS"), "0", U32)},
}
snmp.TABLES = {adsl = ADSL, vdsl2 = VDSL2}

-- ---- OID order ----------------------------------------------------------------------

local function components(oid)
    local list = {}
    for part in (oid .. "."):gmatch("([^.]*)%.") do
        local n = tonumber(part)
        if n == nil or part == "" or find(part, "[^0-9]") then return nil end
        list[#list + 1] = n
    end
    return list
end
snmp.components = components

-- a before b in OID order (arrays of components).
local function before(a, b)
    for i = 1, math.min(#a, #b) do
        if a[i] ~= b[i] then return a[i] < b[i] end
    end
    return #a < #b
end
snmp.before = before

-- ---- reading the line ------------------------------------------------------------

local EMPTY = {}

-- The MIB of a line: by its operating mode text.
local function kind_of(ov)
    local mode = ov.MODE
    if type(mode) ~= "string" then return "vdsl2" end
    if find(mode, "ADSL", 1, true) == 1 then return "adsl" end
    if find(mode, "G.fast", 1, true) == 1 then return nil end
    return "vdsl2"
end

-- The line number n's index: opts.ifindex[n], else n.
function snmp.default_index(n) return n end

-- Line n's index: opts.ifindex[n]; else the kernel's index of interface
-- opts.interfaces[n], read anew at each reading (an interface made again
-- gets a new index); else the default.
local function index_of(opts, n)
    local index = opts.ifindex and opts.ifindex[n]
    if index == nil and opts.interfaces and opts.interfaces[n] then
        index = snmp.ifindex(opts.interfaces[n], opts.net_root)
    end
    return index or snmp.default_index(n)
end

local function read_lines(opts)
    local bonding = queries.call("getBondedInfo", 1, "DS") or EMPTY
    local negotiated = queries.call("getNegotiatedValues")
    local errors = queries.call("getErrorCounters")
    local named = values.read(negotiated, errors, opts.values)
    local equipment = queries.call("getEquipmentInfo", 1, "DS") or EMPTY
    local line_count = (bonding.BONDING_STATUS == true or named[2] ~= nil) and 2 or 1
    local u = units.merge(opts.units)
    local now = os.date("*t")
    local lines = {}
    for n = 1, line_count do
        local ov = queries.call("getOverviewStatus", n, "DS") or EMPTY
        local line = {n = n, ov = ov, v = named[n] or EMPTY, eq = equipment, u = u, now = now,
                      lt = {DS = queries.call("getLongTimeStats", n, "DS") or EMPTY,
                            US = queries.call("getLongTimeStats", n, "US") or EMPTY},
                      index = index_of(opts, n)}
        line.kind = kind_of(ov)
        lines[n] = line
    end
    return lines
end

-- An octet string as pass_persist's type octet takes it: hex, space-separated.
local function hex(s)
    local t = {}
    for i = 1, #s do t[i] = format("%02X", byte(s, i)) end
    return concat(t, " ")
end
snmp.hex = hex

function snmp.objects(opts)
    opts = opts or EMPTY
    if type(opts) ~= "table" then error("luadsl.snmp: options must be a table", 2) end
    units.check(opts.units, "luadsl.snmp", 2)
    local list = {}
    for _, line in ipairs(read_lines(opts)) do
        local rows = line.kind and snmp.TABLES[line.kind] or EMPTY
        local index = "." .. number.text(line.index) -- not tostring: "%.7g" on a device
        for _, row in ipairs(rows) do
            local ok, value = pcall(row[5], line)
            if ok and value ~= nil then
                local oid = row[2] .. index .. (row[4] and "." .. row[4] or "")
                list[#list + 1] = {oid = oid, name = row[1], syntax = row[3], type = snmp.PASS_TYPE[row[3]],
                                   value = value, parts = components(oid), line = line.n}
            end
        end
    end
    table.sort(list, function(a, b) return before(a.parts, b.parts) end)
    local by_oid = {}
    for _, o in ipairs(list) do by_oid[o.oid] = o end
    return {list = list, by_oid = by_oid}
end

-- An OID as asked ("." first or not) -> its text without the leading dot,
-- or nil when it is not an OID.
local function normal(oid)
    if type(oid) ~= "string" then return nil end
    if sub(oid, 1, 1) == "." then oid = sub(oid, 2) end
    if oid == "" or #oid > 1024 or find(oid, "[^0-9.]") or find(oid, "..", 1, true) or sub(oid, -1) == "." then
        return nil
    end
    return oid
end

function snmp.get(set, oid)
    oid = normal(oid)
    return oid and set.by_oid[oid] or nil
end

-- Whether OID text oid is root or below it.
local function under(oid, root)
    return oid == root or sub(oid, 1, #root + 1) == root .. "."
end
local ROOTS = {snmp.ADSL_ROOT, snmp.VDSL2_ROOT}

-- The first object after oid in OID order; asked below one of the MIBs'
-- roots (as snmpd asks the handler it runs for that root), the first one
-- below the same root.
function snmp.next(set, oid)
    oid = normal(oid)
    if oid == nil then return nil end
    local parts = components(oid)
    if parts == nil then return nil end
    local list = set.list
    local lo, hi = 1, #list + 1
    while lo < hi do
        local mid = floor((lo + hi) / 2)
        if before(parts, list[mid].parts) then hi = mid else lo = mid + 1 end
    end
    local o = list[lo]
    if o == nil then return nil end
    for _, root in ipairs(ROOTS) do
        if under(oid, root) and not under(o.oid, root) then return nil end
    end
    return o
end

-- The three lines of one answer.
function snmp.answer(o)
    local value = o.value
    if o.type == "octet" then value = hex(value) end
    return "." .. o.oid .. "\n" .. o.type .. "\n" .. value .. "\n"
end

-- ---- the pass_persist protocol --------------------------------------------------
-- Requests, one per line group: PING; get OID; getnext OID; set OID TYPE
-- VALUE (refused: not-writable). Anything else gets NONE. An empty line gets
-- no answer (snmpd writes one after a set's value: an answer to it would be
-- taken for the next request's). The end of the input ends it.

function snmp.serve(input, output, opts)
    opts = opts or EMPTY
    local cache = opts.cache or 5
    local clock = opts.clock or os.time
    local set, read_at
    local function current()
        local t = clock()
        if set == nil or t - read_at >= cache or t < read_at then
            local ok, result = pcall(snmp.objects, opts)
            set = ok and result or {list = {}, by_oid = {}}
            if not ok and opts.warn then opts.warn(tostring(result)) end
            read_at = t
        end
        return set
    end
    while true do
        local command = input:read("*l")
        if command == nil then return end
        command = command:gsub("%s+$", ""):lower()
        local reply = "NONE\n"
        if command == "" then
            reply = nil
        elseif command == "ping" then
            reply = "PONG\n"
        elseif command == "get" or command == "getnext" then
            local oid = input:read("*l")
            if oid == nil then return end
            local o = (command == "get" and snmp.get or snmp.next)(current(), (oid:gsub("%s+", "")))
            if o then reply = snmp.answer(o) end
        elseif command == "set" then
            if input:read("*l") == nil or input:read("*l") == nil then return end
            reply = "not-writable\n"
        end
        if reply then
            output:write(reply)
            output:flush()
        end
    end
end

-- ---- the interface of a line --------------------------------------------------------

-- The kernel's index of network interface `name` (under root, default
-- /sys/class/net), or nil and why. Only an interface name's characters are
-- taken, never a path.
function snmp.ifindex(name, root)
    if type(name) ~= "string" or not find(name, "^[%w][%w._-]*$") or #name > 15 then
        return nil, "not an interface name: " .. tostring(name)
    end
    local f = io.open((root or "/sys/class/net") .. "/" .. name .. "/ifindex", "rb")
    if f == nil then return nil, "no interface " .. name end
    local text = f:read("*l")
    f:close()
    local n = tonumber(text or "")
    if n == nil or n < 1 or n ~= floor(n) or n > 2147483647 then return nil, "no index for " .. name end
    return floor(n)
end

return snmp
