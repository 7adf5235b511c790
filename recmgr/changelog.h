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
#include <string>
#include <vector>

struct ChangeLog {
    int fd = -1;             // open read-write, -1 when closed
    std::string path;        // the side file's name
    uint64_t id = 0;         // the session id written in the header
    uint64_t size = 0;       // bytes of whole frames (plus header)
    uint64_t frames = 0;     // frames appended since the last truncate
    uint8_t* map = nullptr;  // the file mapped shared, `capacity` bytes
    uint64_t capacity = 0;   // bytes reserved in the file
    uint64_t released = 0;   // bytes before this offset are out of the resident set
};

struct ChangeFrame {
    uint64_t seq;
    std::vector<uint8_t> body;
};

// The side file that belongs to a data file.
std::string changelog_path(const std::string& data_path);

// Creates (or empties) the log with its header. Returns 0 or a record-manager status.
int changelog_create(ChangeLog& log, const std::string& path, uint64_t id);
// Appends one frame, of any length up to 4 GB less its header (a whole transaction). The
// log keeps reserved, past its frames, the room the fold that commits them needs; when the
// reserve must grow and cannot (18 disk full, 2 I/O), or the body is longer (18), nothing
// is appended.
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

// CRC-32 (the common reflected polynomial 0xEDB88320), continued from `crc`.
uint32_t changelog_crc32(uint32_t crc, const uint8_t* p, size_t n);
