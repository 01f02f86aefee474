-- luadsl.report: the plain-text report of a line a user pastes into a
-- support request (luadsl-dump --report), from the results luadsl.health
-- reads and its judgement of them.
--
--   local health, report = require "luadsl.health", require "luadsl.report"
--   local results = health.results({line = 1})
--   io.write(report.text(results, health.judge(results), {time = os.time()}))
--
-- Needs luadsl.health, luadsl.keys, luadsl.values, luadsl.text.

local health = require "luadsl.health"
local keys = require "luadsl.keys"
local values = require "luadsl.values"
local text = require "luadsl.text"

local report = {}

local floor, huge = math.floor, math.huge
local figure_text, evidence_text = health.figure_text, health.evidence_text

-- A value as delivered in its base unit (luadsl.health's scaling, the
-- report's units: ctx.units).
local function scaled(ctx, v, kind) return health.scaled(v, kind, ctx) end

-- A number that is a figure: finite. Anything else is no figure.
local function num(v)
    if type(v) ~= "number" or v ~= v or v == huge or v == -huge then return nil end
    return v
end

local function field(t, k)
    if type(t) ~= "table" then return nil end
    return t[k]
end

-- The hourly entries {day, hour, value} of list `key` of a direction's
-- long-time result: a list, or nil.
local function hourly(lt, key)
    local list = field(lt, key)
    if type(list) ~= "table" or type(list[1]) ~= "table" then return nil end
    return list
end
local function entry_value(list, i)
    local e = list and list[i]
    return type(e) == "table" and num(e[3]) or nil
end
-- The sum of the values of a list (nil when one is not a number).
local function hourly_sum(list)
    local sum = 0
    for i = 1, #list do
        local v = entry_value(list, i)
        if v == nil then return nil end
        sum = sum + v
    end
    return sum
end

-- The line numbers of results.line, in order.
local function line_numbers(results)
    local list = {}
    for n in pairs(type(results.line) == "table" and results.line or {}) do
        if type(n) == "number" then list[#list + 1] = n end
    end
    table.sort(list)
    return list
end


local function pad(s, width) return s .. string.rep(" ", width - #s) end

local shown = text.shown

-- A figure of the report: its text, "-" when it is not there.
local function cell(v)
    if v == nil then return "-" end
    if type(v) == "boolean" then return v and "yes" or "no" end
    return figure_text({value = v})
end

local function duration(seconds)
    local minutes = floor(seconds / 60)
    return string.format("%d d %d h %d min", floor(minutes / 1440), floor(minutes / 60) % 24, minutes % 60)
end

-- The sum of a long-time list of either span (nil when it is not there).
local function span_sum(lt, key)
    local list = hourly(lt, key)
    return list and hourly_sum(list) or nil
end
local function span_min(ctx, lt, key)
    local list, low = hourly(lt, key), nil
    for i = 1, list and #list or 0 do
        local v = entry_value(list, i)
        if v and (low == nil or v < low) then low = v end
    end
    return scaled(ctx, low, keys.QUERIES.longtime[key].kind)
end

-- A plain-text report of the line for a support request: the time, the
-- line's state and mode, the key figures, the findings with the figures
-- they rest on, the resyncs and error counts of the last day and week, the
-- bridge taps and RFI tones. results and judged as health.results and
-- health.judge give them; opts.time (seconds since the epoch, default now),
-- opts.equipment (the equipment query's result: its ids are shown only when
-- given), opts.units, opts.texts as for judge. Nothing else that names the
-- line or the user is written.
function report.text(results, judged, opts)
    opts = opts or {}
    local ctx = {units = opts.units}
    local out = {"DSL line report", "Made " .. os.date("!%Y-%m-%d %H:%M:%S UTC", opts.time or os.time()) ..
                 " from the modem's own figures (luadsl-dump --report)."}
    local function put(s) out[#out + 1] = s end
    local named = {}
    if type(results) == "table" and (results.negotiated or results.errors) then
        local ok, v = pcall(values.read, results.negotiated, results.errors, opts)
        if ok and type(v) == "table" then named = v end
    end
    for _, l in ipairs(line_numbers(type(results) == "table" and results or {})) do
        local per = results.line[l] or {}
        local j = judged and judged[l] or {verdict = "unknown", findings = {}}
        local ov = type(per.overview) == "table" and per.overview or {}
        local v = named[l] or {}
        local lt = type(per.longtime) == "table" and per.longtime or {}
        put("")
        put("== Line " .. l .. " ==")
        local state = ov.STATE and shown(ov.STATE) or "unknown (no answer)"
        local showtime = ov.STATE == "SHOWTIME" and
                             scaled(ctx, ov.SHOWTIME, keys.QUERIES.overview.SHOWTIME.kind) or nil
        put("State:    " .. state .. (showtime and " for " .. duration(showtime) or ""))
        if ov.MODE then put("Mode:     " .. shown(ov.MODE)) end
        put("Verdict:  " .. shown(j.verdict) .. " - " .. shown(j.text or ""))
        put("")
        put("Key figures" .. string.rep(" ", 25) .. "downstream    upstream")
        local rate_kind = keys.QUERIES.overview.ACT_DATA_RATE_DS.kind
        local rows = {
            {"Actual rate (kbit/s)", scaled(ctx, ov.ACT_DATA_RATE_DS, rate_kind),
             scaled(ctx, ov.ACT_DATA_RATE_US, rate_kind)},
        }
        for _, r in ipairs({{"Attainable rate (kbit/s)", "attainable_rate"}, {"SNR margin (dB)", "snr_margin"},
                            {"Attenuation (dB)", "attenuation"}, {"Errored seconds", "es"},
                            {"Severely errored seconds", "ses"}, {"CRC errors, total", "crc_total"},
                            {"Retransmission", "ginp"}}) do
            local kind = keys.VALUES[r[2]].kind
            local x = v[r[2]]
            local ds, us = field(x, "ds"), field(x, "us")
            if type(ds) == "number" then ds = scaled(ctx, ds, kind) end
            if type(us) == "number" then us = scaled(ctx, us, kind) end
            rows[#rows + 1] = {r[1], ds, us}
        end
        for _, r in ipairs(rows) do put("  " .. pad(r[1], 34) .. pad(cell(r[2]), 14) .. cell(r[3])) end
        put("")
        if #j.findings == 0 then
            put("Findings: none")
        else
            put("Findings")
            for _, f in ipairs(j.findings) do
                put("  - [" .. f.severity .. "] " .. f.code .. (f.direction and " (" .. f.direction .. ")" or "") ..
                    ": " .. shown(f.text))
                put("      rests on: " .. shown(evidence_text(f)))
            end
        end
        put("")
        put("Long-time statistics" .. string.rep(" ", 16) .. "last 24 h     last week")
        local ds, us = lt.DS, lt.US
        local stats = {
            {"Resyncs", span_sum(ds or us, "DAY_PER_HOUR_STAT_RESYNC"),
             span_sum(ds or us, "WEEK_PER_HOUR_STAT_RESYNC")},
            {"Software retrains", span_sum(ds or us, "DAY_PER_HOUR_STAT_SW_RETRAIN"),
             span_sum(ds or us, "WEEK_PER_HOUR_STAT_SW_RETRAIN")},
            {"CRC errors, downstream", span_sum(ds, "DAY_PER_HOUR_STAT_CRC"), span_sum(ds, "WEEK_PER_HOUR_STAT_CRC")},
            {"CRC errors, upstream", span_sum(us, "DAY_PER_HOUR_STAT_CRC"), span_sum(us, "WEEK_PER_HOUR_STAT_CRC")},
            {"Uncorrected errors, downstream", span_sum(ds, "DAY_PER_HOUR_STAT_RTX_UNCORRECTED"),
             span_sum(ds, "WEEK_PER_HOUR_STAT_RTX_UNCORRECTED")},
            {"Uncorrected errors, upstream", span_sum(us, "DAY_PER_HOUR_STAT_RTX_UNCORRECTED"),
             span_sum(us, "WEEK_PER_HOUR_STAT_RTX_UNCORRECTED")},
            {"Lowest margin, downstream (dB)", span_min(ctx, ds, "DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN"),
             span_min(ctx, ds, "WEEK_PER_HOUR_STAT_NOISE_MARGIN_MIN")},
            {"Lowest margin, upstream (dB)", span_min(ctx, us, "DAY_PER_HOUR_STAT_NOISE_MARGIN_MIN"),
             span_min(ctx, us, "WEEK_PER_HOUR_STAT_NOISE_MARGIN_MIN")},
        }
        for _, r in ipairs(stats) do put("  " .. pad(r[1], 34) .. pad(cell(r[2]), 14) .. cell(r[3])) end
        put("")
        local taps = field(per.spectrum, "BRIDGE_TAPS")
        local total = num(field(field(taps, "STATS"), "TOTAL_BTS"))
        if total == nil then
            put("Bridge taps: -")
        else
            put("Bridge taps: " .. cell(total) .. " (loss downstream " .. cell(num(taps.STATS.AGGR_LOSS_DS)) ..
                ", upstream " .. cell(num(taps.STATS.AGGR_LOSS_US)) .. ", as the status library delivers it)")
            local slots = {}
            for slot in pairs(type(taps.DETAIL) == "table" and taps.DETAIL or {}) do
                if type(slot) == "number" then slots[#slots + 1] = slot end
            end
            table.sort(slots)
            for _, slot in ipairs(slots) do
                local tap = taps.DETAIL[slot]
                local harmonics = {}
                for i, h in ipairs(type(field(tap, "HARMONICS")) == "table" and tap.HARMONICS or {}) do
                    harmonics[i] = cell(num(h))
                end
                put("  at bit group " .. cell(num(field(tap, "MAIN"))) .. " (harmonics " ..
                    (#harmonics > 0 and table.concat(harmonics, " ") or "none") .. "), loss downstream " ..
                    cell(num(field(tap, "LOSS_DS"))) .. ", upstream " .. cell(num(field(tap, "LOSS_US"))))
            end
        end
        local rfi = field(per.spectrum, "DETECTED_RFI_VALUES")
        if type(rfi) ~= "table" then
            put("RFI tones: -")
        else
            local groups = {}
            for i, g in ipairs(rfi) do groups[i] = cell(num(g)) end
            put("RFI tones: " .. (#groups > 0 and "tone groups " .. table.concat(groups, " ") or "none"))
        end
    end
    local e = opts.equipment
    if type(e) == "table" and next(e) ~= nil then
        put("")
        put("Exchange equipment")
        for _, k in ipairs({"ATUC_ID", "ATUC_VERSION", "DP_VERSION", "DSLAM_ID"}) do
            if e[k] ~= nil then put("  " .. pad(k, 14) .. shown(e[k])) end
        end
    end
    put("")
    return table.concat(out, "\n")
end

return report
