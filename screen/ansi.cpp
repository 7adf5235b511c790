// The escape-sequence interpreter. (Interpretation never switches on yet: both hooks pass.)
#include "screen/ansi.h"

bool scr_ansi_consume(uint8_t, ScreenPos&) { return false; }

void scr_ansi_narrow_region() {}
