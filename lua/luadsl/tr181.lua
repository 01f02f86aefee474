-- luadsl.tr181: the DSL line as parameters of the TR-181 (Device:2) data
-- model, the model an ISP's management server reads from a device through
-- the device's management agent (TR-069 or USP).
--
--   local tr181 = require "luadsl.tr181"
--   local params, report = tr181.get("Device.DSL.Line.1.")   -- path -> value
--   for _, p in ipairs(tr181.supported()) do print(p.path, p.type, p.access) end
--
-- get(prefix, opts) gives the parameters under a path prefix ("Device.",
-- "Device.DSL.", "Device.FAST.Line.1."; "" is the whole tree, as in a
-- TR-069 Get) or the one parameter of a full path,
-- with Lua types after the model's: unsignedInt and int as integers, boolean
-- as boolean, string and lists (comma-separated) as strings. report holds
-- out_of_range (how many values fell outside their parameter's type, range,
-- enumeration or length and were left out), out_of_range_paths, and paths
-- (the paths given, in the tree's order: objects, instances, parameters).
-- supported(opts) lists every parameter get can give, as the model writes it
-- ({i} for instance numbers), with its type and access.
--
-- Instances: one Line and one Channel per line of the device, numbered in
-- line order; a G.fast line under Device.FAST.Line.{i}. instead (and without
-- a Channel); BondingGroup 1 while bonding is active. Only what the line's
-- data gives exactly is given: no placeholders, no clamping, nothing guessed.
-- docs/tr181.md lists each parameter with its source and conversion, the
-- parameters left out and why, and the line-state table (LINE_STATES here).
--
-- Options (get and supported): units (luadsl.units: the factors that turn a
-- value as the status library delivers it into its base unit; the defaults
-- are the simulated line's, an integrator checks them for the device);
-- counters ("total", the default: the error counters under Stats.Total.;
-- "showtime": under Stats.Showtime., for a device whose counters restart at
-- each showtime). A bad option raises an error; nothing else here raises.
--
-- Needs: the module's table luadsl (libluadsl loaded), luadsl.queries,
-- luadsl.values, luadsl.keys, luadsl.units and luadsl.utf8.

local queries = require "luadsl.queries"
local values = require "luadsl.values"
local keys = require "luadsl.keys"
local units = require "luadsl.units"
local utf8 = require "luadsl.utf8"

local tr181 = {}

local floor, find, sub, concat = math.floor, string.find, string.sub, table.concat
local type, ipairs = type, ipairs

-- ---- the line state -------------------------------------------------------------
-- Every line state the module names, to the model's enumerations: Status of
-- a Line (DSL or FAST), its LinkStatus (nil: left out, the state does not
-- say which of the model's values holds), and Status of the interfaces
-- stacked on a line (Channel, BondingGroup). A missing STATE (the overview
-- query failed) counts as NONE.

tr181.LINE_STATES = {
    {state = "IDLE", status = "Down", link_status = nil, upper_status = "LowerLayerDown"},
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

local function set(list)
    local s = {}
    for _, v in ipairs(list) do s[v] = true end
    return s
end

local UINT = {type = "unsignedInt", min = 0, max = 4294967295}
local INT = {type = "int", min = -2147483648, max = 2147483647}
local BOOL = {type = "boolean"}
local STATUS = {type = "string", enum = set({"Up", "Down", "Unknown", "Dormant", "NotPresent", "LowerLayerDown",
                                              "Error"})}
local LINK_STATUS = {type = "string",
                     enum = set({"Up", "Initializing", "EstablishingLink", "NoSignal", "Disabled", "Error"})}
local LINE_ENCODING = {type = "string", enum = set({"DMT", "CAP", "2B1Q", "43BT", "PAM", "QAM"})}
local STRING = {type = "string"}
local PATH_LIST = {type = "list of string", max_length = 1024}

-- Whether value keeps to fact's type, range, enumeration and length.
local function fits(fact, value)
    local t = fact.type
    if t == "boolean" then return type(value) == "boolean" end
    if t == "string" or t == "list of string" then
        if type(value) ~= "string" then return false end
        if fact.max_length and #value > fact.max_length then return false end
        if fact.enum then
            if t == "string" then return fact.enum[value] == true end
            for item in (value .. ","):gmatch("([^,]*),") do
                if not fact.enum[item] then return false end
            end
        end
        return true
    end
    return type(value) == "number" and value == floor(value) and value >= fact.min and value <= fact.max
end

-- ---- units ----------------------------------------------------------------------
-- A value as delivered -> base unit (factor of its kind in opts.units) -> the
-- model's unit, given in the base unit (Kbps: 125 bytes per second; 0.1 dB;
-- milliseconds: 0.001 s; seconds: 1). Where the two units are the same the
-- value passes untouched; otherwise it is rounded to the model's resolution
-- (the nearest integer, halves away from zero).

local KBPS, TENTH_DB, MS, SECONDS = 125, 0.1, 0.001, 1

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
    signal_attenuation = kind_of_value("signal_attenuation"),
    latency = kind_of_value("latency"),
}

-- ---- sources --------------------------------------------------------------------
-- A line as get sees it: n (the module's line number), i (its instance
-- number), fast, ov (the overview result), v (its named values), state.

local function side(pair, dir)
    if type(pair) ~= "table" then return nil end
    return pair[dir]
end

local function in_showtime(line) return line.state == "SHOWTIME" end

local VDSL2_PROFILES = set({"8a", "8b", "8c", "8d", "12a", "12b", "17a", "30a", "35b"})
local GFAST_PROFILES = set({"106a", "212a"})
local GFAST_ANY_PROFILE = set({"106a", "212a", "106b", "212b", "106c", "212c"})

-- The actual rate of direction dir: in showtime only (in every other state
-- the module gives 0 whatever the line reports, which is no reading of a rate).
local function rate_of(dir)
    local key = ACTUAL_RATE[dir]
    local kind = OVERVIEW[key].kind
    return function(line, ctx)
        if not in_showtime(line) then return nil end
        return scaled(line.ov[key], kind, KBPS, ctx.units)
    end
end
local function attainable(dir)
    return function(line, ctx) return scaled(side(line.v.attainable_rate, dir), KIND.attainable, KBPS, ctx.units) end
end
local function margin(dir)
    return function(line, ctx) return scaled(side(line.v.snr_margin, dir), KIND.margin, TENTH_DB, ctx.units) end
end
local function signal_attenuation(dir)
    return function(line, ctx)
        return scaled(side(line.v.signal_attenuation, dir), KIND.signal_attenuation, TENTH_DB, ctx.units)
    end
end
local function count(name, dir)
    return function(line) return side(line.v[name], dir) end
end
local function last_change(line, ctx)
    if not in_showtime(line) then return nil end
    return scaled(line.ov.TIME_IN_STATE, KIND.time_in_state, SECONDS, ctx.units)
end
local function showtime_start(line, ctx)
    if not in_showtime(line) then return nil end
    return scaled(line.ov.SHOWTIME, KIND.showtime, SECONDS, ctx.units)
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
    local mode = line.ov.MODE
    if type(mode) ~= "string" then return nil end
    if find(mode, "ADSL", 1, true) == 1 or find(mode, "VDSL2", 1, true) == 1 then return "DMT" end
    return nil
end
local function interleaving_delay(line, ctx)
    local ms = side(line.v.latency, "ds")
    if type(ms) ~= "number" then return nil end -- values.BELOW_ONE: below 1 ms, no figure
    return scaled(ms, KIND.latency, MS, ctx.units)
end
local function actinp(line)
    local inp = side(line.v.inp, "ds")
    if type(inp) ~= "number" then return nil end
    return floor(inp * 10 + 0.5) -- tenths of a symbol
end

-- ---- the parameters -------------------------------------------------------------
-- Per object, in the model's order: name (below the object's path; %s is
-- the counters' period, Total or Showtime), the model's facts, and the value
-- from the object's source (nil: not given).

local OBJECTS = {
    {key = "dsl", path = "Device.DSL."},
    {key = "line", path = "Device.DSL.Line.{i}."},
    {key = "channel", path = "Device.DSL.Channel.{i}."},
    {key = "group", path = "Device.DSL.BondingGroup.{i}."},
    {key = "fast", path = "Device.FAST.Line.{i}."},
}

local ROWS = {
    dsl = {
        {"LineNumberOfEntries", UINT, function(ctx) return #ctx.dsl_lines end},
        {"ChannelNumberOfEntries", UINT, function(ctx) return #ctx.dsl_lines end},
        {"BondingGroupNumberOfEntries", UINT, function(ctx) return ctx.group and 1 or 0 end},
    },
    line = {
        {"Status", STATUS, function(line) return state_of(line.state).status end},
        {"LastChange", UINT, last_change},
        {"LinkStatus", LINK_STATUS, function(line) return state_of(line.state).link_status end},
        {"LineEncoding", LINE_ENCODING, line_encoding},
        {"CurrentProfile", STRING, profile_in(VDSL2_PROFILES)},
        {"TRELLISds", INT, trellis("ds")},
        {"TRELLISus", INT, trellis("us")},
        {"UpstreamMaxBitRate", UINT, attainable("us")},
        {"DownstreamMaxBitRate", UINT, attainable("ds")},
        {"UpstreamNoiseMargin", INT, margin("us")},
        {"DownstreamNoiseMargin", INT, margin("ds")},
        {"UpstreamAttenuation", INT, signal_attenuation("us")},
        {"DownstreamAttenuation", INT, signal_attenuation("ds")},
        {"Stats.ShowtimeStart", UINT, showtime_start},
        {"Stats.%s.ErroredSecs", UINT, count("es", "ds")},
        {"Stats.%s.SeverelyErroredSecs", UINT, count("ses", "ds")},
    },
    channel = {
        {"Status", STATUS, function(line) return state_of(line.state).upper_status end},
        {"LastChange", UINT, last_change},
        {"LowerLayers", PATH_LIST, function(line) return "Device.DSL.Line." .. line.i end},
        {"ActualInterleavingDelay", UINT, interleaving_delay},
        {"ACTINP", INT, actinp},
        {"UpstreamCurrRate", UINT, rate_of("us")},
        {"DownstreamCurrRate", UINT, rate_of("ds")},
        {"Stats.ShowtimeStart", UINT, showtime_start},
        {"Stats.%s.XTURCRCErrors", UINT, count("crc_total", "ds")},
        {"Stats.%s.XTUCCRCErrors", UINT, count("crc_total", "us")},
    },
    group = {
        {"Status", STATUS, function(group) return state_of(group.state).upper_status end},
        {"LowerLayers", PATH_LIST, function(group) return group.lower_layers end},
    },
    fast = {
        {"Status", STATUS, function(line) return state_of(line.state).status end},
        {"LastChange", UINT, last_change},
        {"LinkStatus", LINK_STATUS, function(line) return state_of(line.state).link_status end},
        {"CurrentProfile", STRING, profile_in(GFAST_PROFILES)},
        {"UpstreamMaxBitRate", UINT, attainable("us")},
        {"DownstreamMaxBitRate", UINT, attainable("ds")},
        {"UpstreamNoiseMargin", INT, margin("us")},
        {"DownstreamNoiseMargin", INT, margin("ds")},
        {"FEXTCANCELds", BOOL, fext_cancel("ds")},
        {"FEXTCANCELus", BOOL, fext_cancel("us")},
        {"Stats.ShowtimeStart", UINT, showtime_start},
        {"Stats.%s.ErroredSecs", UINT, count("es", "ds")},
        {"Stats.%s.SeverelyErroredSecs", UINT, count("ses", "ds")},
        {"Stats.%s.RTXUC", UINT, count("rtx_uncorrected_total", "ds")},
        {"TestParams.UpstreamCurrRate", UINT, rate_of("us")},
        {"TestParams.DownstreamCurrRate", UINT, rate_of("ds")},
    },
}

-- ---- options --------------------------------------------------------------------

local PERIODS = {total = "Total", showtime = "Showtime"}

-- The settings of opts: units (the merged factors) and period. Those of no
-- options are made once.
local DEFAULTS = {units = units.merge(nil), period = "Total"}
local function settings(opts)
    if opts == nil then return DEFAULTS end
    if type(opts) ~= "table" then error("luadsl.tr181: options must be a table", 3) end
    units.check(opts.units, "luadsl.tr181", 3)
    local period = PERIODS[opts.counters or "total"]
    if period == nil then error("luadsl.tr181: counters must be \"total\" or \"showtime\"", 3) end
    return {units = units.merge(opts.units), period = period}
end

-- The name of a row for a period.
local function name_of(row, period)
    local name = row[1]
    if find(name, "%s", 1, true) then return (name:gsub("%%s", period)) end
    return name
end

-- The full paths of an object's rows for instance i (nil: no instance
-- number) and a period, made once each: PATHS[key][i or 0][period].
local PATHS = {}
local function paths_of(object, i, period)
    local by_key = PATHS[object.key]
    if by_key == nil then by_key = {} PATHS[object.key] = by_key end
    local by_instance = by_key[i or 0]
    if by_instance == nil then by_instance = {} by_key[i or 0] = by_instance end
    local list = by_instance[period]
    if list == nil then
        local base = i and object.path:gsub("{i}", i) or object.path
        list = {}
        for j, row in ipairs(ROWS[object.key]) do list[j] = base .. name_of(row, period) end
        by_instance[period] = list
    end
    return list
end

-- ---- supported ------------------------------------------------------------------

function tr181.supported(opts)
    local period = settings(opts).period
    local list = {}
    for _, object in ipairs(OBJECTS) do
        for _, row in ipairs(ROWS[object.key]) do
            list[#list + 1] = {path = object.path .. name_of(row, period), type = row[2].type, access = "readOnly"}
        end
    end
    return list
end

-- ---- get ------------------------------------------------------------------------

local EMPTY = {}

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
    for n = 1, lines do
        local ov = queries.call("getOverviewStatus", n, "DS") or EMPTY
        local v = named[n] or EMPTY
        local line = {n = n, ov = ov, v = v, state = ov.STATE, fast = false, i = 0}
        if type(ov.MODE) == "string" then
            line.fast = find(ov.MODE, "G.fast", 1, true) == 1
        else
            line.fast = GFAST_ANY_PROFILE[v.profile] == true
        end
        local list = line.fast and fast or dsl
        list[#list + 1] = line
        line.i = #list
    end
    ctx.dsl_lines, ctx.fast_lines = dsl, fast
    if bonding.BONDING_STATUS == true then
        local group = {i = 1, state = bonding.STATE}
        if #fast == 0 then
            local channels = {}
            for i = 1, #dsl do channels[i] = "Device.DSL.Channel." .. i end
            group.lower_layers = concat(channels, ",")
        end
        ctx.group = group
    end
end

-- Whether any path under object path `base` can be asked for by prefix (a
-- partial path when whole, else a full parameter path).
local function may_hold(base, prefix, whole)
    if find(prefix, base, 1, true) == 1 then return true end
    return whole and find(base, prefix, 1, true) == 1
end

local OBJECT = {}
for _, object in ipairs(OBJECTS) do OBJECT[object.key] = object end

-- Adds the parameters of object instance i (source x) under prefix to out
-- (all: every one); values that do not fit the model go to report.
local function add_object(out, report, key, i, x, ctx, prefix, all, whole)
    local rows = ROWS[key]
    local paths = paths_of(OBJECT[key], i, ctx.period)
    local given = report.paths
    for j = 1, #rows do
        local path = paths[j]
        if all or (whole and find(path, prefix, 1, true) == 1) or path == prefix then
            local row = rows[j]
            local value = row[3](x, ctx)
            if type(value) == "string" then value = utf8.terminal(value) end
            if value ~= nil then
                local fact = row[2]
                local ok
                if fact.min and type(value) == "number" then -- the integers, inline: most values are
                    ok = value == floor(value) and value >= fact.min and value <= fact.max
                else
                    ok = fits(fact, value)
                end
                if ok then
                    out[path] = value
                    given[#given + 1] = path
                else
                    report.out_of_range = report.out_of_range + 1
                    report.out_of_range_paths[#report.out_of_range_paths + 1] = path
                end
            end
        end
    end
end

function tr181.get(prefix, opts)
    if type(prefix) ~= "string" then error("luadsl.tr181: the path must be a string", 2) end
    local chosen = settings(opts)
    local out, report = {}, {out_of_range = 0, out_of_range_paths = {}, paths = {}}
    local whole = prefix == "" or sub(prefix, -1) == "."
    if not (may_hold("Device.DSL.", prefix, whole) or may_hold("Device.FAST.", prefix, whole)) then
        return out, report
    end
    local all = prefix == "" or prefix == "Device."
    local ctx = {units = chosen.units, period = chosen.period, dsl_lines = EMPTY, fast_lines = EMPTY, group = false}
    read_line(ctx)
    add_object(out, report, "dsl", nil, ctx, ctx, prefix, all, whole)
    for _, line in ipairs(ctx.dsl_lines) do add_object(out, report, "line", line.i, line, ctx, prefix, all, whole) end
    for _, line in ipairs(ctx.dsl_lines) do
        add_object(out, report, "channel", line.i, line, ctx, prefix, all, whole)
    end
    if ctx.group then add_object(out, report, "group", 1, ctx.group, ctx, prefix, all, whole) end
    for _, line in ipairs(ctx.fast_lines) do add_object(out, report, "fast", line.i, line, ctx, prefix, all, whole) end
    return out, report
end

return tr181
