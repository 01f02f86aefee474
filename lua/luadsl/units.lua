-- luadsl.units: the units of what the status library delivers, as one table
-- of scale factors by kind, for everything that turns a delivered value into
-- a base unit (the metrics, the data model).
--
--   local units = require "luadsl.units"
--   local u = units.merge({rate = 1000 / 8})     -- the defaults with rate overlaid
--   units.check(user_units, "luadsl.metrics")    -- raises on a bad table
--
-- A factor is: value as delivered x factor = value in the base unit (bytes
-- per second, seconds, dB, metres). The module gives its values no unit; the
-- defaults are the units of the stand-in's simulated line, and an integrator
-- checks them for the device's status library.
-- Needs nothing.

local units = {}

-- Factors by kind; the defaults are the simulated line's units.
units.DEFAULT = {
    rate = 125,     -- data rates: kbit/s in the simulation -> bytes per second (1000 / 8)
    time = 1,       -- showtime, time in state, measurement ages: seconds in the simulation
    delay = 0.001,  -- delays: milliseconds in the simulation -> seconds
    margin = 0.1,   -- noise margins of the keyed queries: tenths of a dB in the simulation -> dB
    db = 1,         -- negotiated SNR margin, line and signal attenuation: whole dB in the simulation
    length = 1,     -- line length, cable fault distance: metres in the simulation
    loss = 1,       -- bridge-tap losses: in the unit of the library's loss reference (no base unit)
}

-- Raises an error naming `who` unless u is nil or a table of known kinds with
-- numbers (not NaN); with `finite`, each a finite positive number (an
-- infinite, negative or zero factor turns every value of its kind into none
-- or 0). `level` is error()'s level as seen by the caller of check (default
-- 1: the caller itself).
function units.check(u, who, level, finite)
    level = (level or 1) + 1
    if u == nil then return end
    if type(u) ~= "table" then error(who .. ": units must be a table", level) end
    for kind, factor in pairs(u) do
        if units.DEFAULT[kind] == nil then
            error(who .. ": unknown unit kind '" .. tostring(kind) .. "'", level)
        end
        if type(factor) ~= "number" or factor ~= factor then
            error(who .. ": units." .. kind .. " must be a number", level)
        end
        if finite and not (factor > 0 and factor < math.huge) then
            error(who .. ": units." .. kind .. " must be a finite positive number, not " .. tostring(factor), level)
        end
    end
end

-- The whole number d where factor is 1/d (a tenth: 10, a thousandth:
-- 1000, 0.125: 8), else nil. Such a factor scales by dividing: 77 / 10 is
-- 7.7 in either number model, 77 * 0.1 is not on single precision (and 1 /
-- 0.001 is not 1000 there, hence the tolerance).
function units.divisor(factor)
    if type(factor) ~= "number" or not (factor > 0 and factor < 1) then return nil end
    local d = math.floor(1 / factor + 0.5)
    if math.abs(d * factor - 1) > 1e-6 then return nil end
    return d
end

-- value as delivered x factor: divided by units.divisor(factor) where it has one.
function units.scale(value, factor)
    local d = units.divisor(factor)
    if d then return value / d end
    return value * factor
end

-- A new table: DEFAULT with the factors of u (may be nil) over it.
function units.merge(u)
    local merged = {}
    for kind, factor in pairs(units.DEFAULT) do
        merged[kind] = u and u[kind] or factor
    end
    return merged
end

return units
