-- A stand-in for a Lua node exporter, for the collector's tests: it behaves
-- as such an exporter's collector contract says, nothing more.
--   - It loads the collector with require("prometheus-collectors." .. NAME)
--     from the directory above its collector directory, keeps the table,
--     and calls scrape() under pcall at every scrape, in this one process.
--   - Its global metric(name, type, labels, value) writes "# TYPE name type"
--     at every call and no HELP line; with a value it also writes one
--     sample; it returns a function (labels, value) that writes one more
--     sample of that family.
--   - A sample is name{k="v",...} value, the label texts exactly as given
--     (nothing escaped), in the order of pairs.
--
--   lua5.1 exporter.lua DIR NAME [SCRAPES]   -- the last scrape's text to
--                                            -- standard output
--   lua5.1 exporter.lua DIR NAME serve       -- a scrape for each line read
--                                            -- from standard input, its text
--                                            -- and "# end of scrape" written
local dir, name, scrapes = arg[1], arg[2], tonumber(arg[3] or "1")
local serve = arg[3] == "serve"
if serve then scrapes = 0 end
package.path = dir .. "/?.lua;" .. package.path

local out = {}

local function write_sample(family, labels, value)
    local parts = {}
    for k, v in pairs(labels or {}) do parts[#parts + 1] = k .. "=\"" .. v .. "\"" end
    out[#out + 1] = family .. "{" .. table.concat(parts, ",") .. "} " .. tostring(value) .. "\n"
end

function metric(family, kind, labels, value) -- luacheck: ignore 111
    out[#out + 1] = "# TYPE " .. family .. " " .. kind .. "\n"
    if value ~= nil then write_sample(family, labels, value) end
    return function(l, v) write_sample(family, l, v) end
end

local collector = require("prometheus-collectors." .. name)
for _ = 1, scrapes do
    out = {}
    local ok, err = pcall(collector.scrape)
    if not ok then io.stderr:write("exporter: scrape failed: ", tostring(err), "\n") end
end
io.write(table.concat(out))
if serve then
    for _ in io.lines() do
        out = {}
        local ok, err = pcall(collector.scrape)
        if not ok then io.stderr:write("exporter: scrape failed: ", tostring(err), "\n") end
        io.write(table.concat(out), "# end of scrape\n")
        io.flush()
    end
end
