-- luadsl.tr181 against the JSON route for the same line: a whole-tree Get
-- (the queries of one reading, the named values, the model's checks; and
-- with the accumulator's totals) beside
-- the queries of the dump's --json for line 1 and cjson.encode of their
-- results; and, closer, beside only the queries the Get itself makes.
local queries = require "luadsl.queries"
local tr181 = require "luadsl.tr181"
local values = require "luadsl.values"
local cjson = require "cjson"

-- The JSON route: every query of luadsl-dump --json for line 1 (both
-- directions where they matter), encoded.
local function json_route()
    local results = {}
    for _, q in ipairs(queries.LIST) do results[q.name] = (queries.run(q, {line = 1})) end
    return cjson.encode(results)
end

-- The queries a whole-tree Get makes, encoded as the JSON route would.
local function same_queries()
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

-- The same with the totals an agent keeps (luadsl.tr181_total): a state file
-- written at the first reading, then not within the interval.
local state_file = os.tmpname()
local totals = require("luadsl.tr181_total").open(state_file, {interval = 3600, log = function() end})
local with_totals = {total = totals}
local function whole_tree_with_totals() return tr181.get("Device.", with_totals) end

local negotiated, errors = luadsl.getNegotiatedValues(), luadsl.getErrorCounters()
local function named_values() return values.read(negotiated, errors) end

return {
    {name = "tr181.get(\"Device.\"), default profile",
     work = whole_tree,
     reference_name = "the JSON route of line 1: the dump's --json queries and cjson.encode of their results",
     reference = json_route,
     target = 1.5},
    {name = "tr181.get(\"Device.\"), default profile, against its own queries",
     work = whole_tree,
     reference_name = "the Get's own queries and cjson.encode of their results",
     reference = same_queries,
     target = 1.5},
    {name = "tr181.get(\"Device.\", {total = accumulator}), default profile",
     work = whole_tree_with_totals,
     teardown = function()
         os.remove(state_file)
         os.remove(state_file .. ".tmp")
     end,
     reference_name = "the JSON route of line 1: the dump's --json queries and cjson.encode of their results",
     reference = json_route,
     target = 1.5},
    {name = "luadsl.values.read of the two lists (part of a Get)",
     work = named_values,
     reference_name = "the Get's own queries and cjson.encode of their results",
     reference = same_queries,
     target = 1,
     note = "tr181: a whole-tree Get is its own queries, luadsl.values.read of the lists (last row) and the " ..
            "mapping; the second row is that against the same queries encoded. The totals (third row) add a " ..
            "read of /proc/uptime and the accumulator's sums per line."},
}
