-- luadsl.values against the two queries whose lists it reads: naming and
-- typing the rows (alignments already found, the line's texts read before)
-- next to the module building the lists, on the built-in line.
local values = require "luadsl.values"

local negotiated, errors = luadsl.getNegotiatedValues(), luadsl.getErrorCounters()

-- The error counters again with the ES row's texts changed: read in turn
-- with the first, a line whose counters move at every read.
local moved = luadsl.getErrorCounters()
for _, row in ipairs(moved) do
    if row.title == values.DEFAULT_TITLES[3728] then row.val[1] = {ds = "5", us = "6"} end
end
local turn, lists = 1, {errors, moved}

-- The least a reader of the lists does: one new table per value row with
-- the texts of line 1 (no names, no numbers).
local function bare_copy()
    local out = {}
    for _, list in ipairs({negotiated, errors}) do
        for i = 1, #list do
            local v = list[i].val
            if v then
                local x = v[1]
                if type(x) == "table" then out[#out + 1] = {ds = x.ds, us = x.us} else out[#out + 1] = x end
            end
        end
    end
    return out
end

return {
    {name = "values.read of both lists, default profile",
     work = function() return values.read(negotiated, errors) end,
     reference_name = "getNegotiatedValues + getErrorCounters",
     reference = function()
         luadsl.getNegotiatedValues()
         luadsl.getErrorCounters()
     end,
     target = 0.3,
     note = "values.read: the lists of the two queries named per line (the bytes column: how many values of " ..
            "line 1); its first call for a list aligns it, later calls with the same rows take that alignment",
     bytes = function()
         local n = 0
         for _ in pairs(values.read(negotiated, errors)[1] or {}) do n = n + 1 end
         return n
     end},
    {name = "values.read of both lists, default profile",
     work = function() return values.read(negotiated, errors) end,
     reference_name = "a bare copy of the rows' values into new tables",
     reference = bare_copy,
     target = 2.5,
     note = "The bare copy builds a new table per value row; values.read gives the tables of rows and lines " ..
            "whose texts did not change again."},
    {name = "values.read of both lists, default profile, a counter changing at every read",
     work = function()
         turn = 3 - turn
         return values.read(negotiated, lists[turn])
     end,
     reference_name = "getNegotiatedValues + getErrorCounters",
     reference = function()
         luadsl.getNegotiatedValues()
         luadsl.getErrorCounters()
     end,
     target = 1,
     note = "A counter changing: its row is read anew and line 1's table of named values built anew."},
}
