-- tr181-agent.lua: how a management agent's data-model plugin serves the DSL
-- and FAST part of its TR-181 tree from luadsl.tr181: the schema it registers,
-- a controller's Get, and value-change polling for the parameters a
-- controller asked to be told about. Runs on the simulated line:
--   lua5.1 docs/examples/tr181-agent.lua
package.path = "build-demo/install/share/lua/5.1/?.lua;" .. package.path
package.cpath = "build-demo/install/lib/lua/5.1/?.so;" .. package.cpath

local tr181 = require "luadsl.tr181"
local tr181_total = require "luadsl.tr181_total"
local number = require "luadsl.number"

-- The totals across resyncs live in a file of the integrator's choice, on
-- storage that survives a reboot (here a temporary one). It is written at a
-- resync and at most every 15 minutes; close() at the agent's stop.
local state_file = os.tmpname()
os.remove(state_file)
local totals = tr181_total.open(state_file, {interval = 15 * 60, log = function(text)
    print("log: " .. text)
end})
-- The device's units, checked by the integrator against its status library.
local OPTIONS = {units = {rate = 125, db = 1, delay = 0.001, time = 1}, total = totals}

-- 1. Registration: every object and parameter, with what the agent's schema
-- needs (type, access, units, range, enumeration, placeholder, activeNotify).
local params, objects = tr181.supported(OPTIONS)
local can_deny = {}
for _, p in ipairs(params) do can_deny[p.path] = p.activeNotify == "canDeny" end
print(("register %d objects, %d parameters"):format(#objects, #params))
for _, o in ipairs(objects) do
    if o.multi then print("  table " .. o.path .. " counted by " .. o.entries) end
end

-- The protocol's text of a value: booleans as true/false, numbers by
-- luadsl.number (integers as digits on every number model), strings as they are.
local text = number.tostring

-- 2. A controller's Get: a path as the controller sent it. A bad path is a
-- Lua error, which the agent turns into its protocol's fault (CWMP 9005,
-- USP 7026).
local function get(path)
    local ok, values, report = pcall(tr181.get, path, OPTIONS)
    if not ok then return nil, values end
    local answer = {}
    for i, p in ipairs(report.paths) do answer[i] = {p, text(values[p])} end
    return answer
end

for _, path in ipairs({"Device.DSL.Line.*.Status", "Device.DSL.Channel.1.Stats.Showtime.",
                       "Device.DSL.Line.1.Stats.Total.ErroredSecs", "Device.WiFi."}) do
    local answer, fault = get(path)
    if answer then
        for _, pair in ipairs(answer) do print("Get " .. path .. ": " .. pair[1] .. " = " .. pair[2]) end
    else
        print("Get " .. path .. ": fault: " .. fault)
    end
end

-- 3. Value-change polling: the agent reads the tree on its own schedule and
-- tells the controller of the subscribed parameters that changed. A
-- canDeny parameter (counters, rates) is one the agent may refuse to watch.
local subscribed = {["Device.DSL.Line.1.Status"] = true, ["Device.DSL.Line.1.LinkStatus"] = true,
                    ["Device.DSL.Channel.1.DownstreamCurrRate"] = true}
local before = tr181.get("Device.", OPTIONS)
local function poll()
    local now = tr181.get("Device.", OPTIONS)
    for _, path in ipairs(tr181.changes(before, now)) do
        if subscribed[path] and not can_deny[path] then
            print("ValueChange " .. path .. " = " .. text(now[path]))
        end
    end
    before = now
end
poll()
print("poll: no change on a steady line")

totals:close()
os.remove(state_file)
