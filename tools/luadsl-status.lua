#!@LUADSL_LUA_INTERPRETER@
-- luadsl-status: the DSL status page as a CGI program (installed to
-- lib/cgi-bin/). The web server runs it for each request; it answers with
-- what luadsl.page makes of the request method and the query string, which
-- only chooses among fixed options and never reaches a path or a command.

-- One request a process: what it allocates is bounded by the request (a few
-- MiB at most: the package's code, the queries' results, one page) and the
-- process ends with it. The collector's passes over a heap that is mostly
-- the package itself would free little (some 130 KiB of 1.9 MiB on the
-- default profile) for a tenth of the request's time: they are left out.
collectgarbage("stop")

-- The module and the package beside this program (P/lib/cgi-bin/ -> P/),
-- then the interpreter's own paths.
local dir = (arg and arg[0] or ""):match("^(.*)/[^/]*$") or "."
package.cpath = dir .. "/../lua/5.1/?.so;" .. package.cpath
package.path = dir .. "/../../share/lua/5.1/?.lua;" .. package.path

-- The page's module is pure Lua: its headers go on every answer, the 503s
-- too. Should the package itself be missing, the same headers from here.
local has_page, page = pcall(require, "luadsl.page")
if not has_page then page = nil end
local HEADERS = {
    {"Content-Type", "text/plain; charset=utf-8"},
    {"Content-Security-Policy", "default-src 'none'; img-src data:; style-src 'unsafe-inline'; " ..
                                "script-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
}

local method = os.getenv("REQUEST_METHOD") or "GET"

local function unavailable(text)
    local headers = page and page.headers("text/plain; charset=utf-8") or HEADERS
    local parts = {"Status: 503 Service Unavailable\r\n"}
    for _, h in ipairs(headers) do parts[#parts + 1] = h[1] .. ": " .. h[2] .. "\r\n" end
    parts[#parts + 1] = "Content-Length: " .. #text .. "\r\n\r\n"
    if method ~= "HEAD" then parts[#parts + 1] = text end
    io.write(table.concat(parts))
    os.exit(0)
end

-- The module ends the process when it cannot append to its log: say so.
local queries_ok, queries = pcall(require, "luadsl.queries")
if not queries_ok then
    io.stderr:write("luadsl-status: cannot load ", page and "luadsl.queries" or "luadsl.page", "\n")
    unavailable("The DSL status page is not installed.\n")
end
if not queries.log_ready() then
    unavailable("The DSL status module cannot append to its log in /var/log.\n")
end
local ok, err = pcall(require, "libluadsl")
if not ok or type(luadsl) ~= "table" then
    io.stderr:write("luadsl-status: cannot load libluadsl: ", tostring(err), "\n")
    unavailable("The DSL status module is not available.\n")
end
if not page then
    io.stderr:write("luadsl-status: cannot load luadsl.page\n")
    unavailable("The DSL status page is not installed.\n")
end

-- The head, then the body as it is (a page of some 100 KiB is not copied
-- into one text with its head).
local status, headers, body = page.respond(method, os.getenv("QUERY_STRING"))
io.write(page.cgi_text(status, headers, body, true))
if method ~= "HEAD" then io.write(body) end
