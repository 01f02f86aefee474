-- Rewrites a Lua 5.1 bytecode file (luac5.1's output) without the names of
-- locals and upvalues, keeping the code, the constants and the line of
-- every instruction: errors still say module and line ("luadsl/page.lua:
-- 412: attempt to index a nil value"), and a new process loads less (the
-- names are a string each to make).
--
--   lua5.1 bytecode-without-names.lua IN OUT
--
-- The layout (lundump.c): a header of 12 bytes, then the main function:
-- source, line defined, last line, 4 bytes (upvalues, parameters, vararg,
-- stack size), code, constants, functions (each the same layout), line
-- info, locals (name, start, end), upvalue names. Counts and lengths are
-- ints and size_ts of the header's sizes and byte order.

local input, output = arg[1], arg[2]
assert(input and output, "usage: bytecode-without-names.lua IN OUT")
local data = assert(io.open(input, "rb")):read("*a")

local at = 1
local out = {}

local function take(n)
    assert(at + n - 1 <= #data, "the bytecode ends early")
    local s = data:sub(at, at + n - 1)
    at = at + n
    return s
end

local function keep(n) out[#out + 1] = take(n) end

local header = take(12)
assert(header:sub(1, 6) == "\27Lua\81\0", "not Lua 5.1 bytecode")
out[1] = header
local little = header:byte(7) == 1
local INT, SIZE_T, INSTRUCTION, NUMBER = header:byte(8), header:byte(9), header:byte(10), header:byte(11)

local function number_of(s)
    local n = 0
    for i = 1, #s do
        local b = little and s:byte(#s - i + 1) or s:byte(i)
        n = n * 256 + b
    end
    return n
end

-- A count or length kept in the output, and its value.
local function kept_int() local s = take(INT) out[#out + 1] = s return number_of(s) end

local function kept_string()
    local s = take(SIZE_T)
    out[#out + 1] = s
    keep(number_of(s))
end

local function skipped_string() take(number_of(take(SIZE_T))) end

local NONE = string.rep("\0", INT)
local TNIL, TBOOLEAN, TNUMBER, TSTRING = 0, 1, 3, 4

local function function_block()
    kept_string()              -- source
    keep(2 * INT + 4)          -- line defined, last line, the four bytes
    keep(kept_int() * INSTRUCTION)
    for _ = 1, kept_int() do   -- constants
        local kind = take(1)
        out[#out + 1] = kind
        kind = kind:byte()
        if kind == TBOOLEAN then
            keep(1)
        elseif kind == TNUMBER then
            keep(NUMBER)
        elseif kind == TSTRING then
            kept_string()
        else
            assert(kind == TNIL, "a constant of unknown type")
        end
    end
    for _ = 1, kept_int() do function_block() end
    keep(kept_int() * INT)     -- the line of each instruction
    for _ = 1, number_of(take(INT)) do -- locals: left out
        skipped_string()
        take(2 * INT)
    end
    out[#out + 1] = NONE
    for _ = 1, number_of(take(INT)) do skipped_string() end -- upvalue names: left out
    out[#out + 1] = NONE
end

function_block()
assert(at == #data + 1, "bytes after the main function")
local file = assert(io.open(output, "wb"))
assert(file:write(table.concat(out)))
assert(file:close())
