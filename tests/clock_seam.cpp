// The test executables define gettimeofday themselves (and export it), so the
// module's clock reads come here: real time by default, a fixed time or a
// failing clock when a test asks for it. The shipped module is unchanged.
// time() likewise, for the stand-ins' simulated line (its hourly slots
// follow the local clock).
#include <dlfcn.h>
#include <errno.h>
#include <sys/time.h>

#include "harness.h"

namespace {
enum class Mode { real, fixed, fail };
Mode g_mode = Mode::real;
time_t g_fixed = 0;
bool g_time_fixed = false;
time_t g_time = 0;
} // namespace

void clock_seam_real()
{
    g_mode = Mode::real;
    g_time_fixed = false;
}
void clock_seam_time_fixed(time_t seconds)
{
    g_time_fixed = true;
    g_time = seconds;
}
void clock_seam_fixed(time_t seconds)
{
    g_mode = Mode::fixed;
    g_fixed = seconds;
}
void clock_seam_fail() { g_mode = Mode::fail; }

extern "C" __attribute__((visibility("default"))) int gettimeofday(struct timeval *__restrict tv,
                                                                   void *__restrict tz) noexcept
{
    using real_fn = int (*)(struct timeval *, void *);
    static real_fn real = reinterpret_cast<real_fn>(dlsym(RTLD_NEXT, "gettimeofday"));
    switch (g_mode) {
    case Mode::fail: errno = EFAULT; return -1;
    case Mode::fixed:
        tv->tv_sec = g_fixed;
        tv->tv_usec = 123456;
        return 0;
    case Mode::real: break;
    }
    return real(tv, tz);
}

extern "C" __attribute__((visibility("default"))) time_t time(time_t *out) noexcept
{
    using real_fn = time_t (*)(time_t *);
    static real_fn real = reinterpret_cast<real_fn>(dlsym(RTLD_NEXT, "time"));
    if (!g_time_fixed)
        return real(out);
    if (out != nullptr)
        *out = g_time;
    return g_time;
}
