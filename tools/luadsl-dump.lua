#!@LUADSL_LUA_INTERPRETER@
-- luadsl-dump: shows what the DSL line reports, through libluadsl, the way a
-- UI page reads it. Text for people by default, JSON with --json.

local USAGE = [[
usage: luadsl-dump [options]
  --query NAME     show only this query (repeatable); NAME is one of
                   overview bonding negotiated errors spectrum longtime
                   equipment diagnosis expected dpm
  --line N         line number (default 1)
  --dir US|DS      one direction only (default: both, where it matters)
  --profile NAME   the simulated line (stand-in status library only; sets
                   LIBBB_SIM_PROFILE): vdsl2-17a (the default), vdsl2-35b,
                   adsl2plus-annex-b, adsl2plus-annex-j, gfast-212a,
                   two-lines, training, no-cable
  --json           all results as one JSON document (one JSON type per key,
                   texts valid UTF-8; docs/luadsl-dump.schema.json)
  --svg FILE       write the spectrum chart of the line and direction to FILE
  --svg-history FILE  write the line-history chart (both directions) to FILE
  --week           the history chart's span: the last week (default 24 hours)
  --prometheus [FILE]  every line's metrics in the Prometheus text format, to
                   FILE (written atomically) or instead of the text to stdout
  --html FILE      write the status page (every line, both history spans) to FILE
  --tr181 [FILE]   the DSL and FAST parameters of the TR-181 data model as one
                   JSON object (path -> value), to FILE (written atomically)
                   or instead of the text to stdout (docs/tr181.md)
  --help           this text]]

local queries = nil -- luadsl.queries, once the package path is set (load_module)

local QUERY_NAMES = "overview bonding negotiated errors spectrum longtime equipment diagnosis expected dpm"

local function fail(message, status)
    io.stderr:write("luadsl-dump: ", message, "\n")
    os.exit(status or 2)
end

local function shell_quote(s)
    return "'" .. s:gsub("'", "'\\''") .. "'"
end

-- The interpreter that runs this script: the lowest entry of arg.
local function interpreter()
    local first = -1
    if arg == nil or arg[first] == nil then return "lua5.1" end
    while arg[first - 1] ~= nil do first = first - 1 end
    return arg[first]
end

-- A module of the system (cjson). A LUA_CPATH without ";;" hides the
-- interpreter's own search path: ask the interpreter for it and try again.
local function require_system(name)
    local ok, module = pcall(require, name)
    if ok then return module end
    local pipe = io.popen("env -u LUA_CPATH -u LUA_INIT " .. shell_quote(interpreter()) ..
                          " -e 'io.write(package.cpath)' 2>/dev/null")
    if pipe == nil then return nil end
    local default = pipe:read("*a") or ""
    pipe:close()
    if default == "" then return nil end
    package.cpath = package.cpath .. ";" .. default
    ok, module = pcall(require, name)
    return ok and module or nil
end

-- ---- files ---------------------------------------------------------------------

-- Writes text to path through a temporary file beside it and a rename, so
-- that a reader (a web server, node_exporter's textfile collector) sees the
-- old file or the new one, never half of one.
-- The temporary file's name is unique to this run: random bytes from the
-- system where it has them (two runs in the same second, say overlapping
-- cron jobs, must not share it), else the time and the CPU clock.
local function temp_suffix()
    local f = io.open("/dev/urandom", "rb")
    local bytes = f and f:read(8)
    if f then f:close() end
    if bytes and #bytes == 8 then return (bytes:gsub(".", function(c) return string.format("%02x", c:byte()) end)) end
    return tostring(os.time()) .. "." .. tostring(math.floor(os.clock() * 1e6))
end

local function write_file(path, text)
    local temp = path .. ".tmp." .. temp_suffix()
    local f, err = io.open(temp, "w")
    if not f then fail("cannot write " .. path .. ": " .. tostring(err), 1) end
    local ok, werr = f:write(text)
    local closed, cerr = f:close()
    if not ok or not closed then
        os.remove(temp)
        fail("cannot write " .. path .. ": " .. tostring(werr or cerr), 1)
    end
    local renamed, rerr = os.rename(temp, path)
    if not renamed then
        os.remove(temp)
        fail("cannot write " .. path .. ": " .. tostring(rerr), 1)
    end
end

local function require_part(name, what)
    local ok, module = pcall(require, name)
    if not ok then fail(what .. " needs the Lua module " .. name .. " (" .. tostring(module) .. ")", 1) end
    return module
end

-- The TR-181 tree as one JSON object, one parameter a line in the tree's
-- order: "path": value, with the JSON type of the model's type.
local function tr181_document(tr181)
    local cjson = require_system("cjson")
    if not cjson then fail("--tr181 needs the Lua module cjson (Debian: lua-cjson)", 1) end
    local params, report = tr181.get("Device.")
    local lines = {}
    for i, path in ipairs(report.paths) do
        lines[i] = "  " .. cjson.encode(path) .. ": " .. cjson.encode(params[path])
    end
    if #lines == 0 then return "{}\n" end
    return "{\n" .. table.concat(lines, ",\n") .. "\n}\n"
end

-- ---- outputs besides the text and the JSON -----------------------------------
-- One row per option: `option`, `value` ("FILE" for a file that must be
-- named, "[FILE]" for one that may be), and `run(opts, file)` writing it.

local OUTPUTS = {
    {option = "--svg", value = "FILE", run = function(opts, file)
        local chart = require_part("luadsl.chart", "--svg")
        -- The values and bands of the chosen direction, with the other
        -- direction's bands shaded beside them.
        local dir = opts.dir or "DS"
        local spectrum = queries.call("getSpectrum", opts.line, dir) or {}
        local other = queries.call("getSpectrum", opts.line, dir == "DS" and "US" or "DS") or {}
        write_file(file, chart.render(spectrum, {title = "Line " .. opts.line .. " " .. dir, direction = dir,
                                                 other_bands = other.BIT_BANDCONFIG}))
    end},
    {option = "--svg-history", value = "FILE", run = function(opts, file)
        local history = require_part("luadsl.history", "--svg-history")
        local ds = queries.call("getLongTimeStats", opts.line, "DS") or {}
        local us = queries.call("getLongTimeStats", opts.line, "US") or {}
        write_file(file, history.render(ds, us, {span = opts.week and "week" or "day",
                                                 title = "Line " .. opts.line .. (opts.week and ", last week" or
                                                         ", last 24 hours")}))
    end},
    {option = "--prometheus", value = "[FILE]", run = function(opts, file)
        local exposition = require_part("luadsl.metrics", "--prometheus").render()
        if file then write_file(file, exposition) else io.write(exposition) end
    end},
    {option = "--html", value = "FILE", run = function(opts, file)
        write_file(file, require_part("luadsl.page", "--html").render({line = opts.line, static = true}))
    end},
    {option = "--tr181", value = "[FILE]", run = function(_, file)
        local document = tr181_document(require_part("luadsl.tr181", "--tr181"))
        if file then write_file(file, document) else io.write(document) end
    end},
}
local OUTPUT_BY_OPTION = {}
for _, out in ipairs(OUTPUTS) do OUTPUT_BY_OPTION[out.option] = out end

-- ---- options ------------------------------------------------------------

local function parse_options(argv)
    local opts = {queries = {}, line = 1, outputs = {}}
    local i = 1
    local function value(option)
        i = i + 1
        local v = argv[i]
        if v == nil then fail("option " .. option .. " needs a value") end
        return v
    end
    while i <= #argv do
        local a = argv[i]
        if a == "--help" or a == "-h" then
            print(USAGE)
            os.exit(0)
        elseif a == "--json" then
            opts.json = true
        elseif a == "--week" then
            opts.week = true
        elseif a == "--query" then
            local name = value(a)
            if not (" " .. QUERY_NAMES .. " "):find(" " .. name .. " ", 1, true) or name == "" then
                fail("unknown query '" .. name .. "' for --query (known: " .. QUERY_NAMES .. ")")
            end
            opts.queries[#opts.queries + 1] = name
        elseif a == "--line" then
            local v = value(a)
            local n = tonumber(v)
            if not v:match("^%d+$") or not n or n < 1 or n > 2147483647 then
                fail("bad value '" .. v .. "' for --line (a line number from 1)")
            end
            opts.line = n
        elseif a == "--dir" then
            local v = value(a)
            local d = v:upper()
            if d ~= "US" and d ~= "DS" then fail("bad value '" .. v .. "' for --dir (US or DS)") end
            opts.dir = d
        elseif a == "--profile" then
            local v = value(a)
            if v == "" then fail("bad value '' for --profile") end
            opts.profile = v
        elseif OUTPUT_BY_OPTION[a] then
            local out = OUTPUT_BY_OPTION[a]
            if out.value == "FILE" then
                opts.outputs[a] = {file = value(a)}
            elseif out.value == "[FILE]" and argv[i + 1] ~= nil and argv[i + 1]:sub(1, 2) ~= "--" then
                opts.outputs[a] = {file = value(a)}
            elseif out.value == "[FILE]" then
                opts.outputs[a] = {stdout = true}
            else
                opts.outputs[a] = {}
            end
        else
            fail("unknown option '" .. a .. "' (see --help)")
        end
        i = i + 1
    end
    return opts
end

-- ---- loading the module ---------------------------------------------------

local function directory_of(path)
    return path:match("^(.*)/[^/]*$") or "."
end

-- What a symbolic link points to, as the readlink command prints it; nil for
-- a file that is not a link, or when there is no readlink to ask.
local function link_target(path)
    if path:sub(1, 1) ~= "/" then path = "./" .. path end -- never an option
    local pipe = io.popen("readlink " .. shell_quote(path) .. " 2>/dev/null")
    if pipe == nil then return nil end
    local target = (pipe:read("*a") or ""):gsub("\n$", "")
    pipe:close()
    if target == "" then return nil end
    return target
end

-- The installation prefix: the directory above the one that holds this
-- script, once the links to it are followed (from /usr/bin/luadsl-dump, say,
-- to PREFIX/bin/luadsl-dump). The links are read one at a time with plain
-- readlink, which busybox has as well as coreutils (no -f needed); the
-- kernel resolves a linked directory in the "..". At most 40 links, as the
-- kernel allows.
local function script_prefix()
    local script = arg and arg[0] or ""
    for _ = 1, 40 do
        local target = link_target(script)
        if target == nil then break end
        if target:sub(1, 1) == "/" then
            script = target
        else
            script = directory_of(script) .. "/" .. target
        end
    end
    return directory_of(script) .. "/.."
end

local function load_module()
    local prefix = script_prefix()
    package.cpath = prefix .. "/lib/lua/5.1/?.so;" .. package.cpath
    package.path = prefix .. "/share/lua/5.1/?.lua;" .. package.path
    -- The module ends the process (status 5) when it cannot append to its
    -- log; say so instead of dying silently.
    local log = io.open("/var/log/lib_lua_dsl.log", "a")
    if not log then fail("cannot append to /var/log/lib_lua_dsl.log, which the module needs", 1) end
    log:close()
    local ok, err = pcall(require, "libluadsl")
    if not ok then fail("cannot load libluadsl: " .. tostring(err), 1) end
    if type(luadsl) ~= "table" then fail("libluadsl registered no table", 1) end
end

-- ---- main -----------------------------------------------------------------------

local function main(argv)
    local opts = parse_options(argv)

    -- The stand-in status library reads its profile from the environment, which
    -- Lua cannot change: run again with it set.
    if opts.profile and os.getenv("LIBBB_SIM_PROFILE") ~= opts.profile then
        local words = {"LIBBB_SIM_PROFILE=" .. shell_quote(opts.profile), shell_quote(interpreter()),
                       shell_quote(arg[0])}
        for _, a in ipairs(argv) do words[#words + 1] = shell_quote(a) end
        local status = os.execute(table.concat(words, " "))
        if status > 255 then status = math.floor(status / 256) end
        os.exit(status)
    end

    if opts.profile and os.getenv("LIBBB_SIM_DIR") and os.getenv("LIBBB_SIM_DIR") ~= "" then
        io.stderr:write("luadsl-dump: note: LIBBB_SIM_DIR is set, so its record files answer and --profile ",
                        "changes nothing\n")
    end
    load_module()
    queries = require_part("luadsl.queries", "luadsl-dump")
    local text = require_part("luadsl.text", "luadsl-dump")
    local json = opts.json and require_part("luadsl.json", "--json") or nil

    local selected = {}
    if #opts.queries == 0 then
        selected = queries.LIST
    else
        local seen = {}
        for _, name in ipairs(opts.queries) do
            if not seen[name] then selected[#selected + 1] = queries.BY_NAME[name] seen[name] = true end
        end
    end

    -- The text or the JSON goes to standard output unless an output option
    -- that writes there was given.
    local quiet = false
    for _, out in ipairs(OUTPUTS) do
        if opts.outputs[out.option] and opts.outputs[out.option].stdout then quiet = true end
    end

    local failed = false
    local document
    if opts.json then
        document, failed = json.document(selected, opts)
    elseif not quiet then
        for _, q in ipairs(selected) do
            local results, errors = queries.run(q, opts)
            local keys = queries.keys(q, opts)
            for _, k in ipairs(keys) do if errors[k] then failed = true end end
            io.write(text.section(q, keys, results, errors, opts))
        end
    end

    for _, out in ipairs(OUTPUTS) do
        local given = opts.outputs[out.option]
        if given then out.run(opts, given.file) end
    end

    if opts.json and not quiet then
        local cjson = require_system("cjson")
        if not cjson then fail("--json needs the Lua module cjson (Debian: lua-cjson)", 1) end
        local ok, encoded = pcall(json.encode, document, cjson)
        if not ok then fail("cannot write the results as JSON: " .. tostring(encoded), 1) end
        print(encoded)
    end
    os.exit(failed and 1 or 0)
end

main({...})
