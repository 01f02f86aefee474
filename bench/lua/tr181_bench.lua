-- luadsl.tr181 against the JSON route for the same line: a whole-tree Get
-- (the queries of one reading, the named values, the model's checks) beside
-- the same queries and cjson.encode of their results.
local queries = require "luadsl.queries"
local tr181 = require "luadsl.tr181"
local cjson = require "cjson"

-- The queries a whole-tree Get makes, as the JSON route makes them.
local function json_route()
    local results = {
        bonding = queries.call("getBondedInfo", 1, "DS"),
        negotiated = queries.call("getNegotiatedValues"),
        errors = queries.call("getErrorCounters"),
        overview = {},
    }
    for line = 1, queries.line_count(results.bonding, results.negotiated, results.errors) do
        results.overview[line] = queries.call("getOverviewStatus", line, "DS")
    end
    return cjson.encode(results)
end

local function whole_tree() return tr181.get("Device.") end

return {
    {name = "tr181.get(\"Device.\"), default profile",
     work = whole_tree,
     reference_name = "the same queries and cjson.encode of their results",
     reference = json_route,
     target = 1.5},
}
