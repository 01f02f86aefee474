-- luadsl-dump, the installed command, run as a person or a cron job runs it
-- (support.run: the stage's bin/ first in PATH) against the simulated line:
-- what each option writes where, which status calls it makes, and the exit
-- status the caller sees.
local support = require "support"
local queries = require "luadsl.queries"

local function lines_of(s)
    local lines = {}
    for line in s:gmatch("([^\n]*)\n") do lines[#lines + 1] = line end
    return lines
end

-- The status calls in the trace since the last look, without the handle
-- (each process opens its own): "libbb_get_dsl_spectrum_info 3000 5000 0".
local function calls()
    local out = {}
    for i, line in ipairs(support.calls()) do
        local name, rest = line:match("^(%S+)\t[^\t]*\t?(.*)$")
        out[i] = name .. " " .. rest:gsub("\t", " ")
    end
    return out
end

local function keys_of(t)
    local keys = {}
    for k in pairs(t) do keys[#keys + 1] = k end
    table.sort(keys)
    return keys
end

local function dump(args, env)
    return support.run((env or "") .. " luadsl-dump " .. args)
end

-- A Lua chunk the dump's interpreter runs first (LUA_INIT) when the
-- stand-in's profile is set, as it is in the run started again for --profile.
local function in_profile_run(chunk)
    return "LUA_INIT=" .. support.quote("if os.getenv('LIBBB_SIM_PROFILE') then " .. chunk .. " end")
end

-- A Lua chunk that makes luadsl.getSpectrum raise once the module is loaded.
local RAISING_SPECTRUM = "LUA_INIT=" .. support.quote([[
local load = require
function require(name)
    local module = load(name)
    if name == "libluadsl" then luadsl.getSpectrum = function() error("planted: no spectrum", 0) end end
    return module
end]])

local function section_heads(out)
    local heads = {}
    for _, line in ipairs(lines_of(out)) do
        if line:match("^== .* ==$") then heads[#heads + 1] = line end
    end
    return heads
end

describe("luadsl-dump", function()
    before_each(function()
        support.profile()
        support.record_files()
        calls()
    end)

    it("shows every profile with status 0 and nothing on standard error", function()
        for _, name in ipairs({"vdsl2-17a", "vdsl2-35b", "adsl2plus-annex-b", "adsl2plus-annex-j", "gfast-212a",
                               "two-lines", "training", "no-cable"}) do
            local out, err, status = dump("--profile " .. name)
            assert.are.same({"", 0}, {err, status}, name)
            -- The line health first; the named values follow the value lists.
            local titles = {"Line health"}
            for _, q in ipairs(queries.LIST) do
                titles[#titles + 1] = q.title
                if q.name == "errors" then titles[#titles + 1] = "Named values" end
            end
            local heads = section_heads(out)
            for i, head in ipairs(heads) do heads[i] = head:match("^== (.-) %(") or head:match("^== (.-) ==$") end
            assert.are.same(titles, heads, name)
        end
    end)

    describe("an output option given alone", function()
        -- Each writes its file and nothing else, with only the status calls
        -- of its own output: the same as the package's function asks for
        -- here, in this process.
        local cases = {
            {"--svg", function()
                queries.call("getSpectrum", 1, "DS")
                queries.call("getSpectrum", 1, "US")
            end, "<?xml"},
            {"--svg-history", function()
                queries.call("getLongTimeStats", 1, "DS")
                queries.call("getLongTimeStats", 1, "US")
            end, "<?xml"},
            {"--prometheus", function() require("luadsl.metrics").render() end, "# HELP "},
            {"--html", function() require("luadsl.page").render({line = 1, static = true}) end, "<!DOCTYPE html>"},
        }
        for _, case in ipairs(cases) do
            it(case[1] .. " FILE writes only FILE", function()
                local file = support.path("out" .. case[1])
                os.remove(file)
                local out, err, status = dump(case[1] .. " " .. support.quote(file))
                local made = calls()
                assert.are.same({"", "", 0}, {out, err, status})
                local written = support.read(file)
                assert.is_string(written)
                assert.are.equal(case[3], written:sub(1, #case[3]))
                case[2]()
                assert.are.same(calls(), made)
            end)
        end

        it("prints nothing for the cron job, and --text adds the text form", function()
            local file = support.path("luadsl.prom")
            local out, err, status = dump("--prometheus " .. support.quote(file))
            assert.are.same({"", "", 0}, {out, err, status})
            assert.are.equal("# HELP dsl_up ", support.read(file):sub(1, 14))

            local text
            text, err, status = dump("--text --prometheus " .. support.quote(file))
            assert.are.same({"", 0}, {err, status})
            assert.are.equal(12, #section_heads(text))
            assert.are.same(section_heads(dump("")), section_heads(text))
            -- --query chooses what the text form and the JSON show, and
            -- asks for neither.
            text = dump("--query equipment --text --svg " .. support.quote(support.path("q.svg")))
            assert.are.same({"== Equipment =="}, section_heads(text))
            assert.are.same({"", "", 0}, {dump("--query equipment --svg " .. support.quote(support.path("q.svg")))})
            local json = dump("--json --query equipment --svg " .. support.quote(support.path("q.svg")))
            assert.are.same({"equipment"}, keys_of(require("cjson").decode(json)))
        end)
    end)

    it("never takes the next option for an optional FILE, nor the next option for a FILE", function()
        local dir = support.path("cwd")
        os.execute("rm -rf " .. support.quote(dir) .. " && mkdir " .. support.quote(dir))
        local cases = {
            {"--prometheus --json", 2,
             "luadsl-dump: --json and --prometheus without FILE would both write to standard output\n"},
            {"--prometheus --text", 2,
             "luadsl-dump: the text form and --prometheus without FILE would both write to standard output\n"},
            {"--svg --json", 2, "luadsl-dump: option --svg needs a value\n"},
            {"--html --prometheus", 2, "luadsl-dump: option --html needs a value\n"},
            {"--prometheus ''", 2, "luadsl-dump: bad value '' for --prometheus (a file name)\n"},
            {"--svg ''", 2, "luadsl-dump: bad value '' for --svg (a file name)\n"},
            {"--prometheus --line 2", 0, ""},
            {"--prometheus -h", 0, ""},
        }
        -- Line numbers beyond 32 bits, and those single precision does not
        -- hold (2147483647 reads as 2^31 there, 16777217 as 2^24), are refused.
        local SINGLE = require("luadsl.number").SINGLE
        for _, n in ipairs({"0", "-1", "1.5", "1e3", "2147483648", "4294967297", "99999999999999999999",
                            "2147483647", "16777217"}) do
            local refused = not (n == "2147483647" or n == "16777217") or SINGLE
            cases[#cases + 1] = {"--prometheus --line " .. n, refused and 2 or 0,
                                 refused and "luadsl-dump: bad value '" .. n .. "' for --line (a line number from 1)\n"
                                     or ""}
        end
        for _, case in ipairs(cases) do
            local out, err, status = dump(case[1], "cd " .. support.quote(dir) .. " &&")
            assert.are.same({case[2], case[3]}, {status, err}, case[1])
            if case[2] == 2 then assert.are.equal("", out, case[1]) end
            -- No file was made of an option.
            local listing = io.popen("ls -A " .. support.quote(dir)):read("*a")
            assert.are.equal("", listing, case[1])
        end
        local out = dump("--prometheus --line 2")
        assert.are.equal("# HELP dsl_up ", out:sub(1, 14))
        assert.are.equal("usage: luadsl-dump", dump("--prometheus -h"):sub(1, 18))
    end)

    describe("--profile", function()
        it("knows the simulated line's profiles, and no others", function()
            -- The stand-in names its own when its variable holds another.
            local _, err = dump("--query bonding", "LIBBB_SIM_PROFILE=none")
            local known = err:match("known profiles: ([^\n]*)")
            assert.is_string(known, err)
            local out, status
            out, err, status = dump("--profile vdsl2-17b")
            assert.are.same({"", 2}, {out, status})
            assert.are.equal("luadsl-dump: unknown profile 'vdsl2-17b' for --profile (known: " ..
                             known:gsub(", ", " ") .. ")\n", err)
            for name in known:gmatch("[^, ]+") do
                local help = dump("--help")
                assert.is_truthy(help:find(name, 1, true), name)
            end
        end)

        it("passes on the status of the run it starts again, however that run ends", function()
            local cases = {
                {"", 0},
                {"os.exit(5)", 5},                              -- as the module ends when its log is not writable
                {"error('planted')", 1},                        -- a Lua error of the interpreter
                {"os.execute('kill -TERM $PPID')", 128 + 15},   -- ended by a signal, as a shell says it
                {"os.execute('kill -KILL $PPID')", 128 + 9},
            }
            for _, case in ipairs(cases) do
                local env = case[1] ~= "" and in_profile_run(case[1]) or ""
                local out, err, status = dump("--profile gfast-212a --query overview", env)
                assert.are.equal(case[2], status, case[1] .. ": " .. err)
                if case[2] == 0 then
                    assert.is_truthy(out:find("\n  MODE              G.fast (ITU G.9701) 212a\n", 1, true), out)
                end
            end
            -- A query that raises in that run.
            local _, _, status = dump("--profile gfast-212a --query spectrum", RAISING_SPECTRUM)
            assert.are.equal(1, status)
        end)
    end)

    describe("a query that raises a Lua error", function()
        it("is said in its section; the text goes on and the status is 1", function()
            local out, err, status = dump("", RAISING_SPECTRUM)
            assert.are.same({"", 1}, {err, status})
            local heads = section_heads(out)
            assert.are.same(section_heads(dump("")), heads)
            assert.is_truthy(out:find("== Spectrum (line 1) ==\n  DS: error: planted: no spectrum\n" ..
                                      "  US: error: planted: no spectrum\n\n== Long-time", 1, true), out)
        end)

        it("is left out of a complete JSON document, and the status is 1", function()
            local out, err, status = dump("--json", RAISING_SPECTRUM)
            assert.are.equal(1, status)
            assert.are.equal("luadsl-dump: a query raised a Lua error: its result is left out of the JSON\n", err)
            local document = require("cjson").decode(out)
            assert.are.same({}, document.spectrum)
            for _, q in ipairs(queries.LIST) do
                if q.name ~= "spectrum" then assert.is_table(document[q.name], q.name) end
            end
            assert.are.equal("SHOWTIME", document.overview.DS.STATE)
        end)
    end)

    it("writes the other outputs when one cannot be written, and the status is 1", function()
        local svg = support.path("written.svg")
        os.remove(svg)
        local out, err, status = dump("--html /nonexistent/page.html --svg " .. support.quote(svg))
        assert.are.same({"", 1}, {out, status})
        assert.are.equal("luadsl-dump: --html: cannot write /nonexistent/page.html: ", err:sub(1, 58))
        assert.are.equal(1, #lines_of(err))
        assert.is_string(support.read(svg))
    end)

    describe("an output that cannot be written", function()
        -- every form that writes to standard output
        local svg = support.path("beside.svg")
        local STDOUT_FORMS = {"", "--json", "--prometheus", "--tr181", "--report", "--help",
                              "--svg " .. svg .. " --text"}

        it("on standard output ends with status 1 and says so, in every form", function()
            for _, form in ipairs(STDOUT_FORMS) do
                local out, err, status = dump(form .. " >/dev/full")
                assert.are.same({"", "luadsl-dump: cannot write standard output: No space left on device\n", 1},
                                {out, err, status}, form)
            end
        end)

        it("ends quietly with 141 when the reader of standard output has gone", function()
            local status_file = support.path("status")
            for _, form in ipairs(STDOUT_FORMS) do
                -- the reader gone before the dump starts; then one that reads a byte
                local run = "luadsl-dump " .. form .. "; echo $? >" .. status_file .. "; }"
                for _, pipe in ipairs({"{ sleep 0.2; " .. run .. " | true", "{ " .. run .. " | head -c1"}) do
                    local _, err = support.run(pipe)
                    local status = tonumber(support.read(status_file))
                    assert.are.equal("", err, pipe)
                    if pipe:find("true$") then
                        assert.are.equal(141, status, pipe)
                    else -- all of it may have gone into the pipe before head left
                        assert.is_true(status == 141 or status == 0, pipe .. ": " .. tostring(status))
                    end
                end
            end
        end)

        it("that is no regular file (a device, a FIFO) is written into, never replaced", function()
            -- a null device and a FIFO of this test's own: never the machine's /dev/null
            local null, fifo, got = support.path("null"), support.path("fifo"), support.path("from-fifo")
            if select(3, support.run("mknod " .. null .. " c 1 3 && mkfifo " .. fifo)) ~= 0 then
                pending("mknod or mkfifo cannot make a device here")
                return
            end
            local out, err, status = dump("--svg " .. null .. " --prometheus " .. fifo ..
                                          " & timeout 10 cat " .. fifo .. " >" .. got .. "; wait $!")
            assert.are.same({"", "", 0}, {out, err, status})
            assert.are.equal(0, select(3, support.run("test -c " .. null .. " && test -p " .. fifo)))
            assert.are.equal("# HELP dsl_up ", (support.read(got) or ""):sub(1, 14))
        end)

        it("as a file on a full disk ends with status 1, names the file, and leaves the old file whole", function()
            if os.getenv("LUADSL_TEST_ISOLATED") ~= "1" then
                pending("no private mount namespace here: a full file system cannot be made for this test")
                return
            end
            local dir = support.path("full")
            assert.are.equal(0, os.execute("mkdir -p " .. dir .. " && mount -t tmpfs -o size=64k tmpfs " .. dir))
            local forms = {"--svg", "--svg-history", "--prometheus", "--html", "--tr181", "--report"}
            for _, form in ipairs(forms) do support.write(dir .. "/out" .. form, "old" .. form) end
            -- the rest of the file system filled: every file's close (its one write) fails
            os.execute("dd if=/dev/zero of=" .. dir .. "/filler bs=1k 2>/dev/null")
            for _, form in ipairs(forms) do
                local file = dir .. "/out" .. form
                local out, err, status = dump(form .. " " .. file)
                assert.are.same({"", "luadsl-dump: " .. form .. ": cannot write " .. file ..
                                     ": No space left on device\n", 1}, {out, err, status}, form)
                assert.are.equal("old" .. form, support.read(file), form)
            end
            local listing = support.run("ls " .. dir)
            assert.are.equal("filler\nout--html\nout--prometheus\nout--report\nout--svg\nout--svg-history\n" ..
                             "out--tr181\n", listing)
            os.execute("umount " .. dir)
        end)
    end)

    describe("the module's log", function()
        -- A link planted where the log goes: the tools' check before they
        -- load the module neither creates its target nor refuses to run (the
        -- module itself loads without a log there).
        it("is never created through a link planted in its place", function()
            if os.getenv("LUADSL_TEST_ISOLATED") ~= "1" then
                pending("no private /var/log here: a link cannot be planted in place of the log")
                return
            end
            local log = "/var/log/lib_lua_dsl.log"
            local target = support.path("planted-target")
            assert.are.equal(0, os.execute("mv " .. log .. " " .. log .. ".kept 2>/dev/null; ln -s " .. target ..
                                           " " .. log))
            local out, err, status = dump("--query overview")
            local collector = support.run("lua5.1 -e " .. support.quote(
                "package.path = " .. string.format("%q", support.STAGE .. "/share/lua/5.1/?.lua;") ..
                " .. package.path; print(require('luadsl.queries').log_ready())"))
            os.execute("rm -f " .. log .. "; mv " .. log .. ".kept " .. log .. " 2>/dev/null")
            assert.are.same({"", 0}, {err, status})
            assert.truthy(out:find("== Overview", 1, true))
            assert.are.equal("true\n", collector)
            assert.is_nil(support.read(target), "the link's target was created")
        end)
    end)

    describe("its guide, docs/dump.md", function()
        local guide = support.read(support.SOURCE .. "/docs/dump.md") or ""

        it("shows lines the dump prints", function()
            local excerpt = guide:match("\n```text\n(== Overview.-)```\n")
            assert.is_string(excerpt, "no excerpt of the text form in docs/dump.md")
            -- The hourly summaries follow the clock (the simulated line's
            -- hours count back from now): their hours and numbers are
            -- compared as such, the words as written.
            local function steady(line)
                if not line:find(" h back from ", 1, true) then return line end
                return (line:gsub("%u%l%l %d%d:00", "<hour>"):gsub("%d+", "#"))
            end
            local printed = {}
            for _, line in ipairs(lines_of(dump(""))) do printed[steady(line)] = true end
            for _, line in ipairs(lines_of(excerpt)) do
                if line ~= "..." then assert.is_true(printed[steady(line)] == true, line) end
            end
        end)

        it("describes every option of --help", function()
            for option in dump("--help"):gmatch("\n  (%-%-[%w-]+)") do
                assert.is_truthy(guide:find("| `" .. option, 1, true), option)
            end
        end)
    end)
end)
