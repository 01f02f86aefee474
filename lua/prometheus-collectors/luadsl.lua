-- The DSL line's metrics as a collector of a Lua node exporter. The
-- exporter loads this file with require, keeps the table it returns and
-- calls scrape() at every scrape, in one long-lived process. Each family is
-- reported by one call of the exporter's global metric(name, type), and each
-- of its samples through the function that call returns, (labels, value):
-- the exporter writes the label texts as given, so they come escaped
-- (luadsl.metrics.report); it writes a value with tostring, so on a
-- single-precision Lua the values come as texts (13749875, not 1.374988e+07).
--
-- Installed as PREFIX/lib/lua/prometheus-collectors/luadsl.lua. It finds the
-- module (PREFIX/lib/lua/5.1/libluadsl.so) and the package
-- (PREFIX/share/lua/5.1/luadsl/) beside its own place first, then on the
-- interpreter's normal paths. Needs: the exporter's global metric().
--
-- The module ends the whole process when it cannot append to its log, so the
-- collector checks that first: while it cannot, it loads nothing, reports
-- dsl_up 0 with the overview query not ok, and says why on standard error
-- (once per reason); it tries again at the next scrape. Failing queries are
-- paused between scrapes (luadsl.metrics.collector).

-- Scale factors for the device (see luadsl.units; the defaults are the
-- simulated line's units), e.g. {rate = 0.125} for a status library that
-- delivers its rates in bit/s, {margin = 1} for one that delivers its
-- margins in dB.
local UNITS = {}

-- The module's log: the module opens it for appending when it loads.
local LOG = "/var/log/lib_lua_dsl.log"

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

-- The metrics collector, or nil and why it cannot be had yet.
local function load()
    local ready, err = require("luadsl.queries").log_ready(LOG)
    if not ready then
        return nil, "cannot append to the module's log (" .. tostring(err) .. "): the module would end the " ..
                    "exporter, so it is not loaded"
    end
    local ok, loaded = pcall(require, "libluadsl")
    if not ok then return nil, "cannot load libluadsl: " .. tostring(loaded) end
    local metrics
    ok, metrics = pcall(require, "luadsl.metrics")
    if not ok then return nil, "cannot load luadsl.metrics: " .. tostring(metrics) end
    return metrics.collector({units = UNITS})
end

local collector, said = load()
if collector == nil then io.stderr:write("luadsl collector: ", said, "\n") end

local function scrape()
    if collector == nil then
        local why
        collector, why = load()
        if collector == nil then
            if why ~= said then io.stderr:write("luadsl collector: ", why, "\n") end
            said = why
            -- Down, and the overview not answering: what a silent status
            -- library gives too (alert DslStatusLibraryNotAnswering).
            metric("dsl_up", "gauge")({line = "1"}, 0)
            metric("dsl_collector_query_ok", "gauge")({query = "overview", line = "1"}, 0)
            return
        end
    end
    collector:report(metric)
end

return {scrape = scrape}
