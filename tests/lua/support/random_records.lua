-- random_records: status records of random bytes with their key fields
-- drawn from the values that matter (line states, modes, profiles, annexes,
-- markers), for tests that feed the stand-ins many record sets. The same
-- generator as the JSON document test's (tests/test_json.cpp): a 32-bit
-- congruential generator in doubles (exact below 2^53) from a fixed seed, so
-- a run is repeatable.
--
--   local random = require "random_records"
--   local gen = random.new(20240305)
--   local bytes = gen.records.dsl_overview_status()     -- one record's bytes
--   gen.rnd(12)                                         -- 0 to 11
--
-- Needs nothing.

local random = {}

local floor, char = math.floor, string.char

local STATES = {-1, 0, 1, 2, 3, 4, 5, 6, 6, 6, 7, 200}
local PROFILES = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 32, 33, 34, 35, 36, 37, 99}
local ANNEXES = {1, 2, 4, 16, 32, 64, 16, 64, 0, 8, 255}

local function le(v, width)
    v = v % 2 ^ (8 * width)
    local s = {}
    for i = 1, width do
        s[i] = char(v % 256)
        v = floor(v / 256)
    end
    return table.concat(s)
end
local function put(rec, offset, s) return rec:sub(1, offset) .. s .. rec:sub(offset + #s + 1) end
local function u8(rec, offset, v) return put(rec, offset, le(v, 1)) end
local function u16(rec, offset, v) return put(rec, offset, le(v, 2)) end
local function u32(rec, offset, v) return put(rec, offset, le(v, 4)) end

function random.new(seed)
    local gen = {}
    local function rnd(n)
        seed = (seed * 69069 + 1) % 4294967296
        return floor(seed / 4294967296 * n)
    end
    local function pick(t) return t[rnd(#t) + 1] end
    gen.rnd, gen.pick = rnd, pick

    local pool = {}
    for i = 1, 32768 do pool[i] = char(rnd(256)) end
    pool = table.concat(pool)
    local function bytes(n)
        local at = rnd(#pool - n) + 1
        return pool:sub(at, at + n - 1)
    end
    gen.bytes = bytes

    local records = {}
    gen.records = records
    function records.dsl_overview_status()
        local r = bytes(60)
        r = u32(r, 0, pick(STATES))
        r = u8(r, 4, rnd(10))
        r = u8(r, 5, pick(PROFILES))
        r = u16(r, 24, pick({514, rnd(65536)}))
        r = u32(r, 40, pick({4, 0, rnd(9)}))
        r = u16(r, 44, pick({0, rnd(65536), rnd(100)}))
        r = u8(r, 48, pick(ANNEXES))
        return r
    end
    function records.dsl_bonded_info()
        local r = bytes(68)
        r = u8(r, 0, rnd(10))
        r = u8(r, 2, pick({0, 1, rnd(256)}))
        r = u32(r, 32, pick({-1, rnd(10), rnd(4294967296)}))
        return r
    end
    local function negotiated_line(r, at)
        r = u8(r, at + 4, rnd(10))
        r = u8(r, at + 5, pick(PROFILES))
        r = u8(r, at + 160, pick(ANNEXES))
        r = u16(r, at + 162, rnd(9))
        r = u32(r, at + 40, rnd(6))
        r = u8(r, at + 48, rnd(3))
        r = u8(r, at + 49, rnd(3))
        r = u8(r, at + 24, rnd(4))
        r = u8(r, at + 25, rnd(4))
        r = u16(r, at + 44, pick({0, rnd(100)}))
        for o = at + 128, at + 133 do r = u8(r, o, pick({255, 0, 1, rnd(256)})) end
        for o = at + 104, at + 124, 4 do r = u32(r, o, pick({-1, 0, 1, rnd(4294967296)})) end
        r = u16(r, at + 148, pick({rnd(110), rnd(65536)}))
        r = u16(r, at + 150, pick({rnd(110), rnd(65536)}))
        r = u8(r, at + 164, rnd(2))
        r = u8(r, at + 165, rnd(2))
        return r
    end
    function records.dsl_negotiated_info()
        local r = bytes(340)
        r = u16(r, 0, pick({0, 1, 1, 2, 2, 3}))
        r = negotiated_line(r, 4)
        r = negotiated_line(r, 172)
        return r
    end
    function records.dsl_error_counter_info()
        local r = bytes(236)
        r = u16(r, 0, pick({0, 1, 1, 2, 2, 3}))
        for _, at in ipairs({4, 120}) do
            r = u8(r, at + 64, rnd(3))
            r = u8(r, at + 65, rnd(3))
            r = u8(r, at + 72, pick({0, 1, 1, rnd(256)}))
        end
        return r
    end
    return gen
end

return random
