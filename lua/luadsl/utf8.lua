-- luadsl.utf8: texts from outside (the exchange's vendor and version, the DP
-- version, the DSLAM id, the DPM headers and states) made safe before they
-- reach an output: JSON, HTML, SVG, a metric label, a text line, a TR-181
-- string. Every output maps its texts here, by one table of what each
-- character is (CLASSES below) and one rule per output.
--
-- First, validity: a well-formed UTF-8 sequence stays as it is; every byte
-- that is not part of one becomes U+FFFD (the replacement character, bytes
-- EF BF BD), one for each such byte. Well-formed means the shortest form,
-- no UTF-16 surrogates (U+D800..U+DFFF) and nothing above U+10FFFF.
-- Then the characters an output cannot show as they are:
--   control   C0 but tab, newline, carriage return; DEL; C1 (U+0080..U+009F)
--   line      tab, newline, carriage return
--   format    the bidirectional controls U+202A..U+202E, U+2066..U+2069, the
--             zero-width characters U+200B..U+200F, U+FEFF: they reorder or
--             hide what follows them
--   nonchar   U+FDD0..U+FDEF, U+xFFFE and U+xFFFF of every plane
-- markup (HTML, SVG) replaces control, format and nonchar by U+FFFD;
-- terminal (a text line, a metric label, a TR-181 string) replaces line too;
-- json_escaped (lua-cjson's output, which escapes C0 itself) writes control
-- and format characters as \u escapes.
--
--   local utf8 = require "luadsl.utf8"
--   utf8.valid("abc")        --> true
--   utf8.clean("a\255b")     --> "a\239\191\189b"
--   utf8.markup("a\1b")      --> "a\239\191\189b" (also what markup cannot hold)
--   utf8.terminal("a\nb")    --> "a\239\191\189b" (also what a terminal row cannot hold)
--   utf8.json_escaped('"a\226\128\174"') --> '"a\\u202e"' (in an encoded JSON text)
--   utf8.cut("M\195\188ller", 2) --> "M" (at most 2 bytes, whole characters)

local utf8 = {}

utf8.REPLACEMENT = "\239\191\189"

local byte, sub, find = string.byte, string.sub, string.find

-- The length of the well-formed sequence at s[i], or nil.
local function sequence_length(s, i)
    local c = byte(s, i)
    if c < 0x80 then return 1 end
    local n, lo, hi
    if c >= 0xC2 and c <= 0xDF then
        n, lo, hi = 2, 0x80, 0xBF
    elseif c == 0xE0 then
        n, lo, hi = 3, 0xA0, 0xBF
    elseif c == 0xED then
        n, lo, hi = 3, 0x80, 0x9F
    elseif c >= 0xE1 and c <= 0xEF then
        n, lo, hi = 3, 0x80, 0xBF
    elseif c == 0xF0 then
        n, lo, hi = 4, 0x90, 0xBF
    elseif c >= 0xF1 and c <= 0xF3 then
        n, lo, hi = 4, 0x80, 0xBF
    elseif c == 0xF4 then
        n, lo, hi = 4, 0x80, 0x8F
    else
        return nil
    end
    local c2 = byte(s, i + 1)
    if c2 == nil or c2 < lo or c2 > hi then return nil end
    for k = 2, n - 1 do
        local ck = byte(s, i + k)
        if ck == nil or ck < 0x80 or ck > 0xBF then return nil end
    end
    return n
end

-- True when s is well-formed UTF-8.
function utf8.valid(s)
    if not find(s, "[\128-\255]") then return true end
    local i, n = 1, #s
    while i <= n do
        local len = sequence_length(s, i)
        if not len then return false end
        i = i + len
    end
    return true
end

-- s with every byte outside a well-formed sequence replaced by U+FFFD. A
-- value that is not a string is returned as it is.
function utf8.clean(s)
    if type(s) ~= "string" or not find(s, "[\128-\255]") then return s end
    local out, start, i, n = {}, 1, 1, #s
    while i <= n do
        local len = sequence_length(s, i)
        if len then
            i = i + len
        else
            out[#out + 1] = sub(s, start, i - 1)
            out[#out + 1] = utf8.REPLACEMENT
            i = i + 1
            start = i
        end
    end
    out[#out + 1] = sub(s, start)
    return table.concat(out)
end

-- The classes, as patterns over well-formed UTF-8.
local CLASSES = {
    control = {"[%z\1-\8\11\12\14-\31\127]", "\194[\128-\159]"},
    line = {"[\t\n\r]"},
    format = {"\226\128[\139-\143\170-\174]", "\226\129[\166-\169]", "\239\187\191"},
    nonchar = {"\239\183[\144-\175]", "\239\191[\190\191]", "[\240-\244][\143\159\175\191]\191[\190\191]"},
}
utf8.CLASSES = CLASSES

local function patterns(...)
    local out = {}
    for _, class in ipairs({...}) do
        for _, pattern in ipairs(CLASSES[class]) do out[#out + 1] = pattern end
    end
    return out
end

-- What markup cannot hold as text, or shows in another order than written.
local NOT_TEXT = patterns("control", "format", "nonchar")

-- utf8.clean(s), and then every character markup (HTML, SVG) cannot hold as
-- text replaced by U+FFFD too. For texts placed in HTML or SVG, before their
-- markup characters are escaped.
function utf8.markup(s)
    if type(s) ~= "string" then return s end
    s = utf8.clean(s)
    for _, pattern in ipairs(NOT_TEXT) do
        if find(s, pattern) then s = s:gsub(pattern, utf8.REPLACEMENT) end
    end
    return s
end

-- utf8.markup(s), and then tab, newline and carriage return replaced by
-- U+FFFD too. For texts written to a terminal, one row each, and for metric
-- labels and TR-181 strings: no control character reaches them (no escape
-- sequence, no carriage return that overwrites the row, no newline that
-- starts a row of its own), no format character reorders them.
function utf8.terminal(s)
    if type(s) ~= "string" then return s end
    s = utf8.markup(s)
    if find(s, "[\t\n\r]") then s = s:gsub("[\t\n\r]", utf8.REPLACEMENT) end
    return s
end

-- The control (C1, DEL) and format characters of an encoded JSON text as
-- \u escapes. They occur in its strings only (the rest is ASCII), and
-- lua-cjson has escaped C0 itself.
local JSON_ESCAPED = patterns("control", "format")

local function json_escape(c)
    local code
    local b1, b2, b3 = byte(c, 1, 3)
    if b2 == nil then
        code = b1
    elseif b3 == nil then
        code = (b1 - 0xC0) * 64 + b2 - 0x80
    else
        code = ((b1 - 0xE0) * 64 + b2 - 0x80) * 64 + b3 - 0x80
    end
    return string.format("\\u%04x", code)
end

function utf8.json_escaped(text)
    if not find(text, "[\127\194\226\239]") then return text end
    for _, pattern in ipairs(JSON_ESCAPED) do
        if find(text, pattern) then text = text:gsub(pattern, json_escape) end
    end
    return text
end

-- Valid UTF-8 s cut to at most max bytes, on a character boundary: a
-- sequence that would not fit whole is left out with all that follows.
function utf8.cut(s, max)
    if #s <= max then return s end
    local i = max + 1
    -- Back from the first byte past the limit to the start of its sequence.
    while i > 1 do
        local c = byte(s, i)
        if c < 0x80 or c >= 0xC0 then break end
        i = i - 1
    end
    return sub(s, 1, i - 1)
end

return utf8
