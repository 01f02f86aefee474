-- luadsl_texts, the native text helper, called from Lua as a hostile caller
-- would: arguments of every type at every entry point, tables whose
-- metatables raise, yield, collect garbage or replace the texts the helper
-- is reading, and the helper's limits at their bounds. Each call gives a
-- result or a Lua error; a crash ends the test run (the sanitized build
-- reports a read of freed memory).
local support = require "support"
local tags = require "tags"
local texts = require "luadsl_texts"
local chart = require "luadsl.chart"

-- One value of every type Lua has, with the numbers that are often wrong.
local function every_type()
    return {nil, false, true, 0, -0.0, 0 / 0, 1 / 0, -1 / 0, 2 ^ 31, 0.5, "", "5", "ds", "x\0y", {}, print,
            function() end, coroutine.create(function() end), newproxy(true), io.stdout}
end
local EVERY = 20 -- every_type() holds nil first: its length is not #

-- A geometry of the spectrum bars and of an SNR line.
local BARS = {start_k = 6400.5, step_k = 250, bottom_k = 20000, top = 20, bottom = 200, bits_top = 15}
local LINE = {start_k = 6400.5, step_k = 500, top = 20, bottom = 200, snr_low = 0, snr_high = 60}

local MARKUP_KEYS = {"group_plain", "group_ds", "group_us", "rect_plain", "rect_ds", "rect_us"}

-- Markup of texts made now, held by nothing but the table: once the table
-- lets go of one, a collection frees it.
local function fresh_markup(tag)
    local m = {}
    for _, key in ipairs(MARKUP_KEYS) do m[key] = "<" .. key .. " " .. tag .. ' x="' end
    return m
end

-- Bits 5, 7 and 9 in groups 0, 2 and 4 (groups 1 and 3 have none), all in
-- "ds" but group 4 in "us".
local function plain_bits() return {5, false, 7, false, 9} end
local function plain_directions() return {[0] = "ds", "ds", "ds", "ds", "us"} end

-- `plain` with holes where it holds false, whose __index runs `action` for
-- each (the length stays that of `plain`: its last entry is there).
local function holed(plain, action)
    local t = {unpack(plain)}
    for i = 1, #plain do
        if t[i] == false then t[i] = nil end
    end
    return setmetatable(t, {__index = function(_, k)
        action(k)
        return nil
    end})
end

describe("luadsl_texts", function()
    before_each(support.reset)

    it("gives a result or a Lua error for arguments of every type at every entry point", function()
        local K = texts.hundredths_cache(8)
        local entry = {
            titles = {texts.titles, {{3701}}}, words = {texts.words, {{3851}}},
            same = {texts.same, {{3701}, {3851}, {[3701] = "Minimum data rate"}}},
            percent_encoded = {texts.percent_encoded, {"a b"}}, hundredths_cache = {texts.hundredths_cache, {4}},
            ["K's __index"] = {getmetatable(K).__index, {K, 5}}, extent = {texts.extent, {{{1, 2}}}},
            spectrum_bars = {texts.spectrum_bars, {plain_bits(), plain_directions(), BARS, fresh_markup("a")}},
            spectrum_line = {texts.spectrum_line, {{1, 2, 3}, LINE, "<p>", "</p>"}},
        }
        for name, e in pairs(entry) do
            local fn, good = e[1], e[2]
            assert.is_true(pcall(fn, unpack(good)), name .. " with good arguments")
            -- each argument in turn (and one past the last) of every type, the others good
            local values = every_type()
            for position = 1, #good + 1 do
                for v = 1, EVERY do
                    local args = {unpack(good)}
                    args[position] = values[v]
                    pcall(fn, unpack(args, 1, #good + 1))
                end
            end
            -- none at all, and many
            pcall(fn)
            pcall(fn, unpack(values, 1, EVERY))
        end
    end)

    it("raises when the coordinate cache's __index is called on something other than a table", function()
        local K = texts.hundredths_cache(8)
        local index = getmetatable(K).__index
        local values = every_type()
        for v = 1, EVERY do
            if type(values[v]) ~= "table" then
                local ok, err = pcall(index, values[v], 5)
                assert.is_false(ok, type(values[v]))
                assert.matches("table expected", err)
            end
        end
        -- on another table it gives the text and keeps it nowhere
        local other = {}
        assert.are.equal("0.05", index(other, 5))
        assert.is_nil(next(other))
        assert.are.equal("0.05", K[5])
        assert.are.equal("0.05", rawget(K, 5))
    end)

    it("keeps at most its limit of texts and still gives every one beyond it", function()
        local K = texts.hundredths_cache(3)
        local want = {[1] = "0.01", [-250] = "-2.5", [6570] = "65.7", [100] = "1", [7] = "0.07"}
        for _, k in ipairs({1, -250, 6570, 100, 7}) do assert.are.equal(want[k], K[k], k) end
        local kept = 0
        for k, v in pairs(K) do
            kept = kept + 1
            assert.are.equal(want[k], v)
        end
        assert.are.equal(3, kept)
        assert.is_nil(rawget(K, 100))
        assert.are.equal("1", K[100])
        local none = texts.hundredths_cache(0)
        assert.are.equal("0.01", none[1])
        assert.is_nil(next(none))
    end)

    it("draws the bars with the markup it was given while the lists' metatables replace and collect it",
       function()
        local want = {texts.spectrum_bars(plain_bits(), plain_directions(), BARS, fresh_markup("bar"))}
        assert.is_string(want[1])
        assert.are.same({true, true}, {want[3], want[4]})
        collectgarbage("collect")
        local cases = {
            {"bits", function(markup) return holed(plain_bits(), function()
                for _, key in ipairs(MARKUP_KEYS) do markup[key] = nil end
                collectgarbage("collect")
            end), plain_directions() end},
            {"directions", function(markup) return plain_bits(), setmetatable({}, {__index = function(_, g)
                for _, key in ipairs(MARKUP_KEYS) do markup[key] = string.rep("-", g + 1) .. key end
                collectgarbage("collect")
                return plain_directions()[g]
            end}) end},
        }
        for _, case in ipairs(cases) do
            local markup = fresh_markup("bar")
            local bits, directions = case[2](markup)
            assert.are.same(want, {texts.spectrum_bars(bits, directions, BARS, markup)}, case[1])
            collectgarbage("collect")
        end
    end)

    it("draws the SNR line and the extent while the lists' metatables collect garbage", function()
        local function collecting(list)
            return holed(list, function() collectgarbage("collect") end)
        end
        local head, tail = "<polyline " .. "points=\"", "\"/>" .. "\n"
        local want = texts.spectrum_line({10, false, 30, 0, 40}, LINE, head, tail)
        assert.are.equal(want, texts.spectrum_line(collecting({10, false, 30, 0, 40}), LINE, head, tail))
        assert.are.same({-3, 9}, {texts.extent({collecting({4, false, -3}), collecting({9, false})})})
    end)

    it("passes on the error of a metatable that raises or yields, and stays usable", function()
        local raising = setmetatable({}, {__index = function() error("no reading", 0) end})
        local bits = holed(plain_bits(), function() error("no reading", 0) end)
        local calls = {
            function() return texts.spectrum_bars(bits, plain_directions(), BARS, fresh_markup("r")) end,
            function() return texts.spectrum_bars(plain_bits(), raising, BARS, fresh_markup("r")) end,
            function() return texts.spectrum_bars(plain_bits(), plain_directions(), raising, fresh_markup("r")) end,
            function() return texts.spectrum_line(bits, LINE, "<", ">") end,
            function() return texts.spectrum_line({1}, raising, "<", ">") end,
            function() return texts.extent({bits}) end,
        }
        for i, call in ipairs(calls) do
            assert.are.same({false, "no reading"}, {pcall(call)}, "call " .. i)
        end
        -- a yield from inside is refused as Lua refuses it
        local yielding = coroutine.wrap(function()
            local yields = holed(plain_bits(), function() coroutine.yield(1) end)
            return pcall(texts.spectrum_bars, yields, plain_directions(), BARS, fresh_markup("y"))
        end)
        local ok, err = yielding()
        assert.is_false(ok)
        assert.matches("yield across", err)
        assert.is_string(texts.spectrum_bars(plain_bits(), plain_directions(), BARS, fresh_markup("r")))
    end)

    it("leaves to Lua a direction that Lua would not read as one of its words", function()
        for _, d in ipairs({"ds\0", "us\0x", "DS", " ds", 1, {}}) do
            local directions = plain_directions()
            directions[2] = d
            assert.is_nil(texts.spectrum_bars(plain_bits(), directions, BARS, fresh_markup("d")), tostring(d))
        end
        local directions = plain_directions()
        directions[2] = false
        assert.is_string(texts.spectrum_bars(plain_bits(), directions, BARS, fresh_markup("d")))
    end)

    it("gives a text shorter than its limit and false for one of the limit or longer", function()
        local limit = texts.LIMIT
        for _, case in ipairs({{limit - 1, true}, {limit, false}, {limit + 1, false}}) do
            local text = string.rep("x", case[1] - 1) .. "!"
            support.catalog{[3701] = text, [3851] = text}
            local want = case[2] and text or false
            assert.are.equal(want, texts.titles{3701}[3701], case[1])
            assert.are.equal(want, texts.words{3851}[3851], case[1])
        end
    end)

    it("draws a band that ends past the line's last tone to its end, and bars up to that tone, as Lua does",
       function()
        -- VDSL2 17a, 16 groups of 8 tones with 10 bits each (tones 0-127);
        -- the downstream band runs from tone 32 to 400, the upstream one from 8 to 31
        local r = support.record(6352)
        r:i32(0, 6):u8(4, 7):u8(5, 7):u16(48, 8):u16(50, 16):u16(56, 16):u16(54, 8):fill(3228, 16, 10)
        r:u16(6300, 1):u16(6302, 32):u16(6304, 400):u16(6324, 8):u16(6326, 31)
        support.inject("dsl_spectrum_info", r)
        local spectrum = luadsl.getSpectrum(1, "DS")
        assert.are.equal(128, spectrum.MAX_BAT_TONE)
        assert.are.same({{FIRST = 4, LAST = 50}}, spectrum.BIT_BANDCONFIG)
        local options = {direction = "DS", other_bands = luadsl.getSpectrum(1, "US").BIT_BANDCONFIG, width = 1000,
                         height = 500}
        local svg = chart.render(spectrum, options)
        local _, lua_chart = support.without_helper("luadsl.svg", "luadsl.chart")
        assert.are.equal(lua_chart.render(spectrum, options), svg)

        assert.are.equal(408, tags.number(tags.with_class(svg, "plot-area")[1], "dsl:tone-max"))
        local classes = {}
        for _, bar in ipairs(tags.with_class(svg, "bar")) do classes[#classes + 1] = bar.class end
        local want = {"bar", "bar us", "bar us", "bar us"}
        for g = 4, 15 do want[g + 1] = "bar ds" end
        assert.are.same(want, classes)
        local band = tags.with_class(svg, "band")[1]
        assert.are.equal("DS", band["dsl:direction"])
        assert.are.equal(407, tags.number(band, "dsl:last-tone"))
        assert.near(1000 - 64, tags.number(band, "x") + tags.number(band, "width"), 0.011)
    end)
end)
