#!@LUADSL_LUA_INTERPRETER@
-- luadsl-status: the DSL status page as a CGI program (installed to
-- lib/cgi-bin/). The web server runs it for each request; it answers with
-- what luadsl.page makes of the request method and the query string, which
-- only chooses among fixed options and never reaches a path or a command.

-- The module and the package beside this program (P/lib/cgi-bin/ -> P/),
-- then the interpreter's own paths.
local dir = (arg and arg[0] or ""):match("^(.*)/[^/]*$") or "."
package.cpath = dir .. "/../lua/5.1/?.so;" .. package.cpath
package.path = dir .. "/../../share/lua/5.1/?.lua;" .. package.path

local function answer(status, text)
    io.write("Status: ", status, "\r\nContent-Type: text/plain; charset=utf-8\r\n",
             "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: default-src 'none'\r\n",
             "Cache-Control: no-store\r\nContent-Length: ", #text, "\r\n\r\n", text)
    os.exit(0)
end

-- The module ends the process when it cannot append to its log: say so.
local log = io.open("/var/log/lib_lua_dsl.log", "a")
if not log then answer("503 Service Unavailable", "The DSL status module cannot append to its log in /var/log.\n") end
log:close()
local ok, err = pcall(require, "libluadsl")
if not ok or type(luadsl) ~= "table" then
    io.stderr:write("luadsl-status: cannot load libluadsl: ", tostring(err), "\n")
    answer("503 Service Unavailable", "The DSL status module is not available.\n")
end

local page = require "luadsl.page"
local method = os.getenv("REQUEST_METHOD") or "GET"
local status, headers, body = page.respond(method, os.getenv("QUERY_STRING"))
io.write(page.cgi_text(status, headers, body, method == "HEAD"))
