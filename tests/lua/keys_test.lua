-- luadsl.keys and luadsl.units against the module, the JSON schema and each
-- other: every key the keyed queries return is described, with its Lua type
-- and direction, and every description is returned somewhere.
local support = require "support"
local keys = require "luadsl.keys"
local units = require "luadsl.units"
local queries = require "luadsl.queries"
local cjson = require "cjson"

-- Lua type of a value as keys.QUERIES names it.
local function lua_type(v)
    local t = type(v)
    if t == "number" and v == math.floor(v) then return "integer" end
    if t ~= "table" then return t end
    local n = 0
    for _ in pairs(v) do n = n + 1 end
    if n > 0 and #v == n then return "list" end
    return "table"
end

-- Calls every keyed query for lines 1 and 2 in both directions; for each
-- query and key path, the Lua types seen and, per call, the values by
-- direction (seen[query][path] = {types = {...}, ds = {...}, us = {...}}).
local function walk_into(seen, query, t, prefix, dir, call)
    for k, v in pairs(t) do
        local path
        if type(k) == "string" then
            path = prefix == "" and k or prefix .. "." .. k
        else
            path = prefix .. "[]"
        end
        if type(k) == "string" then
            local entry = seen[query][path] or {types = {}, values = {}}
            seen[query][path] = entry
            local kind = lua_type(v)
            -- an empty list is a table of no keys
            if kind == "table" and next(v) == nil then kind = "empty" end
            entry.types[kind] = true
            entry.values[call] = entry.values[call] or {}
            entry.values[call][dir] = v
        end
        if type(v) == "table" then walk_into(seen, query, v, path, dir, call) end
    end
end

local function collect(seen, label)
    for _, q in ipairs(queries.LIST) do
        if keys.QUERIES[q.name] then
            seen[q.name] = seen[q.name] or {}
            for line = 1, 2 do
                if q.dpm then
                    for _, selector in ipairs(queries.DPM_SELECTORS) do
                        local r = queries.call(q.fn, selector)
                        if keys.DPM_SELECTORS[selector] == "measurement" and type(r) == "table" then
                            walk_into(seen, q.name, r, "", "ds", label .. selector)
                        end
                    end
                else
                    for _, dir in ipairs({"DS", "US"}) do
                        local r = queries.call(q.fn, line, dir)
                        if type(r) == "table" then
                            walk_into(seen, q.name, r, "", dir:lower(), label .. " line " .. line)
                        end
                    end
                end
            end
        end
    end
end

local function deep_equal(a, b)
    if type(a) ~= type(b) then return false end
    if type(a) ~= "table" then return a == b end
    for k, v in pairs(a) do if not deep_equal(v, b[k]) then return false end end
    for k in pairs(b) do if a[k] == nil then return false end end
    return true
end

-- Every profile, and records for what the profiles do not show: two bridge
-- taps, an overview in RTDL, an expected INP, a bonded line length,
-- equipment texts.
local function everything()
    local seen = {}
    for _, name in ipairs(support.profiles()) do
        support.profile(name)
        collect(seen, name)
    end
    support.profile(nil)
    local spectrum = support.record(6352):i32(0, 6):u8(4, 8):u16(48, 8):u16(50, 512):u16(54, 512):u16(56, 8)
    spectrum:u16(6300, 2):u32(8, 10000):u32(12, 10000)
    for _, slot in ipairs({60, 76}) do
        spectrum:u32(slot, 400 + slot):u32(slot + 4, 80):u32(slot + 8, 600):u32(slot + 12, 600)
    end
    support.inject("dsl_spectrum_info", spectrum)
    support.inject("dsl_overview_status", support.record(60):i32(0, 5):u8(4, 5):u8(48, 64):u16(44, 3))
    support.inject("dsl_smart_status", support.record(24):u8(0, 1):u16(16, 25):u8(20, 5))
    support.inject("dsl_bonded_info", support.record(68):u8(0, 6):s16(40, 300))
    support.inject("dsl_equipment_info", support.record(128):u8(4, 1):u32(48, 0x53494d55):text(54, "DP")
                                                          :text(118, "ID"))
    collect(seen, "records")
    support.profile(nil)
    return seen
end

-- The schema node at `path` of a definition, $refs followed.
local function resolve(schema, node)
    while node and node["$ref"] do
        node = schema["$defs"][node["$ref"]:match("^#/%$defs/(.+)$")]
    end
    return node
end

local function schema_node(schema, def, path)
    local node = resolve(schema, schema["$defs"][def])
    for part, brackets in path:gmatch("([^%.%[]+)(%[?%]?)") do
        node = resolve(schema, node.properties and node.properties[part])
        if node == nil then return nil end
        if brackets == "[]" then node = resolve(schema, node.items or node.additionalProperties) end
    end
    return node
end

-- The JSON type a schema node allows: its type, or the type of its const or
-- enum values.
local function json_type(node)
    if node.type then return node.type end
    local example = node.const
    if example == nil and node.enum then example = node.enum[1] end
    if type(example) == "number" then return example == math.floor(example) and "integer" or "number" end
    if type(example) == "string" then return "string" end
    if type(example) == "boolean" then return "boolean" end
    return nil
end

local SCHEMA_DEFS = {overview = {"overviewDS", "overviewUS"}, bonding = {"bonding"}, spectrum = {"spectrum"},
                     longtime = {"longtime"}, equipment = {"equipment"}, diagnosis = {"diagnosis"},
                     expected = {"expectedDS", "expectedUS"}, dpm = {"dpmMeasurement"}}

local function read_schema()
    local text = support.read(support.SOURCE .. "/docs/luadsl-dump.schema.json")
    assert(text, "no docs/luadsl-dump.schema.json")
    return cjson.decode(text)
end

describe("luadsl.keys", function()
    local seen
    setup(function() seen = everything() end)

    it("describes every key the keyed queries return, with its Lua type, and nothing else", function()
        for query, described in pairs(keys.QUERIES) do
            for path, entry in pairs(seen[query]) do
                local d = described[path]
                assert(d, query .. ": " .. path .. " is returned but not described")
                for kind in pairs(entry.types) do
                    local ok = kind == d.type or kind == "empty" and (d.type == "list" or d.type == "table")
                        or kind == "integer" and d.type == "number"
                        or kind == "list" and d.type == "table" and d.by_number
                    assert(ok, query .. ": " .. path .. " is a " .. kind .. ", described as " .. d.type)
                end
            end
            for path in pairs(described) do
                assert(seen[query][path], query .. ": " .. path .. " is described but never returned")
            end
        end
    end)

    it("says which keys follow the asked direction", function()
        for query, described in pairs(keys.QUERIES) do
            for path, d in pairs(described) do
                local differs = false
                for call, by_dir in pairs(seen[query][path].values) do
                    if by_dir.ds ~= nil and by_dir.us ~= nil and not deep_equal(by_dir.ds, by_dir.us) then
                        differs = true
                        assert(d.direction == "asked" or path:find("[%.%[]") and
                               described[path:match("^[^%.%[]+")].direction == "asked",
                               query .. ": " .. path .. " differs between DS and US (" .. call .. ")")
                    end
                end
                if d.direction == "asked" and not path:find("[%.%[]") then
                    assert(differs, query .. ": " .. path .. " never differs between DS and US")
                end
            end
        end
    end)

    it("gives each described key the JSON type the schema has for it", function()
        local schema = read_schema()
        for query, described in pairs(keys.QUERIES) do
            for path, d in pairs(described) do
                for _, def in ipairs(SCHEMA_DEFS[query]) do
                    local node = schema_node(schema, def, path)
                    if node then
                        assert.are.equal(d.json, json_type(node), query .. " " .. def .. ": " .. path)
                    else
                        -- only the per-direction definitions may leave a key out
                        assert(#SCHEMA_DEFS[query] == 2 and d.direction ~= "asked", def .. ": no " .. path)
                    end
                end
            end
        end
    end)

    it("gives every value of a key with a form that form's shape", function()
        local SHAPE = {
            bands = function(v)
                for _, band in ipairs(v) do
                    if type(band) ~= "table" or lua_type(band.FIRST) ~= "integer" or lua_type(band.LAST) ~= "integer"
                        or band.FIRST > band.LAST then return false end
                end
                return #v > 0
            end,
            bridge_taps = function(v)
                return next(v) == nil or type(v.DETAIL) == "table" and type(v.STATS) == "table"
            end,
        }
        local formed = 0
        for query, described in pairs(keys.QUERIES) do
            for path, d in pairs(described) do
                if d.form then
                    formed = formed + 1
                    assert(SHAPE[d.form], query .. ": " .. path .. " has an unknown form " .. d.form)
                    for call, by_dir in pairs(seen[query][path].values) do
                        for dir, v in pairs(by_dir) do
                            assert(SHAPE[d.form](v), query .. ": " .. path .. " is no " .. d.form .. " (" .. call ..
                                   " " .. dir .. ")")
                        end
                    end
                end
            end
        end
        assert(formed > 0, "no key has a form")
    end)

    it("has each query's keys in reading order, a nested key after its own, as luadsl.queries reads them", function()
        for query, order in pairs(keys.QUERY_ORDER) do
            local top, listed = {}, {}
            for i, path in ipairs(order) do
                assert(keys.QUERIES[query][path], query .. ": " .. path .. " is listed but not described")
                assert(not listed[path], query .. ": " .. path .. " is listed twice")
                listed[path] = true
                local parent = path:match("^(.+)%[%]%.[^%.%[]+$") or path:match("^(.+)%.[^%.%[]+$")
                if parent then
                    -- every path between the parent and this one is under the parent
                    local j = i - 1
                    while order[j] ~= parent do
                        assert(j > 1 and order[j]:sub(1, #parent) == parent and order[j]:find("^[%.%[]", #parent + 1),
                               query .. ": " .. path .. " is not right after " .. parent .. " and its keys")
                        j = j - 1
                    end
                else
                    top[#top + 1] = path
                end
            end
            for path in pairs(keys.QUERIES[query]) do
                assert(listed[path], query .. ": " .. path .. " is not listed")
            end
            assert.are.same(top, keys.ORDER[query], query)
        end
        for _, q in ipairs(queries.LIST) do assert.are.equal(keys.ORDER[q.name], q.keys, q.name) end

        -- The dump's text form shows the overview's keys in that order.
        local out = support.run("luadsl-dump --profile vdsl2-17a --query overview --dir DS")
        local shown = {}
        for key in out:gmatch("\n  ([A-Z_]+) ") do shown[#shown + 1] = key end
        support.profile("vdsl2-17a")
        local present = {}
        local ov = luadsl.getOverviewStatus(1, "DS")
        for _, key in ipairs(keys.ORDER.overview) do if ov[key] ~= nil then present[#present + 1] = key end end
        support.profile(nil)
        assert.are.same(present, shown)
    end)

    it("names the two sides of a quantity as the record fields they come from", function()
        -- query, stem, status call, record with the DS side 111 and the US side 222 (in showtime)
        local cases = {
            {"overview", "ACT_DATA_RATE", "getOverviewStatus", "dsl_overview_status",
             support.record(60):i32(0, 6):u32(16, 111):u32(20, 222)},
            {"bonding", "ACT_DATA_RATE", "getBondedInfo", "dsl_bonded_info",
             support.record(68):u8(0, 6):u32(4, 111):u32(8, 222)},
        }
        for _, case in ipairs(cases) do
            local query, stem, fn = case[1], case[2], case[3]
            local pair = keys.PAIRS[query][stem]
            assert(pair and pair.ds and pair.us, query .. ": no pair " .. stem)
            support.profile(nil)
            support.inject(case[4], case[5])
            for _, dir in ipairs({"DS", "US"}) do
                local r = luadsl[fn](1, dir)
                assert.are.same({111, 222}, {r[pair.ds], r[pair.us]}, query .. " " .. stem .. " " .. dir)
            end
        end
        support.profile(nil)
        for query, of_query in pairs(keys.PAIRS) do
            for stem, pair in pairs(of_query) do
                for side, path in pairs(pair) do
                    local d = keys.QUERIES[query][path]
                    assert.are.equal(side, d.direction, query .. " " .. path)
                    local other = pair[side == "ds" and "us" or "ds"]
                    if other then
                        local o = keys.QUERIES[query][other]
                        assert.are.same({d.type, d.kind}, {o.type, o.kind}, query .. " " .. stem)
                    end
                end
            end
        end
    end)

    it("names every word a line state, a port state and an annex can be", function()
        local function sorted(set)
            local list = {}
            for word in pairs(set) do list[#list + 1] = word end
            table.sort(list)
            return list
        end
        -- query, key, status call, records that give every word
        local overview, bonded = {}, {}
        for code = -1, 255 do
            overview[#overview + 1] = support.record(60):i32(0, code):u8(48, code % 256)
        end
        for s = 0, 8 do
            for b = 0, 1 do
                for p = -1, 8 do bonded[#bonded + 1] = support.record(68):u8(0, s):u8(2, b):i32(32, p) end
            end
        end
        local cases = {
            {"overview", "STATE", "dsl_overview_status", "getOverviewStatus", overview},
            {"overview", "ANNEX", "dsl_overview_status", "getOverviewStatus", overview},
            {"bonding", "STATE", "dsl_bonded_info", "getBondedInfo", bonded},
            {"bonding", "PORT_STATE_LIST", "dsl_bonded_info", "getBondedInfo", bonded},
        }
        for _, case in ipairs(cases) do
            local query, key = case[1], case[2]
            local words, described = {}, {}
            for _, record in ipairs(case[5]) do
                support.profile(nil)
                support.inject(case[3], record)
                local v = luadsl[case[4]](1, "DS")[key]
                for _, word in ipairs(type(v) == "table" and v or {v}) do words[word] = true end
            end
            for _, word in ipairs(keys.QUERIES[query][key].words) do described[word] = true end
            assert.are.same(sorted(words), sorted(described), query .. " " .. key)
        end
        support.profile(nil)
    end)

    it("says what each DPM selector gives, for every selector once", function()
        local listed = {}
        for _, selector in ipairs(keys.DPM_SELECTOR_ORDER) do
            assert(not listed[selector], selector .. " is listed twice")
            listed[selector] = true
        end
        for selector in pairs(keys.DPM_SELECTORS) do assert(listed[selector], selector .. " is not listed") end
        support.profile()
        for _, selector in ipairs(keys.DPM_SELECTOR_ORDER) do
            local r = luadsl.getDpmStatus(selector)
            local gives = keys.DPM_SELECTORS[selector]
            if gives == "measurement" then
                assert.is_table(r, selector)
                for key in pairs(r) do assert(keys.QUERIES.dpm[key], selector .. ": " .. key .. " is no dpm key") end
            else
                assert.are.equal("text", gives, selector)
                assert.is_string(r, selector)
            end
        end
        support.profile(nil)
    end)

    it("has the named values in row-table order, each in the schema with one JSON type", function()
        local order = {}
        for _, list in ipairs({"negotiated", "errors"}) do
            for _, row in ipairs(keys.ROWS[list]) do if row[3] then order[#order + 1] = row[3] end end
        end
        assert.are.same(order, keys.VALUE_ORDER)
        local described = 0
        for _ in pairs(keys.VALUES) do described = described + 1 end
        assert.are.equal(#keys.VALUE_ORDER, described)

        local schema = read_schema()
        local named = resolve(schema, schema["$defs"].namedValues).properties
        local JSON = {integer = "integer", number = "number", boolean = "boolean", string = "string"}
        for name, v in pairs(keys.VALUES) do
            local node = resolve(schema, named[name])
            assert(node, "no " .. name .. " in the schema's values")
            if v.sides then
                assert.are.equal("object", node.type, name)
                local sides = {}
                for side, s in pairs(node.properties) do
                    sides[#sides + 1] = side
                    assert.are.equal(JSON[v.type], json_type(resolve(schema, s)), name .. "." .. side)
                end
                table.sort(sides)
                assert.are.same(v.sides, sides, name)
            else
                assert.are.equal(JSON[v.type], json_type(node), name)
            end
        end
        for name in pairs(named) do
            assert(keys.VALUES[name] or name == "latency_below_one", name .. " in the schema is no named value")
        end
    end)

    it("has docs/API.md name every value with its type, sides and kind", function()
        local doc = assert(support.read(support.SOURCE .. "/docs/API.md"))
        local section = doc:match("\n## Named values: luadsl.values\n(.-)\n## ")
        assert(section, "no section on luadsl.values")
        local documented = {}
        for line in section:gmatch("[^\n]+") do
            local name, rest = line:match("^| `([%w_]+)` |(.*)$")
            if name then
                local cells = {}
                for cell in rest:gmatch("([^|]*)|") do cells[#cells + 1] = cell:match("^%s*(.-)%s*$") end
                documented[name] = cells
            end
        end
        for name, v in pairs(keys.VALUES) do
            local cells = documented[name]
            assert(cells, name .. " is not in the table")
            local sides = v.sides and "`" .. table.concat(v.sides, "`, `") .. "`" or "—"
            assert.are.equal(v.list .. " ", cells[1]:match("^%a+ "), name)
            assert.are.equal(v.type, cells[3]:match("^%a+"), name)
            assert.are.equal(sides, cells[4], name)
            assert.are.equal(v.kind and "`" .. v.kind .. "`" or "", cells[5], name)
            documented[name] = nil
        end
        assert.are.same({}, documented)
    end)

    it("gives every value the unit kind of the unit its row shows, one that luadsl.units has", function()
        -- the built-in catalog's unit texts of the ids 3801 to 3804
        local KIND = {["kbit/s"] = "rate", m = "length", dB = "db", ms = "delay"}
        local values = require "luadsl.values"
        local shown = {}
        for _, name in ipairs({"gfast-212a", "adsl2plus-annex-j", "vdsl2-17a"}) do
            support.profile(name)
            for _, list in ipairs({luadsl.getNegotiatedValues(), luadsl.getErrorCounters()}) do
                for _, row in ipairs(list) do
                    if row.val then shown[row.title] = row.unit or false end
                end
            end
        end
        support.profile(nil)
        for name, v in pairs(keys.VALUES) do
            local unit = shown[values.DEFAULT_TITLES[v.title_id]]
            assert(unit ~= nil, name .. ": no row shown")
            assert.are.equal(KIND[unit], v.kind, name)
            if v.kind then assert.is_number(units.DEFAULT[v.kind], name) end
        end
        for query, described in pairs(keys.QUERIES) do
            for path, d in pairs(described) do
                if d.kind then assert(units.DEFAULT[d.kind], query .. ": " .. path .. " has kind " .. d.kind) end
            end
        end
    end)
end)

describe("luadsl.units", function()
    it("checks a units table and names who asked", function()
        local cases = {
            -- table, error (nil: accepted)
            {nil, nil}, {{}, nil}, {{rate = 1, db = 0.1}, nil},
            {"fast", "who: units must be a table"},
            {{speed = 1}, "who: unknown unit kind 'speed'"},
            {{rate = "1"}, "who: units.rate must be a number"},
            {{delay = 0 / 0}, "who: units.delay must be a number"},
        }
        for _, case in ipairs(cases) do
            local ok, err = pcall(units.check, case[1], "who")
            if case[2] then
                assert.is_false(ok)
                assert.are.equal(case[2], err:gsub("^[^:]+:%d+: ", ""))
            else
                assert.is_true(ok, tostring(err))
            end
        end
    end)

    it("overlays the defaults without changing them", function()
        local merged = units.merge({rate = 1000})
        assert.are.equal(1000, merged.rate)
        assert.are.equal(125, units.DEFAULT.rate)
        assert.are.equal(units.DEFAULT.db, merged.db)
        assert.are.same(units.DEFAULT, units.merge(nil))
        assert.are_not.equal(units.DEFAULT, units.merge(nil))
    end)
end)
