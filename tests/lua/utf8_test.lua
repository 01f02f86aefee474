-- luadsl.utf8: every text made valid UTF-8, one mapping for all outputs.
local support = require "support"
local utf8 = require "luadsl.utf8"

local R = "\239\191\189" -- U+FFFD

-- The mapping written from its definition, another way than the module's:
-- decode the bits, then keep the sequence only when it is the shortest form
-- of a scalar value (no surrogate, nothing above U+10FFFF); every other byte
-- becomes U+FFFD on its own.
local function reference_clean(s)
    local out, i = {}, 1
    while i <= #s do
        local c = s:byte(i)
        local n, cp
        if c < 0x80 then n, cp = 1, c
        elseif c >= 0xC0 and c < 0xE0 then n, cp = 2, c - 0xC0
        elseif c >= 0xE0 and c < 0xF0 then n, cp = 3, c - 0xE0
        elseif c >= 0xF0 and c < 0xF8 then n, cp = 4, c - 0xF0
        end
        local ok = n ~= nil
        for k = 1, (n or 1) - 1 do
            local ck = s:byte(i + k)
            if ck == nil or ck < 0x80 or ck >= 0xC0 then ok = false break end
            cp = cp * 64 + (ck - 0x80)
        end
        if ok then
            local shortest = ({0, 0x80, 0x800, 0x10000})[n]
            ok = cp >= shortest and not (cp >= 0xD800 and cp <= 0xDFFF) and cp <= 0x10FFFF
        end
        if ok then
            out[#out + 1] = s:sub(i, i + n - 1)
            i = i + n
        else
            out[#out + 1] = R
            i = i + 1
        end
    end
    return table.concat(out)
end

describe("luadsl.utf8", function()
    it("keeps valid UTF-8 and maps each bad byte to U+FFFD", function()
        local cases = {
            {"plain ASCII", "plain", "plain"},
            {"two-byte letters", "Störabstand", "Störabstand"},
            {"the largest of each length", "\127\223\191\239\191\191\244\143\191\191",
             "\127\223\191\239\191\191\244\143\191\191"},
            {"a stray byte", "a\255b", "a" .. R .. "b"},
            {"overlong NUL, two bytes", "\192\128", R .. R},
            {"overlong slash, two bytes", "\193\175", R .. R},
            {"overlong, three bytes", "\224\128\175", R .. R .. R},
            {"overlong, four bytes", "\240\128\128\175", R .. R .. R .. R},
            {"the smallest three- and four-byte forms", "\224\160\128\240\144\128\128",
             "\224\160\128\240\144\128\128"},
            {"high surrogate U+D800", "\237\160\128", R .. R .. R},
            {"low surrogate U+DFFF", "\237\191\191", R .. R .. R},
            {"a surrogate pair as two sequences", "\237\160\189\237\184\128", string.rep(R, 6)},
            {"U+D7FF, just below the surrogates", "\237\159\191", "\237\159\191"},
            {"above U+10FFFF", "\244\144\128\128", string.rep(R, 4)},
            {"lead bytes F5 to FF", "\245\128\128\128\248\252\254\255", string.rep(R, 8)},
            {"lone continuation bytes", "\128x\191", R .. "x" .. R},
            {"truncated at the end", "a\226\130", "a" .. R .. R},
            {"truncated before ASCII", "\226\130b\240\159\152c", R .. R .. "b" .. R .. R .. R .. "c"},
            {"a lead byte before a lead byte", "\226\226\130\172", R .. "\226\130\172"},
            {"NUL bytes stay (markup maps them)", "a\0b", "a\0b"},
        }
        for _, case in ipairs(cases) do
            local name, input, expected = case[1], case[2], case[3]
            assert.are.equal(expected, utf8.clean(input), name)
            assert.are.equal(expected, reference_clean(input), name .. " (reference)")
            assert.are.equal(expected == input, utf8.valid(input), name .. ": valid()")
            assert.is_true(utf8.valid(utf8.clean(input)), name .. ": the result is valid")
        end
    end)

    it("cuts to at most a number of bytes, whole characters only", function()
        local cases = {
            {"plain", 10, "plain"},
            {"plain", 5, "plain"},
            {"plain", 3, "pla"},
            {"a\195\188b", 2, "a"},            -- ü is two bytes: not split
            {"a\195\188b", 3, "a\195\188"},
            {"\226\130\172\226\130\172", 5, "\226\130\172"},  -- € is three bytes
            {"\240\159\152\128x", 3, ""},     -- a four-byte character that does not fit
            {"\240\159\152\128x", 4, "\240\159\152\128"},
            {"", 0, ""},
        }
        for _, case in ipairs(cases) do
            local got = utf8.cut(case[1], case[2])
            assert.are.equal(case[3], got, case[1] .. " to " .. case[2])
            assert.is_true(utf8.valid(got))
        end
    end)

    it("maps every two-byte start with every tail as its definition says", function()
        local tails = {"", "a", "\128", "\128\128", "\191\191\191", "\128a"}
        local differ = {}
        for b1 = 0, 255 do
            for b2 = 0, 255 do
                for _, tail in ipairs(tails) do
                    local s = string.char(b1, b2) .. tail
                    local got = utf8.clean(s)
                    if got ~= reference_clean(s) or utf8.valid(s) ~= (got == s) then
                        differ[#differ + 1] = string.format("%02X %02X%s", b1, b2, tail:gsub(".", function(c)
                            return string.format(" %02X", c:byte()) end))
                        if #differ >= 10 then break end
                    end
                end
            end
        end
        assert.are.same({}, differ)
    end)

    it("passes a value that is not a string through", function()
        for _, v in ipairs({5, true, {}}) do
            assert.are.equal(v, utf8.clean(v))
            assert.are.equal(v, utf8.markup(v))
        end
        assert.is_nil(utf8.clean(nil))
    end)

    it("maps for markup what markup cannot hold, one U+FFFD per character", function()
        local cases = {
            {"tab, newline, carriage return stay", "a\tb\nc\rd", "a\tb\nc\rd"},
            {"C0 controls", "\0\1\8\11\12\14\31x", string.rep(R, 7) .. "x"},
            {"DEL", "a\127b", "a" .. R .. "b"},
            {"C1 U+0080 and U+009F", "\194\128\194\159", R .. R},
            {"U+00A0 and U+00FF stay", "\194\160\195\191", "\194\160\195\191"},
            {"noncharacters U+FDD0 and U+FDEF", "\239\183\144\239\183\175", R .. R},
            {"U+FDCF and U+FDF0 stay", "\239\183\143\239\183\176", "\239\183\143\239\183\176"},
            {"U+FFFE and U+FFFF", "\239\191\190\239\191\191", R .. R},
            {"U+FFFD itself stays", R, R},
            {"U+1FFFE, U+2FFFF, U+10FFFE", "\240\159\191\190\240\175\191\191\244\143\191\190", R .. R .. R},
            {"U+1FFFD and U+10FFFD stay", "\240\159\191\189\244\143\191\189", "\240\159\191\189\244\143\191\189"},
            {"bad bytes first, each on its own", "\255\194", R .. R},
            {"an overlong C1 is three bad bytes, not one control", "\224\130\128", R .. R .. R},
            {"markup characters are left to the escaping", "<b>&amp;</b>", "<b>&amp;</b>"},
        }
        for _, case in ipairs(cases) do
            assert.are.equal(case[3], utf8.markup(case[2]), case[1])
        end
    end)

    it("cleans the texts the module reads from a record byte for byte", function()
        -- The equipment record (128 bytes): the DP version at 54 (64 bytes),
        -- the DSLAM id at 118 (10 bytes), each NUL-terminated.
        local dp = "v1\192\175\237\160\128\194\133ö"
        local dslam = "ID\255\226\130"
        support.inject("dsl_equipment_info", support.record(128):i32(0, -1):text(54, dp):text(118, dslam))
        local info = luadsl.getEquipmentInfo(1, "DS")
        assert.are.equal(dp, info.DP_VERSION)
        assert.are.equal("v1" .. R .. R .. R .. R .. R .. "\194\133ö", utf8.clean(info.DP_VERSION))
        assert.are.equal("v1" .. string.rep(R, 6) .. "ö", utf8.markup(info.DP_VERSION))
        assert.are.equal("ID" .. R .. R .. R, utf8.clean(info.DSLAM_ID))
        support.profile()
    end)
    it("lets no control or format character of an outside text into any output", function()
        -- text, then what the page and the text form show for each
        -- character, what the JSON writes
        local HOSTILE = {
            {"ESC", "\27]0;t\7", "\\u001b"}, {"BEL", "\7", "\\u0007"}, {"TAB", "\t", "\\t"},
            {"CR", "\r", "\\r"}, {"DEL", "\127", "\\u007f"}, {"U+0085", "\194\133", "\\u0085"},
            {"U+009B", "\194\155", "\\u009b"}, {"U+202E", "\226\128\174", "\\u202e"},
            {"U+2066", "\226\129\166", "\\u2066"}, {"U+200B", "\226\128\139", "\\u200b"},
            {"U+200F", "\226\128\143", "\\u200f"}, {"U+FEFF", "\239\187\191", "\\ufeff"},
        }
        -- what no line of an output holds: C0 but newline, DEL, C1, the format characters
        local CONTROL, MARKUP_CONTROL = "[%z\1-\9\11-\31\127]", "[%z\1-\8\11\12\14-\31\127]"
        local C1_OR_FORMAT = {"\194[\128-\159]", "\226\128[\139-\143\170-\174]", "\226\129[\166-\169]",
                              "\239\187\191"}
        local html = support.path("hostile.html")
        local FORMS = {
            {"text", ""}, {"JSON", "--json"}, {"metrics", "--prometheus"}, {"TR-181", "--tr181"},
            {"page", "--html " .. html}, {"report", "--report --with-ids"},
        }
        for _, h in ipairs(HOSTILE) do
            local raw = "a" .. h[2] .. "b"
            local dir = support.record_files{
                dsl_overview_status = support.record(60):i32(0, 6):u8(4, 7):u32(16, 50000):u32(20, 10000),
                dsl_equipment_info = support.record(128):i32(0, -1):u8(4, 1):text(54, raw):text(118, raw:sub(1, 9)),
                dpm_status = support.record(14256):u32(40, 0):u32(44, 0):text(48, raw):text(80, raw),
            }
            support.write(dir .. "/vendor_id.txt", raw)
            support.write(dir .. "/vendor_version.txt", raw)
            for _, form in ipairs(FORMS) do
                local what = h[1] .. " in the " .. form[1]
                local out, err, status = support.run("LIBBB_SIM_DIR=" .. support.quote(dir) .. " luadsl-dump " ..
                                                     form[2])
                assert.are.equal(0, status, what .. ": " .. err)
                if form[1] == "page" then out = support.read(html) end
                -- markup may hold tab and carriage return: white space there
                assert.is_nil(out:find(form[1] == "page" and MARKUP_CONTROL or CONTROL), what)
                for _, pattern in ipairs(C1_OR_FORMAT) do assert.is_nil(out:find(pattern), what) end
                if form[1] == "JSON" then
                    assert.is_truthy(out:find(h[3], 1, true), what .. ": " .. h[3])
                elseif form[1] ~= "TR-181" and not (form[1] == "page" and h[2]:find("^[\t\r]$")) then
                    -- TR-181 holds no outside text; the others show U+FFFD
                    assert.is_truthy(out:find("a" .. R, 1, true), what)
                end
            end
        end
        support.record_files(nil)
    end)
end)
