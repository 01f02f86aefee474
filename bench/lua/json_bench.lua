-- luadsl.json against plain cjson.encode of the same results: the shaping
-- (one JSON type per key, texts cleaned) and the [] of empty lists are what
-- the dump's --json pays over the encoder itself.
local queries = require "luadsl.queries"
local json = require "luadsl.json"
local cjson = require "cjson"

-- The results of every query for line 1, both directions, on the built-in
-- line (the dump's default), once.
local function results_of()
    local out = {}
    for _, q in ipairs(queries.LIST) do
        local keys = queries.keys(q, {line = 1})
        out[#out + 1] = {q = q, keys = keys, results = (queries.run(q, {line = 1}))}
    end
    return out
end

local all = results_of()
local raw = {}
for _, r in ipairs(all) do
    if r.keys[1] == "all" then raw[r.q.name] = r.results.all else raw[r.q.name] = r.results end
end
local plain = cjson.new()
plain.encode_sparse_array(true)

local function document()
    local d = {}
    for _, r in ipairs(all) do json.add(d, r.q, r.keys, r.results) end
    return d
end

local out = ""
return {
    {name = "json.encode(json.add ...), all queries, default profile",
     work = function() out = json.encode(document(), cjson) end,
     reference_name = "cjson.encode of the raw results",
     reference = function() return plain.encode(raw) end,
     target = 1.5,
     bytes = function() return #out end},
}
