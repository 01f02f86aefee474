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

    it("loads against the staged module", function()
        assert.is_table(luadsl)
        assert.is_string(support.STAGE)
    end)
end)
