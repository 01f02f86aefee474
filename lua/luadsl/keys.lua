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

-- The word ids of the values: yes, no (also the vectoring word of code 0),
-- and the vectoring words of codes 1 and 2.
keys.WORDS = {yes = 3851, no = 3852, friendly = 3853, full = 3854}

return keys
