-- The numbers of every output, as the installed commands write them, in the
-- number model of the Lua they run on: on every profile and on a line whose
-- counters and rates lie beyond 10 million, an integral value is written as
-- an integer (no exponent) and a decimal in no more digits than the shortest
-- text that reads back to it (0.1, not 0.10000000149012 of a widened single
-- precision number).
local support = require "support"
local number = require "luadsl.number"

local SINGLE = number.SINGLE
local quote = support.quote

-- The shortest "%.Ng" text that reads back to v in this Lua.
local function shortest(v)
    for p = 1, 17 do
        local s = string.format("%." .. p .. "g", v)
        if tonumber(s) == v then return s end
    end
end

-- The digits after the point, without trailing zeros ("12.50" -> 1).
local function fraction_digits(s)
    local mantissa = s:match("^%-?([%d%.]+)")
    local fraction = mantissa:match("%.(%d*)$") or ""
    return #(fraction:gsub("0+$", ""))
end

-- The number texts of `text` that break the rule, each with what it says.
local function number_problems(text)
    local problems = {}
    -- the data: URLs of the page's charts, as the charts wrote them
    text = text:gsub("%%(%x%x)", function(h) return string.char(tonumber(h, 16)) end)
    for token in text:gmatch("%d+%.?%d*[eE][%+%-]%d+") do
        local v = tonumber(token)
        if v and v == math.floor(v) then problems[#problems + 1] = token .. ": an integral value with an exponent" end
    end
    for token in text:gmatch("%d+%.%d+") do
        local v = tonumber(token)
        local short = v and shortest(v)
        if short and fraction_digits(token) > fraction_digits(short) then
            problems[#problems + 1] = token .. ": more digits than " .. short
        end
    end
    return problems
end

-- Every output of luadsl-dump and of the CGI page for the line the
-- environment `env` sets, by name.
local function outputs(env)
    local out = {}
    local function dump(name, args)
        local text = support.run(env .. " luadsl-dump " .. args)
        out[name] = text
    end
    local function dump_file(name, args)
        local file = support.path(name)
        os.remove(file)
        support.run(env .. " luadsl-dump " .. args .. " " .. quote(file))
        out[name] = support.read(file) or ""
    end
    dump("text", "")
    dump("line 2 text", "--line 2")
    dump("json", "--json")
    dump("metrics", "--prometheus")
    dump("tr181", "--tr181")
    dump_file("spectrum DS", "--svg")
    dump_file("spectrum US", "--dir US --svg")
    dump_file("history", "--svg-history")
    dump_file("history week", "--week --svg-history")
    dump_file("page", "--html")
    out.cgi = support.run(env .. " REQUEST_METHOD=GET QUERY_STRING= " ..
                          quote(support.STAGE .. "/lib/cgi-bin/luadsl-status"))
    out.exporter = support.run(env .. " lua5.1 " .. quote(support.SOURCE .. "/tests/lua/support/exporter.lua") .. " " ..
                               quote(support.STAGE .. "/lib/lua") .. " luadsl 1")
    return out
end

-- Every output's problems at once, by output.
local function check_outputs(what, env, few)
    local found = {}
    for name, text in pairs(few and few(env) or outputs(env)) do
        assert.is_true(#text > 0, what .. " " .. name .. ": no output")
        local problems = number_problems(text)
        if #problems > 0 then found[name] = problems end
    end
    assert.are.same({}, found, what)
end

-- A line in showtime at 211968 kbit/s down (26496000 bytes/s), 123457 up;
-- 200001 kbit/s most; 123456789 and 98765432 CRC errors, 16777217 errored
-- seconds (beyond what single precision holds: 123456792, 98765432,
-- 16777216 there).
local function big_line()
    return support.record_files{
        dsl_overview_status = support.record(60):i32(0, 6):u8(4, 7):u8(5, 7):u32(16, 211968):u32(20, 123457)
                                                :i32(56, 2 * 86400 + 59),
        dsl_negotiated_info = support.record(340):u16(0, 1):u8(4 + 4, 7):u32(4 + 16, 200001):u32(4 + 20, 20002)
                                                 :i32(4 + 28, 77):i32(4 + 32, 12),
        dsl_error_counter_info = support.record(236):u16(0, 1):u8(4 + 72, 1):u32(4 + 12, 16777217):u32(4 + 8, 42)
                                                    :u32(4 + 24, 123456789):u32(4 + 28, 98765432),
    }
end

-- The text form, the JSON, the metrics, the data model and the page.
local function main_outputs(env)
    local out = {}
    for name, args in pairs({text = "", json = "--json", metrics = "--prometheus", tr181 = "--tr181"}) do
        out[name] = support.run(env .. " luadsl-dump " .. args)
    end
    out.cgi = support.run(env .. " REQUEST_METHOD=GET QUERY_STRING= " ..
                          quote(support.STAGE .. "/lib/cgi-bin/luadsl-status"))
    return out
end

describe("the numbers of every output", function()
    before_each(function()
        support.profile()
        support.record_files()
    end)

    it("finds an exponent on an integral value and digits beyond the shortest text", function()
        assert.are.same({}, number_problems("rate 17664000 margin 6.3 0.008 12.0 mean 7.75 #2e7d32 x=%2264.5%22"))
        assert.are.equal(1, #number_problems("MAX_BAT_FREQ 1.7664e+07"))
        -- (digits beyond what either model holds of 0.1 and 0.008)
        assert.are.equal(1, #number_problems("crc_per_minute 0.10000000000000001"))
        assert.are.equal(1, #number_problems("dsl_interleave_delay_seconds 0.0080000000000000002"))
    end)

    it("writes integers as integers and decimals shortest on every profile", function()
        for _, profile in ipairs(support.profiles()) do check_outputs(profile, "LIBBB_SIM_PROFILE=" .. profile) end
    end)

    it("writes counters and rates beyond 10 million as integers, rounded only as the model holds them", function()
        local dir = big_line()
        local env = "LIBBB_SIM_DIR=" .. quote(dir)
        check_outputs("a line beyond 10 million", env)
        local text = support.run(env .. " luadsl-dump")
        local metrics = support.run(env .. " luadsl-dump --prometheus")
        local crc = SINGLE and "123456792" or "123456789"
        assert.truthy(text:find(crc .. " / 98765432", 1, true), text)
        assert.truthy(text:find(SINGLE and "16777216" or "16777217", 1, true), text)
        local rate = '\ndsl_actual_data_rate_bytes_per_second{line="1",direction="down"} 26496000\n'
        assert.truthy(metrics:find(rate, 1, true), metrics)
        local json = support.run(env .. " luadsl-dump --json")
        assert.truthy(json:find('"crc_total":{"ds":' .. crc .. ',"us":98765432}', 1, true) or
                      json:find('"crc_total":{"us":98765432,"ds":' .. crc .. '}', 1, true), json)
    end)

    it("writes the numbers of random record sets so too", function()
        local gen = require("random_records").new(20270103)
        local dir = support.path("random")
        assert(os.execute("mkdir -p " .. quote(dir)) == 0)
        local env = "LIBBB_SIM_DIR=" .. quote(dir)
        for i = 1, 20 do
            for _, call in ipairs({"dsl_bonded_info", "dsl_negotiated_info", "dsl_error_counter_info"}) do
                support.write(dir .. "/" .. call .. ".bin", gen.records[call]())
            end
            support.write(dir .. "/dsl_overview_status.bin", gen.records.dsl_overview_status())
            check_outputs("random set " .. i, env, main_outputs)
        end
    end)
end)
