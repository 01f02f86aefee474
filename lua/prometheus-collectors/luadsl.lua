-- The DSL line's metrics as a collector of a Lua node exporter: the exporter
-- loads this file, keeps the table it returns and calls scrape() on every
-- scrape; each sample is reported through the exporter's global function
-- metric(name, type, labels, value), labels a table of label name -> text.
--
-- Installed as PREFIX/lib/lua/prometheus-collectors/luadsl.lua. It finds the
-- module (PREFIX/lib/lua/5.1/libluadsl.so) and the package
-- (PREFIX/share/lua/5.1/luadsl/) beside its own place first, then on the
-- interpreter's normal paths.
--
-- The label texts are handed over as plain texts (valid UTF-8, not escaped):
-- the exporter writes them out. The families, their meanings and the unit
-- factors are those of luadsl.metrics (README, "Monitoring").

-- Scale factors for the device (see luadsl.metrics.DEFAULT_UNITS, whose
-- defaults are the simulated line's units), e.g. {rate = 0.125} for a status
-- library that delivers its rates in bit/s, {margin = 1} for one that
-- delivers its margins in dB.
local UNITS = {}

local function own_prefix()
    local info = debug and debug.getinfo and debug.getinfo(1, "S")
    local source = info and info.source or ""
    local dir = source:match("^@(.*)/[^/]*$")
    if dir == nil then return nil end
    return dir .. "/../../.."
end

local prefix = own_prefix()
if prefix then
    local cpath = prefix .. "/lib/lua/5.1/?.so;"
    local path = prefix .. "/share/lua/5.1/?.lua;"
    if package.cpath:sub(1, #cpath) ~= cpath then package.cpath = cpath .. package.cpath end
    if package.path:sub(1, #path) ~= path then package.path = path .. package.path end
end

require "libluadsl"
local metrics = require "luadsl.metrics"

local options = {units = UNITS}

local function scrape()
    metrics.report(metrics.fetch(options), options, metric)
end

return {scrape = scrape}
