-- luacheck over the Lua package, the commands, the collector and the tests
-- (scripts/static-analysis).
std = "lua51"
-- The module registers the global table luadsl when it is loaded.
read_globals = {"luadsl"}
max_line_length = 120

-- The node exporter gives its collectors the global metric().
files["lua/prometheus-collectors"] = {read_globals = {"luadsl", "metric"}}
files["tests/lua"] = {std = "+busted"}
files["bench/lua"] = {std = "+busted"}
-- It plays the exporter for the collector it loads: it sets metric().
files["bench/lua/metrics_bench.lua"] = {globals = {"metric"}}
