#!@LUADSL_LUA_INTERPRETER@
-- luadsl-dump: shows what the DSL line reports, through libluadsl, the way a
-- UI page reads it: text for people, JSON with --json, and the outputs of
-- OUTPUTS (charts, metrics, the page) as files. An output option given alone
-- writes only its output (a cron job's run prints nothing).

local queries = nil -- luadsl.queries, once the package path is set (load_module)
local run_all, line_health, health_text, package_module -- defined below, used before

-- The simulated line's profiles (stand-in status library only), the default
-- first; a test keeps the list true against the stand-in's.
local PROFILES = {"vdsl2-17a", "vdsl2-35b", "adsl2plus-annex-b", "adsl2plus-annex-j", "gfast-212a", "two-lines",
                  "training", "no-cable"}

local QUERY_NAMES = "overview bonding negotiated errors spectrum longtime equipment diagnosis expected dpm"

local function fail(message, status)
    io.stderr:write("luadsl-dump: ", message, "\n")
    os.exit(status or 2)
end

-- ---- standard output -----------------------------------------------------------
-- Everything for standard output goes through put, and done() flushes and
-- closes it: a write or close that fails (a full disk, an I/O error) ends
-- the run with status 1 and a line saying so. A reader that has gone (a
-- closed pipe, `| head -c1`) ends it quietly with 141, the status a shell
-- shows for a command ended by SIGPIPE, which is what ends it where that
-- signal is not ignored. Standard output is written through a handle of its
-- own on /dev/stdout (appending, as the shell's > and >> leave it), whose
-- close can be checked, where the system gives one; else through io.stdout.
local EPIPE = 32
local stdout

local function stdout_failed(err, code)
    if code == EPIPE then os.exit(141) end
    io.stderr:write("luadsl-dump: cannot write standard output: ", tostring(err), "\n")
    os.exit(1)
end

-- The handle of standard output, opened at the first use; io.write writes
-- to it as well (io.output), so that nothing reaches the file through
-- another handle at another offset.
local function standard_output()
    if stdout == nil then
        stdout = io.open("/dev/stdout", "a") or io.stdout
        io.output(stdout)
    end
    return stdout
end

local function put(...)
    local ok, err, code = standard_output():write(...)
    if not ok then stdout_failed(err, code) end
end

local function done(status)
    if stdout ~= nil then
        local ok, err, code = stdout:flush()
        if ok and stdout ~= io.stdout then ok, err, code = stdout:close() end
        if not ok then stdout_failed(err, code) end
    end
    local ok, err, code = io.stdout:flush()
    if not ok then stdout_failed(err, code) end
    os.exit(status)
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
    -- (the time as its date's digits: os.time() moves in steps of 128 s on
    -- single precision)
    return os.date("!%Y%m%d%H%M%S") .. "." .. string.format("%.0f", math.floor(os.clock() * 1e6))
end

-- Whether path names something that is there and is no regular file (a
-- device such as /dev/null or /dev/stdout, a FIFO, a directory): such a
-- path is written into, never replaced by a rename.
local function not_regular(path)
    local q = shell_quote(path)
    local status = os.execute("test -e " .. q .. " && test ! -f " .. q)
    return status == 0 or status == true
end

-- Writes text into what path names, checking the write and the close.
local function write_into(path, text)
    local f, err = io.open(path, "w")
    if not f then error("cannot write " .. path .. ": " .. tostring(err), 0) end
    local ok, werr = f:write(text)
    local closed, cerr = f:close()
    if not ok or not closed then error("cannot write " .. path .. ": " .. tostring(werr or cerr), 0) end
end

-- Raises "cannot write PATH: why" when it cannot. With readable, the file is
-- made readable by everyone (mode 0644) whatever the umask, for a reader that
-- runs as another user (node_exporter); what is no regular file keeps its mode.
local function write_file(path, text, readable)
    if not_regular(path) then return write_into(path, text) end
    local temp = path .. ".tmp." .. temp_suffix()
    local f, err = io.open(temp, "w")
    if not f then error("cannot write " .. path .. ": " .. tostring(err), 0) end
    -- one write, at the close, whose failure (a full disk) is the close's
    f:setvbuf("full", #text + 1)
    local ok, werr = f:write(text)
    local closed, cerr = f:close()
    if ok and closed and readable and os.execute("chmod 0644 -- " .. shell_quote(temp)) ~= 0 then
        ok, werr = nil, "cannot make it readable (chmod 0644)"
    end
    if not ok or not closed then
        os.remove(temp)
        error("cannot write " .. path .. ": " .. tostring(werr or cerr), 0)
    end
    local renamed, rerr = os.rename(temp, path)
    if not renamed then
        os.remove(temp)
        error("cannot write " .. path .. ": " .. tostring(rerr), 0)
    end
end

-- A module of the package; raises "WHAT needs the Lua module NAME (why)".
local function require_part(name, what)
    local ok, module = pcall(require, name)
    if not ok then error(what .. " needs the Lua module " .. name .. " (" .. tostring(module) .. ")", 0) end
    return module
end

-- ---- options --------------------------------------------------------------------
-- One row per option: `option`; `value`, the word --help shows for the value
-- it takes (nil: none; "[FILE]": a file that may be named, the next word when
-- that does not begin with "-"); `help`, its text in --help; and either
-- `set(opts, value)`, or `run(opts, file)` for an output besides the text and
-- the JSON, which writes FILE (nil for an optional FILE not given: standard
-- output) and makes only the status calls it needs.

local SETTINGS = {
    {option = "--query", value = "NAME",
     help = "show only this query (repeatable) in the text form and the JSON; NAME is one of " .. QUERY_NAMES,
     set = function(opts, name)
        if name == "" or not (" " .. QUERY_NAMES .. " "):find(" " .. name .. " ", 1, true) then
            fail("unknown query '" .. name .. "' for --query (known: " .. QUERY_NAMES .. ")")
        end
        opts.queries[#opts.queries + 1] = name
    end},
    {option = "--line", value = "N", help = "line number (default 1)", set = function(opts, v)
        -- a 32-bit integer that this Lua holds exactly: on single precision
        -- 2147483647 reads as 2^31 and 16777217 as 2^24
        local n = tonumber(v)
        if not v:match("^%d+$") or not n or n < 1 or n >= 2147483648 or
           string.format("%.0f", n) ~= v:gsub("^0+", "") then
            fail("bad value '" .. v .. "' for --line (a line number from 1)")
        end
        opts.line = n
    end},
    {option = "--dir", value = "US|DS", help = "one direction only (default: both, where it matters)",
     set = function(opts, v)
        local d = v:upper()
        if d ~= "US" and d ~= "DS" then fail("bad value '" .. v .. "' for --dir (US or DS)") end
        opts.dir = d
    end},
    {option = "--profile", value = "NAME",
     help = "the simulated line (stand-in status library only; runs again with LIBBB_SIM_PROFILE set): " ..
         table.concat(PROFILES, ", "),
     set = function(opts, v)
        for _, name in ipairs(PROFILES) do
            if v == name then
                opts.profile = v
                return
            end
        end
        fail("unknown profile '" .. v .. "' for --profile (known: " .. table.concat(PROFILES, " ") .. ")")
    end},
    {option = "--text", help = "print the text form also when an output option is given",
     set = function(opts) opts.text = true end},
    {option = "--json", help = "all results as one JSON document (one JSON type per key, texts valid UTF-8; " ..
                                 "docs/luadsl-dump.schema.json)",
     set = function(opts) opts.json = true end},
    {option = "--week", help = "the history chart's span: the last week (default 24 hours)",
     set = function(opts) opts.week = true end},
    {option = "--with-ids", help = "--report: add the exchange's vendor, version and DSLAM ids",
     set = function(opts) opts.with_ids = true end},
    {option = "--help", help = "this text", set = function(opts) opts.help = true end},
}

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

local OUTPUTS = {
    {option = "--svg", value = "FILE", help = "write the spectrum chart of the line and direction to FILE",
     run = function(opts, file)
        local chart = require_part("luadsl.chart", "--svg")
        -- The values and bands of the chosen direction, with the other
        -- direction's bands shaded beside them.
        local dir = opts.dir or "DS"
        local spectrum = queries.call("getSpectrum", opts.line, dir) or {}
        local other = queries.call("getSpectrum", opts.line, dir == "DS" and "US" or "DS") or {}
        write_file(file, chart.render(spectrum, {title = "Line " .. opts.line .. " " .. dir, direction = dir,
                                                 other_bands = other.BIT_BANDCONFIG}))
    end},
    {option = "--svg-history", value = "FILE", help = "write the line-history chart (both directions) to FILE",
     run = function(opts, file)
        local history = require_part("luadsl.history", "--svg-history")
        local ds = queries.call("getLongTimeStats", opts.line, "DS") or {}
        local us = queries.call("getLongTimeStats", opts.line, "US") or {}
        write_file(file, history.render(ds, us, {span = opts.week and "week" or "day",
                                                 title = "Line " .. opts.line .. (opts.week and ", last week" or
                                                         ", last 24 hours")}))
    end},
    {option = "--prometheus", value = "[FILE]", help = "every line's metrics in the Prometheus text format, to " ..
                                                         "FILE (written atomically), else to standard output",
     run = function(_, file)
        -- The file written last time holds what this scrape remembers of it
        -- (the lines seen, the start of each showtime).
        local previous
        local old = file and not not_regular(file) and io.open(file, "rb") -- (a FIFO would wait for a writer)
        if old then
            previous = old:read("*a")
            old:close()
        end
        local exposition = require_part("luadsl.metrics", "--prometheus").render({previous = previous})
        if file then write_file(file, exposition, true) else put(exposition) end
    end},
    {option = "--report", value = "[FILE]",
     help = "a plain-text report of the line for a support request (state, key figures, the line health's " ..
         "findings, the last day and week, taps and RFI tones), to FILE (written atomically) or to standard " ..
         "output; no identifiers but with --with-ids",
     run = function(opts, file)
        local health = require_part("luadsl.health", "--report")
        local results = health.results({line = opts.line})
        local equipment = opts.with_ids and queries.call("getEquipmentInfo", opts.line, "DS") or nil
        local report = require_part("luadsl.report", "--report").text(results, health.judge(results),
                                                                         {equipment = equipment})
        if file then write_file(file, report) else put(report) end
    end},
    {option = "--html", value = "FILE", help = "write the status page (every line, both history spans) to FILE",
     run = function(opts, file)
        write_file(file, require_part("luadsl.page", "--html").render({line = opts.line, static = true}))
    end},
    {option = "--tr181", value = "[FILE]",
     help = "the DSL and FAST parameters of the TR-181 data model as one JSON object (path -> value), to FILE " ..
         "(written atomically) or to standard output (docs/tr181.md)",
     run = function(_, file)
        local document = tr181_document(require_part("luadsl.tr181", "--tr181"))
        if file then write_file(file, document) else put(document) end
    end},
}

local OPTION_BY_NAME = {}
for _, row in ipairs(SETTINGS) do OPTION_BY_NAME[row.option] = row end
for _, row in ipairs(OUTPUTS) do OPTION_BY_NAME[row.option] = row end
OPTION_BY_NAME["-h"] = OPTION_BY_NAME["--help"]

-- Words of `text` as lines of at most `width` characters.
local function wrapped(text, width)
    local lines, line = {}, nil
    for word in text:gmatch("%S+") do
        if line and #line + 1 + #word <= width then
            line = line .. " " .. word
        else
            lines[#lines + 1] = line
            line = word
        end
    end
    lines[#lines + 1] = line
    return lines
end

local USAGE_TAIL = "An output option given alone writes only its output; the text form is printed without one, " ..
                   "or with --text. Exit status: 0 done; 1 a query raised a Lua error, or an output " ..
                   "or the module could not be had; 2 a bad option."

local function usage()
    local lines = {"usage: luadsl-dump [options]"}
    local function add(row)
        local left = "  " .. row.option .. (row.value and " " .. row.value or "")
        local help = wrapped(row.help or "", 60)
        if #left + 2 > 19 then
            lines[#lines + 1] = left .. "  " .. (help[1] or "")
        else
            lines[#lines + 1] = left .. string.rep(" ", 19 - #left) .. (help[1] or "")
        end
        for i = 2, #help do lines[#lines + 1] = string.rep(" ", 19) .. help[i] end
    end
    for _, row in ipairs(SETTINGS) do if row.option ~= "--help" then add(row) end end
    for _, row in ipairs(OUTPUTS) do add(row) end
    add(OPTION_BY_NAME["--help"])
    lines[#lines + 1] = ""
    for _, line in ipairs(wrapped(USAGE_TAIL, 79)) do lines[#lines + 1] = line end
    return table.concat(lines, "\n")
end

-- The value after argv[i] for `row`, and the index of the last word used.
local function option_value(argv, i, row)
    local v = argv[i + 1]
    if row.value == nil then return nil, i end
    if row.value == "[FILE]" then
        if v ~= nil and v:sub(1, 1) ~= "-" then return v, i + 1 end
        return nil, i
    end
    if v == nil or (row.value == "FILE" and v:sub(1, 1) == "-") then
        fail("option " .. row.option .. " needs a value")
    end
    return v, i + 1
end

-- The text form is printed when no output option is given, or asked for.
local function shows_text(opts)
    return opts.text or (not opts.json and next(opts.outputs) == nil)
end

-- At most one of the text, the JSON and the outputs without FILE writes to
-- standard output.
local function check_standard_output(opts)
    local writers = {}
    if shows_text(opts) then writers[#writers + 1] = "the text form" end
    if opts.json then writers[#writers + 1] = "--json" end
    for _, out in ipairs(OUTPUTS) do
        local given = opts.outputs[out.option]
        if given and given.file == nil then writers[#writers + 1] = out.option .. " without FILE" end
    end
    if #writers > 1 then
        fail(table.concat(writers, " and ") .. (#writers == 2 and " would both" or " would all") ..
             " write to standard output")
    end
end

local function parse_options(argv)
    local opts = {queries = {}, line = 1, outputs = {}}
    local i = 1
    while i <= #argv do
        local a = argv[i]
        local row = OPTION_BY_NAME[a]
        if row == nil then fail("unknown option '" .. a .. "' (see --help)") end
        local v
        v, i = option_value(argv, i, row)
        if row.run then
            if v == "" then fail("bad value '' for " .. a .. " (a file name)") end
            opts.outputs[a] = {file = v}
        else
            row.set(opts, v)
        end
        if opts.help then
            put(usage(), "\n")
            done(0)
        end
        i = i + 1
    end
    check_standard_output(opts)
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
    if not require("luadsl.queries").log_ready() then
        fail("cannot append to /var/log/lib_lua_dsl.log, which the module needs", 1)
    end
    local ok, err = pcall(require, "libluadsl")
    if not ok then fail("cannot load libluadsl: " .. tostring(err), 1) end
    if type(luadsl) ~= "table" then fail("libluadsl registered no table", 1) end
end

-- ---- main -----------------------------------------------------------------------

-- The exit status of a command run by os.execute, as a shell gives it: the
-- command's own, 128 + the number of the signal that ended it, 1 when it
-- could not be started. Lua 5.1 gives the wait status, later ones the kind
-- and the number.
local function command_status(status, how, code)
    if how == "exit" then return code end
    if how == "signal" then return 128 + code end
    if type(status) ~= "number" or status < 0 then return 1 end
    if status % 128 ~= 0 then return 128 + status % 128 end
    return math.floor(status / 256) % 256
end

-- The stand-in status library reads its profile from the environment, which
-- Lua cannot change: runs this script again with it set, and ends with the
-- status of that run.
local function run_with_profile(argv, profile)
    local words = {"LIBBB_SIM_PROFILE=" .. shell_quote(profile) .. "; export LIBBB_SIM_PROFILE; exec",
                   shell_quote(interpreter()), shell_quote(arg[0])}
    for _, a in ipairs(argv) do words[#words + 1] = shell_quote(a) end
    os.exit(command_status(os.execute(table.concat(words, " "))))
end

-- A module the run cannot do without: ends the run (status 1) without it.
function package_module(name, what)
    local ok, module = pcall(require_part, name, what)
    if not ok then fail(module, 1) end
    return module
end

local function selected_queries(opts)
    if #opts.queries == 0 then return queries.LIST end
    local selected, seen = {}, {}
    for _, name in ipairs(opts.queries) do
        if not seen[name] then selected[#selected + 1] = queries.BY_NAME[name] seen[name] = true end
    end
    return selected
end

-- The section of the named values (luadsl.values) of the two value lists
-- as fetched; true when it could not be made (said in the section).
local function print_values(text, lists)
    local ok, section = pcall(function()
        local values = require_part("luadsl.values", "the named values")
        return text.values_section(values.read(lists.negotiated, lists.errors))
    end)
    if not ok then
        put(text.failed_section({title = "Named values"}, section))
        return true
    end
    put(section)
    return false
end

-- ---- line health ------------------------------------------------------------

-- The results and errors of each selected query for opts, by query name,
-- asked in the order of the selection.
function run_all(selected, opts)
    local runs = {}
    for _, q in ipairs(selected) do
        local results, errors = queries.run(q, opts)
        runs[q.name] = {results = results, errors = errors}
    end
    return runs
end

-- The judgement of luadsl.health of the line from the runs of the queries
-- (nil when the selection lacks one it reads: it asks nothing of its own).
function line_health(runs, opts)
    local health = package_module("luadsl.health", "the line health")
    local by_name = {}
    for _, name in ipairs(health.QUERIES) do
        if runs[name] == nil then return nil end
        by_name[name] = runs[name].results
    end
    return health.judge(health.from_runs(opts.line, by_name))[opts.line]
end

-- The "Line health" section of the text form (empty without the queries
-- it reads), or why it could not be made.
function health_text(text, runs, opts)
    local ok, section = pcall(function()
        local judged = line_health(runs, opts)
        return judged and text.health_section(judged, opts.line) or ""
    end)
    if ok then return section end
    return text.failed_section({title = "Line health"}, section)
end

-- The text form of the selected queries, and the named values after the
-- last value list; true when a query raised an error (said in its
-- section). A section that cannot be made says why instead.
local function print_text(text, selected, opts)
    local failed = false
    local lists, last_list = {}, nil
    for _, q in ipairs(selected) do if q.list then last_list = q end end
    local runs = run_all(selected, opts)
    put(health_text(text, runs, opts))
    for _, q in ipairs(selected) do
        local results, errors = runs[q.name].results, runs[q.name].errors
        local keys = queries.keys(q, opts)
        for _, k in ipairs(keys) do if errors[k] then failed = true end end
        local ok, section = pcall(text.section, q, keys, results, errors, opts)
        if not ok then
            failed = true
            section = text.failed_section(q, section, opts)
        end
        put(section)
        if q.list then lists[q.name] = results.all end
        if q == last_list then failed = print_values(text, lists) or failed end
    end
    return failed
end

-- The JSON document of the selected queries (luadsl.json.document); true
-- when a query raised an error (its key is left out, and standard error
-- says so).
local function print_json(json, selected, opts)
    local cjson = require_system("cjson")
    if not cjson then fail("--json needs the Lua module cjson (Debian: lua-cjson)", 1) end
    local document, failed = json.document(selected, opts)
    local ok, encoded = pcall(json.encode, document, cjson)
    if not ok then fail("cannot write the results as JSON: " .. tostring(encoded), 1) end
    put(encoded, "\n")
    if failed then io.stderr:write("luadsl-dump: a query raised a Lua error: its result is left out of the JSON\n") end
    return failed
end

-- The outputs given, in the order of OUTPUTS; true when one failed (said on
-- standard error).
local function write_outputs(text, opts)
    local failed = false
    for _, out in ipairs(OUTPUTS) do
        local given = opts.outputs[out.option]
        if given then
            local ok, err = pcall(out.run, opts, given.file)
            if not ok then
                failed = true
                io.stderr:write("luadsl-dump: ", out.option, ": ", text.shown(err), "\n")
            end
        end
    end
    return failed
end

local function main(argv)
    standard_output()
    local opts = parse_options(argv)
    if opts.profile and os.getenv("LIBBB_SIM_PROFILE") ~= opts.profile then run_with_profile(argv, opts.profile) end
    if opts.profile and os.getenv("LIBBB_SIM_DIR") and os.getenv("LIBBB_SIM_DIR") ~= "" then
        io.stderr:write("luadsl-dump: note: LIBBB_SIM_DIR is set, so its record files answer and --profile ",
                        "changes nothing\n")
    end
    load_module()
    queries = package_module("luadsl.queries", "luadsl-dump")
    local text = package_module("luadsl.text", "luadsl-dump")

    local failed = false
    local selected = selected_queries(opts)
    if shows_text(opts) then failed = print_text(text, selected, opts) or failed end
    if opts.json then
        failed = print_json(package_module("luadsl.json", "--json"), selected, opts) or failed
    end
    failed = write_outputs(text, opts) or failed
    done(failed and 1 or 0)
end

main({...})
