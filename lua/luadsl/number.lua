-- luadsl.number: the text of a number, right in either number model.
--
-- The build machine's Lua has double-precision numbers; the device's has
-- single-precision numbers and 32-bit integers, and its tostring writes
-- "%.7g" (17664000 as "1.7664e+07", 0.1 as "0.10000000149012" once a
-- library widens it to double). number.text writes
--   an integral value as an integer ("17664000"), in either model;
--   another value on double as the outputs always have (tostring's 14
--     significant digits, or as many as the caller names);
--   another value on single precision as the shortest text that reads back
--     to the same number there ("0.1", "6.3", "0.008").
-- NaN and the infinities are left to the caller: number.text gives what
-- tostring gives for them.
--
-- Needs: nothing but Lua 5.1's string and math.
local number = {}

local format, floor, tonumber, tostring, type = string.format, math.floor, tonumber, tostring, type
local huge = math.huge

-- Single-precision numbers: 2^24 + 1 is not held there.
number.SINGLE = (2 ^ 24 + 1 == 2 ^ 24)

-- Whole numbers up to this size are written digit by digit ("%.0f" is exact
-- there on both models, "%d" would take a 32-bit long on a device).
local WHOLE = 1e15

local SHORTEST = {}
for p = 1, 9 do SHORTEST[p] = "%." .. p .. "g" end

-- The shortest "%.Ng" text that reads back to v in this Lua (at most 9
-- significant digits hold every single-precision number).
local function shortest(v)
    for p = 1, 8 do
        local s = format(SHORTEST[p], v)
        if tonumber(s) == v then return s end
    end
    return format(SHORTEST[9], v)
end
number.shortest = shortest

-- number.text(v [, digits]): digits (default 14, tostring's) is what a
-- decimal gets on double Lua.
function number.text(v, digits)
    if v ~= v or v == huge or v == -huge then return tostring(v) end
    if v == floor(v) and v > -WHOLE and v < WHOLE then return format("%.0f", v) end
    if number.SINGLE then return shortest(v) end
    if digits then return format("%." .. digits .. "g", v) end
    return tostring(v)
end

-- number.tostring(v): tostring with a number written by number.text: the
-- text of any value an output shows as it is (on double Lua the same text as
-- tostring for every integral value below 1e14 and every decimal).
function number.tostring(v)
    if type(v) == "number" then return number.text(v) end
    return tostring(v)
end

-- number.integer(v): true for a number holding a whole value within a
-- 32-bit signed integer, the range a Lua integer of the device has. On
-- single precision 2^31 - 1 is not held (it reads as 2^31), so the bound is
-- checked on the value as this Lua holds it.
function number.integer(v)
    return type(v) == "number" and v == floor(v) and v >= -2147483648 and v < 2147483648
end

return number
