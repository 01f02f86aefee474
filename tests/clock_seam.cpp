// The test executables define gettimeofday themselves (and export it), so the
// module's clock reads come here: real time by default, a fixed time or a
// failing clock when a test asks for it. The shipped module is unchanged.
#include <dlfcn.h>
#include <errno.h>
#include <sys/time.h>

#include "harness.h"

namespace {
enum class Mode { real, fixed, fail };
Mode g_mode = Mode::real;
time_t g_fixed = 0;
} // namespace

void clock_seam_real() { g_mode = Mode::real; }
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
