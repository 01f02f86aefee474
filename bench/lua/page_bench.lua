-- The status page against the JSON route for the same data: one page render
-- of line 1 (every query of the line, the spectrum and the history chart,
-- the HTML) against what a page that draws in the browser spends on the
-- device: the same queries and cjson.encode of their results. The built-in
-- simulated line, default profile.

local page = require "luadsl.page"
local queries = require "luadsl.queries"
local cjson = require "cjson"
cjson.encode_sparse_array(true)

local html
local function render() html = page.render({line = 1, span = "day"}) end

local function json_route()
    local document = {}
    for _, q in ipairs(queries.LIST) do
        local results = queries.run(q, {line = 1})
        document[q.name] = results.all or results
    end
    return cjson.encode(document)
end

return {
    {name = "page.render, line 1 (default profile)", work = render,
     reference_name = "the queries + cjson.encode", reference = json_route, target = 3,
     bytes = function() return #html end,
     note = "page.render: every query of line 1, both charts and the HTML; the JSON route's document is " ..
            "the same queries' results as cjson.encode writes them"},
}
