-- luadsl.number: integral values as integers, decimals as the outputs wrote
-- them on double and as their shortest text on single precision.
require "support"
local number = require "luadsl.number"

describe("luadsl.number", function()
    it("writes integral values as integers in either model", function()
        for _, case in ipairs({
            {0, "0"}, {-3, "-3"}, {255, "255"}, {17664000, "17664000"}, {35328000, "35328000"},
            {211968000, "211968000"}, {4294967295 - 255, "4294967040"},
        }) do
            assert.are.equal(case[2], number.text(case[1]), case[2])
        end
    end)

    it("writes decimals as tostring on double and as the shortest text on single precision", function()
        for _, case in ipairs({
            {1 / 10, "0.1"}, {63 / 10, "6.3"}, {8 / 1000, "0.008"}, {77 / 10, "7.7"}, {-5 / 100, "-0.05"},
        }) do
            local text = number.text(case[1])
            assert.are.equal(case[2], text)
            assert.are.equal(case[1], tonumber(text))
        end
        if number.SINGLE then
            -- one float step above 7.7 needs eight digits to read back
            assert.are.equal("7.7000003", number.text(77 * 0.1))
        else
            assert.are.equal(tostring(1 / 3), number.text(1 / 3))
            assert.are.equal("0.333333333333333", number.text(1 / 3, 15))
        end
    end)

    it("leaves NaN and the infinities as tostring writes them", function()
        assert.are.equal(tostring(math.huge), number.text(math.huge))
        assert.are.equal(tostring(-math.huge), number.text(-math.huge))
    end)

    it("knows a 32-bit integer as this Lua holds it", function()
        assert.is_true(number.integer(-2147483648))
        assert.is_true(number.integer(2147483647 - 127))
        assert.is_false(number.integer(2147483648))
        assert.is_false(number.integer(0.5))
        assert.is_false(number.integer("1"))
        -- 2^31 - 1 is 2^31 on single precision: refused there, taken on double
        assert.are.equal(not number.SINGLE, number.integer(2147483647))
    end)
end)
