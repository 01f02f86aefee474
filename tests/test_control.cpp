// setPsdMode and setDpmStatus through the loaded module; the stand-in program
// runner through its exported function; the stand-in DSL monitor program.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

// This name opens every trace line expected from the runner, so it serves both as the key given to
// trace_of and as the start of the expected text.
const char *const kRunnerTrace = "dsl_utils_system_exec_program";

// Keeps empty fields, so "a\t\tb" gives three fields and an empty line gives one empty field. An
// empty argument in a trace line is therefore still counted.
std::vector<std::string> split_tabs(const std::string &line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        // On the last field tab is npos, and npos - start is at least as long as what remains, so
        // substr takes the rest of the line.
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// The nanosecond part may be negative and is added as it is: from 1.9 s to 2.1 s gives 1 + (-0.8)
// = 0.2. This relies on tv_nsec being signed.
double seconds_since(const struct timespec &start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

struct timespec monotonic_now()
{
    struct timespec now;
    // The monotonic clock does not jump when the wall clock is set, so the time limits checked
    // below stay meaningful.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// True once `pid` no longer runs: gone, or a zombie left to its new parent.
bool process_ended(pid_t pid, double wait_seconds)
{
    const struct timespec start = monotonic_now();
    for (;;) {
        // Signal 0 delivers nothing and only tests whether the pid exists. A failure other than
        // ESRCH, such as EPERM, means the process is still there.
        if (kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        // The stat line looks like "42 (sleep) S 1 ...". The command name may itself contain
        // spaces or brackets, so the state letter is found from the last ')' and not by counting
        // fields.
        size_t close_paren = stat.rfind(')');
        // If the process vanishes between the two probes there may be no text to parse; the loop
        // then goes on and the next kill settles it.
        if (close_paren != std::string::npos && close_paren + 2 < stat.size() &&
            (stat[close_paren + 2] == 'Z' || stat[close_paren + 2] == 'X'))
            return true;
        // Tested after the probes, so even a wait of zero looks at the process once.
        if (seconds_since(start) > wait_seconds)
            return false;
        usleep(10000);
    }
}

} // namespace

// ---- setPsdMode ----------------------------------------------------------------

using PsdMode = ModuleTest;

TEST_F(PsdMode, EachModeWordReachesTheRunnerAsOneElementAndNothingIsReturned)
{
    const char *const modes[] = {"normal", "freeze showtime", "force quiet"};
    for (const char *mode : modes) {
        clear_trace();
        // select('#', ...) counts the returned values, so "0" means nothing at all came back,
        // which is different from a returned nil.
        EXPECT_EQ(eval(std::string("select('#', luadsl.setPsdMode('") + mode + "'))"), "0") << mode;
        std::vector<std::string> calls = trace_of(kRunnerTrace);
        ASSERT_EQ(calls.size(), 1u) << mode;
        EXPECT_EQ(calls[0], std::string(kRunnerTrace) + "\t/usr/sbin/dsl_monitor\t--psdtool\t" + mode + "\t10");
        // The fifth field is the trace name itself. A mode with a space, such as "freeze
        // showtime", must stay one field; passed on as two arguments it would make six.
        EXPECT_EQ(split_tabs(calls[0]).size(), 5u) << "program, two arguments, the limit: " << calls[0];
    }
    // The fixed program is not installed here; the module does not notice.
    EXPECT_EQ(access("/usr/sbin/dsl_monitor", F_OK), -1);
    EXPECT_EQ(log_text(), "");
}

// The comparison is exact: case, outer blanks, doubled blanks and a prefix of a valid word all
// matter. The refused text is repeated in the message up to its first NUL, which is why 'normal\0'
// is shown as "normal".
TEST_F(PsdMode, OtherWordsAreRefusedWithTheGivenText)
{
    struct Case {
        const char *arg;
        const char *shown;
        // clang-format off
    } cases[] = {
        {"'Normal'", "Normal"},
        {"'NORMAL'", "NORMAL"},
        {"'normal '", "normal "},
        {"' normal'", " normal"},
        {"'freeze  showtime'", "freeze  showtime"},
        {"'freeze'", "freeze"},
        {"'force_quiet'", "force_quiet"},
        {"''", ""},
        {"1", "1"}, // numbers pass the string test
        {"'normal\\0'", "normal"}, // longer than the word, though it prints the same
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(eval(std::string("luadsl.setPsdMode(") + c.arg + ")"),
                  std::string("error: Error parsing arguments: invalid_mode=") + c.shown + "!\n")
            << c.arg;
    // Refusal comes before the runner is called, so not one of the cases above may leave a trace
    // line.
    EXPECT_TRUE(trace_of(kRunnerTrace).empty());
}

// The count is of arguments passed, so an explicit nil in second place still makes two and gives
// the count error, while a lone nil passes the count and fails on its type.
TEST_F(PsdMode, ArgumentCountAndType)
{
    struct Case {
        const char *args;
        const char *error;
    } cases[] = {
        {"", "error: Wrong number of arguments!\n"},
        {"'normal', 'normal'", "error: Wrong number of arguments!\n"},
        {"'normal', nil", "error: Wrong number of arguments!\n"},
        {"{}", "error: Argument must be a string!\n"},
        {"true", "error: Argument must be a string!\n"},
        {"nil", "error: Argument must be a string!\n"},
        {"print", "error: Argument must be a string!\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval(std::string("luadsl.setPsdMode(") + c.args + ")"), c.error) << c.args;
    EXPECT_TRUE(trace_of(kRunnerTrace).empty());
}

TEST_F(PsdMode, RefusedCallsLeaveNoHeapBehind)
{
    // Each refused call raises after the text was looked at; nothing it took
    // may stay allocated. A copy per call would show as ~ 32 bytes or more
    // times the number of calls.
    const int calls = 20000;
    // A warm-up round, so that memory taken once on first use is already counted in the first
    // reading. The full collection removes Lua garbage, which would otherwise look like growth.
    ASSERT_EQ(exec("for i = 1, 200 do pcall(luadsl.setPsdMode, 'Normal mode, please') end collectgarbage('collect')"),
              "");
    // uordblks is the number of bytes malloc has handed out and not got back, so freed blocks kept
    // by the allocator do not count.
    const size_t before = mallinfo2().uordblks;
    ASSERT_EQ(exec("for i = 1, " + std::to_string(calls) +
                   " do pcall(luadsl.setPsdMode, 'Normal mode, please') end collectgarbage('collect')"),
              "");
    const size_t after = mallinfo2().uordblks;
    // 64 KiB over 20000 calls allows about 3 bytes per call, while a lost 32-byte block per call
    // would add 640000 bytes. The margin is added to the first reading because the values are
    // unsigned and the heap may also shrink.
    EXPECT_LT(after, before + 64 * 1024) << "heap grew by " << (after - before) << " bytes";
}

// ---- setDpmStatus --------------------------------------------------------------

using DpmCommand = ModuleTest;

// Both words are matched without regard to case, but the result keeps the caller's spelling:
// 'sTaRt' comes back as "sTaRt", not in lower case.
TEST_F(DpmCommand, ValidCommandsComeBackAsWritten)
{
    struct Case {
        const char *args;
        const char *result;
        // clang-format off
    } cases[] = {
        {"'UI_CTRL_CMD', 'start'", "\"start\""},
        {"'UI_CTRL_CMD', 'stop'", "\"stop\""},
        {"'UI_CTRL_CMD', 'default'", "\"default\""},
        {"'ui_ctrl_cmd', 'Default'", "\"Default\""},
        {"'Ui_Ctrl_Cmd', 'STOP'", "\"STOP\""},
        {"'UI_CTRL_CMD', 'sTaRt'", "\"sTaRt\""},
    };
    // clang-format on
    for (const Case &c : cases) {
        EXPECT_EQ(eval(std::string("luadsl.setDpmStatus(") + c.args + ")"), c.result) << c.args;
        EXPECT_EQ(eval(std::string("select('#', luadsl.setDpmStatus(") + c.args + "))"), "1") << c.args;
    }
    EXPECT_TRUE(trace().empty()) << "no component is called";
}

// A wrong count, a wrong type and an unknown word all end in the same message with rc=1, so a
// caller cannot tell them apart. Matching covers the whole string: a prefix, a trailing blank or a
// trailing NUL is refused.
TEST_F(DpmCommand, AnyFaultRaisesTheArgumentError)
{
    const char *const cases[] = {
        "'UI_CTRL_CMD', 'restart'",
        "'UI_CTRL_CMD'",
        "'UI_CTRL_STATE', 'start'",
        "",
        "'UI_CTRL_CMD', 'start', 'stop'",
        "'UI_CTRL_CMD ', 'start'",
        "'UI_CTRL_CMD', 'start '",
        "'UI_CTRL_CMD', ''",
        "'', 'start'",
        "'UI_CTRL_CMD', 'st'",
        "'UI_CTRL_CMD', 'start\\0'",
        "'UI_CTRL_CMD', 1",
        "'UI_CTRL_CMD', {}",
        "'UI_CTRL_CMD', true",
        "'UI_CTRL_CMD', nil",
        "{}, 'start'",
        "1, 'start'",
        "'start', 'UI_CTRL_CMD'",
    };
    for (const char *args : cases)
        EXPECT_EQ(eval(std::string("luadsl.setDpmStatus(") + args + ")"), "error: Error parsing arguments: rc=1!\n")
            << args;
    EXPECT_TRUE(trace().empty());
}

// Calls through the C API so that the stack itself can be checked. The luadsl table stays at index
// 1 and lua_pcall replaces the function and its two arguments with the results, so a top of 2
// means exactly one result, at index 2.
TEST_F(DpmCommand, ResultIsANewStringOnTopOfTheFirstArgument)
{
    lua_settop(L, 0);
    lua_getglobal(L, "luadsl");
    lua_getfield(L, -1, "setDpmStatus");
    lua_pushstring(L, "UI_CTRL_CMD");
    lua_pushstring(L, "Stop");
    ASSERT_EQ(lua_pcall(L, 2, LUA_MULTRET, 0), 0) << lua_tostring(L, -1);
    ASSERT_EQ(lua_gettop(L), 2);
    EXPECT_STREQ(lua_tostring(L, 2), "Stop");
    lua_settop(L, 0);
}

// ---- the program runner ------------------------------------------------------

class Runner : public ModuleTest {
protected:
    using run_fn = int (*)(char *const argv[], int timeout_seconds);

    // A failed assertion here skips the test body, but TearDown still runs; lib_ starts as null so
    // that TearDown can tell whether there is something to close.
    void SetUp() override
    {
        ModuleTest::SetUp();
        // RTLD_NOW resolves the library's functions at load time, so an unresolved one fails here
        // with a dlerror text and not in the middle of a test.
        lib_ = dlopen((stage() + "/lib/libdslutils.so.1").c_str(), RTLD_NOW);
        ASSERT_NE(lib_, nullptr) << dlerror();
        // The symbol is looked up by name, so the compiler cannot compare run_fn with the real
        // function; the two signatures must be kept in step by hand.
        run_ = reinterpret_cast<run_fn>(dlsym(lib_, "dsl_utils_system_exec_program"));
        ASSERT_NE(run_, nullptr);
    }
    // The library is closed before the base class cleans up, the reverse of the order in SetUp.
    // run_ must not be called after this.
    void TearDown() override
    {
        if (lib_ != nullptr)
            dlclose(lib_);
        ModuleTest::TearDown();
    }

    // Writes an executable /bin/sh script into the test directory.
    std::string script(const std::string &name, const std::string &body, mode_t mode = 0755)
    {
        std::string path = dir_ + "/" + name;
        FILE *f = fopen(path.c_str(), "w");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            fprintf(f, "#!/bin/sh\n%s\n", body.c_str());
            // Closing flushes the text, so the script is complete on disk before a test runs it.
            fclose(f);
        }
        // fopen creates files without execute permission and subject to the umask. chmod sets
        // exactly the mode asked for, also when a script of the same name is written again.
        chmod(path.c_str(), mode);
        return path;
    }

    // Takes the arguments by value because the vector needs writable char pointers. They point
    // into args, which lives until run_ returns; an empty string still yields a valid pointer to
    // its terminating NUL.
    int run(std::vector<std::string> args, int limit)
    {
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        return run_(argv.data(), limit);
    }

    // atoi gives 0 for empty or non-numeric text, so callers treat 0 as "no pid was written".
    pid_t read_pid(const std::string &name) { return static_cast<pid_t>(atoi(read_file(dir_ + "/" + name).c_str())); }

    void *lib_ = nullptr;
    run_fn run_ = nullptr;
};

TEST_F(Runner, ArgumentsArriveAsGivenWithoutAShellAndTheTraceComesFirst)
{
    std::string out = dir_ + "/args";
    // The script writes the argument count first and then one argument per line, so a split,
    // joined or expanded argument would change the file.
    std::string prog = script("args.sh", "printf '%s\\n' \"$#\" \"$@\" > '" + out + "'");
    EXPECT_EQ(run({prog, "--psdtool", "freeze showtime", "$(touch " + dir_ + "/pwned)", "a;b", "*", ""}, 5), 0);
    // Six arguments follow the program, and the last, empty one shows as the blank line at the
    // end.
    EXPECT_EQ(read_file(out), "6\n--psdtool\nfreeze showtime\n$(touch " + dir_ + "/pwned)\na;b\n*\n\n");
    EXPECT_EQ(access((dir_ + "/pwned").c_str(), F_OK), -1) << "no shell saw the vector";
    // In the trace the empty argument appears as two tabs in a row before the limit 5.
    EXPECT_EQ(trace_of(kRunnerTrace),
              std::vector<std::string>{std::string(kRunnerTrace) + "\t" + prog +
                                       "\t--psdtool\tfreeze showtime\t$(touch " + dir_ + "/pwned)\ta;b\t*\t\t5"});
}

// An exit code is passed through up to 255. Death by a signal is reported as 128 plus the signal
// number, as shells do, so SIGTERM (15) gives 143.
TEST_F(Runner, ResultIsTheProgramsExitStatus)
{
    struct Case {
        const char *body;
        int expected;
    } cases[] = {
        {"exit 0", 0},
        {"exit 7", 7},
        {"exit 255", 255},
        {"kill -TERM $$", 128 + SIGTERM},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run({script("status.sh", c.body)}, 5), c.expected) << c.body;
}

TEST_F(Runner, ProgramThatCannotStartIsAStatusNotACrash)
{
    // Mode 0644 has no execute bit, so the file exists but cannot be started.
    const std::string not_executable = script("plain.sh", "exit 0", 0644);
    struct Case {
        std::string program;
        // clang-format off
    } cases[] = {{"/nonexistent/dir/dsl_monitor"}, {dir_ + "/missing"}, {not_executable}, {dir_}, {""},
                 {"sh"}}; // no PATH search
    for (const Case &c : cases) {
        clear_trace();
        const struct timespec start = monotonic_now();
        EXPECT_EQ(run({c.program, "--psdtool", "normal"}, 10), -1) << c.program;
        // Far below the limit of 10 seconds: a failed start must be reported at once and not
        // waited out.
        EXPECT_LT(seconds_since(start), 2.0) << c.program;
        EXPECT_EQ(trace_of(kRunnerTrace),
                  std::vector<std::string>{std::string(kRunnerTrace) + "\t" + c.program + "\t--psdtool\tnormal\t10"});
        // waitpid gives -1 with ECHILD only when this process has no children. A child still
        // running would give 0, and an unreaped one its pid.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no child left behind";
        EXPECT_EQ(errno, ECHILD);
    }
    // A null vector is refused too, yet still traced, with just the name and the limit. back() is
    // used because the line of the last case is still in the trace.
    EXPECT_EQ(run_(nullptr, 10), -1);
    EXPECT_EQ(trace_of(kRunnerTrace).back(), std::string(kRunnerTrace) + "\t10");
}

TEST_F(Runner, ProgramPastTheLimitIsKilledAndReaped)
{
    // The lower bound shows that the program really got its time, with a tenth of a second of
    // slack; the upper bound leaves room for a slow machine. Zero and negative limits behave alike
    // and end the program at once.
    struct Case {
        int limit;
        double min_s;
        double max_s;
    } cases[] = {
        {1, 0.9, 3.0},
        {2, 1.9, 4.0},
        {0, 0.0, 1.0},  // no time at all
        {-5, 0.0, 1.0},
    };
    // clang-format on
    for (const Case &c : cases) {
        // exec keeps the shell's pid, so the number written beforehand is also that of the sleep.
        std::string prog = script("sleeper.sh", "echo $$ > '" + dir_ + "/pid'\nexec sleep 30");
        // With a limit of zero the script may be killed before it writes its pid. Without this
        // removal the pid of the previous case would be read instead.
        remove((dir_ + "/pid").c_str());
        const struct timespec start = monotonic_now();
        EXPECT_EQ(run({prog}, c.limit), -1) << c.limit;
        const double took = seconds_since(start);
        EXPECT_GE(took, c.min_s) << c.limit;
        EXPECT_LE(took, c.max_s) << c.limit;
        pid_t pid = read_pid("pid");
        // Zero means the script never got as far as writing its pid. It must not reach kill, where
        // pid 0 stands for the caller's whole process group.
        if (pid > 0) {
            // A zombie still answers kill(pid, 0), so ESRCH shows that the process was collected
            // as well as killed.
            EXPECT_EQ(kill(pid, 0), -1) << "killed and reaped: pid " << pid;
            EXPECT_EQ(errno, ESRCH);
        }
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no child left behind";
        EXPECT_EQ(errno, ECHILD);
    }
}

TEST_F(Runner, WhatTheProgramStartedEndsWithIt)
{
    // The background sleep is a grandchild of the test, and wait keeps the shell alive until the
    // limit. Killing the shell alone would leave the sleep running for 30 seconds.
    std::string prog = script("parent.sh", "sleep 30 &\necho $! > '" + dir_ + "/pid'\nwait");
    const struct timespec start = monotonic_now();
    EXPECT_EQ(run({prog}, 1), -1);
    EXPECT_LT(seconds_since(start), 3.0);
    pid_t grandchild = read_pid("pid");
    ASSERT_GT(grandchild, 0);
    // The grandchild is not ours to wait for, so its end is polled with a short allowance, and a
    // zombie counts as ended.
    EXPECT_TRUE(process_ended(grandchild, 2.0)) << "pid " << grandchild;
}

TEST_F(Runner, QuickProgramDoesNotWaitForTheLimit)
{
    const struct timespec start = monotonic_now();
    EXPECT_EQ(run({script("quick.sh", "exit 3")}, 30), 3);
    EXPECT_LT(seconds_since(start), 2.0);
}

TEST_F(Runner, NoDescriptorIsLeftOpenOrHandedOn)
{
    // A descriptor of the caller without close-on-exec.
    std::string marker = dir_ + "/caller-marker";
    // Opened without O_CLOEXEC, so a plain fork and exec would hand it to the program.
    int fd = open(marker.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    std::string listing = dir_ + "/fds";
    // $$ is the script's own shell, so the listing shows the descriptors that shell holds, each
    // resolved to the file behind it.
    std::string prog = script("fds.sh", "for f in /proc/$$/fd/*; do readlink \"$f\"; done > '" + listing + "'\nexit 0");
    // Counted with the marker already open, so the marker is part of both counts. The three runs
    // that follow cover a normal exit, a failed start and a kill at the limit.
    const int before = open_descriptors();
    EXPECT_EQ(run({prog}, 5), 0);
    EXPECT_EQ(run({dir_ + "/missing"}, 5), -1);
    EXPECT_EQ(run({script("sleeper.sh", "exec sleep 30")}, 1), -1);
    EXPECT_EQ(open_descriptors(), before);
    std::string seen = read_file(listing);
    // An empty listing would make the next check pass without proving anything.
    EXPECT_NE(seen, "");
    EXPECT_EQ(seen.find("caller-marker"), std::string::npos) << seen;
    close(fd);
}

TEST_F(Runner, ChildStartsWithDefaultSignalHandling)
{
    SKIP_UNDER_EMULATION(
        "qemu-user sometimes hands its own all-blocked host signal mask to a program that an "
        "emulated process execs, whatever mask the child set");
    // A caller that ignores SIGTERM and blocks SIGUSR1 does not hand that on.
    struct sigaction ignore = {};
    // An ignored signal stays ignored across exec, unlike one with a handler, and the blocked mask
    // is inherited too. The child therefore has to reset both before it execs.
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved_term = {};
    ASSERT_EQ(sigaction(SIGTERM, &ignore, &saved_term), 0);
    sigset_t usr1, saved_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr1, &saved_mask), 0);

    std::string out = dir_ + "/signals";
    // dd reads its own status: the mask and dispositions as the exec left them
    // (a shell would change its mask around its own forks).
    int rc = run({"/bin/dd", "if=/proc/self/status", "of=" + out, "status=none"}, 5);
    // The mask and the SIGTERM action belong to the whole test process, so they are put back
    // before any check that could leave the test early.
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    sigaction(SIGTERM, &saved_term, nullptr);

    EXPECT_EQ(rc, 0);
    std::string text = read_file(out);
    size_t blk = text.find("SigBlk:\t");
    size_t ign = text.find("SigIgn:\t");
    ASSERT_NE(blk, std::string::npos) << text;
    ASSERT_NE(ign, std::string::npos) << text;
    // The label with its tab is 8 characters long, followed by 16 hex digits. Zero means no signal
    // is blocked.
    EXPECT_EQ(std::stoull(text.substr(blk + 8, 16), nullptr, 16), 0u) << text;
    // Signal n is bit n - 1, so SIGTERM (15) is 0x4000. Just that bit is tested, since this test
    // sets no other signal to ignored.
    EXPECT_EQ(std::stoull(text.substr(ign + 8, 16), nullptr, 16) & (1ull << (SIGTERM - 1)), 0u) << text;
}

TEST_F(Runner, CallerIgnoringChildSignalsIsNotBlocked)
{
    // With SIGCHLD ignored the status cannot be collected; the runner still
    // returns at once for a quick program and at the limit for a slow one.
    struct sigaction ignore = {};
    // With SIGCHLD ignored the kernel discards ended children by itself, and waitpid then fails
    // with ECHILD instead of giving a status.
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved = {};
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
    struct timespec start = monotonic_now();
    int quick = run({script("quick.sh", "exit 3")}, 30);
    double quick_s = seconds_since(start);
    start = monotonic_now();
    int slow = run({script("slow.sh", "exec sleep 30")}, 1);
    double slow_s = seconds_since(start);
    // Restored before the checks, so that later tests can collect their children again.
    sigaction(SIGCHLD, &saved, nullptr);

    // Either the real status or -1 is accepted, because the child may be discarded before its
    // status can be read. What matters here is the time taken.
    EXPECT_TRUE(quick == 3 || quick == -1) << quick;
    EXPECT_LT(quick_s, 2.0);
    EXPECT_EQ(slow, -1);
    EXPECT_LT(slow_s, 3.0);
}

TEST_F(Runner, RunsTheStandInMonitor)
{
    EXPECT_EQ(run({stage() + "/sbin/dsl_monitor", "--psdtool", "freeze showtime"}, 10), 0);
    // The runner traces the same call under its own name; asking for "dsl_monitor" picks out the
    // line the program wrote itself.
    EXPECT_EQ(trace_of("dsl_monitor"), std::vector<std::string>{"dsl_monitor\t--psdtool\tfreeze showtime"});
    // The mode split into two arguments is refused with status 2, which shows why the runner has
    // to pass it as one element.
    EXPECT_EQ(run({stage() + "/sbin/dsl_monitor", "--psdtool", "freeze", "showtime"}, 10), 2);
}

// ---- the stand-in DSL monitor ------------------------------------------------

using Monitor = ModuleTest;

// Status 2 stands for every usage error. Refused calls print nothing on stdout, explain themselves
// on stderr along with the usage line, and leave no trace.
TEST_F(Monitor, AcceptsTheThreeModesAndRefusesEverythingElse)
{
    const std::string program = stage() + "/sbin/dsl_monitor";
    struct Case {
        const char *args; // shell words
        int status;
        const char *stdout_text;
        const char *stderr_part; // "" when nothing is expected on stderr
        const char *traced;      // trace line, or nullptr
    } cases[] = {
        {"--psdtool normal", 0, "PSD mode set: normal\n", "", "dsl_monitor\t--psdtool\tnormal"},
        {"--psdtool 'freeze showtime'", 0, "PSD mode set: freeze showtime\n", "",
         "dsl_monitor\t--psdtool\tfreeze showtime"},
        {"--psdtool 'force quiet'", 0, "PSD mode set: force quiet\n", "", "dsl_monitor\t--psdtool\tforce quiet"},
        {"--psdtool freeze showtime", 2, "", "unexpected argument: 'showtime'", nullptr},
        {"--psdtool Normal", 2, "", "unknown PSD mode: 'Normal'", nullptr},
        {"--psdtool 'normal '", 2, "", "unknown PSD mode: 'normal '", nullptr},
        {"--psdtool ''", 2, "", "unknown PSD mode: ''", nullptr},
        {"--psdtool", 2, "", "--psdtool needs a PSD mode", nullptr},
        {"", 2, "", "no option given", nullptr},
        {"--psd normal", 2, "", "unknown option: '--psd'", nullptr},
        {"normal", 2, "", "unknown option: 'normal'", nullptr},
    };
    for (const Case &c : cases) {
        clear_trace();
        const std::string err = dir_ + "/stderr";
        std::string out;
        // The line goes through a shell, so the quotes in args decide the word split: 'freeze
        // showtime' is one argument, without quotes it is two. stderr goes to its own file, which
        // keeps out to stdout alone.
        int status = run_command("'" + program + "' " + c.args + " 2>'" + err + "'", &out);
        EXPECT_EQ(status, c.status) << c.args;
        EXPECT_EQ(out, c.stdout_text) << c.args;
        std::string err_text = read_file(err);
        // The empty text needs its own branch: searching for "" succeeds in any string, so find
        // could not show that stderr stayed empty.
        if (*c.stderr_part == '\0') {
            EXPECT_EQ(err_text, "") << c.args;
        } else {
            EXPECT_NE(err_text.find(c.stderr_part), std::string::npos) << c.args << ": " << err_text;
            EXPECT_NE(err_text.find("usage: dsl_monitor --psdtool"), std::string::npos) << err_text;
        }
        if (c.traced != nullptr) {
            EXPECT_EQ(trace_of("dsl_monitor"), std::vector<std::string>{c.traced}) << c.args;
        } else {
            EXPECT_TRUE(trace_of("dsl_monitor").empty()) << c.args;
        }
    }
}

TEST_F(Monitor, WritesNoTraceWithoutTheVariable)
{
    // The child inherits the environment, so removing the variable here removes it for the program
    // too. Tracing is optional: the mode is still accepted and printed, and no trace file appears
    // in the test directory.
    unsetenv("LIBBB_SIM_TRACE");
    std::string out;
    EXPECT_EQ(run_command("'" + stage() + "/sbin/dsl_monitor' --psdtool normal", &out), 0);
    EXPECT_EQ(out, "PSD mode set: normal\n");
    EXPECT_EQ(access((dir_ + "/trace").c_str(), F_OK), -1);
}
