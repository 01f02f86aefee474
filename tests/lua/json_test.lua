-- luadsl.json: the named values in the document, and the shapes of the keyed
-- queries as luadsl.keys describes them.
local support = require "support"
local json = require "luadsl.json"
local keys = require "luadsl.keys"
local queries = require "luadsl.queries"
local values = require "luadsl.values"
local cjson = require "cjson"

local function decoded(document) return cjson.decode(json.encode(document, cjson)) end

describe("luadsl.json", function()
    after_each(function() support.profile(nil) end)

    it("writes the named values of every profile per line, one JSON type per key", function()
        for _, name in ipairs(support.profiles()) do
            support.profile(name)
            local document = decoded(json.document(queries.LIST, {line = 1}))
            local v = values.fetch()
            for line = 1, 2 do
                local named = document.values[tostring(line)]
                assert.are.equal(v[line] == nil, named == nil, name .. " line " .. line)
                for value_name, x in pairs(v[line] or {}) do
                    if value_name ~= "latency" then
                        assert.are.same(x, named[value_name], name .. ": " .. value_name)
                    else
                        for side, y in pairs(x) do
                            if y == values.BELOW_ONE then
                                assert.is_true(named.latency_below_one[side], name)
                            else
                                assert.are.equal(y, named.latency[side], name)
                            end
                        end
                    end
                end
                for value_name in pairs(named or {}) do
                    assert(v[line][value_name] or value_name == "latency_below_one", value_name)
                end
            end
        end
    end)

    -- lua-cjson widens a single-precision number to double and writes 14
    -- digits of it: the document has the shortest text there, the text as
    -- cjson wrote it on double; a string's bytes are never touched.
    it("writes each number of the text shortest in this Lua, and strings as they are", function()
        local SINGLE = require("luadsl.number").SINGLE
        local cases = {
            {'[0.10000000149012,17664000,-5e-05,1e+20]', SINGLE and '[0.1,17664000,-5e-05,1e+20]'},
            {'{"a":7.7000002861023,"b":6.3000001907349}', SINGLE and '{"a":7.7000003,"b":6.3}'},
            {'{"s":"0.10000000149012","t":"x\\\\"}', nil},
            {'["\\"0.10000000149012\\\\",0.0080000003799796]', SINGLE and '["\\"0.10000000149012\\\\",0.008]'},
            {'[0.1,0.008,65.7,-0.05]', nil},
            {'{"unit":"kbit\\/s","v":0.10000000149012}', SINGLE and '{"unit":"kbit\\/s","v":0.1}'},
            {'["x\\u00012.10000000149012 y",2.0999999046326]', SINGLE and '["x\\u00012.10000000149012 y",2.1]'},
        }
        for _, case in ipairs(cases) do
            assert.are.equal(case[2] or case[1], json.shortest_numbers(case[1]), case[1])
        end
        assert.are.equal('[0.1,17664000,6.3,0.008,"0.10000000149012"]',
                         json.encode({1 / 10, 17664000, 63 / 10, 8 / 1000, "0.10000000149012"}, cjson))
    end)

    it("puts a latency side below 1 under latency_below_one", function()
        local B = values.BELOW_ONE
        local cases = {
            -- latency as luadsl.values gives it, then latency and latency_below_one in JSON
            {{ds = 8, us = 4}, {ds = 8, us = 4}, nil},
            {{ds = 8, us = B}, {ds = 8}, {us = true}},
            {{ds = B, us = B}, nil, {ds = true, us = true}},
            {{us = B}, nil, {us = true}},
        }
        for _, case in ipairs(cases) do
            local out = json.values({[2] = {latency = case[1], es = {ds = 1, us = 2}}, unidentified = 0})
            assert.are.same({latency = case[2], latency_below_one = case[3], es = {ds = 1, us = 2}}, out["2"])
            assert.is_nil(out["1"])
            assert.is_nil(out.unidentified)
        end
        -- an empty result is an empty object
        assert.are.equal('{"values":{}}', json.encode({values = json.values({unidentified = 0})}, cjson))
    end)

    it("has values only when a value list is among the queries", function()
        support.profile("two-lines")
        local with = json.document({queries.BY_NAME.overview, queries.BY_NAME.errors}, {line = 2})
        assert.is_table(with.values["2"].es)
        assert.is_nil(with.values["2"].max_rate)
        local without = json.document({queries.BY_NAME.overview}, {line = 1})
        assert.is_nil(without.values)
    end)

    it("shapes the keyed queries as luadsl.keys describes their keys", function()
        -- every key of JSON type array or object, and every text from outside, has a shape
        for query, described in pairs(keys.QUERIES) do
            for path, d in pairs(described) do
                if not path:find("[%.%[]") then
                    local needs = d.json == "array" or d.outside or d.by_number
                    if needs then assert.is_not_nil(json.SHAPES[query], query) end
                end
            end
        end
        -- an empty list is [], a text from outside valid UTF-8, a fixed word as it is
        support.inject("dsl_equipment_info", support.record(128):u8(4, 1):u32(48, 0x53494d55)
                                                                :text(54, "DP\255"):text(118, "ID"))
        local document = json.document({queries.BY_NAME.equipment, queries.BY_NAME.bonding}, {line = 1})
        local text = json.encode(document, cjson)
        assert.are.equal("DP\239\191\189", cjson.decode(text).equipment.DP_VERSION)
        assert.is_truthy(text:find('"PORT_STATE_LIST":%["[A-Z_]+"%]'))
        local spectrum = support.record(6352):i32(0, 6):u8(4, 7):u16(48, 8):u16(56, 8)
        support.inject("dsl_spectrum_info", spectrum)
        text = json.encode(json.document({queries.BY_NAME.spectrum}, {line = 1, dir = "DS"}), cjson)
        assert.is_truthy(text:find('"PILOT_VALUES":[]', 1, true))
        assert.is_truthy(text:find('"DETAIL":{}', 1, true))
    end)
end)
