-- The installed collector (lib/lua/prometheus-collectors/luadsl.lua) under a
-- stand-in Lua node exporter (support/exporter.lua, written from that
-- exporter's collector contract), in a process of its own as the exporter
-- runs it: its output against promtool, one TYPE line per family, the same
-- samples as luadsl-dump --prometheus, hostile outside texts, the UNITS
-- table, and a log the module could not append to.
local support = require "support"
local exposition = require "exposition"

local quote = support.quote
local EXPORTER = support.SOURCE .. "/tests/lua/support/exporter.lua"
local COLLECTORS = support.STAGE .. "/lib/lua"

local function have(program)
    local _, _, status = support.run("command -v " .. program)
    return status == 0
end
local PROMTOOL = have("promtool")
if not PROMTOOL then
    io.stderr:write("collector_test: promtool is not installed (Debian's prometheus): outputs are read back, " ..
                    "not promtool-checked\n")
end

-- Whether a private mount namespace can be made here (unshare -m); where
-- not, says that `what` is not tested.
local function private_mounts(what)
    local _, _, can = support.run("unshare -m true")
    if can ~= 0 then
        io.stderr:write("collector_test: no private mount namespace here (unshare -m): " .. what .. " is not tested\n")
    end
    return can == 0
end

-- The exporter's output after `scrapes` scrapes in one process.
local function export(env, scrapes, dir)
    return support.run((env or "") .. " lua5.1 " .. quote(EXPORTER) .. " " .. quote(dir or COLLECTORS) ..
                       " luadsl " .. (scrapes or 2))
end

-- promtool's findings on a text; `help_optional`: HELP lines may be missing.
local function promtool_findings(text, help_optional)
    if not PROMTOOL then return {} end
    local path = support.path("check.prom")
    support.write(path, text)
    local out, err, status = support.run("promtool check metrics < " .. quote(path))
    local findings = {}
    for line in (out .. err):gmatch("[^\n]+") do
        if not (help_optional and line:match(" no help text$")) then findings[#findings + 1] = line end
    end
    if status ~= 0 and not (help_optional and status == 3 and #findings == 0) then
        findings[#findings + 1] = "status " .. status
    end
    return findings
end

-- The series of two readings agree: the same keys, values within 1e-9.
local function same_series(a, b)
    for key, value in pairs(a) do
        local other = b[key]
        if other == nil then return false, "only in the first: " .. key end
        local x, y = tonumber(value), tonumber(other)
        if math.abs(x - y) > 1e-9 * math.max(1, math.abs(x)) then
            return false, key .. ": " .. value .. " against " .. other
        end
    end
    for key in pairs(b) do
        if a[key] == nil then return false, "only in the second: " .. key end
    end
    return true
end

-- The exporter's reading and the dump's of one line state, asked again
-- when the line moved between the two (the hourly slots follow the clock).
local function both_readings(env)
    local e, d, why
    for _ = 1, 3 do
        local out, err, status = export(env)
        assert.are.equal(0, status, err)
        e = exposition.read(out)
        local dumped, derr, dstatus = support.run((env or "") .. " luadsl-dump --prometheus")
        assert.are.equal(0, dstatus, derr)
        d = exposition.read(dumped)
        local same
        same, why = same_series(e.series, d.series)
        if same then return e, d, out, dumped end
    end
    error("the exporter's samples are not the dump's: " .. tostring(why))
end

local PROFILES = {"vdsl2-17a", "vdsl2-35b", "adsl2plus-annex-b", "adsl2plus-annex-j", "gfast-212a", "two-lines",
                  "training", "no-cable"}

describe("the collector under a Lua node exporter", function()
    before_each(function()
        support.profile()
        support.record_files()
    end)

    it("reports each family once through metric(name, type) with the samples of luadsl-dump --prometheus", function()
        for _, profile in ipairs(PROFILES) do
            local e, d, out = both_readings("LIBBB_SIM_PROFILE=" .. profile)
            assert.are.same({}, e.problems, profile)
            -- Exactly one TYPE line per family, in the dump's order.
            local _, type_lines = out:gsub("# TYPE ", "")
            assert.are.equal(#d.families, type_lines, profile)
            assert.are.same(d.families, e.families, profile)
            for name, kind in pairs(d.types) do assert.are.equal(kind, e.types[name], profile .. " " .. name) end
            assert.are.same({}, promtool_findings(out, true), profile)
            assert.are.equal(profile == "two-lines", e.series["dsl_up{line=2}"] ~= nil, profile)
        end
    end)

    -- Outside texts: each field at once, made valid UTF-8 (U+FFFD per bad
    -- byte), cut to 64 bytes of whole characters, and escaped by the
    -- collector since the exporter writes them as given.
    local FFFD = "\239\191\189"
    local TEXTS = {
        {"quotes and backslashes", "a\"b\\c\\\"", "a\"b\\c\\\""},
        {"newlines", "x\ny\n\nz", "x" .. FFFD .. "y" .. FFFD .. FFFD .. "z"},
        {"controls", "\27]0;t\7\t\r\127\194\133\194\155", FFFD .. "]0;t" .. string.rep(FFFD, 6)},
        {"stray bytes", "\128v\255", FFFD .. "v" .. FFFD},
        {"overlong and cut sequences", "\192\175-\226\130", FFFD .. FFFD .. "-" .. FFFD .. FFFD},
        {"well-formed UTF-8", "M\195\188ller \226\130\172", "M\195\188ller \226\130\172"},
        {"everything at once", "\"\\\n\255", "\"\\" .. FFFD .. FFFD},
        -- 63 stray bytes become 189 bytes of U+FFFD: cut to 21 of them.
        {"grown past 64 bytes", string.rep("\255", 63), string.rep(FFFD, 21)},
        {"cut to exactly 64 bytes", "a" .. string.rep("\255", 30), "a" .. string.rep(FFFD, 21)},
        {"cut before a character that would not fit", "ab" .. string.rep("\255", 40), "ab" .. string.rep(FFFD, 20)},
    }
    local function outside_texts(raw)
        local dir = support.record_files{
            dsl_overview_status = support.record(60):i32(0, 6):u8(4, 7):u32(16, 50000):u32(20, 10000),
            dsl_equipment_info = support.record(128):i32(0, -1):u8(4, 1):text(54, (raw .. "d"):sub(1, 63))
                                                    :text(118, raw:sub(1, 9)),
            dpm_status = support.record(14256):u32(40, 0):u32(44, 0):text(48, (raw .. "s"):sub(1, 31))
                                              :text(80, (raw .. "e"):sub(1, 31)),
        }
        support.write(dir .. "/vendor_id.txt", raw)
        support.write(dir .. "/vendor_version.txt", raw .. "v")
        return "LIBBB_SIM_DIR=" .. quote(dir)
    end
    local function label_of(e, family, label)
        for _, s in ipairs(e.samples) do
            if s.name == family and s.labels[label] and (family ~= "dsl_dpm_control_state" or s.value == "1") then
                return s.labels[label]
            end
        end
    end

    it("escapes outside texts itself, made valid UTF-8 and cut to 64 bytes", function()
        local terminal, cut = require("luadsl.utf8").terminal, require("luadsl.utf8").cut
        for _, t in ipairs(TEXTS) do
            local what, raw, expected = t[1], t[2], t[3]
            local e, d, out, dumped = both_readings(outside_texts(raw))
            assert.are.same({}, e.problems, what)
            assert.are.same({}, promtool_findings(out, true), what)
            assert.are.same({}, promtool_findings(dumped, false), what)
            -- Against the texts the records hold, not the package's output.
            local function expect(text) return cut(terminal(text), 64) end
            assert.are.equal(expected, label_of(e, "dsl_atuc_info", "vendor"), what)
            assert.are.equal(expect((raw .. "v"):sub(1, 63)), label_of(e, "dsl_atuc_info", "version"), what)
            assert.are.equal(expect((raw .. "d"):sub(1, 63)), label_of(e, "dsl_atuc_info", "dp_version"), what)
            assert.are.equal(expect(raw:sub(1, 9)), label_of(e, "dsl_atuc_info", "dslam_id"), what)
            assert.are.equal(expect((raw .. "s"):sub(1, 31)), label_of(e, "dsl_dpm_control_state", "state"), what)
            assert.are.equal(expect((raw .. "e"):sub(1, 31)), label_of(d, "dsl_dpm_control_info", "error"), what)
            for _, s in ipairs(e.samples) do
                for k, v in pairs(s.labels) do assert.is_true(#v <= 64, what .. ": " .. s.name .. " " .. k) end
            end
        end
    end)

    it("reports an unknown DPM control word with 1 beside the known words at 0", function()
        local e = both_readings(outside_texts("CALIBRATING"))
        assert.are.equal("1", e.series["dsl_dpm_control_state{state=CALIBRATINGs}"])
        assert.are.equal("0", e.series["dsl_dpm_control_state{state=RUNNING}"])
        assert.are.equal("0", e.series["dsl_dpm_control_state{state=WAITING_FOR_SHOWTIME}"])
    end)

    it("takes the unit factors of an edited UNITS table in the installed collector", function()
        -- A copy of the installed tree whose collector asks for the values
        -- as the library delivers them (rate 1) and margins in dB (1).
        local copy = support.path("edited")
        assert.are.equal(0, os.execute("cp -a " .. quote(support.STAGE) .. " " .. quote(copy)))
        local file = copy .. "/lib/lua/prometheus-collectors/luadsl.lua"
        local text, n = support.read(file):gsub("\nlocal UNITS = {}\n", "\nlocal UNITS = {rate = 1, margin = 1}\n")
        assert.are.equal(1, n)
        support.write(file, text)
        local env = "LIBBB_SIM_DIR=" .. quote(support.record_files{
            dsl_overview_status = support.record(60):i32(0, 6):u8(4, 7):u32(16, 50000):u32(20, 10000),
        })
        local out, err, status = export(env, 1, copy .. "/lib/lua")
        assert.are.equal(0, status, err)
        local e = exposition.read(out)
        -- 50000 and 10000 as the record holds them, not × 125.
        assert.are.equal("50000", e.series["dsl_actual_data_rate_bytes_per_second{direction=down,line=1}"])
        assert.are.equal("10000", e.series["dsl_actual_data_rate_bytes_per_second{direction=up,line=1}"])
        local default = exposition.read((export(env, 1)))
        assert.are.equal("6250000", default.series["dsl_actual_data_rate_bytes_per_second{direction=down,line=1}"])
    end)

    it("loads nothing and reports dsl_up 0 while the module's log cannot be appended to", function()
        if not private_mounts("the read-only log") then return end
        local inner = "mount -t tmpfs -o ro tmpfs /var/log && lua5.1 " .. quote(EXPORTER) .. " " ..
                      quote(COLLECTORS) .. " luadsl 3"
        local out, err, status = support.run("unshare -m sh -c " .. quote(inner))
        -- The exporter lives on: the module, which ends the process with
        -- status 5, was never loaded.
        assert.are.equal(0, status, err)
        local e = exposition.read(out)
        assert.are.same({}, e.problems)
        assert.are.same({["dsl_up{line=1}"] = "0", ["dsl_collector_query_ok{line=1,query=overview}"] = "0"}, e.series)
        local _, said = err:gsub("luadsl collector: cannot append to the module's log", "")
        assert.are.equal(1, said, err)
        assert.truthy(err:find("Read-only file system", 1, true), err)
        assert.are.same({}, promtool_findings(out, true))
        -- And the module alone does end such a process.
        local load_module = "package.cpath = '" .. support.STAGE .. "/lib/lua/5.1/?.so;' .. package.cpath " ..
                            "require 'libluadsl'"
        local _, _, module_status = support.run("unshare -m sh -c " ..
            quote("mount -t tmpfs -o ro tmpfs /var/log && lua5.1 -e " .. quote(load_module)))
        assert.are.equal(5, module_status)
    end)

    it("scrapes on, saying nothing, while the module's log cannot take a line (a full /var/log)", function()
        if not private_mounts("the full log") then return end
        -- every scrape's overview fails: the module writes a log line, which the full file system refuses
        local env = "LIBBB_SIM_DIR=" .. quote(support.record_files{dsl_overview_status = {rc = 0}})
        local inner = "mount -t tmpfs -o size=4k tmpfs /var/log && : >/var/log/lib_lua_dsl.log && " ..
                      "{ dd if=/dev/zero of=/var/log/filler bs=1k 2>/dev/null; true; } && " ..
                      env .. " lua5.1 " .. quote(EXPORTER) .. " " .. quote(COLLECTORS) .. " luadsl 3 && " ..
                      "test ! -s /var/log/lib_lua_dsl.log"
        local out, err, status = support.run("unshare -m sh -c " .. quote(inner))
        assert.are.same({0, ""}, {status, err})
        local e = exposition.read(out)
        assert.are.same({}, e.problems)
        assert.are.equal("0", e.series["dsl_up{line=1}"])
        assert.are.equal("0", e.series["dsl_collector_query_ok{line=1,query=overview}"])
        assert.are.same({}, promtool_findings(out, true))
    end)
end)
