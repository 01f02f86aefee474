// Resources: long runs of refused calls and failed status calls leave no
// memory and no descriptor behind; a log that cannot be written changes no
// result; the DSL monitor run by setPsdMode leaves no process and no
// descriptor behind, also when it hangs past its limit.
#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "private_mounts.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define LUADSL_LEAK_CHECK 1
#endif

// Blocks of the heap in use. Without AddressSanitizer (which owns malloc,
// and whose LeakSanitizer checks instead) this program's malloc family, the
// process's, counts the live blocks: exact, unlike the C library's own
// statistics, which count blocks kept for reuse as used.
#ifdef LUADSL_LEAK_CHECK
static long heap_blocks() { return 0; }
#else
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *block);
}

static long g_live_blocks;

static void *counted(void *block)
{
    if (block != nullptr)
        __atomic_add_fetch(&g_live_blocks, 1, __ATOMIC_RELAXED);
    return block;
}

extern "C" {
void *malloc(size_t size) { return counted(__libc_malloc(size)); }
void *calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size)); }
void *memalign(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
void *aligned_alloc(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
int posix_memalign(void **block, size_t alignment, size_t size)
{
    *block = counted(__libc_memalign(alignment, size));
    return *block != nullptr ? 0 : ENOMEM;
}
void free(void *block)
{
    if (block != nullptr)
        __atomic_sub_fetch(&g_live_blocks, 1, __ATOMIC_RELAXED);
    __libc_free(block);
}
void *realloc(void *block, size_t size)
{
    if (block == nullptr)
        return counted(__libc_realloc(nullptr, size));
    if (size == 0) {
        free(block);
        return nullptr;
    }
    return __libc_realloc(block, size);
}
}

static long heap_blocks() { return __atomic_load_n(&g_live_blocks, __ATOMIC_RELAXED); }
#endif

namespace {

double seconds_since(const struct timespec &start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// clang-format off
const char *const k_status_calls[] = {
    "dsl_overview_status", "dsl_bonded_info",    "dsl_negotiated_info", "dsl_error_counter_info",
    "dsl_spectrum_info",   "dsl_longtime_stats", "dsl_equipment_info",  "dsl_dr_info",
    "dsl_smart_status",    "dpm_status",
};
// clang-format on

// One refused call of each function, and one failed status call of each
// query, in Lua: the loop body of the long runs.
const char *const k_loop = R"(
local refused = {
    function() return luadsl.getOverviewStatus() end,
    function() return luadsl.getBondedInfo(1, 'USB') end,
    function() return luadsl.getSpectrum({}, 'US') end,
    function() return luadsl.getLongTimeStats(1, string.rep('x', 300)) end,
    function() return luadsl.getEquipmentInfo(1) end,
    function() return luadsl.getDrDsl(1, 12) end,
    function() return luadsl.getSmartDsl(nil, nil) end,
    function() return luadsl.getDpmStatus('CRNT ') end,
    function() return luadsl.setDpmStatus('UI_CTRL_CMD', 'restart') end,
    function() return luadsl.setPsdMode('Normal') end,
    function() return luadsl.setPsdMode() end,
    function() return luadsl.setPsdMode({}) end,
}
local failing = {
    function() return luadsl.getOverviewStatus(1, 'DS') end,
    function() return luadsl.getBondedInfo(1, 'US') end,
    function() return luadsl.getNegotiatedValues() end,
    function() return luadsl.getErrorCounters() end,
    function() return luadsl.getSpectrum(2, 'DS') end,
    function() return luadsl.getLongTimeStats(1, 'US') end,
    function() return luadsl.getEquipmentInfo(1, 'US') end,
    function() return luadsl.getDrDsl(1, 'US') end,
    function() return luadsl.getSmartDsl(1, 'DS') end,
    function() return luadsl.getDpmStatus('UI_ERROR') end,
}
function run_loop(n)
    local raised, empty = 0, 0
    for i = 1, n do
        if not pcall(refused[i % #refused + 1]) then raised = raised + 1 end
        local t = failing[i % #failing + 1]()
        if type(t) == 'table' and next(t) == nil then empty = empty + 1 end
    end
    collectgarbage('collect')
    return raised, empty
end
)";

class Resources : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        ASSERT_EQ(exec(k_loop), "");
    }

    // Every status call fails, from memory (no file is read in the loop).
    void fail_every_status_call()
    {
        void *bb = dlopen((stage() + "/lib/libbb.so.1").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(bb, nullptr) << dlerror();
        auto inject = reinterpret_cast<int (*)(const char *, const void *, size_t, int)>(dlsym(bb, "libbb_sim_inject"));
        clear_ = reinterpret_cast<void (*)()>(dlsym(bb, "libbb_sim_clear"));
        ASSERT_NE(inject, nullptr);
        ASSERT_NE(clear_, nullptr);
        for (const char *call : k_status_calls)
            ASSERT_EQ(inject(call, "", 0, 0), 0) << call;
        dlclose(bb); // the module still holds it
    }

    void TearDown() override
    {
        if (clear_ != nullptr)
            clear_();
        ModuleTest::TearDown();
    }

    // Runs the loop n times; checks the counts, the log lines and that
    // memory and descriptors are as before.
    void long_run(int n)
    {
        // A first short run takes what the loop keeps for good (interned
        // texts, table sizes, the trace file's stream).
        ASSERT_EQ(eval("run_loop(100)"), "100, 100");
        clear_trace();
        const int fds = open_descriptors();
        const long heap = heap_blocks();
        const std::string lua_kib = eval("collectgarbage('count')");
        const size_t log_before = log_text().size();

        const std::string n_text = std::to_string(n);
        EXPECT_EQ(eval("run_loop(" + n_text + ")"), n_text + ", " + n_text);

        EXPECT_EQ(open_descriptors(), fds);
        EXPECT_LE(heap_blocks(), heap + 16) << "blocks in use before: " << heap;
        EXPECT_LT(std::stod(eval("collectgarbage('count')")), std::stod(lua_kib) + 256)
            << "the Lua state held " << lua_kib << " KiB before";
#ifdef LUADSL_LEAK_CHECK
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found unreachable memory";
#endif
        // One log line per failed status call, and no other.
        const std::string log = log_text().substr(log_before);
        size_t lines = 0;
        for (char c : log)
            lines += c == '\n';
        EXPECT_EQ(lines, static_cast<size_t>(n));
        EXPECT_TRUE(trace_of("dsl_utils_system_exec_program").empty());
    }

    void (*clear_)() = nullptr;
};

} // namespace

TEST_F(Resources, HundredThousandRefusedAndFailedCallsLeaveNothingBehind)
{
    fail_every_status_call();
    long_run(100000);
}

TEST_F(Resources, HundredThousandFailedCallsServedFromFilesLeaveNothingBehind)
{
    // The stand-in reads each call's .rc file: it too keeps no descriptor.
    for (const char *call : k_status_calls)
        put_rc(call, 0);
    long_run(100000);
}

TEST_F(Resources, HundredThousandCallsWithoutAStatusHandleLeaveNothingBehind)
{
    setenv("LIBBB_SIM_OPEN", "fail", 1);
    restart();
    ASSERT_EQ(exec(k_loop), "");
    // Every status call meets the NULL handle and fails, but the bonding
    // query, which builds from its prepared record without a call: a tenth
    // of the loop's failing calls give a table and no log line.
    EXPECT_NE(eval("luadsl.getBondedInfo(1, 'US')"), "{}");
    ASSERT_EQ(eval("run_loop(100)"), "100, 90");
    const size_t log_before = log_text().size();
    const int fds = open_descriptors();
    EXPECT_EQ(eval("run_loop(100000)"), "100000, 90000");
    EXPECT_EQ(open_descriptors(), fds);
#ifdef LUADSL_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found unreachable memory";
#endif
    const std::string log = log_text().substr(log_before);
    size_t lines = 0;
    for (char c : log)
        lines += c == '\n';
    EXPECT_EQ(lines, 90000u);
}

// ---- a log that cannot be written ------------------------------------------------

namespace {

// Every function's result for these calls, as one text per call.
// clang-format off
const char *const k_calls[] = {
    "luadsl.getOverviewStatus(1, 'DS')", "luadsl.getOverviewStatus(2, 'US')", "luadsl.getBondedInfo(1, 'US')",
    "luadsl.getNegotiatedValues()",      "luadsl.getErrorCounters()",         "luadsl.getSpectrum(1, 'DS')",
    "luadsl.getSpectrum(1, 'US')",       "luadsl.getLongTimeStats(1, 'DS')",  "luadsl.getEquipmentInfo(1, 'US')",
    "luadsl.getDrDsl(1, 'US')",          "luadsl.getSmartDsl(1, 'DS')",       "luadsl.getDpmStatus('CRNT')",
    "luadsl.getDpmStatus('LAST')",       "luadsl.getDpmStatus('UI_CTRL_STATE')", "luadsl.getDpmStatus('UI_ERROR')",
    "luadsl.setDpmStatus('UI_CTRL_CMD', 'stop')", "luadsl.getOverviewStatus(1, 'USB')", "luadsl.setPsdMode(1)",
};
// clang-format on

} // namespace

TEST_F(Resources, LogOnAFullDeviceChangesNoResult)
{
    FILE **stream = sym<FILE **>("g_lib_lua_dsl_LoggingFD");
    FILE *const saved = *stream;
    FILE *full = fopen("/dev/full", "a");
    ASSERT_NE(full, nullptr);

    // The built-in line answers every call; with an unknown profile every
    // status call fails and logs.
    use_builtin_line();
    for (const char *profile : {"", "no-such-profile"}) {
        setenv("LIBBB_SIM_PROFILE", profile, 1);
        std::vector<std::string> expected;
        for (const char *call : k_calls)
            expected.push_back(eval(call));

        const int fds = open_descriptors();
        *stream = full;
        for (int round = 0; round < 3; ++round) // also after the stream has failed
            for (size_t i = 0; i < expected.size(); ++i)
                EXPECT_EQ(eval(k_calls[i]), expected[i]) << k_calls[i] << " with profile '" << profile << "'";
        *stream = saved;
        EXPECT_EQ(open_descriptors(), fds);
    }
    EXPECT_NE(ferror(full), 0) << "the failing calls wrote to the full device";
    fclose(full);
    // The log it had before works on.
    clear_trace();
    EXPECT_EQ(eval("luadsl.getDrDsl(1, 'US')"), "{}");
    EXPECT_NE(log_text().find("[MAIN][ERR]dr dsl failed\n"), std::string::npos);
}

// ---- Lua running out of memory ---------------------------------------------------

namespace {

// Lua's allocator, with a countdown: once it reaches zero every request for
// more memory fails, as when the UI process runs out of it.
struct FailingAllocator {
    lua_Alloc real = nullptr;
    void *real_ud = nullptr;
    long countdown = -1; // -1: never fail
    long failures = 0;
};

void *failing_alloc(void *ud, void *ptr, size_t osize, size_t nsize)
{
    auto *a = static_cast<FailingAllocator *>(ud);
    if (nsize > osize && a->countdown >= 0) {
        if (a->countdown == 0) {
            ++a->failures;
            return nullptr;
        }
        --a->countdown;
    }
    return a->real(a->real_ud, ptr, osize, nsize);
}

} // namespace

TEST_F(Resources, RunningOutOfMemoryAnywhereRaisesTheMemoryErrorAndLeaksNothing)
{
    // Each call with its n-th allocation failing, for every n until the call
    // gets through: the call raises Lua's memory error (or gets through),
    // the stack is as before, and nothing outside Lua stays allocated, above
    // all no localized text.
    use_builtin_line();
    // clang-format off
    const char *const calls[] = {
        "luadsl.getOverviewStatus(1, 'DS')", "luadsl.getBondedInfo(1, 'US')",   "luadsl.getNegotiatedValues()",
        "luadsl.getErrorCounters()",         "luadsl.getSpectrum(1, 'DS')",     "luadsl.getLongTimeStats(1, 'US')",
        "luadsl.getEquipmentInfo(1, 'US')",  "luadsl.getDrDsl(1, 'US')",        "luadsl.getSmartDsl(1, 'DS')",
        "luadsl.getDpmStatus('CRNT')",       "luadsl.getDpmStatus('UI_ERROR')", "luadsl.setDpmStatus('UI_CTRL_CMD', 'stop')",
        "luadsl.getOverviewStatus(1, 'USB')", "luadsl.setPsdMode('Normal')",
    };
    // clang-format on
    FailingAllocator a;
    a.real = lua_getallocf(L, &a.real_ud);
    lua_setallocf(L, failing_alloc, &a);
    // One sweep first: what Lua keeps for good (interned texts, table and
    // stack sizes) is then there before the heap is measured.
    long heap = 0;
    for (int sweep = 0; sweep < 3; ++sweep) {
        for (const char *call : calls) {
            const std::string chunk = std::string("return ") + call;
            for (long n = 0;; ++n) {
                ASSERT_LT(n, 100000) << call;
                ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=test"), 0);
                a.countdown = n;
                const int status = lua_pcall(L, 0, LUA_MULTRET, 0);
                a.countdown = -1;
                if (status == 0 || status == LUA_ERRRUN) { // through, or its own argument error
                    lua_settop(L, 0);
                    break;
                }
                ASSERT_EQ(status, LUA_ERRMEM) << call << " with allocation " << n
                                              << " failing: " << (lua_isstring(L, -1) ? lua_tostring(L, -1) : "");
                ASSERT_EQ(lua_gettop(L), 1) << call;
                EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
                lua_settop(L, 0);
            }
        }
        lua_gc(L, LUA_GCCOLLECT, 0);
        if (sweep == 0)
            heap = heap_blocks();
        else
            EXPECT_EQ(heap_blocks(), heap) << "blocks in use after sweep " << sweep;
    }
    EXPECT_GT(a.failures, 100);
    lua_setallocf(L, a.real, a.real_ud);
#ifdef LUADSL_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found unreachable memory";
#endif
}

// ---- the DSL monitor ---------------------------------------------------------------

namespace {

// Checks made in the child that runs setPsdMode; a failed one ends it with
// its line number as the exit status.
#define CHILD_CHECK(cond)                                              \
    do {                                                               \
        if (!(cond)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            _exit(__LINE__ % 200 + 1);                                 \
        }                                                              \
    } while (0)

constexpr int k_no_namespace = 250;

bool no_child_left()
{
    errno = 0;
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

bool gone(pid_t pid) { return pid > 0 && kill(pid, 0) == -1 && errno == ESRCH; }

pid_t read_pid(const std::string &path) { return static_cast<pid_t>(atoi(read_file(path).c_str())); }

void write_program(const char *path, const std::string &body)
{
    FILE *f = fopen(path, "w");
    CHILD_CHECK(f != nullptr);
    fprintf(f, "#!/bin/sh\n%s\n", body.c_str());
    CHILD_CHECK(fclose(f) == 0);
    CHILD_CHECK(chmod(path, 0755) == 0);
}

} // namespace

TEST_F(Resources, DslMonitorLeavesNoProcessAndNoDescriptorAlsoPastItsLimit)
{
    SKIP_WITHOUT_NAMESPACES();
    SKIP_UNDER_EMULATION("a private mount namespace over /usr/sbin");
    const std::string dir = dir_;
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A program of this test's own at /usr/sbin/dsl_monitor, seen by
        // this process only.
        std::string why = luadsl_test::enter_private_mount_namespace();
        if (why.empty() && mount("tmpfs", "/usr/sbin", "tmpfs", 0, "mode=0755") != 0)
            why = std::string("a tmpfs over /usr/sbin: ") + strerror(errno);
        if (!why.empty()) {
            FILE *f = fopen((dir + "/no-namespace").c_str(), "w");
            if (f != nullptr) {
                fputs(why.c_str(), f);
                fclose(f);
            }
            _exit(k_no_namespace);
        }
        const char *const monitor = "/usr/sbin/dsl_monitor";
        const int fds = open_descriptors();
        struct timespec start;

        // Quick programs: what they exit with does not matter.
        for (const char *body : {"exit 0", "exit 3", "kill -KILL $$"}) {
            write_program(monitor, body);
            clock_gettime(CLOCK_MONOTONIC, &start);
            CHILD_CHECK(exec("luadsl.setPsdMode('force quiet')") == "");
            CHILD_CHECK(seconds_since(start) < 5);
            CHILD_CHECK(no_child_left());
            CHILD_CHECK(open_descriptors() == fds);
        }
        // One that cannot run.
        CHILD_CHECK(chmod(monitor, 0644) == 0);
        CHILD_CHECK(exec("luadsl.setPsdMode('normal')") == "");
        CHILD_CHECK(no_child_left());
        CHILD_CHECK(open_descriptors() == fds);

        // One that hangs, with a process of its own that holds the output
        // open: both end at the limit of 10 s.
        write_program(monitor, "echo $$ > '" + dir + "/pid'\nsleep 600 &\necho $! > '" + dir + "/grandchild'\nwait");
        clock_gettime(CLOCK_MONOTONIC, &start);
        CHILD_CHECK(exec("luadsl.setPsdMode('freeze showtime')") == "");
        const double took = seconds_since(start);
        CHILD_CHECK(took >= 9.5);
        CHILD_CHECK(took < 15);
        CHILD_CHECK(no_child_left());
        CHILD_CHECK(gone(read_pid(dir + "/pid")));
        const pid_t grandchild = read_pid(dir + "/grandchild");
        CHILD_CHECK(grandchild > 0);
        // Its grandchild was killed with it and is reaped by whoever adopts it.
        for (int i = 0; i < 200 && !gone(grandchild); ++i) {
            const std::string stat = read_file("/proc/" + std::to_string(grandchild) + "/stat");
            const size_t paren = stat.rfind(')');
            if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z')
                break;
            usleep(10000);
        }
        CHILD_CHECK(gone(grandchild) ||
                    read_file("/proc/" + std::to_string(grandchild) + "/stat").find(") Z") != std::string::npos);
        CHILD_CHECK(open_descriptors() == fds);
        CHILD_CHECK(trace_of("dsl_utils_system_exec_program").size() == 5);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended with status " << status;
    if (WEXITSTATUS(status) == k_no_namespace)
        GTEST_SKIP() << "no private mount namespace with a tmpfs over /usr/sbin here: "
                     << read_file(dir + "/no-namespace");
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a check failed in the child (see its message above)";
    EXPECT_EQ(access("/usr/sbin/dsl_monitor", F_OK), -1) << "the program was this test's own";
}
