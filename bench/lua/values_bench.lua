-- luadsl.values against the two queries whose lists it reads: naming and
-- typing the rows (alignments already found, the line's texts read before)
-- next to the module building the lists, on the built-in line.
local values = require "luadsl.values"

local negotiated, errors = luadsl.getNegotiatedValues(), luadsl.getErrorCounters()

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
}
