// Test harness: the installed module loaded by require into a real Lua 5.1
// state, with the stand-in status library fed exact record bytes.
#ifndef LUADSL_TEST_HARNESS_H
#define LUADSL_TEST_HARNESS_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

// The Lua the tests link has single-precision numbers (the device's number
// model, scripts/test-float): a figure that differs by model because of it
// is tested with both expectations.
constexpr bool k_single = sizeof(lua_Number) == sizeof(float);
// An integer as a Lua number of the tests' Lua holds it, as text: itself on
// double, rounded to 24 bits on single precision (2^31 - 1 arrives as 2^31).
std::string held(long long v);

// The clock seam (clock_seam.cpp): what the module's gettimeofday returns.
void clock_seam_real();
void clock_seam_fixed(time_t seconds);
void clock_seam_fail();
// What time() returns, the stand-ins' clock, until clock_seam_real().
void clock_seam_time_fixed(time_t seconds);

// Record bytes, written little-endian at byte offsets.
class Record {
public:
    explicit Record(size_t size, uint8_t fill = 0) : bytes_(size, fill) {}
    Record &u8(size_t offset, uint8_t v) { return put(offset, &v, 1); }
    Record &s8(size_t offset, int8_t v) { return u8(offset, static_cast<uint8_t>(v)); }
    Record &u16(size_t offset, uint16_t v) { return le(offset, v, 2); }
    Record &s16(size_t offset, int16_t v) { return u16(offset, static_cast<uint16_t>(v)); }
    Record &u32(size_t offset, uint32_t v) { return le(offset, v, 4); }
    Record &i32(size_t offset, int32_t v) { return u32(offset, static_cast<uint32_t>(v)); }
    Record &text(size_t offset, const std::string &s) { return put(offset, s.data(), s.size()); }
    Record &fill(size_t offset, size_t count, uint8_t v);
    Record &put(size_t offset, const void *data, size_t count);
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }
    const uint8_t *data() const { return bytes_.data(); }

private:
    Record &le(size_t offset, uint32_t v, size_t width);
    std::vector<uint8_t> bytes_;
};

// Per-line record files: NO_LINE names X.bin / X.rc, an index names X.I.bin.
constexpr int NO_LINE = INT32_MIN;

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The module's clock reads the fixed time `seconds`, in UTC (TZ=UTC);
    // the default is 2024-03-05 07:08:09. TearDown restores TZ and the clock.
    void use_fixed_clock(time_t seconds = k_fixed_time);
    static constexpr time_t k_fixed_time = 1709622489;
    static constexpr const char *k_fixed_stamp = "[2024-03-05T07:08:09] ";

    // Closes the Lua state and loads the module into a new one (after the
    // test changed the environment, e.g. LIBBB_SIM_OPEN=fail).
    void restart();

    // Record files of the stand-in status library (LIBBB_SIM_DIR).
    void put_record(const std::string &call, const Record &record, int line_index = NO_LINE);
    void put_rc(const std::string &call, int rc, int line_index = NO_LINE);
    void put_file(const std::string &name, const std::string &content);
    // Serve from the built-in simulated line instead of the record files.
    void use_builtin_line();
    // A catalog file for the stand-in localization (LOCALIZE_SIM_CATALOG).
    void use_catalog(const std::string &content);

    // Evaluates `expr` (as "return expr") and serializes every result into
    // one canonical text: tables with sorted keys, strings quoted, results
    // separated by ", ". A Lua error gives "error: <message>".
    std::string eval(const std::string &expr);
    // Runs a chunk; "" on success, else "error: <message>".
    std::string exec(const std::string &chunk);

    // The log stream's content, and the trace lines of the stand-ins.
    std::string log_text();
    std::vector<std::string> trace();
    // The trace lines that start with `prefix`.
    std::vector<std::string> trace_of(const std::string &prefix);
    void clear_trace();

    // An exported symbol of the loaded module.
    template <typename T>
    T sym(const char *name)
    {
        return reinterpret_cast<T>(module_symbol(name));
    }
    void *module_symbol(const char *name);

    // Path helpers.
    static std::string stage();
    static std::string module_path();
    std::string dir_;         // this test's temporary directory
    std::string sim_dir_;     // LIBBB_SIM_DIR
    lua_State *L = nullptr;   // the state the module was required into
    int require_results_ = 0; // values the loader returned

private:
    void load_module();
    void *module_ = nullptr;
    FILE *log_ = nullptr;
};

// Serializes the value at `index` canonically (see ModuleTest::eval).
std::string lua_serialize(lua_State *L, int index);
// Runs a shell command; returns its exit status (or -1), output in *out.
int run_command(const std::string &command, std::string *out);
std::string read_file(const std::string &path);
// The fenced block (```fence ... ```) that first follows the text `after` in
// the document `doc` (a path from the top of the source tree, such as
// "docs/ui-pages.md"), or "".
std::string doc_block(const std::string &doc, const std::string &after, const std::string &fence);
// The same in README.md.
std::string readme_block(const std::string &after, const std::string &fence);
// The number of descriptors this process has open (from /proc/self/fd).
int open_descriptors();

// Runs a shell script in a child with a private mount namespace and a fresh
// tmpfs over /var/log (read-only when `read_only_log`), with the installed
// module on LUA_CPATH (through tests/private-mounts, which also works in a
// chroot whose / is not a mount point). Returns the exit status, output in
// *out. The calling test skips first when namespaces are not allowed here.
int run_isolated(const std::string &script, bool read_only_log, std::string *out);
#define SKIP_WITHOUT_NAMESPACES()                                                          \
    do {                                                                                   \
        if (!namespaces_allowed())                                                         \
            GTEST_SKIP() << "no private mount namespace with a tmpfs over /var/log here: " \
                         << namespaces_unavailable_reason();                               \
    } while (0)
bool namespaces_allowed();
// What tests/private-mounts said when it failed here.
std::string namespaces_unavailable_reason();

// A cross build's tests run under an emulator (tests/CMakeLists.txt). What
// the emulator cannot do is skipped there, with the reason.
#ifdef LUADSL_TARGET_BIN
constexpr bool k_under_emulation = true;
#else
constexpr bool k_under_emulation = false;
#endif
#define SKIP_UNDER_EMULATION(why)                                                   \
    do {                                                                            \
        if (k_under_emulation)                                                      \
            GTEST_SKIP() << "cannot be checked under user-mode emulation: " << why; \
    } while (0)

#endif
