#include "harness.h"

#include <dirent.h>
#include <dlfcn.h>
#include <ftw.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

// ---- Record ------------------------------------------------------------------

Record &Record::put(size_t offset, const void *data, size_t count)
{
    if (offset + count > bytes_.size())
        ADD_FAILURE() << "record write past its end: offset " << offset << " count " << count;
    else
        memcpy(bytes_.data() + offset, data, count);
    return *this;
}

Record &Record::fill(size_t offset, size_t count, uint8_t v)
{
    std::vector<uint8_t> run(count, v);
    return put(offset, run.data(), count);
}

Record &Record::le(size_t offset, uint32_t v, size_t width)
{
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    return put(offset, b, width);
}

// ---- helpers -------------------------------------------------------------------

#ifdef LUADSL_TARGET_BIN
// A cross build runs on the build machine under an emulator: there "lua5.1"
// in the commands a test runs is the target's interpreter (tests/CMakeLists.txt).
static const bool g_target_bin_in_path = [] {
    const char *path = getenv("PATH");
    std::string value = std::string(LUADSL_TARGET_BIN) + (path != nullptr ? std::string(":") + path : "");
    return setenv("PATH", value.c_str(), 1) == 0;
}();
#endif

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string doc_block(const std::string &doc, const std::string &after, const std::string &fence)
{
    std::string text = read_file(std::string(LUADSL_TEST_SOURCE_DIR) + "/../" + doc);
    size_t at = text.find(after);
    if (at == std::string::npos)
        return "";
    size_t start = text.find("```" + fence + "\n", at);
    if (start == std::string::npos)
        return "";
    start += 4 + fence.size();
    size_t end = text.find("```\n", start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

std::string readme_block(const std::string &after, const std::string &fence)
{
    return doc_block("README.md", after, fence);
}

int open_descriptors()
{
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int n = 0;
    while (readdir(dir) != nullptr)
        ++n;
    closedir(dir);
    return n - 1; // the directory's own
}

static void write_file(const std::string &path, const void *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    // An empty record has no bytes to hand to fwrite (its data may be NULL).
    const size_t written = size > 0 ? fwrite(data, 1, size, f) : 0;
    fclose(f);
    ASSERT_EQ(written, size) << path;
}

int run_command(const std::string &command, std::string *out)
{
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int status = pclose(p);
    if (out != nullptr)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// ---- serializer ----------------------------------------------------------------

std::string held(long long v)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%.0f", static_cast<double>(static_cast<lua_Number>(v)));
    return buf;
}

static std::string number_text(lua_Number v)
{
    char buf[64];
    if (floor(v) == v && fabs(v) < 9.007199254740992e15) {
        snprintf(buf, sizeof buf, "%.0f", v);
        return buf;
    }
    // The shortest text that reads back as the same value; a value that is
    // exactly a float (single-precision result) is shown as that float.
    const bool is_float = static_cast<double>(static_cast<float>(v)) == v;
    for (int precision = 1; precision <= 17; ++precision) {
        snprintf(buf, sizeof buf, "%.*g", precision, v);
        double back = strtod(buf, nullptr);
        if (is_float ? static_cast<float>(back) == static_cast<float>(v) : back == v)
            break;
    }
    return buf;
}

static std::string quote(const char *s, size_t len)
{
    std::string out = "\"";
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 32 || c >= 127) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\%d", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

static bool is_identifier(const char *s, size_t len)
{
    if (len == 0 || !(isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_'))
        return false;
    for (size_t i = 0; i < len; ++i)
        if (!(isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_'))
            return false;
    return true;
}

std::string lua_serialize(lua_State *L, int index)
{
    if (index < 0)
        index = lua_gettop(L) + index + 1;
    switch (lua_type(L, index)) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
    case LUA_TNUMBER: return number_text(lua_tonumber(L, index));
    case LUA_TSTRING: {
        size_t len = 0;
        const char *s = lua_tolstring(L, index, &len);
        return quote(s, len);
    }
    case LUA_TTABLE: break;
    default: return lua_typename(L, lua_type(L, index));
    }

    // Numeric keys first (ascending), then string keys (sorted).
    std::vector<std::pair<double, std::string>> numbered;
    std::vector<std::pair<std::string, std::string>> named;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        std::string value = lua_serialize(L, -1);
        if (lua_type(L, -2) == LUA_TNUMBER) {
            numbered.emplace_back(lua_tonumber(L, -2), value);
        } else if (lua_type(L, -2) == LUA_TSTRING) {
            size_t len = 0;
            const char *k = lua_tolstring(L, -2, &len);
            std::string key = is_identifier(k, len) ? std::string(k, len) : "[" + quote(k, len) + "]";
            named.emplace_back(key, value);
        } else {
            named.emplace_back(std::string("[") + lua_typename(L, lua_type(L, -2)) + "]", value);
        }
        lua_pop(L, 1);
    }
    std::sort(numbered.begin(), numbered.end());
    std::sort(named.begin(), named.end());
    std::string out = "{";
    bool first = true;
    double next = 1;
    for (const auto &[key, value] : numbered) {
        if (!first)
            out += ",";
        first = false;
        if (key == next) {
            out += value;
            next += 1;
        } else {
            out += "[" + number_text(key) + "]=" + value;
            next = -1; // after a hole, every key is written
        }
    }
    for (const auto &[key, value] : named) {
        if (!first)
            out += ",";
        first = false;
        out += key + "=" + value;
    }
    return out + "}";
}

// ---- ModuleTest ----------------------------------------------------------------

std::string ModuleTest::stage() { return LUADSL_STAGE; }
std::string ModuleTest::module_path() { return stage() + "/lib/lua/5.1/libluadsl.so"; }

void ModuleTest::SetUp()
{
    char tmpl[] = "/tmp/luadsl-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    sim_dir_ = dir_ + "/sim";
    ASSERT_EQ(mkdir(sim_dir_.c_str(), 0755), 0);

    setenv("LIBBB_SIM_DIR", sim_dir_.c_str(), 1);
    setenv("LIBBB_SIM_TRACE", (dir_ + "/trace").c_str(), 1);
    unsetenv("LIBBB_SIM_OPEN");
    unsetenv("LIBBB_SIM_PROFILE");
    unsetenv("LOCALIZE_SIM_CATALOG");
    clock_seam_real();

    // The test holds the module open itself, so that its log stream can be
    // preset before the loader runs luaopen_libluadsl.
    module_ = dlopen(module_path().c_str(), RTLD_NOW);
    ASSERT_NE(module_, nullptr) << dlerror();
    log_ = fopen((dir_ + "/log").c_str(), "a+");
    ASSERT_NE(log_, nullptr);
    *sym<FILE **>("g_lib_lua_dsl_LoggingFD") = log_;

    load_module();
    clear_trace();
}

void ModuleTest::use_fixed_clock(time_t seconds)
{
    setenv("TZ", "UTC", 1);
    tzset();
    clock_seam_fixed(seconds);
}

void ModuleTest::restart()
{
    lua_close(L);
    L = nullptr;
    load_module();
}

void ModuleTest::load_module()
{
    L = luaL_newstate();
    luaL_openlibs(L);
    std::string paths = "package.cpath = '" + stage() + "/lib/lua/5.1/?.so'\n" + "package.path = '" + stage() +
                        "/share/lua/5.1/?.lua;' .. package.path\n";
    ASSERT_EQ(luaL_dostring(L, paths.c_str()), 0);
    lua_getglobal(L, "require");
    lua_pushstring(L, "libluadsl");
    ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0) << lua_tostring(L, -1);
    // With no value from the loader, require gives true instead of the table.
    require_results_ = lua_istable(L, -1) ? 1 : 0;
    lua_settop(L, 0);
}

void ModuleTest::TearDown()
{
    if (L != nullptr)
        lua_close(L);
    L = nullptr;
    if (module_ != nullptr) {
        FILE **fd = sym<FILE **>("g_lib_lua_dsl_LoggingFD");
        if (*fd == log_)
            *fd = nullptr;
    }
    if (log_ != nullptr)
        fclose(log_);
    log_ = nullptr;
    clock_seam_real();
    unsetenv("TZ");
    tzset();
    if (!dir_.empty())
        nftw(dir_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void *ModuleTest::module_symbol(const char *name)
{
    void *p = dlsym(module_, name);
    EXPECT_NE(p, nullptr) << "symbol " << name << " not exported";
    return p;
}

static std::string record_name(const std::string &call, int line_index, const char *ext)
{
    if (line_index == NO_LINE)
        return call + ext;
    return call + "." + std::to_string(line_index) + ext;
}

void ModuleTest::put_record(const std::string &call, const Record &record, int line_index)
{
    write_file(sim_dir_ + "/" + record_name(call, line_index, ".bin"), record.data(), record.size());
}

void ModuleTest::put_rc(const std::string &call, int rc, int line_index)
{
    std::string text = std::to_string(rc) + "\n";
    write_file(sim_dir_ + "/" + record_name(call, line_index, ".rc"), text.data(), text.size());
}

void ModuleTest::put_file(const std::string &name, const std::string &content)
{
    write_file(sim_dir_ + "/" + name, content.data(), content.size());
}

void ModuleTest::use_builtin_line() { unsetenv("LIBBB_SIM_DIR"); }

void ModuleTest::use_catalog(const std::string &content)
{
    std::string path = dir_ + "/catalog.txt";
    write_file(path, content.data(), content.size());
    setenv("LOCALIZE_SIM_CATALOG", path.c_str(), 1);
}

std::string ModuleTest::eval(const std::string &expr)
{
    int base = lua_gettop(L);
    std::string chunk = "return " + expr;
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=test") != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        size_t len = 0;
        const char *msg = lua_tolstring(L, -1, &len);
        std::string out = "error: " + (msg != nullptr ? std::string(msg, len) : std::string("(non-string)"));
        lua_settop(L, base);
        return out;
    }
    std::string out;
    for (int i = base + 1; i <= lua_gettop(L); ++i) {
        if (i > base + 1)
            out += ", ";
        out += lua_serialize(L, i);
    }
    lua_settop(L, base);
    return out;
}

std::string ModuleTest::exec(const std::string &chunk)
{
    int base = lua_gettop(L);
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=test") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        size_t len = 0;
        const char *msg = lua_tolstring(L, -1, &len);
        std::string out = "error: " + (msg != nullptr ? std::string(msg, len) : std::string("(non-string)"));
        lua_settop(L, base);
        return out;
    }
    lua_settop(L, base);
    return "";
}

std::string ModuleTest::log_text()
{
    fflush(log_);
    return read_file(dir_ + "/log");
}

std::vector<std::string> ModuleTest::trace()
{
    std::vector<std::string> lines;
    std::istringstream in(read_file(dir_ + "/trace"));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> ModuleTest::trace_of(const std::string &prefix)
{
    std::vector<std::string> lines;
    for (const std::string &line : trace())
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line);
    return lines;
}

// tests/private-mounts, which also works where / is not a mount point.
static std::string private_mounts_command()
{
    return std::string("sh '") + LUADSL_TEST_SOURCE_DIR + "/private-mounts' ";
}

static std::string namespace_probe(bool *allowed)
{
    static int result = -1;
    static std::string why;
    if (result < 0) {
        std::string out;
        result = run_command(private_mounts_command() + "sh -c 'mount -t tmpfs tmpfs /var/log' 2>&1", &out) == 0;
        why = out.empty() ? "private-mounts failed" : out.substr(0, out.find_last_not_of('\n') + 1);
    }
    *allowed = result == 1;
    return why;
}

bool namespaces_allowed()
{
    bool allowed = false;
    namespace_probe(&allowed);
    return allowed;
}

std::string namespaces_unavailable_reason()
{
    bool allowed = false;
    return namespace_probe(&allowed);
}

int run_isolated(const std::string &script, bool read_only_log, std::string *out)
{
    std::string stage = LUADSL_STAGE;
    std::string inner = std::string("mount -t tmpfs ") + (read_only_log ? "-o ro " : "") +
                        "tmpfs /var/log || exit 99\n" + "export LUA_CPATH='" + stage + "/lib/lua/5.1/?.so'\n" +
                        "export PATH='" + stage + "/bin:'\"$PATH\"\n" + script;
    std::string path = "/tmp/luadsl-isolated-" + std::to_string(getpid()) + ".sh";
    {
        std::ofstream f(path);
        f << inner;
    }
    int status = run_command(private_mounts_command() + "sh " + path + " 2>&1", out);
    remove(path.c_str());
    return status;
}

void ModuleTest::clear_trace() { remove((dir_ + "/trace").c_str()); }
