// btrutil: the operator's utility for record-manager files (the commands: btrutil_cli.h).
#include "operator/btrutil_cli.h"
#include "platform/host.h"

int main(int argc, char** argv) {
    platform_catch_bus_error();  // its data files are read through memory maps
    const int status = btrutil_run(argc, argv);
    recmgr_stop();
    return status;
}
