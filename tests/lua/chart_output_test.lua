-- The charts' output, byte for byte, against the fixtures made once from the
-- drawing code (tests/lua/fixtures/charts: cases.lua says what each one
-- draws). A change of the renderers that is meant to change a picture
-- changes its fixtures in the same commit:
--
--   LUADSL_WRITE_FIXTURES=outputs ctest --test-dir build -R lua.chart_output_test
--       writes expected/ anew from the stored inputs
--   LUADSL_WRITE_FIXTURES=inputs ...  also takes the inputs anew from the
--       simulated line (the history then has the hours of that moment)
local support = require "support"
local chart = require "luadsl.chart"
local history = require "luadsl.history"

local DIR = assert(support.SOURCE, "LUADSL_TEST_SOURCE_DIR is not set") .. "/tests/lua/fixtures/charts"
local WRITE = os.getenv("LUADSL_WRITE_FIXTURES")

local function gunzip(path)
    if support.read(path) == nil then return nil end
    local pipe = assert(io.popen("gzip -dc " .. support.quote(path)))
    local text = pipe:read("*a")
    pipe:close()
    return text
end

local function gzip(path, text)
    local pipe = assert(io.popen("gzip -9n > " .. support.quote(path), "w"))
    pipe:write(text)
    pipe:close()
end

-- ---- the stored query results -------------------------------------------------

-- A value as Lua source that reads back as the same value.
local serialize
local function number_text(v)
    if v ~= v then return "0/0" end
    if v == math.huge then return "1/0" end
    if v == -math.huge then return "-1/0" end
    if v == math.floor(v) and math.abs(v) < 2 ^ 53 then return string.format("%d", v) end
    return string.format("%.17g", v)
end
local function key_order(a, b)
    local ta, tb = type(a), type(b)
    if ta ~= tb then return ta < tb end
    return a < b
end
function serialize(v, out)
    local t = type(v)
    if t == "number" then
        out[#out + 1] = number_text(v)
    elseif t == "string" then
        out[#out + 1] = string.format("%q", v)
    elseif t == "boolean" then
        out[#out + 1] = tostring(v)
    elseif t == "table" then
        out[#out + 1] = "{"
        local n = #v
        for i = 1, n do
            serialize(v[i], out)
            out[#out + 1] = ","
        end
        local keys = {}
        for k in pairs(v) do
            if not (type(k) == "number" and k >= 1 and k <= n and k == math.floor(k)) then keys[#keys + 1] = k end
        end
        table.sort(keys, key_order)
        for _, k in ipairs(keys) do
            out[#out + 1] = "["
            serialize(k, out)
            out[#out + 1] = "]="
            serialize(v[k], out)
            out[#out + 1] = ",\n"
        end
        out[#out + 1] = "}"
    else
        error("cannot store a " .. t)
    end
end

local PROFILES = {"vdsl2-17a", "vdsl2-35b", "adsl2plus-annex-b", "adsl2plus-annex-j", "gfast-212a", "two-lines",
                  "training", "no-cable"}

-- Line 1's results of each profile, and line 2's where the line has a second.
local function take_inputs(profile)
    support.profile(profile)
    local lines = {}
    for line = 1, 2 do
        local results = {spectrum = {}, longtime = {}}
        for _, dir in ipairs({"DS", "US"}) do
            results.spectrum[dir] = luadsl.getSpectrum(line, dir)
            results.longtime[dir] = luadsl.getLongTimeStats(line, dir)
        end
        local second = next(results.spectrum.DS) ~= nil or next(results.longtime.DS) ~= nil
        if line == 1 or second then lines[line] = results end
    end
    support.profile()
    return lines
end

local function load_inputs()
    local inputs = {}
    for _, profile in ipairs(PROFILES) do
        local path = DIR .. "/inputs/" .. profile .. ".lua.gz"
        if WRITE == "inputs" then
            local out = {"return "}
            serialize(take_inputs(profile), out)
            gzip(path, table.concat(out) .. "\n")
        end
        local source = assert(gunzip(path), "no stored inputs " .. path)
        inputs[profile] = assert(loadstring(source, "=" .. profile))()
    end
    return inputs
end

-- Where two texts part, with some of each around it.
local function first_difference(want, got)
    local i = 1
    while i <= #want and want:byte(i) == got:byte(i) do i = i + 1 end
    local from = math.max(1, i - 60)
    return string.format("byte %d of %d (now %d):\n  expected ...%s...\n  drawn    ...%s...", i, #want, #got,
                         want:sub(from, i + 60), got:sub(from, i + 60))
end

describe("the charts' output", function()
    local inputs = load_inputs()
    local cases = dofile(DIR .. "/cases.lua")(inputs, chart, history)

    it("is the same drawn in Lua alone, without the native helper", function()
        local _, lua_chart, lua_history = support.without_helper("luadsl.svg", "luadsl.chart", "luadsl.history")
        assert.are_not.equal(chart, lua_chart)
        local differ = {}
        for _, case in ipairs(dofile(DIR .. "/cases.lua")(inputs, lua_chart, lua_history)) do
            local want = gunzip(DIR .. "/expected/" .. case.name .. ".svg.gz")
            local got = case.draw()
            if want ~= got then differ[#differ + 1] = case.name .. ": " .. first_difference(want or "", got) end
        end
        assert(#differ == 0, #differ .. " charts drawn in Lua differ:\n" .. table.concat(differ, "\n"))
    end)

    it("has one fixture per case, names unique", function()
        local seen = {}
        for _, case in ipairs(cases) do
            assert.is_nil(seen[case.name], case.name)
            seen[case.name] = true
        end
    end)

    it("is byte for byte that of the fixtures", function()
        local differ = {}
        for _, case in ipairs(cases) do
            local path = DIR .. "/expected/" .. case.name .. ".svg.gz"
            local got = case.draw()
            if WRITE then gzip(path, got) end
            local want = gunzip(path)
            if want == nil then
                differ[#differ + 1] = case.name .. ": no fixture " .. path
            elseif want ~= got then
                support.write(support.path(case.name .. ".svg"), got)
                differ[#differ + 1] = case.name .. ": " .. first_difference(want, got) .. "\n  (drawn: " ..
                                      support.path(case.name .. ".svg") .. ")"
            end
        end
        assert(#differ == 0, #differ .. " charts differ from their fixtures:\n" .. table.concat(differ, "\n"))
    end)
end)
