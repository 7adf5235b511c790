// btrutil: the operator's utility for record-manager files (the commands: btrutil_cli.h).
#include "operator/btrutil_cli.h"

int main(int argc, char** argv) {
    const int status = btrutil_run(argc, argv);
    recmgr_stop();
    return status;
}
