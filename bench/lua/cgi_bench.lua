-- The status page as a CGI request costs it: a new lua5.1 process that loads
-- the module and the package and renders the page (luadsl-status, as the web
-- server runs it for every request), against a new process that makes the
-- same queries and writes their results as JSON with lua-cjson (what a page
-- that draws in the browser would run instead). Each call of either starts
-- PROCESSES processes one after another from one shell, so that the shell's
-- own start is spread thin; work and reference alternate as for every case.

local prefix = arg[1]
local PROCESSES = 10

local function quote(s) return "'" .. s:gsub("'", "'\\''") .. "'" end

local tmp = os.tmpname()
local script = tmp .. ".json.lua"
local f = assert(io.open(script, "wb"))
f:write(([[
package.cpath = %q .. ";" .. package.cpath
package.path = %q .. ";" .. package.path
require "libluadsl"
local queries = require "luadsl.queries"
local cjson = require "cjson"
cjson.encode_sparse_array(true)
local document = {}
for _, q in ipairs(queries.LIST) do
    local results = queries.run(q, {line = 1})
    document[q.name] = results.all or results
end
io.write(cjson.encode(document))
]]):format(prefix .. "/lib/lua/5.1/?.so", prefix .. "/share/lua/5.1/?.lua"))
f:close()
os.remove(tmp)

local cgi = prefix .. "/lib/cgi-bin/luadsl-status"
local page_command = "REQUEST_METHOD=GET QUERY_STRING= lua5.1 " .. quote(cgi)
local json_command = "lua5.1 " .. quote(script)

-- The command run PROCESSES times from one shell, its output dropped.
local function repeated(command)
    return "i=0; while [ $i -lt " .. PROCESSES .. " ]; do " .. command .. " >/dev/null || exit 1; i=$((i+1)); done"
end
local page_loop, json_loop = repeated(page_command), repeated(json_command)

local function output_of(command)
    local pipe = assert(io.popen(command .. " 2>&1"))
    local out = pipe:read("*a")
    pipe:close()
    return out
end

local page_bytes
return {
    {name = "luadsl-status in a new process (" .. PROCESSES .. " requests)",
     setup = function()
         local page = output_of(page_command)
         assert(page:match("^Status: 200 OK\r\n"), "luadsl-status does not answer 200 (is /var/log/lib_lua_dsl.log " ..
                "appendable?): " .. page:sub(1, 200))
         page_bytes = #page
         assert(output_of(json_command):match('^{'), "the JSON route writes no JSON")
     end,
     work = function() assert(os.execute(page_loop) == 0) end,
     reference_name = "the queries + cjson.encode in a new process",
     reference = function() assert(os.execute(json_loop) == 0) end,
     target = 1.5,
     bytes = function() return page_bytes end,
     note = "luadsl-status: a CGI request of the page in a new lua5.1 process (module, package, queries, both " ..
            "charts, the HTML), against a new process making the same queries and writing them with " ..
            "cjson.encode; " .. PROCESSES .. " processes a call, one after another."},
}
