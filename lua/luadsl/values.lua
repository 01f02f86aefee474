-- luadsl.values: the rows of the two value lists (getNegotiatedValues,
-- getErrorCounters) as named, typed values per line, on any device language.
--
--   local values = require "luadsl.values"
--   local v = values.fetch()                 -- runs both queries
--   local v = values.read(negotiated, errors, opts)
--   v[1].snr_margin.ds, v[1].es.us, v[2] ...  -- v.unidentified: rows left unnamed
--   v.unread                                  -- nil, or texts: what could not be read
--
-- The lists hold localized display rows. A row is identified by aligning the
-- shown rows with the module's fixed row table (luadsl.keys.ROWS) in its
-- order, title by title: rows the module drops or holds back (value rows
-- without values, spacers, the optional blocks) are allowed for exactly as
-- the module drops them, and a shown row gets a name only when every
-- alignment that fits the list gives it the same row. A row that cannot be
-- identified is counted in v.unidentified and never named. A value whose text
-- does not have its row's form is left out.
--
-- Results are read-only and shared between reads: a row whose texts did not
-- change since the last read gives the same table of sides again, and a
-- line whose values did not change the same table of named values (only
-- the result table itself is new). A caller that changes one copies it.
--
-- The titles, units and words to match are the texts in force at each read:
-- from the native helper luadsl_texts when it loads (it asks the
-- localization service as the module does, at every read), else from
-- opts.titles (title and unit ids) and opts.words (word ids; none without
-- them when opts.titles is given), else the stand-in's built-in English
-- texts (DEFAULT_TITLES, DEFAULT_WORDS), assumed: a row that a row the list
-- leaves out may stand in for is then left unnamed. What is found is kept
-- per set of texts, and used only while those texts are in force.
-- values.read never raises: what it could not read is left unnamed and
-- said in v.unread.
-- A list is read by a reader compiled (loadstring) for its layout when the
-- layout is first seen; the texts are passed to it as values, never
-- written into its code.
-- Needs luadsl.keys; luadsl_texts when installed; the module for fetch().

local keys = require "luadsl.keys"

local values = {}

-- The latency side the module shows as "< 1": below 1 of the row's unit.
values.BELOW_ONE = "< 1"

values.DEFAULT_TITLES = {
    [3701] = "Minimum data rate", [3702] = "Minimum reserved data rate", [3703] = "Maximum data rate",
    [3704] = "Attainable data rate", [3705] = "Expected throughput", [3706] = "Seamless rate adaptation",
    [3707] = "Latency", [3708] = "Impulse noise protection (INP)", [3709] = "Retransmission (G.INP)",
    [3710] = "Signal-to-noise margin", [3711] = "Trellis coding", [3712] = "Line attenuation",
    [3713] = "Approximate line length", [3714] = "Signal attenuation", [3715] = "Profile",
    [3716] = "Line length class", [3717] = "Vectoring", [3718] = "Upstream PSD mask", [3719] = "G.994.1 tone set",
    [3721] = "Transmit power (dBm)", [3722] = "Fast rate adaptation (FRA)",
    [3723] = "Robust management channel (RMC)", [3724] = "Dynamic time assignment (DTA)",
    [3725] = "Low power mode", [3726] = "Bit swap",
    [3727] = "Seconds with errors", [3728] = "Errored seconds (ES)", [3729] = "Severely errored seconds (SES)",
    [3730] = "Uncorrectable errors (CRC)", [3731] = "Errors corrected by retransmission",
    [3732] = "Errors not corrected by retransmission", [3733] = "Per minute", [3734] = "Total",
    [3801] = "kbit/s", [3802] = "m", [3803] = "dB", [3804] = "ms",
}
values.DEFAULT_WORDS = {[3851] = "yes", [3852] = "no", [3853] = "friendly", [3854] = "full"}

local type, next, tonumber, find, sub = type, next, tonumber, string.find, string.sub

local helper_loaded, helper = pcall(require, "luadsl_texts")
values.HELPER = helper_loaded and type(helper) == "table" and helper or nil

-- ---- the row tables ---------------------------------------------------------------
-- Per list: the rows with what alignment needs. kind: "value", "spacer"
-- (title id 0: shown only after a row with values), "optional" (ids 1, 3731,
-- 3732: shown only with the optional rows), "heading". presence of a value
-- row: "free" (any line may lack it), "always" (a list with values has it:
-- the counters of a valid line 1), "group" (the retransmission counters:
-- all four or none, all four when the optional rows are shown).

local OPTIONAL_IDS = {[1] = true, [3731] = true, [3732] = true}
local GROUPED = {rtx_corrected_per_minute = true, rtx_corrected_total = true, rtx_uncorrected_per_minute = true,
                 rtx_uncorrected_total = true}

local function row_table(list)
    local rows = {}
    for j, r in ipairs(keys.ROWS[list]) do
        local title_id, unit_id, name = r[1], r[2], r[3]
        local row = {title_id = title_id, unit_id = unit_id, name = name}
        if name then
            local v = keys.VALUES[name]
            row.kind = "value"
            row.shape = v.sides and "t" or "s"
            row.form = v.form
            row.sides = v.sides
            row.presence = list == "errors" and (GROUPED[name] and "group" or "always") or "free"
        elseif title_id == 0 then
            row.kind = "spacer"
        elseif OPTIONAL_IDS[title_id] then
            row.kind = "optional"
        else
            row.kind = "heading"
        end
        rows[j] = row
    end
    return rows
end

local ROWS = {negotiated = row_table("negotiated"), errors = row_table("errors")}

-- The ids whose texts the lists show: titles and units, and the words.
local function title_ids()
    local ids, seen = {}, {}
    local function add(id) if id and id > 1 and not seen[id] then seen[id] = true ids[#ids + 1] = id end end
    for _, list in ipairs({"negotiated", "errors"}) do
        for _, r in ipairs(ROWS[list]) do add(r.title_id) add(r.unit_id) end
    end
    table.sort(ids)
    return ids
end
values.TITLE_IDS = title_ids()
values.WORD_IDS = {}
for _, id in pairs(keys.WORDS) do values.WORD_IDS[#values.WORD_IDS + 1] = id end
table.sort(values.WORD_IDS)

-- ---- texts ------------------------------------------------------------------------
-- A context: the texts of the ids (text[id]: a string, nil for an id without
-- text, false for a text longer than the helper holds), the words as values,
-- and the alignments found so far.

local TEXT_LIMIT = values.HELPER and values.HELPER.LIMIT or math.huge

-- A text as the module shows it against the text of the id.
local function same_text(expected, shown)
    if expected == false then return type(shown) == "string" and #shown >= TEXT_LIMIT end
    return expected == shown
end

-- A value that a text does not have: not its row's form, or a word that
-- two word ids share.
local BAD = {}

-- text -> value for the words of `ids` (id -> value); a text that two of
-- them share stands for neither (BAD).
local function word_map(text, ids)
    local map = {}
    for id, value in pairs(ids) do
        local t = text[id]
        if type(t) == "string" then
            if map[t] ~= nil then map[t] = BAD else map[t] = value end
        end
    end
    return map
end

local new_memos, forget_plans

-- A context: the texts in force (text), whether the titles are assumed
-- rather than the device's own (assumed: the built-in English ones, used
-- without the helper and opts.titles), and what was found with them (the
-- alignments, the layouts' readers, the values of texts read).
local function new_context(text, assumed)
    local w = keys.WORDS
    local ctx = {text = text, assumed = assumed,
                 yes_no = word_map(text, {[w.yes] = true, [w.no] = false}),
                 vectoring = word_map(text, {[w.no] = "no", [w.friendly] = "friendly", [w.full] = "full"}),
                 last = {}, by_title = {}}
    forget_plans(ctx)
    new_memos(ctx)
    return ctx
end

-- The texts of `ids` from table t, read raw (no metamethod runs): a string
-- or false (too long for the helper) is a text, anything else none.
local function texts_from(t, ids, into)
    if type(t) ~= "table" then return end
    for _, id in ipairs(ids) do
        local x = rawget(t, id)
        if type(x) == "string" or x == false then into[id] = x end
    end
end

-- The helper's tables of titles and words, nil when it cannot give them.
local function helper_texts()
    local ok, titles = pcall(values.HELPER.titles, values.TITLE_IDS)
    local ok_words, words = pcall(values.HELPER.words, values.WORD_IDS)
    if ok and ok_words and type(titles) == "table" and type(words) == "table" then return titles, words end
    return nil
end

-- Whether the helper's titles and words are exactly the texts of `text`,
-- asked without making their tables (false when it cannot say: the caller
-- then asks for the tables).
local function helper_same(text)
    local same = values.HELPER and values.HELPER.same
    if type(same) ~= "function" then return false end
    local ok, result = pcall(same, values.TITLE_IDS, values.WORD_IDS, text)
    return ok and result == true
end

-- The tables of the titles and the words in force at this read, and whether
-- the titles are assumed:
-- the helper's (the device's own, asked at every read: its language may
-- have changed since the last), else opts.titles and opts.words, else
-- the built-in English ones. The words are never assumed for titles a
-- caller gave: without opts.words they have no text (no boolean or
-- vectoring value is read) rather than English ones that may mean the
-- opposite on that device.
local NO_WORDS = {}

local function sources_in_force(opts)
    if values.HELPER then
        local titles, words = helper_texts()
        if titles then return titles, words, false, true end
    end
    local titles, words
    if type(opts) == "table" then titles, words = rawget(opts, "titles"), rawget(opts, "words") end
    local assumed = type(titles) ~= "table"
    if assumed then
        titles = values.DEFAULT_TITLES
        if type(words) ~= "table" then words = values.DEFAULT_WORDS end
    elseif type(words) ~= "table" then
        words = NO_WORDS
    end
    return titles, words, assumed
end

-- The texts of the tables (id -> text) as one table.
local function merged(titles, words)
    local text = {}
    texts_from(titles, values.TITLE_IDS, text)
    texts_from(words, values.WORD_IDS, text)
    return text
end

-- holds for the helper's own tables, which hold texts and false only and
-- have no metatable: indexed as they are (a read asks the helper each time).
local function holds_given(text, t, ids)
    for i = 1, #ids do
        local id = ids[i]
        if t[id] ~= text[id] then return false end
    end
    return true
end

-- The texts in force at this read (id -> text), and whether assumed.
local function texts_in_force(opts)
    local titles, words, assumed = sources_in_force(opts)
    return merged(titles, words), assumed
end

-- Whether the tables hold exactly the texts of `text` (read raw, as
-- texts_from reads them), without copying them.
local function holds(text, t, ids)
    for i = 1, #ids do
        local id = ids[i]
        local x = rawget(t, id)
        if type(x) ~= "string" and x ~= false then x = nil end
        if x ~= text[id] then return false end
    end
    return true
end

local function same_texts(a, b)
    for id, text in pairs(a) do
        if b[id] ~= text then return false end
    end
    for id, text in pairs(b) do
        if a[id] ~= text then return false end
    end
    return true
end

-- A key of the texts for the contexts kept: every id's text, length first.
local ALL_IDS = {}
for _, id in ipairs(values.TITLE_IDS) do ALL_IDS[#ALL_IDS + 1] = id end
for _, id in ipairs(values.WORD_IDS) do ALL_IDS[#ALL_IDS + 1] = id end

local function texts_key(text, assumed)
    local parts = {assumed and "assumed" or "given"}
    for _, id in ipairs(ALL_IDS) do
        local t = text[id]
        parts[#parts + 1] = t == nil and "-" or t == false and "+" or #t .. ":" .. t
    end
    return table.concat(parts, "\n")
end

-- The contexts of the last few sets of texts (a UI that switches between
-- two languages keeps both), and the one read with last.
local MAX_CONTEXTS = 4
local contexts, context_count, last_context = {}, 0, nil

-- The context of the texts in force at this read: whatever a context holds
-- was found with exactly these texts, so a catalog that changed between
-- two reads never names a row by what an earlier catalog's texts meant.
local function context_of(opts, text, assumed)
    if text == nil then
        if last_context and not last_context.assumed and helper_same(last_context.text) then return last_context end
        local titles, words
        local from_helper
        titles, words, assumed, from_helper = sources_in_force(opts)
        local same = from_helper and holds_given or holds
        if last_context and last_context.assumed == assumed and same(last_context.text, titles, values.TITLE_IDS) and
           same(last_context.text, words, values.WORD_IDS) then
            return last_context
        end
        text = merged(titles, words)
    elseif last_context and last_context.assumed == assumed and same_texts(last_context.text, text) then
        return last_context
    end
    local key = texts_key(text, assumed)
    local ctx = contexts[key]
    if ctx == nil then
        if context_count >= MAX_CONTEXTS then contexts, context_count = {}, 0 end
        ctx = new_context(text, assumed)
        contexts[key], context_count = ctx, context_count + 1
    end
    last_context = ctx
    return ctx
end

-- ---- alignment -------------------------------------------------------------------

-- A title or unit that has no text (a key of the tables below and of the
-- found alignments).
local NONE = {}

-- A shown row is described by its title, unit and shape: "t" (every line's
-- value a table), "s" (every value a string), "x" (anything else), false (no
-- values: spacer or heading).

local function shape_of(val)
    if val == nil then return false end
    if type(val) ~= "table" then return "x" end
    local a, b = val[1], val[2]
    local ta, tb = type(a), type(b)
    if ta == "table" and (b == nil or tb == "table") or a == nil and tb == "table" then return "t" end
    if ta == "string" and (b == nil or tb == "string") or a == nil and tb == "string" then return "s" end
    return "x"
end

-- Whether table row r can be shown row s ({title, unit, shape}).
local function fits(ctx, r, s)
    if r.kind == "value" then
        if s.shape ~= r.shape then return false end
    elseif s.shape ~= false then
        return false
    end
    local title
    if r.title_id <= 1 then title = "" else title = ctx.text[r.title_id] end
    if not same_text(title, s.title) then return false end
    local unit = r.unit_id and ctx.text[r.unit_id] or nil
    return same_text(unit, s.unit)
end

-- The ways row r can be passed at flag f: a list of {advance, new flag}
-- (advance 1: r is the next shown row, 0: r is not shown). The lists are
-- made once: the alignment asks for them at every state it reaches.
-- Each move also carries its new flag as a number (m[3]: 1 set, 0 clear),
-- as the alignment keeps its states.
local function move(advance, flag) return {advance, flag, flag and 1 or 0} end
local function move_lists(f)
    return {skip = {move(0, f)}, free = {move(0, f), move(1, true)}, keep = {move(1, f)}}
end
local MOVES = {[false] = move_lists(false), [true] = move_lists(true)}
local SHOW_SET, SHOW_CLEAR = {move(1, true)}, {move(1, false)}

local function moves(r, f, combo)
    local at = MOVES[f]
    if r.kind == "value" then
        if r.presence == "free" then return at.free end
        if r.presence == "always" or combo.group then return SHOW_SET end
        return at.skip
    elseif r.kind == "spacer" then
        if f then return SHOW_CLEAR end
        return at.skip
    elseif r.kind == "optional" then
        return combo.optional and at.keep or at.skip
    end
    return at.keep
end


-- The states an alignment reaches with one combination of the builder's
-- hidden state, row by row: a state (j, i, f) is table rows 1..j passed,
-- shown rows 1..i matched, spacer flag f, kept as the number
-- (j * (N + 1) + i) * 2 + f. fit[j][i]: whether table row j can be shown
-- row i (the same for every combination); last[i]: the last table row
-- after which shown rows i+1..N can still be matched (see latest_rows): a
-- state past it is not kept. Gives the set of states reached and, per j,
-- lo[j]..hi[j], the shown rows matched in them (a narrow band: only those
-- are looked at); nil when no alignment completes with the combination.
local function reach_forward(rows, shown, fit, last_row, combo)
    local R, N = #rows, #shown
    local stride = (N + 1) * 2
    local reach = {[combo.flag and 1 or 0] = true}
    local lo, hi = {[0] = 0}, {[0] = 0}
    for j = 1, R do
        local r, fit_j = rows[j], fit[j]
        local before, after = (j - 1) * stride, j * stride
        local clear_moves, set_moves = moves(r, false, combo), moves(r, true, combo)
        local low, high = N + 1, -1
        for i = lo[j - 1], hi[j - 1] do
            for f = 0, 1 do
                if reach[before + i * 2 + f] then
                    local ms = f == 1 and set_moves or clear_moves
                    for k = 1, #ms do
                        local m = ms[k]
                        local advance = m[1]
                        local i2 = i + advance
                        if (advance == 0 or i < N and fit_j[i + 1]) and j <= last_row[i2] then
                            reach[after + i2 * 2 + m[3]] = true
                            if i2 < low then low = i2 end
                            if i2 > high then high = i2 end
                        end
                    end
                end
            end
        end
        if high < 0 then return nil end
        lo[j], hi[j] = low, high
    end
    local last = R * stride + N * 2
    if not (reach[last] or reach[last + 1]) then return nil end
    return reach, lo, hi
end

-- For one combination, adds to cand[i] the rows j that shown row i is in
-- some complete alignment: back from the complete ends over the states
-- reach_forward reached, a state being live when it leads to one.
local function align_combo(rows, shown, fit, last_row, combo, cand)
    local reach, lo, hi = reach_forward(rows, shown, fit, last_row, combo)
    if reach == nil then return end
    local R, N = #rows, #shown
    local stride = (N + 1) * 2
    local last = R * stride + N * 2
    local live = {[last] = reach[last], [last + 1] = reach[last + 1]}
    for j = R, 1, -1 do
        local r, fit_j = rows[j], fit[j]
        local before, after = (j - 1) * stride, j * stride
        local clear_moves, set_moves = moves(r, false, combo), moves(r, true, combo)
        for i = lo[j - 1], hi[j - 1] do
            for f = 0, 1 do
                if reach[before + i * 2 + f] then
                    local ms = f == 1 and set_moves or clear_moves
                    for k = 1, #ms do
                        local m = ms[k]
                        local advance = m[1]
                        local i2 = i + advance
                        if (advance == 0 or i < N and fit_j[i + 1]) and live[after + i2 * 2 + m[3]] then
                            live[before + i * 2 + f] = true
                            if advance == 1 then cand[i2][j] = true end
                        end
                    end
                end
            end
        end
    end
end

-- The order does not change what is found (every combination is gone
-- through, or the first that completes will do); the optional rows shown
-- come first, as on a line that retransmits, which then needs one pass.
local COMBOS = {
    negotiated = {{flag = false}, {flag = true}},
    errors = {{flag = false, optional = true, group = true}, {flag = true, optional = true, group = true},
              {flag = false, optional = false, group = false}, {flag = true, optional = false, group = false},
              {flag = false, optional = false, group = true}, {flag = true, optional = false, group = true}},
}

-- last[i] for i = 0..N: the last table row after which shown rows i+1..N
-- can still each be matched by a later row that fits it, in order (N: the
-- last table row); nil when some shown row fits no row at all. A bound
-- that leaves the flags and presence aside: it only drops states from
-- which no complete alignment leads, and keeps the alignment to a narrow
-- band where the rows may be left out.
local function latest_rows(fit, R, N)
    local last = {[N] = R}
    for i = N - 1, 0, -1 do
        local j = last[i + 1]
        while j >= 1 and not fit[j][i + 1] do j = j - 1 end
        if j < 1 then return nil end
        last[i] = j - 1
    end
    return last
end

-- Per context and list, the table rows by the text of their title (NONE:
-- no text), and those whose text is too long for the helper (false): the
-- rows a shown row with that title may be.
local function rows_by_title(ctx, list)
    local index = ctx.by_title[list]
    if index then return index end
    index = {long = {}}
    for j, r in ipairs(ROWS[list]) do
        local title
        if r.title_id <= 1 then title = "" else title = ctx.text[r.title_id] end
        if title == false then
            index.long[#index.long + 1] = j
        else
            if title == nil then title = NONE end
            local same = index[title]
            if same == nil then same = {} index[title] = same end
            same[#same + 1] = j
        end
    end
    ctx.by_title[list] = index
    return index
end

-- With assumed titles the list shows only the texts of the rows it holds:
-- a row it leaves out (a value row without values, the retransmission
-- counters) may have any text on the device, and a row it shows with the
-- English title of another row may be such a row. So each shown value row
-- whose title is some value row's assumed title can also be every value
-- row that may be left out, of its shape and unit: a row is then named
-- only when no such stand-in fits the list in its place.
local function stand_ins(ctx, rows, index, shown, fit)
    for i = 1, #shown do
        local s = shown[i]
        local same = type(s.title) == "string" and index[s.title]
        if same and s.shape and rows[same[1]].kind == "value" then
            for j = 1, #rows do
                local r = rows[j]
                if r.kind == "value" and r.presence ~= "always" and r.shape == s.shape and
                   same_text(r.unit_id and ctx.text[r.unit_id] or nil, s.unit) then
                    fit[j][i] = true
                end
            end
        end
    end
end

-- fit[j][i]: whether table row j can be shown row i (nil: not).
local function fit_table(ctx, list, shown)
    local rows, index, fit = ROWS[list], rows_by_title(ctx, list), {}
    for j = 1, #rows do fit[j] = {} end
    local function try(js, i)
        for k = 1, #js do
            local j = js[k]
            if fits(ctx, rows[j], shown[i]) then fit[j][i] = true end
        end
    end
    for i = 1, #shown do
        local title = shown[i].title
        local same = index[title == nil and NONE or title]
        if same then try(same, i) end
        if type(title) == "string" and #title >= TEXT_LIMIT then try(index.long, i) end
    end
    if ctx.assumed then stand_ins(ctx, rows, index, shown, fit) end
    return fit
end

-- The one table row each shown row can be in any alignment, where the
-- fits alone leave one: shown row i can be table row j only when j fits it,
-- the shown rows before it fit rows before j in order (j after first[i-1],
-- the earliest row that ends such a match) and those after it fit rows
-- after j (j <= last[i]). Every alignment the builder can make is such a
-- match, so a row with one such j is that row in every alignment there is.
-- nil when some shown row has more than one (the spacers, "Per minute" and
-- "Total" can), or none.
local function forced_rows(fit, R, N, last_row)
    local forced, first = {}, 0
    for i = 1, N do
        local j = first + 1
        while j <= R and not fit[j][i] do j = j + 1 end
        if j > last_row[i] then return nil end
        for k = j + 1, last_row[i] do
            if fit[k][i] then return nil end
        end
        forced[i], first = j, j
    end
    return forced
end

-- The name of each shown row (false: not identified or not a value row).
-- When the fits force every row, it remains to find that some alignment
-- completes (the first combination that completes will do); else each
-- combination's alignments are gone through both ways.
local function align(ctx, list, shown)
    local rows = ROWS[list]
    local N = #shown
    local fit = fit_table(ctx, list, shown)
    local last_row = latest_rows(fit, #rows, N)
    local forced = last_row and forced_rows(fit, #rows, N, last_row)
    local names = {}
    if forced then
        for i = 1, N do names[i] = false end
        for _, combo in ipairs(COMBOS[list]) do
            if reach_forward(rows, shown, fit, last_row, combo) then
                for i = 1, N do names[i] = rows[forced[i]].name or false end
                break
            end
        end
        return names
    end
    local cand = {}
    for i = 1, N do cand[i] = {} end
    if last_row then
        for _, combo in ipairs(COMBOS[list]) do align_combo(rows, shown, fit, last_row, combo, cand) end
    end
    for i = 1, #shown do
        local only = next(cand[i])
        if only ~= nil and next(cand[i], only) == nil and rows[only].name then
            names[i] = rows[only].name
        else
            names[i] = false
        end
    end
    return names
end

-- ---- the values' texts --------------------------------------------------------------

-- A text of digits within the digits of top: compared as texts, since a
-- single-precision number holds neither 2^32 - 1 nor 2^31 - 1.
local function within(digits, top)
    return #digits < #top or (#digits == #top and digits <= top)
end

-- A decimal as %u or %i writes it (no sign but "-", no leading zeros).
local function unsigned(s)
    if (s == "0" or find(s, "^[1-9]%d*$")) and within(s, "4294967295") then return tonumber(s) end
    return nil
end

local function signed(s)
    if s == "0" or find(s, "^[1-9]%d*$") and within(s, "2147483647") or
        find(s, "^%-[1-9]%d*$") and within(sub(s, 2), "2147483648") then
        return tonumber(s)
    end
    return nil
end

-- One decimal, as "%.1f" writes it.
local function one_decimal(s)
    if find(s, "^%d+%.%d$") and (sub(s, 1, 1) ~= "0" or sub(s, 2, 2) == ".") then return tonumber(s) end
    return nil
end

local function set(list)
    local s = {}
    for _, v in ipairs(list) do s[v] = v end
    return s
end

local PROFILES = set {"8a", "8b", "8c", "8d", "12a", "12b", "17a", "30a", "35b",
                      "106a", "212a", "106b", "212b", "106c", "212c"}
local LENGTH_CLASSES = set {"short", "medium", "long"}
local TONE_SETS = set {"A43", "A43c", "B43", "B43c", "C43", "J43", "V43"}

local function psd_mask(s)
    local n = find(s, "^EU%-[1-9]%d*$") and tonumber(sub(s, 4)) or find(s, "^ADLU%-[1-9]%d*$") and tonumber(sub(s, 6))
    if n and n <= 65535 then return s end
    return nil
end

-- The readers of the forms whose texts do not depend on the language.
local READ = {
    unsigned = unsigned,
    count = unsigned,
    signed = signed,
    latency = function(s) if s == values.BELOW_ONE then return s end return unsigned(s) end,
    tenths = one_decimal,
    hundredths = function(s) return unsigned(s) or one_decimal(s) end,
    profile = function(s) return PROFILES[s] end,
    length_class = function(s) return LENGTH_CLASSES[s] end,
    tone_set = function(s) return TONE_SETS[s] end,
    psd_mask = psd_mask,
}

-- Per context and form, the texts read so far: text -> value, or BAD for a
-- text without the form. The word forms' tables are the context's words;
-- the others fill as texts come (bounded: emptied when full).
local MAX_MEMO = 4096

function new_memos(ctx)
    local memos = {}
    for form in pairs(READ) do memos[form] = {} end
    memos.yes_no = ctx.yes_no
    memos.vectoring = ctx.vectoring
    ctx.memos, ctx.memo_count = memos, 0
end

-- The value of text t in form `form`, learnt into the memo; BAD when it has
-- not the form.
local word_missed = false

local function learn(ctx, form, t)
    local read = READ[form]
    if read == nil then
        -- A word the texts do not have: they may be the device's no more.
        word_missed = true
        return BAD
    end
    if type(t) ~= "string" then return BAD end
    local x = read(t)
    if x == nil then x = BAD end
    if ctx.memo_count >= MAX_MEMO then
        for f in pairs(READ) do
            local m = ctx.memos[f]
            for k in pairs(m) do m[k] = nil end
        end
        ctx.memo_count = 0
    end
    ctx.memos[form][t] = x
    ctx.memo_count = ctx.memo_count + 1
    return x
end

-- ---- the found alignments, by the rows' texts ------------------------------------------
-- A tree per list: one level per shown row, keyed by title, unit and shape
-- (NONE for an absent title or unit, false for no values); END holds the
-- plan: per identified value row {row number, name, sides (2: ds and us,
-- 1: us, 0: no direction), form}, and the number of value rows not
-- identified.

local END = {}

-- Kept as the texts of a row that is to be read anew: matches no text.
local STALE = {}
local MAX_STORED = 256

local function key_of(text)
    if text == nil then return NONE end
    return text
end

-- Per value row two levels more, by the types of val[1] and val[2] (a
-- lookup of shape_of's answer, written out).
local function lookup(ctx, list, rows_shown)
    local node = ctx.found[list]
    for i = 1, #rows_shown do
        local row = rows_shown[i]
        if type(row) ~= "table" then return nil end
        local title, unit, val = row.title, row.unit, row.val
        if title == nil then title = NONE end
        if unit == nil then unit = NONE end
        node = node[title]
        if node == nil then return nil end
        node = node[unit]
        if node == nil then return nil end
        if val == nil then
            node = node[false]
        elseif type(val) == "table" then
            node = node[type(val[1])]
            if node == nil then return nil end
            node = node[type(val[2])]
        else
            return nil
        end
        if node == nil then return nil end
    end
    return node[END]
end

-- Forgets the alignments found so far (and the layouts made of them).
function forget_plans(ctx)
    ctx.found = {negotiated = {}, errors = {}}
    ctx.stored, ctx.readers = 0, 0
end

local function store(ctx, list, rows_shown, plan)
    if ctx.stored >= MAX_STORED then forget_plans(ctx) end
    ctx.stored = ctx.stored + 1
    local node = ctx.found[list]
    local function down(k)
        local child = node[k]
        if child == nil then child = {} node[k] = child end
        node = child
    end
    for i = 1, #rows_shown do
        local row = rows_shown[i]
        down(key_of(row.title))
        down(key_of(row.unit))
        local val = row.val
        if val == nil then
            down(false)
        elseif type(val) == "table" then
            down(type(val[1]))
            down(type(val[2]))
        else
            down(NONE) -- never looked up: a list with such a row is aligned anew each time
        end
    end
    node[END] = plan
end

local function describe(rows_shown)
    local shown = {}
    for i = 1, #rows_shown do
        local row = rows_shown[i]
        if type(row) ~= "table" then return nil end
        shown[i] = {title = row.title, unit = row.unit, shape = shape_of(row.val)}
    end
    return shown
end

local ROW_BY_NAME = {}
for _, list in ipairs({"negotiated", "errors"}) do
    for _, r in ipairs(ROWS[list]) do if r.name then ROW_BY_NAME[r.name] = r end end
end

-- The plan of a list of rows (all tables) whose names are known: per
-- identified value row an entry {row = row number, name, sides (2: ds and
-- us, 1: us, 0: no direction), form, and what line 1 and line 2 gave at
-- the last read (see the layout readers)}, and per other row with values
-- {row = row number, and the Lua types of val, val[1] and val[2], checked
-- when a list is read by its layout}.
local function plan_of_names(rows_shown, names)
    local plan = {unidentified = 0, unnamed = {}}
    for i = 1, #rows_shown do
        if rows_shown[i].val ~= nil then
            local name = names[i]
            if name then
                local r = ROW_BY_NAME[name]
                plan[#plan + 1] = {row = i, name = name, sides = r.sides and #r.sides or 0, form = r.form,
                                  a1 = STALE, a2 = STALE}
            else
                plan.unidentified = plan.unidentified + 1
                local val = rows_shown[i].val
                local unnamed = {row = i, val_type = type(val)}
                if type(val) == "table" then unnamed.type_1, unnamed.type_2 = type(val[1]), type(val[2]) end
                plan.unnamed[#plan.unnamed + 1] = unnamed
            end
        end
    end
    return plan
end

local function plan_of(ctx, list, rows_shown)
    local plan = lookup(ctx, list, rows_shown)
    if plan then return plan, ctx end
    local shown = describe(rows_shown)
    if shown == nil then
        -- Not a list of rows: nothing in it is identified, and nothing kept.
        local unidentified = 0
        for i = 1, #rows_shown do
            if type(rows_shown[i]) == "table" and rows_shown[i].val ~= nil then unidentified = unidentified + 1 end
        end
        return {unidentified = unidentified, not_rows = list .. ": a row that is not a table"}, ctx
    end
    plan = plan_of_names(rows_shown, align(ctx, list, shown))
    store(ctx, list, rows_shown, plan)
    return plan, ctx
end

-- ---- reading a list ----------------------------------------------------------------
-- Reading is most of the cost of a read once the lists' alignments are
-- known, and the lists of a line change little from one read to the next:
-- each entry keeps, per line, the texts it read last and the value they
-- gave (the texts are interned strings: comparing them is cheap), so an
-- unchanged row gives the same value (the same table) again, and a line
-- whose rows all gave the same values as at the last read gives the same
-- table of named values again (`built`). Results are read-only: their
-- tables are shared between reads.

-- Per line, whether a value read differs from the last read's.
local line_changed = {false, false}

-- A value that does not have its row's shape (a text where a table of
-- sides belongs, or the other way round).
local MISMATCH = {}

-- The value of one side's text t in form `form`, nil when t has not the form.
local function side_value(ctx, form, t)
    local y = ctx.memos[form][t]
    if y == nil then y = learn(ctx, form, t) end
    if y == BAD then return nil end
    return y
end

-- The value of entry e's row on one line, from v (val[line], not nil):
-- the value, nil when no side has its form, MISMATCH.
local function value_of(ctx, e, v)
    local form = e.form
    if e.sides == 0 then
        if type(v) ~= "string" then return MISMATCH end
        return side_value(ctx, form, v)
    end
    if type(v) ~= "table" then return MISMATCH end
    local ds, us = nil, v.us
    if us ~= nil then us = side_value(ctx, form, us) end
    if e.sides == 2 and v.ds ~= nil then ds = side_value(ctx, form, v.ds) end
    if ds ~= nil then return {ds = ds, us = us} end
    if us ~= nil then return {us = us} end
    return nil
end

-- Keeps what line `line` of entry e's row gave: its texts a, b (STALE:
-- read the row anew next time) and its value x; a value that is not the
-- one kept before changes the line.
local function keep(e, line, a, b, x)
    local before
    if line == 1 then
        before = e.x1
        e.a1, e.b1, e.x1 = a, b, x
    else
        before = e.x2
        e.a2, e.b2, e.x2 = a, b, x
    end
    if x ~= before then line_changed[line] = true end
end

-- Reads line `line` of entry e's row anew from v (val[line], not nil);
-- false when v has not the row's shape. A row without a value, or with a
-- word the texts did not know (they may know it next time), is read anew
-- next time.
local function reread(ctx, e, line, v)
    local missed_before = word_missed
    local x = value_of(ctx, e, v)
    if x == MISMATCH then return false end
    if x == nil or word_missed and not missed_before then
        keep(e, line, STALE, nil, x)
    elseif e.sides == 0 then
        keep(e, line, v, nil, x)
    else
        keep(e, line, v.ds, v.us, x)
    end
    return true
end

-- Whether the values of an unnamed row have the Lua types they had when
-- the list was aligned.
local function same_types(val, e)
    local t = type(val)
    if t ~= e.val_type then return false end
    return t ~= "table" or type(val[1]) == e.type_1 and type(val[2]) == e.type_2
end

-- ---- reading a list by its layout ----------------------------------------------------
-- A list whose rows are those of the list read last (the same titles and
-- units, values on the same rows) is read by its layout's reader: a
-- function compiled for the layout when it is first read, which reads the
-- rows into their entries (e.x1, e.x2: the row's value on line 1 and 2, nil
-- for none) and sets line_changed. It returns false at the first row that
-- differs from the layout (in title, unit, having values or the types of
-- its values), with some entries read; it may raise on rows that are not
-- tables (the caller reads under pcall). A list made of the layout's own
-- rows always passes.
--
-- The reader runs for every row of every read, so each row's reading is
-- written out (ROW_CODE), both lines alike. A row whose texts are those of
-- the last read (e.a1, e.b1: ds and us, or the text) keeps its value; any
-- other is read anew (reread). Indexing a text where a table of sides
-- belongs (v.ds, v.us) gives nil, which matches no kept texts (a row
-- without any text is kept as STALE), so the shape is checked only when
-- the texts change. Line 2 is looked at only where a row has a value for
-- it or the plan had one at the last read (plan.line_2).

-- Reads line 2 of entry e's row from v (val[2], nil for none); false when
-- v has not the row's shape.
local function read_line_2(ctx, plan, e, v)
    plan.line_2 = true -- till this read is complete
    if v == nil then
        if e.x2 ~= nil then keep(e, 2, STALE, nil, nil) end
        return true
    end
    local changed
    if e.sides ~= 0 then changed = v.ds ~= e.a2 or v.us ~= e.b2 else changed = v ~= e.a2 end
    return not changed or reread(ctx, e, 2, v)
end

-- The reading of row $i: the same title and unit, then by what the plan
-- does with the row: no values (none), an unnamed row (its values' types),
-- a named row (its texts on both lines; a named row without values raises
-- at val[1]). $title and $unit are the names of the row's constants, $e
-- and $plan those of its entry and the plan, $a and $b those of the texts
-- its line 1 gave last (e.a1, e.b1, or locals kept equal to them: after
-- each change, $kept copies them again).
local ROW_CODE = {
    head = [[
row = rows[$i]
if row.title ~= $title or row.unit ~= $unit then return false end
val = row.val
]],
    none = [[
if val ~= nil then return false end
]],
    unnamed = [[
if not same_types(val, $e) then return false end
]],
    named = [[
v = val[1]
if v == nil then
    if $e.x1 ~= nil then keep($e, 1, STALE, nil, nil) $kept end
elseif $changed then
    if not reread(ctx, $e, 1, v) then return false end
    $kept
end
v = val[2]
if v ~= nil or line_2 then
    if not read_line_2(ctx, $plan, $e, v) then return false end
    if $e.x2 ~= nil then has_line_2 = true end
end
]],
}
-- By the row's shape (e.sides 0: a text, else a table of sides): whether
-- line 1's texts differ from the last ones, and the copy of the last ones.
local CHANGED = {text = "v ~= $a", sides = "(v.ds ~= $a or v.us ~= $b)"}
local KEPT = {text = "$a = $e.a1", sides = "$a, $b = $e.a1, $e.b1"}

-- At most this many locals of a reader's chunk are used by the reader (a
-- Lua function uses at most 60 upvalues, six go to the helpers): the
-- first titles, units and last texts get one; any further are indexed.
local MAX_BOUND = 54

-- Compiles the reader of a layout: its n rows, row i with title titles[i]
-- and unit units[i], read by plan (row_plan[i]: row i's entry, false for a
-- row without values). The texts, entries and
-- the plan are never written into the code: they are constants, passed in
-- a table (K) and bound by index to locals at the top of the chunk.
local function compile(layout)
    local titles, units, row_plan, plan = layout.titles, layout.units, layout.row_plan, layout.plan
    local constants, name_of, bind, body = {}, {}, {}, {}
    local function index(x)
        if name_of[x] == nil then
            constants[#constants + 1] = x
            name_of[x] = "K[" .. #constants .. "]"
        end
        return name_of[x]
    end
    -- A local for expression `value` while there are locals left, else value.
    local function bound(value)
        if #bind >= MAX_BOUND then return value end
        bind[#bind + 1] = "local x" .. #bind + 1 .. " = " .. value .. "\n"
        return "x" .. #bind
    end
    local function constant(x)
        if x == nil then return "nil" end
        if name_of[x] == nil then name_of[x] = bound(index(x)) end
        return name_of[x]
    end
    local names = {plan = index(plan)}
    for i = 1, layout.n do
        local e = row_plan[i]
        local kind = not e and "none" or e.sides == nil and "unnamed" or "named"
        names.i, names.title, names.unit = i, constant(titles[i]), constant(units[i])
        local code = ROW_CODE[kind]
        if kind == "named" then
            local shape = e.sides == 0 and "text" or "sides"
            names.e = index(e)
            names.a = bound(names.e .. ".a1")
            names.b = shape == "sides" and bound(names.e .. ".b1") or nil
            code = code:gsub("%$(%a+)", {changed = CHANGED[shape], kept = KEPT[shape]})
        elseif kind == "unnamed" then
            names.e = index(e)
        end
        body[i] = (ROW_CODE.head .. code):gsub("%$(%a+)", names)
    end
    local source = "local K, keep, reread, same_types, read_line_2, STALE = ...\n" .. table.concat(bind) ..
                   "return function(ctx, rows)\nlocal line_2, has_line_2 = " .. names.plan .. ".line_2, false\n" ..
                   "local row, val, v\n" .. table.concat(body) ..
                   names.plan .. ".line_2 = has_line_2\nreturn true\nend\n"
    return assert(loadstring(source, "=layout reader"))(constants, keep, reread, same_types, read_line_2, STALE)
end

-- The first read of a layout goes by read_rows, which does what a reader
-- does, row by row, from the layout's tables: a process that reads the
-- lists once (a CGI request of the page) never pays for compiling. The
-- layout's reader is compiled when the layout is read again.
local function read_rows(layout, ctx, rows)
    local plan, titles, units, row_plan = layout.plan, layout.titles, layout.units, layout.row_plan
    local line_2, has_line_2 = plan.line_2, false
    for i = 1, layout.n do
        local row = rows[i]
        if row.title ~= titles[i] or row.unit ~= units[i] then return false end
        local val, e = row.val, row_plan[i]
        if not e then
            if val ~= nil then return false end
        elseif e.sides == nil then
            if not same_types(val, e) then return false end
        else
            local v = val[1]
            if v == nil then
                if e.x1 ~= nil then keep(e, 1, STALE, nil, nil) end
            elseif (e.sides == 0 and v ~= e.a1 or e.sides ~= 0 and (v.ds ~= e.a1 or v.us ~= e.b1)) and
                   not reread(ctx, e, 1, v) then
                return false
            end
            v = val[2]
            if v ~= nil or line_2 then
                if not read_line_2(ctx, plan, e, v) then return false end
                if e.x2 ~= nil then has_line_2 = true end
            end
        end
    end
    plan.line_2 = has_line_2
    return true
end

-- At most this many readers are compiled per context (a reader of a list
-- of some 20 rows holds about 17 KiB): past them the alignments found so
-- far are forgotten, and their readers with them.
local MAX_READERS = 16

-- Reads rows by layout: read_rows the first time, the compiled reader from
-- the second on. False when the rows differ from the layout.
local function read_layout(ctx, layout, rows)
    if layout.read then return layout.read(ctx, rows) end
    if not layout.read_once then
        layout.read_once = true
        return read_rows(layout, ctx, rows)
    end
    if ctx.readers >= MAX_READERS then forget_plans(ctx) end
    ctx.readers = ctx.readers + 1
    layout.read = compile(layout)
    return layout.read(ctx, rows)
end

-- The layout of a list of rows read by its plan, kept as the list read
-- last (ctx.last[list]) for the next list with the same rows to be read by
-- its layout without looking its plan up. A plan's layout is made once.
local function remember(ctx, list, rows_shown, plan)
    local layout = plan.layout
    if layout == nil then
        local n = #rows_shown
        local row_plan, titles, units = {}, {}, {}
        for i = 1, n do
            local row = rows_shown[i]
            row_plan[i], titles[i], units[i] = false, row.title, row.unit
        end
        for k = 1, #plan do row_plan[plan[k].row] = plan[k] end
        for k = 1, #plan.unnamed do row_plan[plan.unnamed[k].row] = plan.unnamed[k] end
        layout = {n = n, plan = plan, titles = titles, units = units, row_plan = row_plan}
        plan.layout = layout
    end
    ctx.last[list] = layout
    return layout
end

-- The tables of named values built last, per line: {negotiated = plan,
-- errors = plan, named = table}.
local built = {}

local function forget_lines()
    built[1], built[2] = nil, nil
end

-- Reads one list: by the layout of the list read last when the rows are
-- the same (quick), else by its plan. Returns the plan (nil: no rows) and
-- the context, which a new alignment may have renewed.
local function read_list(ctx, list, rows_shown, quick)
    if type(rows_shown) ~= "table" or rows_shown[1] == nil then return nil, ctx end
    local layout = ctx.last[list]
    if quick and layout and layout.n == #rows_shown then
        if read_layout(ctx, layout, rows_shown) then return layout.plan, ctx end
        forget_lines() -- some entries were read: the lines are built anew
    end
    local plan
    plan, ctx = plan_of(ctx, list, rows_shown)
    if plan.unnamed then
        forget_lines()
        read_layout(ctx, remember(ctx, list, rows_shown, plan), rows_shown)
    end
    return plan, ctx
end

-- The named values of one line, from the entries of the two plans (nil:
-- none).
local function add_named(named, plan, line)
    if plan == nil then return named end
    for k = 1, #plan do
        local e = plan[k]
        local x
        if line == 1 then x = e.x1 else x = e.x2 end
        if x ~= nil then
            if named == nil then named = {} end
            named[e.name] = x
        end
    end
    return named
end

-- The table of named values of a line: the one built last when the plans
-- are the same and no value changed, else a new one.
local function line_values(line, negotiated_plan, errors_plan)
    local last = built[line]
    if line_changed[line] or last == nil or last.negotiated ~= negotiated_plan or last.errors ~= errors_plan then
        last = {negotiated = negotiated_plan, errors = errors_plan,
                named = add_named(add_named(nil, negotiated_plan, line), errors_plan, line)}
        built[line] = last
    end
    return last.named
end

local function read_both(ctx, negotiated, errors, quick)
    line_changed[1], line_changed[2] = false, false
    local negotiated_plan, errors_plan
    negotiated_plan = read_list(ctx, "negotiated", negotiated, quick)
    errors_plan = read_list(ctx, "errors", errors, quick)
    -- One constructor: the result's lines are sized with it, not added to it.
    local result = {unidentified = (negotiated_plan and negotiated_plan.unidentified or 0) +
                                   (errors_plan and errors_plan.unidentified or 0),
                    line_values(1, negotiated_plan, errors_plan), line_values(2, negotiated_plan, errors_plan)}
    if negotiated_plan and negotiated_plan.not_rows or errors_plan and errors_plan.not_rows then
        result.unread = {negotiated_plan and negotiated_plan.not_rows, errors_plan and errors_plan.not_rows}
        if not result.unread[1] then result.unread[1], result.unread[2] = result.unread[2], nil end
    end
    return result
end

-- ---- lists not as the module makes them ---------------------------------------------
-- A list the quick read raised on (a metatable that raises, a NaN title,
-- ...) is read again from a plain copy: its rows read raw (no metamethod
-- runs), a title or unit that is not a string replaced by UNREADABLE (it
-- matches no text), a value kept only as the module can make it. What the
-- copy could not keep is said in `unread`, one text each.

local UNREADABLE = {}

local function copy_sides(v)
    if type(v) ~= "table" then return v end
    local ds, us = rawget(v, "ds"), rawget(v, "us")
    return {ds = type(ds) == "string" and ds or nil, us = type(us) == "string" and us or nil}
end

local function copy_row(row, where, unread)
    if type(row) ~= "table" then
        unread[#unread + 1] = where .. ": a " .. type(row) .. ", not a row"
        return {title = UNREADABLE}
    end
    local copy = {}
    for _, field in ipairs({"title", "unit"}) do
        local x = rawget(row, field)
        if x ~= nil and type(x) ~= "string" then
            unread[#unread + 1] = where .. ": the " .. field .. " is a " .. type(x)
            x = UNREADABLE
        end
        copy[field] = x
    end
    local val = rawget(row, "val")
    if type(val) == "table" then
        copy.val = {copy_sides(rawget(val, 1)), copy_sides(rawget(val, 2))}
    elseif val ~= nil then
        copy.val = type(val) == "string" and val or UNREADABLE
    end
    return copy
end

local function plain_list(list, rows, unread)
    if rows == nil then return nil end
    if type(rows) ~= "table" then
        unread[#unread + 1] = list .. ": a " .. type(rows) .. ", not a list"
        return nil
    end
    local copy, i = {}, 1
    while true do
        local row = rawget(rows, i)
        if row == nil then break end
        copy[i] = copy_row(row, list .. " row " .. i, unread)
        i = i + 1
    end
    return copy
end

-- An error's text, whatever was raised (its __tostring may raise too).
local function error_text(err)
    if type(err) == "string" then return err end
    local ok, text = pcall(tostring, err)
    if ok and type(text) == "string" then return text end
    return "a " .. type(err)
end

local function read_checked(negotiated, errors, opts, text, assumed)
    local ctx = context_of(opts, text, assumed)
    word_missed = false
    local ok, result = pcall(read_both, ctx, negotiated, errors, true)
    if ok then
        if negotiated ~= nil and type(negotiated) ~= "table" or errors ~= nil and type(errors) ~= "table" then
            local unread = {}
            plain_list("negotiated", negotiated, unread)
            plain_list("errors", errors, unread)
            for _, said in ipairs(result.unread or {}) do unread[#unread + 1] = said end
            result.unread = unread
        end
        return result
    end
    word_missed = false
    forget_lines()
    local unread = {"read raw: " .. error_text(result)}
    result = read_both(ctx, plain_list("negotiated", negotiated, unread), plain_list("errors", errors, unread),
                       false)
    result.unread = unread
    return result
end

-- Never raises: what it could not read of malformed lists (not tables,
-- rows or texts of other types, metatables that raise) is left unnamed and
-- said in v.unread (absent when everything could be read).
function values.read(negotiated, errors, opts)
    local ok, result = pcall(read_checked, negotiated, errors, opts)
    if ok then return result end
    forget_lines()
    return {unidentified = 0, unread = {error_text(result)}}
end

-- values.read with the texts asked already (text, assumed).
local function read_with(negotiated, errors, opts, text, assumed)
    local ok, result = pcall(read_checked, negotiated, errors, opts, text, assumed)
    if ok then return result end
    forget_lines()
    return {unidentified = 0, unread = {error_text(result)}}
end

-- The unit text each named row shows, by name ({attainable_rate = "kbit/s",
-- ...}): the localized unit of the row a value was read from, for a page
-- that writes a value with its row's own unit. Rows without a unit text
-- have no entry.
function values.units(negotiated, errors, opts)
    local ok, ctx = pcall(context_of, opts)
    local found = {}
    if not ok then return found end
    local function add(list, rows_shown)
        if type(rows_shown) ~= "table" or rows_shown[1] == nil then return end
        local plan = plan_of(ctx, list, rows_shown)
        for k = 1, #plan do
            local unit = rows_shown[plan[k].row].unit
            if type(unit) == "string" and unit ~= "" then found[plan[k].name] = unit end
        end
    end
    pcall(add, "negotiated", negotiated)
    pcall(add, "errors", errors)
    return found
end

-- Runs getNegotiatedValues and getErrorCounters and reads them. A query
-- that raises gives no rows. The texts are asked before the queries and
-- after them: lists made while the catalog changed are made again (once);
-- if it changes again, they are not read (v.unread says so).
function values.fetch(opts)
    local function call(fn)
        local f = type(luadsl) == "table" and luadsl[fn] or nil
        if type(f) ~= "function" then return nil end
        local ok, rows = pcall(f)
        return ok and rows or nil
    end
    local before, assumed = texts_in_force(opts)
    for _ = 1, 2 do
        local negotiated, errors = call("getNegotiatedValues"), call("getErrorCounters")
        local text, assumed_after = texts_in_force(opts)
        if assumed_after == assumed and same_texts(before, text) then
            return read_with(negotiated, errors, opts, text, assumed)
        end
        before, assumed = text, assumed_after
    end
    return {unidentified = 0, unread = {"the device's texts changed while the lists were made"}}
end

return values
