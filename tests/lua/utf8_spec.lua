-- luadsl.utf8: every text made valid UTF-8, one mapping for all outputs.
local support = require "support"
local utf8 = require "luadsl.utf8"

describe("luadsl.utf8", function()
    it("keeps valid UTF-8 and maps each bad byte to U+FFFD", function()
        local cases = {
            {"plain", "plain"},
            {"Störabstand", "Störabstand"},
            {"a\255b", "a\239\191\189b"},
            {"\192\128", "\239\191\189\239\191\189"},
        }
        for _, case in ipairs(cases) do
            assert.are.equal(case[2], utf8.clean(case[1]))
        end
    end)

    it("cuts to at most a number of bytes, whole characters only", function()
        local cases = {
            {"plain", 10, "plain"},
            {"plain", 5, "plain"},
            {"plain", 3, "pla"},
            {"a\195\188b", 2, "a"},            -- ü is two bytes: not split
            {"a\195\188b", 3, "a\195\188"},
            {"\226\130\172\226\130\172", 5, "\226\130\172"},  -- € is three bytes
            {"\240\159\152\128x", 3, ""},     -- a four-byte character that does not fit
            {"\240\159\152\128x", 4, "\240\159\152\128"},
            {"", 0, ""},
        }
        for _, case in ipairs(cases) do
            local got = utf8.cut(case[1], case[2])
            assert.are.equal(case[3], got, case[1] .. " to " .. case[2])
            assert.is_true(utf8.valid(got))
        end
    end)

    it("loads against the staged module", function()
        assert.is_table(luadsl)
        assert.is_string(support.STAGE)
    end)
end)
