-- luadsl.values against the two queries whose lists it reads: naming and
-- typing the rows (alignments already found, the line's texts read before)
-- next to the module building the lists, on the built-in line.
local values = require "luadsl.values"

local negotiated, errors = luadsl.getNegotiatedValues(), luadsl.getErrorCounters()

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
     note = "The bare copy is what any reader of the lists pays for the result tables alone; it takes more " ..
            "than 0.3 × the two queries by itself."},
}
