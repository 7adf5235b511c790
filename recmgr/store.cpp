// One data file on SQLite: create, open (a native file's through its shadow: its recovery,
// its scratch, its promotion), close, and the way every change goes in.
#include "recmgr/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/bytes.h"
#include "platform/recmgr_contract.h"
#include "recmgr/base/durable.h"
#include "recmgr/base/failure.h"
#include "recmgr/base/regular.h"
#include "recmgr/localdisk.h"
#include "recmgr/session.h"
#include "recmgr/sidefiles.h"
#include "recmgr/writeback.h"

namespace {

// The side files beside a data file: SQLite's and the change log.
constexpr const char* kSideSuffixes[] = {"-wal", "-shm", "-journal", "-changes"};

int open_db(Store& s);
int ready(Store& s, bool recover);
int open_native(Store& s, const std::string& path);

// The parts of the file its session works on (session.h).
SessionParts parts(Store& s) {
    return {s.session, s.data, s.waiting, s.read, s.shadow, s.spec, s.path, s.writable};
}

// The status of an SQLite failure at open, with the failure's detail.
int opened_failed(int rc, const char* what) {
    return recmgr_fail(store_status(rc), "store_open",
                       std::string(what) + ": " + sqlite3_errstr(rc));
}

// The first 100 bytes of an SQLite database carry its magic text, our application id
// (offset 68) and our format (the low byte at offset 60), both big-endian. With `judge`,
// the side files that came with another file are removed (sidefiles.h).
int check_header(const std::string& path, uint64_t file_size, bool judge) {
    const int fd = regular_open(path, O_RDONLY);
    FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (!f) {
        const int e = errno;
        if (fd >= 0) ::close(fd);
        const int status = e == EACCES || e == EPERM ? kStatusAccessDenied
                           : e == EINVAL             ? kStatusNotOurFile
                                                     : kStatusIoError;
        return recmgr_fail(status, "store_open",
                           "the file's header cannot be read: " + std::string(std::strerror(e)));
    }
    uint8_t h[100];
    const size_t n = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    auto be32 = [&](int at) { return be_get32(h + at); };
    if (n < sizeof h || std::memcmp(h, "SQLite format 3", 16) != 0)
        return recmgr_fail(kStatusNotOurFile, "store_open",
                           "the file is neither a data file of ours nor a native 5.x file");
    if (be32(68) != kStoreMagic || (be32(60) & 0xFF) != static_cast<uint32_t>(kStoreFormat))
        return recmgr_fail(kStatusNotOurFile, "store_open",
                           "the file is an SQLite database, but not a data file of ours");
    const int status = judge ? sidefiles_drop_foreign(path, h) : kStatusOk;
    if (status != kStatusOk) return status;
    // A file shorter than the pages its header counts (when that count is valid) lost its
    // end, unless a write-ahead log or a journal beside it still holds the pages: a process
    // killed while a checkpoint copied pages in leaves page 1 written and the rest to come.
    const uint32_t page = be_get16(h + 16);
    const uint64_t page_size = page == 1 ? 65536 : page;
    if (be32(24) == be32(92) && file_size < page_size * be32(28) &&
        !sidefile_has_content(path + "-wal") && !sidefile_has_content(path + "-journal"))
        return recmgr_fail(kStatusIoError, "store_open",
                           "the file is " + std::to_string(file_size) +
                               " bytes long, shorter than "
                               "the " +
                               std::to_string(be32(28)) + " pages of " + std::to_string(page_size) +
                               " bytes its header counts: its end "
                               "was lost");
    return kStatusOk;
}

}  // namespace

namespace {

// Takes the open lock of `path` exclusively: -1 with `status` 85 while any process has the
// file open (each opener holds it shared), or when it cannot be opened to lock; else the
// descriptor that holds it.
int lock_out_openers(const std::string& path, int& status) {
    const int fd = regular_open(path, O_RDONLY);
    if (fd < 0) {
        status = errno == ENOENT   ? kStatusOk
                 : errno == EINVAL ? kStatusBadFileName
                                   : kStatusCreateIoError;
        if (status == kStatusCreateIoError)
            recmgr_fail(status, "store_create",
                        path + " cannot be opened to lock it: " + std::strerror(errno));
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        status = errno == EWOULDBLOCK ? kStatusFileInUse : kStatusCreateIoError;
        if (status == kStatusCreateIoError)
            recmgr_fail(status, "store_create",
                        path + " cannot be locked: " + std::strerror(errno));
        ::close(fd);
        return -1;
    }
    status = kStatusOk;
    return fd;
}

// Every side file an earlier file by this name can have left: SQLite's, the change log,
// and a native file's shadow with its own.
void drop_side_files(const std::string& path) {
    for (const char* suffix : kSideSuffixes) ::unlink((path + suffix).c_str());
    shadow_remove(path);
}

int create_locked(const std::string& path, const FileSpec& spec, const uint8_t* buffer,
                  size_t length, const struct stat* old, std::string* why);

}  // namespace

// The old file is replaced under its exclusive lock (another process's open gives 85), and
// the new one is locked before it takes the name, so no opener sees it before the old side
// files are gone.
int store_create(const std::string& path, const FileSpec& spec, const uint8_t* buffer,
                 size_t length, bool overwrite, std::string* why) {
    const int local = localdisk_check(durable_folder_of(path));
    if (local != kStatusOk) return local;
    struct stat old {};
    const bool replacing = ::stat(path.c_str(), &old) == 0;
    if (replacing && !S_ISREG(old.st_mode)) {
        if (why) *why = regular_refusal(old.st_mode);
        return kStatusBadFileName;
    }
    if (replacing && !overwrite) return kStatusFileExists;
    int status = kStatusOk;
    const int old_lock = lock_out_openers(path, status);
    if (status != kStatusOk) return status;
    const int result = create_locked(path, spec, buffer, length, replacing ? &old : nullptr, why);
    if (old_lock >= 0) ::close(old_lock);
    return result;
}

namespace {

// Writes the new file aside (with the owner, group and mode of the file it replaces, `old`
// when there is one), locks it, gives it the name, and clears the old side files.
int create_locked(const std::string& path, const FileSpec& spec, const uint8_t* buffer,
                  size_t length, const struct stat* old, std::string* why) {
    const std::string temp = path + "-creating";
    ::unlink(temp.c_str());
    int rc;
    {
        SqlDatabase db;
        rc = db.open(temp.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (rc != SQLITE_OK) {
            db.close();
            ::unlink(temp.c_str());
            return recmgr_fail(kStatusCreateIoError, "store_create",
                               temp + " cannot be made: " + sqlite3_errstr(rc));
        }
        rc = db.exec("PRAGMA synchronous=FULL");
        if (rc == SQLITE_OK) rc = database_schema(db, spec, buffer, length);
    }
    if (rc != SQLITE_OK) {
        ::unlink(temp.c_str());
        return recmgr_fail(rc == SQLITE_FULL ? kStatusDiskFull : kStatusCreateIoError,
                           "store_create", temp + " cannot be written: " + sqlite3_errstr(rc));
    }
    if (old && !regular_keep_owner(temp, *old)) {
        const std::string refusal = regular_owner_refusal(errno);
        if (why) *why = refusal;
        ::unlink(temp.c_str());
        return recmgr_fail(kStatusCreateIoError, "store_create", refusal);
    }
    int status = kStatusOk;
    const int new_lock = lock_out_openers(temp, status);
    if (new_lock < 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string words = new_lock < 0 ? temp + " cannot be locked"
                                               : "the new file cannot take the name " + path +
                                                     ": " + std::strerror(errno);
        if (new_lock >= 0) ::close(new_lock);
        ::unlink(temp.c_str());
        return recmgr_fail(kStatusCreateIoError, "store_create", words);
    }
    drop_side_files(path);
    const int named = durable_sync_folder(path, "store_create");
    ::close(new_lock);
    return named;
}

}  // namespace

void store_side_files(const std::string& path, std::vector<std::string>& out) {
    for (const char* suffix : kSideSuffixes) out.push_back(path + suffix);
    // The files written aside before a rename: a Create's, and btrutil load's whole file.
    for (const char* aside : {"-creating", "-loading"}) {
        const std::string name = path + aside;
        out.push_back(name);
        for (const char* suffix : kSideSuffixes) out.push_back(name + suffix);
    }
    shadow_side_files(path, out);
}

namespace {

// Side files beside `path` that an open would judge or replay.
bool has_side_files(const std::string& path) {
    for (const char* suffix : kSideSuffixes)
        if (::access((path + suffix).c_str(), F_OK) == 0) return true;
    return false;
}

// With side files beside s.path, takes its lock exclusively, without waiting: s.sole when
// no other process has the file open (each opener holds the lock shared, store_lock), and
// then its side files are no live process's. Without side files there is nothing to judge
// (any that appear later are a live process's) and the lock waits for store_lock, so that
// two plain opens never meet each other's exclusive lock.
int lock_to_judge(Store& s) {
    if (!has_side_files(s.path)) return kStatusOk;
    s.lock_fd = regular_open(s.path, O_RDONLY);
    if (s.lock_fd < 0)
        return errno == EACCES   ? kStatusAccessDenied
               : errno == EINVAL ? kStatusNotOurFile
                                 : recmgr_fail(kStatusIoError, "store_open",
                                               "the file cannot be opened to lock it: " +
                                                   std::string(std::strerror(errno)));
    if (::flock(s.lock_fd, LOCK_EX | LOCK_NB) == 0) {
        s.sole = true;
        return kStatusOk;
    }
    return errno == EWOULDBLOCK
               ? kStatusOk
               : recmgr_fail(kStatusIoError, "store_open",
                             "the file cannot be locked: " + std::string(std::strerror(errno)));
}

// Whether this open may judge and replay side files. A native file's shadow is opened only
// under the native file's exclusive lock (open_native).
bool judges(const Store& s) {
    return s.sole || s.shadow.native;
}

}  // namespace

int store_open(Store& s, const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        const int status = errno == ENOENT || errno == ENOTDIR ? kStatusFileNotFound
                           : errno == EACCES                   ? kStatusAccessDenied
                                                               : kStatusIoError;
        return status == kStatusFileNotFound ? status
                                             : recmgr_fail(status, "store_open",
                                                           "the file cannot be looked at: " +
                                                               std::string(std::strerror(errno)));
    }
    if (!S_ISREG(st.st_mode))
        return recmgr_fail(kStatusNotOurFile, "store_open", regular_refusal(st.st_mode));
    const int local = localdisk_check(path);
    if (local != kStatusOk) return local;
    s.pid = ::getpid();
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.writable =
        ::access(path.c_str(), W_OK) == 0 && ::access(durable_folder_of(path).c_str(), W_OK) == 0;
    switch (shadow_kind(path)) {
        case NativeKind::kNative:
        // A later native format: the native reader refuses it (30) in its own words, which
        // name the version.
        case NativeKind::kLater: return open_native(s, path);
        case NativeKind::kNone: break;
    }
    s.path = path;
    const int status = lock_to_judge(s);
    if (status != kStatusOk) return status;
    return open_db(s);
}

namespace {

int open_db(Store& s) {
    struct stat st;
    if (::stat(s.path.c_str(), &st) != 0)
        return recmgr_fail(kStatusIoError, "store_open",
                           s.path + " cannot be looked at: " + std::strerror(errno));
    const int status = check_header(s.path, static_cast<uint64_t>(st.st_size), judges(s));
    if (status != kStatusOk) return status;
    const int rc = database_open(s.data, s.path.c_str(),
                                 s.writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
    if (rc != SQLITE_OK) return opened_failed(rc, "the file cannot be opened");
    return ready(s, true);
}

int ready(Store& s, bool recover) {
    // The page cache comes out of one budget for every open file (balance_caches): a
    // program keeps several files open and walks files far larger than any cache, where
    // the OS page cache serves the rest; the process stays the same small size however
    // large the files (a 64 MB cache per file made /GO on a 100,000-message board 15 times
    // larger and no faster).
    if (recover) s.data.db.exec("PRAGMA synchronous=FULL");
    std::vector<uint8_t> spec;
    int rc = session_load(parts(s), spec);
    if (rc == SQLITE_NOTFOUND || (rc & 0xFF) == SQLITE_ERROR)
        return recmgr_fail(kStatusNotOurFile, "store_open",
                           "the file's description (meta) is missing");
    if (rc != SQLITE_OK) return opened_failed(rc, "the file's description cannot be read");
    // A native file's specification is the one its page 0 gives (it may describe what our
    // own Create would not accept, such as a compressed file's long fixed part).
    if (s.shadow.native)
        s.spec = shadow_spec(s.shadow);
    else if (keys_parse_create(spec.data(), spec.size(), s.spec) != 0)
        return recmgr_fail(kStatusNotOurFile, "store_open",
                           "the file's description (meta) is not one that Create makes");
    rc = database_prepare(s.data, s.spec);
    if ((rc & 0xFF) == SQLITE_ERROR)
        return recmgr_fail(kStatusNotOurFile, "store_open",
                           "the file lacks a table its description calls for");
    if (rc != SQLITE_OK) return opened_failed(rc, "the file's tables cannot be read");
    if (recover) {
        const int status = session_recover_at_open(parts(s), judges(s));
        if (status != kStatusOk) return status;
        session_drop_idle_journal(parts(s), judges(s));
    }
    // The read transaction reads at once, so it holds its lock from the open on: another
    // process cannot start changing the file under it (its session's first commit gives
    // 85), nor pin a WAL it would be writing meanwhile.
    session_begin_reads(parts(s));
    rc = session_find_next_pos(parts(s));
    if (rc != SQLITE_OK) return opened_failed(rc, "the file's records cannot be read");
    database_join_budget(s.data);
    return kStatusOk;
}

}  // namespace

namespace {

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// Takes the native file's lock `how` (LOCK_EX), on the descriptor the open keeps: 85 while
// another process has the file open.
int lock_native(Store& s, int how) {
    if (s.lock_fd < 0) s.lock_fd = regular_open(s.shadow.native_path, O_RDONLY);
    if (s.lock_fd < 0)
        return recmgr_fail(
            kStatusIoError, "lock_native",
            "the native file cannot be opened to lock it: " + std::string(std::strerror(errno)));
    if (::flock(s.lock_fd, how | LOCK_NB) == 0) return kStatusOk;
    const int status = errno == EWOULDBLOCK ? kStatusFileInUse : kStatusIoError;
    if (status == kStatusIoError)
        recmgr_fail(status, "lock_native",
                    "the native file cannot be locked: " + std::string(std::strerror(errno)));
    // A refused conversion may have dropped the shared lock this open held: take it again.
    if (how == LOCK_EX) ::flock(s.lock_fd, LOCK_SH | LOCK_NB);
    return status;
}

// A shadow left by a process that ended before its write-back (shadow.h): written back when
// it is still bound to the native file, discarded when the native file was replaced.
// Everything is judged under the exclusive lock, so nothing of a live writer's is touched
// (85 while another process has the file open); a shadow that cannot be read fails closed
// (2) and stays; a shadow too large to be written back is left open as the file's store
// (kShadowServed), under the exclusive lock.
// recover_shadow's answer for a shadow it left open as the file's store.
constexpr int kShadowServed = -1;

int recover_shadow(Store& s) {
    const std::string& native_path = s.shadow.native_path;
    if (!shadow_traces(native_path)) return kStatusOk;
    const std::string shadow = shadow_path(native_path);
    // A shadow may hold acknowledged changes that only a write-back can bring into the file:
    // where nothing can be written, the file is not served without them (46).
    if (!s.writable)
        return exists(shadow) ? recmgr_fail(kStatusAccessDenied, "recover_shadow",
                                            "changes an earlier run made lie in " + shadow +
                                                ", and only a write to the file can bring them "
                                                "in; open it where it can be written")
                              : kStatusOk;
    int status = lock_native(s, LOCK_EX);
    if (status != kStatusOk) return status;
    shadow_remove_leftovers(native_path);
    if (!exists(shadow)) {
        shadow_remove(native_path);
        ::flock(s.lock_fd, LOCK_UN);
        return kStatusOk;
    }
    s.path = shadow;
    shadow_set_durable(s.shadow, true);
    status = open_db(s);
    ShadowIdentity bound, now;
    if (status == kStatusOk) status = shadow_binding(s.data, bound);
    if (status == kStatusOk) status = shadow_identity(native_path, now);
    if (status == kStatusOk && bound == now) {
        // A shadow that holds more than the native format can (an earlier build acknowledged
        // such changes) cannot be written back: it is served as it is, so that its records
        // can be read, deleted or converted; its write-back is tried again at each close.
        uint64_t records = 0, bytes = 0;
        status = writeback_totals(s.read, s.data, s.shadow, s.spec, records, bytes);
        if (status == kStatusOk && !native_capacity(s.spec, records, bytes).empty())
            return kShadowServed;
        if (status == kStatusOk) status = writeback_shadow(s.read, s.data, s.shadow, s.spec);
    }
    database_drop(s.data);
    shadow_set_durable(s.shadow, false);
    if (status == kStatusNotOurFile)
        return recmgr_fail(kStatusIoError, "recover_shadow",
                           shadow +
                               ", left by an earlier run, cannot be read; it is kept with "
                               "the changes it may hold");
    if (status != kStatusOk) return status;
    shadow_remove(native_path);
    status = shadow_reload(s.shadow);
    ::flock(s.lock_fd, LOCK_UN);
    return status;
}

// Opens the native file at `path` into `s` (s.pid, dev, ino and writable already set):
// recovery of a shadow left by a kill, the checks of the native reader, the scratch import.
// 0, or the status of the first failure (12, 30, 46, 2, 85).
int open_native(Store& s, const std::string& path) {
    int status = shadow_load(s.shadow, path);
    if (status != kStatusOk) return status;
    s.spec = shadow_spec(s.shadow);
    status = recover_shadow(s);
    if (status == kShadowServed) return kStatusOk;
    if (status != kStatusOk) return status;
    status = shadow_scratch(s.shadow, s.data);
    if (status != kStatusOk) return status;
    s.path.clear();
    status = ready(s, false);
    if (status != kStatusOk) return status;
    session_next_pos_after(parts(s), shadow_scratch_ready(s.shadow));
    return kStatusOk;
}

// Before the first change of a native file: makes the shadow durable and bound (shadow.h);
// 85 while another process has the native file open.
int promote(Store& s) {
    if (s.shadow.native && s.shadow.native->v6)  // 6.0 files are only read: nothing writes one
        return recmgr_fail(kStatusAccessDenied, "store_change",
                           native_base_name(s.shadow.native_path) + ": " +
                               native6_read_only(s.shadow.native_path));
    int status = lock_native(s, LOCK_EX);
    if (status != kStatusOk) return status;
    status = shadow_need_records(s.shadow, s.data);
    if (status != kStatusOk) return status;
    ShadowIdentity id;
    status = shadow_identity(s.shadow.native_path, id);
    if (status != kStatusOk) return status;
    shadow_remove(s.shadow.native_path);
    // The copy needs a connection with no statement running and no transaction open.
    if (s.use.release_statements) s.use.release_statements(s);
    database_stop_steps(s.data);
    session_end_reads(parts(s));
    status = shadow_copy(s.data, s.shadow.native_path, id);
    if (status != kStatusOk) {
        session_begin_reads(parts(s));
        return status;
    }
    database_drop(s.data);
    s.path = shadow_path(s.shadow.native_path);
    shadow_set_durable(s.shadow, true);
    status = open_db(s);
    if (status != kStatusOk) database_damaged(s.data);
    return status;
}

// What every change needs before its session takes it: a file not known to be damaged,
// that may be written, and a native file's shadow made durable.
int may_change(Store& s) {
    if (s.data.broken) return database_refuse_damaged("store_change");
    if (!s.writable)
        return recmgr_fail(kStatusAccessDenied, "store_change",
                           "the file or its folder cannot be written by this user");
    if (s.shadow.native && !s.shadow.shadow_durable) return promote(s);
    return kStatusOk;
}

// The length of the record at `pos` as the write-back will write it (the record of a
// fixed-length file is its record length long). 0 or the status of its read.
int stored_length(Store& s, uint32_t pos, uint64_t& length) {
    length = s.spec.record_length;
    if (!s.spec.variable) return kStatusOk;
    RecordRead old;
    const int status = record_read(old, s.data, s.shadow, s.spec, pos);
    length = old.record.size();
    return status;
}

// Whether a native file still holds what it holds after a change that adds `records` records
// and `grown` bytes: 0, 18 with the limit named, or the status of the count (made at the first
// change of an open, or again after a failure).
bool g_room_check = true;  // store_test_set_room_check

int room_for(Store& s, uint64_t records, uint64_t grown) {
    if (!s.shadow.native || !g_room_check) return kStatusOk;
    if (!s.room.known) {
        const int status =
            writeback_totals(s.read, s.data, s.shadow, s.spec, s.room.records, s.room.bytes);
        if (status != kStatusOk) return status;
        s.room.known = true;
    }
    if (records == 0 && grown == 0) return kStatusOk;
    const std::string end = native_capacity(s.spec, s.room.records + records, s.room.bytes + grown);
    if (end.empty()) return kStatusOk;
    return recmgr_fail(kStatusDiskFull, "store_change",
                       native_base_name(s.shadow.native_path) +
                           " is a native file at the end of its format: " + end +
                           "; delete records, or convert it to our format (btrutil convert " +
                           native_base_name(s.shadow.native_path) + " NEW --to sqlite)");
}

// Keeps the room after a change (`status` its result): what it added or took away, or, for a
// change that failed, a count again at the next change.
int room_after(Store& s, int status, int64_t records, int64_t bytes) {
    if (!s.shadow.native) return status;
    if (status != kStatusOk || s.session.txn_failed) {
        s.room.known = false;
        return status;
    }
    s.room.records = static_cast<uint64_t>(static_cast<int64_t>(s.room.records) + records);
    s.room.bytes = static_cast<uint64_t>(static_cast<int64_t>(s.room.bytes) + bytes);
    return status;
}

}  // namespace

int store_lock(Store& s, bool exclusive) {
    if (s.lock_fd < 0)
        s.lock_fd = regular_open(s.shadow.native ? s.shadow.native_path : s.path, O_RDONLY);
    if (s.lock_fd < 0)
        return errno == EINVAL ? kStatusNotOurFile
                               : recmgr_fail(kStatusIoError, "store_lock",
                                             "the file cannot be opened to lock it: " +
                                                 std::string(std::strerror(errno)));
    if (::flock(s.lock_fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return errno == EWOULDBLOCK
                   ? kStatusFileInUse
                   : recmgr_fail(kStatusIoError, "store_lock",
                                 "the file cannot be locked: " + std::string(std::strerror(errno)));
    return kStatusOk;
}

int store_close(Store& s) {
    database_stop_steps(s.data);
    int status = session_close(parts(s));
    // A changed native file is written back in its own format, from the shadow, before
    // the shadow goes; a failure keeps the shadow for the next open.
    if (s.shadow.native && s.shadow.shadow_durable && status == kStatusOk)
        status = writeback_shadow(s.read, s.data, s.shadow, s.spec);
    database_drop(s.data);
    if (s.shadow.native) shadow_finish(s.shadow);
    if (s.lock_fd >= 0) ::close(s.lock_fd);
    s.lock_fd = -1;
    database_balance();
    return status;
}

void store_test_set_room_check(bool on) {
    g_room_check = on;
}

void store_test_set_fold_frames(uint64_t frames) {
    session_test_set_fold_frames(frames);
}

int store_read(Store& s, uint32_t pos) {
    return record_read(s.read, s.data, s.shadow, s.spec, pos);
}

int store_settle(Store& s) {
    return session_settle(parts(s));
}

int store_insert(Store& s, uint8_t* record, size_t length, uint32_t& pos) {
    int status = may_change(s);
    if (status == kStatusOk) status = room_for(s, 1, length);
    if (status != kStatusOk) return status;
    status = session_insert(parts(s), record, length, pos);
    return room_after(s, status, 1, static_cast<int64_t>(length));
}

int store_update(Store& s, uint32_t pos, const uint8_t* record, size_t length) {
    int status = may_change(s);
    uint64_t old = length;
    if (status == kStatusOk && s.shadow.native) status = stored_length(s, pos, old);
    if (status == kStatusOk) status = room_for(s, 0, length > old ? length - old : 0);
    if (status != kStatusOk) return status;
    status = session_update(parts(s), pos, record, length);
    return room_after(s, status, 0, static_cast<int64_t>(length) - static_cast<int64_t>(old));
}

int store_delete(Store& s, uint32_t pos) {
    int status = may_change(s);
    uint64_t old = 0;
    if (status == kStatusOk && s.shadow.native) status = stored_length(s, pos, old);
    if (status == kStatusOk) status = room_for(s, 0, 0);
    if (status != kStatusOk) return status;
    status = session_delete(parts(s), pos);
    return room_after(s, status, -1, -static_cast<int64_t>(old));
}

void store_txn_begin(Store& s) {
    session_txn_begin(parts(s));
}

// A transaction undone takes back changes the room counted: it is counted again.
int store_txn_end(Store& s) {
    const int status = session_txn_end(parts(s));
    if (status != kStatusOk) s.room.known = false;
    return status;
}

void store_txn_abort(Store& s) {
    session_txn_abort(parts(s));
    s.room.known = false;
}

int store_counts(Store& s) {
    return session_counts(parts(s));
}

int store_write_native(Store& s, const std::string& path, const NativeHeader* like,
                       std::string* why_failed) {
    return writeback_native(s.read, s.data, s.shadow, s.spec, path, like, why_failed);
}
