-- luadsl.keys: what the package knows about each key, in one place.
--
--   local keys = require "luadsl.keys"
--   keys.VALUES.snr_margin          -- {list = "negotiated", kind = "db", sides = {"ds", "us"}, ...}
--   for _, name in ipairs(keys.VALUE_ORDER) do ... end
--   keys.ROWS.errors                -- the error counters' row table, row by row
--
-- keys.VALUES[name] describes one named value of luadsl.values:
--   list      "negotiated" or "errors": the value list it comes from
--   kind      unit kind of its row's unit (luadsl.units): "rate" (unit id 3801),
--             "length" (3802), "db" (3803), "delay" (3804); nil: the row has no unit
--   sides     {"ds", "us"}, {"us"}, or nil for a value without direction
--   type      the Lua type of a side (or of the value): "integer", "number",
--             "boolean", "string" (latency: an integer or luadsl.values.BELOW_ONE)
--   form      the text form its row shows (how luadsl.values reads it)
--   title_id  its row's title id, unit_id its row's unit id (nil: none)
--   meaning   what it is
-- keys.ROWS.negotiated and keys.ROWS.errors are the module's two row tables in
-- their order: {title_id, unit_id, name} per row; a row without a name is a
-- spacer (title ids 0 and 1) or a heading.
-- keys.QUERIES[query][KEY] describes every key of the keyed queries (query
-- names of luadsl.queries.LIST); a nested key is a path as docs/API.md writes
-- it ("A.B": key B of the table under A, "A[]": every entry of the list or
-- numbered table under A):
--   type       Lua type: "string", "integer", "number", "boolean", "list", "table"
--   json       its JSON type in the dump's document: "string", "integer",
--              "number", "boolean", "array", "object"
--   by_number  a table keyed by number (its JSON object is keyed by the numbers as texts)
--   outside    a text from outside the module (any bytes: made valid UTF-8 wherever it goes)
--   kind       unit kind (luadsl.units) of the value as the status library delivers it, or nil
--   direction  "ds" or "us" (the key's value is of that direction whatever the call
--              asked), "asked" (of the direction the call asked for), nil (none)
--   meaning    what it holds
--   form       how a value is built where its shape is one of its own: "bands"
--              (a list of {FIRST, LAST}), "bridge_taps" (DETAIL and STATS)
--   words      every text the value (a list: each of its entries) can be, in
--              the order of the codes they stand for
-- keys.QUERY_ORDER[query] lists the paths in the order a person reads them, a
-- nested key after the key it is in; keys.ORDER[query] the top-level keys of
-- that order (luadsl.queries' reading order).
-- keys.PAIRS[query][STEM] = {ds = KEY, us = KEY}: the keys of a fixed
-- direction named STEM_DS and STEM_US ("ACT_DATA_RATE" of the overview), for a
-- consumer that shows both sides of one quantity.
-- keys.DPM_SELECTORS: what getDpmStatus gives per selector ("measurement": a
-- table of the dpm keys, "text": a text from outside); keys.DPM_SELECTOR_ORDER
-- the selectors in the order they are asked and shown.
-- Needs nothing.

local keys = {}

local DS_US, US = {"ds", "us"}, {"us"}

-- name, title id, unit id, form, type, sides, meaning; in row-table order.
local NEGOTIATED = {
    {"min_rate", 3701, 3801, "unsigned", "integer", DS_US, "minimum data rate of the line's profile"},
    {"min_reserved_rate", 3702, 3801, "unsigned", "integer", DS_US, "minimum reserved data rate"},
    {"max_rate", 3703, 3801, "unsigned", "integer", DS_US, "maximum data rate"},
    {"attainable_rate", 3704, 3801, "unsigned", "integer", DS_US, "attainable data rate"},
    {"expected_throughput", 3705, 3801, "unsigned", "integer", DS_US,
     "expected throughput with retransmission"},
    {"sra", 3706, nil, "yes_no", "boolean", DS_US, "seamless rate adaptation on"},
    {"trellis", 3711, nil, "yes_no", "boolean", DS_US, "trellis coding on"},
    {"latency", 3707, 3804, "latency", "integer", DS_US,
     "latency; luadsl.values.BELOW_ONE when below 1 of the row's unit"},
    {"inp", 3708, nil, "tenths", "number", DS_US, "impulse noise protection, one decimal"},
    {"ginp", 3709, nil, "yes_no", "boolean", DS_US, "retransmission (G.INP) active"},
    {"snr_margin", 3710, 3803, "signed", "integer", DS_US, "signal-to-noise margin"},
    {"attenuation", 3712, 3803, "unsigned", "integer", DS_US, "line attenuation"},
    {"line_length", 3713, 3802, "signed", "integer", nil, "approximate line length (above 0)"},
    {"signal_attenuation", 3714, 3803, "signed", "integer", DS_US, "signal attenuation"},
    {"profile", 3715, nil, "profile", "string", nil, "profile name (8a ... 35b, 106a ... 212c)"},
    {"length_class", 3716, nil, "length_class", "string", nil, "line length class: short, medium, long"},
    {"vectoring", 3717, nil, "vectoring", "string", DS_US, "vectoring: no, friendly, full"},
    {"psd_mask", 3718, nil, "psd_mask", "string", US, "upstream PSD mask: EU-n (annex M) or ADLU-n (annex J)"},
    {"tone_set", 3719, nil, "tone_set", "string", nil, "G.994.1 tone set: A43, A43c, B43, B43c, C43, J43, V43"},
    {"tx_power", 3721, nil, "signed", "integer", DS_US, "transmit power (the title says dBm)"},
    {"fra", 3722, nil, "yes_no", "boolean", DS_US, "fast rate adaptation on"},
    {"rmc", 3723, nil, "yes_no", "boolean", DS_US, "robust management channel on"},
    {"dta", 3724, nil, "yes_no", "boolean", DS_US, "dynamic time assignment on"},
    {"low_power", 3725, nil, "yes_no", "boolean", DS_US, "low power mode on"},
    {"bitswap", 3726, nil, "yes_no", "boolean", DS_US, "bit swap on"},
}

local ERRORS = {
    {"es", 3728, nil, "count", "integer", DS_US, "errored seconds"},
    {"ses", 3729, nil, "count", "integer", DS_US, "severely errored seconds"},
    {"crc_per_minute", 3733, nil, "hundredths", "number", DS_US, "uncorrectable (CRC) errors per minute"},
    {"crc_total", 3734, nil, "count", "integer", DS_US, "uncorrectable (CRC) errors in total"},
    {"rtx_corrected_per_minute", 3733, nil, "hundredths", "number", DS_US,
     "errors corrected by retransmission per minute"},
    {"rtx_corrected_total", 3734, nil, "count", "integer", DS_US, "errors corrected by retransmission in total"},
    {"rtx_uncorrected_per_minute", 3733, nil, "hundredths", "number", DS_US,
     "errors not corrected by retransmission per minute"},
    {"rtx_uncorrected_total", 3734, nil, "count", "integer", DS_US,
     "errors not corrected by retransmission in total"},
}

local KIND_OF_UNIT = {[3801] = "rate", [3802] = "length", [3803] = "db", [3804] = "delay"}

keys.VALUES = {}
keys.VALUE_ORDER = {}
for _, group in ipairs({{"negotiated", NEGOTIATED}, {"errors", ERRORS}}) do
    for _, v in ipairs(group[2]) do
        keys.VALUES[v[1]] = {list = group[1], title_id = v[2], unit_id = v[3], kind = v[3] and KIND_OF_UNIT[v[3]],
                             form = v[4], type = v[5], sides = v[6], meaning = v[7]}
        keys.VALUE_ORDER[#keys.VALUE_ORDER + 1] = v[1]
    end
end

-- The row tables: a value row by its name, spacers and headings by title id
-- (and unit id). Spacer 0: shown only after a row with values; 1, 3731 and
-- 3732: shown only with the optional rows.
local function row(name) local v = keys.VALUES[name] return {v.title_id, v.unit_id, name} end
keys.ROWS = {
    negotiated = {
        row "min_rate", row "min_reserved_rate", row "max_rate", row "attainable_rate", row "expected_throughput",
        row "sra", row "trellis", {0},
        row "latency", row "inp", row "ginp", {0},
        row "snr_margin", row "attenuation", row "line_length", row "signal_attenuation", {0},
        row "profile", row "length_class", row "vectoring", {0},
        row "psd_mask", row "tone_set", row "tx_power", row "fra", row "rmc", row "dta", row "low_power",
        row "bitswap",
    },
    errors = {
        {3727}, row "es", row "ses", {0},
        {3730}, row "crc_per_minute", row "crc_total", {1},
        {3731}, row "rtx_corrected_per_minute", row "rtx_corrected_total", {1},
        {3732}, row "rtx_uncorrected_per_minute", row "rtx_uncorrected_total",
    },
}

-- ---- the keyed queries ----------------------------------------------------------------
-- KEY, Lua type, JSON type, kind, direction, meaning[, extra fields]; in the
-- order a person reads them.

-- The line state names in the order of their codes (0 to 6, then all others),
-- and a port's: the same and OFF (a port of a line in showtime while bonding
-- is off) before NONE.
local LINE_STATES = {"IDLE", "INIT", "NO_CABLE", "YES_CABLE", "HS", "RTDL", "SHOWTIME", "NONE"}
local PORT_STATES = {"IDLE", "INIT", "NO_CABLE", "YES_CABLE", "HS", "RTDL", "SHOWTIME", "OFF", "NONE"}

local QUERY_KEYS = {
    overview = {
        {"STATE", "string", "string", nil, nil,
         "line state: IDLE, INIT, NO_CABLE, YES_CABLE, HS, RTDL, SHOWTIME or NONE", {words = LINE_STATES}},
        {"MODE", "string", "string", nil, nil, "operating mode text (standard, annex, profile, vectoring)"},
        {"ANNEX", "string", "string", nil, nil, "annex: A, B, C, J, L, M or UNKNOWN",
         {words = {"A", "B", "C", "J", "L", "M", "UNKNOWN"}}},
        {"PSD_SUBMODE_MASK", "string", "string", nil, "us",
         "upstream PSD mask of ADSL2/2+ in annex M or J (EU-n, ADLU-n), given for DS only"},
        {"ACT_DATA_RATE_DS", "integer", "integer", "rate", "ds", "actual data rate in showtime, else 0"},
        {"ACT_DATA_RATE_US", "integer", "integer", "rate", "us", "actual data rate in showtime, else 0"},
        {"SHOWTIME", "integer", "integer", "time", nil, "time in showtime"},
        {"TIME_IN_STATE", "integer", "integer", "time", nil, "time in the current line state"},
    },
    bonding = {
        {"STATE", "string", "string", nil, nil, "line state of the bonding group", {words = LINE_STATES}},
        {"BONDING_STATUS", "boolean", "boolean", nil, nil, "bonding active"},
        {"PORTS", "integer", "integer", nil, nil, "number of ports reported (1)"},
        {"PORT_STATE_LIST", "list", "array", nil, nil, "the port's state, a list of one word",
         {words = PORT_STATES}},
        {"ACT_DATA_RATE_DS", "integer", "integer", "rate", "ds", "group's actual data rate in showtime, else 0"},
        {"ACT_DATA_RATE_US", "integer", "integer", "rate", "us", "group's actual data rate in showtime, else 0"},
        {"LINE_LENGTH_ESTIMATE", "integer", "integer", "length", nil, "line length estimate (1 or more)"},
    },
    spectrum = {
        {"MODE", "string", "string", nil, nil, "transmission mode: MULTI ... GFAST, or NO"},
        {"TONES_PER_BAT_VALUE", "integer", "integer", nil, nil, "tones per bit value"},
        {"TONES_PER_SNR_VALUE", "integer", "integer", nil, nil, "tones per SNR value"},
        {"MAX_BAT_TONE", "integer", "integer", nil, nil, "highest tone of the bit series"},
        {"MAX_SNR_TONE", "integer", "integer", nil, nil, "highest tone of the SNR series"},
        {"MAX_BAT_FREQ", "integer", "integer", nil, nil, "highest frequency of the bit series, Hz"},
        {"MAX_SNR_FREQ", "integer", "integer", nil, nil, "highest frequency of the SNR series, Hz"},
        {"BIT_BANDCONFIG", "list", "array", nil, "asked", "the direction's bands", {form = "bands"}},
        {"BIT_BANDCONFIG[].FIRST", "integer", "integer", nil, "asked", "first bit group of the band"},
        {"BIT_BANDCONFIG[].LAST", "integer", "integer", nil, "asked", "last bit group of the band"},
        {"PILOT_VALUES", "list", "array", nil, nil, "pilot tones' bit-group positions"},
        {"DETECTED_RFI_VALUES", "list", "array", nil, nil, "RFI tones' SNR-group positions"},
        {"ACT_SNR_VALUES", "list", "array", nil, "asked", "actual SNR per tone group"},
        {"MIN_SNR_VALUES", "list", "array", nil, "asked", "minimum SNR per tone group"},
        {"MAX_SNR_VALUES", "list", "array", nil, "asked", "maximum SNR per tone group"},
        {"ACT_BIT_VALUES", "list", "array", nil, "asked", "actual bits per tone group"},
        {"MIN_BIT_VALUES", "list", "array", nil, "asked", "minimum bits per tone group"},
        {"MAX_BIT_VALUES", "list", "array", nil, "asked", "maximum bits per tone group"},
        {"BRIDGE_TAPS", "table", "object", nil, nil, "bridge-tap analysis (empty without tone groups)",
         {form = "bridge_taps"}},
        {"BRIDGE_TAPS.DETAIL", "table", "object", nil, nil, "reported taps by candidate slot", {by_number = true}},
        {"BRIDGE_TAPS.DETAIL[].MAIN", "integer", "integer", nil, nil, "the tap's fundamental bit group"},
        {"BRIDGE_TAPS.DETAIL[].LOSS_DS", "integer", "integer", "loss", "ds", "loss ascribed to the tap"},
        {"BRIDGE_TAPS.DETAIL[].LOSS_US", "integer", "integer", "loss", "us", "loss ascribed to the tap"},
        {"BRIDGE_TAPS.DETAIL[].HARMONICS", "list", "array", nil, nil, "bit groups of the tap's odd harmonics"},
        {"BRIDGE_TAPS.STATS", "table", "object", nil, nil, "summary of the reported taps"},
        {"BRIDGE_TAPS.STATS.TOTAL_BTS", "integer", "integer", nil, nil, "number of reported taps"},
        {"BRIDGE_TAPS.STATS.AGGR_LOSS_DS", "integer", "integer", "loss", "ds", "sum of the taps' losses"},
        {"BRIDGE_TAPS.STATS.AGGR_LOSS_US", "integer", "integer", "loss", "us", "sum of the taps' losses"},
    },
    longtime = {},
    equipment = {
        {"ATUC_ID", "string", "string", nil, nil, "exchange equipment's vendor identification", {outside = true}},
        {"ATUC_VERSION", "string", "string", nil, nil, "exchange equipment's vendor version", {outside = true}},
        {"DP_VERSION", "string", "string", nil, nil, "DP version", {outside = true}},
        {"DSLAM_ID", "string", "string", nil, nil, "DSLAM identification", {outside = true}},
    },
    diagnosis = {
        {"MEASURE_ECHO_STATUS", "integer", "integer", nil, nil, "status code of the echo measurement"},
        {"CABLE_NOK_DISTANCE", "integer", "integer", "length", nil, "distance at which the cable is not in order"},
        {"TIME_SINCE_MEASUREMENT", "integer", "integer", "time", nil, "time since the measurement"},
    },
    expected = {
        {"EXPECTED_AVAILABLE", "boolean", "boolean", nil, nil, "an expected performance is available"},
        {"EXPECTED_ACTUAL_DR", "integer", "integer", "rate", "asked", "expected actual data rate"},
        {"EXPECTED_MARGIN", "integer", "integer", "margin", "asked", "expected noise margin"},
        {"EXPECTED_DELAY", "integer", "integer", "delay", "ds", "expected delay (DS calls only)"},
        {"EXPECTED_INP", "number", "number", nil, "ds", "expected INP after the division by 10 (DS calls only)"},
        {"EXPECTED_ANALYSIS", "number", "integer", nil, "asked", "analysis code (0 to 255)"},
    },
    dpm = {
        {"DPM_MEAS_ENABLED", "integer", "integer", nil, nil, "measurement enabled (as stored)"},
        {"DPM_MEAS_TIME", "integer", "integer", "time", nil, "measurement time"},
        {"DPM_DSL_SYNCLOSS", "integer", "integer", nil, nil, "DSL sync losses"},
        {"DPM_DSL_CRC_DS", "integer", "integer", nil, "ds", "CRC errors"},
        {"DPM_DSL_DATARATE_DS", "integer", "integer", "rate", "ds", "data rate"},
        {"DPM_DSL_SNR_MARGIN_DS", "integer", "integer", "margin", "ds", "SNR margin"},
        {"DPM_DSL_SNR", "integer", "integer", nil, nil, "SNR"},
        {"DPM_PLC_DEVICE_INTERFERING", "list", "array", nil, nil, "per PLC device: 1 when interfering, else 0"},
        {"DPM_PLC_DEVICE_CONFIGURABLE", "list", "array", nil, nil, "per PLC device: 1 when configurable, else 0"},
        {"DPM_PLC_DEVICE_CONFIGURED", "list", "array", nil, nil, "per PLC device: 1 when configured, else 0"},
        {"DPM_PLC_DEVICE_LOST", "list", "array", nil, nil, "per PLC device: 1 when lost, else 0"},
    },
}

-- The long-time lists: {day, hour, value} per hour, newest first.
for _, span in ipairs({{"DAY", "the last 24 hours"}, {"WEEK", "the last week (168 hours)"}}) do
    for _, stat in ipairs({{"RESYNC", nil, nil, "resynchronisations"},
                           {"SW_RETRAIN", nil, nil, "software retrains"},
                           {"CRC", nil, "asked", "CRC errors"},
                           {"NOISE_MARGIN_MIN", "margin", "asked", "minimum noise margin"},
                           {"RTX_UNCORRECTED", nil, "asked",
                            "errors not corrected by retransmission (where the direction retransmits)"}}) do
        local list = QUERY_KEYS.longtime
        list[#list + 1] = {span[1] .. "_PER_HOUR_STAT_" .. stat[1], "list", "array", stat[2], stat[3],
                           stat[4] .. " per hour over " .. span[2] .. ", entries {day, hour, value}"}
    end
end

keys.QUERIES = {}
keys.QUERY_ORDER = {}
keys.ORDER = {}
keys.PAIRS = {}
for query, list in pairs(QUERY_KEYS) do
    local described, order, top, pairs_of = {}, {}, {}, {}
    for i, k in ipairs(list) do
        local path, d = k[1], {type = k[2], json = k[3], kind = k[4], direction = k[5], meaning = k[6]}
        for field, v in pairs(k[7] or {}) do d[field] = v end
        described[path] = d
        order[i] = path
        if not path:find("[%.%[]") then top[#top + 1] = path end
        local stem, side = path:match("^(.+)_([DU]S)$")
        if stem and d.direction == side:lower() then
            pairs_of[stem] = pairs_of[stem] or {}
            pairs_of[stem][d.direction] = path
        end
    end
    keys.QUERIES[query], keys.QUERY_ORDER[query], keys.ORDER[query], keys.PAIRS[query] = described, order, top, pairs_of
end

keys.DPM_SELECTORS = {CRNT = "measurement", LAST = "measurement", UI_CTRL_STATE = "text", UI_ERROR = "text"}
keys.DPM_SELECTOR_ORDER = {"CRNT", "LAST", "UI_CTRL_STATE", "UI_ERROR"}

-- The word ids of the values: yes, no (also the vectoring word of code 0),
-- and the vectoring words of codes 1 and 2.
keys.WORDS = {yes = 3851, no = 3852, friendly = 3853, full = 3854}

-- The weekday words of the long-time entries ({day, hour, value}) as people
-- write them: "Thu 09:00".
keys.DAY_NAMES = {su = "Sun", mo = "Mon", tu = "Tue", we = "Wed", th = "Thu", fr = "Fri", sa = "Sat"}

return keys
