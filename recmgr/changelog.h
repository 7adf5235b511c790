// The change log: a checksummed, append-only side file that makes every change survive a
// killed process the moment its call returns, at the cost of one memory copy.
//
// The file is reserved ahead (posix_fallocate, so a full disk shows at reservation, never
// as a fault) and mapped shared: a frame copied into the mapping is in the kernel's page
// cache at once, which a killed process cannot take back. That is what one write() per
// change would give, without the system call (measured: a 380-byte write() on ext4 costs
// about 2.5 us, the copy 0.1 us). The reserved tail reads as zeros, which end a replay.
//
// A file's changes go into its SQLite database inside one long write transaction (so
// reads see them at once) and, as they are made, into this log. From time to time the
// transaction is committed and the log emptied ("folding"); a clean close folds and
// removes the log. After a crash the next open replays the frames that the database does
// not hold yet. A torn or damaged tail (power loss) ends the replay: the last changes
// may be lost, the database never is.
//
// How many: the mapping's pages reach the disk when the log is synced (fdatasync of its
// descriptor writes every dirty page of the file, the shared mapping's included), which
// an append does once kSyncFrames frames or kSyncMillis milliseconds have gone by since
// the last sync, whichever comes first, before it returns. So a power loss takes at most
// the kSyncFrames - 1 frames appended since the last sync, and only those made within
// kSyncMillis of it; a log is synced, with its folder, when it is created. A fold's
// truncate counts as a sync (what it cut is committed and checkpointed): the frames and
// the time count again from the fold's end, not from the log's last fdatasync.
//
// Layout (little-endian):
//   OFFSET WIDTH MEANING
//   0      8     magic "VQRMLOG1"
//   8      8     log id: the session id the database's meta row must carry
//   16     ...   frames:
//     +0   u32   body length n
//     +4   u32   CRC-32 over the log id, the sequence number and the body
//     +8   u64   sequence number (1, 2, ... within the session)
//     +16  n     body (the engine's encoded changes)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Frames and milliseconds between two syncs. Chosen by measurement on ext4 over a virtual
// disk, where one sync costs 0.2 ms alone and 0.6 to 2 ms amid a writer's other traffic (it
// also writes the log's new pages, which otherwise often never reach the disk before the
// fold empties the log). /GO on 100,000 messages of 2 KB (77,000 inserts, 1.2 to 1.9 s,
// medians of five interleaved runs): syncing every 1,024 changes spent 81 ms in 76 syncs
// (5 %), every 2,048 54 ms (3.4 %), every 4,096 35 ms in 19 syncs (2.2 %), every 256
// 135 ms (11 %), every 64 369 ms (30 %). Inserts of 338 bytes (recmgr_bench, medians of
// 15 runs of 200,000): 4.41 us each without syncs, 4.60 every 4,096 (4 %), 5.01 every
// 2,048, 5.33 every 1,024. No burst of 4,096 changes here lasts 100 ms, so the time rule
// only serves slow writers, where it costs at most one sync per 100 ms (under 2 %).
constexpr uint64_t kSyncFrames = 4096;
constexpr int64_t kSyncMillis = 100;

struct ChangeLog {
    int fd = -1;             // open read-write, -1 when closed
    std::string path;        // the side file's name
    uint64_t id = 0;         // the session id written in the header
    uint64_t size = 0;       // bytes of whole frames (plus header)
    uint64_t frames = 0;     // frames appended since the last truncate
    uint8_t* map = nullptr;  // the file mapped shared, `capacity` bytes
    uint64_t capacity = 0;   // bytes reserved in the file
    uint64_t released = 0;   // bytes before this offset are out of the resident set
    uint64_t synced = 0;     // bytes known to be on the disk (0: not even the header)
    uint64_t unsynced = 0;   // frames appended since the last sync
    int64_t synced_at = 0;   // monotonic milliseconds of the last sync
};

struct ChangeFrame {
    uint64_t seq;
    std::vector<uint8_t> body;
};

// The side file that belongs to a data file.
std::string changelog_path(const std::string& data_path);

// Creates (or empties) the log with its header, synced with its folder (the name itself
// survives a power loss). Returns 0 or a record-manager status.
int changelog_create(ChangeLog& log, const std::string& path, uint64_t id);
// Appends one frame, of any length up to 4 GB less its header (a whole transaction), and
// syncs the log when a sync is due (kSyncFrames, kSyncMillis). The log keeps reserved, past
// its frames, the room the fold that commits them needs; when the reserve must grow and
// cannot (18 disk full, 2 I/O), when the body is longer (18), or when the due sync fails
// (2), nothing is appended.
int changelog_append(ChangeLog& log, uint64_t seq, const uint8_t* body, size_t n);
// Gives back the reserve past the frames, so that the fold that commits them has the
// room it was held for. The frames stay; the next append reserves again.
int changelog_release(ChangeLog& log);
// Empties the log back to its header (after the database has committed every frame).
int changelog_truncate(ChangeLog& log);
// Closes the log; with `remove`, deletes the side file as well.
void changelog_close(ChangeLog& log, bool remove);

// Reads the log at `path`: false when it does not exist or has no valid header, and when
// it is there but cannot be read (then `*unreadable` is set, when given: out of file
// handles, an I/O error); else the id and every whole, intact frame up to the first torn,
// damaged or out-of-sequence one.
bool changelog_read(const std::string& path, uint64_t& id, std::vector<ChangeFrame>& frames,
                    bool* unreadable = nullptr);
// The same frames, each handed to `visit` (sequence number, body) as it is read, in memory
// one at a time; `visit` returning false ends the scan there. `id` is set before the first.
using ChangeVisitor = std::function<bool(uint64_t seq, const uint8_t* body, size_t n)>;
bool changelog_scan(const std::string& path, uint64_t& id, const ChangeVisitor& visit,
                    bool* unreadable = nullptr);

// Tests only: syncs every `frames` frames or `millis` milliseconds from now on (0, 0
// restores kSyncFrames and kSyncMillis), and calls `hook` (null: none) with a log's path
// and the bytes of it a power loss keeps, after each sync and after each truncate (the
// header then: the frames cut off are in the database). The sync itself is durable_sync
// (durable.h), where a test sees whether it was made.
void changelog_test_set_sync(uint64_t frames, int64_t millis,
                             void (*hook)(const std::string& path, uint64_t synced));

// CRC-32 (the common reflected polynomial 0xEDB88320), continued from `crc`.
uint32_t changelog_crc32(uint32_t crc, const uint8_t* p, size_t n);
