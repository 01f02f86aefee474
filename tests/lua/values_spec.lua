-- luadsl.values: the two value lists as named values, checked against the
-- record bytes that made them.
local support = require "support"
local values = require "luadsl.values"
local keys = require "luadsl.keys"

-- ---- reading record bytes (little-endian) -----------------------------------------

local function u(bytes, offset, width)
    local v = 0
    for i = width, 1, -1 do v = v * 256 + bytes:byte(offset + i) end
    return v
end

local function s(bytes, offset, width)
    local v = u(bytes, offset, width)
    if v >= 2 ^ (8 * width - 1) then v = v - 2 ^ (8 * width) end
    return v
end

-- x rounded to single precision (to nearest, ties to even).
local function single(x)
    if x == 0 then return 0 end
    local m, e = math.frexp(x)
    local scaled = m * 2 ^ 24
    local r = math.floor(scaled + 0.5)
    if r - scaled == 0.5 and r % 2 == 1 then r = r - 1 end
    return math.ldexp(r, e - 24)
end

-- A hundredths field as the list shows it, read back as a number: the
-- quotient in single precision with one decimal when it has a fraction.
local function hundredths(v)
    local q = single(single(v) / 100)
    return tonumber(string.format("%." .. (q ~= math.floor(q) and 1 or 0) .. "f", q))
end

-- A pair of the sides that are not nil; nil when there is none.
local function pair(ds, us)
    if ds == nil and us == nil then return nil end
    return {ds = ds, us = us}
end

local function nonzero(v) if v ~= 0 then return v end end

local PROFILE_NAMES = {
    [7] = {"8a", "8b", "8c", "8d", "12a", "12b", "17a", "30a", "35b"},
    [8] = {[32] = "106a", [33] = "212a", [34] = "106b", [35] = "212b", [36] = "106c", [37] = "212c"},
}
local TONE_SETS = {"A43", "A43c", "B43", "B43c", "C43", "J43", "V43"}
local VECTORING = {[0] = "no", [1] = "friendly", [2] = "full"}

-- The named values of one negotiated line record (168 bytes at `at`).
local function negotiated_line(r, at)
    local function f(o, w) return u(r, at + o, w) end
    local function i(o, w) return s(r, at + o, w) end
    local mode = f(4, 1)
    local v = {}
    if mode <= 4 then
        v.min_rate = pair(nonzero(f(62, 2)), nonzero(f(70, 2)))
        v.min_reserved_rate = pair(nonzero(f(60, 2)), nonzero(f(68, 2)))
    else
        v.min_rate = pair(nonzero(f(88, 2)), nonzero(f(84, 2)))
        v.min_reserved_rate = pair(nonzero(f(80, 2)), nonzero(f(76, 2)))
    end
    v.max_rate = pair(nonzero(f(8, 4)), nonzero(f(12, 4)))
    v.attainable_rate = pair(nonzero(f(16, 4)), nonzero(f(20, 4)))
    local active_us, active_ds = f(48, 1) == 1, f(49, 1) == 1
    if mode >= 5 and mode ~= 8 then
        v.expected_throughput = pair(active_ds and nonzero(f(56, 4)) or nil, active_us and nonzero(f(52, 4)) or nil)
    end
    if mode > 4 then
        v.sra = pair(i(100, 4) ~= 0, i(96, 4) ~= 0)
        v.inp = pair(f(94, 2) / 10, f(92, 2) / 10)
        v.ginp = pair(active_ds, active_us)
    end
    if mode ~= 0 then
        v.trellis = pair(i(140, 4) ~= 0, i(144, 4) ~= 0)
        v.latency = pair(f(165, 1) ~= 0 and f(136, 2) or values.BELOW_ONE,
                         f(164, 1) ~= 0 and f(138, 2) or values.BELOW_ONE)
        v.snr_margin = pair(i(28, 4), i(32, 4))
        local att_ds, att_us = f(148, 2), f(150, 2)
        if mode < 8 then
            v.attenuation = pair(att_ds, att_us)
        elseif att_ds >= 1 and att_ds <= 101 then
            v.attenuation = pair(att_ds, att_us >= 1 and att_us <= 101 and att_us or nil)
        end
        if i(36, 2) > 0 then v.line_length = i(36, 2) end
        v.tone_set = TONE_SETS[f(162, 2)]
    end
    if mode >= 1 and mode <= 6 then v.signal_attenuation = pair(nonzero(i(152, 4)), nonzero(i(156, 4))) end
    if mode > 6 then
        v.profile = PROFILE_NAMES[mode] and PROFILE_NAMES[mode][f(5, 1)]
        v.vectoring = pair(VECTORING[f(24, 1)], VECTORING[f(25, 1)])
    end
    if mode == 7 then v.length_class = ({"short", "medium", "medium", "long"})[i(40, 4)] end
    if (mode == 5 or mode == 6) and f(44, 2) ~= 0 then
        local prefix = ({[64] = "EU-", [16] = "ADLU-"})[f(160, 1)]
        if prefix then v.psd_mask = {us = prefix .. f(44, 2)} end
    end
    if mode == 8 then
        local function flag(x) if x ~= -1 then return x ~= 0 end end
        local function num(x) if x ~= -1 then return x end end
        v.tx_power = pair(num(i(129, 1)), num(i(128, 1)))
        v.fra = pair(flag(i(131, 1)), flag(i(130, 1)))
        v.rmc = pair(flag(i(133, 1)), flag(i(132, 1)))
        v.dta = pair(flag(i(108, 4)), flag(i(104, 4)))
        v.low_power = pair(flag(i(116, 4)), flag(i(112, 4)))
        v.bitswap = pair(flag(i(124, 4)), flag(i(120, 4)))
    end
    return v
end

-- The named values of one error counter line record (116 bytes at `at`).
local function error_line(r, at)
    local function f(o, w) return u(r, at + o, w or 4) end
    if f(72, 1) == 0 then return {} end
    local v = {
        es = {ds = f(12), us = f(8)},
        ses = {ds = f(4), us = f(0)},
        crc_per_minute = {ds = hundredths(f(20)), us = hundredths(f(16))},
        crc_total = {ds = f(24), us = f(28)},
    }
    local us, ds = f(64, 1) == 1, f(65, 1) == 1 -- the optional markers
    local function opt(o_ds, o_us, read)
        return pair(ds and read(f(o_ds)) or nil, us and read(f(o_us)) or nil)
    end
    local function same(x) return x end
    v.rtx_corrected_per_minute = opt(44, 40, hundredths)
    v.rtx_corrected_total = opt(60, 56, same)
    v.rtx_uncorrected_per_minute = opt(36, 32, hundredths)
    v.rtx_uncorrected_total = opt(52, 48, same)
    return v
end

local function line_count(r) return math.min(u(r, 0, 2), 2) end

-- What values.read must give for the two records' bytes (nil: the call
-- failed). A line without named values is absent.
local function expected(negotiated, errors)
    local e = {unidentified = 0}
    local function add(line, named)
        for name, x in pairs(named) do
            e[line] = e[line] or {}
            e[line][name] = x
        end
    end
    if negotiated then
        for line = 1, line_count(negotiated) do add(line, negotiated_line(negotiated, 4 + (line - 1) * 168)) end
    end
    if errors and u(errors, 4 + 72, 1) ~= 0 then
        for line = 1, line_count(errors) do add(line, error_line(errors, 4 + (line - 1) * 116)) end
    end
    return e
end

local function current_records()
    return support.record_now("dsl_negotiated_info", 340), support.record_now("dsl_error_counter_info", 236)
end

-- Every named value has its key's Lua type.
local function check_types(v)
    for line = 1, 2 do
        for name, x in pairs(v[line] or {}) do
            local key = assert(keys.VALUES[name], name)
            local function check(side)
                if key.type == "integer" then
                    assert(type(side) == "number" and side == math.floor(side) or
                           name == "latency" and side == values.BELOW_ONE, name)
                else
                    assert.are.equal(key.type, type(side), name)
                end
            end
            if key.sides then
                for side, y in pairs(x) do
                    assert.is_truthy(({ds = true, us = true})[side])
                    check(y)
                end
            else
                check(x)
            end
        end
    end
end

describe("luadsl.values", function()
    after_each(function()
        support.catalog(nil)
        support.profile(nil)
    end)

    it("names every row of every built-in profile, lines 1 and 2, as the records hold them", function()
        local lines_seen = {}
        for _, name in ipairs(support.profiles()) do
            support.profile(name)
            local want = expected(current_records())
            local got = values.fetch()
            assert.are.same(want, got, name)
            check_types(got)
            for line = 1, 2 do if got[line] then lines_seen[line] = true end end
        end
        assert.is_true(lines_seen[1] and lines_seen[2])
    end)

    it("reads the lists it is given, either of them missing or empty", function()
        support.profile("gfast-212a")
        local negotiated, errors = current_records()
        local all = expected(negotiated, errors)
        local only_negotiated = expected(negotiated, nil)
        local only_errors = expected(nil, errors)
        local n, e = luadsl.getNegotiatedValues(), luadsl.getErrorCounters()
        assert.are.same(all, values.read(n, e))
        assert.are.same(only_negotiated, values.read(n, nil))
        assert.are.same(only_negotiated, values.read(n, {}))
        assert.are.same(only_errors, values.read({}, e))
        assert.are.same({unidentified = 0}, values.read())
        assert.are.equal(values.BELOW_ONE, all[1].latency.us)
    end)
end)
