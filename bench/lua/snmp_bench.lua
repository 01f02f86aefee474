-- luadsl.snmp against the JSON route of the same queries: a full walk of one
-- line's objects as the pass_persist handler answers it (one reading of the
-- line, then getnext from the root to the end, each answer's text) beside
-- the queries that reading makes and cjson.encode of their results.
local queries = require "luadsl.queries"
local snmp = require "luadsl.snmp"
local cjson = require "cjson"

local function walk()
    local set = snmp.objects()
    local answers = {}
    local o = snmp.next(set, snmp.VDSL2_ROOT)
    while o do
        answers[#answers + 1] = snmp.answer(o)
        o = snmp.next(set, o.oid)
    end
    return #answers
end

-- The queries one reading makes (luadsl.snmp.objects), encoded.
local function same_queries()
    local results = {
        bonding = queries.call("getBondedInfo", 1, "DS"),
        negotiated = queries.call("getNegotiatedValues"),
        errors = queries.call("getErrorCounters"),
        equipment = queries.call("getEquipmentInfo", 1, "DS"),
        overview = {}, longtime = {},
    }
    for line = 1, queries.line_count(results.bonding, results.negotiated, results.errors) do
        results.overview[line] = queries.call("getOverviewStatus", line, "DS")
        results.longtime[line] = {DS = queries.call("getLongTimeStats", line, "DS"),
                                  US = queries.call("getLongTimeStats", line, "US")}
    end
    return cjson.encode(results)
end

return {
    {name = "a full walk of luadsl.snmp's objects, default profile",
     work = walk,
     reference_name = "the walk's own queries and cjson.encode of their results",
     reference = same_queries,
     target = 1.1,
     note = "snmp: one reading of the line (its queries, luadsl.values.read of the lists) and every getnext " ..
            "answer of a walk, against the same queries encoded as JSON."},
}
