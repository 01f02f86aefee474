// Module frame: loading, registration, the log and the Lua error channel.
#include "harness.h"

using Frame = ModuleTest;

TEST_F(Frame, LoadRegistersTableAndReturnsIt)
{
    EXPECT_EQ(require_results_, 1);
    EXPECT_EQ(eval("type(luadsl)"), "\"table\"");
    EXPECT_EQ(eval("package.loaded.luadsl == luadsl"), "true");
}
