// The engine's dispatch: operation codes, position blocks and the handle table, the files
// shared between handles, and Open, Close, Create, Stat, Version, transactions, Stop, Reset.
//
// Position block (the caller's 128 bytes; the first 38 are cleared at Open, 8 are used):
//   OFFSET WIDTH MEANING
//   0      u32   kBlockMagic once Open has succeeded
//   4      u16   slot in the handle table
//   6      u16   the slot's generation at Open (a closed or reused slot no longer matches)
// A block that does not name an open handle gives 3.
//
// Choices where the published contract leaves room:
// - File names follow DOS: ended by a NUL or a blank, relative to the current directory,
//   '\\' separating folders, letter case ignored (platform/case_name.h): a name finds its
//   one spelling in its folder; a name with two or more spellings gives 11 on Open and
//   Create, recmgr_detail naming them. The C++ interface's names (whole_name) are the path
//   as given up to its NUL, blanks kept.
// - Open: any mode other than 0, -1, -2, -3, -4 gives 1; -1 and -3 behave as 0; -2 refuses
//   every change with 46; -4 gives 85 while the file is open elsewhere, in this process or
//   another (an advisory lock on the file: shared by every opener, exclusive for -4), and
//   makes other opens give 85. A file that cannot be written opens as if read-only.
//   A file that is not one of ours gives 30; so does a name that stands for something other
//   than a regular file (a FIFO, a device, a directory, a socket), at once, before anything
//   opens it (recmgr_detail says what it is). A symbolic link opens its target.
// - Create over a name that stands for something other than a regular file gives 11
//   (recmgr_detail says what it is), whatever the mode; through a symbolic link it makes
//   or replaces the link's target. A file it replaces keeps its owner, group and mode.
// - Create over a file that any process holds open gives 85 (this process: its own table;
//   another: the open lock). Key numbers other than -1 overwrite.
// - Stat writes a zero-length extension name (one NUL byte) into the key buffer; on 22
//   (buffer too small) nothing is written and the length stays as given.
// - A native file with an owner name (page 0 keeps its hash) needs one on Open, in the data
//   buffer (NUL-terminated, 1 to 8 characters, not all blanks): without it the Open gives 51,
//   or, where the file allows reading without the name, the handle may only read (46 on a
//   change). The hash's function is not known, so the name given cannot be compared with
//   it: a name of the right form is accepted.
// - Version answers 5.10, 'D'.
// - Lock biases are accepted and never block; Unlock and the owner, directory and index
//   operations answer 1.
// - Transactions span every open file; End logs each file's changes as one frame, so a
//   crash keeps or loses a file's part as a whole (not all files as one). A change that
//   fails halfway inside a transaction (a write or sync refused below it: 18 or 2) aborts
//   the transaction: every change it made is undone, every further Insert, Update or
//   Delete until its End or Abort gives 36, and End gives 74 (End turned into an Abort).
//   A change refused before it changed anything (5, 43, 10 ...) leaves it running.
// - A file is read through one transaction held from its first open to its last close:
//   changes that another process commits meanwhile are seen after a reopen. Another
//   process gets 85 when it tries to change a file this one has open, and already at its
//   Open while this one is changing it (its change log is there).
// - File flags are kept and reported by Stat; only variable length acts. Blank truncation
//   stores the record whole (the caller reads back what it wrote), a key-only file keeps
//   its records like any other, and Step works on it.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/case_name.h"
#include "recmgr/engine.h"
#include "recmgr/base/failure.h"
#include "recmgr/handle.h"
#include "recmgr/base/regular.h"
#include "recmgr/shadow.h"

namespace {

constexpr uint32_t kBlockMagic = 0x4B50524D;  // "MRPK"

struct Engine {
    std::vector<std::unique_ptr<Handle>> handles;  // slot -> handle
    std::vector<std::unique_ptr<Store>> stores;    // open files, shared by handles
    bool transaction = false;                      // Begin Transaction is in force
};

// Never destroyed: the exit hook closes the files after static destructors may have run.
Engine& engine() {
    static Engine* e = new Engine;
    return *e;
}

// This process's id, kept current across fork() (getpid is a system call per use).
pid_t g_pid = 0;
void note_child() {
    g_pid = ::getpid();
}
pid_t self_pid() {
    if (g_pid == 0) {
        g_pid = ::getpid();
        ::pthread_atfork(nullptr, nullptr, note_child);
    }
    return g_pid;
}

Handle* handle_of(const uint8_t* pb) {
    if (!pb || le_get32(pb) != kBlockMagic) return nullptr;
    const uint16_t slot = le_get16(pb + 4);
    const uint16_t gen = le_get16(pb + 6);
    Engine& e = engine();
    if (slot >= e.handles.size()) return nullptr;
    Handle* h = e.handles[slot].get();
    if (!h->in_use || h->generation != gen) return nullptr;
    // A forked child sees its parent's handles, but the connection, locks and log are the
    // parent's: using them would change the file behind the parent's back.
    return h->store && h->store->pid == self_pid() ? h : nullptr;
}

// The file name in a key buffer: up to a NUL or a blank, at most 255 bytes; DOS folder
// separators become the host's. A whole name (the C++ interface's) is every byte up to the
// NUL, blanks and backslashes kept; "" (refused with 11) when no NUL ends it.
std::string name_of(const RecmgrCall& c) {
    std::string name;
    if (!c.key) return name;
    if (c.whole_name) {
        for (size_t i = 0; i < c.key_capacity; ++i) {
            if (c.key[i] == 0) return name;
            name.push_back(static_cast<char>(c.key[i]));
        }
        return "";
    }
    const size_t limit = c.key_capacity < 255 ? c.key_capacity : 255;
    for (size_t i = 0; i < limit && c.key[i] != 0 && c.key[i] != ' '; ++i)
        name.push_back(c.key[i] == '\\' ? '/' : static_cast<char>(c.key[i]));
    return name;
}

// Absolute path for a DOS-style name: each part that does not exist as written stands for
// an existing entry whose name differs only in letter case (platform/case_name.h). A part
// with two or more spellings fills `spellings` (when given) with them.
// Only the parts the name gives are matched: the current directory's own path is as it is.
std::string resolve(const std::string& name, std::vector<std::string>* spellings = nullptr) {
    const CaseMatch m = platform_case_match(name);
    if (spellings) *spellings = m.spellings;
    std::string path = m.path;
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) return name;
        path = std::string(cwd) + (cwd[1] ? "/" : "") + path;
    }
    // A link's target is the file: its side files go beside it, and a file written in its
    // place takes the target's name, never the link's.
    return regular_target(path);
}

// 0 when `name` has one spelling at most in each of its folders; else 11, `why` naming the
// spellings. `path` gets the file's absolute path.
int resolve_one(const std::string& name, std::string& path, std::string& why) {
    std::vector<std::string> spellings;
    path = resolve(name, &spellings);
    if (spellings.empty()) return kStatusOk;
    for (std::string& s : spellings) s.erase(0, s.rfind('/') + 1);  // the folder is the caller's
    why = platform_case_refusal(spellings);
    return kStatusBadFileName;
}

// 0 when `path` is a regular file or nothing (through links); else `status`, the failure
// saying what it is. Nothing is opened.
int refuse_other(const std::string& path, int status, const char* place) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return kStatusOk;
    return recmgr_fail(status, place, regular_refusal(st.st_mode));
}

// resolve_one for Open and Create: its refusal recorded as the call's failure.
int resolve_name(const std::string& name, std::string& path, const char* place) {
    std::string why;
    const int refused = resolve_one(name, path, why);
    return refused ? recmgr_fail(refused, place, why) : kStatusOk;
}

Store* store_by_identity(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    const pid_t self = self_pid();
    for (auto& s : engine().stores)
        if (s->dev == st.st_dev && s->ino == st.st_ino && s->pid == self) return s.get();
    return nullptr;
}

void drop_store(Store* s) {
    auto& list = engine().stores;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->get() == s) {
            list.erase(it);
            return;
        }
}

// Before a file's connection is replaced (a native file's shadow made durable): every
// handle on it forgets its statements, and re-seeks from its currency at its next step.
void release_statements_of(Store& s) {
    for (auto& h : engine().handles)
        if (h->in_use && h->store == &s) cursor_release(*h);
}

int op_open(RecmgrCall& c) {
    if (!c.position_block) return kStatusFileNotOpen;
    const int8_t mode = c.key_number;
    if (mode > 0 || mode < kModeExclusive) return kStatusInvalidOperation;
    const std::string name = name_of(c);
    if (name.empty()) return kStatusBadFileName;
    std::string path;
    if (const int refused = resolve_name(name, path, "Open")) return refused;
    if (const int refused = refuse_other(path, kStatusNotOurFile, "Open")) return refused;
    Engine& e = engine();
    Store* s = store_by_identity(path);
    if (s && (s->use.exclusive || mode == kModeExclusive)) return kStatusFileInUse;
    if (!s) {
        auto fresh = std::make_unique<Store>();
        fresh->use.release_statements = release_statements_of;
        int status = store_open(*fresh, path);
        if (status == kStatusOk) status = store_lock(*fresh, mode == kModeExclusive);
        if (status != kStatusOk) {
            store_close(*fresh);
            return status;
        }
        if (e.transaction) store_txn_begin(*fresh);
        s = fresh.get();
        e.stores.push_back(std::move(fresh));
    }
    const int access = shadow_owner_access(s->shadow, c.data, c.data ? c.data_length : 0);
    if (access == kOwnerRefused) {
        if (s->use.handles == 0) {
            store_close(*s);
            drop_store(s);
        }
        return kStatusInvalidOwner;
    }
    size_t slot = 0;
    while (slot < e.handles.size() && e.handles[slot]->in_use) ++slot;
    if (slot == e.handles.size()) {
        if (slot > 0xFFFF) return kStatusFileInUse;
        e.handles.push_back(std::make_unique<Handle>());
    }
    Handle& h = *e.handles[slot];
    const uint16_t gen = h.generation;
    h = Handle();
    h.generation = gen;
    h.in_use = true;
    h.store = s;
    h.read_only = mode == kModeReadOnly || access == kOwnerReadOnly;
    ++s->use.handles;
    if (mode == kModeExclusive) s->use.exclusive = true;
    // Only the block's first part (the 38 bytes the interrupt entry is given as its "FCB"
    // part) is written; the positioning part behind it stays the caller's bytes.
    uint8_t* pb = c.position_block;
    std::memset(pb, 0, kFcbPartSize);
    le_put32(pb, kBlockMagic);
    le_put16(pb + 4, static_cast<uint16_t>(slot));
    le_put16(pb + 6, gen);
    return kStatusOk;
}

int close_handle(Handle& h) {
    Store* s = h.store;
    cursor_release(h);
    h.in_use = false;
    ++h.generation;
    h.store = nullptr;
    if (!s) return kStatusOk;
    if (--s->use.handles > 0) {
        s->use.exclusive = false;  // only the exclusive opener could have been there
        return kStatusOk;
    }
    const int status = store_close(*s);
    drop_store(s);
    return status;
}

int op_close(RecmgrCall& c) {
    Handle* h = handle_of(c.position_block);
    if (!h) return kStatusFileNotOpen;
    if (engine().transaction) return kStatusNotAllowed;
    return close_handle(*h);
}

int op_create(RecmgrCall& c) {
    const std::string name = name_of(c);
    if (name.empty()) return kStatusBadFileName;
    if (!c.data) return kStatusDataLength;
    FileSpec spec;
    const int status = keys_parse_create(c.data, c.data_length, spec);
    if (status != 0) return static_cast<int16_t>(status);
    std::string path;
    if (const int refused = resolve_name(name, path, "Create")) return refused;
    if (const int refused = refuse_other(path, kStatusBadFileName, "Create")) return refused;
    if (store_by_identity(path)) return kStatusFileInUse;
    const std::vector<uint8_t> canonical = keys_build_create(spec);
    std::string why;
    const int made = store_create(path, spec, canonical.data(), canonical.size(),
                                  c.key_number != kCreateNew, &why);
    return made != kStatusOk && !why.empty() ? recmgr_fail(made, "Create", why) : made;
}

int op_stat(Handle& h, RecmgrCall& c) {
    Store& s = *h.store;
    int status = store_counts(s);
    if (status != kStatusOk) return status;
    if (!c.data) return kStatusDataLength;
    status = keys_write_stat(s.spec, s.session.record_count, s.session.unique_counts.data(), c.data,
                             c.data_length);
    if (status != 0) return static_cast<int16_t>(status);
    c.data_length = static_cast<uint16_t>(keys_stat_size(s.spec));
    if (c.key && c.key_capacity > 0) c.key[0] = 0;
    return kStatusOk;
}

int op_version(RecmgrCall& c) {
    if (!c.data || c.data_length < 5) return kStatusDataLength;
    const uint8_t v[5] = {5, 0, 10, 0, 'D'};
    std::memcpy(c.data, v, sizeof v);
    c.data_length = 5;
    return kStatusOk;
}

// A change failed halfway inside the running transaction, on any of its files.
bool transaction_failed() {
    for (const auto& s : engine().stores)
        if (s->session.txn_failed) return true;
    return false;
}

int op_transaction(int op) {
    Engine& e = engine();
    if (op == kOpBeginTransaction) {
        if (e.transaction) return kStatusTransactionActive;
        e.transaction = true;
        for (auto& s : e.stores) store_txn_begin(*s);
        return kStatusOk;
    }
    if (!e.transaction) return kStatusNoTransaction;
    e.transaction = false;
    int status = kStatusOk;
    if (op == kOpEndTransaction && transaction_failed()) {
        for (auto& s : e.stores) store_txn_abort(*s);
        return kStatusEndChangedToAbort;
    }
    for (auto& s : e.stores) {
        if (op == kOpEndTransaction) {
            const int st = store_txn_end(*s);
            if (status == kStatusOk) status = st;
        } else {
            store_txn_abort(*s);
        }
    }
    return status;
}

// Stop and Reset: the transaction is abandoned and every file closed.
int close_everything() {
    Engine& e = engine();
    if (e.transaction) op_transaction(kOpAbortTransaction);
    int status = kStatusOk;
    const pid_t self = self_pid();
    for (auto& h : e.handles) {
        if (!h->in_use) continue;
        // A forked child leaves its parent's files alone: closing them would commit, check-
        // point and remove the log behind the parent's back.
        if (h->store && h->store->pid != self) continue;
        const int st = close_handle(*h);
        if (status == kStatusOk) status = st;
    }
    return status;
}

int dispatch_handle(Handle& h, RecmgrCall& c, int base, bool key_only) {
    const bool change = base == kOpInsert || base == kOpUpdate || base == kOpDelete;
    if (change && engine().transaction && transaction_failed()) return kStatusTransactionError;
    // Every operation but an Insert sees the file's index entries whole.
    if (base != kOpInsert) {
        const int settled = store_settle(*h.store);
        if (settled != kStatusOk) return settled;
    }
    switch (base) {
        case kOpInsert: return cursor_insert(h, c);
        case kOpUpdate: return cursor_update(h, c);
        case kOpDelete: return cursor_delete(h, c);
        case kOpStat: return op_stat(h, c);
        case kOpGetPosition: return cursor_position(h, c);
        case kOpGetDirect: return cursor_direct(h, c);
        case kOpStepNext:
        case kOpStepFirst:
        case kOpStepLast:
        case kOpStepPrevious: return cursor_step(h, c, base);
        default:
            if (base >= kOpGetEqual && base <= kOpGetLast) return cursor_get(h, c, base, key_only);
            return kStatusInvalidOperation;
    }
}

// The operation a 2 with no detail of its own is put down to.
const char* op_place(uint16_t op) {
    int base = op % 100;
    if (base >= kGetKeyBias) base -= kGetKeyBias;
    switch (base) {
        case kOpOpen: return "Open";
        case kOpClose: return "Close";
        case kOpInsert: return "Insert";
        case kOpUpdate: return "Update";
        case kOpDelete: return "Delete";
        case kOpCreate: return "Create";
        case kOpStat: return "Stat";
        case kOpEndTransaction: return "End Transaction";
        case kOpAbortTransaction: return "Abort Transaction";
        case kOpGetPosition: return "Get Position";
        case kOpGetDirect: return "Get Direct";
        case kOpStop: return "Stop";
        case kOpReset: return "Reset";
        case kOpStepNext:
        case kOpStepFirst:
        case kOpStepLast:
        case kOpStepPrevious: return "Step";
        default: return base >= kOpGetEqual && base <= kOpGetLast ? "Get" : "the record manager";
    }
}

// Last Failure (platform/recmgr_contract.h): the text of the failure, which stays recorded.
int16_t op_last_failure(RecmgrCall& c) {
    const std::string text = recmgr_failure_text();
    const size_t room = c.data ? c.data_length : 0;
    const size_t n = text.size() < room ? text.size() : room;
    if (n > 0) std::memcpy(c.data, text.data(), n);
    c.data_length = static_cast<uint16_t>(n);
    return n < text.size() ? kStatusDataLength : kStatusOk;
}

// One call, its biases decoded.
int16_t call(RecmgrCall& c) {
    // Biases: +100..+400 locks (accepted, one client never waits), +500 and +1000 flags
    // of later versions; +50 turns Get 5..13 into its Get Key form.
    int base = c.op % 100;
    bool key_only = false;
    if (base >= kGetKeyBias) {
        base -= kGetKeyBias;
        if (base < kOpGetEqual || base > kOpGetLast) return kStatusInvalidOperation;
        key_only = true;
    }
    switch (base) {
        case kOpOpen: return static_cast<int16_t>(op_open(c));
        case kOpClose: return static_cast<int16_t>(op_close(c));
        case kOpCreate: return static_cast<int16_t>(op_create(c));
        case kOpVersion: return static_cast<int16_t>(op_version(c));
        case kOpBeginTransaction:
        case kOpEndTransaction:
        case kOpAbortTransaction: return static_cast<int16_t>(op_transaction(base));
        case kOpStop:
        case kOpReset: return static_cast<int16_t>(close_everything());
        default: break;
    }
    const bool known = (base >= kOpInsert && base <= kOpGetLast) || base == kOpStat ||
                       (base >= kOpGetPosition && base <= kOpStepNext) ||
                       (base >= kOpStepFirst && base <= kOpStepPrevious);
    if (!known) return kStatusInvalidOperation;
    Handle* h = handle_of(c.position_block);
    if (!h) return kStatusFileNotOpen;
    return static_cast<int16_t>(dispatch_handle(*h, c, base, key_only));
}

}  // namespace

std::string recmgr_resolve(const std::string& path) {
    return resolve(path);
}

int recmgr_resolve_one(const std::string& path, std::string& resolved, std::string& why) {
    std::string twins;
    const int status = resolve_one(path, resolved, twins);
    if (status != kStatusOk) why = path + ": " + twins;
    return status;
}

const std::string& recmgr_detail() {
    return recmgr_failure().why;
}

int16_t recmgr_call(RecmgrCall& c) {
    if (c.op == kOpLastFailure) return op_last_failure(c);
    recmgr_failure_clear();
    const int16_t status = call(c);
    if (status == kStatusOk ||
        (recmgr_failure().status != 0 && recmgr_failure().status != status)) {
        // A step that failed and was got round is no failure; nor is a detail of another
        // status the explanation of this one (an end of file after a step that was retried).
        recmgr_failure_clear();
    }
    if (status == kStatusIoError && recmgr_failure().status == 0) {
        recmgr_fail(status, op_place(c.op), "");  // every 2 names at least its operation
    }
    return status;
}
