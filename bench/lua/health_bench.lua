-- luadsl.health on the default profile: what the judgement costs against
-- the module queries it reads (health.results, which asks them as
-- health.fetch does), and the report's text (luadsl.report) beside them.
local health = require "luadsl.health"
local report = require "luadsl.report"

local fetched
local function fetch() fetched = health.results() end
local function judge() health.judge(fetched) end

return {
    {name = "health: judge fetched results (default profile)",
     setup = fetch,
     work = judge,
     reference_name = "the module queries it reads",
     reference = fetch,
     target = 0.2},
    {name = "health: report text of fetched results (default profile)",
     setup = fetch,
     work = function() report.text(fetched, health.judge(fetched)) end,
     reference_name = "the module queries it reads",
     reference = fetch,
     note = "The report (luadsl-dump --report) is made once per run: shown, not a target."},
}
