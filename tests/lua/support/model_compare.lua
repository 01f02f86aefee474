-- model_compare: the module's output on single precision against double's
-- (two files of tests/lua/support/model_dump.lua), run in the double Lua.
-- Every line must be the same but for numbers, and a number of the
-- single-precision run must be the double run's value rounded to single
-- precision: the same value, only held in fewer bits.
--
--   lua5.1 model_compare.lua DOUBLE_FILE SINGLE_FILE
-- Prints the differences (the first 20 of them) and a summary line; the exit
-- status is 1 when a line differs otherwise.

local frexp, ldexp, floor = math.frexp, math.ldexp, math.floor

-- x rounded to single precision (to nearest, ties to even), in double.
local function single(x)
    if x == 0 or x ~= x or x == math.huge or x == -math.huge then return x end
    local m, e = frexp(x)
    if e > 128 then return x > 0 and math.huge or -math.huge end
    local bits = e < -125 and 24 - (-125 - e) or 24 -- subnormals keep fewer bits
    local scaled = ldexp(m, bits)
    local r = floor(scaled + 0.5)
    if r - scaled == 0.5 and r % 2 == 1 then r = r - 1 end
    local v = ldexp(r, e - bits)
    if v == math.huge or v == -math.huge or math.abs(v) >= 2 ^ 128 then return x > 0 and math.huge or -math.huge end
    return v
end

local double, float = assert(io.open(arg[1])), assert(io.open(arg[2]))
local bad, rounded, same, wrong = {}, 0, 0, 0
local function differ(i, why)
    wrong = wrong + 1
    if #bad < 20 then bad[#bad + 1] = "line " .. i .. ": " .. why end
end
local i = 0
while true do
    local d, f = double:read("*l"), float:read("*l")
    if d == nil and f == nil then break end
    i = i + 1
    if d == f then
        same = same + 1
    elseif d == nil or f == nil then
        differ(i, "only in one run: " .. tostring(d or f))
    else
        local dp, dv = d:match("^(.-)\t(.*)$")
        local fp, fv = f:match("^(.-)\t(.*)$")
        local dn, fn = tonumber(dv), tonumber(fv)
        if dp ~= fp then
            differ(i, "another value: " .. d .. " | " .. f)
        elseif dn and fn and single(dn) == fn then
            rounded = rounded + 1
        else
            differ(i, dp .. ": " .. dv .. " on double, " .. fv .. " on single precision")
        end
    end
end
for _, line in ipairs(bad) do print(line) end
print(string.format("%d values the same, %d rounded to single precision, %d otherwise different", same, rounded,
                    wrong))
if wrong > 0 then os.exit(1) end
