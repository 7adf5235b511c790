// The engine's dispatch. (Interim: every operation answers 1 until the engine lands.)
#include "recmgr/engine.h"

int16_t recmgr_call(RecmgrCall&) { return kStatusInvalidOperation; }
