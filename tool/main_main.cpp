// The run-time start-up: loads the record manager, calls the tool, ends the process.
#include <cstdlib>
#include <cstring>

#include "platform/machine.h"
#include "recmgr/recmgr.h"
#include "tool/tool.h"

int main(int argc, char** argv) {
    // VUQ_RECORD_MANAGER=off starts without the record manager, as on a machine where
    // the operator forgot to load it.
    const char* rm = std::getenv("VUQ_RECORD_MANAGER");
    if (!(rm && std::strcmp(rm, "off") == 0)) recmgr_install();
    platform_exit(tool_main(argc, argv));
}
