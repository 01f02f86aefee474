-- luadsl.values: the two value lists as named values, checked against the
-- record bytes that made them.
local support = require "support"
local values = require "luadsl.values"
local keys = require "luadsl.keys"
local bytes = require "bytes"

-- ---- reading record bytes (little-endian, tests/lua/support/bytes.lua) ----------------

local u, s = bytes.u, bytes.s

-- x rounded to single precision (to nearest, ties to even): on single
-- precision x itself.
local SINGLE = require("luadsl.number").SINGLE
local function single(x)
    if x == 0 or SINGLE then return x end
    local m, e = math.frexp(x)
    local scaled = m * 2 ^ 24
    local r = math.floor(scaled + 0.5)
    if r - scaled == 0.5 and r % 2 == 1 then r = r - 1 end
    return math.ldexp(r, e - 24)
end

-- A hundredths field as the list shows it, read back as a number: the
-- quotient in single precision with one decimal when it has a fraction.
local function hundredths(v)
    local q = single(single(v) / 100)
    return tonumber(string.format("%." .. (q ~= math.floor(q) and 1 or 0) .. "f", q))
end

-- A pair of the sides that are not nil; nil when there is none.
local function pair(ds, us)
    if ds == nil and us == nil then return nil end
    return {ds = ds, us = us}
end

local function nonzero(v) if v ~= 0 then return v end end

local PROFILE_NAMES = {
    [7] = {"8a", "8b", "8c", "8d", "12a", "12b", "17a", "30a", "35b"},
    [8] = {[32] = "106a", [33] = "212a", [34] = "106b", [35] = "212b", [36] = "106c", [37] = "212c"},
}
local TONE_SETS = {"A43", "A43c", "B43", "B43c", "C43", "J43", "V43"}
local VECTORING = {[0] = "no", [1] = "friendly", [2] = "full"}

-- The named values of one negotiated line record (168 bytes at `at`).
local function negotiated_line(r, at)
    local function f(o, w) return u(r, at + o, w) end
    local function i(o, w) return s(r, at + o, w) end
    local mode = f(4, 1)
    local v = {}
    if mode <= 4 then
        v.min_rate = pair(nonzero(f(62, 2)), nonzero(f(70, 2)))
        v.min_reserved_rate = pair(nonzero(f(60, 2)), nonzero(f(68, 2)))
    else
        v.min_rate = pair(nonzero(f(88, 2)), nonzero(f(84, 2)))
        v.min_reserved_rate = pair(nonzero(f(80, 2)), nonzero(f(76, 2)))
    end
    v.max_rate = pair(nonzero(f(8, 4)), nonzero(f(12, 4)))
    v.attainable_rate = pair(nonzero(f(16, 4)), nonzero(f(20, 4)))
    local active_us, active_ds = f(48, 1) == 1, f(49, 1) == 1
    if mode >= 5 and mode ~= 8 then
        v.expected_throughput = pair(active_ds and nonzero(f(56, 4)) or nil, active_us and nonzero(f(52, 4)) or nil)
    end
    if mode > 4 then
        v.sra = pair(i(100, 4) ~= 0, i(96, 4) ~= 0)
        v.inp = pair(f(94, 2) / 10, f(92, 2) / 10)
        v.ginp = pair(active_ds, active_us)
    end
    if mode ~= 0 then
        v.trellis = pair(i(140, 4) ~= 0, i(144, 4) ~= 0)
        v.latency = pair(f(165, 1) ~= 0 and f(136, 2) or values.BELOW_ONE,
                         f(164, 1) ~= 0 and f(138, 2) or values.BELOW_ONE)
        v.snr_margin = pair(i(28, 4), i(32, 4))
        local att_ds, att_us = f(148, 2), f(150, 2)
        if mode < 8 then
            v.attenuation = pair(att_ds, att_us)
        elseif att_ds >= 1 and att_ds <= 101 then
            v.attenuation = pair(att_ds, att_us >= 1 and att_us <= 101 and att_us or nil)
        end
        if i(36, 2) > 0 then v.line_length = i(36, 2) end
        v.tone_set = TONE_SETS[f(162, 2)]
    end
    if mode >= 1 and mode <= 6 then v.signal_attenuation = pair(nonzero(i(152, 4)), nonzero(i(156, 4))) end
    if mode > 6 then
        v.profile = PROFILE_NAMES[mode] and PROFILE_NAMES[mode][f(5, 1)]
        v.vectoring = pair(VECTORING[f(24, 1)], VECTORING[f(25, 1)])
    end
    if mode == 7 then v.length_class = ({"short", "medium", "medium", "long"})[i(40, 4)] end
    if (mode == 5 or mode == 6) and f(44, 2) ~= 0 then
        local prefix = ({[64] = "EU-", [16] = "ADLU-"})[f(160, 1)]
        if prefix then v.psd_mask = {us = prefix .. f(44, 2)} end
    end
    if mode == 8 then
        local function flag(x) if x ~= -1 then return x ~= 0 end end
        local function num(x) if x ~= -1 then return x end end
        v.tx_power = pair(num(i(129, 1)), num(i(128, 1)))
        v.fra = pair(flag(i(131, 1)), flag(i(130, 1)))
        v.rmc = pair(flag(i(133, 1)), flag(i(132, 1)))
        v.dta = pair(flag(i(108, 4)), flag(i(104, 4)))
        v.low_power = pair(flag(i(116, 4)), flag(i(112, 4)))
        v.bitswap = pair(flag(i(124, 4)), flag(i(120, 4)))
    end
    return v
end

-- The named values of one error counter line record (116 bytes at `at`).
local function error_line(r, at)
    local function f(o, w) return u(r, at + o, w or 4) end
    if f(72, 1) == 0 then return {} end
    local v = {
        es = {ds = f(12), us = f(8)},
        ses = {ds = f(4), us = f(0)},
        crc_per_minute = {ds = hundredths(f(20)), us = hundredths(f(16))},
        crc_total = {ds = f(24), us = f(28)},
    }
    local us, ds = f(64, 1) == 1, f(65, 1) == 1 -- the optional markers
    local function opt(o_ds, o_us, read)
        return pair(ds and read(f(o_ds)) or nil, us and read(f(o_us)) or nil)
    end
    local function same(x) return x end
    v.rtx_corrected_per_minute = opt(44, 40, hundredths)
    v.rtx_corrected_total = opt(60, 56, same)
    v.rtx_uncorrected_per_minute = opt(36, 32, hundredths)
    v.rtx_uncorrected_total = opt(52, 48, same)
    return v
end

local function line_count(r) return math.min(u(r, 0, 2), 2) end

-- What values.read must give for the two records' bytes (nil: the call
-- failed). A line without named values is absent.
local function expected(negotiated, errors)
    local e = {unidentified = 0}
    local function add(line, named)
        for name, x in pairs(named) do
            e[line] = e[line] or {}
            e[line][name] = x
        end
    end
    if negotiated then
        for line = 1, line_count(negotiated) do add(line, negotiated_line(negotiated, 4 + (line - 1) * 168)) end
    end
    if errors and u(errors, 4 + 72, 1) ~= 0 then
        for line = 1, line_count(errors) do add(line, error_line(errors, 4 + (line - 1) * 116)) end
    end
    return e
end

local function current_records()
    return support.record_now("dsl_negotiated_info", 340), support.record_now("dsl_error_counter_info", 236)
end

-- Every named value has its key's Lua type.
local function check_types(v)
    for line = 1, 2 do
        for name, x in pairs(v[line] or {}) do
            local key = assert(keys.VALUES[name], name)
            local function check(side)
                if key.type == "integer" then
                    assert(type(side) == "number" and side == math.floor(side) or
                           name == "latency" and side == values.BELOW_ONE, name)
                else
                    assert.are.equal(key.type, type(side), name)
                end
            end
            if key.sides then
                for side, y in pairs(x) do
                    assert.is_truthy(({ds = true, us = true})[side])
                    check(y)
                end
            else
                check(x)
            end
        end
    end
end

-- ---- records made here ----------------------------------------------------------------

-- The maker of a list record of `size` bytes whose line records of
-- `line_size` bytes (from byte 4) start with -1 at `unset`: of line count n
-- and the given line records (tables of {offset, width, value} with
-- offsets in the line record).
local function list_record(size, line_size, unset)
    return function(n, lines)
        local r = support.record(size):u16(0, n)
        for i, fields in ipairs(lines) do
            local line = support.record(line_size):i32(unset, -1)
            for _, f in ipairs(fields) do line:put(f[1], f[2], f[3]) end
            r:place(4 + (i - 1) * line_size, line)
        end
        return r
    end
end
local negotiated_record, error_record = list_record(340, 168, 0), list_record(236, 116, 68)

-- A line in `mode` with every field of the negotiated record set to a
-- distinct value (signed bytes and flags as given).
local function full_line(mode, extra)
    local fields = {
        {4, 1, mode}, {5, 1, 7}, {8, 4, 100003}, {12, 4, 30003}, {16, 4, 100004}, {20, 4, 30004},
        {24, 1, 1}, {25, 1, 2}, {28, 4, -3}, {32, 4, 12}, {36, 2, 777}, {40, 4, 3}, {44, 2, 5},
        {48, 1, 1}, {49, 1, 1}, {52, 4, 20005}, {56, 4, 90005},
        {60, 2, 602}, {62, 2, 601}, {68, 2, 682}, {70, 2, 681}, {76, 2, 762}, {80, 2, 802}, {84, 2, 841},
        {88, 2, 881}, {92, 2, 27}, {94, 2, 5}, {96, 4, 1}, {100, 4, 0},
        {104, 4, 1}, {108, 4, 0}, {112, 4, -7}, {116, 4, -1}, {120, 4, 0}, {124, 4, 1},
        {128, 1, -5}, {129, 1, 4}, {130, 1, 0}, {131, 1, 1}, {132, 1, -1}, {133, 1, 1},
        {136, 2, 9}, {138, 2, 8}, {140, 4, 1}, {144, 4, 0}, {148, 2, 101}, {150, 2, 0},
        {152, 4, -2}, {156, 4, 6}, {160, 1, 64}, {162, 2, 4}, {164, 1, 1}, {165, 1, 0},
    }
    for _, f in ipairs(extra or {}) do fields[#fields + 1] = f end
    return fields
end

-- A valid error counter line with distinct counts and the optional markers.
local function counter_line(optional_us, optional_ds, extra)
    local fields = {{72, 1, 1}, {64, 1, optional_us}, {65, 1, optional_ds}}
    for o = 0, 60, 4 do fields[#fields + 1] = {o, 4, 1000 + o * 37} end
    fields[#fields + 1] = {16, 4, 150}
    fields[#fields + 1] = {20, 4, 99}
    fields[#fields + 1] = {40, 4, 1}
    fields[#fields + 1] = {44, 4, 12345}
    for _, f in ipairs(extra or {}) do fields[#fields + 1] = f end
    return fields
end

-- Serves both records and gives what values.read must make of them.
local function serve(negotiated, errors)
    support.inject("dsl_negotiated_info", negotiated)
    support.inject("dsl_error_counter_info", errors)
    return expected(negotiated:bytes(), errors:bytes())
end

-- expected with every side or value for which keep(name, x) is false left out.
local function only(e, keep)
    local out = {unidentified = e.unidentified}
    for line = 1, 2 do
        for name, x in pairs(e[line] or {}) do
            local y = x
            if type(x) == "table" then
                y = {}
                for side, z in pairs(x) do if keep(name, z) then y[side] = z end end
                if next(y) == nil then y = nil end
            elseif not keep(name, x) then
                y = nil
            end
            if y ~= nil then
                out[line] = out[line] or {}
                out[line][name] = y
            end
        end
    end
    return out
end

-- Every value (every side) got names is one want has, with want's value:
-- a read may leave a value unnamed, never name one by another's name.
local function assert_named_from(want, got, what)
    for line = 1, 2 do
        for name, x in pairs(got[line] or {}) do
            local where, w = (what or "") .. " line " .. line .. " " .. name, (want[line] or {})[name]
            if type(x) == "table" and type(w) == "table" then
                for side, y in pairs(x) do assert.are.equal(w[side], y, where .. "." .. side) end
            else
                assert.are.same(w, x, where)
            end
        end
    end
end

-- luadsl.values loaded anew with the native helper out of reach.
local function values_without_helper() return support.without_helper("luadsl.values") end

-- ---- catalogs ------------------------------------------------------------------------

local LONG_DE = "Verfügbare Datenrate, die die Leitung bei der aktuellen Dämpfung und dem aktuellen " ..
                "Störabstand höchstens erreichen könnte (Schätzung des Modems)"
local GERMAN = {
    [3701] = "Minimale Datenrate", [3702] = "Minimale reservierte Datenrate", [3703] = "Maximale Datenrate",
    [3704] = LONG_DE, [3705] = "Erwarteter Durchsatz", [3706] = "Nahtlose Ratenanpassung (SRA)",
    [3707] = "Latenz", [3708] = "Impulsstörschutz (INP)", [3709] = "Wiederholung (G.INP)",
    [3710] = "Störabstandsmarge", [3711] = "Trellis-Codierung", [3712] = "Leitungsdämpfung",
    [3713] = "Ungefähre Leitungslänge", [3714] = "Signaldämpfung", [3715] = "Profil",
    [3716] = "Längenklasse der Leitung", [3717] = "Vectoring", [3718] = "PSD-Maske Upstream",
    [3719] = "G.994.1-Tonsatz", [3721] = "Sendeleistung (dBm)", [3722] = "Schnelle Ratenanpassung (FRA)",
    [3723] = "Robuster Verwaltungskanal (RMC)", [3724] = "Dynamische Zeitzuweisung (DTA)",
    [3725] = "Energiesparmodus", [3726] = "Bitswap",
    [3727] = "Sekunden mit Fehlern", [3728] = "Fehlersekunden (ES)", [3729] = "Schwer gestörte Sekunden (SES)",
    [3730] = "Nicht korrigierbare Fehler (CRC)", [3731] = "Durch Wiederholung korrigierte Fehler",
    [3732] = "Durch Wiederholung nicht korrigierte Fehler", [3733] = "Pro Minute", [3734] = "Gesamt",
    [3801] = "kbit/s", [3802] = "m", [3803] = "dB", [3804] = "ms",
    [3851] = "ja", [3852] = "nein", [3853] = "kooperativ", [3854] = "vollständig",
}
local LONG_RU = "Достижимая скорость передачи данных при текущем затухании и запасе помехоустойчивости " ..
                "по оценке модема на этой линии"
local RUSSIAN = {
    [3701] = "Минимальная скорость", [3702] = "Минимальная зарезервированная скорость",
    [3703] = "Максимальная скорость", [3704] = LONG_RU, [3705] = "Ожидаемая пропускная способность",
    [3706] = "Плавная адаптация скорости", [3707] = "Задержка", [3708] = "Защита от импульсных помех (INP)",
    [3709] = "Повторная передача (G.INP)", [3710] = "Запас помехоустойчивости", [3711] = "Решётчатое кодирование",
    [3712] = "Затухание линии", [3713] = "Примерная длина линии", [3714] = "Затухание сигнала",
    [3715] = "Профиль", [3716] = "Класс длины линии", [3717] = "Векторизация", [3718] = "Маска PSD (передача)",
    [3719] = "Набор тонов G.994.1", [3721] = "Мощность передачи (дБм)", [3722] = "Быстрая адаптация (FRA)",
    [3723] = "Надёжный канал управления (RMC)", [3724] = "Динамическое распределение времени (DTA)",
    [3725] = "Режим пониженного энергопотребления", [3726] = "Обмен битами",
    [3727] = "Секунды с ошибками", [3728] = "Секунды с ошибками (ES)", [3729] = "Секунды с серьёзными ошибками (SES)",
    [3730] = "Неисправимые ошибки (CRC)", [3731] = "Исправлено повторной передачей",
    [3732] = "Не исправлено повторной передачей", [3733] = "В минуту", [3734] = "Всего",
    [3801] = "кбит/с", [3802] = "м", [3803] = "дБ", [3804] = "мс",
    [3851] = "да", [3852] = "нет", [3853] = "дружественная", [3854] = "полная",
}

local ENGLISH = {}
for id, text in pairs(values.DEFAULT_TITLES) do ENGLISH[id] = text end
for id, text in pairs(values.DEFAULT_WORDS) do ENGLISH[id] = text end

local copy = support.copy

local function with(catalog, changes)
    local c = {}
    for id, text in pairs(catalog) do c[id] = text end
    for id, text in pairs(changes) do
        if text == false then c[id] = nil else c[id] = text end
    end
    return c
end

describe("luadsl.values", function()
    after_each(function()
        support.catalog(nil)
        support.profile(nil)
    end)

    it("names every row of every built-in profile, lines 1 and 2, as the records hold them", function()
        local lines_seen = {}
        for _, name in ipairs(support.profiles()) do
            support.profile(name)
            local want = expected(current_records())
            local got = values.fetch()
            assert.are.same(want, got, name)
            check_types(got)
            for line = 1, 2 do if got[line] then lines_seen[line] = true end end
        end
        assert.is_true(lines_seen[1] and lines_seen[2])
    end)

    it("reads the lists it is given, either of them missing or empty", function()
        support.profile("gfast-212a")
        local negotiated, errors = current_records()
        local all = expected(negotiated, errors)
        local only_negotiated = expected(negotiated, nil)
        local only_errors = expected(nil, errors)
        local n, e = luadsl.getNegotiatedValues(), luadsl.getErrorCounters()
        assert.are.same(all, values.read(n, e))
        assert.are.same(only_negotiated, values.read(n, nil))
        assert.are.same(only_negotiated, values.read(n, {}))
        assert.are.same(only_errors, values.read({}, e))
        assert.are.same({unidentified = 0}, values.read())
        assert.are.equal(values.BELOW_ONE, all[1].latency.us)
    end)

    it("is served by the native text helper, which adds nothing to the module's table", function()
        assert.is_table(values.HELPER)
        -- the defaults are the built-in catalog's texts
        assert.are.same(values.DEFAULT_TITLES, values.HELPER.titles(values.TITLE_IDS))
        assert.are.same(values.DEFAULT_WORDS, values.HELPER.words(values.WORD_IDS))
        support.catalog{[3710] = "Störabstand", [3851] = "ja"}
        assert.are.same({[3710] = "Störabstand"}, values.HELPER.titles{3710, 3711})
        assert.are.same({[3851] = "ja"}, values.HELPER.words{3851, 3852})
        assert.are.same({}, values.HELPER.titles{})
        for _, bad in ipairs({{"3710"}, {3710.5}, {1e12}, {0 / 0}}) do
            assert.has_error(function() values.HELPER.titles(bad) end)
        end
        local out, err, status = support.run("lua5.1 -e " .. support.quote(
            "package.cpath = " .. string.format("%q", package.cpath) .. " " ..
            "require 'libluadsl' local before = {} for k, v in pairs(luadsl) do before[k] = v end " ..
            "local texts = require 'luadsl_texts' local same = rawget(_G, 'luadsl_texts') == nil " ..
            "for k, v in pairs(luadsl) do same = same and before[k] == v end " ..
            "for k, v in pairs(before) do same = same and luadsl[k] == v end " ..
            "print(same, type(texts.titles), texts.LIMIT)"))
        assert.are.equal(0, status, err)
        assert.are.equal("true\tfunction\t4096\n", out)
    end)

    it("says whether a table holds exactly the helper's texts, and sees every change of the catalog", function()
        local same = values.HELPER.same
        local long = string.rep("u", values.HELPER.LIMIT)
        support.catalog{[3710] = "Störabstand", [3712] = long, [3801] = "5", [3851] = "ja"}
        local title_ids, word_ids = {3710, 3711, 3712, 3801}, {3851, 3852}
        local function held() return {[3710] = "Störabstand", [3712] = false, [3801] = "5", [3851] = "ja"} end
        assert.is_true(same(title_ids, word_ids, held()))
        assert.is_true(same({}, {}, {}))
        -- one text in the table other than the helper's: a different, missing or added text, another type
        local changes = {
            {3710, "Störabstan"}, {3710, "Störabstand\0"}, {3710, nil}, {3711, ""}, {3712, long}, {3712, nil},
            {3801, 5}, {3851, "nein"}, {3851, true}, {3852, false},
        }
        for _, c in ipairs(changes) do
            local t = held()
            t[c[1]] = c[2]
            assert.is_false(same(title_ids, word_ids, t), c[1] .. " " .. tostring(c[2]))
        end
        -- read raw: a metatable's __index is never asked
        local shadowed = setmetatable({[3712] = false, [3801] = "5", [3851] = "ja"},
                                      {__index = function() error("asked") end})
        assert.is_false(same(title_ids, word_ids, shadowed))
        -- a word is a word: the same text under a title id is not one
        assert.is_false(same({3851}, {}, {}))
        assert.is_true(same({}, {3851}, {[3851] = "ja"}))
        -- the catalog changed: the table of the texts before no longer holds
        support.catalog{[3710] = "Störabstand", [3712] = long, [3801] = "5", [3851] = "oui"}
        assert.is_false(same(title_ids, word_ids, held()))
        for _, bad in ipairs({{{"3710"}, {}, {}}, {{}, {0 / 0}, {}}, {{1e12}, {}, {}}, {{}, {}, "x"}, {{}, nil, {}}}) do
            assert.has_error(function() same(bad[1], bad[2], bad[3]) end)
        end
    end)

    it("names the rows of every profile in German and Russian, long titles included, and in texts like code",
       function()
        -- texts that would change the code of a layout's reader if they were ever written into it
        local code_like = with(GERMAN, {[3710] = 'Marge" .. error("x") .. "', [3712] = "]] Dämpfung --[[",
                                        [3728] = "ES\n%1 $e $title", [3733] = "'\\' \0 end", [3803] = "$unit%"})
        for _, catalog in ipairs({GERMAN, RUSSIAN, code_like}) do
            support.catalog(catalog)
            for _, name in ipairs(support.profiles()) do
                support.profile(name)
                assert.are.same(expected(current_records()), values.fetch(), name)
            end
        end
    end)

    it("matches a title longer than the helper holds, by its length", function()
        local long = string.rep("Störabstand ", 400)
        assert.is_true(#long >= values.HELPER.LIMIT)
        support.catalog(with(GERMAN, {[3710] = long}))
        assert.is_false(values.HELPER.titles{3710}[3710])
        support.profile("gfast-212a")
        local want = expected(current_records())
        assert.is_table(want[1].snr_margin)
        assert.are.same(want, values.fetch())
    end)

    it("leaves a row unnamed when two ids share its text and the list cannot tell them apart", function()
        local max_rate_dropped = {{8, 4, 0}, {12, 4, 0}}
        local attainable_dropped = {{16, 4, 0}, {20, 4, 0}}
        local cases = {
            -- catalog change, line fields, names left out, rows unidentified
            {{[3704] = "Maximale Datenrate"}, {}, {}, 0},
            {{[3704] = "Maximale Datenrate"}, max_rate_dropped, {"attainable_rate"}, 1},
            {{[3704] = "Maximale Datenrate"}, attainable_dropped, {"max_rate"}, 1},
            {{[3703] = false, [3704] = false}, max_rate_dropped, {"attainable_rate"}, 1},
            {{[3733] = "Wert", [3734] = "Wert"}, {}, {}, 0},
            {{[3710] = "Dämpfung", [3712] = "Dämpfung"}, {}, {}, 0},
        }
        for _, case in ipairs(cases) do
            support.catalog(with(GERMAN, case[1]))
            local want = serve(negotiated_record(1, {full_line(8, case[2])}),
                               error_record(1, {counter_line(1, 1)}))
            local left_out = {}
            for _, name in ipairs(case[3]) do left_out[name] = true end
            want = only(want, function(name) return not left_out[name] end)
            want.unidentified = case[4]
            assert.are.same(want, values.fetch())
        end
    end)

    it("leaves out the words whose texts two word ids share, and sides whose text is missing", function()
        local cases = {
            -- catalog change, keep(name, value)
            {{[3852] = "ja"}, function(_, x) return type(x) ~= "boolean" end},
            {{[3853] = "voll", [3854] = "voll"}, function(name, x) return name ~= "vectoring" or x == "no" end},
            {{[3851] = false}, function(_, x) return x ~= true end},
            {{[3852] = false}, function(_, x) return x ~= false and x ~= "no" end},
            {{[3710] = false, [3803] = false, [3733] = false}, function() return true end},
        }
        for _, case in ipairs(cases) do
            support.catalog(with(GERMAN, case[1]))
            for _, mode in ipairs({6, 7, 8}) do
                local want = serve(negotiated_record(2, {full_line(mode), full_line(7, {{24, 1, 0}, {25, 1, 1}})}),
                                   error_record(2, {counter_line(1, 0), counter_line(0, 1)}))
                assert.are.same(only(want, case[2]), values.fetch(), "mode " .. mode)
            end
        end
    end)

    it("follows the rows the module drops and holds back, line by line", function()
        local cases = {
            -- negotiated lines, error counter lines, line counts
            {{full_line(3)}, {counter_line(0, 0)}, 1, 1},
            {{full_line(5)}, {counter_line(1, 0)}, 1, 1},
            {{full_line(6, {{160, 1, 16}})}, {counter_line(0, 1)}, 1, 1},
            {{full_line(7, {{40, 4, 0}, {162, 2, 0}, {5, 1, 0}})}, {counter_line(1, 1)}, 1, 1},
            {{full_line(8, {{148, 2, 102}})}, {counter_line(1, 1)}, 1, 1},
            {{full_line(9)}, {counter_line(2, 2)}, 1, 1},
            {{full_line(0)}, {counter_line(0, 0)}, 1, 1},
            -- only line 2 in G.fast; only line 2 with optional counters
            {{full_line(7), full_line(8)}, {counter_line(0, 0), counter_line(0, 1)}, 2, 2},
            {{full_line(1), full_line(6)}, {counter_line(0, 0), counter_line(1, 0)}, 2, 2},
            -- line 2 without values; line 1 not valid: no counters at all
            {{full_line(8), full_line(0)}, {counter_line(1, 1), {{72, 1, 0}}}, 2, 2},
            {{full_line(7), full_line(7)}, {{{72, 1, 0}}, counter_line(1, 1)}, 2, 2},
            -- a line count above 2 is taken as 2; 0 gives no values
            {{full_line(7), full_line(8)}, {counter_line(1, 1), counter_line(1, 1)}, 3, 5},
            {{full_line(7)}, {counter_line(1, 1)}, 0, 0},
        }
        for i, case in ipairs(cases) do
            local want = serve(negotiated_record(case[3], case[1]), error_record(case[4], case[2]))
            -- both orders of the queries: the spacer flag one list leaves decides the next list's first spacer
            assert.are.same(want, values.fetch(), "case " .. i)
            local errors = luadsl.getErrorCounters()
            local negotiated = luadsl.getNegotiatedValues()
            assert.are.same(want, values.read(negotiated, errors), "case " .. i .. ", errors first")
        end
    end)

    it("gives latency below 1 as BELOW_ONE and every value of its record in its form", function()
        local want = serve(negotiated_record(2, {full_line(8), full_line(6)}), error_record(1, {counter_line(1, 1)}))
        local v = values.fetch()
        assert.are.same(want, v)
        assert.are.equal(values.BELOW_ONE, v[1].latency.ds)
        assert.are.equal(8, v[1].latency.us)
        assert.are.same({us = "EU-5"}, v[2].psd_mask)
        assert.are.same({ds = 0.5, us = 2.7}, v[1].inp)
        assert.are.same({ds = 1, us = 1.5}, v[1].crc_per_minute)
        assert.are.same({ds = 123.4, us = 0}, v[1].rtx_corrected_per_minute)
        assert.are.same({ds = 4, us = -5}, v[1].tx_power)
        assert.are.same({us = true}, v[1].low_power) -- -7 is yes, -1 absent
        assert.are.same({ds = 101}, v[1].attenuation) -- 0 is outside 1 to 101 in G.fast
        assert.are.equal(777, v[1].line_length)
        assert.is_nil(v[1].profile) -- code 7 has no G.fast name: the module shows ""
        serve(negotiated_record(1, {full_line(7)}), error_record(1, {counter_line(1, 1)}))
        assert.are.equal("17a", values.fetch()[1].profile)
    end)

    it("names nothing, and counts every value row, when the texts are not the device's", function()
        local fallback = values_without_helper()
        assert.is_nil(fallback.HELPER)
        support.profile("gfast-212a")
        local want = expected(current_records())
        assert_named_from(want, fallback.fetch())
        support.catalog(GERMAN)
        local n, e = luadsl.getNegotiatedValues(), luadsl.getErrorCounters()
        local value_rows = 0
        for _, list in ipairs({n, e}) do
            for _, row in ipairs(list) do if row.val then value_rows = value_rows + 1 end end
        end
        assert.are.same({unidentified = value_rows}, fallback.read(n, e))
        local titles, words = {}, {}
        for id, text in pairs(GERMAN) do if id >= 3851 then words[id] = text else titles[id] = text end end
        assert.are.same(want, fallback.read(n, e, {titles = titles, words = words}))
        -- the helper's texts follow the catalog without options
        assert.are.same(want, values.read(n, e))
    end)

    it("names a row by the texts in force at each read, the catalog changing between reads", function()
        local min_rate_dropped, min_reserved_dropped = {{88, 2, 0}, {84, 2, 0}}, {{80, 2, 0}, {76, 2, 0}}
        -- catalog, negotiated line fields: each read three times (the first
        -- read of a layout, its reader compiled, the compiled reader)
        local steps = {
            {ENGLISH, min_rate_dropped}, -- shows "Minimum reserved data rate": min_reserved_rate
            -- the same title now 3701's: min_rate
            {with(ENGLISH, {[3701] = "Minimum reserved data rate", [3702] = "Reserviert"}), min_reserved_dropped},
            {ENGLISH, min_reserved_dropped},
            {with(ENGLISH, {[3851] = "no", [3852] = "yes"}), {{48, 1, 0}}}, -- yes and no swapped
            {ENGLISH, {{48, 1, 0}}},
            {with(GERMAN, {[3851] = "nein", [3852] = "ja"}), {{49, 1, 0}}},
            {GERMAN, {{49, 1, 0}}},
        }
        -- the helper's texts; and options whose tables the caller changes in place
        local fallback = values_without_helper()
        local titles, words = {}, {}
        local readers = {
            {"helper", function() return values.fetch() end},
            {"options", function() return fallback.fetch({titles = titles, words = words}) end},
        }
        for _, reader in ipairs(readers) do
            local how, read = reader[1], reader[2]
            for i, step in ipairs(steps) do
                support.catalog(step[1])
                for id in pairs(values.DEFAULT_TITLES) do titles[id] = step[1][id] end
                for id in pairs(values.DEFAULT_WORDS) do words[id] = step[1][id] end
                local want = serve(negotiated_record(1, {full_line(8, step[2])}), error_record(1, {counter_line(1, 1)}))
                for round = 1, 3 do assert.are.same(want, read(), how .. ", step " .. i .. ", read " .. round) end
            end
        end
    end)

    it("fetches the lists again when the catalog changed while they were made, names nothing if it goes on",
       function()
        local swapped = with(ENGLISH, {[3851] = "no", [3852] = "yes"})
        local want = serve(negotiated_record(1, {full_line(8, {{48, 1, 0}})}), error_record(1, {counter_line(1, 1)}))
        local get_errors = luadsl.getErrorCounters -- replaced for this test, and put back
        local catalogs, calls = nil, 0
        -- the catalog changes between the two queries: the negotiated list made with one, the counters another
        rawset(luadsl, "getErrorCounters", function(...)
            calls = calls + 1
            support.catalog(catalogs[(calls - 1) % #catalogs + 1])
            return get_errors(...)
        end)
        local ok, err = pcall(function()
            support.catalog(ENGLISH)
            catalogs = {swapped}
            assert.are.same(want, values.fetch())
            assert.are.equal(2, calls)
            support.catalog(ENGLISH)
            catalogs, calls = {swapped, ENGLISH}, 0 -- and on, at every query
            assert.are.same({unidentified = 0, unread = {"the device's texts changed while the lists were made"}},
                            values.fetch())
        end)
        rawset(luadsl, "getErrorCounters", get_errors)
        assert(ok, err)
    end)

    it("names no row by an assumed text: one that another row may stand in for, or a word, is left unnamed", function()
        local fallback = values_without_helper()
        for _, name in ipairs(support.profiles()) do
            support.profile(name)
            assert_named_from(values.fetch(), fallback.fetch(), name)
        end
        support.profile("vdsl2-17a") -- every row shown: nothing another row may stand in for
        assert.are.same(values.fetch(), fallback.fetch())
        -- 3702 with 3701's English text, on a line without min_rate
        support.catalog(with(ENGLISH, {[3702] = ENGLISH[3701]}))
        local want = serve(negotiated_record(1, {full_line(8, {{88, 2, 0}, {84, 2, 0}})}),
                           error_record(1, {counter_line(1, 1)}))
        local got = fallback.fetch()
        assert_named_from(want, got)
        assert.is_nil(got[1].min_rate)
        -- only the titles given: words that differ from English are not English ones
        support.catalog(with(ENGLISH, {[3851] = "no", [3852] = "ne"}))
        want = serve(negotiated_record(1, {full_line(8, {{48, 1, 0}})}), error_record(1, {counter_line(1, 1)}))
        local n, e = luadsl.getNegotiatedValues(), luadsl.getErrorCounters()
        got = fallback.read(n, e, {titles = values.DEFAULT_TITLES})
        assert_named_from(want, got)
        assert.is_nil(got[1].ginp)
        assert.are.same(want.ginp, fallback.read(n, e, {titles = values.DEFAULT_TITLES,
                                                     words = {[3851] = "no", [3852] = "ne"}}).ginp)
    end)

    it("never raises on malformed lists or options: reads what it can, says what it could not", function()
        support.profile("gfast-212a")
        local want = expected(current_records())
        local raising = {__index = function() error("no such key") end}
        local function yielding() return {__index = function() coroutine.yield() end} end
        local function n() return copy(luadsl.getNegotiatedValues()) end
        local function e() return copy(luadsl.getErrorCounters()) end
        local function set_row(list, i, f) f(list[i]) return list end
        -- name, negotiated, errors, opts, whether every value is still read
        -- (false: what was not read is said; nil: a side left out)
        local cases = {
            {"NaN title", set_row(n(), 3, function(r) r.title = 0 / 0 end), e(), nil, false},
            {"number title", set_row(n(), 3, function(r) r.title = 3701 end), e(), nil, false},
            {"table unit", set_row(n(), 3, function(r) r.unit = {} end), e(), nil, false},
            {"row a string", set_row(n(), 3, function() end), {"row"}, nil, false},
            {"list a number", 5, e(), nil, false},
            {"list a function", n(), print, nil, false},
            {"list raising", setmetatable(n(), raising), e(), nil, true},
            {"row raising", set_row(n(), 3, function(r) setmetatable(r, raising) end), e(), nil, true},
            {"values raising", set_row(n(), 3, function(r) setmetatable(r.val, raising) end), e(), nil, true},
            {"sides raising", set_row(n(), 3, function(r) setmetatable(r.val[1], raising) end), e(), nil, true},
            -- as a text without its row's form
            {"side a NaN", set_row(n(), 3, function(r) r.val[1].ds = 0 / 0 end), e(), nil},
            {"list yielding", setmetatable(n(), yielding()), e(), nil, true},
            {"opts a string", n(), e(), "opts", true},
            {"titles raising", n(), e(), {titles = setmetatable({}, raising)}, true},
            {"titles of NaNs", n(), e(), {titles = {[3710] = 0 / 0}, words = {[3851] = 0 / 0}}, true},
        }
        for _, case in ipairs(cases) do
            local name = case[1]
            local ok, got = pcall(coroutine.wrap(function() return values.read(case[2], case[3], case[4]) end))
            assert.is_true(ok, name .. ": " .. tostring(got))
            assert.is_table(got, name)
            assert_named_from(want, got, name)
            for _, text in ipairs(got.unread or {}) do assert.is_string(text, name) end
            if case[5] then
                assert.are.same(want[1], got[1], name)
            elseif case[5] == false then -- what it could not read is said: rows unidentified, or unread
                assert.is_true(got.unidentified > 0 or #(got.unread or {}) > 0, name)
            end
            -- and the next read of the module's own lists is whole
            assert.are.same(want, values.read(luadsl.getNegotiatedValues(), luadsl.getErrorCounters()), name)
        end
    end)

    it("leaves out a text that does not have its row's form", function()
        support.profile("gfast-212a")
        local cases = {
            -- name, side (nil: the value itself), text put in its place
            {"max_rate", "ds", "0969425"}, {"max_rate", "ds", "4294967296"}, {"max_rate", "ds", " 969425"},
            {"max_rate", "ds", "0x10"}, {"max_rate", "ds", "1e3"}, {"max_rate", "ds", "-1"},
            {"snr_margin", "us", "-0"}, {"snr_margin", "us", "2147483648"}, {"snr_margin", "us", "+6"},
            {"latency", "us", "<1"}, {"inp", "ds", "54"}, {"inp", "ds", "05.4"}, {"inp", "ds", "5.40"},
            {"line_length", nil, "80m"}, {"profile", nil, ""}, {"profile", nil, "212A"}, {"tone_set", nil, "V44"},
            {"vectoring", "ds", "yes"}, {"bitswap", "us", "full"}, {"tx_power", "ds", "4.0"},
            {"crc_per_minute", "ds", "0.10"}, {"crc_total", "us", "57.0"},
        }
        for _, case in ipairs(cases) do
            local name, side, text = case[1], case[2], case[3]
            local n, e = luadsl.getNegotiatedValues(), luadsl.getErrorCounters()
            local want = copy(values.read(n, e)) -- results are shared between reads: changed here, a copy
            assert.is_not_nil(want[1][name], name)
            -- the row of `name`: the one whose title is its title id's built-in text
            -- (the first such in the list: "Per minute" and "Total" are the CRC rows)
            local title = values.DEFAULT_TITLES[keys.VALUES[name].title_id]
            local row
            for _, list in ipairs({n, e}) do
                for _, r in ipairs(list) do if r.title == title and row == nil then row = r end end
            end
            if side then
                row.val[1][side] = text
                want[1][name][side] = nil
                if next(want[1][name]) == nil then want[1][name] = nil end
            else
                row.val[1] = text
                want[1][name] = nil
            end
            assert.are.same(want, values.read(n, e), name .. " " .. text)
        end
    end)

    it("gives every read the values of its own lists, whatever the reads before it gave", function()
        -- negotiated lines, error counter lines, line counts, catalog
        local steps = {
            {{full_line(7)}, {counter_line(0, 0)}, 1, 1},
            {{full_line(7)}, {counter_line(0, 0)}, 1, 1}, -- the same again
            {{full_line(7)}, {counter_line(0, 0, {{12, 4, 5}})}, 1, 1}, -- ES downstream
            {{full_line(7, {{20, 4, 0}, {165, 1, 1}})}, {counter_line(0, 0, {{12, 4, 5}})}, 1, 1}, -- a side goes
            {{full_line(7)}, {counter_line(0, 0)}, 1, 1}, -- and comes back, latency below 1 again
            {{full_line(7), full_line(7)}, {counter_line(0, 0), counter_line(1, 1)}, 2, 2}, -- line 2
            {{full_line(7), full_line(7, {{16, 4, 5}})}, {counter_line(0, 0), counter_line(1, 1)}, 2, 2},
            {{full_line(7), full_line(7, {{16, 4, 5}})}, {counter_line(0, 0), counter_line(1, 0)}, 2, 2},
            {{full_line(7)}, {counter_line(0, 0)}, 1, 1}, -- line 2 gone
            {{full_line(7), full_line(7)}, {counter_line(0, 0), counter_line(0, 0)}, 2, 2},
            {{full_line(7)}, {counter_line(0, 0)}, 1, 1}, -- line 2 gone, the rows as they were
            {{full_line(7)}, {counter_line(0, 0)}, 1, 1, GERMAN},
            {{full_line(8)}, {counter_line(1, 1)}, 1, 1, GERMAN}, -- other rows
            {{full_line(8)}, {counter_line(1, 1)}, 1, 1},
            {{full_line(7)}, {counter_line(0, 0)}, 1, 0}, -- no counters
            {{full_line(7)}, {counter_line(0, 0)}, 1, 1},
        }
        local results = {}
        for i, step in ipairs(steps) do
            support.catalog(step[5])
            local want = serve(negotiated_record(step[3], step[1]), error_record(step[4], step[2]))
            local got = values.fetch()
            assert.are.same(want, got, "step " .. i)
            results[i] = {want, got}
        end
        -- Tables shared between reads are never changed by a later read.
        for i, r in ipairs(results) do assert.are.same(r[1], r[2], "step " .. i .. " after the others") end
    end)

    it("names nothing in a list the module cannot have made, every title in it its own", function()
        support.profile(support.profiles()[1])
        local n, e = luadsl.getNegotiatedValues(), luadsl.getErrorCounters()
        local function without(list, title, nth)
            local out, seen = {}, 0
            for _, row in ipairs(list) do
                if row.title == title then seen = seen + 1 end
                if row.title ~= title or seen ~= nth then out[#out + 1] = row end
            end
            assert.are.equal(#list - 1, #out, title)
            return out
        end
        local function value_rows(list)
            local count = 0
            for _, row in ipairs(list) do if row.val ~= nil then count = count + 1 end end
            return count
        end
        local cases = {
            -- a spacer the module writes after rows with values, left out
            {"a spacer left out", without(n, "", 2), nil},
            -- the error counters of a valid line always have ES and SES
            {"SES left out", nil, without(e, "Severely errored seconds (SES)", 1)},
        }
        for _, case in ipairs(cases) do
            local list = case[2] or case[3]
            local want = {unidentified = value_rows(list)}
            assert.are.same(want, values.read(case[2], case[3]), case[1])
            assert.are.same(want, values_without_helper().read(case[2], case[3]), case[1])
        end
    end)

    it("reads a row anew when its value has not the row's shape any more", function()
        support.profile(support.profiles()[1]) -- a VDSL2 line: it has a length class
        local n, e = luadsl.getNegotiatedValues(), luadsl.getErrorCounters()
        local want = expected(current_records())
        assert.are.same(want, values.read(n, e))
        -- the same rows, with a text where a row's table of sides was, and the other way round
        local cases = {{"Maximum data rate", function(sides) return sides.ds end},
                       {"Line length class", function(text) return {ds = text} end}}
        for _, case in ipairs(cases) do
            local n2 = luadsl.getNegotiatedValues()
            for _, row in ipairs(n2) do
                if row.title == case[1] then row.val[1] = case[2](row.val[1]) end
            end
            local got = values.read(n2, e)
            assert.are.same(values_without_helper().read(n2, e), got, case[1])
            assert.is_true(got.unidentified > 0, case[1])
            assert.are.same(want, values.read(n, e), case[1] .. ", then the rows as they were")
        end
    end)

    it("follows a row whose line 1 value goes and comes back, the rows otherwise the same", function()
        serve(negotiated_record(2, {full_line(7), full_line(7)}), error_record(2, {counter_line(0, 0),
                                                                                    counter_line(1, 1)}))
        local n, e = luadsl.getNegotiatedValues(), luadsl.getErrorCounters()
        for _, title in ipairs({"Maximum data rate", "Profile"}) do -- a table of sides, a text
            local gone = copy(n)
            for _, row in ipairs(gone) do
                if row.title == title then
                    assert.is_not_nil(row.val[1], title)
                    row.val[1] = nil
                end
            end
            for step, list in ipairs({gone, n, gone, n, n}) do
                local got = values.read(list, e)
                assert.are.same(values_without_helper().read(list, e), got, title .. ", step " .. step)
            end
        end
    end)

    it("names the rows of random records as the records hold them", function()
        math.randomseed(2207)
        local function pick(list) return list[math.random(#list)] end
        -- (2^32 - 1 as its digits: single precision does not hold it)
        local NUMBERS = {0, 1, 2, 5, 27, 99, 100, 101, 102, 150, 255, 65535, "0xFFFFFFFF", -1, -5, -2147483648}
        for round = 1, 200 do
            local n_lines, e_lines = {}, {}
            for line = 1, 2 do
                local fields = {{4, 1, math.random(0, 9)}, {5, 1, pick({0, 1, 7, 9, 32, 33, 37, 40})},
                                {24, 1, math.random(0, 3)}, {25, 1, math.random(0, 3)},
                                {40, 4, math.random(0, 5)}, {44, 2, pick({0, 5, 56})},
                                {48, 1, math.random(0, 2)}, {49, 1, math.random(0, 2)},
                                {160, 1, pick({0, 16, 64, 2})}, {162, 2, math.random(0, 8)},
                                {164, 1, math.random(0, 1)}, {165, 1, math.random(0, 1)}}
                for _, o in ipairs({8, 12, 16, 20, 28, 32, 52, 56, 96, 100, 104, 108, 112, 116, 120, 124,
                                    140, 144, 152, 156}) do
                    fields[#fields + 1] = {o, 4, pick(NUMBERS)}
                end
                for _, o in ipairs({36, 60, 62, 68, 70, 76, 80, 84, 88, 92, 94, 136, 138, 148, 150}) do
                    fields[#fields + 1] = {o, 2, pick(NUMBERS)}
                end
                for o = 128, 133 do fields[#fields + 1] = {o, 1, pick({-1, 0, 1, -5, 4})} end
                n_lines[line] = fields
                local counters = {{72, 1, pick({0, 1, 1, 1})}, {64, 1, math.random(0, 2)}, {65, 1, math.random(0, 2)}}
                for o = 0, 60, 4 do counters[#counters + 1] = {o, 4, pick(NUMBERS)} end
                e_lines[line] = counters
            end
            if round % 3 == 0 then support.catalog(pick({GERMAN, RUSSIAN})) else support.catalog(nil) end
            local want = serve(negotiated_record(math.random(0, 3), n_lines), error_record(math.random(0, 3), e_lines))
            assert.are.same(want, values.fetch(), "round " .. round)
        end
    end)
end)
