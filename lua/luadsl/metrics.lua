-- luadsl.metrics: the line's state as metrics for Prometheus, as exposition
-- text (version 0.0.4) or through a Lua node exporter's metric() function.
--
--   local metrics = require "luadsl.metrics"
--   io.write(metrics.render())                     -- one scrape, one-shot
--   io.write(metrics.render({units = {rate = 1}}))
--   local c = metrics.collector({units = {}})      -- long-lived: pauses failing queries
--   c:report(metric)                               -- one scrape through metric(name, type)
--   io.write(c:render())
--   for _, f in ipairs(metrics.collect()) do ... end
--
-- Needs: the module's table `luadsl` (a scrape requires "libluadsl" when
-- no one has), luadsl.queries (the calls), luadsl.values and luadsl.keys (the named rows
-- of the two value lists), luadsl.units (the scale factors), luadsl.utf8,
-- luadsl.health (the findings of dsl_health_finding).
--
-- Families are per line (label `line`) where the query is, and per
-- direction (label `direction`, "down" or "up") where the value is. States
-- are state sets (1 for the current state, 0 for every other known one),
-- cumulative counts are counters (`_total`), everything else is a gauge.
--
-- Units: the module passes rates, times, margins, lengths and losses as the
-- status library delivers them. opts.units holds one factor per kind (see
-- luadsl.units) that turns such a value into the base unit its family name
-- carries; the defaults are the simulated line's units.
--
-- The calls of a scrape: the overview of line 1 first. When it gives nothing
-- (the status library does not answer) the line is reported down and no
-- other query is asked. Otherwise bonding and the two value lists (which also
-- give the line count), per line the overview (line 2), expected performance,
-- diagnosis, long-time statistics and spectrum, the DPM control state and,
-- when that answers, the current slot and error text, and the equipment. A
-- collector (metrics.collector) also pauses a query that keeps failing while
-- the overview answers: 1, 2, 4 ... at most 60 minutes, reported as not ok
-- meanwhile; a change of the line state asks everything again.
--
-- A scrape remembers the one before: a line seen once stays reported while
-- its overview answers (a bonded pair's line 2 that drops gives dsl_up 0),
-- and the start of a showtime stays the same number throughout it. The
-- collector keeps that memory; a one-shot scrape reads it from the text it
-- wrote last time (opts.previous). On single precision the start, which
-- that Lua cannot hold as a number, is a sample of its text.
--
-- Options: units (factors by kind), lines (1 or 2; by default
-- luadsl.queries.line_count of the fetched bonding and value lists, or the
-- lines remembered), clock (a function giving seconds, or whole days and
-- seconds into the day; default metrics.utc_clock, which single precision
-- holds), previous (the exposition text written by the scrape before, for a
-- one-shot scrape), titles and words (the device's texts by id, for
-- luadsl.values where its native text helper is not installed). A bad
-- option raises an error, and so does a scrape when the module libluadsl is
-- not loaded and cannot be; nothing else here raises.

local queries = require "luadsl.queries"
local utf8 = require "luadsl.utf8"
local units = require "luadsl.units"
local values = require "luadsl.values"
local keys = require "luadsl.keys"

local metrics = {}

metrics.DEFAULT_UNITS = units.DEFAULT

-- Outside texts in labels are cut to this many bytes (whole characters).
metrics.LABEL_MAX = 64

local format, concat, gsub, find = string.format, table.concat, string.gsub, string.find
local floor, huge = math.floor, math.huge
local number_text = require("luadsl.number").text
-- Single-precision numbers (the device's Lua): 2^24 + 1 is not held there.
local SINGLE = require("luadsl.number").SINGLE

-- ---- families -----------------------------------------------------------------
-- In output order: name, type, help. The kind whose factor scales a family's
-- values is that of the keys or named values it is fed by (luadsl.keys).

local WINDOW_24H = "in the last 24 hourly slots (the current hour so far and the 23 before it)"
local FAMILIES = {
    {"dsl_up", "gauge", "1 when the line is in showtime (STATE SHOWTIME), else 0 (also when the overview query " ..
        "gives no data)"},
    {"dsl_line_state", "gauge", "1 for the line's current state, 0 for every other known state"},
    {"dsl_line_info", "gauge", "Always 1: the line's operating mode and annex as labels (only in showtime, when " ..
        "both are known)"},
    {"dsl_showtime_seconds", "gauge", "Time in showtime, 0 out of showtime"},
    {"dsl_showtime_start_timestamp_seconds", "gauge", "Start time of the current showtime in seconds since the " ..
        "epoch (only in showtime; the same value throughout one showtime)"},
    {"dsl_time_in_state_seconds", "gauge", "Time in the current line state"},
    {"dsl_actual_data_rate_bytes_per_second", "gauge", "Actual data rate of the line, 0 out of showtime (none in " ..
        "showtime without a reading)"},
    {"dsl_attainable_data_rate_bytes_per_second", "gauge", "Attainable data rate (negotiated values)"},
    {"dsl_max_data_rate_bytes_per_second", "gauge", "Maximum data rate (negotiated values)"},
    {"dsl_snr_margin_decibels", "gauge", "SNR margin (negotiated values)"},
    {"dsl_attenuation_decibels", "gauge", "Line attenuation (negotiated values)"},
    {"dsl_signal_attenuation_decibels", "gauge", "Signal attenuation (negotiated values)"},
    {"dsl_interleave_delay_seconds", "gauge", "Interleave delay (negotiated values; left out while below 1 of " ..
        "the row's unit)"},
    {"dsl_inp", "gauge", "Impulse noise protection (negotiated values), as the status library delivers it"},
    {"dsl_transmit_power_dbm", "gauge", "Transmit power in dBm (negotiated values)"},
    {"dsl_errored_seconds_total", "counter", "Errored seconds (error counters)"},
    {"dsl_severely_errored_seconds_total", "counter", "Severely errored seconds (error counters)"},
    {"dsl_crc_errors_total", "counter", "Uncorrectable (CRC) errors (error counters)"},
    {"dsl_retransmission_corrected_total", "counter", "Errors corrected by retransmission (error counters, " ..
        "only where the line retransmits)"},
    {"dsl_retransmission_uncorrected_total", "counter", "Errors retransmission could not correct (error " ..
        "counters, only where the line retransmits)"},
    {"dsl_bonding_state", "gauge", "1 for the bonding group's current line state, 0 for every other known state"},
    {"dsl_bonding_active", "gauge", "1 when bonding is active, else 0"},
    {"dsl_bonding_ports", "gauge", "Number of ports the bonding information reports"},
    {"dsl_bonding_port_state", "gauge", "1 for each reported port's current state, 0 for every other known state"},
    {"dsl_bonding_data_rate_bytes_per_second", "gauge", "Actual data rate of the bonding group, 0 out of " ..
        "showtime"},
    {"dsl_line_length_estimate_meters", "gauge", "Estimated line length (only when the library gives an " ..
        "estimate)"},
    {"dsl_expected_available", "gauge", "1 when an expected performance is available, else 0"},
    {"dsl_expected_data_rate_bytes_per_second", "gauge", "Expected actual data rate (only while available)"},
    {"dsl_expected_margin_decibels", "gauge", "Expected noise margin (only while available)"},
    {"dsl_expected_delay_seconds", "gauge", "Expected delay, downstream (only while available)"},
    {"dsl_expected_inp", "gauge", "Expected impulse noise protection, downstream, as the status library " ..
        "delivers it after the module's division by 10 (only while available)"},
    {"dsl_expected_analysis_code", "gauge", "Analysis code of the expected performance, as the status library " ..
        "delivers it (only while available)"},
    {"dsl_cable_echo_status", "gauge", "Status code of the cable diagnosis' echo measurement, as the status " ..
        "library delivers it"},
    {"dsl_cable_fault_distance_meters", "gauge", "Distance at which the cable diagnosis found the cable not in " ..
        "order"},
    {"dsl_cable_measurement_age_seconds", "gauge", "Time since the cable diagnosis measured"},
    {"dsl_resyncs_last_hour", "gauge", "Resynchronisations in the last complete hour"},
    {"dsl_resyncs_last_24h", "gauge", "Resynchronisations " .. WINDOW_24H},
    {"dsl_software_retrains_last_hour", "gauge", "Software retrains in the last complete hour"},
    {"dsl_software_retrains_last_24h", "gauge", "Software retrains " .. WINDOW_24H},
    {"dsl_crc_errors_last_hour", "gauge", "CRC errors in the last complete hour"},
    {"dsl_crc_errors_last_24h", "gauge", "CRC errors " .. WINDOW_24H},
    {"dsl_retransmission_uncorrected_last_hour", "gauge", "Errors retransmission could not correct in the last " ..
        "complete hour (only where the line retransmits)"},
    {"dsl_retransmission_uncorrected_last_24h", "gauge", "Errors retransmission could not correct " .. WINDOW_24H ..
        " (only where the line retransmits)"},
    {"dsl_noise_margin_min_last_hour_decibels", "gauge", "Lowest noise margin in the last complete hour"},
    {"dsl_spectrum_pilot_tones", "gauge", "Number of pilot tones (in showtime)"},
    {"dsl_spectrum_rfi_tones", "gauge", "Number of tones with detected radio-frequency interference (in showtime)"},
    {"dsl_bridge_taps", "gauge", "Number of bridge taps the spectrum analysis reports (in showtime)"},
    {"dsl_bridge_tap_loss", "gauge", "Aggregate loss of the reported bridge taps, in the unit of the status " ..
        "library's loss reference"},
    {"dsl_dpm_control_state", "gauge", "1 for the DPM measurement control's current state, 0 for every other " ..
        "known state"},
    {"dsl_dpm_control_info", "gauge", "Always 1: the DPM measurement control's error text as a label"},
    {"dsl_dpm_measurement_enabled", "gauge", "DPM measurement enabled flag of the current slot"},
    {"dsl_dpm_measurement_seconds", "gauge", "Time of the current DPM measurement"},
    {"dsl_dpm_sync_losses", "gauge", "Sync losses in the current DPM measurement"},
    {"dsl_dpm_crc_errors", "gauge", "CRC errors in the current DPM measurement"},
    {"dsl_dpm_data_rate_bytes_per_second", "gauge", "Data rate in the current DPM measurement"},
    {"dsl_dpm_snr_margin_decibels", "gauge", "SNR margin in the current DPM measurement"},
    {"dsl_dpm_snr", "gauge", "SNR in the current DPM measurement, as the status library delivers it"},
    {"dsl_dpm_plc_devices", "gauge", "Number of power-line devices with the flag in the current DPM measurement"},
    {"dsl_atuc_info", "gauge", "Always 1: the exchange's vendor, its version, the DP version and the DSLAM id " ..
        "as labels (only while line 1 is in showtime)"},
    {"dsl_health_finding", "gauge", "1 for the severity of each finding of the line health (luadsl.health, " ..
        "docs/health.md) that holds now, none when it does not"},
    {"dsl_collector_query_ok", "gauge", "1 when the query gave data, 0 when it was asked and gave an empty table " ..
        "or failed, or is paused after failing; absent when not asked (the status library silent)"},
}

-- Value-list families: family -> name in luadsl.values. Gauges per side.
local VALUE_GAUGES = {
    {"dsl_attainable_data_rate_bytes_per_second", "attainable_rate"},
    {"dsl_max_data_rate_bytes_per_second", "max_rate"},
    {"dsl_snr_margin_decibels", "snr_margin"},
    {"dsl_attenuation_decibels", "attenuation"},
    {"dsl_signal_attenuation_decibels", "signal_attenuation"},
    {"dsl_interleave_delay_seconds", "latency"},
    {"dsl_inp", "inp"},
    {"dsl_transmit_power_dbm", "tx_power"},
}
-- Counters from the error counters' totals.
local VALUE_COUNTERS = {
    {"dsl_errored_seconds_total", "es"},
    {"dsl_severely_errored_seconds_total", "ses"},
    {"dsl_crc_errors_total", "crc_total"},
    {"dsl_retransmission_corrected_total", "rtx_corrected_total"},
    {"dsl_retransmission_uncorrected_total", "rtx_uncorrected_total"},
}

-- What a family takes of a key's value: the value itself (the default), a
-- flag as 1 or 0, the last complete hour or the sum of an hourly list (both
-- of the list values' kind), or the number of a list's entries (no kind).
local function number(v)
    if type(v) == "number" then return v end
    if v == true then return 1 end
    if v == false then return 0 end
    return nil
end
-- Sum of the values (entry 3) of an hourly list; nil without a list.
local function hourly_sum(list)
    if type(list) ~= "table" then return nil end
    local sum = 0
    for i = 1, #list do sum = sum + list[i][3] end
    return sum
end
-- The value of the last complete hour: entry 2 (entry 1 is the current hour).
local function last_hour(list)
    local entry = type(list) == "table" and list[2]
    return entry and entry[3] or nil
end
local function entries(list)
    if type(list) == "table" then return #list end
    return nil
end
local HAS_NO_KIND = {[entries] = true}

-- Families fed by keys of the keyed queries: per query, {family, key (a path
-- as luadsl.keys writes it), what of its value} in the order their samples
-- are added. The sample's direction is the key's (luadsl.keys): a key of a
-- fixed direction has it whatever call gave it, a key of the asked direction
-- that of its call, a key without one none.
local FROM_KEYS = {
    overview = {
        {"dsl_showtime_seconds", "SHOWTIME"},
        {"dsl_time_in_state_seconds", "TIME_IN_STATE"},
        {"dsl_actual_data_rate_bytes_per_second", "ACT_DATA_RATE_DS"},
        {"dsl_actual_data_rate_bytes_per_second", "ACT_DATA_RATE_US"},
    },
    expected = {
        {"dsl_expected_data_rate_bytes_per_second", "EXPECTED_ACTUAL_DR"},
        {"dsl_expected_margin_decibels", "EXPECTED_MARGIN"},
        {"dsl_expected_delay_seconds", "EXPECTED_DELAY"},
        {"dsl_expected_inp", "EXPECTED_INP"},
        {"dsl_expected_analysis_code", "EXPECTED_ANALYSIS"},
    },
    diagnosis = {
        {"dsl_cable_echo_status", "MEASURE_ECHO_STATUS"},
        {"dsl_cable_fault_distance_meters", "CABLE_NOK_DISTANCE"},
        {"dsl_cable_measurement_age_seconds", "TIME_SINCE_MEASUREMENT"},
    },
    longtime = {
        {"dsl_resyncs_last_hour", "DAY_PER_HOUR_STAT_RESYNC", last_hour},
        {"dsl_resyncs_last_24h", "DAY_PER_HOUR_STAT_RESYNC", hourly_sum},
        {"dsl_software_retrains_last_hour", "DAY_PER_HOUR_STAT_SW_RETRAIN", last_hour},
        {"dsl_software_retrains_last_24h", "DAY_PER_HOUR_STAT_SW_RETRAIN", hourly_sum},
        {"dsl_crc_errors_last_hour", "DAY_PER_HOUR_STAT_CRC", last_hour},
        {"dsl_crc_errors_last_24h", "DAY_PER_HOUR_STAT_CRC", hourly_sum},
        {"dsl_retransmission_uncorrected_last_hour", "DAY_PER_HOUR_STAT_RTX_UNCORRECTED", last_hour},
        {"dsl_retransmission_uncorrected_last_24h", "DAY_PER_HOUR_STAT_RTX_UNCORRECTED", hourly_sum},
        {"dsl_noise_margin_min_last_hour_decibels", "DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN", last_hour},
    },
    spectrum = {
        {"dsl_spectrum_pilot_tones", "PILOT_VALUES", entries},
        {"dsl_spectrum_rfi_tones", "DETECTED_RFI_VALUES", entries},
        {"dsl_bridge_taps", "BRIDGE_TAPS.STATS.TOTAL_BTS"},
        {"dsl_bridge_tap_loss", "BRIDGE_TAPS.STATS.AGGR_LOSS_DS"},
        {"dsl_bridge_tap_loss", "BRIDGE_TAPS.STATS.AGGR_LOSS_US"},
    },
    bonding = {
        {"dsl_bonding_active", "BONDING_STATUS", number},
        {"dsl_bonding_ports", "PORTS"},
        {"dsl_bonding_data_rate_bytes_per_second", "ACT_DATA_RATE_DS"},
        {"dsl_bonding_data_rate_bytes_per_second", "ACT_DATA_RATE_US"},
        {"dsl_line_length_estimate_meters", "LINE_LENGTH_ESTIMATE"},
    },
    dpm = {
        {"dsl_dpm_measurement_enabled", "DPM_MEAS_ENABLED"},
        {"dsl_dpm_measurement_seconds", "DPM_MEAS_TIME"},
        {"dsl_dpm_sync_losses", "DPM_DSL_SYNCLOSS"},
        {"dsl_dpm_crc_errors", "DPM_DSL_CRC_DS"},
        {"dsl_dpm_data_rate_bytes_per_second", "DPM_DSL_DATARATE_DS"},
        {"dsl_dpm_snr_margin_decibels", "DPM_DSL_SNR_MARGIN_DS"},
        {"dsl_dpm_snr", "DPM_DSL_SNR"},
    },
}

-- FROM_KEYS made ready, per query and call: FEEDS[query].one for a query of
-- which one call is read (the DS call), FEEDS[query].ds and .us for each of
-- its two calls where both are read: a key of a fixed direction is taken
-- from its own direction's call only, a key without direction from the DS
-- call. Each {family, key (the path's first part), rest (its further parts,
-- nil for none), read (nil: the value itself), label (direction label, nil
-- for none), kind}.
local DIRECTION_LABEL = {ds = "down", us = "up"}
local FEEDS = {}
for query, list in pairs(FROM_KEYS) do
    FEEDS[query] = {one = {}, ds = {}, us = {}}
    for _, f in ipairs(list) do
        local d = keys.QUERIES[query][f[2]]
        if d == nil then error("luadsl.metrics: luadsl.keys describes no key " .. f[2] .. " of " .. query) end
        local parts = {}
        for part in f[2]:gmatch("[^%.]+") do parts[#parts + 1] = part end
        local key = table.remove(parts, 1)
        for call, calls in pairs(FEEDS[query]) do
            local dir = call == "us" and "us" or "ds"
            local side = d.direction == "asked" and dir or d.direction
            if call == "one" or side == dir or (side == nil and dir == "ds") then
                calls[#calls + 1] = {family = f[1], key = key, rest = parts[1] and parts or nil, read = f[3],
                                     label = side and DIRECTION_LABEL[side], kind = not HAS_NO_KIND[f[3]] and d.kind}
            end
        end
    end
end

metrics.FAMILIES = {}
local UNIT_OF, FED = {}, {}
local function fed_by(family, kind, what)
    if FED[family] and UNIT_OF[family] ~= kind then
        error("luadsl.metrics: " .. family .. " is fed by values of two unit kinds (" .. what .. ")")
    end
    FED[family], UNIT_OF[family] = true, kind
end
for _, list in ipairs({VALUE_GAUGES, VALUE_COUNTERS}) do
    for _, vf in ipairs(list) do fed_by(vf[1], keys.VALUES[vf[2]].kind, vf[2]) end
end
for query, calls in pairs(FEEDS) do
    for _, f in ipairs(calls.one) do fed_by(f.family, f.kind or nil, query .. " " .. f.key) end
end
for i, f in ipairs(FAMILIES) do
    metrics.FAMILIES[i] = {name = f[1], type = f[2], help = f[3], unit = UNIT_OF[f[1]]}
end

-- Known states of the state sets: the words of the line's and the port's
-- state (luadsl.keys). The DPM control words are those the simulated line
-- uses; another word still gets a sample of its own.
metrics.LINE_STATES = keys.QUERIES.overview.STATE.words
metrics.PORT_STATES = keys.QUERIES.bonding.PORT_STATE_LIST.words
metrics.DPM_CONTROL_STATES = {"RUNNING", "WAITING_FOR_SHOWTIME"}

-- ---- options ------------------------------------------------------------------

local function check_options(opts)
    if opts == nil then return {} end
    if type(opts) ~= "table" then error("luadsl.metrics: options must be a table", 3) end
    units.check(opts.units, "luadsl.metrics", 3)
    if opts.lines ~= nil and opts.lines ~= 1 and opts.lines ~= 2 then
        error("luadsl.metrics: lines must be 1 or 2", 3)
    end
    if opts.clock ~= nil and type(opts.clock) ~= "function" then
        error("luadsl.metrics: clock must be a function", 3)
    end
    if opts.previous ~= nil and type(opts.previous) ~= "string" then
        error("luadsl.metrics: previous must be a text (an exposition written before)", 3)
    end
    for _, name in ipairs({"titles", "words"}) do
        if opts[name] ~= nil and type(opts[name]) ~= "table" then
            error("luadsl.metrics: " .. name .. " must be a table", 3)
        end
    end
    return opts
end

local function has_data(v)
    if type(v) == "table" then return next(v) ~= nil end
    return v ~= nil
end

-- ---- what a scrape remembers of the one before -------------------------------------
-- The lines seen (a bonded pair's line 2 stays reported, dsl_up 0, when it
-- drops out of the bonding and the value lists) and the start of each line's
-- showtime. A collector keeps its memory; a one-shot scrape reads it from
-- the exposition written before (opts.previous).

-- The start of a showtime is the clock's time less the showtime the line
-- reports. The two are read a moment apart and each is whole seconds, so
-- their difference moves by a second now and then; a start within this many
-- seconds of the one remembered (and one more per 1000 s of showtime, for a
-- device clock that runs a little fast or slow) is the same showtime.
local START_SLACK, START_DRIFT = 2, 1000

-- Times are whole days since 1970 and seconds into the day: single
-- precision holds both to the second (a time of today in seconds it holds
-- to 128 s). A clock gives seconds, or days and seconds.
local DAY = 86400
local function days_seconds(clock)
    local days, seconds = (clock or os.time)()
    if seconds ~= nil then return days, seconds end
    local d = floor(days / DAY)
    return d, days - d * DAY
end
-- days and seconds with the seconds brought into the day.
local function normal(days, seconds)
    local k = floor(seconds / DAY)
    return days + k, seconds - k * DAY
end
-- The text of a time, digit by digit: days * 86400 + seconds as
-- (days's hundreds * 864) ten-thousands and the rest, every part held.
local function time_text(days, seconds)
    local high = floor(days / 100)
    local rest = (days - high * 100) * DAY + seconds
    local carry = floor(rest / 10000)
    high = high * 864 + carry
    rest = rest - carry * 10000
    if high == 0 then return format("%.0f", rest) end
    return format("%.0f%04.0f", high, rest)
end
metrics.time_text = time_text
-- A time's text read back as days and seconds, digit by digit.
local function time_of(text)
    if type(text) ~= "string" or not text:find("^%d+$") or #text > 12 then return nil end
    local days, rest = 0, 0
    for k = 1, #text do
        rest = rest * 10 + (text:byte(k) - 48)
        local q = floor(rest / DAY)
        rest = rest - q * DAY
        days = days * 10 + q
    end
    return days, rest
end

local function new_memory()
    return {lines = nil, start = {}}
end

-- The memory an exposition written by this module holds (metrics.format):
-- the lines it reported and the start of each line's showtime.
function metrics.memory_of(text)
    local memory = new_memory()
    if type(text) ~= "string" then return memory end
    for line, value in text:gmatch('\ndsl_showtime_start_timestamp_seconds{line="(%d)"} (%S+)') do
        local days, seconds = time_of(value)
        if days then memory.start[tonumber(line)] = {days, seconds} end
    end
    for line in text:gmatch('\ndsl_up{line="(%d)"} ') do
        local l = tonumber(line)
        if memory.lines == nil or l > memory.lines then memory.lines = l end
    end
    return memory
end

-- The start of line l's showtime of s seconds at time now ({days,
-- seconds}), the remembered one while it is the same showtime; nil out of
-- showtime. As a sample value: a number where this Lua holds it to the
-- second, else its text.
local function showtime_start(memory, l, s, now)
    if type(s) ~= "number" or s <= 0 or now == nil then
        memory.start[l] = nil
        return nil
    end
    local days, seconds = normal(now[1], now[2] - floor(s))
    local known = memory.start[l]
    if known and math.abs((days - known[1]) * DAY + seconds - known[2]) <= START_SLACK + s / START_DRIFT then
        days, seconds = known[1], known[2]
    end
    memory.start[l] = {days, seconds}
    if SINGLE then return time_text(days, seconds) end
    return days * DAY + seconds
end

-- ---- pauses of failing queries ----------------------------------------------------
-- A collector's memory between scrapes: per query key ("dpm", "spectrum1",
-- ...) the failures in a row and the time before which it is not asked.

local PAUSE_FIRST, PAUSE_MAX = 60, 3600

local Pauses = {}
Pauses.__index = Pauses

-- The system's time as whole days since 1970 and seconds into the day (UTC),
-- two numbers that single precision holds to the second: os.time() there
-- moves in steps of 128 s.
function metrics.utc_clock()
    local t = os.date("!*t")
    local y = t.year - 1
    local days = 365 * (t.year - 1970) + floor(y / 4) - floor(y / 100) + floor(y / 400) - 477 + t.yday - 1
    return days, t.hour * 3600 + t.min * 60 + t.sec
end

-- A pauses' clock: seconds since its first reading, from a clock giving
-- seconds, or days and seconds (utc_clock). The days are counted from a
-- start moved forward by whole EPOCH_DAYS when it lies twice that far back,
-- so that the seconds stay below 2^24 (exact on single precision) however
-- long the process lives.
local EPOCH_DAYS = 64
local function elapsed(pauses)
    local days, seconds = pauses.clock()
    if seconds == nil then return days end
    if pauses.day0 == nil then pauses.day0 = days end
    local ahead = days - pauses.day0
    if ahead >= 2 * EPOCH_DAYS then
        local moved = (floor(ahead / EPOCH_DAYS) - 1) * EPOCH_DAYS
        pauses.day0 = pauses.day0 + moved
        for _, f in pairs(pauses.failing) do f.next = f.next - moved * 86400 end
    end
    return (days - pauses.day0) * 86400 + seconds
end

local function new_pauses(clock)
    return setmetatable({clock = clock or metrics.utc_clock, failing = {}, state = nil, lines = nil}, Pauses)
end

-- True when the query may be asked now.
function Pauses:open(key)
    local f = self.failing[key]
    return f == nil or self.now >= f.next
end

-- What the query gave when asked: ok (true/false).
function Pauses:result(key, ok)
    if ok then
        self.failing[key] = nil
        return
    end
    local f = self.failing[key] or {count = 0}
    f.count = f.count + 1
    local pause = PAUSE_FIRST * 2 ^ (f.count - 1)
    if pause > PAUSE_MAX then pause = PAUSE_MAX end
    f.next = self.now + pause
    self.failing[key] = f
end

-- A new line state asks everything again.
function Pauses:saw_state(state)
    if state ~= self.state then self.failing = {} end
    self.state = state
end

-- ---- reading the line -----------------------------------------------------------

local BY_NAME = queries.BY_NAME
local call = queries.call

-- Asks a group of calls under key, unless paused: ask() gives the results,
-- ok(results...) says whether they count as an answer. r.asked[key] is set
-- either way: a paused query's last answer was a failure.
local function asked(r, pauses, key, ask, ok)
    r.asked[key] = true
    if pauses and not pauses:open(key) then return nil end
    local a, b, c = ask()
    if pauses then pauses:result(key, ok(a, b, c)) end
    return a, b, c
end

local function both(a, b) return has_data(a) and has_data(b) end
local function is_text(s) return type(s) == "string" end

-- The DPM control state first: a text when the library answers, a table
-- when it does not; then the current slot and the error text.
local function ask_dpm()
    local state = call("getDpmStatus", "UI_CTRL_STATE")
    if type(state) ~= "string" then return {UI_CTRL_STATE = state} end
    return {UI_CTRL_STATE = state, CRNT = call("getDpmStatus", "CRNT"), UI_ERROR = call("getDpmStatus", "UI_ERROR")}
end

local function line_results(r, pauses, l, per)
    local function one(name, dir) return call(BY_NAME[name].fn, l, dir) end
    if l > 1 then
        per.overview = asked(r, pauses, "overview" .. l, function() return one("overview", "DS") end, has_data)
    end
    local eds, eus = asked(r, pauses, "expected" .. l,
                           function() return one("expected", "DS"), one("expected", "US") end, both)
    per.expected = {DS = eds, US = eus}
    per.diagnosis = asked(r, pauses, "diagnosis" .. l, function() return one("diagnosis", "DS") end, has_data)
    local lds, lus = asked(r, pauses, "longtime" .. l,
                           function() return one("longtime", "DS"), one("longtime", "US") end, both)
    per.longtime = {DS = lds, US = lus}
    per.spectrum = asked(r, pauses, "spectrum" .. l, function() return one("spectrum", "DS") end, has_data)
end

-- The module's table: loaded here when no one has loaded it yet. Without it
-- every query would give nothing and the line would look down.
local function need_module()
    local ok, err = queries.load_module()
    if not ok then
        error("luadsl.metrics: the module libluadsl is not loaded and cannot be loaded (" ..
              tostring(err or "it set no table luadsl") .. "): no metrics without it", 3)
    end
end

-- The query results of one scrape, as the module returns them:
-- {lines = n, silent = true|nil, now = {days, seconds}, asked = {[key] = true},
-- bonding = t, negotiated = list, errors = list, equipment = t, dpm = {CRNT
-- = t, UI_CTRL_STATE = s, UI_ERROR = s}, line = {[l] = {overview = t,
-- diagnosis = t, spectrum = t, expected = {DS = t, US = t}, longtime = {DS =
-- t, US = t}}}, memory = m}. A call not asked, or that raised, leaves nil.
-- The line count is the largest of what the bonding and the value lists
-- say and the lines remembered, as long as the remembered line's overview
-- still answers.
local function fetch(opts, pauses, memory)
    need_module()
    memory = memory or new_memory()
    local r = {line = {}, asked = {}, memory = memory}
    local first = call(BY_NAME.overview.fn, 1, "DS")
    r.now = {days_seconds(opts.clock or metrics.utc_clock)}
    r.line[1] = {overview = first}
    if not has_data(first) then
        r.silent = true
        r.lines = opts.lines or memory.lines or 1
        for l = 2, r.lines do r.line[l] = {} end
        return r
    end
    if pauses then pauses:saw_state(first.STATE) end
    r.bonding = asked(r, pauses, "bonding", function() return call("getBondedInfo", 1, "DS") end, has_data)
    r.negotiated = asked(r, pauses, "negotiated", function() return call("getNegotiatedValues") end, has_data)
    r.errors = asked(r, pauses, "errors", function() return call("getErrorCounters") end, has_data)
    local counted = queries.line_count(r.bonding or {}, r.negotiated or {}, r.errors or {})
    r.lines = opts.lines or math.max(counted, memory.lines or 1)
    for l = 1, r.lines do
        r.line[l] = r.line[l] or {}
        line_results(r, pauses, l, r.line[l])
    end
    if not opts.lines and r.lines > counted and not has_data(r.line[r.lines].overview) then
        r.lines = counted
    end
    memory.lines = r.lines
    r.dpm = asked(r, pauses, "dpm", ask_dpm, function(d) return is_text(d.UI_CTRL_STATE) end) or {}
    r.equipment = asked(r, pauses, "equipment", function() return call("getEquipmentInfo", 1, "DS") end, has_data)
    return r
end

-- The results of one scrape, one-shot: nothing is paused (see
-- metrics.collector for a process that scrapes again and again); what it
-- remembers comes from opts.previous.
function metrics.fetch(opts)
    opts = check_options(opts)
    return fetch(opts, nil, metrics.memory_of(opts.previous))
end

-- ---- building the families --------------------------------------------------------

-- Label sets. A sample's labels are a list {name, value, name, value, ...}.
-- The sets that recur on every scrape are made once here, and their text in
-- the exposition is written once (field `text`); sets with outside texts
-- are made per scrape.
local LINES = 2
local NO_LABELS = {}
local BY_LINE, BY_LINE_DIR, BY_DIR, BY_QUERY, BY_FLAG = {}, {}, {}, {}, {}
local LINE_STATE_SETS, BONDING_STATE_SETS, DPM_STATE_SETS, PORT_STATE_SETS = {}, {}, {}, {}
for l = 1, LINES do
    local line = tostring(l)
    BY_LINE[l] = {"line", line}
    BY_LINE_DIR[l] = {down = {"line", line, "direction", "down"}, up = {"line", line, "direction", "up"}}
    LINE_STATE_SETS[l] = {}
    for i, s in ipairs(metrics.LINE_STATES) do LINE_STATE_SETS[l][i] = {"line", line, "state", s} end
end
local BONDING_STATES = keys.QUERIES.bonding.STATE.words
for i, s in ipairs(BONDING_STATES) do BONDING_STATE_SETS[i] = {"state", s} end
for i, s in ipairs(metrics.DPM_CONTROL_STATES) do DPM_STATE_SETS[i] = {"state", s} end
BY_DIR.down, BY_DIR.up = {"direction", "down"}, {"direction", "up"}
-- The calls of the two directions.
local CALLS = {{"DS", "ds"}, {"US", "us"}}
-- A named value's sides (luadsl.keys) with their labels: {side, label}.
for _, list in ipairs({VALUE_GAUGES, VALUE_COUNTERS}) do
    for _, vf in ipairs(list) do
        vf.sides = {}
        for i, side in ipairs(keys.VALUES[vf[2]].sides) do vf.sides[i] = {side, DIRECTION_LABEL[side]} end
    end
end
local QUERY_NAMES = {}
for _, q in ipairs(queries.LIST) do QUERY_NAMES[#QUERY_NAMES + 1] = q.name end
for _, name in ipairs(QUERY_NAMES) do
    BY_QUERY[name] = {all = {"query", name}}
    for l = 1, LINES do BY_QUERY[name][l] = {"query", name, "line", tostring(l)} end
end
local PLC_FLAGS = {{"interfering", "DPM_PLC_DEVICE_INTERFERING"}, {"configurable", "DPM_PLC_DEVICE_CONFIGURABLE"},
                   {"configured", "DPM_PLC_DEVICE_CONFIGURED"}, {"lost", "DPM_PLC_DEVICE_LOST"}}
for _, flag in ipairs(PLC_FLAGS) do BY_FLAG[flag[1]] = {"flag", flag[1]} end
local MAX_PORTS = 8
for p = 1, MAX_PORTS do
    PORT_STATE_SETS[p] = {}
    for i, s in ipairs(metrics.PORT_STATES) do PORT_STATE_SETS[p][i] = {"port", tostring(p), "state", s} end
end

-- The samples of one scrape: a builder with add(name, value, labels) and
-- the rows by family (a flat list value, labels, value, labels, ... of
-- length n). The rows' tables are the same from build to build: what a build
-- gives is read before the next one.
local ROWS = {}
for _, f in ipairs(metrics.FAMILIES) do ROWS[f.name] = {n = 0} end
-- The divisor of each factor: a tenth or a thousandth scales by dividing
-- (units.divisor). Those of the default factors (no units option, the
-- usual scrape) are made once.
local default_factors, default_divisors
local function divisors_of(factors)
    local divisors = {}
    for kind, factor in pairs(factors) do divisors[kind] = units.divisor(factor) end
    return divisors
end
local function factors_of(u)
    if u ~= nil then
        local factors = units.merge(u)
        return factors, divisors_of(factors)
    end
    if default_factors == nil then
        default_factors = units.merge(nil)
        default_divisors = divisors_of(default_factors)
    end
    return default_factors, default_divisors
end

local function new_samples(factors, divisors)
    local out = {}
    local function add(name, value, labels)
        if type(value) ~= "number" then
            -- a text stands for a number this Lua does not hold (a time on
            -- single precision): written as it is
            if type(value) ~= "string" or UNIT_OF[name] then return end
        end
        local kind = UNIT_OF[name]
        if kind then
            local d = divisors[kind]
            if d then value = value / d else value = value * factors[kind] end
        end
        local rows = out[name]
        if rows == nil then
            rows = ROWS[name]
            rows.n = 0
            out[name] = rows
        end
        local n = rows.n
        rows[n + 1] = value
        rows[n + 2] = labels
        rows.n = n + 2
    end
    return out, add
end

-- A state set: 1 for `current`, 0 for the other known states (sets made
-- above, labels ending in the state), and a sample of its own with 1 for a
-- word that is not among them. The known states are one row of their
-- family: the group of sets with the index of the current state (0: none
-- known), written out as one sample per state.
local INDEX_OF = {}
local function index_of(known)
    local index = INDEX_OF[known]
    if index == nil then
        index = {}
        for i, state in ipairs(known) do index[state] = i end
        INDEX_OF[known] = index
    end
    return index
end
local function add_state_set(add, name, current, known, sets, prefix)
    if type(current) ~= "string" then return end
    local i = index_of(known)[current] or 0
    sets.group = true
    add(name, i, sets)
    if i == 0 then
        local labels = {}
        for k = 1, #prefix do labels[k] = prefix[k] end
        labels[#labels + 1] = "state"
        labels[#labels + 1] = current
        add(name, 1, labels)
    end
end

-- Calls each(value, labels) for every sample of a family's rows, a group of
-- state sets standing for one sample per state.
local each_finding -- a line's findings, one sample per code and state (below)
local function each_sample(rows, each)
    for i = 1, rows.n, 2 do
        local value, labels = rows[i], rows[i + 1]
        if labels.group then
            for k = 1, #labels do each(k == value and 1 or 0, labels[k]) end
        elseif labels.findings then
            each_finding(labels, each)
        else
            each(value, labels)
        end
    end
end

-- The samples of the families fed by the keys of `query` (FROM_KEYS) from
-- one result t, read as read_as ("one", "ds" or "us": see FEEDS). labels: those
-- of a sample without direction; by_dir: the labels by "down" and "up".
local function add_keyed(add, query, read_as, t, labels, by_dir)
    local feeds = FEEDS[query][read_as]
    for i = 1, #feeds do
        local f = feeds[i]
        local v, rest, read, label = t[f.key], f.rest, f.read, f.label
        if rest then
            for k = 1, #rest do
                if type(v) ~= "table" then
                    v = nil
                    break
                end
                v = v[rest[k]]
            end
        end
        if read then v = read(v) end
        add(f.family, v, label and by_dir[label] or labels)
    end
end

-- In showtime a rate of 0 is no reading (the line carries data): no sample.
local function without_zero_rates(add)
    return function(family, v, labels)
        if v == 0 and family == "dsl_actual_data_rate_bytes_per_second" then return end
        add(family, v, labels)
    end
end

-- The line's overview. The info series only in showtime: out of it the
-- mode is not trained (its text is then the annex's), and an info series
-- with other labels is another series.
local function add_overview(add, l, o, start)
    local by_line = BY_LINE[l]
    local up = o.STATE == "SHOWTIME"
    if up then add = without_zero_rates(add) end
    add("dsl_up", up and 1 or 0, by_line)
    add_state_set(add, "dsl_line_state", o.STATE, metrics.LINE_STATES, LINE_STATE_SETS[l], by_line)
    if up and is_text(o.MODE) and o.MODE ~= "" and is_text(o.ANNEX) and o.ANNEX ~= "" then
        add("dsl_line_info", 1, {"line", by_line[2], "mode", o.MODE, "annex", o.ANNEX})
    end
    add_keyed(add, "overview", "one", o, by_line, BY_LINE_DIR[l])
    add("dsl_showtime_start_timestamp_seconds", start, by_line)
end

-- The start of line l's showtime, in the clock's seconds (nil out of
-- showtime, or the overview gave nothing): remembered from scrape to
-- scrape, also over scrapes in which the overview did not answer.
local function start_of(r, l, o, factors)
    if not r.memory or not is_text(o.STATE) then return nil end
    local s = o.STATE == "SHOWTIME" and o.SHOWTIME or nil
    if type(s) == "number" then s = units.scale(s, factors.time) end
    return showtime_start(r.memory, l, s, r.now)
end

-- The named values of one line (luadsl.values): gauges per side, counters
-- per side where the count is not negative.
local function add_values(add, l, v)
    if v == nil then return end
    -- numeric loops: an ipairs step is a call, and these run at every scrape
    local by_dir = BY_LINE_DIR[l]
    for i = 1, #VALUE_GAUGES do
        local vf = VALUE_GAUGES[i]
        local x = v[vf[2]]
        if type(x) == "table" then
            local sides = vf.sides
            for k = 1, #sides do
                local side = sides[k]
                add(vf[1], x[side[1]], by_dir[side[2]])
            end
        end
    end
    for i = 1, #VALUE_COUNTERS do
        local vf = VALUE_COUNTERS[i]
        local x = v[vf[2]]
        if type(x) == "table" then
            local sides = vf.sides
            for k = 1, #sides do
                local side = sides[k]
                local n = x[side[1]]
                if type(n) == "number" and n >= 0 then add(vf[1], n, by_dir[side[2]]) end
            end
        end
    end
end

local function add_expected(add, l, e)
    add("dsl_expected_available", number((e.DS or {}).EXPECTED_AVAILABLE), BY_LINE[l])
    for _, c in ipairs(CALLS) do
        local x = e[c[1]] or {}
        if x.EXPECTED_AVAILABLE == true then add_keyed(add, "expected", c[2], x, BY_LINE[l], BY_LINE_DIR[l]) end
    end
end

local function add_longtime(add, l, lt)
    for _, c in ipairs(CALLS) do add_keyed(add, "longtime", c[2], lt[c[1]] or {}, BY_LINE[l], BY_LINE_DIR[l]) end
end

local function add_bonding(add, b)
    add_state_set(add, "dsl_bonding_state", b.STATE, BONDING_STATES, BONDING_STATE_SETS, NO_LABELS)
    add_keyed(add, "bonding", "one", b, NO_LABELS, BY_DIR)
    if type(b.PORT_STATE_LIST) == "table" then
        for p, state in ipairs(b.PORT_STATE_LIST) do
            if p > MAX_PORTS then break end
            add_state_set(add, "dsl_bonding_port_state", state, metrics.PORT_STATES, PORT_STATE_SETS[p],
                          {"port", tostring(p)})
        end
    end
end

local function add_dpm(add, dpm)
    add_state_set(add, "dsl_dpm_control_state", dpm.UI_CTRL_STATE, metrics.DPM_CONTROL_STATES, DPM_STATE_SETS,
                  NO_LABELS)
    if type(dpm.UI_ERROR) == "string" then add("dsl_dpm_control_info", 1, {"error", dpm.UI_ERROR}) end
    local m = type(dpm.CRNT) == "table" and dpm.CRNT or {}
    add_keyed(add, "dpm", "one", m, NO_LABELS, BY_DIR)
    for _, flag in ipairs(PLC_FLAGS) do
        local list = m[flag[2]]
        if type(list) == "table" then
            local n = 0
            for i = 1, #list do if list[i] == 1 then n = n + 1 end end
            add("dsl_dpm_plc_devices", n, BY_FLAG[flag[1]])
        end
    end
end

-- The exchange's texts while line 1 is in showtime: out of it they are
-- those of no exchange (empty, or left from the last one).
local function add_equipment(add, q, up)
    if not up or not has_data(q) then return end
    add("dsl_atuc_info", 1, {"vendor", q.ATUC_ID or "", "version", q.ATUC_VERSION or "",
                             "dp_version", q.DP_VERSION or "", "dslam_id", q.DSLAM_ID or ""})
end

-- One sample per query (and line), in the queries' own order: 1 when it
-- gave data.
local function gave(a, b) return (has_data(a) and (b == nil or has_data(b))) and 1 or 0 end

-- Whether each query of the scrape gave data: per line (by query name) the
-- per-line queries, and once the others.
local PER_LINE_OK = {
    overview = function(per) return gave(per.overview) end,
    expected = function(per) local t = per.expected or {} return gave(t.DS, t.US) end,
    longtime = function(per) local t = per.longtime or {} return gave(t.DS, t.US) end,
    diagnosis = function(per) return gave(per.diagnosis) end,
    spectrum = function(per) return gave(per.spectrum) end,
}
local ONCE_OK = {
    bonding = function(r) return gave(r.bonding) end,
    negotiated = function(r) return gave(r.negotiated) end,
    errors = function(r) return gave(r.errors) end,
    dpm = function(r) local d = r.dpm or {} return is_text(d.UI_CTRL_STATE) and gave(d.CRNT) or 0 end,
    equipment = function(r) return gave(r.equipment) end,
}

-- Only the queries asked (or paused) in this scrape; the overview of line
-- 1 is asked at every one.
local function add_query_ok(add, r)
    local was_asked = r.asked or {}
    for q = 1, #QUERY_NAMES do
        local name = QUERY_NAMES[q]
        local labels = BY_QUERY[name]
        if ONCE_OK[name] and was_asked[name] then add("dsl_collector_query_ok", ONCE_OK[name](r), labels.all) end
        local per_line = PER_LINE_OK[name]
        if per_line then
            for l = 1, r.lines or 1 do
                if (name == "overview" and l == 1) or was_asked[name .. l] then
                    add("dsl_collector_query_ok", per_line(r.line and r.line[l] or {}), labels[l])
                end
            end
        end
    end
end

local add_health -- the line health's findings (below, with their label sets)

-- Samples by family of results fetched by metrics.fetch: built[name] is a
-- flat list value, labels, value, labels, ... Label values are the texts as
-- the module gives them.
local function build(r, factors, divisors, opts)
    local out, add = new_samples(factors, divisors)
    local named = (r.negotiated or r.errors) and values.read(r.negotiated, r.errors, opts) or {}
    for l = 1, r.lines or 1 do
        local per = r.line and r.line[l] or {}
        local o = per.overview or {}
        add_overview(add, l, o, not r.silent and start_of(r, l, o, factors) or nil)
        add_values(add, l, named[l])
        add_expected(add, l, per.expected or {})
        add_keyed(add, "diagnosis", "one", per.diagnosis or {}, BY_LINE[l], BY_LINE_DIR[l])
        add_longtime(add, l, per.longtime or {})
        add_keyed(add, "spectrum", "one", per.spectrum or {}, BY_LINE[l], BY_LINE_DIR[l])
        add_health(add, r, l, opts, named)
    end
    add_bonding(add, r.bonding or {})
    add_dpm(add, r.dpm or {})
    local first = r.line and r.line[1] and r.line[1].overview
    add_equipment(add, r.equipment, type(first) == "table" and first.STATE == "SHOWTIME")
    add_query_ok(add, r)
    return out
end

local function built_of(r, opts)
    opts = check_options(opts)
    local factors, divisors = factors_of(opts.units)
    return build(r, factors, divisors, opts)
end

-- ---- label texts ---------------------------------------------------------------------

local LABEL_ESCAPES = {["\\"] = "\\\\", ["\""] = "\\\"", ["\n"] = "\\n"}
local HELP_ESCAPES = {["\\"] = "\\\\", ["\n"] = "\\n"}
local cut, terminal, LABEL_MAX = utf8.cut, utf8.terminal, metrics.LABEL_MAX

-- A label's text: valid UTF-8 without control or format characters
-- (luadsl.utf8.terminal), at most LABEL_MAX bytes of whole characters.
local function label_text(s)
    s = terminal(s)
    if #s > LABEL_MAX then s = cut(s, LABEL_MAX) end
    return s
end
metrics.label_text = label_text

-- A label value as the format wants it: label_text with backslash, double
-- quote and newline escaped.
function metrics.label_value(s)
    s = label_text(s)
    if find(s, "[\\\"\n]") then s = gsub(s, "[\\\"\n]", LABEL_ESCAPES) end
    return s
end
local label_value = metrics.label_value

-- ---- families as tables ------------------------------------------------------------------

-- The families of results fetched by metrics.fetch, in output order, each
-- {name, type, help, samples = {{labels = {name, value, ...}, value = v},
-- ...}}; families without samples are left out. Label values are plain
-- texts (label_text: valid UTF-8, cut, not escaped).
function metrics.families(r, opts)
    local built = built_of(r, opts)
    local list = {}
    for _, f in ipairs(metrics.FAMILIES) do
        local rows = built[f.name]
        if rows then
            local samples = {}
            each_sample(rows, function(value, given)
                local labels = {}
                for k = 1, #given, 2 do
                    labels[k] = given[k]
                    labels[k + 1] = label_text(given[k + 1])
                end
                samples[#samples + 1] = {labels = labels, value = value}
            end)
            list[#list + 1] = {name = f.name, type = f.type, help = f.help, samples = samples}
        end
    end
    return list
end

-- The families of one scrape (metrics.families of a fresh fetch).
function metrics.collect(opts)
    opts = check_options(opts)
    return metrics.families(fetch(opts, nil, metrics.memory_of(opts.previous)), opts)
end

-- ---- the exposition text -------------------------------------------------------------

-- The HELP and TYPE lines of each family.
local HEADERS = {}
for _, f in ipairs(metrics.FAMILIES) do
    HEADERS[f.name] = "# HELP " .. f.name .. " " .. gsub(f.help, "[\\\n]", HELP_ESCAPES) .. "\n# TYPE " .. f.name ..
                      " " .. f.type .. "\n"
end

-- Label pairs as written (name="escaped value"), by label name and value.
-- Most recur on every scrape (line, direction, the states); the cache is
-- emptied when outside texts have filled it.
local pairs_written, pairs_cached = {}, 0
local function label_pair(k, v)
    local by_value = pairs_written[k]
    if by_value == nil then
        by_value = {}
        pairs_written[k] = by_value
    end
    local text = by_value[v]
    if text == nil then
        if pairs_cached >= 512 then
            pairs_written, pairs_cached = {}, 0
            by_value = {}
            pairs_written[k] = by_value
        end
        text = k .. "=\"" .. label_value(v) .. "\""
        by_value[v] = text
        pairs_cached = pairs_cached + 1
    end
    return text
end

-- A sample value: integers as integers, others in at most 15 digits (the
-- shortest text that reads back on single precision: luadsl.number). The
-- texts of other values are kept too (rates and counts recur from scrape to
-- scrape), the store emptied when full.
local SMALL = {}
for i = 0, 1023 do SMALL[i] = format("%d", i) end
local written, written_count = {}, 0
local function value_text(v)
    if type(v) == "string" then return v end
    local text = SMALL[v] or written[v]
    if text then return text end
    if v ~= v then return "NaN" end
    if v == huge then return "+Inf" end
    if v == -huge then return "-Inf" end
    text = number_text(v, 15)
    if written_count >= 512 then written, written_count = {}, 0 end
    written[v] = text
    written_count = written_count + 1
    return text
end
metrics.value_text = value_text

-- value_text(v) and the line end, kept as value_text keeps its texts.
local SMALL_LINE = {}
for i = 0, 1023 do SMALL_LINE[i] = SMALL[i] .. "\n" end
local lines_written, lines_count = {}, 0
local function value_line(v)
    -- the kept lines first: a text is never among their keys, and most
    -- values are (a type() call costs more than both lookups)
    local text = SMALL_LINE[v] or lines_written[v]
    if text then return text end
    if type(v) == "string" then return v .. "\n" end
    text = value_text(v) .. "\n"
    if v ~= v then return text end
    if lines_count >= 512 then lines_written, lines_count = {}, 0 end
    lines_written[v] = text
    lines_count = lines_count + 1
    return text
end

-- The text of a label set: {name="value",...} and the blank before the value.
local function labels_text(labels)
    local text = labels.text
    if text then return text end
    if #labels == 0 then return " " end
    local parts = {}
    for k = 1, #labels, 2 do parts[#parts + 1] = label_pair(labels[k], labels[k + 1]) end
    return "{" .. concat(parts, ",") .. "} "
end
-- A recurring set's text, and its labels as the exporter's metric() takes
-- them (name -> escaped value), made once.
local function write_set(set)
    set.text = labels_text(set)
    set.map = {}
    for k = 1, #set, 2 do set.map[set[k]] = label_value(set[k + 1]) end
end
local function write_once(list) for _, set in pairs(list) do write_set(set) end end
for _, set in ipairs({NO_LABELS, BY_DIR.down, BY_DIR.up}) do write_set(set) end
for _, by in ipairs({BY_LINE, BY_FLAG, BONDING_STATE_SETS, DPM_STATE_SETS}) do write_once(by) end
for _, by in ipairs({BY_LINE_DIR, BY_QUERY, LINE_STATE_SETS, PORT_STATE_SETS}) do
    for _, sets in pairs(by) do write_once(sets) end
end

-- ---- the line health ---------------------------------------------------------------
-- dsl_health_finding{line,code,severity}: per line and code of
-- luadsl.health.CODES a state set of "none" and the code's severities, 1 for
-- the one that holds; judged from the scrape's own results (no call of its
-- own), with the scrape's units. A line whose overview gave nothing has
-- none. The labels are the package's own words, never a text from outside.
local health = require "luadsl.health"
-- Per code its states ("none", then its severities) and the index of
-- each severity among them.
local HEALTH_CODES, HEALTH_INDEX = {}, {}
for i, c in ipairs(health.CODES) do
    HEALTH_CODES[i] = c[1]
    HEALTH_INDEX[i] = {}
    for k, severity in ipairs(c[2]) do HEALTH_INDEX[i][severity] = k + 1 end
end
-- A line's findings are one row of the family, written out as one sample
-- per code and state: its labels the line's groups of state sets, one per
-- code (HEALTH_LINES[l], marked `findings`), with the holds of health.holds
-- (code -> severity; nil when nothing holds), read before the next build
-- as every row is.
local HEALTH_LINES = {}
for l = 1, LINES do
    HEALTH_LINES[l] = {findings = true, line = l}
    for i, c in ipairs(health.CODES) do
        local sets = {{"line", tostring(l), "code", c[1], "severity", "none"}}
        for k, severity in ipairs(c[2]) do sets[k + 1] = {"line", tostring(l), "code", c[1], "severity", severity} end
        for _, set in ipairs(sets) do write_set(set) end
        HEALTH_LINES[l][i] = sets
    end
end
local HEALTH_OPTIONS = {}
-- The samples of line l, judged from the results the line's other
-- families were just made of.
function add_health(add, r, l, opts, named)
    local groups = HEALTH_LINES[l]
    if r.silent or groups == nil then return end
    HEALTH_OPTIONS.units, HEALTH_OPTIONS.named = opts.units, named
    -- code -> the worst severity of its findings (either direction)
    local holds = health.holds(r, l, HEALTH_OPTIONS)
    HEALTH_OPTIONS.units, HEALTH_OPTIONS.named = nil, nil
    if holds == nil then return end
    groups.holds = next(holds) ~= nil and holds or nil
    add("dsl_health_finding", 0, groups)
end

-- Calls each(value, set) for every sample of a line's findings row.
function each_finding(groups, each)
    local holds = groups.holds
    for i = 1, #groups do
        local sets = groups[i]
        local current = holds and holds[HEALTH_CODES[i]]
        current = current and HEALTH_INDEX[i][current] or 1
        for k = 1, #sets do each(k == current and 1 or 0, sets[k]) end
    end
end

-- The start of a sample line (name{labels} ) by family and recurring set.
local LINE_START = {}
for _, f in ipairs(metrics.FAMILIES) do LINE_START[f.name] = {} end

-- The lines of a group of state sets of family `name` with state i current:
-- the same few texts on every scrape, made once.
local function group_text(name, sets, i)
    local by_name = sets[name]
    if by_name == nil then
        by_name = {}
        sets[name] = by_name
    end
    local text = by_name[i]
    if text == nil then
        local lines = {}
        for k = 1, #sets do lines[k] = name .. sets[k].text .. (k == i and "1" or "0") .. "\n" end
        text = concat(lines)
        by_name[i] = text
    end
    return text
end

-- The lines of a line's findings row: the text of each combination of
-- severities made once (nothing holding is the usual one), a few kept.
local findings_texts, findings_kept = {}, 0
local function findings_text(name, groups)
    local holds, key = groups.holds, groups.line
    if holds then
        for i = 1, #HEALTH_CODES do
            local severity = holds[HEALTH_CODES[i]]
            if severity then key = key .. " " .. i .. severity end
        end
    end
    local text = findings_texts[key]
    if text == nil then
        local lines = {}
        for i = 1, #groups do
            local current = holds and holds[HEALTH_CODES[i]]
            lines[i] = group_text(name, groups[i], current and HEALTH_INDEX[i][current] or 1)
        end
        text = concat(lines)
        if findings_kept >= 64 then findings_texts, findings_kept = {}, 0 end
        findings_texts[key], findings_kept = text, findings_kept + 1
    end
    return text
end

-- The exposition text of results fetched by metrics.fetch.
function metrics.format(r, opts)
    local built = built_of(r, opts)
    local out, n = {}, 0
    local families = metrics.FAMILIES
    for fi = 1, #families do
        local name = families[fi].name
        local rows = built[name]
        if rows then
            local starts = LINE_START[name]
            n = n + 1
            out[n] = HEADERS[name]
            for i = 1, rows.n, 2 do
                local labels = rows[i + 1]
                if labels.group then
                    n = n + 1
                    out[n] = group_text(name, labels, rows[i])
                elseif labels.findings then
                    n = n + 1
                    out[n] = findings_text(name, labels)
                else
                    local start = starts[labels]
                    if start == nil then
                        start = name .. labels_text(labels)
                        if labels.text then starts[labels] = start end
                    end
                    out[n + 1] = start
                    -- value_line's own first look, without its call
                    local v = rows[i]
                    out[n + 2] = SMALL_LINE[v] or lines_written[v] or value_line(v)
                    n = n + 2
                end
            end
        end
    end
    return concat(out, "", 1, n)
end

-- A sample's value as the exporter is handed it. The exporter writes it with
-- tostring, which on single precision writes 7 digits (1.374988e+07 for a
-- rate of 13749875): there it gets the text value_text writes, which it
-- writes as given. On double Lua it gets the number, as it always has.
local exported = function(v) return v end
if require("luadsl.number").SINGLE then exported = value_text end

-- Reports results fetched by metrics.fetch through a Lua node exporter's
-- metric(name, type): called once per family that has samples, in output
-- order; the function it returns is called once per sample with (labels,
-- value), labels a table of label name -> value written as the format wants
-- it (valid UTF-8, cut, backslash, double quote and newline escaped), since
-- the exporter writes the texts as given. A labels table is only read by the
-- exporter: recurring ones are handed over again at every scrape.
function metrics.report(r, opts, metric)
    local built = built_of(r, opts)
    local families = metrics.FAMILIES
    for fi = 1, #families do
        local f = families[fi]
        local rows = built[f.name]
        if rows then
            local sample = metric(f.name, f.type)
            for i = 1, rows.n, 2 do
                local value, given = rows[i], rows[i + 1]
                if given.group then
                    for k = 1, #given do sample(given[k].map, k == value and 1 or 0) end
                elseif given.findings then
                    each_finding(given, function(v, set) sample(set.map, v) end)
                else
                    local labels = given.map
                    if labels == nil then
                        labels = {}
                        for k = 1, #given, 2 do labels[given[k]] = label_value(given[k + 1]) end
                    end
                    sample(labels, exported(value))
                end
            end
        end
    end
end

-- One scrape as exposition text (one-shot: no pauses).
function metrics.render(opts)
    opts = check_options(opts)
    return metrics.format(fetch(opts, nil, metrics.memory_of(opts.previous)), opts)
end

-- ---- a long-lived collector ----------------------------------------------------------

local Collector = {}
Collector.__index = Collector

-- A collector for a long-lived process: the same scrape as render(), with
-- failing queries paused between scrapes (see the top of this file).
function metrics.collector(opts)
    opts = check_options(opts)
    return setmetatable({opts = opts, pauses = new_pauses(opts.clock), memory = metrics.memory_of(opts.previous)},
                        Collector)
end

-- The results of one scrape, fetched with the collector's pauses.
function Collector:fetch()
    local pauses = self.pauses
    pauses.now = elapsed(pauses)
    return fetch(self.opts, pauses, self.memory)
end

-- One scrape through a Lua node exporter's metric() (see metrics.report).
function Collector:report(metric)
    metrics.report(self:fetch(), self.opts, metric)
end

-- One scrape as exposition text.
function Collector:render()
    return metrics.format(self:fetch(), self.opts)
end

return metrics
