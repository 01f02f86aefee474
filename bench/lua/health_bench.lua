-- luadsl.health on the default profile and on the pulled cable: what the
-- judgement costs against the module queries it reads (health.results,
-- which asks them as health.fetch does).
local health = require "luadsl.health"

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
     work = function() health.report(fetched, health.judge(fetched)) end,
     reference_name = "the module queries it reads",
     reference = fetch,
     note = "The report (luadsl-dump --report) is made once per run: shown, not a target."},
}
