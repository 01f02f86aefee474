-- luadsl.metrics on the default profile: what the metrics themselves cost
-- against the module queries of a scrape, and one whole scrape against the
-- cheapest scrape that starts a program (one io.popen of an empty command,
-- read to its end).
-- luacheck: globals metric
local metrics = require "luadsl.metrics"

local fetched
local function fetch() fetched = metrics.fetch() end

-- A Lua node exporter's metric(name, type): one call per family, the
-- function it returns one call per sample.
local families, samples = 0, 0
local function count_sample() samples = samples + 1 end
metric = function()
    families = families + 1
    return count_sample
end
local collector = dofile(arg[1] .. "/lib/lua/prometheus-collectors/luadsl.lua")

local function popen_empty()
    local p = io.popen("")
    p:read("*a")
    p:close()
end

local text
return {
    {name = "metrics: exposition text of fetched results (default profile)",
     setup = fetch,
     work = function() text = metrics.format(fetched) end,
     reference_name = "the module queries of a scrape",
     reference = fetch,
     target = 0.25,
     bytes = function() return #text end},
    {name = "metrics: collector's report of fetched results (default profile)",
     setup = fetch,
     work = function() metrics.report(fetched, nil, metric) end,
     reference_name = "the module queries of a scrape",
     reference = fetch,
     target = 0.25,
     note = "The collector's report: one metric() call per family, one sample call per sample."},
    {name = "metrics: one whole scrape, exposition text (default profile)",
     work = function() text = metrics.render() end,
     reference_name = "io.popen of an empty command, read to its end",
     reference = popen_empty,
     target = 1,
     bytes = function() return #text end},
    {name = "metrics: one whole scrape, collector (default profile)",
     work = collector.scrape,
     reference_name = "io.popen of an empty command, read to its end",
     reference = popen_empty,
     target = 1},
}
