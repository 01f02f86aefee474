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

TEST_F(Metrics, AlertRulesPassPromtoolAndTheirOwnTest)
{
    if (!have("promtool"))
        GTEST_SKIP() << "promtool is not installed (Debian's prometheus): the alert rules are not checked";
    const std::string alerts = std::string(LUADSL_TEST_SOURCE_DIR) + "/../docs/alerts";
    std::string rules = read_file(alerts + "/luadsl.rules.yml");
    for (const char *alert : {"DslLineDown", "DslSnrMarginLow", "DslErroredSecondsRising", "DslResyncs"})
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

} // namespace
