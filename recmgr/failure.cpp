/*
 * Keeps one failure record for the whole process, which recmgr_fail fills and recmgr_failure_clear
 * empties.
 */
#include "recmgr/failure.h"

#include <utility>

namespace {

RecmgrFailure& last() {
    static RecmgrFailure* f = new RecmgrFailure;  // never destroyed: exit hooks may still fail
    return *f;
}

}  // namespace

int recmgr_fail(int status, const char* place, std::string why) {
    RecmgrFailure& f = last();
    // The first failure with a why stays until cleared, so callers further out cannot overwrite
    // it.
    if (f.status == 0 || f.why.empty()) {
        f.status = status;
        f.place = place ? place : "";
        f.why = std::move(why);
    }
    return status;
}

void recmgr_failure_clear() {
    RecmgrFailure& f = last();
    f.status = 0;
    f.place = "";
    f.why.clear();
}

const RecmgrFailure& recmgr_failure() {
    return last();
}
