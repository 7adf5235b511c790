// The command line and the run driver. (Not yet built.)
#include "tool/tool.h"

int tool_main(int, char**) { return 0; }
