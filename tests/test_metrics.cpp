// The line's metrics through the real servers and tools: luadsl-dump
// --prometheus checked by Debian's promtool on every profile, the alert rules
// by promtool check rules and promtool test rules, and the whole route through
// Debian's node exporter (textfile collector) and Prometheus, where every
// expression of the Grafana dashboard must find data. The package's own
// checks are Lua tests (tests/lua/metrics_test.lua, collector_test.lua).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "harness.h"

namespace {

const char *const kProfiles[] = {"vdsl2-17a",  "vdsl2-35b", "adsl2plus-annex-b", "adsl2plus-annex-j",
                                 "gfast-212a", "two-lines", "training",          "no-cable"};

bool have(const std::string &program)
{
    return run_command("command -v " + program + " >/dev/null 2>&1", nullptr) == 0;
}

// One sample line of the exposition.
struct Sample {
    std::string name;
    std::map<std::string, std::string> labels; // unescaped values
    std::string value;
};

struct Exposition {
    std::vector<Sample> samples;
    std::vector<std::string> families; // in order of their TYPE lines
    std::vector<std::string> problems; // what the reader found wrong
};

// Reads the text format strictly: HELP then TYPE once per family, before its
// samples, which stand together; label values in double quotes with only
// \\, \" and \n escapes.
Exposition read_exposition(const std::string &text)
{
    Exposition out;
    std::set<std::string> seen_help, seen_type, closed;
    std::string current;
    std::istringstream in(text);
    std::string line;
    if (!text.empty() && text.back() != '\n')
        out.problems.push_back("text does not end in a newline");
    while (std::getline(in, line)) {
        if (line.compare(0, 7, "# HELP ") == 0 || line.compare(0, 7, "# TYPE ") == 0) {
            std::string rest = line.substr(7);
            std::string name = rest.substr(0, rest.find(' '));
            bool help = line[2] == 'H';
            std::set<std::string> &seen = help ? seen_help : seen_type;
            if (!seen.insert(name).second)
                out.problems.push_back("second " + line.substr(0, 6) + " for " + name);
            if (help && seen_type.count(name))
                out.problems.push_back("HELP after TYPE for " + name);
            if (!help) {
                if (!seen_help.count(name))
                    out.problems.push_back("TYPE without HELP for " + name);
                if (!current.empty())
                    closed.insert(current);
                current = name;
                out.families.push_back(name);
            }
            continue;
        }
        Sample s;
        size_t i = 0;
        while (i < line.size() && line[i] != '{' && line[i] != ' ')
            s.name += line[i++];
        if (s.name != current || closed.count(s.name))
            out.problems.push_back("sample outside its family: " + line);
        if (i < line.size() && line[i] == '{') {
            ++i;
            while (i < line.size() && line[i] != '}') {
                size_t eq = line.find('=', i);
                if (eq == std::string::npos || eq + 1 >= line.size() || line[eq + 1] != '"') {
                    out.problems.push_back("bad label in: " + line);
                    break;
                }
                std::string key = line.substr(i, eq - i), value;
                size_t j = eq + 2;
                for (; j < line.size() && line[j] != '"'; ++j) {
                    if (line[j] != '\\') {
                        value += line[j];
                        continue;
                    }
                    char c = j + 1 < line.size() ? line[++j] : '?';
                    if (c == '\\' || c == '"')
                        value += c;
                    else if (c == 'n')
                        value += '\n';
                    else
                        out.problems.push_back("bad escape in: " + line);
                }
                s.labels[key] = value;
                i = j + 1;
                if (i < line.size() && line[i] == ',')
                    ++i;
            }
            ++i;
        }
        if (i >= line.size() || line[i] != ' ')
            out.problems.push_back("no value in: " + line);
        else
            s.value = line.substr(i + 1);
        out.samples.push_back(s);
    }
    return out;
}

// name{k=v,...} with the labels sorted: the same key the Lua side makes.
std::string series_key(const Sample &s)
{
    std::string key = s.name + "{";
    bool first = true;
    for (const auto &[k, v] : s.labels) {
        key += (first ? "" : ",") + k + "=" + v;
        first = false;
    }
    return key + "}";
}

std::map<std::string, std::string> series_of(const Exposition &e)
{
    std::map<std::string, std::string> out;
    for (const Sample &s : e.samples)
        out[series_key(s)] = s.value;
    return out;
}

std::string write_temp(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// promtool's findings on an exposition ("" when it is clean).
std::string promtool_findings(const std::string &path)
{
    std::string out;
    int status = run_command("promtool check metrics < " + path + " 2>&1", &out);
    return status == 0 && out.empty() ? "" : "status " + std::to_string(status) + ": " + out;
}

class Metrics : public ModuleTest {};

TEST_F(Metrics, EveryProfileIsCleanForPromtoolThroughTheDumpTool)
{
    SKIP_WITHOUT_NAMESPACES();
    if (!have("promtool"))
        GTEST_SKIP() << "promtool is not installed (Debian's prometheus): the exposition is not checked by it";
    for (const char *profile : kProfiles) {
        SCOPED_TRACE(profile);
        std::string path = dir_ + "/" + profile + ".prom", out;
        int status = run_isolated(std::string("unset LIBBB_SIM_DIR; luadsl-dump --profile ") + profile +
                                      " --prometheus " + path + " >/dev/null",
                                  false, &out);
        ASSERT_EQ(status, 0) << out;
        EXPECT_EQ(promtool_findings(path), "");
    }
    // Written atomically: nothing beside the files.
    std::string listing;
    run_command("ls " + dir_ + " | grep -v '\\.prom$' | grep -v '^sim$' | grep -v '^trace$' | grep -v '^log$'",
                &listing);
    EXPECT_EQ(listing, "");
}

TEST_F(Metrics, StandardOutputHoldsOnlyTheExposition)
{
    SKIP_WITHOUT_NAMESPACES();
    std::string out;
    int status = run_isolated("unset LIBBB_SIM_DIR; luadsl-dump --prometheus 2>&1", false, &out);
    ASSERT_EQ(status, 0) << out;
    Exposition e = read_exposition(out);
    EXPECT_EQ(e.problems, std::vector<std::string>{});
    EXPECT_EQ(out.compare(0, 14, "# HELP dsl_up "), 0) << out.substr(0, 200);
    EXPECT_EQ(out.find("== "), std::string::npos);
    EXPECT_EQ(series_of(e)["dsl_actual_data_rate_bytes_per_second{direction=down,line=1}"], "13749875");
}

// node_exporter runs as a user of its own: the file is readable by everyone
// whatever the umask of the cron job that writes it.
TEST_F(Metrics, TheFileIsReadableByEveryoneWhateverTheUmask)
{
    SKIP_WITHOUT_NAMESPACES();
    for (const char *umask : {"077", "027", "0"}) {
        SCOPED_TRACE(umask);
        const std::string path = dir_ + "/luadsl.prom";
        remove(path.c_str());
        std::string out;
        ASSERT_EQ(
            run_isolated(std::string("umask ") + umask + "; unset LIBBB_SIM_DIR; luadsl-dump --prometheus " + path,
                         false, &out),
            0)
            << out;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
}

TEST_F(Metrics, AlertRulesPassPromtoolAndTheirOwnTest)
{
    if (!have("promtool"))
        GTEST_SKIP() << "promtool is not installed (Debian's prometheus): the alert rules are not checked";
    const std::string alerts = std::string(LUADSL_TEST_SOURCE_DIR) + "/../docs/alerts";
    std::string rules = read_file(alerts + "/luadsl.rules.yml");
    for (const char *alert :
         {"DslLineDown", "DslStatusLibraryNotAnswering", "DslExporterDown", "DslMetricsMissing", "DslNoData",
          "DslDataStale", "DslSnrMarginLow", "DslErroredSecondsRising", "DslResyncs", "DslCrcErrors"})
        EXPECT_NE(rules.find(std::string("alert: ") + alert), std::string::npos) << alert;
    std::string out;
    EXPECT_EQ(run_command("promtool check rules " + alerts + "/luadsl.rules.yml 2>&1", &out), 0) << out;
    // They fire on what they are about, and not before (the test file says
    // when each must and must not).
    EXPECT_EQ(run_command("cd " + alerts + " && promtool test rules luadsl.rules.test.yml 2>&1", &out), 0) << out;
}

// ---- end to end through node_exporter and Prometheus ------------------------------

// A free TCP port on 127.0.0.1 (taken by the kernel, then let go).
int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// Servers started by a test, stopped by their process ids when it ends,
// also when it fails.
class Servers {
public:
    ~Servers()
    {
        for (pid_t pid : pids_)
            stop(pid);
    }
    // Starts argv with its output to `log`; the pid, or -1.
    pid_t start(const std::vector<std::string> &argv, const std::string &log)
    {
        pid_t pid = fork();
        if (pid == 0) {
            int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (pid > 0)
            pids_.push_back(pid);
        return pid;
    }
    bool running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

private:
    static void stop(pid_t pid)
    {
        kill(pid, SIGTERM);
        for (int i = 0; i < 100; ++i) { // at most 10 s, then killed
            if (waitpid(pid, nullptr, WNOHANG) != 0)
                return;
            usleep(100 * 1000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::vector<pid_t> pids_;
};

// The dashboard's expressions, one line each ("expr<TAB>panel<TAB>expression"),
// and a line "problem<TAB>..." for what the dashboard lacks: the data source
// as a variable, every panel on it, one row per line.
const char *const kDashboardExpressions = R"lua(
local cjson = require "cjson"
local f = assert(io.open(arg[1], "rb"))
local d = cjson.decode(f:read("*a"))
f:close()
local vars = {}
for _, v in ipairs(d.templating.list) do vars[v.name] = v end
local ds = vars.datasource
if not (ds and ds.type == "datasource" and ds.query == "prometheus") then
    print("problem\tno data source variable of type prometheus")
end
if not (vars.line and vars.line.includeAll) then print("problem\tno variable line with all lines") end
local rows = 0
for _, p in ipairs(d.panels) do
    if p.type == "row" then
        rows = rows + 1
        if p["repeat"] ~= "line" then print("problem\trow " .. p.title .. " does not repeat per line") end
    else
        if type(p.datasource) ~= "table" or p.datasource.uid ~= "${datasource}" then
            print("problem\tpanel " .. p.title .. " not on the data source variable")
        end
        for _, t in ipairs(p.targets or {}) do
            if not t.expr:find('line="$line"', 1, true) then print("problem\t" .. p.title .. ": not per line") end
            print("expr\t" .. p.title .. "\t" .. t.expr)
        end
    end
end
if rows ~= 1 then print("problem\t" .. rows .. " rows, not one repeated per line") end
)lua";

TEST_F(Metrics, PrometheusScrapesTheFileThroughNodeExporter)
{
    SKIP_WITHOUT_NAMESPACES();
    for (const char *program : {"prometheus", "prometheus-node-exporter", "curl"})
        if (!have(program))
            GTEST_SKIP() << program << " is not installed (Debian's prometheus, prometheus-node-exporter, curl): "
                         << "the route through the servers is not tested";
    const std::string textfiles = dir_ + "/textfiles";
    ASSERT_EQ(mkdir(textfiles.c_str(), 0755), 0);
    std::string out;
    ASSERT_EQ(run_isolated("unset LIBBB_SIM_DIR; luadsl-dump --prometheus " + textfiles + "/luadsl.prom >/dev/null",
                           false, &out),
              0)
        << out;

    Servers servers;
    const int node_port = free_port();
    int prometheus_port = free_port();
    for (int i = 0; i < 10 && prometheus_port == node_port; ++i)
        prometheus_port = free_port();
    ASSERT_GT(node_port, 0);
    ASSERT_NE(prometheus_port, node_port);
    ASSERT_GT(prometheus_port, 0);
    const std::string node = "127.0.0.1:" + std::to_string(node_port);
    const std::string web = "127.0.0.1:" + std::to_string(prometheus_port);
    pid_t exporter = servers.start({"prometheus-node-exporter", "--collector.disable-defaults", "--collector.textfile",
                                    "--collector.textfile.directory=" + textfiles, "--web.listen-address=" + node},
                                   dir_ + "/node_exporter.log");
    write_temp(dir_ + "/prometheus.yml",
               "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
               "scrape_configs:\n  - job_name: line\n    static_configs:\n"
               "      - targets: ['" +
                   node + "']\n");
    pid_t prometheus = servers.start({"prometheus", "--config.file=" + dir_ + "/prometheus.yml",
                                      "--storage.tsdb.path=" + dir_ + "/tsdb", "--web.listen-address=" + web},
                                     dir_ + "/prometheus.log");
    ASSERT_GT(exporter, 0);
    ASSERT_GT(prometheus, 0);

    // Until Prometheus has scraped the file once: at most 60 s.
    const std::string query =
        "curl -sG --max-time 2 --data-urlencode "
        "'query=dsl_actual_data_rate_bytes_per_second{line=\"1\",direction=\"down\"}' "
        "http://" +
        web + "/api/v1/query";
    std::string answer;
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(servers.running(exporter)) << read_file(dir_ + "/node_exporter.log");
        ASSERT_TRUE(servers.running(prometheus)) << read_file(dir_ + "/prometheus.log");
        run_command(query, &answer);
        if (answer.find("\"value\":[") != std::string::npos)
            break;
        usleep(200 * 1000);
    }
    ASSERT_NE(answer.find("\"value\":["), std::string::npos) << answer << "\n"
                                                             << read_file(dir_ + "/prometheus.log").substr(0, 4000);
    EXPECT_NE(answer.find("\"job\":\"line\""), std::string::npos) << answer;
    // 109999 kbit/s on the default line.
    EXPECT_NE(answer.find(",\"13749875\"]"), std::string::npos) << answer;

    // Every expression of the dashboard finds at least one series, with its
    // variables as a person viewing line 1 sets them. rate() needs two
    // scrapes in its window: asked again for at most 30 s.
    std::string listing;
    write_temp(dir_ + "/dashboard.lua", kDashboardExpressions);
    ASSERT_EQ(
        run_command("lua5.1 " + dir_ + "/dashboard.lua " + LUADSL_TEST_SOURCE_DIR + "/../docs/grafana/luadsl.json 2>&1",
                    &listing),
        0)
        << listing;
    std::vector<std::pair<std::string, std::string>> expressions; // panel title, expression
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        size_t tab = line.find('\t'), tab2 = line.find('\t', tab + 1);
        if (line.compare(0, 5, "expr\t") == 0 && tab2 != std::string::npos)
            expressions.emplace_back(line.substr(tab + 1, tab2 - tab - 1), line.substr(tab2 + 1));
        else
            ADD_FAILURE() << "dashboard: " << line;
    }
    ASSERT_GE(expressions.size(), 7u) << listing;
    auto substituted = [](std::string expr) {
        const std::pair<std::string, std::string> values[] = {
            {"$instance", ".+"}, {"$line", "1"}, {"$__rate_interval", "1m"}};
        for (const auto &[from, to] : values)
            for (size_t at; (at = expr.find(from)) != std::string::npos;)
                expr.replace(at, from.size(), to);
        return expr;
    };
    std::set<std::string> without_data;
    const time_t deadline = time(nullptr) + 30;
    while (true) {
        without_data.clear();
        for (const auto &[title, expr] : expressions) {
            write_temp(dir_ + "/expr.txt", substituted(expr));
            run_command("curl -sG --max-time 2 --data-urlencode query@" + dir_ + "/expr.txt http://" + web +
                            "/api/v1/query",
                        &answer);
            if (answer.find("\"result\":[{") == std::string::npos)
                without_data.insert(title + ": " + expr + " -> " + answer);
        }
        if (without_data.empty() || time(nullptr) > deadline)
            break;
        ASSERT_TRUE(servers.running(prometheus)) << read_file(dir_ + "/prometheus.log");
        usleep(200 * 1000);
    }
    EXPECT_EQ(without_data, std::set<std::string>{});
}

// ---- a simulated fleet ----------------------------------------------------------------

// Prometheus' query API through curl: every series of the answer as
// "label=value,...<TAB>value" (labels sorted, the metric name left out), one
// a line; "error<TAB>..." when the query fails.
const char *const kQueryAnswer = R"lua(
local cjson = require "cjson"
local ok, d = pcall(cjson.decode, io.read("*a"))
if not ok or d.status ~= "success" then
    print("error\t" .. (ok and tostring(d.error) or "no JSON"))
    return
end
local result = d.data.result
if d.data.resultType == "scalar" then result = {{metric = {}, value = result}} end
for _, r in ipairs(result) do
    local names = {}
    for k in pairs(r.metric) do if k ~= "__name__" then names[#names + 1] = k end end
    table.sort(names)
    local parts = {}
    for i, k in ipairs(names) do parts[i] = k .. "=" .. r.metric[k] end
    print(table.concat(parts, ",") .. "\t" .. tostring(r.value[2]))
end
)lua";

// The queries of every panel of a dashboard: "expr<TAB>title<TAB>expression".
const char *const kAllExpressions = R"lua(
local cjson = require "cjson"
local f = assert(io.open(arg[1], "rb"))
local d = cjson.decode(f:read("*a"))
f:close()
for _, p in ipairs(d.panels) do
    for _, t in ipairs(p.targets or {}) do print("expr\t" .. p.title .. "\t" .. t.expr) end
end
)lua";

struct Series {
    std::map<std::string, std::string> labels;
    double value;
};

// What each device of the fleet does while Prometheus scrapes it.
enum class Does { steady, flaps, stops, goes_stale, loses_file, library_fails };

struct Device {
    std::string name; // its instance label
    std::string profile;
    Does does = Does::steady;
    std::string dir; // its textfile directory
    int port = 0;
    pid_t exporter = -1;
    long long since = 0; // LIBBB_SIM_STATE_SINCE: the start of its state
    bool writing = true;
    bool training = false; // in the round of a flap
    int resyncs = 0;
};

class Fleet : public ModuleTest {
protected:
    std::string web_;

    // quiet: an answer that is no success is no failure (Prometheus starting).
    std::vector<Series> query(const std::string &expr, bool quiet = false)
    {
        write_temp(dir_ + "/expr.txt", expr);
        std::string answer;
        run_command("curl -sG --max-time 5 --data-urlencode query@" + dir_ + "/expr.txt http://" + web_ +
                        "/api/v1/query | lua5.1 " + dir_ + "/answer.lua",
                    &answer);
        std::vector<Series> out;
        std::istringstream lines(answer);
        for (std::string line; std::getline(lines, line);) {
            size_t tab = line.find('\t');
            if (tab == std::string::npos)
                continue;
            if (line.compare(0, tab, "error") == 0) {
                if (!quiet)
                    ADD_FAILURE() << expr << ": " << line;
                continue;
            }
            Series s;
            std::istringstream labels(line.substr(0, tab));
            for (std::string pair; std::getline(labels, pair, ',');)
                if (size_t eq = pair.find('='); eq != std::string::npos)
                    s.labels[pair.substr(0, eq)] = pair.substr(eq + 1);
            s.value = strtod(line.c_str() + tab + 1, nullptr);
            out.push_back(s);
        }
        return out;
    }
    // instance -> value of a query whose series are one per device.
    std::map<std::string, double> by_instance(const std::string &expr)
    {
        std::map<std::string, double> out;
        for (const Series &s : query(expr))
            out[s.labels.count("instance") ? s.labels.at("instance") : ""] = s.value;
        return out;
    }
    // A free port not yet in ports, and now in it; 0 where none was found.
    static int unused_port(std::set<int> &ports)
    {
        int port = 0;
        for (int tries = 0; tries < 20 && (port <= 0 || ports.count(port)); ++tries)
            port = free_port();
        if (port <= 0 || ports.count(port))
            return 0;
        ports.insert(port);
        return port;
    }
    // Prometheus on a port of its own, scraping targets (the lines of a
    // static_configs list) every second, with the rule files of extra (a
    // "rule_files:" section or nothing).
    void start_prometheus(Servers &servers, std::set<int> &ports, const std::string &extra, const std::string &targets,
                          pid_t *prometheus)
    {
        const int port = unused_port(ports);
        ASSERT_GT(port, 0);
        web_ = "127.0.0.1:" + std::to_string(port);
        write_temp(dir_ + "/prometheus.yml", "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n" + extra +
                                                 "scrape_configs:\n  - job_name: dsl\n    static_configs:\n" + targets);
        *prometheus = servers.start({"prometheus", "--config.file=" + dir_ + "/prometheus.yml",
                                     "--storage.tsdb.path=" + dir_ + "/tsdb", "--web.listen-address=" + web_},
                                    dir_ + "/prometheus.log");
        ASSERT_GT(*prometheus, 0);
    }
    // title -> expression (the first target's) of every query of both
    // dashboards, with the variables as someone viewing every device (and
    // line 1) sets them; each must find data.
    void read_dashboards(const std::string &source, std::map<std::string, std::string> *exprs)
    {
        for (const char *dashboard : {"luadsl.json", "luadsl-fleet.json"}) {
            std::string listing;
            ASSERT_EQ(
                run_command("lua5.1 " + dir_ + "/expressions.lua " + source + "/docs/grafana/" + dashboard, &listing),
                0)
                << listing;
            std::istringstream lines(listing);
            for (std::string line; std::getline(lines, line);) {
                size_t tab = line.find('\t'), tab2 = line.find('\t', tab + 1);
                ASSERT_NE(tab2, std::string::npos) << line;
                std::string title = line.substr(tab + 1, tab2 - tab - 1), expr = line.substr(tab2 + 1);
                const std::pair<std::string, std::string> values[] = {
                    {"$instance", ".+"}, {"$line", "1"}, {"$__rate_interval", "10s"}};
                for (const auto &[from, to] : values)
                    for (size_t at; (at = expr.find(from)) != std::string::npos;)
                        expr.replace(at, from.size(), to);
                EXPECT_FALSE(query(expr).empty()) << dashboard << ": " << title << ": " << expr;
                exprs->emplace(title, expr);
            }
        }
    }
};

std::string state_of(const Device &d)
{
    if (d.training || d.profile == "training")
        return "HS";
    if (d.profile == "no-cable")
        return "NO_CABLE";
    return "SHOWTIME";
}

// 24 devices across every profile, each with its own node_exporter (textfile
// collector) and its file written by luadsl-dump --prometheus about once a
// second, scraped by one Prometheus every second with the alert rules loaded:
// three lines flap three times each, one exporter stops, one file goes stale,
// one file goes away, one status library fails. Then the alerts (pending or
// firing: the rules' conditions) name exactly those devices, and both
// dashboards' queries give what each device did.
TEST_F(Fleet, AlertsAndDashboardsFollowWhatEachDeviceDid)
{
    SKIP_WITHOUT_NAMESPACES();
    for (const char *program : {"prometheus", "prometheus-node-exporter", "curl"})
        if (!have(program))
            GTEST_SKIP() << program << " is not installed (Debian's prometheus, prometheus-node-exporter, curl): "
                         << "the fleet is not simulated";
    write_temp(dir_ + "/answer.lua", kQueryAnswer);
    write_temp(dir_ + "/expressions.lua", kAllExpressions);
    const std::string source = std::string(LUADSL_TEST_SOURCE_DIR) + "/..";
    const long long start = static_cast<long long>(time(nullptr));

    std::vector<Device> fleet(24);
    std::set<int> ports;
    for (size_t i = 0; i < fleet.size(); ++i) {
        Device &d = fleet[i];
        char name[32];
        snprintf(name, sizeof name, "dev-%02zu", i);
        d.name = name;
        d.profile = kProfiles[i % (sizeof kProfiles / sizeof kProfiles[0])];
        d.since = start - 3600 - 60 * static_cast<long long>(i);
        d.dir = dir_ + "/" + d.name;
        ASSERT_EQ(mkdir(d.dir.c_str(), 0755), 0);
        d.port = unused_port(ports);
        ASSERT_GT(d.port, 0);
    }
    // Single-line profiles flap; the others stop, go stale, lose the file or
    // fail one each.
    for (size_t i : {0, 9, 20})
        fleet[i].does = Does::flaps;
    fleet[3].does = Does::stops;
    fleet[12].does = Does::goes_stale;
    fleet[17].does = Does::loses_file;
    fleet[10].does = Does::library_fails;

    // One round: every device that writes, at once, under a umask that would
    // leave the file unreadable to another user.
    auto write_round = [&]() {
        std::string script = "umask 077\n";
        for (const Device &d : fleet) {
            if (!d.writing)
                continue;
            script += "(unset LIBBB_SIM_DIR; LIBBB_SIM_PROFILE=" + std::string(d.training ? "training" : d.profile) +
                      " LIBBB_SIM_STATE_SINCE=" + std::to_string(d.since) +
                      (d.does == Does::library_fails ? " LIBBB_SIM_OPEN=fail" : "") + " luadsl-dump --prometheus " +
                      d.dir + "/luadsl.prom >/dev/null 2>&1 || echo " + d.name + " failed) &\n";
        }
        std::string out;
        run_isolated(script + "wait\n", false, &out);
        return out;
    };
    ASSERT_EQ(write_round(), "");
    struct stat st {};
    ASSERT_EQ(stat((fleet[0].dir + "/luadsl.prom").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    Servers servers;
    std::string targets;
    for (Device &d : fleet) {
        const std::string address = "127.0.0.1:" + std::to_string(d.port);
        d.exporter = servers.start({"prometheus-node-exporter", "--collector.disable-defaults", "--collector.textfile",
                                    "--collector.textfile.directory=" + d.dir, "--web.listen-address=" + address},
                                   d.dir + ".log");
        ASSERT_GT(d.exporter, 0);
        targets += "      - targets: ['" + address + "']\n        labels: {instance: " + d.name + "}\n";
    }
    pid_t prometheus = -1;
    ASSERT_NO_FATAL_FAILURE(start_prometheus(
        servers, ports, "rule_files:\n  - " + source + "/docs/alerts/luadsl.rules.yml\n", targets, &prometheus));

    // Until every device has been scraped with its DSL data: at most 60 s.
    for (time_t deadline = time(nullptr) + 60;;) {
        ASSERT_TRUE(servers.running(prometheus)) << read_file(dir_ + "/prometheus.log").substr(0, 4000);
        std::vector<Series> up = query("count(dsl_up{line=\"1\"})", true);
        if (!up.empty() && up[0].value == static_cast<double>(fleet.size()))
            break;
        ASSERT_LT(time(nullptr), deadline)
            << "not every device scraped: " << read_file(dir_ + "/prometheus.log").substr(0, 4000);
        write_round();
        usleep(500 * 1000);
    }

    // 16 rounds a second or more apart. From round 3 the exporter stops, a
    // file is no longer written (and dated 10 minutes back), another is
    // removed; at rounds 4, 8 and 12 each flapping line is in handshake and
    // comes back with a new showtime.
    for (int round = 1; round <= 16; ++round) {
        const time_t began = time(nullptr);
        for (Device &d : fleet) {
            if (round == 3 && d.does == Does::stops)
                kill(d.exporter, SIGTERM);
            if (round == 3 && (d.does == Does::goes_stale || d.does == Does::loses_file))
                d.writing = false;
            if (round == 3 && d.does == Does::loses_file)
                remove((d.dir + "/luadsl.prom").c_str());
            if (d.does == Does::flaps) {
                d.training = round == 4 || round == 8 || round == 12;
                if (d.training) {
                    d.since = static_cast<long long>(time(nullptr)) + 1;
                    ++d.resyncs;
                }
            }
        }
        EXPECT_EQ(write_round(), "") << "round " << round;
        if (round == 3)
            for (const Device &d : fleet)
                if (d.does == Does::goes_stale)
                    run_command("touch -d @" + std::to_string(time(nullptr) - 600) + " " + d.dir + "/luadsl.prom",
                                nullptr);
        // Each round stays a scrape or two long.
        while (time(nullptr) < began + 2)
            usleep(100 * 1000);
    }

    // What each device did, as the alerts must name it (instance, or
    // instance:line).
    std::map<std::string, std::set<std::string>> expected = {
        {"DslExporterDown", {}}, {"DslMetricsMissing", {}}, {"DslDataStale", {}}, {"DslStatusLibraryNotAnswering", {}},
        {"DslLineDown", {}},     {"DslResyncs", {}},        {"DslNoData", {}},    {"DslSnrMarginLow", {}}};
    std::map<std::string, int> states; // state -> lines, of the devices still read
    for (const Device &d : fleet) {
        switch (d.does) {
        case Does::stops: expected["DslExporterDown"].insert(d.name); break;
        case Does::loses_file: expected["DslMetricsMissing"].insert(d.name); break;
        case Does::library_fails: expected["DslStatusLibraryNotAnswering"].insert(d.name); break;
        case Does::goes_stale: expected["DslDataStale"].insert(d.name); break;
        case Does::flaps: expected["DslResyncs"].insert(d.name + ":1"); break;
        case Does::steady: break;
        }
        if (d.does == Does::stops || d.does == Does::loses_file || d.does == Does::library_fails)
            continue;
        states[state_of(d)] += d.profile == "two-lines" ? 2 : 1; // lines, not devices
        if (state_of(d) != "SHOWTIME")
            expected["DslLineDown"].insert(d.name + ":1");
    }
    // The rules' conditions hold within a few evaluations: at most 30 s.
    std::map<std::string, std::set<std::string>> alerts;
    for (time_t deadline = time(nullptr) + 30;;) {
        alerts.clear();
        for (const auto &[name, _] : expected)
            alerts[name];
        for (const Series &s : query("ALERTS")) {
            auto at = s.labels.find("instance");
            std::string who = at == s.labels.end() ? "" : at->second;
            if (s.labels.count("line") && s.labels.at("alertname") != "DslStatusLibraryNotAnswering")
                who += ":" + s.labels.at("line");
            alerts[s.labels.at("alertname")].insert(who);
        }
        bool same = true;
        for (const auto &[name, who] : expected)
            same = same && alerts[name] == who;
        if (same || time(nullptr) > deadline)
            break;
        usleep(500 * 1000);
    }
    for (const auto &[name, who] : expected)
        EXPECT_EQ(alerts[name], who) << name;

    // Every query of both dashboards finds data.
    std::map<std::string, std::string> exprs;
    ASSERT_NO_FATAL_FAILURE(read_dashboards(source, &exprs));
    for (const char *title :
         {"Lines by state", "Devices without current data", "Oldest data", "Lowest SNR margins",
          "Furthest below attainable rate", "Highest errored-seconds rates", "Highest CRC error rates",
          "Resyncs per line in 24 hours", "Lines", "Line state", "In showtime since", "Showtime"})
        ASSERT_TRUE(exprs.count(title)) << title;

    // And what they give is what the devices did.
    std::map<std::string, int> by_state;
    for (const Series &s : query(exprs["Lines by state"]))
        by_state[s.labels.at("state")] = static_cast<int>(s.value);
    std::string lines;
    for (const Series &s : query("dsl_line_state == 1"))
        lines += " " + s.labels.at("instance") + ":" + s.labels.at("state");
    EXPECT_EQ(by_state, states) << lines;
    std::vector<Series> without = query(exprs["Devices without current data"]); // the first target: exporters down
    ASSERT_EQ(without.size(), 1u);
    EXPECT_EQ(without[0].value, 1);
    std::map<std::string, double> age = by_instance(exprs["Oldest data"]);
    for (const Device &d : fleet)
        if (age.count(d.name)) {
            if (d.does == Does::goes_stale)
                EXPECT_GE(age[d.name], 600) << d.name;
            else
                EXPECT_LT(age[d.name], 60) << d.name;
        }
    EXPECT_TRUE(age.count(fleet[12].name));
    std::map<std::string, double> resyncs;
    for (const Series &s : query(exprs["Resyncs per line in 24 hours"]))
        resyncs[s.labels.at("instance") + ":" + s.labels.at("line")] = s.value;
    std::map<std::string, double> since = by_instance(exprs["In showtime since"]);
    std::map<std::string, double> lane = by_instance(exprs["Line state"]);
    std::map<std::string, double> showtime = by_instance(exprs["Showtime"]); // 2: the data stale
    const std::map<std::string, double> lane_of = {{"NO_CABLE", 3}, {"HS", 5}, {"SHOWTIME", 7}};
    std::map<std::string, double> changes =
        by_instance("changes(dsl_showtime_start_timestamp_seconds{line=\"1\"}[10m])");
    for (const Device &d : fleet) {
        SCOPED_TRACE(d.name);
        if (resyncs.count(d.name + ":1")) {
            EXPECT_EQ(resyncs[d.name + ":1"], d.resyncs);
        }
        if (d.does == Does::stops || d.does == Does::loses_file || d.does == Does::library_fails)
            continue;
        EXPECT_EQ(lane[d.name], lane_of.at(state_of(d)));
        EXPECT_EQ(showtime[d.name], d.does == Does::goes_stale ? 2 : state_of(d) == "SHOWTIME" ? 1 : 0);
        if (state_of(d) == "SHOWTIME") {
            // The start of the showtime the device reported (within the
            // second its clock and the device's may be apart when first
            // read), the same number in every scrape of it.
            EXPECT_NEAR(since[d.name], static_cast<double>(d.since) * 1000, 1000);
            EXPECT_EQ(changes[d.name], d.resyncs);
        } else {
            EXPECT_EQ(since.count(d.name), 0u);
        }
    }
    // The resyncs of the flapping lines are among the 20 shown.
    for (const Device &d : fleet) {
        if (d.does == Does::flaps) {
            EXPECT_EQ(resyncs[d.name + ":1"], 3) << d.name;
        }
    }
    // The lowest margins are the lowest of all; the rates against attainable
    // are those of lines in showtime, a share of it.
    std::vector<Series> lowest = query(exprs["Lowest SNR margins"]), all = query("dsl_snr_margin_decibels");
    ASSERT_EQ(lowest.size(), 10u);
    double highest_shown = 0;
    for (const Series &s : lowest)
        highest_shown = std::max(highest_shown, s.value);
    int below = 0;
    for (const Series &s : all)
        below += s.value < highest_shown;
    EXPECT_LE(below, 10);
    for (const Series &s : query(exprs["Furthest below attainable rate"])) {
        EXPECT_GT(s.value, 0);
        EXPECT_LE(s.value, 1);
        EXPECT_EQ(by_instance("dsl_up{line=\"1\"}")[s.labels.at("instance")], 1) << s.labels.at("instance");
    }
    // The table: a row per line answering, the DSLAM and vendor where line 1
    // is in showtime, no placeholder where not.
    std::map<std::string, std::string> dslam;
    for (const Series &s : query(exprs["Lines"]))
        if (s.labels.at("line") == "1")
            dslam[s.labels.at("instance")] = s.labels.count("dslam_id") ? s.labels.at("dslam_id") : "-";
    for (const Device &d : fleet) {
        SCOPED_TRACE(d.name);
        if (d.does == Does::stops || d.does == Does::loses_file) {
            EXPECT_EQ(dslam.count(d.name), 0u);
            continue;
        }
        EXPECT_EQ(dslam[d.name], d.does != Does::library_fails && state_of(d) == "SHOWTIME" ? "DSLAM-17" : "-");
    }
}

// The collector's route for Prometheus: an HTTP server on 127.0.0.1:PORT
// whose every GET is one scrape of the stand-in exporter, which runs as one
// long-lived process with the installed collector (exporter.lua ... serve).
const char *const kCollectorBridge = R"py(
import http.server, subprocess, sys
port, exporter, collectors = int(sys.argv[1]), sys.argv[2], sys.argv[3]
child = subprocess.Popen(["lua5.1", exporter, collectors, "luadsl", "serve"], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE)

class Scrape(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        child.stdin.write(b"\n")
        child.stdin.flush()
        lines = []
        while True:
            line = child.stdout.readline()
            if not line or line == b"# end of scrape\n":
                break
            lines.append(line)
        body = b"".join(lines)
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; version=0.0.4")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass

http.server.HTTPServer(("127.0.0.1", port), Scrape).serve_forever()
)py";

// Devices on the collector's route (a long-lived exporter each, scraped
// every second): the start of each showtime one number in every scrape, the
// state lane, the age of the data from the last scrape, and every query of
// both dashboards with data.
TEST_F(Fleet, TheCollectorRouteKeepsTheStartOfEachShowtimeUnderPrometheus)
{
    SKIP_WITHOUT_NAMESPACES();
    for (const char *program : {"prometheus", "python3", "curl"})
        if (!have(program))
            GTEST_SKIP() << program << " is not installed (Debian's prometheus, python3, curl): "
                         << "the collector's route is not scraped";
    write_temp(dir_ + "/answer.lua", kQueryAnswer);
    write_temp(dir_ + "/expressions.lua", kAllExpressions);
    write_temp(dir_ + "/bridge.py", kCollectorBridge);
    const std::string source = std::string(LUADSL_TEST_SOURCE_DIR) + "/..";
    const long long start = static_cast<long long>(time(nullptr));
    const char *const profiles[] = {"vdsl2-17a", "two-lines", "training", "gfast-212a"};
    Servers servers;
    std::set<int> ports;
    std::string targets;
    std::map<std::string, long long> since;
    for (size_t i = 0; i < sizeof profiles / sizeof profiles[0]; ++i) {
        const std::string name = "col-" + std::to_string(i);
        since[name] = start - 7200 - 60 * static_cast<long long>(i);
        const int port = unused_port(ports);
        ASSERT_GT(port, 0);
        const std::string inner =
            "mount -t tmpfs tmpfs /var/log && unset LIBBB_SIM_DIR && LIBBB_SIM_PROFILE=" + std::string(profiles[i]) +
            " LIBBB_SIM_STATE_SINCE=" + std::to_string(since[name]) + " exec python3 " + dir_ + "/bridge.py " +
            std::to_string(port) + " " + LUADSL_TEST_SOURCE_DIR + "/lua/support/exporter.lua " + LUADSL_STAGE +
            "/lib/lua";
        ASSERT_GT(servers.start({"sh", std::string(LUADSL_TEST_SOURCE_DIR) + "/private-mounts", "sh", "-c", inner},
                                dir_ + "/" + name + ".log"),
                  0);
        targets +=
            "      - targets: ['127.0.0.1:" + std::to_string(port) + "']\n        labels: {instance: " + name + "}\n";
    }
    pid_t prometheus = -1;
    ASSERT_NO_FATAL_FAILURE(start_prometheus(servers, ports, "", targets, &prometheus));
    // Until every device has been scraped ten times: at most 60 s.
    for (time_t deadline = time(nullptr) + 60;;) {
        ASSERT_TRUE(servers.running(prometheus)) << read_file(dir_ + "/prometheus.log").substr(0, 4000);
        std::vector<Series> scraped = query("min(count_over_time(dsl_up{line=\"1\"}[1m]))", true);
        std::vector<Series> devices = query("count(dsl_up{line=\"1\"})", true);
        if (!scraped.empty() && scraped[0].value >= 10 && !devices.empty() && devices[0].value == 4)
            break;
        ASSERT_LT(time(nullptr), deadline)
            << "not every device scraped ten times: " << read_file(dir_ + "/col-0.log").substr(0, 2000);
        usleep(500 * 1000);
    }
    std::map<std::string, std::string> exprs;
    ASSERT_NO_FATAL_FAILURE(read_dashboards(source, &exprs));
    std::map<std::string, double> starts = by_instance(exprs["In showtime since"]);
    std::map<std::string, double> changes =
        by_instance("changes(dsl_showtime_start_timestamp_seconds{line=\"1\"}[10m])");
    std::map<std::string, double> lane = by_instance(exprs["Line state"]);
    std::map<std::string, double> age = by_instance(exprs["Age of the data"]);
    for (size_t i = 0; i < sizeof profiles / sizeof profiles[0]; ++i) {
        const std::string name = "col-" + std::to_string(i);
        SCOPED_TRACE(name);
        const bool up = std::string(profiles[i]) != "training";
        EXPECT_EQ(lane[name], up ? 7 : 5);
        EXPECT_LT(age[name], 10);
        if (up) {
            EXPECT_NEAR(starts[name], static_cast<double>(since[name]) * 1000, 1000);
            EXPECT_EQ(changes[name], 0);
        } else {
            EXPECT_EQ(starts.count(name), 0u);
        }
    }
}

} // namespace
