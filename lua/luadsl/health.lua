-- luadsl.health: whether a line is fine, and why, from the queries the
-- module already has: per line a verdict and a list of findings, each with
-- the figures it rests on and the threshold it was held against.
--
--   local health = require "luadsl.health"
--   local report = health.fetch()                 -- asks the queries it reads
--   local report = health.judge(results, opts)    -- results as metrics.fetch gives them
--   report[1].verdict                             -- "good", "attention", "poor", "down", "unknown"
--   health.holds(results, 1, opts)                -- code -> worst severity (the metrics)
--   for _, f in ipairs(report[1].findings) do print(f.severity, f.code, f.text) end
--
-- results: {negotiated = list, errors = list, line = {[l] = {overview = t,
-- spectrum = t, diagnosis = t, expected = {DS = t, US = t}, longtime = {DS =
-- t, US = t}}}} as the module returns them (luadsl.metrics.fetch gives this
-- and more); a missing table, key or entry is a figure not there, never 0.
-- Nothing here changes the results or calls the module (but fetch).
--
-- A finding: {code, severity, direction ("ds", "us" or nil), figures =
-- {{name, value, unit}, ...}, threshold = {name, value, unit, op}, text}.
-- The codes are API (health.CODES, docs/API.md); each has one severity. The
-- verdict is the worst severity among the findings ("info" counts as
-- good), "good" without any, "unknown" when nothing could be judged (no
-- line state and no finding).
--
-- Units: the figures are turned into their base unit with the factors of
-- luadsl.units (opts.units); a figure the records give no unit (a bridge
-- tap's loss) keeps the value as the status library delivers it, unit nil.
--
-- Options (a bad one raises): thresholds (overrides of health.DEFAULTS,
-- docs/health.md says where each comes from), texts (overrides of
-- health.TEXTS: the sentences, the words of the directions and states;
-- false: findings without sentences),
-- units (luadsl.units factors), titles and words (luadsl.values), named
-- (the luadsl.values result of the same two lists, when the caller has it:
-- not read again). The tables of thresholds, texts and units are read when
-- first used: pass a new table to change them.
--
-- Needs luadsl.keys, luadsl.units, luadsl.values, luadsl.number; luadsl.queries
-- and the module for fetch(). The plain-text report for a support request
-- is luadsl.report's (luadsl-dump --report).

local keys = require "luadsl.keys"
local units = require "luadsl.units"
local values = require "luadsl.values"
local number = require "luadsl.number"

local health = {}

local floor, huge, type, pairs, ipairs = math.floor, math.huge, type, pairs, ipairs

-- ---- thresholds -------------------------------------------------------------------
-- Defaults; docs/health.md gives each its source.
health.DEFAULTS = {
    margin_target = 6,            -- dB: the default target noise margin (RFC 4706, G.997.1 TARSNRM)
    margin_minimum = 1,           -- dB: the default minimum noise margin (RFC 4706, G.997.1 MINSNRM)
    margin_dip = 3,               -- dB below the current margin: the noise power doubled (10 log10 2)
    es_per_hour = 144,            -- errored seconds an hour: ESR 0.04 (G.826) x 3600 s
    ses_per_hour = 7.2,           -- severely errored seconds an hour: SESR 0.002 (G.826) x 3600 s
    crc_per_hour = 144,           -- CRC errors an hour: as many as would make es_per_hour errored seconds
    rtx_uncorrected_per_hour = 144, -- uncorrected retransmissions an hour: counted as CRC errors
    resyncs_hour = 1,             -- resynchronisations in the last complete hour
    resyncs_day = 3,              -- resynchronisations in the last 24 hourly slots
    rate_below_attainable = 0.5,  -- actual rate below this share of the attainable rate
    rate_below_expected = 0.9,    -- actual rate below this share of the expected rate
    attenuation_adsl = 50,        -- dB of line attenuation: a long line for ADSL, ADSL2, ADSL2+
    attenuation_vdsl2 = 30,       -- dB: a long line for VDSL2
    attenuation_gfast = 15,       -- dB: a long line for G.fast
    min_showtime = 900,           -- s in showtime before counts are judged per hour (a 15-minute interval)
}

-- ---- codes -------------------------------------------------------------------------
-- In the order findings are given: code, the severities it can have (the
-- first when nothing else is said).
health.CODES = {
    {"line_down", {"down"}},
    {"cable_fault", {"poor"}},
    {"margin_low", {"attention", "poor"}},
    {"margin_dips", {"attention", "poor"}},
    {"severely_errored_seconds", {"poor"}},
    {"errored_seconds", {"attention"}},
    {"crc_errors", {"attention"}},
    {"rtx_uncorrected", {"attention"}},
    {"resyncs_last_hour", {"attention"}},
    {"resyncs_last_day", {"attention"}},
    {"rate_above_attainable", {"attention"}},
    {"rate_far_below_attainable", {"info"}},
    {"rate_below_expected", {"info"}},
    {"long_line", {"info"}},
    {"bridge_taps", {"info"}},
    {"rfi_tones", {"info"}},
}
health.SEVERITY_OF = {}
for _, c in ipairs(health.CODES) do health.SEVERITY_OF[c[1]] = c[2][1] end

health.SEVERITIES = {"info", "attention", "poor", "down"}
health.VERDICTS = {"good", "attention", "poor", "down", "unknown"}
local RANK = {info = 0, attention = 1, poor = 2, down = 3}

-- ---- texts -------------------------------------------------------------------------
-- The sentences, by code (line_down: by state, margin_low and margin_dips:
-- by severity, crc_errors: also with retransmission); ${name} is a
-- figure's value (with its unit),
-- ${threshold} the threshold's, ${direction} the direction's word, ${state}
-- the state's meaning.
health.TEXTS = {
    directions = {ds = "Downstream", us = "Upstream"},
    verdicts = {good = "The line is fine.", attention = "The line works, but something needs attention.",
                poor = "The line is in poor shape.", down = "The line is down.",
                unknown = "Nothing of the line could be judged."},
    states = {
        IDLE = "the DSL port is idle and not trying to connect (switched off or not set up)",
        INIT = "the modem is starting the connection",
        NO_CABLE = "there is no DSL signal, so the cable is not plugged in or the line is cut",
        YES_CABLE = "a DSL signal is there and the modem is about to train",
        HS = "the modem and the exchange are agreeing on how to connect (handshake)",
        RTDL = "the modem is training the line with the exchange",
        NONE = "the status library reports no known state",
    },
    line_idle = "The line is not connected: ${state}.",
    line_no_cable = "The line is not connected: ${state}. Check the cable to the wall socket.",
    line_training = "The line is not connected yet (${time_in_state} in this state): ${state}. It usually comes " ..
        "up within a few minutes; if it keeps training, the line may be faulty.",
    line_state_unknown = "The line state is not known: ${state}.",
    cable_fault = "The line diagnosis found the cable not in order ${cable_fault_distance} away.",
    margin_below_minimum = "${direction} SNR margin ${snr_margin} is below the minimum ${threshold}: the line " ..
        "is likely to drop.",
    margin_below_target = "${direction} SNR margin ${snr_margin} is below the target ${threshold}: errors and " ..
        "drops are more likely.",
    margin_dip_below_minimum = "${direction} SNR margin fell to ${margin_min_hourly} in some hour, below the " ..
        "minimum ${threshold}: noise at certain hours.",
    margin_dips = "${direction} SNR margin fell to ${margin_min_hourly} in some hour, ${margin_dip} below its " ..
        "${snr_margin} now: noise at certain hours.",
    severely_errored_seconds = "${direction}: ${ses_per_hour} severely errored seconds an hour, the limit is " ..
        "${threshold}.",
    errored_seconds = "${direction}: ${es_per_hour} errored seconds an hour, the limit is ${threshold}.",
    crc_errors = "${direction}: ${crc_per_hour} CRC errors an hour, the limit is ${threshold}.",
    crc_errors_rtx = "${direction}: ${crc_per_hour} CRC errors an hour despite retransmission, the limit is " ..
        "${threshold}.",
    rtx_uncorrected = "${direction}: ${rtx_uncorrected_per_hour} errors an hour that retransmission could not " ..
        "correct, the limit is ${threshold}.",
    resyncs_last_hour = "Resynchronisations in the last hour: ${resyncs} (each one cuts the connection).",
    resyncs_last_day = "Resynchronisations in the last 24 hours: ${resyncs} (each one cuts the connection).",
    rate_above_attainable = "${direction} rate ${actual_rate} is above the attainable ${attainable_rate}: the " ..
        "line runs with less than its target margin and may be unstable.",
    rate_far_below_attainable = "${direction} rate ${actual_rate} is far below the attainable ${attainable_rate}" ..
        ": a profile cap or line management holds it back.",
    rate_below_expected = "${direction} rate ${actual_rate} is below the expected ${expected_rate}.",
    long_line = "${direction} line attenuation ${attenuation} is that of a long line for ${mode} (from " ..
        "${threshold}): lower rates are normal.",
    bridge_taps = "${bridge_taps} bridge tap(s) found (loss downstream ${loss_ds}, upstream ${loss_us}): an " ..
        "unused branch of the wiring costs rate.",
    rfi_tones = "Radio interference on ${rfi_tones} tone group(s) (${rfi_positions}).",
}

-- ---- options -----------------------------------------------------------------------

local function check_table(t, name)
    if t ~= nil and type(t) ~= "table" then error("luadsl.health: " .. name .. " must be a table", 4) end
end

-- A context of options: the thresholds, the texts (false: no sentences)
-- and the unit factors. Made once per set of option tables (thresholds,
-- texts, units; each read when first used, as luadsl.values reads its
-- texts' tables): judging again with the same tables costs nothing here.
local NONE = {}
local contexts = setmetatable({}, {__mode = "k"})

local function new_context(thresholds, texts_given, unit_factors)
    local limits = {}
    for name, v in pairs(health.DEFAULTS) do limits[name] = v end
    for name, v in pairs(thresholds or {}) do
        if health.DEFAULTS[name] == nil then error("luadsl.health: unknown threshold '" .. tostring(name) .. "'", 4) end
        if type(v) ~= "number" or v ~= v then error("luadsl.health: threshold " .. name .. " must be a number", 4) end
        limits[name] = v
    end
    local texts = false
    if texts_given ~= false then
        texts = setmetatable({}, {__index = health.TEXTS})
        for k, v in pairs(texts_given or {}) do texts[k] = v end
    end
    -- a factor below 1 that is one over a whole number divides (77 / 10,
    -- not 77 x 0.1, which is not 7.7 in binary)
    local factors, divisor = units.merge(unit_factors), {}
    for kind, f in pairs(factors) do
        local over = f > 0 and f < 1 and floor(1 / f + 0.5) or nil
        if over and kind ~= "rate" and kind ~= "loss" and math.abs(1 / f - over) <= 1e-6 * over then
            divisor[kind] = over
        end
    end
    -- rates in kbit/s: bytes per second x 8 / 1000; a loss keeps its value
    local multiplier = {}
    for kind, f in pairs(factors) do if not divisor[kind] then multiplier[kind] = f end end
    multiplier.rate = factors.rate * 8 / 1000
    multiplier.loss = nil
    return {limits = limits, texts = texts, factors = factors, divisor = divisor, multiplier = multiplier}
end

local function options(opts)
    if opts == nil then opts = NONE end
    if type(opts) ~= "table" then error("luadsl.health: options must be a table", 3) end
    local thresholds, texts, unit_factors = opts.thresholds, opts.texts, opts.units
    if thresholds ~= nil then check_table(thresholds, "thresholds") end
    if texts ~= false and texts ~= nil then check_table(texts, "texts") end
    local by_texts = contexts[thresholds or NONE]
    if by_texts == nil then
        by_texts = setmetatable({}, {__mode = "k"})
        contexts[thresholds or NONE] = by_texts
    end
    local texts_key = texts == false and contexts or texts or NONE
    local by_units = by_texts[texts_key]
    if by_units == nil then
        by_units = setmetatable({}, {__mode = "k"})
        by_texts[texts_key] = by_units
    end
    local ctx = by_units[unit_factors or NONE]
    if ctx == nil then
        units.check(unit_factors, "luadsl.health", 3)
        ctx = new_context(thresholds, texts, unit_factors)
        by_units[unit_factors or NONE] = ctx
    end
    return ctx
end

-- ---- figures -----------------------------------------------------------------------

-- A value as delivered of unit kind `kind` in its base unit; rates in kbit/s
-- (bytes per second x 8 / 1000).
local function scaled(ctx, v, kind)
    if type(v) ~= "number" or v ~= v or v == huge or v == -huge then return nil end
    local over = ctx.divisor[kind]
    if over then return v / over end
    return v * (ctx.multiplier[kind] or 1)
end

-- While a judgement without texts runs (opts.texts false: code, severity
-- and direction are all its consumer reads), no figure is made.
local bare = false
local BARE = {}

local function figure(name, value, unit)
    if bare then return BARE end
    return {name = name, value = value, unit = unit}
end

-- A figure's text for people: at most two decimals, and its unit.
local function figure_text(f)
    local v = f.value
    if type(v) == "number" then
        if v ~= floor(v) then v = floor(v * 100 + 0.5) / 100 end
        v = number.text(v)
    else
        v = tostring(v)
    end
    if f.unit == "/h" then return v .. " an hour" end
    if f.unit == "s" then return v .. " s" end
    if f.unit then return v .. " " .. f.unit end
    return v
end
health.figure_text = figure_text
health.scaled = function(v, kind, opts) return scaled(options(opts), v, kind) end

local function sentence(ctx, code, finding, extra)
    local template = ctx.texts[extra or code] or code
    local by = {}
    for _, f in ipairs(finding.figures) do by[f.name] = figure_text(f) end
    if finding.threshold then by.threshold = figure_text(finding.threshold) end
    if finding.direction then by.direction = (ctx.texts.directions or {})[finding.direction] or finding.direction end
    if finding.state then by.state = (ctx.texts.states or {})[finding.state] or finding.state end
    return (template:gsub("%${([%w_]+)}", function(name) return by[name] or "?" end))
end

-- Adds finding `code` (of `severity`, default the code's first) to the
-- list: its figures, threshold {name, value, unit, op}, direction, and the
-- key of its sentence in the texts (`extra`, default the code).
local function add(ctx, list, code, direction, figures, threshold, extra, severity)
    if bare then
        -- the worst severity of each code (health.holds): no finding is made
        severity = severity or health.SEVERITY_OF[code]
        local before = list[code]
        if before == nil or RANK[severity] > RANK[before] then list[code] = severity end
        list.any = true
        return
    end
    local f = {code = code, severity = severity or health.SEVERITY_OF[code], direction = direction,
               figures = figures, threshold = threshold}
    if code == "line_down" then f.state = figures[1].value end
    f.text = sentence(ctx, code, f, extra)
    list[#list + 1] = f
end

local function threshold(name, value, unit, op)
    if bare then return BARE end
    return {name = name, value = value, unit = unit, op = op}
end

local function limit(ctx, name, unit, op)
    if bare then return BARE end
    return {name = name, value = ctx.limits[name], unit = unit, op = op}
end

local SIDES = {"ds", "us"}
-- The unit kinds of the figures read (luadsl.keys).
local KIND = {
    time_in_state = keys.QUERIES.overview.TIME_IN_STATE.kind, showtime = keys.QUERIES.overview.SHOWTIME.kind,
    rate = keys.QUERIES.overview.ACT_DATA_RATE_DS.kind, fault = keys.QUERIES.diagnosis.CABLE_NOK_DISTANCE.kind,
    margin_min = keys.QUERIES.longtime.DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN.kind,
    expected_rate = keys.QUERIES.expected.EXPECTED_ACTUAL_DR.kind, snr_margin = keys.VALUES.snr_margin.kind,
    attainable_rate = keys.VALUES.attainable_rate.kind, attenuation = keys.VALUES.attenuation.kind,
}
local CALL_OF = {ds = "DS", us = "US"}

-- ---- the judgements ---------------------------------------------------------------
-- Each takes the context, the findings so far, and what it reads of a line
-- (l: its overview, spectrum, diagnosis, named values, expected and
-- longtime results, each a table (EMPTY for one not there), and its
-- showtime). A scrape judges every line, so they are written with few calls:
-- a figure is a number that is finite (v - v == 0 holds for no NaN and no
-- infinity), read in place, and scaled as `scaled` does.

local EMPTY = {}

local function finite(v)
    if type(v) == "number" and v - v == 0 then return v end
    return nil
end

-- The side s of named value `name` as a finite number, or nil.
local function side(named, name, s)
    local t = named[name]
    local v = type(t) == "table" and t[s] or nil
    if type(v) == "number" and v - v == 0 then return v end
    return nil
end

-- The sentence of each state out of showtime (any other: line_state_unknown).
local STATE_TEXT = {IDLE = "line_idle", NO_CABLE = "line_no_cable", INIT = "line_training",
                    YES_CABLE = "line_training", HS = "line_training", RTDL = "line_training"}

local function judge_state(ctx, out, l)
    local state = l.overview.STATE
    if type(state) ~= "string" or state == "SHOWTIME" then return end
    local figures = {figure("state", state)}
    local t = scaled(ctx, l.overview.TIME_IN_STATE, KIND.time_in_state)
    if t then figures[2] = figure("time_in_state", t, "s") end
    add(ctx, out, "line_down", nil, figures, nil, STATE_TEXT[state] or "line_state_unknown")
end

local function judge_cable(ctx, out, l)
    local d = l.diagnosis.CABLE_NOK_DISTANCE
    -- 0: no fault found (the distance is only given for a fault)
    if type(d) == "number" and d > 0 then
        d = scaled(ctx, d, KIND.fault)
        if d then add(ctx, out, "cable_fault", nil, {figure("cable_fault_distance", d, "m")}) end
    end
end

local function judge_margin(ctx, out, l)
    local minimum, target = ctx.limits.margin_minimum, ctx.limits.margin_target
    local t = l.named.snr_margin
    if type(t) ~= "table" then return end
    local db_div, db_mul = ctx.divisor[KIND.snr_margin], ctx.multiplier[KIND.snr_margin]
    for side_index = 1, 2 do
        local s = SIDES[side_index]
        local m = t[s]
        if type(m) == "number" and m - m == 0 then
            if db_div then m = m / db_div else m = m * db_mul end
            if m < minimum then
                add(ctx, out, "margin_low", s, {figure("snr_margin", m, "dB")},
                    limit(ctx, "margin_minimum", "dB", "<"), "margin_below_minimum", "poor")
            elseif m < target then
                add(ctx, out, "margin_low", s, {figure("snr_margin", m, "dB")},
                    limit(ctx, "margin_target", "dB", "<"), "margin_below_target")
            end
        end
    end
end

-- The margin dips look at the hours of a day's list that the current
-- showtime certainly covers whole: entry 1 (the hour so far) to entry
-- floor(showtime / 1 h), at most 24; the minimum of an hour the line spent
-- training says nothing of its noise.
local function judge_dips(ctx, out, l)
    local n = l.showtime and floor(l.showtime / 3600) or 0
    if n < 1 then return end
    if n > 24 then n = 24 end
    for side_index = 1, 2 do
        local s = SIDES[side_index]
        local list = l.longtime[CALL_OF[s]].DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN
        local low
        if type(list) == "table" then
            for k = 1, n do
                local e = list[k]
                local v = type(e) == "table" and e[3]
                if type(v) == "number" and v == v and (low == nil or v < low) then low = v end
            end
        end
        low = scaled(ctx, low, KIND.margin_min)
        if low then
            local now = scaled(ctx, side(l.named, "snr_margin", s), KIND.snr_margin)
            if low < ctx.limits.margin_minimum then
                add(ctx, out, "margin_dips", s, {figure("margin_min_hourly", low, "dB")},
                    limit(ctx, "margin_minimum", "dB", "<"), "margin_dip_below_minimum", "poor")
            elseif now and now - low >= ctx.limits.margin_dip then
                add(ctx, out, "margin_dips", s, {figure("margin_min_hourly", low, "dB"),
                                                  figure("snr_margin", now, "dB"),
                                                  figure("margin_dip", now - low, "dB")},
                    limit(ctx, "margin_dip", "dB", ">="))
            end
        end
    end
end

-- Whether direction s retransmits: the negotiated values say so, else the
-- error counters have its retransmission rows.
local function retransmits(l, s)
    local g = l.named.ginp
    g = type(g) == "table" and g[s]
    if type(g) == "boolean" then return g end
    local t = l.named.rtx_uncorrected_total
    return type(t) == "table" and t[s] ~= nil
end

-- The value of the last complete hour (entry 2) of a long-time list, or nil.
local function last_hour(list)
    local e = type(list) == "table" and list[2]
    return type(e) == "table" and finite(e[3]) or nil
end

-- A count of the showtime judged as a rate an hour against limits[rate]:
-- finding `code` with the rate, the count, the showtime and retransmission.
local function judge_per_hour(ctx, out, l, s, hours, name, rate, code)
    local n = side(l.named, name, s)
    if n and n / hours >= ctx.limits[rate] then
        add(ctx, out, code, s,
            {figure(rate, n / hours, "/h"), figure(name, n), figure("showtime", l.showtime, "s"),
             figure("retransmission", retransmits(l, s))},
            limit(ctx, rate, "/h", ">="))
    end
end

-- A rate an hour of side s: the counters' rate a minute `name`, else the
-- last complete hour of the long-time list; with where it came from.
local function rate_per_hour(named, name, s, list)
    local v = side(named, name, s)
    if v then return v * 60, name end
    return last_hour(list), "last_hour"
end

local function judge_errors(ctx, out, l)
    local limits, named = ctx.limits, l.named
    local hours = l.showtime and l.showtime >= limits.min_showtime and l.showtime / 3600 or nil
    if not hours and named.crc_per_minute == nil and named.rtx_uncorrected_per_minute == nil and
       l.longtime.DS == EMPTY and l.longtime.US == EMPTY then
        return
    end
    for side_index = 1, 2 do
        local s = SIDES[side_index]
        if hours then
            judge_per_hour(ctx, out, l, s, hours, "ses", "ses_per_hour", "severely_errored_seconds")
            judge_per_hour(ctx, out, l, s, hours, "es", "es_per_hour", "errored_seconds")
        end
        local lt = l.longtime[CALL_OF[s]]
        -- CRC errors an hour: the counters' rate a minute, else the last
        -- complete hour of the long-time statistics.
        local crc, from = rate_per_hour(named, "crc_per_minute", s, lt.DAY_PER_HOUR_STAT_CRC)
        if crc and crc >= limits.crc_per_hour then
            local rtx = retransmits(l, s)
            add(ctx, out, "crc_errors", s, {figure("crc_per_hour", crc, "/h"), figure("from", from),
                                            figure("retransmission", rtx)},
                limit(ctx, "crc_per_hour", "/h", ">="), rtx and "crc_errors_rtx" or nil)
        end
        local un
        un, from = rate_per_hour(named, "rtx_uncorrected_per_minute", s, lt.DAY_PER_HOUR_STAT_RTX_UNCORRECTED)
        if un and un >= limits.rtx_uncorrected_per_hour then
            add(ctx, out, "rtx_uncorrected", s, {figure("rtx_uncorrected_per_hour", un, "/h"), figure("from", from)},
                limit(ctx, "rtx_uncorrected_per_hour", "/h", ">="))
        end
    end
end

-- The sum of the values of a day's list (24 entries), nil when one is not a
-- number or the sum not finite. v + 0 == v holds for a number (but NaN)
-- and for nothing else; an entry that is not a table, or a value that is
-- no number nor text, raises in sum_24, caught here: a type() call for each
-- entry would cost ten times the loop.
local function sum_24(list)
    local sum = 0
    for i = 1, 24 do
        local v = list[i][3]
        if v + 0 ~= v then return nil end
        sum = sum + v
    end
    return sum
end
local function day_sum(list)
    local ok, sum = pcall(sum_24, list)
    if ok and sum and sum - sum == 0 then return sum end
    return nil
end

-- Resyncs count for the line in either direction's result (the same list).
local function judge_resyncs(ctx, out, l)
    local list = l.longtime.DS.DAY_PER_HOUR_STAT_RESYNC
    if type(list) ~= "table" then list = l.longtime.US.DAY_PER_HOUR_STAT_RESYNC end
    if type(list) ~= "table" then return end
    local last = last_hour(list)
    if last and last >= ctx.limits.resyncs_hour then
        add(ctx, out, "resyncs_last_hour", nil, {figure("resyncs", last)}, limit(ctx, "resyncs_hour", nil, ">="))
    end
    local day = #list >= 24 and day_sum(list) or nil
    if day and day >= ctx.limits.resyncs_day then
        add(ctx, out, "resyncs_last_day", nil, {figure("resyncs", day)}, limit(ctx, "resyncs_day", nil, ">="))
    end
end

local ACTUAL = keys.PAIRS.overview.ACT_DATA_RATE

local function judge_rates(ctx, out, l)
    -- Out of showtime the actual rates are 0 by definition: not judged.
    local ov = l.overview
    if ov.STATE ~= "SHOWTIME" then return end
    local limits = ctx.limits
    for side_index = 1, 2 do
        local s = SIDES[side_index]
        -- both rates of one kind: held against each other as delivered,
        -- scaled for the figures
        local actual = ov[ACTUAL[s]]
        if type(actual) ~= "number" or actual - actual ~= 0 then actual = nil end
        local attainable = side(l.named, "attainable_rate", s)
        if actual and attainable and attainable > 0 then
            if actual > attainable then
                local a, b = scaled(ctx, actual, KIND.rate), scaled(ctx, attainable, KIND.attainable_rate)
                add(ctx, out, "rate_above_attainable", s,
                    {figure("actual_rate", a, "kbit/s"), figure("attainable_rate", b, "kbit/s")},
                    threshold("attainable_rate", b, "kbit/s", ">"))
            elseif actual < attainable * limits.rate_below_attainable then
                local a, b = scaled(ctx, actual, KIND.rate), scaled(ctx, attainable, KIND.attainable_rate)
                add(ctx, out, "rate_far_below_attainable", s,
                    {figure("actual_rate", a, "kbit/s"), figure("attainable_rate", b, "kbit/s"),
                     figure("share", actual / attainable)}, limit(ctx, "rate_below_attainable", nil, "<"))
            end
        end
        local e = l.expected[CALL_OF[s]]
        local expected = e.EXPECTED_AVAILABLE == true and e.EXPECTED_ACTUAL_DR
        if actual and type(expected) == "number" and expected > 0 and expected - expected == 0 and
           actual < expected * limits.rate_below_expected then
            add(ctx, out, "rate_below_expected", s,
                {figure("actual_rate", scaled(ctx, actual, KIND.rate), "kbit/s"),
                 figure("expected_rate", scaled(ctx, expected, KIND.expected_rate), "kbit/s"),
                 figure("share", actual / expected)}, limit(ctx, "rate_below_expected", nil, "<"))
        end
    end
end

-- The mode family of a line: from the spectrum's mode word, else the
-- overview's mode text.
local MODE_FAMILY = {GDMT = "adsl", ADSL2 = "adsl", ADSL2PLUS = "adsl", T1413 = "adsl", GLITE = "adsl",
                     VDSL2 = "vdsl2", GFAST = "gfast"}
local MODE_NAME = {adsl = "ADSL", vdsl2 = "VDSL2", gfast = "G.fast"}
local MODE_LIMIT = {adsl = "attenuation_adsl", vdsl2 = "attenuation_vdsl2", gfast = "attenuation_gfast"}
local function mode_family(l)
    local family = MODE_FAMILY[l.spectrum.MODE]
    if family then return family end
    local text = l.overview.MODE
    if type(text) ~= "string" then return nil end
    if text:find("^VDSL2") then return "vdsl2" end
    if text:find("^G%.fast") then return "gfast" end
    if text:find("^ADSL") then return "adsl" end
    return nil
end

local function judge_attenuation(ctx, out, l)
    local t = l.named.attenuation
    if type(t) ~= "table" then return end
    local family = mode_family(l)
    if family == nil then return end
    local name = MODE_LIMIT[family]
    local db_div, db_mul = ctx.divisor[KIND.attenuation], ctx.multiplier[KIND.attenuation]
    for side_index = 1, 2 do
        local s = SIDES[side_index]
        local a = t[s]
        if type(a) == "number" and a - a == 0 then
            if db_div then a = a / db_div else a = a * db_mul end
        else
            a = nil
        end
        if a and a >= ctx.limits[name] then
            add(ctx, out, "long_line", s, {figure("attenuation", a, "dB"), figure("mode", MODE_NAME[family])},
                limit(ctx, name, "dB", ">="))
        end
    end
end

local function judge_spectrum(ctx, out, l)
    local taps = l.spectrum.BRIDGE_TAPS
    local stats = type(taps) == "table" and taps.STATS
    local total = type(stats) == "table" and finite(stats.TOTAL_BTS)
    if total and total > 0 and bare then
        add(ctx, out, "bridge_taps")
    elseif total and total > 0 then
        -- losses as the status library delivers them (in the unit of its loss reference)
        add(ctx, out, "bridge_taps", nil, {figure("bridge_taps", total), figure("loss_ds", finite(stats.AGGR_LOSS_DS)),
                                           figure("loss_us", finite(stats.AGGR_LOSS_US))})
    end
    local rfi = l.spectrum.DETECTED_RFI_VALUES
    if type(rfi) == "table" and #rfi > 0 and bare then
        add(ctx, out, "rfi_tones")
    elseif type(rfi) == "table" and #rfi > 0 then
        local list = {}
        for i = 1, #rfi do list[i] = type(rfi[i]) == "number" and number.text(rfi[i]) or "?" end
        add(ctx, out, "rfi_tones", nil, {figure("rfi_tones", #rfi), figure("rfi_positions", table.concat(list, " "))})
    end
end

local JUDGEMENTS = {judge_state, judge_cable, judge_margin, judge_dips, judge_errors, judge_resyncs, judge_rates,
                    judge_attenuation, judge_spectrum}

local ORDER = {}
for i, c in ipairs(health.CODES) do ORDER[c[1]] = i end
local DIR_ORDER = {ds = 1, us = 2}

local function in_order(a, b)
    if a.code ~= b.code then return ORDER[a.code] < ORDER[b.code] end
    return (DIR_ORDER[a.direction] or 0) < (DIR_ORDER[b.direction] or 0)
end

local function table_or_empty(t)
    if type(t) == "table" then return t end
    return EMPTY
end

local judge_line_bare -- the judgements into a table of holds (health.holds)

-- What the judgements read of the line being judged: one table, filled
-- anew for each line (judging runs to its end without yielding).
local judged_line = {expected = {}, longtime = {}}

-- Fills l for line `per` and runs every judgement into `out`.
local function judge_into(ctx, per, named, out)
    local l = judged_line
    local overview, spectrum, diagnosis = per.overview, per.spectrum, per.diagnosis
    l.overview = type(overview) == "table" and overview or EMPTY
    l.spectrum = type(spectrum) == "table" and spectrum or EMPTY
    l.diagnosis = type(diagnosis) == "table" and diagnosis or EMPTY
    l.named = type(named) == "table" and named or EMPTY
    local expected, longtime = table_or_empty(per.expected), table_or_empty(per.longtime)
    l.expected.DS, l.expected.US = table_or_empty(expected.DS), table_or_empty(expected.US)
    l.longtime.DS, l.longtime.US = table_or_empty(longtime.DS), table_or_empty(longtime.US)
    local state = l.overview.STATE
    l.showtime = state == "SHOWTIME" and scaled(ctx, l.overview.SHOWTIME, KIND.showtime) or nil
    for i = 1, #JUDGEMENTS do JUDGEMENTS[i](ctx, out, l) end
    l.overview, l.spectrum, l.diagnosis, l.named = nil, nil, nil, nil
    return state
end

function judge_line_bare(ctx, per, named, holds)
    judge_into(ctx, per, named, holds)
end

local function judge_line(ctx, per, named)
    local findings = {}
    local state = judge_into(ctx, per, named, findings)
    local n = #findings
    for i = 2, n do
        if in_order(findings[i], findings[i - 1]) then
            table.sort(findings, in_order)
            break
        end
    end
    local worst = nil
    for i = 1, n do
        local severity = findings[i].severity
        if RANK[severity] > 0 and (worst == nil or RANK[severity] > RANK[worst]) then worst = severity end
    end
    local verdict = worst or "good"
    if worst == nil and n == 0 and type(state) ~= "string" then verdict = "unknown" end
    return {verdict = verdict, text = ctx.texts and ((ctx.texts.verdicts or {})[verdict] or verdict) or nil,
            findings = findings}
end

-- The line numbers of results.line, in order.
local function line_numbers(results)
    local list = {}
    for n in pairs(type(results.line) == "table" and results.line or EMPTY) do
        if type(n) == "number" then list[#list + 1] = n end
    end
    if #list > 1 then table.sort(list) end
    return list
end

-- The judgement of every line of results: {[l] = {verdict, text, findings}}.
function health.judge(results, opts)
    local ctx = options(opts)
    bare = false
    if type(results) ~= "table" then results = {} end
    local named = opts and type(opts.named) == "table" and opts.named or nil
    if named == nil then
        named = {}
        if results.negotiated or results.errors then
            local ok, v = pcall(values.read, results.negotiated, results.errors, opts)
            if ok and type(v) == "table" then named = v end
        end
    end
    local report = {}
    for _, l in ipairs(line_numbers(results)) do
        local per = results.line[l]
        report[l] = judge_line(ctx, type(per) == "table" and per or {}, named[l])
        report[l].line = l
    end
    return report
end

-- The figures of a finding as one line for people: "snr_margin 5 dB,
-- ...; threshold margin_target < 6 dB". A figure without a unit is as the
-- status library delivers it (a count, a loss), or a word.
local function evidence_text(f)
    local parts = {}
    for i, x in ipairs(f.figures or {}) do parts[i] = x.name .. " " .. figure_text(x) end
    local s = table.concat(parts, ", ")
    local t = f.threshold
    if t then s = s .. "; threshold " .. t.name .. " " .. (t.op or "") .. " " .. figure_text(t) end
    return s
end
health.evidence_text = evidence_text

-- What the metrics read of line `line` of results: code -> the worst
-- severity of its findings, in one table made anew per call; nil when
-- nothing of the line could be judged (no line state and no finding). The
-- same judgements as health.judge, without findings, figures or texts.
-- opts as for judge (thresholds, units, named).
local holds_of = {}
function health.holds(results, line, opts)
    local ctx = options(opts)
    local named = opts and type(opts.named) == "table" and opts.named or nil
    if named == nil and type(results) == "table" and (results.negotiated or results.errors) then
        local ok, v = pcall(values.read, results.negotiated, results.errors, opts)
        named = ok and type(v) == "table" and v or nil
    end
    local per = type(results) == "table" and type(results.line) == "table" and results.line[line]
    if type(per) ~= "table" then return nil end
    holds_of = {}
    -- the judgements raise nothing (every figure is looked at before it is
    -- read); judge() clears `bare` too, should one ever raise
    bare = true
    judge_line_bare(ctx, per, named and named[line], holds_of)
    bare = false
    local state = type(per.overview) == "table" and per.overview.STATE
    if not holds_of.any and type(state) ~= "string" then return nil end
    holds_of.any = nil
    return holds_of
end

-- The worst severity of each code among findings: code -> severity.
function health.by_code(findings)
    local worst = {}
    for _, f in ipairs(findings or {}) do
        if worst[f.code] == nil or RANK[f.severity] > RANK[worst[f.code]] then worst[f.code] = f.severity end
    end
    return worst
end

-- ---- asking the module --------------------------------------------------------------

-- The results health.judge reads, asked of the module: the overview of line
-- 1 first (nothing else when it gives nothing: the status library does not
-- answer), the two value lists (which give the line count), and per line
-- the overview, the long-time statistics and the expected performance of
-- both directions, the spectrum (downstream: its taps and RFI tones do not
-- depend on the direction) and the diagnosis. opts.lines (1 or 2) and
-- opts.line (one line only) choose the lines.
function health.results(opts)
    opts = opts or {}
    local queries = require "luadsl.queries"
    local call = queries.call
    local r = {line = {}}
    local first_line = opts.line or 1
    local first = call("getOverviewStatus", first_line, "DS")
    r.line[first_line] = {overview = first}
    if type(first) ~= "table" or next(first) == nil then return r end
    r.negotiated = call("getNegotiatedValues")
    r.errors = call("getErrorCounters")
    local lines = {first_line}
    if not opts.line then
        local n = opts.lines or queries.line_count({}, r.negotiated or {}, r.errors or {})
        for l = 2, n do lines[l] = l end
    end
    for _, l in ipairs(lines) do
        local per = r.line[l] or {overview = call("getOverviewStatus", l, "DS")}
        per.longtime = {DS = call("getLongTimeStats", l, "DS"), US = call("getLongTimeStats", l, "US")}
        per.expected = {DS = call("getSmartDsl", l, "DS"), US = call("getSmartDsl", l, "US")}
        per.spectrum = call("getSpectrum", l, "DS")
        per.diagnosis = call("getDrDsl", l, "DS")
        r.line[l] = per
    end
    return r
end

-- health.judge of health.results(opts).
function health.fetch(opts)
    options(opts)
    return health.judge(health.results(opts), opts)
end

-- The results of one line from the runs of luadsl.queries.run (runs[name]
-- = results keyed as queries.keys gives them, for that line): what the
-- dump and the page asked already, for health.judge.
function health.from_runs(line, runs)
    local function of(name) return runs[name] or {} end
    local ov = of("overview")
    return {negotiated = of("negotiated").all, errors = of("errors").all,
            line = {[line] = {overview = ov.DS or ov.US, spectrum = of("spectrum").DS or of("spectrum").US,
                              diagnosis = of("diagnosis").all,
                              expected = {DS = of("expected").DS, US = of("expected").US},
                              longtime = {DS = of("longtime").DS, US = of("longtime").US}}}}
end

-- The queries health.judge reads (luadsl.queries names).
health.QUERIES = {"overview", "negotiated", "errors", "spectrum", "longtime", "diagnosis", "expected"}

return health
