#!@LUADSL_LUA_INTERPRETER@
-- luadsl-snmp: the DSL line's MIB objects for snmpd, as a pass_persist
-- handler (installed to lib/luadsl/). snmpd starts it once per pass_persist
-- line and speaks the protocol on its standard input and output; what it
-- serves is luadsl.snmp's (docs/snmp.md).
--
--   pass_persist .1.3.6.1.2.1.10.251 P/lib/luadsl/luadsl-snmp --interface dsl0
--
-- Options: --interface NAME, once per line in line order: the line's tables
-- are indexed by that kernel interface's ifIndex; --cache SECONDS (default
-- 5): how long one reading of the line answers requests; --unit KIND=FACTOR
-- (luadsl.units: a value as the status library delivers it x FACTOR = the
-- base unit), for a library whose units are not the simulated line's.

-- The module and the package beside this program (P/lib/luadsl/ -> P/),
-- then the interpreter's own paths.
local dir = (arg and arg[0] or ""):match("^(.*)/[^/]*$") or "."
package.cpath = dir .. "/../lua/5.1/?.so;" .. package.cpath
package.path = dir .. "/../../share/lua/5.1/?.lua;" .. package.path

local function say(text) io.stderr:write("luadsl-snmp: ", text, "\n") end

local snmp = require "luadsl.snmp"
local units = require "luadsl.units"

local names, cache, factors = {}, 5, nil
local i = 1
while arg[i] do
    local a, v = arg[i], arg[i + 1]
    local kind, factor = (v or ""):match("^(%a+)=(.+)$")
    if a == "--interface" and v then
        names[#names + 1] = v
    elseif a == "--cache" and tonumber(v) and tonumber(v) >= 0 then
        cache = tonumber(v)
    elseif a == "--unit" and units.DEFAULT[kind] and tonumber(factor) then
        factors = factors or {}
        factors[kind] = tonumber(factor)
    else
        say("usage: luadsl-snmp [--interface NAME]... [--cache SECONDS] [--unit KIND=FACTOR]...")
        os.exit(2)
    end
    i = i + 2
end

-- The module ends the process when it cannot append to its log: then it is
-- not loaded, and every object is what a line without an answer gives.
if require("luadsl.queries").log_ready() then
    local ok, err = pcall(require, "libluadsl")
    if not ok then say("cannot load libluadsl: " .. tostring(err)) end
else
    say("cannot append to /var/log/lib_lua_dsl.log: the line is served as not available")
end

-- Each line's index: its interface's, read at each reading of the line,
-- else the default (said once).
for n, name in ipairs(names) do
    local index, why = snmp.ifindex(name)
    if not index then
        say(why .. ": line " .. n .. " has the default index " .. snmp.default_index(n) .. " while it is")
    end
end
if names[1] == nil then
    say("no --interface: line 1 is indexed " .. snmp.default_index(1) .. ", line 2 " .. snmp.default_index(2))
end

io.stdout:setvbuf("full")
snmp.serve(io.stdin, io.stdout, {interfaces = names, cache = cache, units = factors, warn = say})
