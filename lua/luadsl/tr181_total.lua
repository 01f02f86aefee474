-- luadsl.tr181_total: the totals of a line's counters across resyncs, for
-- TR-181's Stats.Total. and Stats.TotalStart, kept by a long-lived agent.
--
--   local tr181_total = require "luadsl.tr181_total"
--   local acc = tr181_total.open("/var/lib/agent/dsl-totals", {interval = 15 * 60})
--   local params = require("luadsl.tr181").get("Device.", {total = acc})
--   acc:flush()                         -- the state written now if it changed (e.g. before a reboot)
--   acc:close()                         -- at the agent's stop: the state written, marked clean
--
-- The line's counters count from the start of each showtime. The
-- accumulator adds each showtime's counts up: a resync (a new showtime:
-- shorter than the last one would be had it gone on, after the line left
-- showtime or between two readings) and a counter that goes backwards close
-- a period, whose last counts join the total. It keeps its state in one file, of the integrator's choice,
-- written through a temporary file beside it (created exclusively, so that
-- no link planted there is followed) and a rename, and rarely: at a resync,
-- at the first reading of a line, and otherwise at most every `interval`
-- seconds (default 900) when something changed: flash wears.
--
-- On open, the state file is read. A missing, unreadable or corrupt file
-- starts the totals over, and says so (opts.log, acc.notice). After a
-- restart a line goes on where the file left it when it is in the same
-- showtime: the same boot of the system, and the showtime's start on the
-- clock that does not jump within RESTART_SLACK seconds of the file's (the
-- wall clock would not do: on the device's single-precision numbers os.time
-- has steps of 128 seconds). A line that resynced while no one counted goes
-- on from the file only when the file was written by close() (its last
-- counts were the final ones), else it starts over (counts were made that
-- the file does not hold), and says so. Never a wrong total: what is not
-- known is started over.
-- TotalStart runs on the wall clock, kept as a day and a second of the day
-- (exact on either number model); a start more than 2^24 seconds ago is not
-- exact on single precision, and is then not given.
--
-- opts: interval (seconds between writes, default 900), log (function(text):
-- what the accumulator has to say; default standard error), time (the wall
-- clock: a function giving the day since 1970 and the second of the day,
-- UTC; default from os.date), uptime (seconds on a clock that does not
-- jump, default /proc/uptime, else os.time), boot (a text naming this boot
-- of the system, default /proc/sys/kernel/random/boot_id; nil: unknown).
-- Needs luadsl.number.

local number = require "luadsl.number"

local tr181_total = {}

local floor, format, find, concat = math.floor, string.format, string.find, table.concat
local type, pairs, next, tonumber, tostring = type, pairs, next, tonumber, tostring

local MAGIC = "luadsl-tr181-total 2"
-- How far apart two readings of the same showtime's start may be (seconds).
tr181_total.RESTART_SLACK = 10
-- The largest state file read.
local MAX_FILE = 65536
-- On single precision, totals are exact up to 2^24 only.
local EXACT = number.SINGLE and 2 ^ 24 or 2 ^ 53

local function default_uptime()
    local f = io.open("/proc/uptime", "rb")
    local text = f and f:read("*l")
    if f then f:close() end
    local up = text and tonumber(text:match("^(%d+%.?%d*)"))
    return up or os.time()
end

local function default_log(text) io.stderr:write("luadsl.tr181_total: ", text, "\n") end

-- The day since 1970-01-01 of a civil date (the proleptic Gregorian calendar).
local function days_from_civil(y, m, d)
    if m <= 2 then y = y - 1 end
    local era = floor(y / 400)
    local yoe = y - era * 400
    local mp = (m + 9) % 12
    local doy = floor((153 * mp + 2) / 5) + d - 1
    local doe = yoe * 365 + floor(yoe / 4) - floor(yoe / 100) + doy
    return era * 146097 + doe - 719468
end

local function default_time()
    local t = os.date("!*t")
    return days_from_civil(t.year, t.month, t.day), t.hour * 3600 + t.min * 60 + t.sec
end

local function default_boot()
    local f = io.open("/proc/sys/kernel/random/boot_id", "rb")
    local id = f and f:read("*l")
    if f then f:close() end
    if id and find(id, "^[%x%-]+$") then return id end
    return nil
end

-- A day and a second of it, the second brought into 0 .. 86399.
local function normal(day, sec)
    local d = floor(sec / 86400)
    return day + d, sec - d * 86400
end

-- ---- the state file ---------------------------------------------------------------
-- MAGIC
-- boot ID                                           ("-": not known)
-- closed 0|1
-- line KEY DAY SECOND LIVE BEGAN NAME=BASE,LAST ... (the totals' start; BEGAN: the
--                                                    last showtime's start on the
--                                                    steady clock, "-": none)
-- end A B                                           (a checksum of the lines above)

local function checksum(text)
    local a, b = 1, 0
    for i = 1, #text do
        a = (a + text:byte(i)) % 65521
        b = (b + a) % 65521
    end
    return a, b
end

local function whole(text)
    if text == nil or not find(text, "^%d+$") or #text > 15 then return nil end
    return tonumber(text)
end

-- The state in text, or nil and why it is not.
local function parse(text)
    local body, a, b = text:match("^(.*\n)end (%d+) (%d+)\n$")
    if not body then return nil, "no end line" end
    local ca, cb = checksum(body)
    if tonumber(a) ~= ca or tonumber(b) ~= cb then return nil, "checksum mismatch" end
    local state = {lines = {}}
    local n = 0
    for line in body:gmatch("([^\n]*)\n") do
        n = n + 1
        if n == 1 then
            if line ~= MAGIC then return nil, "not a state file of this version" end
        elseif n == 2 then
            local boot = line:match("^boot ([%x%-]+)$")
            if not boot then return nil, "no boot line" end
            state.boot = boot ~= "-" and boot or nil
        elseif n == 3 then
            local closed = line:match("^closed ([01])$")
            if not closed then return nil, "no closed line" end
            state.closed = closed == "1"
        else
            local key, day, sec, live, began, rest = line:match("^line ([%w_]+) (%d+) (%d+) ([01]) (%S+)(.*)$")
            if not key or state.lines[key] then return nil, "bad line " .. n end
            local l = {day = whole(day), sec = whole(sec), live = live == "1", began = whole(began), base = {},
                       last = {}}
            if not l.day or not l.sec or l.sec >= 86400 or (began ~= "-" and not l.began) then
                return nil, "bad line " .. n
            end
            for item in rest:gmatch("%S+") do
                local name, base, last = item:match("^([%w_.]+)=(%d+),(%d*)$")
                if not name or not whole(base) or (last ~= "" and not whole(last)) then
                    return nil, "bad count on line " .. n
                end
                l.base[name] = whole(base)
                l.last[name] = whole(last)
            end
            state.lines[key] = l
        end
    end
    if n < 3 then return nil, "too short" end
    return state
end

local function serialize(acc, closed)
    local out = {MAGIC, "boot " .. (acc.boot or "-"), "closed " .. (closed and "1" or "0")}
    local names = {}
    for key in pairs(acc.lines) do names[#names + 1] = key end
    table.sort(names)
    for _, key in ipairs(names) do
        local l = acc.lines[key]
        local counts = {}
        for name in pairs(l.base) do counts[#counts + 1] = name end
        for name in pairs(l.last) do if l.base[name] == nil then counts[#counts + 1] = name end end
        table.sort(counts)
        local items = {}
        for i, name in ipairs(counts) do
            local last = l.last[name]
            items[i] = name .. "=" .. number.text(l.base[name] or 0) .. "," .. (last and number.text(last) or "")
        end
        local began = l.up and l.showtime and floor(l.up - l.showtime + 0.5)
        out[#out + 1] = "line " .. key .. " " .. number.text(l.day) .. " " .. number.text(l.sec) .. " " ..
            (l.live and "1" or "0") .. " " .. (began and began >= 0 and number.text(began) or "-") ..
            (#items > 0 and " " .. concat(items, " ") or "")
    end
    local body = concat(out, "\n") .. "\n"
    local a, b = checksum(body)
    return body .. format("end %d %d\n", a, b)
end

-- Writes the state: a temporary file beside the state file, created
-- exclusively ("x": O_EXCL, which follows no link), then renamed over it.
local function write(acc, closed)
    local temp = acc.path .. ".tmp"
    os.remove(temp) -- a leftover of a stop in the middle of a write (a link there is removed, not followed)
    local f, err = io.open(temp, "wbx")
    if not f then
        acc.log("cannot write " .. acc.path .. ": " .. tostring(err))
        return false
    end
    local ok, werr = f:write(serialize(acc, closed))
    local closed_ok, cerr = f:close()
    if not ok or not closed_ok then
        os.remove(temp)
        acc.log("cannot write " .. acc.path .. ": " .. tostring(werr or cerr))
        return false
    end
    local renamed, rerr = os.rename(temp, acc.path)
    if not renamed then
        os.remove(temp)
        acc.log("cannot write " .. acc.path .. ": " .. tostring(rerr))
        return false
    end
    acc.written_up = acc.uptime()
    acc.dirty = false
    return true
end

-- ---- the accumulator ----------------------------------------------------------------

local Accumulator = {}
Accumulator.__index = Accumulator

local function say(acc, text)
    acc.notice = text
    acc.log(text)
end

-- Adds a period's last counts to the totals.
local function fold(l)
    for name, last in pairs(l.last) do l.base[name] = (l.base[name] or 0) + last end
    l.last = {}
end

local function new_line(acc, showtime)
    local day, sec = acc.time()
    day, sec = normal(day, sec - (showtime or 0))
    return {day = day, sec = sec, live = false, base = {}, last = {}}
end

-- After a restart: whether line l of the file goes on with this reading,
-- else why not. It goes on in the same showtime (the same boot, and the
-- showtime's start on the steady clock where the file has it), and from a
-- file written at a stop (its last counts then join the totals).
local function resume(acc, key, l, showtime, up)
    local same = showtime ~= nil and l.began ~= nil and acc.boot ~= nil and acc.boot == acc.file_boot and
        math.abs((up - showtime) - l.began) <= tr181_total.RESTART_SLACK
    if same then
        l.up, l.showtime = up, showtime
        return true
    end
    if acc.file_closed then
        fold(l)
        l.live = false
        return true
    end
    return false, "line " .. key .. " may have resynced while no one counted (the state file was not " ..
        "written at a stop): its totals start over"
end

-- The totals of line l now: by name, and start.
local function totals_of(acc, l)
    local totals = {}
    for name, base in pairs(l.base) do
        local t = base + (l.last[name] or 0)
        if t < EXACT then totals[name] = t end
    end
    local day, sec = acc.time()
    local since = (day - l.day) * 86400 + (sec - l.sec)
    if since >= 0 and since < EXACT then totals.start = since end
    return totals
end

-- acc:update(key, showtime, counts): one reading of line `key` whose state
-- is known: showtime (seconds in showtime, nil when not in showtime) and
-- counts (name -> count since the showtime began; nil: not read). Gives the
-- totals by name (nil where a count was never read or its total is not
-- exact in this Lua) and start (seconds since the totals began).
-- A line that leaves showtime keeps its last counts until it is in
-- showtime again: a new showtime (shorter than the old one would be by
-- now) adds them to the totals, the old one going on (a reading between
-- that said otherwise) goes on counting.
function Accumulator:update(key, showtime, counts)
    local up = self.uptime()
    local l = self.lines[key]
    local resync = false
    if l and self.restored[key] then
        self.restored[key] = nil
        local ok, why = resume(self, key, l, showtime, up)
        if not ok then
            say(self, why)
            l = nil
        end
        resync = true
    end
    if l == nil then
        l = new_line(self, showtime)
        self.lines[key] = l
        resync = true
    end
    if showtime == nil then
        if l.live then l.live, resync = false, true end
    else
        local new
        if l.up and l.showtime then
            local e = up - l.up
            new = showtime + 2 + e / 100 < l.showtime + e
        else
            new = not l.live and next(l.last) ~= nil
        end
        if new then
            fold(l)
            resync = true
        end
        for name, c in pairs(counts) do
            if type(c) == "number" and c >= 0 and c == floor(c) then
                local last = l.last[name]
                if last and c < last then
                    l.base[name] = (l.base[name] or 0) + last -- a counter that went backwards counts again
                    resync = true
                end
                if last ~= c then self.dirty = true end
                l.last[name] = c
                if l.base[name] == nil then l.base[name] = 0 end
            end
        end
        if not l.live then l.live, resync = true, true end
        if l.showtime ~= showtime then self.dirty = true end
        l.showtime, l.up = showtime, up
    end
    if resync then
        write(self, false)
    elseif self.dirty and (self.written_up == nil or up - self.written_up >= self.interval) then
        write(self, false)
    end
    return totals_of(self, l)
end

-- acc:peek(key): the totals of line `key` for a reading that does not tell
-- the line's state (the overview failed): nothing changes. Empty for a line
-- never read.
function Accumulator:peek(key)
    local l = self.lines[key]
    if l == nil or self.restored[key] then return {} end
    return totals_of(self, l)
end

-- Writes the state now when it changed since the last write.
function Accumulator:flush()
    if self.dirty then return write(self, false) end
    return true
end

-- Writes the state, marked as written at a stop (the counts in it are the
-- last ones made while counting).
function Accumulator:close()
    return write(self, true)
end

function tr181_total.open(path, opts)
    if type(path) ~= "string" or path == "" then error("luadsl.tr181_total: the state file must be a path", 2) end
    opts = opts or {}
    if type(opts) ~= "table" then error("luadsl.tr181_total: options must be a table", 2) end
    local interval = opts.interval or 900
    if type(interval) ~= "number" or not (interval >= 0 and interval < math.huge) then
        error("luadsl.tr181_total: interval must be a number of seconds", 2)
    end
    for _, name in ipairs({"log", "time", "uptime", "boot"}) do
        if opts[name] ~= nil and type(opts[name]) ~= "function" then
            error("luadsl.tr181_total: " .. name .. " must be a function", 2)
        end
    end
    local acc = setmetatable({path = path, interval = interval, log = opts.log or default_log,
                              time = opts.time or default_time, uptime = opts.uptime or default_uptime,
                              lines = {}, restored = {}, dirty = false}, Accumulator)
    acc.boot = (opts.boot or default_boot)()
    local f, err = io.open(path, "rb")
    if not f then
        if find(tostring(err), "No such file", 1, true) then
            say(acc, "no state file " .. path .. ": the totals start now")
        else
            say(acc, "cannot read " .. path .. " (" .. tostring(err) .. "): the totals start over")
        end
        return acc
    end
    local text = f:read(MAX_FILE + 1) or ""
    f:close()
    local state, why
    if #text > MAX_FILE then state, why = nil, "too long" else state, why = parse(text) end
    if not state then
        say(acc, "the state file " .. path .. " is corrupt (" .. why .. "): the totals start over")
        return acc
    end
    acc.lines, acc.file_boot, acc.file_closed = state.lines, state.boot, state.closed
    for key in pairs(state.lines) do acc.restored[key] = true end
    return acc
end

return tr181_total
