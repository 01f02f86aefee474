-- luadsl.values against the two queries whose lists it reads: naming and
-- typing the rows (alignments already found, the line's texts read before)
-- next to the module building the lists, on the built-in line.
local values = require "luadsl.values"

local negotiated, errors = luadsl.getNegotiatedValues(), luadsl.getErrorCounters()
local named = 0

return {
    {name = "values.read of both lists, default profile",
     work = function()
         local v = values.read(negotiated, errors)
         local n = 0
         for _ in pairs(v[1] or {}) do n = n + 1 end
         named = n
     end,
     reference_name = "getNegotiatedValues + getErrorCounters",
     reference = function()
         luadsl.getNegotiatedValues()
         luadsl.getErrorCounters()
     end,
     target = 0.3,
     bytes = function() return named end,
     note = "values.read: the lists of the two queries named per line; its first call for a list aligns it, " ..
            "later calls with the same rows find the alignment by the rows' titles"},
}
