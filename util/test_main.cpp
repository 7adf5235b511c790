// The start of the test programs above the fatal handler's floor: the handler's hooks
// registered as a program's start registers them (util/start.h), then GoogleTest's own run.
#include <gtest/gtest.h>

#include "util/start.h"

int main(int argc, char** argv) {
    util_start();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
