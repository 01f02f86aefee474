-- luadsl.tr181: the DSL line as parameters of the TR-181 (Device:2) data
-- model, the model an ISP's management server reads from a device through
-- the device's management agent (TR-069 or USP).
--
--   local tr181 = require "luadsl.tr181"
--   local params, report = tr181.get("Device.DSL.Line.*.Status")   -- path -> value
--   local list, objects = tr181.supported()      -- the schema: parameters, objects
--   local changed = tr181.changes(before, params)  -- paths whose values differ
--
-- get(path, opts) gives the parameters a path selects, as USP reads a path:
-- a partial path ending in a dot ("Device.", "Device.DSL.Line.1.",
-- "Device.DSL.Line." for the whole table; "" is the whole tree, as in a
-- TR-069 Get), a full parameter path, either with "*" for an instance number
-- ("Device.DSL.Line.*.Status"). A path that is malformed or not in the
-- supported tree raises an error naming it; an instance that does not exist
-- now selects nothing. Lua types follow the model's: unsignedInt and int as
-- integers, boolean as boolean, string, hexBinary and lists (comma-separated)
-- as strings. report holds out_of_range (how many values fell outside their
-- parameter's type, range, enumeration or length: left out, or given as the
-- parameter's placeholder), out_of_range_paths, and paths (the paths given,
-- in the tree's order).
-- supported(opts) lists every parameter get can give, as the model writes it
-- ({i} for instance numbers), with its object, the model's type, access,
-- units, range and enumeration, its placeholder (the value given when the line has none, nil
-- where the model prescribes none), activeNotify, and `always` (answered
-- whenever its object exists); and, second, every object with its
-- NumberOfEntries parameter. Both come from the rows get() reads.
-- changes(before, after) gives the paths whose values differ between two
-- get() results (a path in one only counts), sorted.
--
-- Instances: one Line and one Channel per DSL line of the device, numbered in
-- line order; a G.fast line under Device.FAST.Line.{i}. instead (and without
-- a Channel); BondingGroup 1 with a BondedChannel row per line while bonding
-- is active. A parameter whose value the line does not give is answered with
-- the model's placeholder where the model prescribes one, else left out
-- (docs/tr181.md says when); nothing is clamped or guessed.
--
-- Options (get and supported): units (luadsl.units: the factors that turn a
-- value as the status library delivers it into its base unit; the defaults
-- are the simulated line's, an integrator checks them for the device; each a
-- finite positive number); total (an accumulator of luadsl.tr181_total: with
-- it, Stats.Total. and Stats.TotalStart besides Stats.Showtime.). A bad
-- option or path raises an error; nothing else here raises.
--
-- Needs: the module's table luadsl (libluadsl, loaded here when it is not),
-- luadsl.queries, luadsl.values, luadsl.keys, luadsl.units, luadsl.number and
-- luadsl.utf8 (every text given as the terminal-safe text of luadsl.utf8).

local queries = require "luadsl.queries"
local values = require "luadsl.values"
local keys = require "luadsl.keys"
local units = require "luadsl.units"
local number = require "luadsl.number"
local utf8 = require "luadsl.utf8"

local tr181 = {}

local floor, find, sub, gsub, format, concat = math.floor, string.find, string.sub, string.gsub, string.format,
    table.concat
local type, ipairs, pairs = type, ipairs, pairs

-- ---- the line state -------------------------------------------------------------
-- Every line state the module names, to the model's enumerations: Status of
-- a Line (DSL or FAST), its LinkStatus (nil: left out, the state does not
-- say which of the model's values holds), and Status of the interfaces
-- stacked on a line (Channel, BondingGroup). A missing STATE (the overview
-- query failed) counts as NONE.

tr181.LINE_STATES = {
    {state = "IDLE", status = "Down", link_status = "Disabled", upper_status = "LowerLayerDown"},
    {state = "INIT", status = "Down", link_status = "Initializing", upper_status = "LowerLayerDown"},
    {state = "NO_CABLE", status = "Down", link_status = "NoSignal", upper_status = "LowerLayerDown"},
    {state = "YES_CABLE", status = "Down", link_status = "EstablishingLink", upper_status = "LowerLayerDown"},
    {state = "HS", status = "Down", link_status = "EstablishingLink", upper_status = "LowerLayerDown"},
    {state = "RTDL", status = "Down", link_status = "EstablishingLink", upper_status = "LowerLayerDown"},
    {state = "SHOWTIME", status = "Up", link_status = "Up", upper_status = "Up"},
    {state = "NONE", status = "Unknown", link_status = nil, upper_status = "Unknown"},
}
local STATE = {}
for _, row in ipairs(tr181.LINE_STATES) do STATE[row.state] = row end

local function state_of(name)
    return STATE[name] or STATE.NONE
end

-- ---- the model's types ----------------------------------------------------------
-- A fact: the model's type, with its range (min, max; max_length; range: the
-- model's text of it), enumeration (enum: the set; enumeration: in the model's
-- order) and units as the model writes them.

local function fact(base, extra)
    local f = {}
    for k, v in pairs(base) do f[k] = v end
    for k, v in pairs(extra or {}) do f[k] = v end
    if f.enumeration then
        f.enum = {}
        for _, v in ipairs(f.enumeration) do f.enum[v] = true end
    end
    return f
end

local UINT = {type = "unsignedInt", min = 0, max = 4294967295}
local INT = {type = "int", min = -2147483648, max = 2147483647}
local BOOL = {type = "boolean"}
local SECONDS = fact(UINT, {units = "seconds"})
local KBPS_RATE = fact(UINT, {units = "Kbps"})
local TENTH_DB_INT = fact(INT, {units = "0.1dB"})
local STATUS = fact({type = "string"},
                    {enumeration = {"Up", "Down", "Unknown", "Dormant", "NotPresent", "LowerLayerDown", "Error"}})
local LINK_STATUS = fact({type = "string"},
                         {enumeration = {"Up", "Initializing", "EstablishingLink", "NoSignal", "Disabled", "Error"}})
local LINE_ENCODING = fact({type = "string"}, {enumeration = {"DMT", "CAP", "2B1Q", "43BT", "PAM", "QAM"}})
local STRING = {type = "string"}
local PATH_LIST = {type = "list of string", max_length = 1024, range = "list maxLength=1024"}
local BAND_LIST = {type = "list of string", max_length = 35, range = "list maxLength=35"}
local REFERENCE = {type = "string", max_length = 256, range = "maxLength=256"}
local XTS = {type = "hexBinary", min_length = 8, max_length = 8, range = "minLength=8,maxLength=8"}
local BONDED_COUNT = fact(UINT, {min = 1, max = 32, range = "1..32"})

-- Whether value keeps to fact's type, range, enumeration and length (a
-- hexBinary's length counts bytes: two digits each).
local function fits(f, value)
    local t = f.type
    if t == "boolean" then return type(value) == "boolean" end
    if t == "hexBinary" then
        return type(value) == "string" and not find(value, "%X") and #value % 2 == 0 and
            #value / 2 >= f.min_length and #value / 2 <= f.max_length
    end
    if t == "string" or t == "list of string" then
        if type(value) ~= "string" then return false end
        if f.max_length and #value > f.max_length then return false end
        if f.enum then
            if t == "string" then return f.enum[value] == true end
            for item in (value .. ","):gmatch("([^,]*),") do
                if not f.enum[item] then return false end
            end
        end
        return true
    end
    return type(value) == "number" and value == floor(value) and value >= f.min and value <= f.max
end

-- Placeholders: the value the model prescribes for a parameter that has no
-- value (the line gives none), or in a mode where it does not apply.
-- 4294967295 is no number the device's single-precision Lua holds (it reads
-- as 4294967296 there): there the placeholder is its text.
local NO_VALUE = {value = number.SINGLE and "4294967295" or 4294967295, when = "no value available"}
local NO_PROFILE = {value = "", when = "no value available"}
local NOT_APPLICABLE = {value = -1, when = "mode where it does not apply"}

-- ---- units ----------------------------------------------------------------------
-- A value as delivered -> base unit (factor of its kind in opts.units) -> the
-- model's unit, given in the base unit (Kbps: 125 bytes per second; 0.1 dB;
-- milliseconds: 0.001 s; seconds: 1). Where the two units are the same the
-- value passes untouched; otherwise it is rounded to the model's resolution
-- (the nearest integer, halves away from zero).

local KBPS, TENTH_DB, MS, ONE_SECOND = 125, 0.1, 0.001, 1

local function scaled(value, kind, model_unit, factors)
    if type(value) ~= "number" or kind == nil then return nil end
    local factor = factors[kind]
    if factor == model_unit then return value end
    if type(factor) ~= "number" then return nil end
    -- a tenth or a thousandth by dividing, in either direction (units.divisor)
    local x = units.scale(value, factor)
    local d = units.divisor(model_unit)
    if d then x = x * d else x = x / model_unit end
    if x ~= x or x == math.huge or x == -math.huge then return nil end
    if x >= 0 then return floor(x + 0.5) end
    return -floor(-x + 0.5)
end

-- The unit kind of each source, from luadsl.keys (what a key means and in
-- which unit it comes lives there).
local function kind_of_value(name) return keys.VALUES[name].kind end
local OVERVIEW = keys.QUERIES.overview
-- The overview's actual rate of each direction: its key, and its kind.
local ACTUAL_RATE = keys.PAIRS.overview.ACT_DATA_RATE
local KIND = {
    time_in_state = OVERVIEW.TIME_IN_STATE.kind,
    showtime = OVERVIEW.SHOWTIME.kind,
    attainable = kind_of_value("attainable_rate"),
    margin = kind_of_value("snr_margin"),
    attenuation = kind_of_value("attenuation"),
    signal_attenuation = kind_of_value("signal_attenuation"),
    latency = kind_of_value("latency"),
}

-- ---- sources --------------------------------------------------------------------
-- A line as get sees it: n (the module's line number), i (its instance
-- number), base (its object's path), fast, ov (the overview result), v (its
-- named values), state, totals (the accumulator's, with opts.total).

local function side(pair, dir)
    if type(pair) ~= "table" then return nil end
    return pair[dir]
end

local function in_showtime(line) return line.state == "SHOWTIME" end

local function set(list)
    local s = {}
    for _, v in ipairs(list) do s[v] = true end
    return s
end
local VDSL2_PROFILES = set({"8a", "8b", "8c", "8d", "12a", "12b", "17a", "30a", "35b"})
local GFAST_PROFILES = set({"106a", "212a"})
local GFAST_ANY_PROFILE = set({"106a", "212a", "106b", "212b", "106c", "212c"})

-- The actual rate of direction dir: in showtime only (in every other state
-- the module gives 0 whatever the line reports), and a rate of 0 there is no
-- reading either (a line state word whose low byte says showtime while the
-- word is not 6 gives that).
local function rate_of(dir)
    local key = ACTUAL_RATE[dir]
    local kind = OVERVIEW[key].kind
    return function(line, ctx)
        if not in_showtime(line) then return nil end
        local rate = line.ov[key]
        if rate == 0 then return nil end
        return scaled(rate, kind, KBPS, ctx.units)
    end
end
local function attainable(dir)
    return function(line, ctx) return scaled(side(line.v.attainable_rate, dir), KIND.attainable, KBPS, ctx.units) end
end
local function margin(dir)
    return function(line, ctx) return scaled(side(line.v.snr_margin, dir), KIND.margin, TENTH_DB, ctx.units) end
end
-- The mode family of a line from its overview MODE text: "ADSL" (ADSL,
-- ADSL2, ADSL2+), "VDSL2", "G.fast", or nil.
local function family(line)
    local mode = line.ov.MODE
    if type(mode) ~= "string" then return nil end
    if find(mode, "ADSL", 1, true) == 1 then return "ADSL" end
    if find(mode, "VDSL2", 1, true) == 1 then return "VDSL2" end
    if find(mode, "G.fast", 1, true) == 1 then return "G.fast" end
    return nil
end
local function signal_attenuation(dir)
    return function(line, ctx)
        return scaled(side(line.v.signal_attenuation, dir), KIND.signal_attenuation, TENTH_DB, ctx.units)
    end
end
-- A single-band ADSL line's one value per direction as the model's list of
-- bands (one entry, 0.1 dB); a VDSL2 line has several bands and one value.
local function one_band(name, kind)
    return function(dir)
        return function(line, ctx)
            if family(line) ~= "ADSL" then return nil end
            local v = scaled(side(line.v[name], dir), KIND[kind], TENTH_DB, ctx.units)
            if v == nil then return nil end
            return number.text(v)
        end
    end
end
local line_attenuation_band = one_band("attenuation", "attenuation")
local signal_attenuation_band = one_band("signal_attenuation", "signal_attenuation")
local function count(name, dir)
    return function(line) return side(line.v[name], dir) end
end
local function total(name)
    return function(line) return line.totals and line.totals[name] end
end
local function total_start(line) return line.totals and line.totals.start end
local function last_change(line, ctx)
    if not in_showtime(line) then return nil end
    return scaled(line.ov.TIME_IN_STATE, KIND.time_in_state, ONE_SECOND, ctx.units)
end
local function showtime_start(line, ctx)
    if not in_showtime(line) then return nil end
    return scaled(line.ov.SHOWTIME, KIND.showtime, ONE_SECOND, ctx.units)
end
local function trellis(dir)
    return function(line)
        local on = side(line.v.trellis, dir)
        if type(on) ~= "boolean" then return nil end
        return on and 1 or 0
    end
end
local FEXT_CANCEL = {full = true, no = false}
local function fext_cancel(dir)
    return function(line) return FEXT_CANCEL[side(line.v.vectoring, dir)] end
end
local function profile_in(allowed)
    return function(line)
        local p = line.v.profile
        if allowed[p] then return p end
        return nil
    end
end
local function line_encoding(line)
    local f = family(line)
    if f == "ADSL" or f == "VDSL2" then return "DMT" end
    return nil
end
-- XTSUsed: the G.997.1 transmission-system bits (8 octets, octet 1 first,
-- bit 1 the least significant) that the mode and annex name exactly: VDSL2's
-- regions A, B and C are its annexes A, B and C (octet 8, bits 1 to 3). An
-- ADSL mode has a bit each for overlapped and non-overlapped spectrum, which
-- the line does not report.
local VDSL2_REGION = {A = "0000000000000001", B = "0000000000000002", C = "0000000000000004"}
local function xts_used(line)
    if family(line) ~= "VDSL2" then return nil end
    return VDSL2_REGION[line.ov.ANNEX]
end
local function interleaving_delay(line, ctx)
    local ms = side(line.v.latency, "ds")
    if ms == values.BELOW_ONE then
        -- below 1 of the delivered unit: 0 ms where that unit is at most a millisecond
        local factor = ctx.units[KIND.latency]
        if type(factor) == "number" and factor <= MS then return 0 end
        return nil
    end
    return scaled(ms, KIND.latency, MS, ctx.units)
end
-- ACTINP: G.997.1's coding, tenths of a symbol from 0 to 25.4 (0 to 254),
-- 255 for 25.5 symbols and above.
local function actinp(line)
    local inp = side(line.v.inp, "ds")
    if type(inp) ~= "number" or inp ~= inp or inp < 0 then return nil end
    local tenths = floor(inp * 10 + 0.5)
    if tenths > 254 then return 255 end
    return tenths
end
local function upstream() return true end
local function status(line) return state_of(line.state).status end
local function link_status(line) return state_of(line.state).link_status end
local function upper_status(x) return state_of(x.state).upper_status end

-- ---- the parameters -------------------------------------------------------------
-- Per object, in the model's order: name (below the object's path), the
-- model's facts, the value from the object's source (nil: not given), and
-- the row's flags: placeholder (given for nil, or for a value that does not
-- fit), notify (activeNotify canDeny), always (the source gives a value
-- whenever the object exists), total (from the accumulator: only with
-- opts.total).

local CAN_DENY = true

-- path: the object's path; key: its rows and its source; entries: its
-- NumberOfEntries parameter (a table's); table: the table's own path.
local OBJECTS = {
    {key = "dsl", path = "Device.DSL."},
    {key = "line", path = "Device.DSL.Line.{i}.", entries = "Device.DSL.LineNumberOfEntries"},
    {key = "channel", path = "Device.DSL.Channel.{i}.", entries = "Device.DSL.ChannelNumberOfEntries"},
    {key = "group", path = "Device.DSL.BondingGroup.{i}.", entries = "Device.DSL.BondingGroupNumberOfEntries"},
    {key = "bonded", path = "Device.DSL.BondingGroup.{i}.BondedChannel.{i}.",
     entries = "Device.DSL.BondingGroup.{i}.BondedChannelNumberOfEntries"},
    {key = "fast_root", path = "Device.FAST."},
    {key = "fast", path = "Device.FAST.Line.{i}.", entries = "Device.FAST.LineNumberOfEntries"},
}

local ROWS = {
    dsl = {
        {"LineNumberOfEntries", UINT, function(ctx) return #ctx.dsl_lines end, always = true},
        {"ChannelNumberOfEntries", UINT, function(ctx) return #ctx.dsl_lines end, always = true},
        {"BondingGroupNumberOfEntries", UINT, function(ctx) return ctx.group and 1 or 0 end, always = true},
    },
    line = {
        {"Status", STATUS, status, always = true},
        {"LastChange", SECONDS, last_change},
        {"Upstream", BOOL, upstream, always = true},
        {"LinkStatus", LINK_STATUS, link_status},
        {"XTSUsed", XTS, xts_used},
        {"LineEncoding", LINE_ENCODING, line_encoding},
        {"CurrentProfile", STRING, profile_in(VDSL2_PROFILES), placeholder = NO_PROFILE},
        {"TRELLISds", INT, trellis("ds"), placeholder = NOT_APPLICABLE},
        {"TRELLISus", INT, trellis("us"), placeholder = NOT_APPLICABLE},
        {"UpstreamMaxBitRate", KBPS_RATE, attainable("us")},
        {"DownstreamMaxBitRate", KBPS_RATE, attainable("ds")},
        {"UpstreamNoiseMargin", TENTH_DB_INT, margin("us"), notify = CAN_DENY},
        {"DownstreamNoiseMargin", TENTH_DB_INT, margin("ds"), notify = CAN_DENY},
        {"UpstreamAttenuation", TENTH_DB_INT, signal_attenuation("us"), notify = CAN_DENY},
        {"DownstreamAttenuation", TENTH_DB_INT, signal_attenuation("ds"), notify = CAN_DENY},
        {"Stats.TotalStart", SECONDS, total_start, notify = CAN_DENY, total = true},
        {"Stats.ShowtimeStart", SECONDS, showtime_start, notify = CAN_DENY},
        {"Stats.Total.ErroredSecs", SECONDS, total("es.ds"), placeholder = NO_VALUE, notify = CAN_DENY,
         total = true},
        {"Stats.Total.SeverelyErroredSecs", SECONDS, total("ses.ds"), placeholder = NO_VALUE, notify = CAN_DENY,
         total = true},
        {"Stats.Showtime.ErroredSecs", SECONDS, count("es", "ds"), placeholder = NO_VALUE, notify = CAN_DENY},
        {"Stats.Showtime.SeverelyErroredSecs", SECONDS, count("ses", "ds"), placeholder = NO_VALUE,
         notify = CAN_DENY},
        {"TestParams.LATNds", BAND_LIST, line_attenuation_band("ds"), notify = CAN_DENY},
        {"TestParams.LATNus", BAND_LIST, line_attenuation_band("us"), notify = CAN_DENY},
        {"TestParams.SATNds", BAND_LIST, signal_attenuation_band("ds"), notify = CAN_DENY},
        {"TestParams.SATNus", BAND_LIST, signal_attenuation_band("us"), notify = CAN_DENY},
    },
    channel = {
        {"Status", STATUS, upper_status, always = true},
        {"LastChange", SECONDS, last_change},
        {"LowerLayers", PATH_LIST, function(line) return line.lower_layers end, always = true},
        {"ActualInterleavingDelay", fact(UINT, {units = "milliseconds"}), interleaving_delay},
        {"ACTINP", INT, actinp, placeholder = NOT_APPLICABLE},
        {"UpstreamCurrRate", KBPS_RATE, rate_of("us"), placeholder = NO_VALUE, notify = CAN_DENY},
        {"DownstreamCurrRate", KBPS_RATE, rate_of("ds"), placeholder = NO_VALUE, notify = CAN_DENY},
        {"Stats.TotalStart", SECONDS, total_start, notify = CAN_DENY, total = true},
        {"Stats.ShowtimeStart", SECONDS, showtime_start, notify = CAN_DENY},
        {"Stats.Total.XTURCRCErrors", UINT, total("crc_total.ds"), placeholder = NO_VALUE, notify = CAN_DENY,
         total = true},
        {"Stats.Total.XTUCCRCErrors", UINT, total("crc_total.us"), placeholder = NO_VALUE, notify = CAN_DENY,
         total = true},
        {"Stats.Showtime.XTURCRCErrors", UINT, count("crc_total", "ds"), placeholder = NO_VALUE, notify = CAN_DENY},
        {"Stats.Showtime.XTUCCRCErrors", UINT, count("crc_total", "us"), placeholder = NO_VALUE, notify = CAN_DENY},
    },
    group = {
        {"Status", STATUS, upper_status, always = true},
        {"LowerLayers", PATH_LIST, function(group) return group.lower_layers end, always = true},
        {"BondedChannelNumberOfEntries", BONDED_COUNT, function(group) return #group.bonded end, always = true},
    },
    bonded = {
        {"Channel", REFERENCE, function(row) return row.channel end, always = true},
    },
    fast_root = {
        {"LineNumberOfEntries", UINT, function(ctx) return #ctx.fast_lines end, always = true},
    },
    fast = {
        {"Status", STATUS, status, always = true},
        {"LastChange", SECONDS, last_change},
        {"Upstream", BOOL, upstream, always = true},
        {"LinkStatus", LINK_STATUS, link_status},
        {"CurrentProfile", STRING, profile_in(GFAST_PROFILES)},
        {"UpstreamMaxBitRate", KBPS_RATE, attainable("us")},
        {"DownstreamMaxBitRate", KBPS_RATE, attainable("ds")},
        {"UpstreamNoiseMargin", TENTH_DB_INT, margin("us"), notify = CAN_DENY},
        {"DownstreamNoiseMargin", TENTH_DB_INT, margin("ds"), notify = CAN_DENY},
        {"FEXTCANCELds", BOOL, fext_cancel("ds")},
        {"FEXTCANCELus", BOOL, fext_cancel("us")},
        {"Stats.TotalStart", SECONDS, total_start, notify = CAN_DENY, total = true},
        {"Stats.ShowtimeStart", SECONDS, showtime_start, notify = CAN_DENY},
        {"Stats.Total.ErroredSecs", SECONDS, total("es.ds"), notify = CAN_DENY, total = true},
        {"Stats.Total.SeverelyErroredSecs", SECONDS, total("ses.ds"), notify = CAN_DENY, total = true},
        {"Stats.Total.RTXUC", UINT, total("rtx_uncorrected_total.ds"), notify = CAN_DENY, total = true},
        {"Stats.Showtime.ErroredSecs", SECONDS, count("es", "ds"), notify = CAN_DENY},
        {"Stats.Showtime.SeverelyErroredSecs", SECONDS, count("ses", "ds"), notify = CAN_DENY},
        {"Stats.Showtime.RTXUC", UINT, count("rtx_uncorrected_total", "ds"), notify = CAN_DENY},
        {"TestParams.UpstreamCurrRate", KBPS_RATE, rate_of("us"), notify = CAN_DENY},
        {"TestParams.DownstreamCurrRate", KBPS_RATE, rate_of("ds"), notify = CAN_DENY},
    },
}

-- The counts the accumulator adds up, per line: name -> {value, side}.
tr181.TOTALS = {
    ["es.ds"] = {"es", "ds"}, ["ses.ds"] = {"ses", "ds"}, ["crc_total.ds"] = {"crc_total", "ds"},
    ["crc_total.us"] = {"crc_total", "us"}, ["rtx_uncorrected_total.ds"] = {"rtx_uncorrected_total", "ds"},
}

-- ---- options --------------------------------------------------------------------

-- The settings of opts: units (the merged factors) and total (the
-- accumulator, or false). Those of no options are made once.
local DEFAULTS = {units = units.merge(nil), total = false}
local function settings(opts)
    if opts == nil then return DEFAULTS end
    if type(opts) ~= "table" then error("luadsl.tr181: options must be a table", 3) end
    units.check(opts.units, "luadsl.tr181", 3, true)
    if opts.counters ~= nil then
        error("luadsl.tr181: the option counters is gone: the counters are under Stats.Showtime., and " ..
              "Stats.Total. comes from an accumulator (option total, luadsl.tr181_total)", 3)
    end
    local acc = opts.total
    if acc ~= nil and (type(acc) ~= "table" or type(acc.update) ~= "function" or type(acc.peek) ~= "function") then
        error("luadsl.tr181: total must be an accumulator of luadsl.tr181_total", 3)
    end
    return {units = units.merge(opts.units), total = acc or false}
end

-- The full paths of an object's rows for an instance's base path, made once
-- each: PATHS[key][base].
local PATHS = {}
for _, object in ipairs(OBJECTS) do PATHS[object.key] = {} end
local function paths_of(key, base)
    local list = PATHS[key][base]
    if list == nil then
        list = {}
        for j, row in ipairs(ROWS[key]) do list[j] = base .. row[1] end
        PATHS[key][base] = list
    end
    return list
end

-- ---- supported ------------------------------------------------------------------

-- The schema's objects: every object path (with the sub-objects a row's
-- name opens, "Stats.", "Stats.Showtime.") and table path, with or without
-- the accumulator's rows.
local function object_list(with_total)
    local list, seen = {}, {}
    local function add(entry)
        if not seen[entry.path] then
            seen[entry.path] = true
            list[#list + 1] = entry
        end
    end
    add({path = "Device."})
    for _, object in ipairs(OBJECTS) do
        if object.entries then
            add({path = object.path:gsub("{i}%.$", ""), table = true, entries = object.entries})
            add({path = object.path, multi = true, entries = object.entries})
        else
            add({path = object.path})
        end
        for _, row in ipairs(ROWS[object.key]) do
            if with_total or not row.total then
                local name = row[1]
                for dot in name:gmatch("()%.") do add({path = object.path .. sub(name, 1, dot)}) end
            end
        end
    end
    return list
end
local OBJECT_LISTS = {[false] = object_list(false), [true] = object_list(true)}

-- The paths of the schema (objects and parameters, {i} for instances).
local SCHEMA = {}
for with_total, objects in pairs(OBJECT_LISTS) do
    local s = {}
    for _, o in ipairs(objects) do s[o.path] = "object" end
    for _, object in ipairs(OBJECTS) do
        for _, row in ipairs(ROWS[object.key]) do
            if with_total or not row.total then s[object.path .. row[1]] = "parameter" end
        end
    end
    SCHEMA[with_total] = s
end

local function copy_list(list)
    if list == nil then return nil end
    local out = {}
    for i, v in ipairs(list) do out[i] = v end
    return out
end

function tr181.supported(opts)
    local with_total = settings(opts).total ~= false
    local list = {}
    for _, object in ipairs(OBJECTS) do
        for _, row in ipairs(ROWS[object.key]) do
            if with_total or not row.total then
                local f, ph = row[2], row.placeholder
                local path = object.path .. row[1]
                list[#list + 1] = {
                    path = path, object = path:match("^(.*%.)"), type = f.type, access = "readOnly",
                    units = f.units, range = f.range, enumeration = copy_list(f.enumeration),
                    placeholder = ph and ph.value, placeholder_when = ph and ph.when,
                    activeNotify = row.notify and "canDeny" or "normal",
                    always = row.always == true or ph ~= nil,
                }
            end
        end
    end
    local objects = {}
    for i, o in ipairs(OBJECT_LISTS[with_total]) do
        objects[i] = {path = o.path, multi = o.multi == true, table = o.table == true, entries = o.entries}
    end
    return list, objects
end

-- ---- paths ----------------------------------------------------------------------
-- A path as the caller gave it -> a selector: "all", or a Lua pattern its
-- parameters' paths match. Made once per path (up to SELECTOR_LIMIT paths,
-- then the cache starts again).

local SELECTORS, selector_count, SELECTOR_LIMIT = {}, 0, 256

local function selector_of(path, with_total)
    local cache = SELECTORS[with_total]
    if cache == nil then cache = {} SELECTORS[with_total] = cache end
    local s = cache[path]
    if s then return s end
    if path == "" or path == "Device." then
        s = "all"
    else
        if find(path, "[^%w%.%*]") then
            -- the path comes from a controller: its other bytes are shown as \NNN
            local shown = gsub(path, "[^%w%.%*%-_ ]", function(c) return format("\\%03d", c:byte()) end)
            error("luadsl.tr181: malformed path '" .. shown .. "'", 3)
        end
        if find(path, "Device.DSL.", 1, true) ~= 1 and find(path, "Device.FAST.", 1, true) ~= 1 then
            error("luadsl.tr181: '" .. path .. "' is not a path of the DSL or FAST tree", 3)
        end
        local schema = (gsub(path, "[^%.]+", function(segment)
            if segment == "*" or find(segment, "^[1-9]%d*$") then return "{i}" end
        end))
        local what = SCHEMA[with_total][schema]
        if what == nil then
            local hint = ""
            if SCHEMA[with_total][schema .. "."] then
                hint = " (a partial path ends in a dot)"
            elseif not with_total and SCHEMA[true][schema] then
                hint = " (Stats.Total. and Stats.TotalStart need the option total)"
            end
            error("luadsl.tr181: '" .. path .. "' is not a parameter or object of the supported tree" .. hint, 3)
        end
        local pattern = "^" .. gsub(gsub(path, "%.", "%%."), "%*", "[1-9]%%d*")
        if what == "parameter" then pattern = pattern .. "$" end
        s = pattern
    end
    if selector_count >= SELECTOR_LIMIT then
        SELECTORS, selector_count = {}, 0
        SELECTORS[with_total] = {}
        cache = SELECTORS[with_total]
    end
    cache[path] = s
    selector_count = selector_count + 1
    return s
end

-- ---- get ------------------------------------------------------------------------

local EMPTY = {}

-- The module's table: loaded here when the caller has not (a plugin that
-- requires only this package), else a clear error.
local function need_module()
    local ok, err = queries.load_module()
    if not ok then
        error("luadsl.tr181: the module libluadsl is not loaded and does not load: " ..
              tostring(err or "it made no table luadsl"), 3)
    end
end

-- Whether a line is a G.fast line by the records: true, false, or nil when
-- they do not tell (in training the mode is 0 and the negotiated values are
-- empty). A line keeps the kind this process last told for its number then.
local KIND_SEEN = {}
local function told_fast(ov, v)
    if type(ov.MODE) == "string" and ov.MODE ~= "" then
        local f = family({ov = ov})
        if f == "G.fast" then return true end
        if f == "ADSL" or f == "VDSL2" then return false end
    end
    if type(v.profile) == "string" then return GFAST_ANY_PROFILE[v.profile] == true end
    return nil
end

-- The line, as the queries report it: instances of the lines and of the
-- bonding group.
local function read_line(ctx)
    local bonding = queries.call("getBondedInfo", 1, "DS") or EMPTY
    local negotiated = queries.call("getNegotiatedValues") or EMPTY
    local errors = queries.call("getErrorCounters") or EMPTY
    local named = values.read(negotiated, errors)
    local dsl, fast = {}, {}
    -- Two lines when bonding is active or the lists hold named values of
    -- line 2: luadsl.queries.line_count's rule, on the values already read
    -- (walking the lists again would cost a tenth of a Get).
    local lines = (bonding.BONDING_STATUS == true or named[2] ~= nil) and 2 or 1
    local all = {}
    for n = 1, lines do
        local ov = queries.call("getOverviewStatus", n, "DS") or EMPTY
        local v = named[n] or EMPTY
        local line = {n = n, ov = ov, v = v, state = ov.STATE, fast = false, i = 0}
        local told = told_fast(ov, v)
        if told == nil then told = KIND_SEEN[n] == true else KIND_SEEN[n] = told end
        line.fast = told
        local list = line.fast and fast or dsl
        list[#list + 1] = line
        line.i = #list
        line.base = (line.fast and "Device.FAST.Line." or "Device.DSL.Line.") .. line.i .. "."
        all[n] = line
    end
    ctx.dsl_lines, ctx.fast_lines = dsl, fast
    for _, line in ipairs(dsl) do
        -- the Channel on the line: the line's sources under the Channel's path
        line.channel = {base = "Device.DSL.Channel." .. line.i .. ".", state = line.state, ov = line.ov, v = line.v,
                        lower_layers = "Device.DSL.Line." .. line.i}
    end
    if bonding.BONDING_STATUS == true then
        local group = {i = 1, state = bonding.STATE, base = "Device.DSL.BondingGroup.1.", bonded = {}}
        local below = {}
        for n, line in ipairs(all) do
            below[n] = line.fast and ("Device.FAST.Line." .. line.i) or ("Device.DSL.Channel." .. line.i)
            group.bonded[n] = {channel = below[n], base = group.base .. "BondedChannel." .. n .. "."}
        end
        group.lower_layers = concat(below, ",")
        ctx.group = group
    end
    if ctx.total then
        for _, line in ipairs(all) do
            local key = "line" .. line.n
            local showtime = showtime_start(line, ctx)
            if showtime ~= nil then
                local counts = {}
                for name, source in pairs(tr181.TOTALS) do counts[name] = side(line.v[source[1]], source[2]) end
                line.totals = ctx.total:update(key, showtime, counts)
            elseif STATE[line.state] and line.state ~= "NONE" and line.state ~= "SHOWTIME" then
                line.totals = ctx.total:update(key, nil, EMPTY) -- out of showtime
            else
                line.totals = ctx.total:peek(key) -- the state, or the showtime's time, not known
            end
            if line.channel then line.channel.totals = line.totals end
        end
    end
end

-- Adds the parameters of one object instance (source x) that the selector
-- takes to out; values that do not fit the model go to report.
local function add_object(out, report, key, x, ctx, selector)
    local rows = ROWS[key]
    local paths = paths_of(key, x.base)
    local given = report.paths
    local with_total = ctx.total ~= false
    for j = 1, #rows do
        local path = paths[j]
        local row = rows[j]
        if (selector == "all" or find(path, selector)) and (with_total or not row.total) then
            local value = row[3](x, ctx)
            -- (printable ASCII, which the texts here are, needs no mapping)
            if type(value) == "string" and find(value, "[^\32-\126]") then value = utf8.terminal(value) end
            if value ~= nil then
                local f = row[2]
                local ok
                if f.min and type(value) == "number" then -- the integers, inline: most values are
                    ok = value == floor(value) and value >= f.min and value <= f.max
                else
                    ok = fits(f, value)
                end
                if not ok then
                    report.out_of_range = report.out_of_range + 1
                    report.out_of_range_paths[#report.out_of_range_paths + 1] = path
                    value = nil
                end
            end
            if value == nil and row.placeholder then value = row.placeholder.value end
            if value ~= nil then
                out[path] = value
                given[#given + 1] = path
            end
        end
    end
end

function tr181.get(path, opts)
    if type(path) ~= "string" then error("luadsl.tr181: the path must be a string", 2) end
    local chosen = settings(opts)
    local selector = selector_of(path, chosen.total ~= false)
    need_module()
    local out, report = {}, {out_of_range = 0, out_of_range_paths = {}, paths = {}}
    local ctx = {units = chosen.units, total = chosen.total, dsl_lines = EMPTY, fast_lines = EMPTY, group = false}
    read_line(ctx)
    ctx.base = "Device.DSL."
    add_object(out, report, "dsl", ctx, ctx, selector)
    for _, line in ipairs(ctx.dsl_lines) do add_object(out, report, "line", line, ctx, selector) end
    for _, line in ipairs(ctx.dsl_lines) do
        add_object(out, report, "channel", line.channel, ctx, selector)
    end
    if ctx.group then
        add_object(out, report, "group", ctx.group, ctx, selector)
        for _, row in ipairs(ctx.group.bonded) do add_object(out, report, "bonded", row, ctx, selector) end
    end
    ctx.base = "Device.FAST."
    add_object(out, report, "fast_root", ctx, ctx, selector)
    for _, line in ipairs(ctx.fast_lines) do add_object(out, report, "fast", line, ctx, selector) end
    return out, report
end

-- ---- value changes --------------------------------------------------------------

-- The paths whose values differ between two get() results (before, after),
-- a path in one of them only included, sorted.
function tr181.changes(before, after)
    if type(before) ~= "table" or type(after) ~= "table" then
        error("luadsl.tr181: changes needs two results of get()", 2)
    end
    local list = {}
    for path, value in pairs(after) do
        if before[path] ~= value then list[#list + 1] = path end
    end
    for path in pairs(before) do
        if after[path] == nil then list[#list + 1] = path end
    end
    table.sort(list)
    return list
end

return tr181
