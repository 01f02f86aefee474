-- luadsl.svg: the pieces the charts (luadsl.chart, luadsl.history) share:
-- numbers as short attribute text, escaped XML text, estimated text widths,
-- tick steps and the placement of labels in rows.
-- Needs luadsl.utf8, luadsl.number; luadsl_texts when installed (the
-- coordinate texts in C).

local utf8 = require "luadsl.utf8"
local number = require "luadsl.number"

local svg = {}

-- The native text helper, nil when it is not installed: the coordinate
-- texts, what the charts make most of, it makes in C, the same texts.
local has_helper, helper = pcall(require, "luadsl_texts")
if not has_helper or type(helper) ~= "table" then helper = nil end

local floor, tostring, byte = math.floor, tostring, string.byte

-- A finite number, or nil.
function svg.num(v)
    if type(v) ~= "number" or v ~= v or v == math.huge or v == -math.huge then return nil end
    return v
end
local num = svg.num

-- Number texts, kept once made: a number's text costs more than the rest of
-- what a chart does with it. svg.K[k] is the text of k hundredths ("65.7",
-- "64", "-0.05": what number.text(k / 100) writes, Lua's 14 digits printing
-- a hundredth exactly on double, the shortest text on single precision);
-- svg.INT[i] that of a whole number. Each keeps at most CACHED texts.
local CACHED = 4096
-- A table that makes t[k] = make(k) when asked for a k it lacks, and keeps
-- at most `limit` (default CACHED) of them.
function svg.cache(make, limit)
    local count, most = 0, limit or CACHED
    return setmetatable({}, {__index = function(t, k)
        local s = make(k)
        if count < most then
            t[k] = s
            count = count + 1
        end
        return s
    end})
end

-- A new text is put together from digits in tables rather than by the C
-- library's formatting of a number, which costs several times as much; a
-- new process pays that for every coordinate of its first chart. PAIRS[n]
-- is n in two digits ("07"), SHORT[n] without a leading zero ("7").
local DIGITS = {[0] = "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}
local PAIRS, SHORT = {}, {}
for tens = 0, 9 do
    for ones = 0, 9 do
        local n = tens * 10 + ones
        PAIRS[n] = DIGITS[tens] .. DIGITS[ones]
        SHORT[n] = tens == 0 and DIGITS[ones] or PAIRS[n]
    end
end

-- The digits of a whole number 0 <= n < 1e6, then `dot` and `fraction`, as
-- one new text; nil for a larger n.
local function digits(n, dot, fraction)
    if n < 100 then return SHORT[n] .. dot .. fraction end
    if n < 10000 then
        local high = floor(n / 100)
        return SHORT[high] .. PAIRS[n - high * 100] .. dot .. fraction
    end
    if n < 1000000 then
        local high = floor(n / 10000)
        local rest = n - high * 10000
        local middle = floor(rest / 100)
        return SHORT[high] .. PAIRS[middle] .. PAIRS[rest - middle * 100] .. dot .. fraction
    end
    return nil
end

-- k hundredths as number.text(k / 100) writes them: no trailing zeros.
local function hundredths_text(k)
    if k ~= floor(k) then return number.text(k / 100) end
    local n = k < 0 and -k or k
    local whole = floor(n / 100)
    local cents = n - whole * 100
    local s
    if cents == 0 then
        s = digits(whole, "", "")
    elseif cents % 10 == 0 then
        s = digits(whole, ".", DIGITS[cents / 10])
    else
        s = digits(whole, ".", PAIRS[cents])
    end
    if s == nil then return number.text(k / 100) end
    if k < 0 then return "-" .. s end
    return s
end

local function whole_text(i)
    local s
    if i ~= floor(i) then
        s = nil
    elseif i >= 0 then
        s = digits(i, "", "")
    elseif i > -1000000 then
        s = "-" .. digits(-i, "", "")
    end
    if s then return s end
    -- "%d" takes the C library's long, which has 32 bits on a 32-bit
    -- device: a whole number beyond that is written by "%.0f", exact below
    -- 2^53.
    if i == floor(i) then return string.format("%.0f", i) end
    return string.format("%d", i)
end

-- The native helper makes the same texts in C when it is installed (a new
-- process's first chart makes about a thousand of them).
if helper and type(helper.hundredths_cache) == "function" then
    svg.K = helper.hundredths_cache(CACHED)
else
    svg.K = svg.cache(hundredths_text)
end
svg.INT = svg.cache(whole_text)
local K, INT = svg.K, svg.INT

-- Coordinate text: rounded to hundredths, no trailing zeros.
function svg.fx(v)
    local k = floor(v * 100 + 0.5)
    if k ~= k or k > 1e12 or k < -1e12 then return number.text(v) end
    return K[k]
end

-- Display text of a value from a table (integers as integers).
function svg.show(v)
    v = num(v)
    if v == nil then return "?" end
    if math.abs(v) >= 1e15 then return string.format("%g", v) end
    if v == floor(v) then return INT[v] end
    return svg.fx(v)
end

-- ---- XML text -------------------------------------------------------------------

-- Texts are made valid UTF-8 the one way the package does, with U+FFFD for
-- what XML cannot hold as text (luadsl.utf8.markup); then the markup
-- characters are escaped.
local ESCAPES = {["&"] = "&amp;", ["<"] = "&lt;", [">"] = "&gt;", ['"'] = "&quot;", ["'"] = "&apos;"}

function svg.esc(s)
    s = tostring(s)
    -- most texts have nothing to map or escape: one look for either
    if not s:find("[%c\128-\255&<>\"']") then return s end
    if s:find("[%c\128-\255]") then s = utf8.markup(s) end
    if not s:find("[&<>\"']") then return s end
    return (s:gsub("[&<>\"']", ESCAPES))
end

-- ---- text size ------------------------------------------------------------------

-- Advance widths of the sans-serif face the charts name first, in em: digits,
-- capitals, small letters, narrow letters and punctuation; a little wider than
-- the face so that an estimate errs on the side of room.
local WIDTH = {}
for c = 0, 255 do WIDTH[c] = 0.62 end
for c in ("0123456789"):gmatch(".") do WIDTH[byte(c)] = 0.64 end
for c in ("ABCDEFGHJKLNOPQRSTUVXYZ"):gmatch(".") do WIDTH[byte(c)] = 0.72 end
WIDTH[byte("M")], WIDTH[byte("W")], WIDTH[byte("m")], WIDTH[byte("w")] = 0.87, 1.0, 0.98, 0.82
for c in ("fijlrtI"):gmatch(".") do WIDTH[byte(c)] = 0.4 end
for c in (" .,:;'!|()[]-"):gmatch(".") do WIDTH[byte(c)] = 0.4 end
-- bytes 0x80.. of a UTF-8 sequence: the lead byte counts as one letter
for c = 0x80, 0xBF do WIDTH[c] = 0 end
for c = 0xC0, 0xFF do WIDTH[c] = 0.7 end

-- Estimated width in pixels of s at the font size (bold 10 % wider). The
-- width in em of a text is kept once measured (legends, labels and titles
-- come back with every chart; texts of up to 80 bytes).
local function em(s)
    local w = 0
    for i = 1, #s do w = w + WIDTH[byte(s, i)] end
    return w
end
local EM = svg.cache(em)
function svg.width(s, size, bold)
    return (#s <= 80 and EM[s] or em(s)) * size * (bold and 1.1 or 1)
end

-- s wrapped at spaces into lines no wider than maxw at the font size.
function svg.wrap(s, size, maxw)
    local lines, cur, cw = {}, nil, 0
    local space = WIDTH[32] * size
    for word in s:gmatch("%S+") do
        local w = svg.width(word, size)
        if cur and cw + space + w > maxw then
            lines[#lines + 1] = cur
            cur, cw = word, w
        elseif cur then
            cur, cw = cur .. " " .. word, cw + space + w
        else
            cur, cw = word, w
        end
    end
    lines[#lines + 1] = cur
    return lines
end

-- Height of a text's box at a font size: the face's ascent and descent.
svg.ASCENT, svg.DESCENT = 0.93, 0.24

-- ---- scales ---------------------------------------------------------------------

-- A tick step of 1, 2 or 5 times a power of ten with at most `count` steps
-- over `span`.
function svg.nice_step(span, count)
    if span <= 0 then return 1 end
    local raw = span / math.max(count, 1)
    local p = 10 ^ floor(math.log10(raw))
    for _, m in ipairs({1, 2, 5, 10}) do
        if m * p >= raw then return m * p end
    end
    return 10 * p
end

-- Tick labels down an axis: spaced(y) is true for a label at y that keeps
-- `gap` px from the last one that was true.
function svg.spacer(gap)
    local last
    return function(y)
        if last and math.abs(y - last) < gap then return false end
        last = y
        return true
    end
end

-- Label placement on rows: place(x, w) gives the row index where a label of
-- width w centred at x overlaps no other (kept inside lo .. hi by moving
-- it), and the x it goes to; nil when no row has room.
function svg.label_rows(count, lo, hi)
    local rows = {}
    for i = 1, count do rows[i] = {} end
    return function(x, w)
        local half = w / 2 + 2
        if x - half < lo then x = lo + half end
        if x + half > hi then x = hi - half end
        if x - half < lo then return nil end
        for i, row in ipairs(rows) do
            local free = true
            for _, r in ipairs(row) do
                if x + half > r[1] and x - half < r[2] then free = false break end
            end
            if free then
                row[#row + 1] = {x - half, x + half}
                return i, x
            end
        end
        return nil
    end
end

-- A size option: a whole number of pixels between minimum and 20000.
function svg.size_option(v, default, minimum)
    v = num(v)
    if v == nil then return default end
    v = floor(v)
    if v < minimum then return minimum end
    if v > 20000 then return 20000 end
    return v
end

-- The start of a chart: the XML declaration (unless options.declaration is
-- false) and the root element, SVG 1.1 with the charts' namespace.
function svg.root(ns, class, width, height, options)
    local declaration = not (type(options) == "table" and options.declaration == false)
    return (declaration and '<?xml version="1.0" encoding="UTF-8"?>\n' or "") ..
           '<svg xmlns="http://www.w3.org/2000/svg" xmlns:dsl="' .. ns .. '" version="1.1" class="' .. class ..
           '" width="' .. width .. '" height="' .. height .. '" viewBox="0 0 ' .. width .. " " .. height ..
           '" font-family="DejaVu Sans, Verdana, Arial, sans-serif" font-size="11" fill="#222222">\n'
end

-- A text element at x, y with more attributes (a string starting with a
-- space, or nil).
function svg.text(x, y, str, attrs)
    return '<text x="' .. svg.fx(x) .. '" y="' .. svg.fx(y) .. '"' .. (attrs or "") .. ">" .. svg.esc(str) ..
           "</text>\n"
end

-- Appends a piece of text to a renderer's output `out` (pieces, out.n of
-- them), which is joined once at the end.
function svg.add(out, piece)
    local n = out.n + 1
    out[n] = piece
    out.n = n
end

-- Appends a <text> element (svg.text) to `out`.
function svg.add_text(out, x, y, str, attrs)
    svg.add(out, svg.text(x, y, str, attrs))
end

-- s, or s cut at a character boundary with "..." so that it is no wider than
-- maxw at the font size.
function svg.fit(s, size, bold, maxw)
    if svg.width(s, size, bold) <= maxw then return s end
    while #s > 0 and svg.width(s .. "...", size, bold) > maxw do
        s = s:sub(1, #s - 1):gsub("[\128-\191]+$", "")
        s = s:gsub("[\192-\255]$", "")
    end
    return s .. "..."
end

-- An id prefix for the ids of a chart's <defs> (letters, digits, "-", "_").
function svg.id_prefix(v, default)
    if type(v) == "string" and v:match("^[%a_][%w_%-]*$") then return v end
    return default
end

-- What a chart says when drawing failed: a chart all the same, with the
-- reason.
function svg.failed(ns, class, title, options, err)
    local width = svg.size_option(type(options) == "table" and options.width or nil, 960, 320)
    local height = svg.size_option(type(options) == "table" and options.height or nil, 480, 240)
    return svg.root(ns, class, width, height, options) .. "<title>" .. title ..
           "</title>\n" .. '<text class="no-data" x="' .. width / 2 .. '" y="' .. height / 2 ..
           '" text-anchor="middle" font-size="18">no data</text>\n<text class="no-data-reason" x="' .. width / 2 ..
           '" y="' .. (height / 2 + 20) .. '" text-anchor="middle" font-size="10">' ..
           svg.esc(svg.fit("the chart could not be drawn: " .. tostring(err), 10, false, width - 24)) ..
           "</text>\n</svg>\n"
end

return svg
