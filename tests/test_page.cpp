// The status page (require "luadsl.page") as a person meets it: the installed
// CGI program luadsl-status run by lighttpd on a free loopback port, fetched
// over HTTP, loaded by headless chromium, checked by tidy; and the static file
// of luadsl-dump --html. lighttpd runs in a private mount namespace with a
// directory of the test bound over /var/log, so that the module's log is the
// test's to read.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "harness.h"
#include "png_image.h"

namespace {

bool have(const std::string &program)
{
    return run_command("command -v " + program + " >/dev/null 2>&1", nullptr) == 0;
}

std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Text as a browser serializes a text node: &, < and > as entities.
std::string text_node(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

bool valid_utf8(const std::string &s)
{
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

// ---- HTTP ----------------------------------------------------------------------------

struct Response {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::map<std::string, int> header_count;    // how often each name came
    std::string body;
    bool complete = false; // the body has the announced length
    std::string error;
};

// One request, given as its bytes, on a new connection to 127.0.0.1:port,
// read to the end; every wait bounded by `timeout_s`.
Response exchange(int port, const std::string &request, bool head_only, int timeout_s = 30)
{
    Response r;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        r.error = "socket";
        return r;
    }
    timeval tv{timeout_s, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        r.error = std::string("connect: ") + strerror(errno);
        close(fd);
        return r;
    }
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        r.error = "send";
        close(fd);
        return r;
    }
    std::string raw;
    char buf[16384];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0) {
            r.error = std::string("recv: ") + strerror(errno);
            break;
        }
        if (n == 0)
            break;
        raw.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos || (raw.compare(0, 9, "HTTP/1.1 ") != 0 && raw.compare(0, 9, "HTTP/1.0 ") != 0)) {
        r.error += " no response head";
        return r;
    }
    r.status = atoi(raw.c_str() + 9);
    size_t at = raw.find("\r\n") + 2;
    while (at < end) {
        size_t eol = raw.find("\r\n", at);
        std::string line = raw.substr(at, eol - at);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char &c : name)
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            r.headers[name] = trim(line.substr(colon + 1));
            ++r.header_count[name];
        }
        at = eol + 2;
    }
    r.body = raw.substr(end + 4);
    auto length = r.headers.find("content-length");
    r.complete = length != r.headers.end() && !head_only && std::to_string(r.body.size()) == length->second;
    return r;
}

Response http(int port, const std::string &target, const std::string &method = "GET", int timeout_s = 30)
{
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                          (method == "POST" ? "Content-Length: 0\r\n" : "") + "\r\n";
    return exchange(port, request, method == "HEAD", timeout_s);
}

// The headers every answer carries, the page's and lighttpd's own: all of
// luadsl.page.headers() but the content type.
const char *const kSecurityHeaders[] = {"content-security-policy", "x-content-type-options", "x-frame-options",
                                        "referrer-policy", "cache-control"};

// ---- lighttpd --------------------------------------------------------------------------

int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

std::string conf_string(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// lighttpd serving the staged CGI program, its files in `dir` (made if need
// be), with the given variables for the page; stopped by its process id when
// it goes out of scope.
class Server {
public:
    // `cgi_dir`: where /cgi-bin/ points (default the stage's lib/cgi-bin/).
    Server(const std::string &dir, const std::map<std::string, std::string> &page_env, std::string cgi_dir = "")
        : dir_(dir)
    {
        mkdir(dir_.c_str(), 0755);
        mkdir((dir_ + "/varlog").c_str(), 0755);
        mkdir((dir_ + "/www").c_str(), 0755);
        mkdir((dir_ + "/probe").c_str(), 0755);
        // lighttpd buffers a large CGI answer in a file of its upload
        // directory (/var/tmp by default), which a server stopped by a
        // signal leaves behind: the server's own directory instead.
        mkdir((dir_ + "/upload").c_str(), 0700);
        if (cgi_dir.empty())
            cgi_dir = std::string(LUADSL_STAGE) + "/lib/cgi-bin/";
        std::string lua;
        run_command("command -v lua5.1", &lua);
        lua = trim(lua);
        // The device configuration's error handler and headers, as
        // scripts/serve writes them (the headers from the staged page).
        std::ofstream(dir_ + "/www/refused.txt") << "The DSL status page is at /cgi-bin/luadsl-status.\n";
        std::string headers;
        run_command(
            "LUADSL_STAGE='" + std::string(LUADSL_STAGE) +
                "' lua5.1 -e '"
                "package.path = os.getenv(\"LUADSL_STAGE\") .. \"/share/lua/5.1/?.lua;\" .. package.path\n"
                "local items = {}\n"
                "for _, h in ipairs(require(\"luadsl.page\").headers()) do\n"
                "  if h[1] ~= \"Content-Type\" then items[#items + 1] = string.format(\"%q => %q\", h[1], h[2]) end\n"
                "end\n"
                "io.write(table.concat(items, \", \"))'",
            &headers);
        // A probe beside the page that answers with the query string it got.
        std::ofstream(dir_ + "/probe/query-probe")
            << "io.write(\"Status: 200 OK\\r\\nContent-Type: text/plain\\r\\n\\r\\n\", os.getenv(\"QUERY_STRING\") or "
               "\"\")\n";
        for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
            port_ = free_port();
            std::string conf = dir_ + "/lighttpd.conf";
            std::ofstream f(conf);
            f << "server.document-root = " << conf_string(dir_ + "/www") << "\n"
              << "server.bind = \"127.0.0.1\"\nserver.port = " << port_ << "\n"
              << "server.modules = (\"mod_alias\", \"mod_cgi\", \"mod_setenv\", \"mod_redirect\")\n"
              << "server.errorlog = " << conf_string(dir_ + "/error.log") << "\n"
              << "server.upload-dirs = (" << conf_string(dir_ + "/upload") << ")\n"
              << "alias.url = (\"/cgi-bin/\" => " << conf_string(cgi_dir) << ", \"/probe/\" => "
              << conf_string(dir_ + "/probe/") << ")\n"
              << "cgi.assign = (\"/luadsl-status\" => " << conf_string(lua) << ", \"/query-probe\" => "
              << conf_string(lua) << ")\n"
              << "url.redirect = (\"^/(\\?.*)?$\" => \"/cgi-bin/luadsl-status\")\n"
              << "setenv.set-response-header = (" << headers << ")\n"
              << "server.error-handler = \"/refused.txt\"\n"
              << "mimetype.assign = (\".txt\" => \"text/plain; charset=utf-8\")\n";
            std::string environment;
            for (const auto &[name, value] : page_env)
                environment += (environment.empty() ? "" : ", ") + conf_string(name) + " => " + conf_string(value);
            if (!environment.empty())
                f << "setenv.add-environment = (" << environment << ")\n";
            f.close();
            start(conf, page_env);
        }
    }
    ~Server() { stop(); }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    const std::string &why() const { return why_; }
    // The module's log and the server's error log.
    std::string module_log() const { return read_file(dir_ + "/varlog/lib_lua_dsl.log"); }
    std::string error_log() const { return read_file(dir_ + "/error.log"); }
    // lighttpd's standard output and error, which its CGI programs' standard error goes to.
    std::string output_log() const { return read_file(dir_ + "/stdout.log"); }

    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        if (!reaped(5000)) {
            kill(pid_, SIGKILL);
            reaped(5000);
        }
        pid_ = -1;
    }

private:
    void start(const std::string &conf, const std::map<std::string, std::string> &page_env)
    {
        // The child's environment: PATH, and the page's variables only (no
        // trace file, no record directory of the test unless asked for).
        std::vector<std::string> env = {std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
        for (const auto &[name, value] : page_env)
            env.push_back(name + "=" + value);
        std::string script = "mount --bind '" + dir_ + "/varlog' /var/log && exec lighttpd -D -f '" + conf + "'";
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<char *> envp;
            for (std::string &e : env)
                envp.push_back(&e[0]);
            envp.push_back(nullptr);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            int log = open((dir_ + "/stdout.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(log, 1);
            dup2(log, 2);
            // A private /var/log (tests/private-mounts); exec all the way,
            // so that pid is lighttpd's.
            execle("/bin/sh", "sh", LUADSL_TEST_SOURCE_DIR "/private-mounts", "sh", "-c", script.c_str(),
                   static_cast<char *>(nullptr), envp.data());
            _exit(127);
        }
        if (pid < 0) {
            why_ = "fork failed";
            return;
        }
        pid_ = pid;
        // Up when it accepts a connection; bounded to 10 s.
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                why_ = "lighttpd ended: " + read_file(dir_ + "/stdout.log") + read_file(dir_ + "/error.log");
                pid_ = -1;
                return;
            }
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port_));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool up = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
            close(fd);
            if (up)
                return;
            usleep(10000);
        }
        why_ = "lighttpd did not answer within 10 s";
        stop();
    }

    bool reaped(int ms)
    {
        for (int i = 0; i < ms / 10; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                return true;
            usleep(10000);
        }
        return false;
    }

    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string why_;
};

#define SKIP_WITHOUT_SERVER()                                                                        \
    do {                                                                                             \
        if (!have("lighttpd")) {                                                                     \
            GTEST_SKIP() << "lighttpd is not installed (Debian's lighttpd): the page is not served"; \
        }                                                                                            \
        SKIP_WITHOUT_NAMESPACES();                                                                   \
    } while (0)

const char *const kPage = "/cgi-bin/luadsl-status";

// ---- the page's markup ------------------------------------------------------------------

// The part of the document from <section id="NAME-section"> to its end.
std::string section(const std::string &html, const std::string &name)
{
    size_t start = html.find("<section id=\"" + name + "-section\">");
    if (start == std::string::npos)
        return "";
    size_t end = html.find("</section>", start);
    return html.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The cell texts of the row whose header cell is `header` (markup as it is),
// or {"(no row ...)"}; the search starts at *from and moves it past the row.
std::vector<std::string> row_cells(const std::string &html, const std::string &header, size_t *from = nullptr)
{
    size_t at = html.find("<th scope=\"row\">" + header + "</th>", from ? *from : 0);
    if (at == std::string::npos)
        return {"(no row " + header + ")"};
    size_t end = html.find("</tr>", at);
    if (from)
        *from = end;
    std::vector<std::string> cells;
    for (size_t td = html.find("<td", at); td < end; td = html.find("<td", td + 1)) {
        size_t open = html.find('>', td) + 1;
        cells.push_back(html.substr(open, html.find("</td>", open) - open));
    }
    return cells;
}

// The sources of the img elements in `html`, percent-decoded.
std::vector<std::string> images(const std::string &html)
{
    std::vector<std::string> out;
    for (size_t at = html.find("<img"); at != std::string::npos; at = html.find("<img", at + 1)) {
        size_t src = html.find("src=\"", at);
        size_t end = html.find('"', src + 5);
        std::string url = html.substr(src + 5, end - src - 5), decoded;
        for (size_t i = 0; i < url.size(); ++i) {
            if (url[i] == '%' && i + 2 < url.size()) {
                decoded += static_cast<char>(strtol(url.substr(i + 1, 2).c_str(), nullptr, 16));
                i += 2;
            } else {
                decoded += url[i];
            }
        }
        out.push_back(decoded);
    }
    return out;
}

size_t count_of(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

class Page : public ModuleTest {
protected:
    // Headless chromium's DOM of the page, as it serializes it.
    std::string dom(int port, const std::string &target = kPage)
    {
        std::string profile = dir_ + "/chromium-" + std::to_string(++browsers_), out;
        mkdir(profile.c_str(), 0700);
        EXPECT_EQ(run_command(chromium(profile) + " --dump-dom 'http://127.0.0.1:" + std::to_string(port) + target +
                                  "' 2>/dev/null",
                              &out),
                  0);
        return out;
    }

    std::string chromium(const std::string &profile)
    {
        return "timeout 120 chromium --headless --disable-gpu --no-first-run --disable-background-networking"
               " --disable-component-update --disable-sync --hide-scrollbars --user-data-dir=" +
               profile + (geteuid() == 0 ? " --no-sandbox" : "");
    }

    // tidy finds neither an error nor a warning in the document (said once
    // when tidy is missing: the other checks go on).
    void expect_valid_html(const std::string &html)
    {
        if (!have("tidy")) {
            std::cout << "tidy is not installed (Debian's tidy): the HTML is not validated\n";
            return;
        }
        std::string path = dir_ + "/tidy.html", out;
        std::ofstream(path, std::ios::binary) << html;
        int status = run_command("tidy -q -e " + path + " 2>&1", &out);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out, "");
    }

    // The rows of a value list as the module gives them, one per value row:
    // title, then unit and the cells of each line (ds and us, or one text).
    std::vector<std::vector<std::string>> value_rows(const std::string &fn)
    {
        std::string chunk =
            "local out, lines = {}, 1\n"
            "local rows = luadsl." +
            fn +
            "()\n"
            "for _, r in ipairs(rows) do if r.val then for l in pairs(r.val) do lines = math.max(lines, l) end end "
            "end\n"
            "for _, r in ipairs(rows) do if r.val then\n"
            "  local cells = {r.title, r.unit or ''}\n"
            "  for l = 1, lines do local v = r.val[l]\n"
            "    if type(v) == 'table' then cells[#cells + 1] = v.ds or ''; cells[#cells + 1] = v.us or ''\n"
            "    else cells[#cells + 1] = v or '' end end\n"
            "  out[#out + 1] = table.concat(cells, '\\t') end end\n"
            "return table.concat(out, '\\n')";
        EXPECT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=rows"), 0);
        EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
        std::string text = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
        lua_settop(L, 0);
        std::vector<std::vector<std::string>> rows;
        size_t at = 0;
        while (at < text.size()) {
            size_t eol = text.find('\n', at);
            std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
            std::vector<std::string> cells;
            size_t c = 0;
            for (;;) {
                size_t tab = line.find('\t', c);
                cells.push_back(text_node(line.substr(c, tab == std::string::npos ? std::string::npos : tab - c)));
                if (tab == std::string::npos)
                    break;
                c = tab + 1;
            }
            rows.push_back(cells);
            at = eol == std::string::npos ? text.size() : eol + 1;
        }
        return rows;
    }

    // Every value row of the negotiated values and error counters, with all
    // its line columns, in the DOM.
    void expect_value_lists(const std::string &page, size_t columns)
    {
        for (const auto &[fn, name] :
             {std::make_pair("getNegotiatedValues", "negotiated"), std::make_pair("getErrorCounters", "errors")}) {
            auto rows = value_rows(fn);
            EXPECT_FALSE(rows.empty()) << fn;
            std::string part = section(page, name);
            size_t from = 0; // titles repeat under other headings: rows in order
            for (const auto &row : rows) {
                SCOPED_TRACE(std::string(name) + ": " + row[0]);
                std::vector<std::string> cells = row_cells(part, row[0], &from);
                // A line given as one text has one cell across ds and us.
                std::vector<std::string> want(row.begin() + 1, row.end());
                EXPECT_EQ(cells, want);
                EXPECT_GE(want.size(), 1 + columns);
            }
        }
    }

    int browsers_ = 0;
};

TEST_F(Page, ServerAnswersWithTheSecurityHeadersAndRefusesWhatItDoesNotKnow)
{
    SKIP_WITHOUT_SERVER();
    Server server(dir_, {});
    ASSERT_TRUE(server.running()) << server.why();

    Response r = http(server.port(), kPage);
    ASSERT_EQ(r.status, 200) << r.error << r.body;
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
    const std::string csp = r.headers["content-security-policy"];
    EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("script-src 'none'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("img-src data:"), std::string::npos) << csp;
    EXPECT_EQ(r.body.compare(0, 15, "<!DOCTYPE html>"), 0);
    EXPECT_EQ(r.body.substr(r.body.size() - 8), "</html>\n");
    EXPECT_TRUE(valid_utf8(r.body));
    EXPECT_EQ(r.body.find("<script"), std::string::npos);
    EXPECT_EQ(r.body.find("<form"), std::string::npos) << "the page controls nothing";
    EXPECT_EQ(r.body.find("http-equiv=\"refresh\""), std::string::npos) << "no reload unless asked for";

    Response head = http(server.port(), kPage, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-security-policy"], csp);
    EXPECT_TRUE(head.body.empty());

    // Options in exactly their forms; the page follows them.
    Response week = http(server.port(), std::string(kPage) + "?line=1&span=week&refresh=30");
    ASSERT_EQ(week.status, 200) << week.body;
    EXPECT_NE(week.body.find("<meta http-equiv=\"refresh\" content=\"30\">"), std::string::npos);
    EXPECT_NE(week.body.find("class=\"chart history-week\""), std::string::npos);
    EXPECT_EQ(week.body.find("class=\"chart history-day\""), std::string::npos);

    // Anything else is refused before it reaches the page, and not echoed.
    struct Case {
        const char *target;
        int status;
    } cases[] = {
        {"?line=3", 400},         {"?line=0", 400},       {"?line=01", 400},
        {"?line=1&line=1", 400},  {"?line=%2F", 400},     {"?line=1;id", 400},
        {"?line=../../etc", 400}, {"?span=month", 400},   {"?span=DAY", 400},
        {"?refresh=4", 400},      {"?refresh=3601", 400}, {"?refresh=-5", 400},
        {"?lines=1", 400},        {"?line", 400},         {"?&", 400},
        {"?span=week&x=1", 400},  {"?line=2", 404}, // the default line is a single one
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        Response bad = http(server.port(), std::string(kPage) + c.target);
        EXPECT_EQ(bad.status, c.status) << bad.body.substr(0, 200);
        EXPECT_EQ(bad.headers["x-content-type-options"], "nosniff");
        EXPECT_EQ(bad.body.find("<script"), std::string::npos);
        EXPECT_EQ(bad.body.find("etc"), std::string::npos);
    }
    Response post = http(server.port(), kPage, "POST");
    EXPECT_EQ(post.status, 405) << "read-only";
    EXPECT_EQ(server.module_log(), "");
}

// What lighttpd answers itself, before or instead of the page: a request it
// cannot parse or take, a path it has nothing for, and the redirect from /.
// Through the error handler and setenv.set-response-header each carries the
// page's security headers once, with lighttpd's own status.
TEST_F(Page, LighttpdsOwnAnswersCarryThePagesHeaders)
{
    SKIP_WITHOUT_SERVER();
    Server server(dir_, {});
    ASSERT_TRUE(server.running()) << server.why();
    Response page = http(server.port(), kPage);
    ASSERT_EQ(page.status, 200);
    for (const char *name : kSecurityHeaders) {
        EXPECT_EQ(page.header_count[name], 1) << name << ": the server's header and the page's are one";
        EXPECT_FALSE(page.headers[name].empty()) << name;
    }
    EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");

    const std::string big(70000, 'a');
    struct Case {
        const char *what;
        std::string request;
        int status;
    } cases[] = {
        {"bad request line", "BAD LINE\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"NUL in the query", std::string("GET ") + kPage + "?line=%00<script> HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         400},
        {"newline in the query", std::string("GET ") + kPage + "?line=1%0a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"byte 0xFF in the query", std::string("GET ") + kPage + "?line=\xff HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"header too large", std::string("GET ") + kPage + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + big + "\r\n\r\n",
         431},
        {"request line too large", std::string("GET ") + kPage + "?" + big + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         431},
        {"no Host", std::string("GET ") + kPage + " HTTP/1.1\r\n\r\n", 400},
        {"unknown method", std::string("FOO ") + kPage + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 501},
        {"no such path", "GET /etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404},
        {"redirect", "GET /?line=2&x=<script> HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 301},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string request = c.request;
        request.insert(request.size() - 2, "Connection: close\r\n");
        Response r = exchange(server.port(), request, false);
        ASSERT_EQ(r.status, c.status) << r.error << r.body.substr(0, 300);
        for (const char *name : kSecurityHeaders) {
            EXPECT_EQ(r.headers[name], page.headers[name]) << name;
            EXPECT_EQ(r.header_count[name], 1) << name;
        }
        EXPECT_EQ(r.body.find("script"), std::string::npos) << "the request is not echoed";
        EXPECT_EQ(r.body.find("passwd"), std::string::npos) << "the request is not echoed";
        if (c.status == 301) {
            EXPECT_EQ(r.headers["location"], kPage) << "the query string stays behind";
        } else {
            EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
            EXPECT_EQ(r.body, "The DSL status page is at /cgi-bin/luadsl-status.\n");
        }
    }
    EXPECT_EQ(server.module_log(), "") << "none of them reached the module";
}

// What the page sees of a query string is what lighttpd made of it: the
// escapes of letters, digits and - . _ ~ decoded, other escapes kept (their
// hex in capitals), characters a URL may not hold escaped, a stray % as %25,
// no + decoded, the fragment gone; control characters and a raw byte 0xFF
// are refused (the table above). The probe beside the page answers with the QUERY_STRING it got.
TEST_F(Page, QueryStringReachesThePageAsLighttpdNormalizesIt)
{
    SKIP_WITHOUT_SERVER();
    Server server(dir_, {{"LIBBB_SIM_PROFILE", "two-lines"}});
    ASSERT_TRUE(server.running()) << server.why();
    struct Case {
        std::string sent, seen;
    } cases[] = {
        {"line=%31", "line=1"},
        {"span=%77%65ek", "span=week"},
        {"a=%7e%2d%2e%5f%41%61", "a=~-._Aa"},
        {"a=%2f%2F%3d%26", "a=%2F%2F%3D%26"},
        {"line=1%26span=week", "line=1%26span=week"},
        {"a=%zz%4", "a=%25zz%254"},
        {"a=%25%2525", "a=%25%2525"},
        {"a+b=%20", "a+b=%20"},
        {"a=<b>\"x\"{}|^`\\", "a=%3Cb%3E%22x%22%7B%7D%7C%5E%60%5C"},
        {"a=\xc3\xa4\x80", "a=%C3%A4%80"},
        {"a=b?c'd", "a=b?c'd"},
        {"a=1#fragment", "a=1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(text_node(c.sent));
        Response r = exchange(
            server.port(),
            "GET /probe/query-probe?" + c.sent + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", false);
        ASSERT_EQ(r.status, 200) << r.error;
        EXPECT_EQ(r.body, c.seen);
    }
    // So the page takes an escaped digit as the digit, and an escaped & as
    // no separator.
    Response two = http(server.port(), std::string(kPage) + "?line=%32&span=%77eek");
    EXPECT_EQ(two.status, 200);
    EXPECT_NE(two.body.find("<title>DSL status – line 2</title>"), std::string::npos);
    EXPECT_NE(two.body.find("class=\"chart history-week\""), std::string::npos);
    EXPECT_EQ(http(server.port(), std::string(kPage) + "?line=1%26span=week").status, 400);
}

// The CGI program's own answers when the page cannot be made: a log the
// module cannot append to (it would end the process), a module that does not
// load, a package that is missing. Each is a 503 with the page's headers,
// a text that says which, and a note in the server's error log.
TEST_F(Page, UnavailableAnswersCarryThePagesHeaders)
{
    SKIP_WITHOUT_SERVER();
    Server reference(dir_ + "/reference", {});
    ASSERT_TRUE(reference.running()) << reference.why();
    Response page = http(reference.port(), kPage);
    ASSERT_EQ(page.status, 200);
    reference.stop();

    const std::string stage = LUADSL_STAGE;
    struct Case {
        const char *what;
        std::string setup; // shell commands in the server's directory D
        const char *body;
        const char *logged; // on the CGI program's standard error (lighttpd's), or ""
    } cases[] = {
        {"log not appendable", "mkdir D/varlog/lib_lua_dsl.log",
         "The DSL status module cannot append to its log in /var/log.\n", ""},
        {"module not loadable",
         "mkdir -p D/tree/share && cp -a '" + stage + "/lib' D/tree/lib && " +
             "echo 'not a shared object' > D/tree/lib/lua/5.1/libluadsl.so && ln -s '" + stage +
             "/share/lua' D/tree/share/lua",
         "The DSL status module is not available.\n", "cannot load libluadsl"},
        {"package missing", "mkdir D/tree && cp -a '" + stage + "/lib' D/tree/lib",
         "The DSL status page is not installed.\n", "cannot load luadsl.page"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string d = dir_ + "/unavailable-" + std::to_string(++n);
        mkdir(d.c_str(), 0755);
        mkdir((d + "/varlog").c_str(), 0755);
        std::string setup = c.setup, out;
        for (size_t at = setup.find("D/"); at != std::string::npos; at = setup.find("D/", at + d.size()))
            setup.replace(at, 1, "'" + d + "'");
        ASSERT_EQ(run_command(setup + " 2>&1", &out), 0) << out;
        bool own_tree = setup.find("/tree/") != std::string::npos;
        Server server(d, {}, own_tree ? d + "/tree/lib/cgi-bin/" : "");
        ASSERT_TRUE(server.running()) << server.why();
        Response r = http(server.port(), kPage);
        EXPECT_EQ(r.status, 503) << r.body.substr(0, 300);
        EXPECT_EQ(r.body, c.body);
        EXPECT_TRUE(r.complete);
        EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
        for (const char *name : kSecurityHeaders) {
            EXPECT_EQ(r.headers[name], page.headers[name]) << name;
            EXPECT_EQ(r.header_count[name], 1) << name;
        }
        Response head = http(server.port(), kPage, "HEAD");
        EXPECT_EQ(head.status, 503);
        EXPECT_TRUE(head.body.empty());
        if (*c.logged) {
            EXPECT_NE(server.output_log().find(c.logged), std::string::npos) << server.output_log();
        }
        server.stop();

        // The program's own headers, not lighttpd's: run as a CGI program
        // outside the server (the log case on a read-only /var/log).
        const std::string program = (own_tree ? d + "/tree" : stage) + "/lib/cgi-bin/luadsl-status";
        std::string raw;
        run_isolated("REQUEST_METHOD=GET '" + program + "' 2>/dev/null", !own_tree, &raw);
        std::map<std::string, std::string> own;
        for (size_t at = 0, eol; (eol = raw.find("\r\n", at)) != std::string::npos && eol > at; at = eol + 2) {
            std::string line = raw.substr(at, eol - at);
            size_t colon = line.find(": ");
            std::string name = line.substr(0, colon);
            for (char &ch : name)
                ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
            own[name] = colon == std::string::npos ? "" : line.substr(colon + 2);
        }
        EXPECT_EQ(own["status"], "503 Service Unavailable") << raw.substr(0, 400);
        for (const char *name : kSecurityHeaders)
            EXPECT_EQ(own[name], page.headers[name]) << name;
        EXPECT_NE(raw.find("\r\n\r\n" + std::string(c.body)), std::string::npos) << raw.substr(0, 400);
    }
}

TEST_F(Page, BrowserShowsEveryValueOfTheLineAndTheHtmlValidates)
{
    SKIP_WITHOUT_SERVER();
    if (!have("chromium"))
        GTEST_SKIP() << "chromium is not installed (Debian's chromium): the page is not loaded in a browser";
    use_builtin_line();
    struct Case {
        const char *profile;
        int line;
        size_t columns; // line columns of the value lists
    } cases[] = {
        {"vdsl2-17a", 1, 1},
        {"gfast-212a", 1, 1},
        {"two-lines", 1, 2},
        {"two-lines", 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " line " + std::to_string(c.line));
        setenv("LIBBB_SIM_PROFILE", c.profile, 1);
        Server server(dir_, {{"LIBBB_SIM_PROFILE", c.profile}});
        ASSERT_TRUE(server.running()) << server.why();
        const std::string target = std::string(kPage) + "?line=" + std::to_string(c.line);
        Response r = http(server.port(), target);
        ASSERT_EQ(r.status, 200);
        expect_valid_html(r.body);
        std::string page = dom(server.port(), target);
        ASSERT_NE(page.find("</html>"), std::string::npos) << page;

        expect_value_lists(page, c.columns);
        // The summary shows the line's own columns of the value lists, with
        // their units.
        for (const auto &[label, title, list] :
             {std::make_tuple("Attainable rate", "Attainable data rate", "negotiated"),
              std::make_tuple("SNR margin", "Signal-to-noise margin", "negotiated"),
              std::make_tuple("Errored seconds (ES)", "Errored seconds (ES)", "errors")}) {
            SCOPED_TRACE(label);
            std::vector<std::string> row = row_cells(section(page, list), title);
            ASSERT_GE(row.size(), 1u + 2 * c.line);
            std::vector<std::string> want = {row[0], row[2 * c.line - 1], row[2 * c.line]};
            EXPECT_EQ(row_cells(section(page, "summary"), label), want);
        }
        // The line's own queries: overview and expected performance by
        // direction, the diagnosis, and the device's equipment.
        const std::string l = std::to_string(c.line);
        for (const char *key : {"STATE", "MODE", "ACT_DATA_RATE_DS", "ACT_DATA_RATE_US"}) {
            std::string v = eval("luadsl.getOverviewStatus(" + l + ", 'DS')." + key);
            if (v.front() == '"')
                v = v.substr(1, v.size() - 2);
            std::vector<std::string> cells = row_cells(section(page, "overview"), key);
            ASSERT_FALSE(cells.empty()) << key;
            EXPECT_EQ(cells[0], text_node(v)) << key;
        }
        EXPECT_EQ(row_cells(section(page, "expected"), "EXPECTED_ACTUAL_DR"),
                  (std::vector<std::string>{eval("luadsl.getSmartDsl(" + l + ", 'DS').EXPECTED_ACTUAL_DR"),
                                            eval("luadsl.getSmartDsl(" + l + ", 'US').EXPECTED_ACTUAL_DR")}));
        EXPECT_EQ(row_cells(section(page, "diagnosis"), "CABLE_NOK_DISTANCE"),
                  std::vector<std::string>{eval("luadsl.getDrDsl(" + l + ", 'DS').CABLE_NOK_DISTANCE")});
        std::string dslam = eval("luadsl.getEquipmentInfo(1, 'DS').DSLAM_ID");
        EXPECT_EQ(row_cells(section(page, "equipment"), "DSLAM_ID"),
                  std::vector<std::string>{dslam.substr(1, dslam.size() - 2)});
        // DPM: the current and the last measurement side by side.
        std::string crnt = eval("luadsl.getDpmStatus('CRNT').DPM_DSL_DATARATE_DS");
        std::string last = eval("luadsl.getDpmStatus('LAST').DPM_DSL_DATARATE_DS");
        std::vector<std::string> dpm = row_cells(section(page, "dpm"), "DPM_DSL_DATARATE_DS");
        std::vector<std::string> want = {crnt, last};
        if (crnt == last)
            want.pop_back();
        EXPECT_EQ(dpm, want);
        EXPECT_NE(section(page, "dpm").find("<th>Current measurement</th><th>Last measurement</th>"),
                  std::string::npos);

        // Both charts are images the browser got, SVG documents; the spectrum
        // one shows the other direction's bands too; the week is one link away.
        std::vector<std::string> spectrum = images(section(page, "spectrum"));
        ASSERT_GE(spectrum.size(), 1u);
        EXPECT_EQ(spectrum[0].compare(0, 35, "data:image/svg+xml;charset=utf-8,<?"), 0) << spectrum[0].substr(0, 80);
        EXPECT_NE(spectrum[0].find("dsl:direction=\"US\""), std::string::npos);
        EXPECT_NE(spectrum[0].find("class=\"bar ds\""), std::string::npos);
        std::vector<std::string> history = images(section(page, "longtime"));
        ASSERT_EQ(history.size(), 1u);
        EXPECT_NE(history[0].find("<svg"), std::string::npos);
        EXPECT_NE(section(page, "longtime").find("<a href=\"?line=" + l + "&amp;span=week\">Week</a>"),
                  std::string::npos);
        // Two lines: each page links the other.
        const std::string other = c.line == 1 ? "2" : "1";
        EXPECT_EQ(page.find("<a href=\"?line=" + other + "&amp;span=day\">Line " + other + "</a>") != std::string::npos,
                  c.columns == 2);
        EXPECT_EQ(page.find("<script"), std::string::npos);
    }
    unsetenv("LIBBB_SIM_PROFILE");
}

// The page as a phone (390 px wide) and a desktop (1200 px) lay it out: the
// served page in a frame of that width (a window cannot be made narrower
// than 500 px), measured by a script of the test's in the document around it
// (the page has none and its policy forbids one). No element of the page may
// leave the frame, and the page scrolls only downwards.
TEST_F(Page, EveryTableAndChartFitsAPhoneAndADesktop)
{
    SKIP_WITHOUT_SERVER();
    if (!have("chromium"))
        GTEST_SKIP() << "chromium is not installed (Debian's chromium): the page is not laid out";
    const char *const measure = R"(<script>
const frame = document.getElementById('page');
frame.onload = () => {
  const d = frame.contentDocument, W = d.documentElement.clientWidth, problems = [];
  const name = e => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
    (e.className ? '.' + String(e.className).replace(/ /g, '.') : '') + ' "' + e.textContent.trim().slice(0, 40) + '"';
  for (const e of d.querySelectorAll('body *')) {
    const b = e.getBoundingClientRect();
    if (b.width === 0 && b.height === 0) continue;
    if (b.left < -0.5 || b.right > W + 0.5)
      problems.push(name(e) + ' spans ' + Math.round(b.left) + '..' + Math.round(b.right));
  }
  if (d.documentElement.scrollWidth > W)
    problems.push('the page is ' + d.documentElement.scrollWidth + ' px wide');
  const pre = document.createElement('pre');
  pre.id = 'result';
  pre.textContent = 'width ' + W + ' tables ' + d.querySelectorAll('main table').length + ' charts ' +
    d.querySelectorAll('main img').length + '\n' + problems.slice(0, 20).join('\n');
  document.body.appendChild(pre);
};
</script>)";
    struct Case {
        const char *profile;
        int line;
    } cases[] = {{"vdsl2-17a", 1}, {"gfast-212a", 1}, {"two-lines", 2}};
    for (const Case &c : cases) {
        Server server(dir_ + "/" + c.profile, {{"LIBBB_SIM_PROFILE", c.profile}});
        ASSERT_TRUE(server.running()) << server.why();
        Response r = http(server.port(), std::string(kPage) + "?line=" + std::to_string(c.line));
        ASSERT_EQ(r.status, 200);
        std::string srcdoc;
        for (char ch : r.body)
            srcdoc += ch == '&' ? std::string("&amp;") : ch == '"' ? std::string("&quot;") : std::string(1, ch);
        for (int width : {390, 1200}) {
            const std::string trace =
                std::string(c.profile) + " line " + std::to_string(c.line) + " at " + std::to_string(width) + " px";
            SCOPED_TRACE(trace);
            const std::string path = dir_ + "/measured.html";
            std::ofstream(path, std::ios::binary)
                << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body style=\"margin:0\">"
                << "<iframe id=\"page\" style=\"border:0;width:" << width << "px;height:1500px\" srcdoc=\"" << srcdoc
                << "\"></iframe>" << measure << "</body></html>";
            std::string profile = dir_ + "/chromium-" + std::to_string(++browsers_), out;
            mkdir(profile.c_str(), 0700);
            ASSERT_EQ(
                run_command(chromium(profile) + " --window-size=1300,1600 --dump-dom 'file://" + path + "' 2>/dev/null",
                            &out),
                0);
            size_t at = out.find("<pre id=\"result\">");
            ASSERT_NE(at, std::string::npos) << "the test's script did not run: " << out.substr(0, 500);
            std::string result = out.substr(at + 17, out.find("</pre>", at) - at - 17);
            EXPECT_EQ(result.compare(0, 6 + std::to_string(width).size(), "width " + std::to_string(width)), 0)
                << result;
            EXPECT_EQ(result.substr(result.find('\n') + 1), "") << result;
            EXPECT_EQ(result.find(" tables 0 "), std::string::npos) << result;
            EXPECT_EQ(result.find(" charts 0\n"), std::string::npos) << result;
        }
    }
}

TEST_F(Page, QueriesWithoutDataSayNoData)
{
    SKIP_WITHOUT_SERVER();
    if (!have("chromium"))
        GTEST_SKIP() << "chromium is not installed (Debian's chromium): the page is not loaded in a browser";
    Server server(dir_, {{"LIBBB_SIM_PROFILE", "training"}});
    ASSERT_TRUE(server.running()) << server.why();
    Response r = http(server.port(), kPage);
    ASSERT_EQ(r.status, 200);
    expect_valid_html(r.body);
    std::string page = dom(server.port());
    for (const char *name : {"negotiated", "errors", "spectrum"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(section(page, name).find("<p class=\"no-data\">No data</p>"), std::string::npos);
        EXPECT_EQ(section(page, name).find("<table"), std::string::npos);
    }
    EXPECT_EQ(row_cells(section(page, "overview"), "STATE"), std::vector<std::string>{"HS"});
    EXPECT_EQ(section(page, "overview").find("No data"), std::string::npos);
    EXPECT_EQ(page.find("class=\"error\""), std::string::npos);

    // A status library that fails every call: the page says the line is
    // down, every section that it was not asked, and each request costs the
    // module's log one line (the first call, the overview; for line 2 the
    // bonding information, and a 404: the library reports no line 2).
    Server failing(dir_ + "/failing", {{"LIBBB_SIM_PROFILE", "no-such-profile"}});
    ASSERT_TRUE(failing.running()) << failing.why();
    size_t requests = 0;
    for (const char *target : {"", "?line=2", "?span=week&refresh=5"}) {
        SCOPED_TRACE(target);
        Response none = http(failing.port(), kPage + std::string(target));
        ++requests;
        EXPECT_EQ(count_of(failing.module_log(), "\n"), requests) << failing.module_log();
        if (std::string(target) == "?line=2") {
            EXPECT_EQ(none.status, 404);
            EXPECT_EQ(none.body, "The status library reports no line 2.\n");
            continue;
        }
        ASSERT_EQ(none.status, 200);
        EXPECT_NE(none.body.find("is down: the status library does not answer."), std::string::npos);
        for (const char *name : {"overview", "bonding", "negotiated", "errors", "spectrum", "longtime", "equipment",
                                 "diagnosis", "expected", "dpm"})
            EXPECT_NE(section(none.body, name).find("<p class=\"no-data\">Not asked</p>"), std::string::npos) << name;
        EXPECT_EQ(none.body.find("class=\"error\""), std::string::npos);
    }
}

TEST_F(Page, ScreenshotShowsThePageWithItsCharts)
{
    SKIP_WITHOUT_SERVER();
    if (!have("chromium"))
        GTEST_SKIP() << "chromium is not installed (Debian's chromium): the page is not loaded in a browser";
#ifndef LUADSL_TEST_HAVE_ZLIB
    GTEST_SKIP() << "built without zlib for this target: the screenshot is not inspected";
#endif
    Server server(dir_, {});
    ASSERT_TRUE(server.running()) << server.why();
    std::string profile = dir_ + "/chromium-shot", png = dir_ + "/page.png", out;
    mkdir(profile.c_str(), 0700);
    ASSERT_EQ(run_command(chromium(profile) + " --window-size=1200,3000 --screenshot=" + png +
                              " 'http://127.0.0.1:" + std::to_string(server.port()) + kPage + "' 2>&1",
                          &out),
              0)
        << out;
    png_image::Image img;
    std::string why;
    ASSERT_TRUE(png_image::decode_png(read_file(png), &img, &why)) << why;
    size_t pixels = size_t(img.width) * img.height;
    size_t white = png_image::count_near(img, 255, 255, 255, 3);
    EXPECT_GT(pixels - white, pixels / 20) << "almost blank";
    // The spectrum chart's bit-loading blue: the image was allowed and drawn.
    EXPECT_GT(png_image::count_near(img, 0x7f, 0xb3, 0xe6, 24), pixels / 100) << "no spectrum chart";
}

// A chart's data: URL as the page writes it (luadsl.page.svg_src), for an
// SVG whose texts hold every byte the encoding must get right: the browser
// draws the image at its size, and its own decoding of the URL (fetch) gives
// back the document byte for byte.
TEST_F(Page, BrowserDecodesAChartUrlToTheDocumentsBytes)
{
    if (!have("chromium"))
        GTEST_SKIP() << "chromium is not installed (Debian's chromium): the image is not decoded by a browser";
    std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\">\n"
        "<title>% %25 %%41 # &amp; &amp;amp; &lt;b&gt; \" ' + ? \\ ^`{|}[] ~ \t\r\n"
        "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd</title>\n"
        "<rect width=\"40\" height=\"20\" fill=\"#7fb3e6\"/>\n</svg>\n";
    // The image's size and its bytes as the browser decodes them, in hex.
    const char *const decode = R"(const img = document.getElementById('chart');
const say = t => { const p = document.createElement('pre'); p.id = 'result'; p.textContent = t;
                   document.body.appendChild(p); };
img.onerror = () => say('not decoded');
img.onload = async () => {
  const bytes = new Uint8Array(await (await fetch(img.src)).arrayBuffer());
  const got = Array.from(bytes, b => b.toString(16).padStart(2, '0')).join('');
  say(img.naturalWidth + 'x' + img.naturalHeight + ' ' + (got === want ? 'same' : 'got ' + got));
};
)";
    for (bool odd : {false, true}) {
        SCOPED_TRACE(odd ? "odd length" : "even length");
        std::string doc = svg.size() % 2 == (odd ? 1u : 0u) ? svg : svg + " ";
        std::string hex;
        for (unsigned char c : doc) {
            static const char digits[] = "0123456789abcdef";
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        std::ofstream(dir_ + "/chart.svg", std::ios::binary) << doc;
        ASSERT_EQ(exec("local f = assert(io.open('" + dir_ +
                       "/chart.svg', 'rb'))\n"
                       "local url = require('luadsl.page').svg_src(f:read('*a'))\n"
                       "f:close()\n"
                       "f = assert(io.open('" +
                       dir_ +
                       "/chart.url', 'wb'))\n"
                       "f:write(url)\n"
                       "f:close()"),
                  "");
        const std::string path = dir_ + "/decoded.html";
        std::ofstream(path, std::ios::binary)
            << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><img id=\"chart\" src=\""
            << read_file(dir_ + "/chart.url") << "\"><script>\nconst want = '" << hex << "';\n"
            << decode << "</script></body></html>";
        std::string profile = dir_ + "/chromium-" + std::to_string(++browsers_), out;
        mkdir(profile.c_str(), 0700);
        ASSERT_EQ(
            run_command(chromium(profile) + " --virtual-time-budget=5000 --dump-dom 'file://" + path + "' 2>/dev/null",
                        &out),
            0);
        size_t at = out.find("<pre id=\"result\">");
        ASSERT_NE(at, std::string::npos) << "the test's script did not finish: " << out.substr(0, 300);
        EXPECT_EQ(out.substr(at + 17, out.find("</pre>", at) - at - 17), "40x20 same") << "want " << hex;
    }
}

TEST_F(Page, OutsideTextsAreTextInTheDom)
{
    SKIP_WITHOUT_SERVER();
    if (!have("chromium"))
        GTEST_SKIP() << "chromium is not installed (Debian's chromium): the page is not loaded in a browser";
    // The exchange's vendor and version through the decoders, the DP version
    // and DSLAM id in the equipment record (128 bytes: DP version at 54, 64
    // bytes; DSLAM id at 118, 10 bytes, filling it without a NUL).
    const std::string vendor = "<script>alert(1)</script>";
    const std::string version = "&lt;b&gt;<img src=x onerror=alert(2)>"; // an entity is text too
    const std::string dp = "\"><b>bold</b> ' & \xff\xc3( \xed\xa0\x80 \x01 \xc2\x85\xef\xbf\xbf end";
    const std::string dslam = "<i>&\"'\xff\xfe</";
    put_file("vendor_id.txt", vendor + "\n");
    put_file("vendor_version.txt", version);
    Record r(128);
    r.u8(4, 1).text(48, "QRTZ").text(54, dp).text(118, dslam);
    put_record("dsl_equipment_info", r);
    // The DPM header texts (32 bytes each: control state at 48, error at 80).
    Record dpm(14256);
    dpm.text(48, "<s>run\xc2\x85&").text(80, "<u>\"x\xff");
    put_record("dpm_status", dpm);
    // The overview answers (a line in showtime): else the page takes the line
    // as down and asks nothing more.
    Record overview(8);
    overview.i32(0, 6);
    put_record("dsl_overview_status", overview);
    Server server(dir_, {{"LIBBB_SIM_DIR", sim_dir_}});
    ASSERT_TRUE(server.running()) << server.why();

    Response raw = http(server.port(), kPage);
    ASSERT_EQ(raw.status, 200);
    EXPECT_TRUE(valid_utf8(raw.body));
    expect_valid_html(raw.body);

    std::string page = dom(server.port());
    std::string equipment = section(page, "equipment");
    const std::string fffd = "\xef\xbf\xbd";
    struct Case {
        const char *key;
        std::string text; // the cell's text as the browser serializes it
    } cases[] = {
        {"ATUC_ID", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"ATUC_VERSION", "&amp;lt;b&amp;gt;&lt;img src=x onerror=alert(2)&gt;"},
        {"DP_VERSION", "\"&gt;&lt;b&gt;bold&lt;/b&gt; ' &amp; " + fffd + fffd + "( " + fffd + fffd + fffd + " " + fffd +
                           " " + fffd + fffd + " end"},
        {"DSLAM_ID", "&lt;i&gt;&amp;\"'" + fffd + fffd + "&lt;/"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(row_cells(equipment, c.key), std::vector<std::string>{c.text}) << c.key;
    // No element or attribute came from them: the only images are the charts.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    std::string dpm_section = section(page, "dpm");
    EXPECT_NE(dpm_section.find("&lt;s&gt;run" + fffd + "&amp;"), std::string::npos) << dpm_section.substr(0, 3000);
    EXPECT_NE(dpm_section.find("&lt;u&gt;\"x" + fffd), std::string::npos) << dpm_section.substr(0, 3000);
    EXPECT_EQ(page.find("<s>"), std::string::npos);
    EXPECT_EQ(page.find("<u>"), std::string::npos);
    for (const std::string &src : images(page))
        EXPECT_EQ(src.compare(0, 19, "data:image/svg+xml;"), 0) << src.substr(0, 60);
    EXPECT_EQ(count_of(page, "<img"), count_of(page, "<p class=\"chart "));
    EXPECT_EQ(count_of(page, "onerror"), 1u);
    EXPECT_TRUE(valid_utf8(page));

    // The value lists' localized titles and units are texts from outside too.
    use_catalog("3704=<b>Attainable</b> & \"x\" \xff\n3801=<i>kbit/s\n");
    Server localized(dir_ + "/localized", {{"LOCALIZE_SIM_CATALOG", dir_ + "/catalog.txt"}});
    ASSERT_TRUE(localized.running()) << localized.why();
    Response list = http(localized.port(), kPage);
    ASSERT_EQ(list.status, 200);
    EXPECT_TRUE(valid_utf8(list.body));
    expect_valid_html(list.body);
    std::string negotiated = section(dom(localized.port()), "negotiated");
    std::vector<std::string> cells = row_cells(negotiated, "&lt;b&gt;Attainable&lt;/b&gt; &amp; \"x\" " + fffd);
    ASSERT_EQ(cells.size(), 3u) << negotiated.substr(0, 2000);
    EXPECT_EQ(cells[0], "&lt;i&gt;kbit/s");
    EXPECT_EQ(negotiated.find("<b>"), std::string::npos);
    EXPECT_EQ(negotiated.find("<i>"), std::string::npos);
}

TEST_F(Page, FiftyClientsAtOnceAllGetTheWholePage)
{
    SKIP_WITHOUT_SERVER();
    SKIP_UNDER_EMULATION("a thousand CGI runs of an emulated interpreter take too long");
    Server server(dir_, {});
    ASSERT_TRUE(server.running()) << server.why();
    Response first = http(server.port(), kPage);
    ASSERT_EQ(first.status, 200);
    const size_t length = first.body.size();

    constexpr int kClients = 50, kRequests = 20;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    std::atomic<int> ok{0}, answered{0};
    std::mutex mutex;
    std::vector<std::string> problems;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < kRequests && std::chrono::steady_clock::now() < deadline; ++i) {
                Response r = http(server.port(), kPage + std::string(c % 2 ? "?span=week" : ""));
                ++answered;
                // The day and the week pages differ only in the history chart.
                bool whole = r.status == 200 && r.complete && r.body.size() > length / 2 &&
                             r.body.compare(r.body.size() - 8, 8, "</html>\n") == 0;
                if (whole) {
                    ++ok;
                } else {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (problems.size() < 5)
                        problems.push_back("status " + std::to_string(r.status) + " " + r.error + " " +
                                           std::to_string(r.body.size()) + " bytes");
                }
            }
        });
    }
    for (std::thread &t : clients)
        t.join();
    EXPECT_EQ(answered.load(), kClients * kRequests) << "the load did not finish in time";
    EXPECT_EQ(ok.load(), answered.load());
    for (const std::string &p : problems)
        ADD_FAILURE() << p;
    EXPECT_EQ(server.module_log(), "") << "the module logged";
    // Nor did the page or the server say anything but that it started.
    std::string errors = server.error_log();
    for (size_t at = 0, eol; at < errors.size(); at = eol + 1) {
        eol = errors.find('\n', at);
        if (eol == std::string::npos)
            eol = errors.size();
        EXPECT_NE(errors.substr(at, eol - at).find("server started"), std::string::npos) << errors;
    }
    Response after = http(server.port(), kPage);
    EXPECT_EQ(after.status, 200);
    EXPECT_TRUE(after.complete);
}

TEST_F(Page, DumpToolWritesTheSamePageAsAFile)
{
    SKIP_WITHOUT_NAMESPACES();
    use_builtin_line();
    std::string path = dir_ + "/page.html", out;
    ASSERT_EQ(run_isolated("LIBBB_SIM_PROFILE=two-lines luadsl-dump --html " + path + " >/dev/null", false, &out), 0)
        << out;
    std::string file = read_file(path);
    expect_valid_html(file);
    // Both lines and both spans on one page, linked within it; a file gets
    // its policy from a meta element.
    for (const char *id : {"overview-line-1", "overview-line-2", "spectrum-line-2", "longtime-line-2"})
        EXPECT_NE(file.find(std::string("id=\"") + id + "\""), std::string::npos) << id;
    EXPECT_NE(file.find("<a href=\"#overview-line-2\">Line 2</a>"), std::string::npos);
    EXPECT_EQ(count_of(file, "class=\"chart history-day\""), 2u);
    EXPECT_EQ(count_of(file, "class=\"chart history-week\""), 2u);
    EXPECT_NE(file.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src &#39;none&#39;;"),
              std::string::npos);
    EXPECT_EQ(file.find("<script"), std::string::npos);

    // The same sections as the server's page.
    if (!have("lighttpd"))
        return;
    Server server(dir_ + "/server", {{"LIBBB_SIM_PROFILE", "two-lines"}});
    ASSERT_TRUE(server.running()) << server.why();
    Response r = http(server.port(), kPage);
    ASSERT_EQ(r.status, 200);
    for (const char *name : {"bonding", "negotiated", "errors", "equipment", "dpm"})
        EXPECT_EQ(section(file, name), section(r.body, name)) << name;
}

// scripts/serve as a person runs it, here on the installed tree: its
// configuration passes the profile through, the page of line 2 is there on a
// two-line profile (a 404 on the default one), / leads to the page without
// the query string, and lighttpd's own answers carry the page's headers.
TEST_F(Page, ServeScriptServesThePageOfTheProfileItIsGiven)
{
    SKIP_WITHOUT_SERVER();
    SKIP_UNDER_EMULATION("scripts/serve runs the build machine's lighttpd with the build machine's interpreter");
    if (!have("curl"))
        GTEST_SKIP() << "curl is not installed (Debian's curl): the served page is not fetched";
    struct Case {
        const char *profile;
        const char *code;
    } cases[] = {{"two-lines", "200"}, {"vdsl2-17a", "404"}};
    use_builtin_line();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile);
        const std::string port = std::to_string(free_port());
        const std::string script =
            "LUADSL_SERVE_PREFIX='" + stage() +
            "' LUADSL_SERVE_BUILD_DIR=/var/log/serve LIBBB_SIM_PROFILE=" + c.profile + " bash '" +
            LUADSL_TEST_SOURCE_DIR + "/../scripts/serve' " + port +
            " >/var/log/serve.out 2>&1 &\n"
            "pid=$!\n"
            "url=http://127.0.0.1:" +
            port +
            "\n"
            "code=none\n"
            "for i in $(seq 100); do\n"
            "  code=$(curl -s --max-time 20 -o /var/log/page.html -w '%{http_code}' "
            "\"$url/cgi-bin/luadsl-status?line=2\")\n"
            "  case $code in 200|404) break ;; esac\n"
            "  sleep 0.1\n"
            "done\n"
            "curl -s --max-time 20 -D /var/log/redirect.head -o /dev/null "
            "\"$url/?line=2&x=%3Cscript%3E\"\n"
            "curl -s --max-time 20 -L -o /var/log/root.html \"$url/?line=2\"\n"
            "curl -s --max-time 20 -D /var/log/refused.head -o /var/log/refused.body "
            "\"$url/cgi-bin/luadsl-status?line=%00\"\n"
            "kill $pid; wait $pid 2>/dev/null\n"
            "echo \"code $code\"\n"
            "grep -o 'DSL status – line 2' /var/log/page.html | head -n 1\n"
            "grep '^serve: http' /var/log/serve.out\n"
            "echo \"redirect $(head -n 1 /var/log/redirect.head | tr -d '\\r')\"\n"
            "echo \"redirected to $(grep -i '^location:' /var/log/redirect.head | tr -d '\\r')\"\n"
            "echo \"root $(grep -o 'DSL status – line [12]' /var/log/root.html | head -n 1)\"\n"
            "echo \"refused $(head -n 1 /var/log/refused.head | tr -d '\\r')\"\n"
            "for f in redirect refused; do\n"
            "  echo \"$f policies $(grep -ci '^content-security-policy: default-src' "
            "/var/log/$f.head) $(grep -ci '^x-frame-options: deny' /var/log/$f.head)\"\n"
            "done\n";
        std::string out;
        run_isolated(script, false, &out);
        EXPECT_NE(out.find(std::string("code ") + c.code + "\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("DSL status – line 2") != std::string::npos, std::string(c.code) == "200") << out;
        EXPECT_NE(out.find("serve: http://127.0.0.1:" + port + "/cgi-bin/luadsl-status"), std::string::npos) << out;
        EXPECT_NE(out.find("redirect HTTP/1.1 301"), std::string::npos) << out;
        EXPECT_NE(out.find("redirected to Location: /cgi-bin/luadsl-status\n"), std::string::npos) << out;
        EXPECT_NE(out.find("root DSL status – line 1\n"), std::string::npos) << out;
        EXPECT_NE(out.find("refused HTTP/1.1 400"), std::string::npos) << out;
        EXPECT_NE(out.find("redirect policies 1 1\n"), std::string::npos) << out;
        EXPECT_NE(out.find("refused policies 1 1\n"), std::string::npos) << out;
    }
}
