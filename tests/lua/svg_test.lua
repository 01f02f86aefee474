-- luadsl.svg: the pieces both charts share. Number texts are what every
-- coordinate of a chart is written with; they must be the number, rounded to
-- hundredths, however many the process has made.
local support = require "support"
local svg = require "luadsl.svg"
local number = require "luadsl.number"
local SINGLE = number.SINGLE

describe("luadsl.svg", function()
    it("loads against the staged module", function()
        assert.is_string(support.STAGE)
    end)

    it("writes coordinates rounded to hundredths, without trailing zeros", function()
        -- Single precision holds 64.255 as 64.254997, 1e11 + 0.5 as
        -- 99999997952, and no 1e300 (infinite there).
        local cases = {
            {0, "0"}, {64, "64"}, {64.5, "64.5"}, {64.25, "64.25"}, {64.254, "64.25"},
            {64.255, SINGLE and "64.25" or "64.26"}, {0.004, "0"}, {-0.004, "0"}, {-12.5, "-12.5"}, {-0.25, "-0.25"},
            {1e11 + 0.5, SINGLE and "99999997952" or "100000000000.5"}, {170.66666666666666, "170.67"},
            {1e300, SINGLE and tostring(1 / 0) or "1e+300"},
        }
        for _, case in ipairs(cases) do assert.are.equal(case[2], svg.fx(case[1]), tostring(case[1])) end
    end)

    it("says the module and line of an error, as installed (source or bytecode)", function()
        local ok, err = pcall(svg.width, nil, 10)
        assert.is_false(ok)
        assert.truthy(tostring(err):find("luadsl/svg%.lua:%d+: "), err)
    end)

    it("makes the same coordinate texts with the native helper as without it", function()
        local lua_K = support.without_helper("luadsl.svg").K
        assert.are_not.equal(lua_K, svg.K)
        local keys = {0, 1, -1, 5, -5, 10, 100, 101, 110, -110, 99999999, -99999999, 1e8, -1e8, 1e8 + 1, 2 ^ 53,
                      -2 ^ 53, 1e15, 0.5, -0.5, 12.25, 1 / 3, math.huge, -math.huge, "12", "-7"}
        for _, k in ipairs(keys) do assert.are.equal(lua_K[k], svg.K[k], tostring(k)) end
        -- what is not a number, and NaN, raise in both
        for _, k in ipairs({"x", true, 0 / 0}) do
            assert.has_error(function() return lua_K[k] end, nil, tostring(k))
            assert.has_error(function() return svg.K[k] end, nil, tostring(k))
        end
    end)

    it("gives a number's text as Lua writes it, however many texts are kept", function()
        -- more distinct values than the cache keeps, on both sides of the
        -- texts put together from digits (wholes below 1e6) and those the C
        -- library formats: each text is the number's own
        local function check_hundredths(k)
            local want = number.text(k / 100)
            if svg.K[k] ~= want then error(k .. " hundredths: " .. svg.K[k] .. ", not " .. want) end
        end
        -- (a whole number's digits: "%.0f", exact below 2^53; "%d" takes a
        -- C long, 32 bits on a 32-bit device)
        local function check_whole(i)
            if svg.INT[i] ~= string.format("%.0f", i) then error(i .. ": " .. svg.INT[i]) end
        end
        for k = -20000, 20000 do check_hundredths(k) end
        -- Single precision holds every hundredth apart below 2^17, and the
        -- digit texts stop at 1e8 hundredths: on double both sides of that
        -- edge, on single precision up to 2^17.
        local edge, far = 1e8, 2e11
        if SINGLE then edge, far = 2 ^ 17 * 100, 2 ^ 17 * 100 end
        for k = edge - 1000, edge + (SINGLE and -1 or 1000) do check_hundredths(k) end
        for k = -edge - (SINGLE and -1 or 1000), -edge + 1000 do check_hundredths(k) end
        for i = -20000, 20000 do check_whole(i) end
        for i = 999000, 1001000 do check_whole(i) end
        for i = -1001000, -999000 do check_whole(i) end
        for _, i in ipairs({4294967295, -2147483648, 1e14}) do check_whole(i) end
        math.randomseed(20261224)
        for _ = 1, 20000 do
            check_hundredths(math.floor((math.random() - 0.5) * far))
            check_whole(math.floor((math.random() - 0.5) * 2e13))
        end
    end)

    it("shows values as the tables hold them", function()
        local cases = {{7, "7"}, {-5, "-5"}, {2.5, "2.5"}, {1 / 3, "0.33"},
                       {4294967295, SINGLE and "4294967296" or "4294967295"},
                       {1e15, "1e+15"}, {"7", "?"}, {0 / 0, "?"}, {1 / 0, "?"}, {nil, "?"}}
        for _, case in ipairs(cases) do assert.are.equal(case[2], svg.show(case[1]), tostring(case[1])) end
    end)

    it("escapes the markup characters, & first, and maps what XML cannot hold", function()
        local cases = {
            {"plain", "plain"},
            {"a<b>&\"'", "a&lt;b&gt;&amp;&quot;&apos;"},
            {"&lt;b&gt;", "&amp;lt;b&amp;gt;"},
            {"&amp;", "&amp;amp;"},
            {"x\1y\127z", "x\239\191\189y\239\191\189z"},
            {"\255", "\239\191\189"},
            {"St\195\182rabstand", "St\195\182rabstand"},
            {42, "42"},
        }
        for _, case in ipairs(cases) do assert.are.equal(case[2], svg.esc(case[1]), tostring(case[1])) end
    end)

    it("cuts a text to fit at a character boundary, before it is escaped", function()
        local size = 10
        local s = ("\195\182"):rep(40) -- 40 two-byte characters
        local cut = svg.fit(s, size, false, 100)
        assert.is_true(svg.width(cut, size) <= 100)
        assert.is_truthy(cut:find("%.%.%.$"))
        local body = cut:sub(1, -4)
        assert.are.equal(0, #body % 2, "no half of a character left")
        assert.are.equal("short", svg.fit("short", size, false, 100))
        -- an entity is cut as text, never in half
        local text = svg.text(0, 0, svg.fit(("&lt;"):rep(30), size, false, 120))
        assert.is_nil(text:gsub("&amp;", ""):match(">.*&[^a].*<"))
    end)

    it("chooses tick steps of 1, 2 or 5 times a power of ten", function()
        local cases = {{15, 5, 5}, {40, 6, 10}, {4096, 10, 500}, {1, 5, 0.2}, {0, 5, 1}, {-3, 5, 1}, {100, 0, 100}}
        for _, case in ipairs(cases) do
            assert.are.equal(case[3], svg.nice_step(case[1], case[2]), case[1] .. " in " .. case[2])
        end
    end)

    it("places labels on rows where they overlap no other, inside the chart", function()
        local place = svg.label_rows(2, 0, 100)
        local row, x = place(50, 20)
        assert.are.same({1, 50}, {row, x})
        row, x = place(55, 20) -- overlaps the first: the second row
        assert.are.same({2, 55}, {row, x})
        row = place(52, 20) -- no row left
        assert.is_nil(row)
        row, x = place(2, 10) -- kept inside: moved right of 0
        assert.are.same({1, 7}, {row, x})
        assert.is_nil(place(50, 200), "wider than the chart")
    end)

    it("reads size options and id prefixes as pixels and names", function()
        local sizes = {{nil, 960}, {500, 500}, {500.7, 500}, {10, 320}, {1e9, 20000}, {0 / 0, 960}, {"500", 960}}
        for _, case in ipairs(sizes) do assert.are.equal(case[2], svg.size_option(case[1], 960, 320)) end
        local prefixes = {{"line1-", "line1-"}, {"_a", "_a"}, {"1x", "d-"}, {'"', "d-"}, {"a b", "d-"}, {nil, "d-"}}
        for _, case in ipairs(prefixes) do assert.are.equal(case[2], svg.id_prefix(case[1], "d-")) end
    end)
end)
