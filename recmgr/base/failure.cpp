// The record manager's last failure: the one record of it, and its text for messages.
#include "recmgr/base/failure.h"

#include <string>
#include <utility>

namespace {

RecmgrFailure& last() {
    static RecmgrFailure* f = new RecmgrFailure;  // never destroyed: exit hooks may still fail
    return *f;
}

}  // namespace

int recmgr_fail(int status, const char* place, std::string why) {
    RecmgrFailure& f = last();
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

std::string recmgr_failure_text() {
    const RecmgrFailure& f = last();
    if (f.status == 0 || (f.why.empty() && !*f.place)) return "";
    if (!*f.place) return f.why;
    if (f.why.empty()) return std::string("in ") + f.place;
    return f.why + " (in " + f.place + ")";
}
