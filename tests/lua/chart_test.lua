-- luadsl.chart: fed getSpectrum results of exact record bytes, the marks must
-- sit where the record puts them, on the scale the module documents (plot
-- area x0 = 64 .. x1 = W - 64, tone t at x0 + t * (x1 - x0) / T; group g of
-- size G from x(g*G), its mark at x(g*G + G/2)), each part drawn as its
-- direction is (downstream solid, upstream hatched), every value at the
-- height its axis gives it.
local support = require "support"
local tags = require "tags"
local chart = require "luadsl.chart"

local with_class, number = tags.with_class, tags.number

-- The spectrum record's fields (byte offsets).
local SIZE = 6352
local STATE, MODE, PROFILE, LOSS_REF_DS, LOSS_REF_US = 0, 4, 5, 8, 12
local TONES_PER_BAT, BAT_COUNT, PILOT_COUNT, SNR_COUNT, TONES_PER_SNR = 48, 50, 52, 54, 56
local TAPS, PILOTS = 60, 124
local ACT_SNR_DS, ACT_SNR_US, MIN_SNR_DS, MAX_SNR_DS = 156, 668, 1180, 2204
local ACT_BITS_DS, ACT_BITS_US = 3228, 3740
local BAND_COUNT, BANDS_DS, BANDS_US, RFI = 6300, 6302, 6324, 6344

local X0 = 64

-- The known line: VDSL2 17a, bits in groups of 8 tones (512 values) and SNR
-- in groups of 16 (200 values), so that a series placed by the other one's
-- group size, or by a fixed 8, lands elsewhere. DS bands at tones 33-859
-- and 1206-1971, US at 870-1205 and 1972-2782; a pilot at tone 100 (group
-- 12), RFI at tone 1646 (SNR group 102), a bridge tap at tone 760 (group 95)
-- with losses 860 and 140; bits 10 in groups 4-107 (DS list), 6 in groups
-- 108-150 (US list); SNR 40 in groups 2-53 (DS), 25 in 54-74 (US).
local function known_record()
    local r = support.record(SIZE)
    r:i32(STATE, 6):u8(MODE, 7):u8(PROFILE, 7)
    r:u16(TONES_PER_BAT, 8):u16(BAT_COUNT, 512):u16(TONES_PER_SNR, 16):u16(SNR_COUNT, 200)
    r:u16(PILOT_COUNT, 1):u16(PILOTS, 100)
    r:u16(BAND_COUNT, 2)
    r:u16(BANDS_DS, 33):u16(BANDS_DS + 2, 859):u16(BANDS_DS + 4, 1206):u16(BANDS_DS + 6, 1971)
    r:u16(BANDS_US, 870):u16(BANDS_US + 2, 1205):u16(BANDS_US + 4, 1972):u16(BANDS_US + 6, 2782)
    r:u16(RFI, 1646)
    r:u32(LOSS_REF_DS, 10000):u32(LOSS_REF_US, 3500)
    r:u32(TAPS, 760):u32(TAPS + 4, 74):u32(TAPS + 8, 860):u32(TAPS + 12, 140)
    r:fill(ACT_BITS_DS + 4, 104, 10):fill(ACT_BITS_US + 108, 43, 6)
    r:fill(ACT_SNR_DS + 2, 52, 40):fill(ACT_SNR_US + 54, 21, 25)
    return r
end

-- The chart of line 1 in `dir` with the other direction's bands beside it,
-- as the page and the dump draw it, with more options.
local function spectrum_chart(dir, more)
    local other = dir == "DS" and "US" or "DS"
    local options = {direction = dir, other_bands = luadsl.getSpectrum(1, other).BIT_BANDCONFIG}
    for k, v in pairs(more or {}) do options[k] = v end
    return chart.render(luadsl.getSpectrum(1, dir), options)
end

local HAVE_XMLLINT, xml_problem = support.HAVE_XMLLINT, support.svg_problem

local function has(svg, text) return svg:find(text, 1, true) ~= nil end

local function tone_x(width, tone_end)
    return function(tone) return X0 + tone * (width - 128) / tone_end end
end

describe("luadsl.chart", function()
    before_each(function() support.profile() end)

    it("checks its XML with xmllint", function()
        if not HAVE_XMLLINT then pending("xmllint is not installed (Debian's libxml2-utils): XML is not checked") end
    end)

    it("puts every mark where the record puts it", function()
        support.inject("dsl_spectrum_info", known_record())
        local svg = spectrum_chart("DS", {width = 1000, height = 500})
        assert.is_nil(xml_problem(svg))
        local x = tone_x(1000, 4096) -- MAX_BAT_TONE 512 * 8 is the widest

        local plot = with_class(svg, "plot-area")
        assert.are.equal(1, #plot)
        assert.are.equal(X0, number(plot[1], "x"))
        assert.are.equal(1000 - 128, number(plot[1], "width"))
        assert.are.equal(4096, number(plot[1], "dsl:tone-max"))
        assert.are.equal(4312.5, number(plot[1], "dsl:hz-per-tone"))
        assert.are.equal(15, number(plot[1], "dsl:bits-max"))

        local pilots = with_class(svg, "pilot")
        assert.are.equal(1, #pilots)
        assert.are.equal(96, number(pilots[1], "dsl:tone"))
        assert.near(x(100), number(pilots[1], "x1"), 0.006)

        -- DS1 is groups 4-107 (tones 32-863); the US bands come from the
        -- other direction's call.
        local bands = with_class(svg, "band")
        assert.are.equal(4, #bands)
        local want = {{"DS", 32, 864}, {"DS", 1200, 1976}, {"US", 864, 1208}, {"US", 1968, 2784}}
        for i, w in ipairs(want) do
            assert.are.equal(w[1], bands[i]["dsl:direction"])
            assert.are.equal(w[2], number(bands[i], "dsl:first-tone"))
            assert.are.equal(w[3] - 1, number(bands[i], "dsl:last-tone"))
            assert.near(x(w[2]), number(bands[i], "x"), 0.006)
            assert.near(x(w[3]), number(bands[i], "x") + number(bands[i], "width"), 0.011)
        end

        -- The tap at tone 760 is group 95; its harmonics are groups 285 and 475.
        local taps = with_class(svg, "bridge-tap")
        assert.are.equal(1, #taps)
        assert.are.equal(760, number(taps[1], "dsl:tone"))
        assert.are.equal(860, number(taps[1], "dsl:loss-ds"))
        assert.are.equal(140, number(taps[1], "dsl:loss-us"))
        assert.near(x(764), number(taps[1], "x1"), 0.006)
        local harmonics = with_class(svg, "bridge-tap-harmonic")
        assert.are.equal(2, #harmonics)
        assert.are.equal("5", harmonics[2]["dsl:order"])
        assert.are.equal(475, number(harmonics[2], "dsl:group"))
        assert.are.equal(3800, number(harmonics[2], "dsl:tone"))
        assert.near(x(3804), number(harmonics[2], "x1"), 0.006)
        assert.is_true(has(svg, "loss DS 860, US 140"))
        -- one position in words: the group's first tone and its frequency
        -- (760 x 4312.5 Hz), the losses with what they are in
        assert.is_true(has(svg, "BT1 at tone 760 (3.2775 MHz): loss DS 860, US 140 " ..
                                "(in the unit of the reference loss)"))
        assert.is_false(has(svg, "3.295"), "the centre's frequency beside the start tone")

        -- RFI is placed by the SNR group size: 1646 / 16 = group 102.
        local rfi = with_class(svg, "rfi")
        assert.are.equal(1, #rfi)
        assert.are.equal(1632, number(rfi[1], "dsl:tone"))
        assert.near(x(1640), number(rfi[1], "x1"), 0.006)
    end)

    it("places each series by its own group size", function()
        support.inject("dsl_spectrum_info", known_record())
        local svg = chart.render(luadsl.getSpectrum(1, "DS"), {width = 1000})
        assert.is_nil(xml_problem(svg))
        local x = tone_x(1000, 4096)
        -- bits: groups 4-107 from the DS list, 108-150 from the US list (the
        -- merged list of a non-G.fast mode), 8 tones a bar
        local bars = with_class(svg, "bar")
        assert.are.equal(147, #bars)
        assert.near(x(4 * 8), number(bars[1], "x"), 0.006)
        assert.near(x(8) - x(0), number(bars[1], "width"), 0.011)
        assert.near(x(150 * 8), number(bars[147], "x"), 0.006)
        -- SNR: groups 2-74 of 16 tones, points at the group centres; the
        -- zero groups around them are left out
        local lines = with_class(svg, "snr")
        assert.are.equal(1, #lines)
        local points = tags.points(lines[1].points)
        assert.are.equal(73, #points)
        assert.near(x(2 * 16 + 8), points[1][1], 0.006)
        assert.near(x(74 * 16 + 8), points[73][1], 0.006)
    end)

    it("labels the frequency axis by the mode's tone spacing", function()
        local cases = {
            {7, 7, 8, 512, 4312.5, "VDSL2 17a"},
            {7, 8, 8, 512, 8625, "VDSL2 30a: double spacing"},
            {8, 33, 4, 512, 51750, "G.fast"},
            {6, 0, 1, 512, 4312.5, "ADSL2+"},
            {3, 0, 1, 256, 4312.5, "ADSL"},
            {7, 7, 8, 256, 4312.5, "fewer values than the arrays hold: the spacing stays"},
        }
        for _, case in ipairs(cases) do
            local r = known_record():u8(MODE, case[1]):u8(PROFILE, case[2])
            r:u16(TONES_PER_BAT, case[3]):u16(BAT_COUNT, case[4]):u16(TONES_PER_SNR, case[3]):u16(SNR_COUNT, case[4])
            support.inject("dsl_spectrum_info", r)
            local svg = chart.render(luadsl.getSpectrum(1, "DS"))
            assert.is_nil(xml_problem(svg), case[6])
            local plot = with_class(svg, "plot-area")
            assert.are.equal(case[5], number(plot[1], "dsl:hz-per-tone"), case[6])
        end
        -- without a known mode: the highest frequency over the highest tone
        assert.are.equal(4312.5, chart.tone_spacing({MODE = "NO", MAX_BAT_FREQ = 1104000, MAX_BAT_TONE = 256}))
        assert.is_nil(chart.tone_spacing({MODE = "NO"}))
        assert.is_nil(chart.tone_spacing(nil))
    end)

    it("says what is missing and draws all the same", function()
        local cases = {
            {"nil", {nil}, {">no data<", "no spectrum table"}},
            {"empty table", {{}}, {">no data<", "the table is empty"}},
            {"not a table", {"spectrum", "options"}, {">no data<"}},
            {"group sizes 0", {{MODE = "VDSL2", TONES_PER_BAT_VALUE = 0, TONES_PER_SNR_VALUE = 0,
                                ACT_BIT_VALUES = {3, 4}, ACT_SNR_VALUES = {30}, PILOT_VALUES = {},
                                BIT_BANDCONFIG = {{FIRST = 0, LAST = 0}}, BRIDGE_TAPS = {}}},
             {">no data<", "no bit loading data (group size 0)", "no SNR data (group size 0)"}},
            {"empty lists", {{MODE = "ADSL2PLUS", TONES_PER_BAT_VALUE = 1, TONES_PER_SNR_VALUE = 1,
                              ACT_BIT_VALUES = {}, ACT_SNR_VALUES = {}, BIT_BANDCONFIG = {}, MAX_BAT_TONE = 0,
                              MAX_SNR_TONE = 0}},
             {">no data<", "no bit loading data", "no SNR data", "no band data"}},
            {"no bands", {{TONES_PER_BAT_VALUE = 8, ACT_BIT_VALUES = {3, 4, 5}, BIT_BANDCONFIG = {}}},
             {"no band data", 'class="bar"'}, {">no data<"}},
        }
        for _, case in ipairs(cases) do
            local svg = chart.render(unpack(case[2], 1, 2))
            assert.is_nil(xml_problem(svg), case[1])
            for _, s in ipairs(case[3]) do assert.is_true(has(svg, s), case[1] .. ": " .. s) end
            for _, s in ipairs(case[4] or {}) do assert.is_false(has(svg, s), case[1] .. ": " .. s) end
        end
        assert.is_false(has(chart.render({}), "group size"), "a table without keys is empty, not of group size 0")

        -- through the query: before showtime, a group size of 0, no bands
        local records = {
            {"line not in showtime", known_record():i32(STATE, 5), {">no data<"}, false},
            {"group size 0", known_record():u16(TONES_PER_BAT, 0):u16(TONES_PER_SNR, 0),
             {">no data<", "no bit loading data (group size 0)", "no band data"}, false},
            {"band count 0", known_record():u16(BAND_COUNT, 0), {"no band data"}, true},
        }
        for _, case in ipairs(records) do
            support.inject("dsl_spectrum_info", case[2])
            local svg = chart.render(luadsl.getSpectrum(1, "US"), {direction = "US"})
            assert.is_nil(xml_problem(svg), case[1])
            for _, s in ipairs(case[3]) do assert.is_true(has(svg, s), case[1] .. ": " .. s) end
            assert.are.equal(case[4], #with_class(svg, "bar") > 0, case[1])
        end
    end)

    it("stays valid XML for odd values and texts, and never fails", function()
        local cases = {
            {{}, {title = 'a<b & "c" \1\255\237\160\128 \226\130\172 d'}},
            {{TONES_PER_BAT_VALUE = -8, TONES_PER_SNR_VALUE = 0 / 0, ACT_BIT_VALUES = {1, 2}}},
            {{TONES_PER_BAT_VALUE = 8, TONES_PER_SNR_VALUE = 8, ACT_BIT_VALUES = {3, 0 / 0, "x", 1e300, -4, 1 / 0},
              ACT_SNR_VALUES = {-200, 1e9, {}, 20}, MIN_SNR_VALUES = 5, PILOT_VALUES = {-1, 1 / 0, "p", 3},
              BIT_BANDCONFIG = {{FIRST = 9, LAST = 2}, {FIRST = "a"}, 7, {FIRST = 1, LAST = 4}},
              DETECTED_RFI_VALUES = "x", MAX_BAT_TONE = "big",
              BRIDGE_TAPS = {DETAIL = {[2] = {MAIN = 1, HARMONICS = {3, "x", 5}}, x = {MAIN = 2}, [1] = "bad"},
                             STATS = "bad"}},
             {series = {min_max = true}}},
            {{TONES_PER_BAT_VALUE = 8, ACT_BIT_VALUES = {1}},
             {width = -5, height = 1 / 0, series = "all", direction = 7, other_bands = "x", snr_unit = {},
              hz_per_tone = -1}},
            {{TONES_PER_BAT_VALUE = 8, ACT_BIT_VALUES = {1}, BRIDGE_TAPS = {DETAIL = {}, STATS = {TOTAL_BTS = 0}}},
             {direction = "US", other_bands = {{FIRST = 0, LAST = 0}}}},
        }
        for i, case in ipairs(cases) do
            local svg = chart.render(case[1], case[2])
            assert.is_nil(xml_problem(svg), "case " .. i)
            assert.is_false(has(svg, "could not be drawn"), "case " .. i .. " drawn by the fallback")
        end
        -- \1, \255 and each byte of the surrogate's encoding: U+FFFD each
        local fffd = "\239\191\189"
        assert.is_true(has(chart.render({}, cases[1][2]), "<title>a&lt;b &amp; &quot;c&quot; " .. fffd:rep(5) ..
                                                         " \226\130\172 d</title>"))
    end)

    it("draws odd lists in C as in Lua, byte for byte", function()
        local _, lua_chart = support.without_helper("luadsl.svg", "luadsl.chart")
        local function list(...) return {...} end
        local holes = {5, 6}
        holes[4] = 7
        local looked_up = setmetatable({3, 4}, {__index = function(_, i) return i <= 6 and 9 or nil end})
        local odd = {
            list(3, 0 / 0, "x", 1e300, -4, 1 / 0, -1 / 0, 0, -0.0, 15.5, 1e-300, 255, 256, "7", true, {}),
            list(-200, 1e9, -1e13, 1e13, 0.005, -0.005, 127.996, 1 / 3, 2 ^ 53, -(2 ^ 53)),
            holes, looked_up, {}, list(0, 0, 0), list(4), list(0, 4, 0, 0, 5, 0),
        }
        local options = {
            {direction = "DS", other_bands = {{FIRST = 0, LAST = 3}}},
            {direction = "US", other_bands = {{FIRST = 2, LAST = 9}}, series = {min_max = true}},
            {width = 320, height = 240}, {direction = "DS", width = 4000, height = 3000},
        }
        for i, bits in ipairs(odd) do
            for j, snr in ipairs(odd) do
                local spectrum = {MODE = i % 2 == 0 and "VDSL2" or "GFAST", TONES_PER_BAT_VALUE = 8,
                                  TONES_PER_SNR_VALUE = j % 3 + 1, ACT_BIT_VALUES = bits, MAX_BIT_VALUES = snr,
                                  MIN_BIT_VALUES = bits, ACT_SNR_VALUES = snr, MIN_SNR_VALUES = bits,
                                  MAX_SNR_VALUES = snr, MAX_BAT_FREQ = 17664000,
                                  BIT_BANDCONFIG = {{FIRST = 0, LAST = 1}, {FIRST = 4, LAST = 40}}}
                local opts = options[(i + j) % #options + 1]
                assert.are.equal(lua_chart.render(spectrum, opts), chart.render(spectrum, opts),
                                 "lists " .. i .. " and " .. j)
            end
        end
    end)

    it("still gives a chart, which says so, when the table raises an error", function()
        local raising = setmetatable({}, {__index = function() error("<read> & more", 0) end})
        local svg = chart.render(raising, {width = 500})
        assert.is_nil(xml_problem(svg))
        assert.is_true(has(svg, ">no data<"))
        assert.is_true(has(svg, "could not be drawn: &lt;read&gt; &amp; more<"))
        assert.is_true(has(svg, 'width="500"'))
    end)

    it("draws the series it is asked for", function()
        support.inject("dsl_spectrum_info", known_record():fill(MIN_SNR_DS + 2, 52, 35):fill(MAX_SNR_DS + 2, 52, 45))
        local all = chart.render(luadsl.getSpectrum(1, "DS"), {series = {min_max = true}})
        assert.are.equal(1, #with_class(all, "snr-min"))
        assert.are.equal(1, #with_class(all, "snr-max"))

        local few = chart.render(luadsl.getSpectrum(1, "DS"),
                                 {series = {bits = false, pilots = false, bands = false, bridge_taps = false}})
        assert.is_nil(xml_problem(few))
        for _, class in ipairs({"bar", "pilot", "band", "bridge-tap", "snr-min"}) do
            assert.are.equal(0, #with_class(few, class), class)
        end
        assert.are.equal(1, #with_class(few, "snr"))
        assert.are.equal(1, #with_class(few, "rfi"))
        assert.is_false(has(few, "no band data"), "bands not asked for are not missing")
    end)

    it("draws every profile's spectra, or says there is none", function()
        for _, name in ipairs({"vdsl2-17a", "vdsl2-35b", "adsl2plus-annex-b", "adsl2plus-annex-j", "gfast-212a",
                               "two-lines", "training", "no-cable"}) do
            support.profile(name)
            for line = 1, 2 do
                for _, dir in ipairs({"DS", "US"}) do
                    local what = name .. " line " .. line .. " " .. dir
                    local other = dir == "DS" and "US" or "DS"
                    local t = luadsl.getSpectrum(line, dir)
                    local svg = chart.render(t, {direction = dir,
                                                 other_bands = luadsl.getSpectrum(line, other).BIT_BANDCONFIG})
                    assert.is_nil(xml_problem(svg), what)
                    local data = next(t) ~= nil
                    assert.are.equal(data, #with_class(svg, "bar") > 0 or #with_class(svg, "snr") > 0, what)
                    assert.are.equal(not data, has(svg, ">no data<"), what)
                end
            end
        end
    end)

    it("names the bands as band plans name them", function()
        -- DS bands at tones 33-859, 1206-1971, 2783-4095; US at 870-1205
        -- and 1972-2782, with and without a first upstream band below DS1
        local vdsl = known_record():u16(BAND_COUNT, 3):u16(BANDS_DS + 8, 2783):u16(BANDS_DS + 10, 4095)
        vdsl:u16(BANDS_US + 8, 2783):u16(BANDS_US + 10, 2790) -- a third US band after DS3's start
        local vdsl_us0 = known_record():u16(BAND_COUNT, 3):u16(BANDS_DS + 8, 2783):u16(BANDS_DS + 10, 4095)
        vdsl_us0:u16(BANDS_US, 0):u16(BANDS_US + 2, 31):u16(BANDS_US + 4, 870):u16(BANDS_US + 6, 1205)
        vdsl_us0:u16(BANDS_US + 8, 1972):u16(BANDS_US + 10, 2782)
        local adsl = known_record():u8(MODE, 6):u8(PROFILE, 0):u16(TONES_PER_BAT, 1):u16(TONES_PER_SNR, 1)
        adsl:u16(BAT_COUNT, 512):u16(BAND_COUNT, 1)
        adsl:u16(BANDS_DS, 64):u16(BANDS_DS + 2, 511):u16(BANDS_US, 6):u16(BANDS_US + 2, 31)
        local gfast = known_record():u8(MODE, 8):u8(PROFILE, 33):u16(BAND_COUNT, 1)
        gfast:u16(BANDS_DS, 40):u16(BANDS_DS + 2, 4095):u16(BANDS_US, 40):u16(BANDS_US + 2, 4095)
        local cases = {
            {"VDSL2", vdsl, {"DS1", "DS2", "DS3"}, {"US1", "US2", "US3"}},
            {"VDSL2 with US0", vdsl_us0, {"DS1", "DS2", "DS3"}, {"US0", "US1", "US2"}},
            {"ADSL2+", adsl, {"DS"}, {"US"}},
            {"G.fast", gfast, {"DS"}, {"US"}},
        }
        for _, case in ipairs(cases) do
            support.inject("dsl_spectrum_info", case[2])
            for _, dir in ipairs({"DS", "US"}) do
                local svg = spectrum_chart(dir)
                assert.is_nil(xml_problem(svg))
                local names = {DS = {}, US = {}}
                for _, band in ipairs(with_class(svg, "band")) do
                    table.insert(names[band["dsl:direction"]], band["dsl:name"])
                end
                assert.are.same(case[3], names.DS, case[1] .. " " .. dir)
                assert.are.same(case[4], names.US, case[1] .. " " .. dir)
                -- the strip above the plot
                for _, strip in ipairs(with_class(svg, "band-strip")) do
                    assert.is_true(number(strip, "y") + number(strip, "height") <= 72)
                end
            end
        end

        -- G.fast shares the tones: the other direction's band is not hatched
        -- over the whole width again, and one label names both.
        support.inject("dsl_spectrum_info", gfast)
        local svg = spectrum_chart("DS")
        local bands = with_class(svg, "band")
        assert.are.equal(2, #bands)
        assert.are_not.equal("none", bands[1].fill)
        assert.are.equal("none", bands[2].fill)
        assert.is_true(has(svg, ">DS + US, time-division<"))
        assert.are.equal(0, #with_class(svg, "us"), "a G.fast table holds one direction's bits")
    end)
end)

-- What a direction looks like: downstream solid, upstream hatched, for the
-- bars and the bands, whichever direction the table was read for.
describe("luadsl.chart's directions", function()
    before_each(function() support.profile() end)

    -- The <pattern> elements of the chart by id: id -> its inner markup.
    local function patterns(svg)
        local out = {}
        for id, body in svg:gmatch('<pattern id="([^"]+)"[^>]*>(.-)</pattern>') do out[id] = body end
        return out
    end
    -- The bars with the fill and stroke of the group that holds them.
    local function bars_with_fill(svg)
        local out = {}
        for group, body in svg:gmatch('<g (class="bits[^"]*"[^>]*)>(.-)</g>') do
            local fill = group:match('fill="([^"]*)"')
            for _, bar in ipairs(with_class(body, "bar")) do
                bar.group_fill = fill
                bar.group_class = group:match('class="([^"]*)"')
                out[#out + 1] = bar
            end
        end
        return out
    end
    local function pattern_id(fill) return fill and fill:match("^url%(#(.+)%)$") end
    local function hatched(body) return body ~= nil and body:find("<path", 1, true) ~= nil end

    it("gives each bar the direction of the band it lies in, upstream hatched", function()
        -- the merged list of a DS call: groups 4-107 in DS1 (tones 32-863),
        -- 108-149 in US1, group 150 where US1 ends and DS2 (the table's own
        -- band) starts
        support.inject("dsl_spectrum_info", known_record())
        local x = tone_x(1000, 4096)
        for _, dir in ipairs({"DS", "US"}) do
            local svg = spectrum_chart(dir, {width = 1000, id_prefix = "c-" .. dir .. "-"})
            local defs = patterns(svg)
            local by = {ds = {}, us = {}}
            for _, bar in ipairs(bars_with_fill(svg)) do
                local d = bar.class:match("^bar (%a%a)$")
                assert.is_not_nil(d, "a bar without a direction: " .. bar.class)
                table.insert(by[d], bar)
                if d == "ds" then
                    assert.are.equal("bits-ds", bar.group_class)
                    assert.is_nil(pattern_id(bar.group_fill), "downstream bars are solid")
                else
                    assert.are.equal("bits-us", bar.group_class)
                    local id = pattern_id(bar.group_fill)
                    assert.is_true(hatched(defs[id]), "upstream bars are hatched by a pattern of the chart")
                    assert.is_truthy(id:find("^c%-" .. dir .. "%-"), "the pattern has the chart's id prefix")
                end
            end
            -- group 150 is the table's own band's: DS2 for DS, US1 for US
            local ds, us = dir == "DS" and 105 or 104, dir == "DS" and 42 or 43
            assert.are.equal(ds, #by.ds, dir)
            assert.are.equal(us, #by.us, dir)
            assert.near(x(4 * 8), number(by.ds[1], "x"), 0.006)
            assert.near(x(108 * 8), number(by.us[1], "x"), 0.006)
            assert.near(x(149 * 8), number(by.us[42], "x"), 0.006)
            local group_150 = dir == "DS" and by.ds[105] or by.us[43]
            assert.near(x(150 * 8), number(group_150, "x"), 0.006, dir .. ": the table's own band wins")
            assert.are.equal(1, #tags.text_of(svg, "legend-bits-ds"))
            assert.are.equal(1, #tags.text_of(svg, "legend-bits-us"))
        end
        -- With detail, a bar carries its group, tones and value.
        local detailed = spectrum_chart("DS", {detail = true})
        local bars = with_class(detailed, "bar")
        assert.are.equal(147, #bars)
        assert.are.same({"4", "10"}, {bars[1]["dsl:group"], bars[1]["dsl:bits"]})
        assert.is_true(has(detailed, "<title>DS group 4, tones 32-39: 10 bits</title>"))
        assert.is_true(has(detailed, "<title>US group 108, tones 864-871: 6 bits</title>"))
        -- Without a direction the bars are of none.
        local plain = chart.render(luadsl.getSpectrum(1, "DS"))
        for _, bar in ipairs(bars_with_fill(plain)) do assert.are.equal("bar", bar.class) end
    end)

    it("hatches a band by its direction: / downstream, \\ upstream", function()
        support.inject("dsl_spectrum_info", known_record())
        for _, dir in ipairs({"DS", "US"}) do
            local svg = spectrum_chart(dir)
            local defs = patterns(svg)
            local bands = with_class(svg, "band")
            assert.are.equal(4, #bands)
            for _, band in ipairs(bands) do
                local body = defs[pattern_id(band.fill)]
                local want = band["dsl:direction"] == "DS" and 'd="M0,8L8,0"' or 'd="M0,0L8,8"'
                assert.is_truthy(body and body:find(want, 1, true), dir .. ": " .. band["dsl:name"])
            end
            -- the table's own bands are the read direction's, the others the
            -- other direction's, as the record's lists give them
            assert.are.same({dir, dir}, {bands[1]["dsl:direction"], bands[2]["dsl:direction"]})
            local own_first = dir == "DS" and 32 or 864
            assert.are.equal(own_first, number(bands[1], "dsl:first-tone"))
        end
    end)

    it("draws a value at the height its axis gives it", function()
        -- bits 10 (DS) and 6 (US), SNR 40 and 25: the bits axis runs 0-15 in
        -- steps of 5, the SNR axis 0-40 in steps of 10 (SNR 25 between)
        support.inject("dsl_spectrum_info", known_record())
        local svg = spectrum_chart("DS", {width = 1000})
        -- an axis label stands 3.5 px below its tick
        local function tick_y(class, value)
            local axis = svg:match('<g class="' .. class:gsub("%-", "%%-") .. '"[^>]*>(.-)</g>')
            for attrs, body in axis:gmatch("<text([^>]*)>([^<]*)</text>") do
                if tonumber(body) == value then return tonumber(attrs:match('y="([^"]+)"')) - 3.5 end
            end
        end
        local top, bottom = 72, 480 - 112 -- the plot's edges at the default height
        -- each axis spans the plot: its lowest tick at the bottom, its
        -- highest at the top
        assert.near(bottom, tick_y("axis-bits", 0), 0.006)
        assert.near(top, tick_y("axis-bits", 15), 0.006)
        assert.near(bottom, tick_y("axis-snr", 0), 0.006)
        assert.near(top, tick_y("axis-snr", 40), 0.006)
        local bars = with_class(svg, "bar")
        assert.are.equal(147, #bars)
        for _, bar in ipairs(bars) do
            -- groups 4-107 have 10 bits (the DS list), 108-150 have 6 (US)
            local group = math.floor((number(bar, "x") - X0) / ((1000 - 128) / 4096 * 8) + 0.5)
            if group <= 107 then
                assert.near(tick_y("axis-bits", 10), number(bar, "y"), 0.006)
            else
                local y5, y10 = tick_y("axis-bits", 5), tick_y("axis-bits", 10)
                assert.near(y5 + (y10 - y5) / 5, number(bar, "y"), 0.011, "group " .. group)
            end
            assert.near(bottom, number(bar, "y") + number(bar, "height"), 0.011)
        end
        local points = tags.points(with_class(svg, "snr")[1].points)
        local y40, y20, y30 = tick_y("axis-snr", 40), tick_y("axis-snr", 20), tick_y("axis-snr", 30)
        for i, p in ipairs(points) do
            -- groups 2-53 have 40 (DS), 54-74 25 (US)
            local want = i <= 52 and y40 or (y20 + y30) / 2
            assert.near(want, p[2], 0.011, "point " .. i)
        end
    end)
end)

-- Texts from the caller are escaped once: "&lt;b&gt;" must show as that text.
describe("luadsl.chart's texts", function()
    it("escapes & before a name in every text it writes", function()
        local spectrum = {MODE = "VDSL2", TONES_PER_BAT_VALUE = 8, TONES_PER_SNR_VALUE = 8,
                          ACT_BIT_VALUES = {3, 4}, ACT_SNR_VALUES = {30, 31}}
        local svg = chart.render(spectrum, {title = "&lt;b&gt; &amp;", snr_unit = "&quot;dB&quot;"})
        assert.is_nil(xml_problem(svg))
        assert.is_true(has(svg, "<title>&amp;lt;b&amp;gt; &amp;amp;</title>"))
        assert.are.same({"&amp;lt;b&amp;gt; &amp;amp;"}, tags.text_of(svg, "title"))
        assert.is_true(has(svg, ">SNR (&amp;quot;dB&amp;quot;)</text>"))
        assert.is_false(has(svg, "&lt;b&gt;"), "an entity of the title left as it was")
        -- a title cut to fit is cut before it is escaped
        local cut = chart.render(spectrum, {title = ("&lt;b&gt; "):rep(20), width = 320})
        local title = tags.text_of(cut, "title")[1]
        assert.is_truthy(title:find("%.%.%.$"))
        assert.is_nil(title:gsub("&amp;", ""):find("&[^a]"), title)
        -- the reason of a chart that could not be drawn
        local raising = setmetatable({}, {__index = function() error("&lt;x&gt;", 0) end})
        assert.is_true(has(chart.render(raising), "could not be drawn: &amp;lt;x&amp;gt;</text>"))
    end)

    it("maps texts to UTF-8 as everywhere else", function()
        local fffd = "\239\191\189"
        local svg = chart.render({}, {title = "x\255\1\239\191\190y"})
        assert.is_true(has(svg, ">x" .. fffd:rep(3) .. "y<"))
        assert.is_nil(xml_problem(svg))
    end)
end)

-- The stages of the drawing, each alone.
describe("luadsl.chart's stages", function()
    local stages = chart.stages

    local function chart_of(spectrum, options)
        local c = stages.read_spectrum(spectrum, options or {})
        stages.tone_scale(c)
        stages.value_scales(c)
        return c
    end

    it("gives each group of bits the direction of its band, the table's own winning", function()
        local bits = {}
        for i = 1, 30 do bits[i] = 5 end
        local spectrum = {TONES_PER_BAT_VALUE = 8, ACT_BIT_VALUES = bits, BIT_BANDCONFIG = {{FIRST = 4, LAST = 10}}}
        local other = {{FIRST = 10, LAST = 20}, {FIRST = 40, LAST = 50}}
        local dirs = stages.bar_directions(chart_of(spectrum, {direction = "DS", other_bands = other}))
        assert.are.same({nil, "ds", "ds", "us", "us", nil, nil}, {dirs[3], dirs[4], dirs[10], dirs[11], dirs[20],
                                                                  dirs[21], dirs[40]})
        dirs = stages.bar_directions(chart_of(spectrum, {direction = "US", other_bands = other}))
        assert.are.same({"us", "us", "ds"}, {dirs[4], dirs[10], dirs[11]})
        assert.are.same({}, stages.bar_directions(chart_of(spectrum, {other_bands = other})))
        -- time-division: the table holds one direction's bits over all tones
        spectrum.MODE = "GFAST"
        dirs = stages.bar_directions(chart_of(spectrum, {direction = "US", other_bands = other}))
        for g = 0, 30 do assert.are.equal("us", dirs[g], g) end
    end)

    it("scales the values from the bottom of the plot to its top, in whole steps", function()
        local cases = {
            -- highest bits, SNR values -> bits top and step, SNR low, high, step
            {10, {30, 40}, 15, 5, 0, 40, 10},
            {15, {-7, 40}, 15, 5, -10, 40, 10},
            {16, {5}, 20, 5, 0, 10, 2},
            {300, {200, -300}, 300, 100, -150, 150, 50},
        }
        for _, case in ipairs(cases) do
            local c = chart_of({TONES_PER_BAT_VALUE = 8, TONES_PER_SNR_VALUE = 8, ACT_BIT_VALUES = {1, case[1]},
                                ACT_SNR_VALUES = case[2]})
            local what = "bits " .. case[1]
            assert.are.same({case[3], case[4]}, {c.bits_top, c.bits_step}, what)
            assert.are.same({case[5], case[6], case[7]}, {c.snr_low, c.snr_high, c.snr_step}, what)
            assert.are.same({c.bottom, c.top}, {c.y_bits(0), c.y_bits(c.bits_top)}, what)
            assert.near(c.bottom, c.y_snr(c.snr_low), 1e-9, what)
            assert.near(c.top, c.y_snr(c.snr_high), 1e-9, what)
        end
    end)
end)
