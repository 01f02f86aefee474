-- random_records: status records of random bytes with their key fields
-- drawn from the values that matter (line states, modes, profiles, annexes,
-- markers), for tests that feed the stand-ins many record sets (the JSON
-- document test, tests/test_json.cpp, too). A 32-bit congruential generator
-- (69069, 1) from a fixed seed, so that a run is repeatable; it is worked in
-- bytes, every step exact below 2^24, so that single-precision Lua draws the
-- same sequence as double Lua, and the same records.
--
--   local random = require "random_records"
--   local gen = random.new("20240305")                  -- the seed's digits
--   local bytes = gen.records.dsl_overview_status()     -- one record's bytes
--   gen.rnd(12)                                         -- 0 to 11 (n up to 2^24)
--   gen.word()                                          -- 4 random bytes, a u32 field
--
-- Needs: bytes (tests/lua/support).
local random = {}

local bytes_of = require "bytes"

local floor, char = math.floor, string.char

local STATES = {-1, 0, 1, 2, 3, 4, 5, 6, 6, 6, 7, 200}
local PROFILES = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 32, 33, 34, 35, 36, 37, 99}
local ANNEXES = {1, 2, 4, 16, 32, 64, 16, 64, 0, 8, 255}

-- A field's bytes: an integer, or the 4 bytes of a word (gen.word()).
local function le(v, width)
    if type(v) == "string" then return v end
    return bytes_of.le(v, width)
end
local function put(rec, offset, s) return rec:sub(1, offset) .. s .. rec:sub(offset + #s + 1) end
local function u8(rec, offset, v) return put(rec, offset, le(v, 1)) end
local function u16(rec, offset, v) return put(rec, offset, le(v, 2)) end
local function u32(rec, offset, v) return put(rec, offset, le(v, 4)) end

-- The bytes of a product, little-endian: a and b are arrays of bytes.
local function multiply(a, b, width)
    local out, carry = {}, 0
    for k = 1, width do
        local sum = carry
        for i = 1, k do
            if a[i] and b[k - i + 1] then sum = sum + a[i] * b[k - i + 1] end
        end
        out[k] = sum % 256
        carry = floor(sum / 256)
    end
    return out
end

local MULTIPLIER = {205, 13, 1, 0} -- 69069

-- The seed's bytes from its decimal digits: a string, or a number (one
-- beyond 2^24 is the number single precision holds, another seed there than
-- on double: give such a seed as its digits for the same records on both).
local function seed_bytes(seed)
    if type(seed) == "number" then seed = string.format("%.0f", seed) end
    local b = {0, 0, 0, 0}
    for digit in seed:gmatch("%d") do
        b = multiply(b, {10}, 4)
        local carry = tonumber(digit)
        for i = 1, 4 do
            local x = b[i] + carry
            b[i], carry = x % 256, floor(x / 256)
        end
    end
    return b
end

function random.new(seed)
    local gen = {}
    local state = seed_bytes(seed)
    local function step()
        state = multiply(state, MULTIPLIER, 4)
        local carry = 1
        for i = 1, 4 do
            local x = state[i] + carry
            state[i], carry = x % 256, floor(x / 256)
        end
    end
    -- floor(state / 2^32 * n): the upper half of the 64-bit product.
    local function rnd(n)
        assert(n >= 1 and n <= 2 ^ 24 and n == floor(n), "rnd: n from 1 to 2^24")
        step()
        local p = multiply(state, bytes_of.values(n, 4), 8)
        return ((p[8] * 256 + p[7]) * 256 + p[6]) * 256 + p[5]
    end
    -- A u32 field of random bytes: what rnd(2^32) was, as bytes.
    local function word()
        step()
        return char(state[1], state[2], state[3], state[4])
    end
    local function pick(t) return t[rnd(#t) + 1] end
    gen.rnd, gen.pick, gen.word = rnd, pick, word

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
        r = u32(r, 32, pick({-1, rnd(10), word()}))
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
        for o = at + 104, at + 124, 4 do r = u32(r, o, pick({-1, 0, 1, word()})) end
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
    -- Mostly a small count, now and then at or past the array's end or anything.
    local function some_count(small, edge)
        local r = rnd(16)
        if r == 0 then return edge + rnd(90) elseif r == 1 then return rnd(65536) end
        return rnd(small)
    end
    function records.dsl_spectrum_info()
        local r = bytes(6352)
        r = u32(r, 0, pick({4, 5, 6, 6, 6, 7, -1}))
        r = u8(r, 4, rnd(10))
        r = u8(r, 5, pick(PROFILES))
        r = u16(r, 48, pick({0, 1, 4, 8, 16, rnd(65536)}))
        r = u16(r, 56, pick({0, 1, 4, 8, 16, rnd(65536)}))
        r = u16(r, 50, some_count(40, 512))
        r = u16(r, 54, some_count(40, 512))
        r = u16(r, 52, rnd(21))
        r = u16(r, 6300, rnd(8))
        r = u32(r, 8, rnd(20000))
        r = u32(r, 12, pick({rnd(20000), word()}))
        for _, at in ipairs({60, 76}) do
            r = u32(r, at, pick({0, rnd(400), rnd(5000)}))
            r = u32(r, at + 4, rnd(100))
            r = u32(r, at + 8, pick({rnd(2000), word()}))
            r = u32(r, at + 12, rnd(2000))
        end
        return r
    end
    function records.dsl_longtime_stats()
        local r = bytes(4040)
        r = u16(r, 0, rnd(30))
        r = u16(r, 2, rnd(10))
        r = u8(r, 4, rnd(3))
        r = u8(r, 5, rnd(3))
        return r
    end
    function records.dsl_equipment_info()
        local r = bytes(128)
        r = u8(r, 4, rnd(4))
        if rnd(3) == 0 then r = u8(r, 118, 0) end
        return r
    end
    function records.dsl_dr_info() return bytes(12) end
    function records.dsl_smart_status() return u8(bytes(24), 20, rnd(11)) end
    function records.dpm_status()
        local r = bytes(14256)
        r = u32(r, 40, pick({0, 1, 2, 3, 4, word()}))
        r = u32(r, 44, pick({0, 1, 2, 3, 5}))
        if rnd(4) == 0 then r = put(r, 48, "RUNNING\0") end
        return r
    end
    return gen
end

return random
