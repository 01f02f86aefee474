-- luadsl.metrics on the default profile: what the collector itself costs
-- against the module queries it makes, and one whole scrape against the
-- cheapest scrape that starts a program (one io.popen of an empty command,
-- read to its end).
local metrics = require "luadsl.metrics"

local fetched
local function fetch() fetched = metrics.fetch() end

-- The collector's route: each sample handed to the exporter's metric().
local calls = 0
metric = function() calls = calls + 1 end
local collector = dofile(arg[1] .. "/lib/lua/prometheus-collectors/luadsl.lua")

-- The collector's own work: its scrape on results fetched once.
local function build_and_report() metrics.report(fetched, nil, metric) end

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
    {name = "metrics: collector's reports of fetched results (default profile)",
     setup = fetch,
     work = build_and_report,
     reference_name = "the module queries of a scrape",
     reference = fetch,
     target = 0.25},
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
