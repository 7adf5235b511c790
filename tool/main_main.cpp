// The run-time start-up: checks the machine's settings, loads the record manager, calls the
// tool, ends the process.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"
#include "platform/machine.h"
#include "recmgr/recmgr.h"
#include "tool/tool.h"
#include "util/start.h"

int main(int argc, char** argv) {
    util_start();  // the fatal handler's clock and key wait
    // A setting that would make the run misleading (a clock that cannot be read, a screen
    // that cannot be chosen) stops it before anything happens.
    if (const char* problem = platform_settings_problem()) {
        std::fprintf(stderr, "vuqmhsfx: %s\n", problem);
        return 2;
    }
    // VUQ_RECORD_MANAGER=off starts without the record manager, as on a machine where
    // the operator forgot to load it.
    const char* rm = std::getenv("VUQ_RECORD_MANAGER");
    if (!(rm && std::strcmp(rm, "off") == 0)) recmgr_install();
    platform_exit(tool_main(argc, argv));
}
