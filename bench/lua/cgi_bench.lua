-- The status page as a CGI request costs it: a new lua5.1 process that loads
-- the module and the package and renders the page (luadsl-status, as the web
-- server runs it for every request), against a new process that makes the
-- same queries and writes their results as JSON with lua-cjson (what a page
-- that draws in the browser would run instead). Each call of either starts
-- PROCESSES processes one after another from one shell, so that the shell's
-- own start is spread thin; work and reference alternate as for every case.
--
-- The same once more with the package in the other form in a copy of the
-- installed tree (both sides): as source where the install precompiled it
-- (the build's default where luac5.1 matches the interpreter), precompiled by
-- luac5.1 where it did not. This shows how much of a request is the parsing
-- of the package's source (skipped without luac5.1 for the second form); it
-- is shown, not held to the target, which is the request as installed.

local prefix = arg[1]
local PROCESSES = 10

local function quote(s) return "'" .. s:gsub("'", "'\\''") .. "'" end

local function shell(command)
    return os.execute(command) == 0
end

local function output_of(command)
    local pipe = assert(io.popen(command .. " 2>&1"))
    local out = pipe:read("*a")
    pipe:close()
    return out
end

local tmp = os.tmpname()
os.remove(tmp)
assert(shell("mkdir -m 700 " .. quote(tmp)))

-- The JSON route's program for the tree at `root`.
local function json_script(root)
    local path = tmp .. "/json-" .. root:gsub("[^%w]", "_") .. ".lua"
    local f = assert(io.open(path, "wb"))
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
]]):format(root .. "/lib/lua/5.1/?.so", root .. "/share/lua/5.1/?.lua"))
    f:close()
    return path
end

-- The command run PROCESSES times from one shell, its output dropped.
local function repeated(command)
    return "i=0; while [ $i -lt " .. PROCESSES .. " ]; do " .. command .. " >/dev/null || exit 1; i=$((i+1)); done"
end

local function comparison(root, what, setup, target)
    local page_command = "REQUEST_METHOD=GET QUERY_STRING= lua5.1 " .. quote(root .. "/lib/cgi-bin/luadsl-status")
    local json_command
    local page_loop, json_loop
    local page_bytes
    return {
        name = "luadsl-status in a new process" .. what .. " (" .. PROCESSES .. " requests)",
        setup = function()
            if setup then setup() end
            json_command = "lua5.1 " .. quote(json_script(root))
            page_loop, json_loop = repeated(page_command), repeated(json_command)
            local page = output_of(page_command)
            assert(page:match("^Status: 200 OK\r\n"), "luadsl-status does not answer 200 (is " ..
                   "/var/log/lib_lua_dsl.log appendable?): " .. page:sub(1, 200))
            page_bytes = #page
            assert(output_of(json_command):match("^{"), "the JSON route writes no JSON")
        end,
        work = function() assert(shell(page_loop)) end,
        reference_name = "the queries + cjson.encode in a new process" .. what,
        reference = function() assert(shell(json_loop)) end,
        target = target,
        -- a new process a unit: what else the machine does shows more, so
        -- more rounds than a case in one process, the best of each side kept
        rounds = 15,
        bytes = function() return page_bytes end,
    }
end

local cases = {comparison(prefix, "", nil, 1.5)}
-- the last case removes the temporary tree
local function remove_tmp() shell("rm -rf " .. quote(tmp)) end
cases[1].note = "luadsl-status: a CGI request of the page in a new lua5.1 process (module, package, queries, " ..
                "both charts, the HTML), against a new process making the same queries and writing them with " ..
                "cjson.encode; " .. PROCESSES .. " processes a call, one after another."

-- Whether the installed package is bytecode (luac5.1's output starts with ESC).
local function precompiled(root)
    local f = io.open(root .. "/share/lua/5.1/luadsl/page.lua", "rb")
    local first = f and f:read(1)
    if f then f:close() end
    return first == "\27"
end

local source_dir = (debug.getinfo(1, "S").source:match("^@(.*)/bench/lua/[^/]*$") or ".") .. "/lua/luadsl"
local copy = tmp .. "/other-form"
local modules = copy .. "/share/lua/5.1/luadsl"
if precompiled(prefix) then
    local function as_source()
        assert(shell("cp -a " .. quote(prefix) .. " " .. quote(copy) .. " && cp " .. quote(source_dir) .. "/*.lua " ..
                     quote(modules)))
    end
    local c = comparison(copy, ", package as source", as_source)
    c.note = "The same with the package's modules as source (a copy of the installed tree, both sides)."
    cases[2] = c
elseif shell("command -v luac5.1 >/dev/null 2>&1") then
    local function precompile()
        assert(shell("cp -a " .. quote(prefix) .. " " .. quote(copy)))
        assert(shell("for f in " .. quote(modules) .. "/*.lua; do luac5.1 -o \"$f.out\" \"$f\" && " ..
                     "mv \"$f.out\" \"$f\" || exit 1; done"))
    end
    local c = comparison(copy, ", package precompiled", precompile)
    c.note = "The same with the package's modules precompiled by luac5.1 (a copy of the installed tree, both sides)."
    cases[2] = c
end
cases[#cases].teardown = remove_tmp

return cases
