// The record manager's last failure: why it failed and the place that found it, kept until
// the next call (as a database library keeps its last error message). Every module of the
// engine that refuses a call or meets damage records it here as it returns the status, so
// that the programs above can show it without opening anything again.
#pragma once

#include <string>

struct RecmgrFailure {
    int status = 0;           // the status the failure returned (0: none since the last clear)
    const char* place = "";   // the function or step that found it, a static text
    std::string why;          // what was wrong, in the words a user reads ("" when unknown)
};

// Records a failure and returns `status`, for `return recmgr_fail(kStatusIoError, "place",
// "why");`. A later failure in the same call replaces an earlier one only when the earlier
// one has no `why`: the first explanation found is the one kept.
int recmgr_fail(int status, const char* place, std::string why);
// Forgets the last failure (each call through recmgr_call starts with this).
void recmgr_failure_clear();
// The last failure recorded since the last clear.
const RecmgrFailure& recmgr_failure();
// The last failure as one text for a message: "WHY (in PLACE)", "in PLACE" without a why,
// "" when none is recorded. The Last Failure operation (platform/recmgr_contract.h) returns it.
std::string recmgr_failure_text();
