-- bytes: little-endian integers to and from record bytes, exact in either
-- number model. On single precision only integers up to 2^24 are held
-- exactly, so nothing here goes past that: a value's bytes come from its
-- magnitude (divisions by 256 and remainders, exact for any integer the Lua
-- holds) with a negative value's complement taken byte by byte, and a 32-bit
-- field is read as two 16-bit halves, joined by one addition, so that the
-- number read is the field's value rounded once, as the module's push of the
-- same field rounds it.
--
--   local bytes = require "bytes"
--   bytes.le(-3, 4)               -- "\253\255\255\255"
--   bytes.le("0x7FFFFFFF", 4)     -- "\255\255\255\127"
--   bytes.u(s, 8, 4), bytes.s(s, 8, 4)   -- the field at byte offset 8
--
-- Needs nothing.

local bytes = {}

local floor, char = math.floor, string.char

-- The bytes of a field given as hexadecimal digits ("0x7FFFFFFF"): a value
-- single precision does not hold (2^31 - 1, 2^32 - 1) written exactly.
-- Beyond the width it wraps, as a number does.
local function hex_values(v, width)
    local digits = assert(v:match("^0[xX](%x+)$"), "bytes: a number or hexadecimal digits")
    digits = string.rep("0", 2 * width) .. digits
    local b = {}
    for i = 1, width do b[i] = tonumber(digits:sub(-2 * i, -2 * i + 1), 16) end
    return b
end

-- The width bytes of v (an integer, negative ones in two's complement;
-- beyond the width it wraps; or hexadecimal digits), as an array of byte
-- values.
function bytes.values(v, width)
    if type(v) == "string" then return hex_values(v, width) end
    local negative = v < 0
    if negative then v = -v end
    v = v % 2 ^ (8 * width)
    local b = {}
    for i = 1, width do
        b[i] = v % 256
        v = floor(v / 256)
    end
    if negative then
        local carry = 1
        for i = 1, width do
            local x = 255 - b[i] + carry
            b[i] = x % 256
            carry = floor(x / 256)
        end
    end
    return b
end

-- The same as a string of width bytes.
function bytes.le(v, width)
    local b = bytes.values(v, width)
    for i = 1, width do b[i] = char(b[i]) end
    return table.concat(b)
end

-- The unsigned field of width bytes at byte offset offset of s.
function bytes.u(s, offset, width)
    if width <= 2 then
        local v = 0
        for i = width, 1, -1 do v = v * 256 + s:byte(offset + i) end
        return v
    end
    return bytes.u(s, offset + 2, 2) * 65536 + bytes.u(s, offset, 2)
end

-- The signed field of width bytes at byte offset offset of s.
function bytes.s(s, offset, width)
    if width <= 2 then
        local v = bytes.u(s, offset, width)
        if v >= 2 ^ (8 * width - 1) then v = v - 2 ^ (8 * width) end
        return v
    end
    return bytes.s(s, offset + 2, 2) * 65536 + bytes.u(s, offset, 2)
end

return bytes
