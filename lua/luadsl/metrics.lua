-- luadsl.metrics: the line's state as metrics for a monitoring system, in the
-- Prometheus text exposition format (version 0.0.4) or as samples for an
-- exporter's own writer.
--
--   local metrics = require "luadsl.metrics"
--   io.write(metrics.render())                   -- one scrape as exposition text
--   io.write(metrics.render({units = {rate = 1}}))
--   for _, f in ipairs(metrics.collect()) do ... end
--
-- The data comes from the module's keyed queries (through luadsl.queries);
-- the value lists are display rows and stay out. Every family is per line
-- (label `line`) where the query is, and per direction (label `direction`,
-- "down" or "up") where the value is.
--
-- Units: the module passes rates, times, margins, lengths and losses as the
-- status library delivers them. opts.units holds one scale factor per kind
-- that turns such a value into the base unit its family name carries. The
-- defaults (DEFAULT_UNITS) are those of the simulated line of the stand-in
-- status library; an integrator checks them for the device.
--
-- Options: units (factors by kind, see DEFAULT_UNITS), lines (the number of
-- lines, 1 or 2; by default luadsl.queries.line_count: 2 when bonding is
-- active or a value list has a column for line 2, else 1). A bad option
-- raises an error; nothing else here raises.

local queries = require "luadsl.queries"
local utf8 = require "luadsl.utf8"

local metrics = {}

-- Scale factors by kind: value as delivered × factor = value in the base
-- unit of the name. The defaults are the simulated line's units.
metrics.DEFAULT_UNITS = {
    rate = 125,     -- data rates: kbit/s in the simulation -> bytes per second (1000 / 8)
    time = 1,       -- showtime, time in state, measurement ages: seconds in the simulation
    delay = 0.001,  -- expected delay: milliseconds in the simulation -> seconds
    margin = 0.1,   -- noise and SNR margins: tenths of a dB in the simulation -> dB
    length = 1,     -- line length estimate, cable fault distance: metres in the simulation
    loss = 1,       -- bridge-tap losses: in the unit of the library's loss reference (no base unit)
}

local format, concat, gsub, find = string.format, table.concat, string.gsub, string.find
local floor, huge = math.floor, math.huge

-- ---- families -----------------------------------------------------------------
-- In output order. `unit`: the kind whose factor scales the values. Every
-- family is a gauge: states are info gauges (value 1, the state in a label),
-- windowed counts ("in the last 24 hours") go up and down.

local FAMILIES = {
    {"dsl_up", "1 when the line is in showtime (STATE SHOWTIME), else 0 (also when the overview query gives no data)"},
    {"dsl_line_info", "Always 1: the line's state, operating mode and annex as labels"},
    {"dsl_showtime_seconds", "Time in showtime, 0 out of showtime", "time"},
    {"dsl_time_in_state_seconds", "Time in the current line state", "time"},
    {"dsl_actual_data_rate_bytes_per_second", "Actual data rate of the line, 0 out of showtime", "rate"},
    {"dsl_bonding_info", "Always 1: the line state of the bonding group as a label"},
    {"dsl_bonding_active", "1 when bonding is active, else 0"},
    {"dsl_bonding_ports", "Number of ports the bonding information reports"},
    {"dsl_bonding_port_info", "Always 1: each reported port's state as a label"},
    {"dsl_bonding_data_rate_bytes_per_second", "Actual data rate of the bonding group, 0 out of showtime", "rate"},
    {"dsl_line_length_estimate_meters", "Estimated line length (only when the library gives an estimate)", "length"},
    {"dsl_expected_available", "1 when an expected performance is available, else 0"},
    {"dsl_expected_data_rate_bytes_per_second", "Expected actual data rate (only while available)", "rate"},
    {"dsl_expected_margin_decibels", "Expected noise margin (only while available)", "margin"},
    {"dsl_expected_delay_seconds", "Expected delay, downstream (only while available)", "delay"},
    {"dsl_expected_inp", "Expected impulse noise protection, downstream, as the status library delivers it " ..
        "after the module's division by 10 (only while available)"},
    {"dsl_expected_analysis_code", "Analysis code of the expected performance, as the status library delivers it " ..
        "(only while available)"},
    {"dsl_cable_echo_status", "Status code of the cable diagnosis' echo measurement, as the status library delivers it"},
    {"dsl_cable_fault_distance_meters", "Distance at which the cable diagnosis found the cable not in order", "length"},
    {"dsl_cable_measurement_age_seconds", "Time since the cable diagnosis measured", "time"},
    {"dsl_resyncs_last_hour", "Resynchronisations in the last complete hour"},
    {"dsl_resyncs_last_24h", "Resynchronisations in the last 24 hourly slots (the current hour so far and the " ..
        "23 before it)"},
    {"dsl_software_retrains_last_hour", "Software retrains in the last complete hour"},
    {"dsl_software_retrains_last_24h", "Software retrains in the last 24 hourly slots (the current hour so far " ..
        "and the 23 before it)"},
    {"dsl_crc_errors_last_hour", "CRC errors in the last complete hour"},
    {"dsl_crc_errors_last_24h", "CRC errors in the last 24 hourly slots (the current hour so far and the 23 " ..
        "before it)"},
    {"dsl_retransmission_uncorrected_last_hour", "Errors retransmission could not correct in the last complete hour " ..
        "(only where the line retransmits)"},
    {"dsl_retransmission_uncorrected_last_24h", "Errors retransmission could not correct in the last 24 hourly " ..
        "slots (only where the line retransmits)"},
    {"dsl_noise_margin_min_last_hour_decibels", "Lowest noise margin in the last complete hour", "margin"},
    {"dsl_spectrum_pilot_tones", "Number of pilot tones (in showtime)"},
    {"dsl_spectrum_rfi_tones", "Number of tones with detected radio-frequency interference (in showtime)"},
    {"dsl_bridge_taps", "Number of bridge taps the spectrum analysis reports (in showtime)"},
    {"dsl_bridge_tap_loss", "Aggregate loss of the reported bridge taps, in the unit of the status library's loss " ..
        "reference", "loss"},
    {"dsl_dpm_control_info", "Always 1: the DPM measurement control's state and error texts as labels"},
    {"dsl_dpm_measurement_enabled", "DPM measurement enabled flag of the current slot"},
    {"dsl_dpm_measurement_seconds", "Time of the current DPM measurement", "time"},
    {"dsl_dpm_sync_losses", "Sync losses in the current DPM measurement"},
    {"dsl_dpm_crc_errors", "CRC errors in the current DPM measurement"},
    {"dsl_dpm_data_rate_bytes_per_second", "Data rate in the current DPM measurement", "rate"},
    {"dsl_dpm_snr_margin_decibels", "SNR margin in the current DPM measurement", "margin"},
    {"dsl_dpm_snr", "SNR in the current DPM measurement, as the status library delivers it"},
    {"dsl_dpm_plc_devices", "Number of power-line devices with the flag in the current DPM measurement"},
    {"dsl_atuc_info", "Always 1: the exchange's vendor, its version, the DP version and the DSLAM id as labels"},
    {"dsl_collector_query_ok", "1 when the query gave data, 0 when it gave an empty table or failed"},
}
metrics.FAMILIES = {}
local UNIT_OF = {}
for i, f in ipairs(FAMILIES) do
    metrics.FAMILIES[i] = {name = f[1], type = "gauge", help = f[2], unit = f[3]}
    UNIT_OF[f[1]] = f[3]
end

-- ---- reading the line -----------------------------------------------------------

local BY_NAME = queries.BY_NAME
local DIRECTIONS = {{"DS", "down"}, {"US", "up"}}

-- The one result of query `name` for the line and direction.
local function run_one(name, line, dir)
    local q = BY_NAME[name]
    local opts = {line = line, dir = dir}
    return queries.run(q, opts)[queries.keys(q, opts)[1]]
end

-- The query results one scrape needs, as the module returns them:
-- {lines = n, bonding = t, equipment = t, dpm = {CRNT = t, UI_CTRL_STATE = s,
-- UI_ERROR = s}, line = {[l] = {overview = t, diagnosis = t, spectrum = t,
-- expected = {DS = t, US = t}, longtime = {DS = t, US = t}}}}. A call that
-- raised leaves nil. Direction-free queries are asked once (for DS).
local check_options
function metrics.fetch(opts)
    opts = check_options(opts)
    local r = {line = {}}
    r.bonding = run_one("bonding", 1, "DS")
    local lines = opts.lines
    if lines == nil then lines = queries.line_count(r.bonding) end
    r.lines = lines
    for l = 1, lines do
        local per = {}
        per.overview = run_one("overview", l, "DS")
        per.expected = {DS = run_one("expected", l, "DS"), US = run_one("expected", l, "US")}
        per.diagnosis = run_one("diagnosis", l, "DS")
        per.longtime = {DS = run_one("longtime", l, "DS"), US = run_one("longtime", l, "US")}
        per.spectrum = run_one("spectrum", l, "DS")
        r.line[l] = per
    end
    r.dpm = {}
    for _, selector in ipairs({"CRNT", "UI_CTRL_STATE", "UI_ERROR"}) do
        r.dpm[selector] = queries.call(BY_NAME.dpm.fn, selector)
    end
    r.equipment = run_one("equipment", 1, "DS")
    return r
end

-- ---- building the families --------------------------------------------------------

function check_options(opts)
    if opts == nil then return {} end
    if type(opts) ~= "table" then error("luadsl.metrics: options must be a table", 3) end
    if opts.units ~= nil then
        if type(opts.units) ~= "table" then error("luadsl.metrics: units must be a table", 3) end
        for kind, factor in pairs(opts.units) do
            if metrics.DEFAULT_UNITS[kind] == nil then
                error("luadsl.metrics: unknown unit kind '" .. tostring(kind) .. "'", 3)
            end
            if type(factor) ~= "number" or factor ~= factor then
                error("luadsl.metrics: units." .. kind .. " must be a number", 3)
            end
        end
    end
    if opts.lines ~= nil and opts.lines ~= 1 and opts.lines ~= 2 then
        error("luadsl.metrics: lines must be 1 or 2", 3)
    end
    return opts
end

local function has_data(v)
    if type(v) == "table" then return next(v) ~= nil end
    return v ~= nil
end

-- A flag as 1 or 0; numbers stay.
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

-- The unit factors of opts: the defaults with opts.units over them.
local function unit_factors(opts)
    local units = {}
    for kind, factor in pairs(metrics.DEFAULT_UNITS) do
        units[kind] = opts.units and opts.units[kind] or factor
    end
    return units
end

-- Label sets. A sample's labels are a list {name, value, name, value, ...}.
-- The sets that recur on every scrape are made once here, and their text in
-- the exposition is written once (field `text`); sets with outside texts
-- (states, vendor) are made per scrape.
local LINES = 2
local NO_LABELS = {}
local BY_LINE, BY_LINE_DIR, BY_DIR, BY_QUERY, BY_FLAG = {}, {}, {}, {}, {}
for l = 1, LINES do
    local line = tostring(l)
    BY_LINE[l] = {"line", line}
    BY_LINE_DIR[l] = {down = {"line", line, "direction", "down"}, up = {"line", line, "direction", "up"}}
end
BY_DIR.down, BY_DIR.up = {"direction", "down"}, {"direction", "up"}
for _, q in ipairs(queries.LIST) do
    BY_QUERY[q.name] = {all = {"query", q.name}}
    for l = 1, LINES do BY_QUERY[q.name][l] = {"query", q.name, "line", tostring(l)} end
end
local PLC_FLAGS = {{"interfering", "DPM_PLC_DEVICE_INTERFERING"}, {"configurable", "DPM_PLC_DEVICE_CONFIGURABLE"},
                   {"configured", "DPM_PLC_DEVICE_CONFIGURED"}, {"lost", "DPM_PLC_DEVICE_LOST"}}
for _, flag in ipairs(PLC_FLAGS) do BY_FLAG[flag[1]] = {"flag", flag[1]} end

-- Samples by family from results fetched by metrics.fetch: built[name] is a
-- flat list value, labels, value, labels, ... Label values are the texts as
-- the module gives them.
local function build(r, units)
    local out = {}
    -- A sample of family `name`: a number (scaled by its family's unit
    -- factor), or nothing when the value is missing.
    local function add(name, value, labels)
        if type(value) ~= "number" then return end
        local kind = UNIT_OF[name]
        if kind then value = value * units[kind] end
        local rows = out[name]
        if rows == nil then
            out[name] = {value, labels}
        else
            local n = #rows
            rows[n + 1] = value
            rows[n + 2] = labels
        end
    end
    local ok_rows = {}
    local function query_ok(query, line, a, b)
        local ok = has_data(a) and (b == nil or has_data(b)) and 1 or 0
        ok_rows[query .. (line or "")] = ok
    end

    for l = 1, r.lines or 1 do
        local per = r.line and r.line[l] or {}
        local by_line, by_dir = BY_LINE[l], BY_LINE_DIR[l]
        local down, up = by_dir.down, by_dir.up
        local o = per.overview or {}
        add("dsl_up", o.STATE == "SHOWTIME" and 1 or 0, by_line)
        if o.STATE ~= nil then
            add("dsl_line_info", 1, {"line", by_line[2], "state", o.STATE, "mode", o.MODE or "",
                                     "annex", o.ANNEX or ""})
        end
        add("dsl_showtime_seconds", o.SHOWTIME, by_line)
        add("dsl_time_in_state_seconds", o.TIME_IN_STATE, by_line)
        add("dsl_actual_data_rate_bytes_per_second", o.ACT_DATA_RATE_DS, down)
        add("dsl_actual_data_rate_bytes_per_second", o.ACT_DATA_RATE_US, up)
        query_ok("overview", l, per.overview)

        local e = per.expected or {}
        add("dsl_expected_available", number((e.DS or {}).EXPECTED_AVAILABLE), by_line)
        for _, d in ipairs(DIRECTIONS) do
            local x, labels = e[d[1]] or {}, by_dir[d[2]]
            if x.EXPECTED_AVAILABLE == true then
                add("dsl_expected_data_rate_bytes_per_second", x.EXPECTED_ACTUAL_DR, labels)
                add("dsl_expected_margin_decibels", x.EXPECTED_MARGIN, labels)
                add("dsl_expected_delay_seconds", x.EXPECTED_DELAY, labels)
                add("dsl_expected_inp", x.EXPECTED_INP, labels)
                add("dsl_expected_analysis_code", x.EXPECTED_ANALYSIS, labels)
            end
        end
        query_ok("expected", l, e.DS, e.US)

        local c = per.diagnosis or {}
        add("dsl_cable_echo_status", c.MEASURE_ECHO_STATUS, by_line)
        add("dsl_cable_fault_distance_meters", c.CABLE_NOK_DISTANCE, by_line)
        add("dsl_cable_measurement_age_seconds", c.TIME_SINCE_MEASUREMENT, by_line)
        query_ok("diagnosis", l, per.diagnosis)

        local lt = per.longtime or {}
        local ds = lt.DS or {}
        add("dsl_resyncs_last_hour", last_hour(ds.DAY_PER_HOUR_STAT_RESYNC), by_line)
        add("dsl_resyncs_last_24h", hourly_sum(ds.DAY_PER_HOUR_STAT_RESYNC), by_line)
        add("dsl_software_retrains_last_hour", last_hour(ds.DAY_PER_HOUR_STAT_SW_RETRAIN), by_line)
        add("dsl_software_retrains_last_24h", hourly_sum(ds.DAY_PER_HOUR_STAT_SW_RETRAIN), by_line)
        for _, d in ipairs(DIRECTIONS) do
            local t, labels = lt[d[1]] or {}, by_dir[d[2]]
            add("dsl_crc_errors_last_hour", last_hour(t.DAY_PER_HOUR_STAT_CRC), labels)
            add("dsl_crc_errors_last_24h", hourly_sum(t.DAY_PER_HOUR_STAT_CRC), labels)
            add("dsl_retransmission_uncorrected_last_hour", last_hour(t.DAY_PER_HOUR_STAT_RTX_UNCORRECTED), labels)
            add("dsl_retransmission_uncorrected_last_24h", hourly_sum(t.DAY_PER_HOUR_STAT_RTX_UNCORRECTED), labels)
            add("dsl_noise_margin_min_last_hour_decibels", last_hour(t.DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN), labels)
        end
        query_ok("longtime", l, lt.DS, lt.US)

        local sp = per.spectrum or {}
        if type(sp.PILOT_VALUES) == "table" then add("dsl_spectrum_pilot_tones", #sp.PILOT_VALUES, by_line) end
        if type(sp.DETECTED_RFI_VALUES) == "table" then
            add("dsl_spectrum_rfi_tones", #sp.DETECTED_RFI_VALUES, by_line)
        end
        local stats = type(sp.BRIDGE_TAPS) == "table" and sp.BRIDGE_TAPS.STATS or {}
        add("dsl_bridge_taps", stats.TOTAL_BTS, by_line)
        add("dsl_bridge_tap_loss", stats.AGGR_LOSS_DS, down)
        add("dsl_bridge_tap_loss", stats.AGGR_LOSS_US, up)
        query_ok("spectrum", l, per.spectrum)
    end

    local b = r.bonding or {}
    if b.STATE ~= nil then add("dsl_bonding_info", 1, {"state", b.STATE}) end
    add("dsl_bonding_active", number(b.BONDING_STATUS), NO_LABELS)
    add("dsl_bonding_ports", b.PORTS, NO_LABELS)
    if type(b.PORT_STATE_LIST) == "table" then
        for i, state in ipairs(b.PORT_STATE_LIST) do add("dsl_bonding_port_info", 1, {"port", tostring(i), "state", state}) end
    end
    add("dsl_bonding_data_rate_bytes_per_second", b.ACT_DATA_RATE_DS, BY_DIR.down)
    add("dsl_bonding_data_rate_bytes_per_second", b.ACT_DATA_RATE_US, BY_DIR.up)
    add("dsl_line_length_estimate_meters", b.LINE_LENGTH_ESTIMATE, NO_LABELS)
    query_ok("bonding", nil, r.bonding)

    local dpm = r.dpm or {}
    local ctrl, err = dpm.UI_CTRL_STATE, dpm.UI_ERROR
    if type(ctrl) == "string" or type(err) == "string" then
        add("dsl_dpm_control_info", 1, {"state", type(ctrl) == "string" and ctrl or "",
                                        "error", type(err) == "string" and err or ""})
    end
    local m = type(dpm.CRNT) == "table" and dpm.CRNT or {}
    add("dsl_dpm_measurement_enabled", m.DPM_MEAS_ENABLED, NO_LABELS)
    add("dsl_dpm_measurement_seconds", m.DPM_MEAS_TIME, NO_LABELS)
    add("dsl_dpm_sync_losses", m.DPM_DSL_SYNCLOSS, NO_LABELS)
    add("dsl_dpm_crc_errors", m.DPM_DSL_CRC_DS, BY_DIR.down)
    add("dsl_dpm_data_rate_bytes_per_second", m.DPM_DSL_DATARATE_DS, BY_DIR.down)
    add("dsl_dpm_snr_margin_decibels", m.DPM_DSL_SNR_MARGIN_DS, BY_DIR.down)
    add("dsl_dpm_snr", m.DPM_DSL_SNR, NO_LABELS)
    for _, flag in ipairs(PLC_FLAGS) do
        local list = m[flag[2]]
        if type(list) == "table" then
            local n = 0
            for i = 1, #list do if list[i] == 1 then n = n + 1 end end
            add("dsl_dpm_plc_devices", n, BY_FLAG[flag[1]])
        end
    end
    query_ok("dpm", nil, dpm.CRNT)

    local q = r.equipment
    if has_data(q) then
        add("dsl_atuc_info", 1, {"vendor", q.ATUC_ID or "", "version", q.ATUC_VERSION or "",
                                 "dp_version", q.DP_VERSION or "", "dslam_id", q.DSLAM_ID or ""})
    end
    query_ok("equipment", nil, q)

    -- One sample per query (and line), in the queries' own order.
    for _, qd in ipairs(queries.LIST) do
        local labels = BY_QUERY[qd.name]
        local ok = ok_rows[qd.name]
        if ok then add("dsl_collector_query_ok", ok, labels.all) end
        for l = 1, r.lines or 1 do
            ok = ok_rows[qd.name .. l]
            if ok then add("dsl_collector_query_ok", ok, labels[l]) end
        end
    end
    return out
end

function metrics.build(r, opts)
    return build(r, unit_factors(check_options(opts)))
end

-- The families of results fetched by metrics.fetch, in output order, each
-- {name, type, help, samples = {{labels = {name, value, ...}, value = v},
-- ...}}; families without samples are left out. Label values are the texts
-- as the module gives them, made valid UTF-8.
function metrics.families(r, opts)
    local built = build(r, unit_factors(check_options(opts)))
    local list = {}
    for _, f in ipairs(metrics.FAMILIES) do
        local rows = built[f.name]
        if rows then
            local samples = {}
            for i = 1, #rows, 2 do
                local labels, given = {}, rows[i + 1]
                for k = 1, #given, 2 do
                    labels[k] = given[k]
                    labels[k + 1] = utf8.clean(given[k + 1])
                end
                samples[#samples + 1] = {labels = labels, value = rows[i]}
            end
            list[#list + 1] = {name = f.name, type = f.type, help = f.help, samples = samples}
        end
    end
    return list
end

-- The families of one scrape (metrics.families of a fresh fetch).
function metrics.collect(opts)
    opts = check_options(opts)
    return metrics.families(metrics.fetch(opts), opts)
end

-- Hands every sample of results fetched by metrics.fetch to
-- report(name, type, labels, value), in output order; labels is a new table
-- of label name -> text (valid UTF-8, not escaped). The route of an
-- exporter that writes the exposition itself.
function metrics.report(r, opts, report)
    local built = build(r, unit_factors(check_options(opts)))
    local clean = utf8.clean
    for _, f in ipairs(metrics.FAMILIES) do
        local name, kind = f.name, f.type
        local rows = built[name]
        if rows then
            for i = 1, #rows, 2 do
                local labels, given = {}, rows[i + 1]
                for k = 1, #given, 2 do labels[given[k]] = clean(given[k + 1]) end
                report(name, kind, labels, rows[i])
            end
        end
    end
end

-- ---- the exposition text -------------------------------------------------------------

local LABEL_ESCAPES = {["\\"] = "\\\\", ["\""] = "\\\"", ["\n"] = "\\n"}
local HELP_ESCAPES = {["\\"] = "\\\\", ["\n"] = "\\n"}

-- A label value as the format wants it: valid UTF-8, backslash, double quote
-- and newline escaped.
function metrics.label_value(s)
    s = utf8.clean(s)
    if find(s, "[\\\"\n]") then s = gsub(s, "[\\\"\n]", LABEL_ESCAPES) end
    return s
end
local label_value = metrics.label_value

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

-- A sample value: integers as integers, others in at most 15 digits.
local SMALL = {}
for i = 0, 1023 do SMALL[i] = format("%d", i) end
local function value_text(v)
    local small = SMALL[v]
    if small then return small end
    if v ~= v then return "NaN" end
    if v == huge then return "+Inf" end
    if v == -huge then return "-Inf" end
    if v == floor(v) and v > -1e15 and v < 1e15 then return format("%.0f", v) end
    return format("%.15g", v)
end
metrics.value_text = value_text

-- The text of a label set: {name="value",...} and the blank before the value.
local function labels_text(labels)
    local text = labels.text
    if text then return text end
    if #labels == 0 then return " " end
    local parts = {}
    for k = 1, #labels, 2 do parts[#parts + 1] = label_pair(labels[k], labels[k + 1]) end
    return "{" .. concat(parts, ",") .. "} "
end
for _, set in ipairs({NO_LABELS, BY_DIR.down, BY_DIR.up}) do set.text = labels_text(set) end
for _, by in ipairs({BY_LINE, BY_FLAG}) do for _, set in pairs(by) do set.text = labels_text(set) end end
for _, by in pairs(BY_LINE_DIR) do for _, set in pairs(by) do set.text = labels_text(set) end end
for _, by in pairs(BY_QUERY) do for _, set in pairs(by) do set.text = labels_text(set) end end

-- The exposition text of results fetched by metrics.fetch.
function metrics.format(r, opts)
    local built = build(r, unit_factors(check_options(opts)))
    local out, n = {}, 0
    for _, f in ipairs(metrics.FAMILIES) do
        local name = f.name
        local rows = built[name]
        if rows then
            n = n + 1
            out[n] = HEADERS[name]
            for i = 1, #rows, 2 do
                out[n + 1] = name
                out[n + 2] = labels_text(rows[i + 1])
                out[n + 3] = value_text(rows[i])
                out[n + 4] = "\n"
                n = n + 4
            end
        end
    end
    return concat(out, "", 1, n)
end

-- One scrape as exposition text.
function metrics.render(opts)
    opts = check_options(opts)
    return metrics.format(metrics.fetch(opts), opts)
end

return metrics
