// The command line and the run driver: one option in the first argument, or the usage text.
#include "tool/tool.h"

#include <initializer_list>

#include "screen/print.h"
#include "util/text.h"

namespace {

// The usage text: seven lines, printed when the first argument is no known option. It
// opens no file, allocates nothing and needs no record manager.
void tool_usage() {
    scr_print("VUQMHSFX : Usage VUQMHSFX /GO, generates a VUQMHS.DAT file that can be\n");
    scr_print("           used to replace PEVMHS.DAT.  This may take awhile on systems\n");
    scr_print("           with large PEVMSG.DAT files.\n");
    scr_print("\n");
    scr_print("           Requires PEVMSG.DAT, PEVMHSM.DAT, PEVMHS.DAT, and VUQMHS.DAT\n");
    scr_print("           available in the current directory.  Btrieve must already\n");
    scr_print("           be loaded.  (Create VUQMHS.DAT by 'copy pevmhs.vir vuqmhs.dat')\n");
}

// 1 when arg is one of the four options, compared without regard to case.
bool tool_is_option(const char* arg) {
    for (const char* option : {"/GO", "/COMPARE", "/TIME", "/INDEX"})
        if (text_same_nocase(arg, option)) return true;
    return false;
}

}  // namespace

int tool_main(int argc, char** argv) {
    if (argc < 2 || !tool_is_option(argv[1])) {
        tool_usage();
        return 0;
    }
    return tool_run(argv[1]);
}
