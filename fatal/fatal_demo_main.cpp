// fatal_demo: ends in the fatal-error handler, to see the alarm box at a terminal or in a
// transcript. "fatal_demo error" reports a record-manager failure (exit 90), "fatal_demo
// memory" takes the out-of-memory path (waits for a key, exit 90), "fatal_demo nested" a
// second report after a resume (exit 80).
#include <cstring>

#include "fatal/fatal.h"
#include "fatal/mem.h"
#include "platform/machine.h"
#include "screen/print.h"
#include "util/start.h"

int main(int argc, char** argv) {
    util_start();  // the handler's clock and key wait, as in every program
    const char* what = argc > 1 ? argv[1] : "error";
    scr_print("fatal_demo: %s\n", what);
    if (std::strcmp(what, "memory") == 0) mem_alloc(0);
    if (std::strcmp(what, "nested") == 0) {
        fatal_recover([] { fatal_error("FIRST REPORT %d", 1); });
        fatal_error("SECOND REPORT %d", 2);
    }
    if (std::strcmp(what, "error") == 0)
        fatal_error("BTRIEVE %s ON FILE \"%s\"", "OPEN ERROR 12", "pevmsg.dat");
    scr_print("usage: fatal_demo error|memory|nested\n");
    platform_exit(2);
}
