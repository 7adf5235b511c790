// Data files as regular files only: names that stand for a FIFO, a device, a directory or a
// socket refused by Open (30) and Create (11) with the detail, and left as they were; links
// followed to their targets, which a change or a Create replaces with their owners kept;
// SQLite's own opens refused on a FIFO.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "recmgr/convert.h"
#include "recmgr/recmgr_testing.h"
#include "recmgr/base/regular.h"

namespace {

using namespace rmtest;
namespace fs = std::filesystem;

const Bytes kSpec = create_buffer(8, {{{1, 4, 0}}});

bool make_socket(const char* path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path, sizeof a.sun_path - 1);
    const bool made = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return made;
}

TEST(RegularFiles, OpenAndCreateRefuseWhatIsNotARegularFileAndLeaveIt) {
    TempDir dir;
    // A FIFO gets a writer held here: should an open block on it, it could not hang the test.
    ASSERT_EQ(::mkfifo("PIPE.DAT", 0600), 0);
    const int writer = ::open("PIPE.DAT", O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(fs::create_directory("FOLDER.DAT"));
    ASSERT_TRUE(make_socket("SOCKET.DAT"));
    const bool devices = ::mknod("NULL.DAT", S_IFCHR | 0666, makedev(1, 3)) == 0;
    struct Row {
        const char* name;
        const char* on_disk;
        const char* detail;
    };
    const Row rows[] = {
        {"PIPE.DAT", "PIPE.DAT", "not a regular file (a FIFO)"},
        {"pipe.dat", "PIPE.DAT", "not a regular file (a FIFO)"},  // found in any letter case
        {"FOLDER.DAT", "FOLDER.DAT", "not a regular file (a directory)"},
        {"SOCKET.DAT", "SOCKET.DAT", "not a regular file (a socket)"},
        {"NULL.DAT", "NULL.DAT", "not a regular file (a character device)"},
    };
    for (const Row& r : rows) {
        if (!devices && std::strcmp(r.name, "NULL.DAT") == 0) continue;  // no mknod here
        SCOPED_TRACE(r.name);
        struct stat before {};
        ASSERT_EQ(::stat(r.on_disk, &before), 0);
        uint8_t pb[kPositionBlockSize] = {};
        for (int8_t mode : {kModeNormal, kModeReadOnly, kModeExclusive}) {
            EXPECT_EQ(recmgr_open(pb, r.name, mode), kStatusNotOurFile);
            EXPECT_EQ(recmgr_detail(), r.detail);
        }
        for (int8_t mode : {kCreateNew, kCreateOverwrite}) {
            EXPECT_EQ(
                recmgr_create(r.name, kSpec.data(), static_cast<uint16_t>(kSpec.size()), mode),
                kStatusBadFileName);
            EXPECT_EQ(recmgr_detail(), r.detail);
        }
        std::string why;
        EXPECT_EQ(recmgr_create_native(r.name, kSpec.data(), static_cast<uint16_t>(kSpec.size()),
                                       true, why),
                  kStatusBadFileName);
        EXPECT_EQ(why, std::string(r.name) + ": " + r.detail);
        RecmgrFormat format;
        why.clear();
        EXPECT_EQ(recmgr_format_of(r.name, format, why), kStatusNotOurFile);
        EXPECT_EQ(why, std::string(r.name) + ": " + r.detail);
        struct stat after {};
        ASSERT_EQ(::stat(r.on_disk, &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    // The detail goes with the next call; no second spelling was made.
    EXPECT_EQ(create("NEW.DAT", kSpec), kStatusOk);
    EXPECT_EQ(recmgr_detail(), "");
    EXPECT_FALSE(fs::exists("pipe.dat"));
    ::close(writer);
}

// A change through a link lands in its target, in either format: the link stays, nothing is
// left beside it, and the target keeps its owner and mode when it is written anew.
TEST(RegularFiles, LinksAreFollowedToTheirTargetsAndKeepTheirOwners) {
    TempDir dir;
    const bool root = ::geteuid() == 0;
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "own format");
        fs::remove("T.DAT");
        fs::remove("L.DAT");
        std::string why;
        ASSERT_EQ(native ? recmgr_create_native("T.DAT", kSpec.data(),
                                                static_cast<uint16_t>(kSpec.size()), false, why)
                         : create("T.DAT", kSpec),
                  kStatusOk)
            << why;
        ASSERT_EQ(::chmod("T.DAT", 0604), 0);
        if (root) {
            ASSERT_EQ(::chown("T.DAT", 4321, 4322), 0);
        }
        ASSERT_EQ(::symlink("T.DAT", "L.DAT"), 0);
        auto kept = [&] {
            struct stat st {};
            ASSERT_EQ(::lstat("L.DAT", &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            ASSERT_EQ(::lstat("T.DAT", &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0604u);
            if (root) {
                EXPECT_EQ(st.st_uid, 4321u);
                EXPECT_EQ(st.st_gid, 4322u);
            }
            for (const std::string& f : dir.files())
                EXPECT_TRUE(f == "L.DAT" || f.rfind("L.DAT", 0) != 0) << f << " beside the link";
        };
        Btr f;
        ASSERT_EQ(f.open("L.DAT"), kStatusOk);
        Bytes r = record("ABCD", 8);
        ASSERT_EQ(f.insert(r), kStatusOk);
        ASSERT_EQ(f.close(), kStatusOk);
        kept();
        EXPECT_EQ(stored_records("T.DAT", 8), std::vector<Bytes>{r});
        // Create over the link replaces the target.
        why.clear();
        ASSERT_EQ(native ? recmgr_create_native("L.DAT", kSpec.data(),
                                                static_cast<uint16_t>(kSpec.size()), true, why)
                         : create("L.DAT", kSpec, kCreateOverwrite),
                  kStatusOk)
            << why;
        kept();
        EXPECT_TRUE(stored_records("T.DAT", 8).empty());
        RecmgrFormat format;
        ASSERT_EQ(recmgr_format_of("T.DAT", format, why), kStatusOk);
        EXPECT_EQ(format, native ? RecmgrFormat::kNative : RecmgrFormat::kOwn);
    }
}

// SQLite's own open goes through the check: a FIFO (with bytes in it, so that an unchecked
// open reads them and answers at once too) is not opened as a database.
TEST(RegularFiles, SqliteDoesNotOpenAFifo) {
    TempDir dir;
    regular_guard_sqlite();
    ASSERT_EQ(::mkfifo("pipe.db", 0600), 0);
    const int writer = ::open("pipe.db", O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string junk(4096, 'x');
    ASSERT_EQ(::write(writer, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2("pipe.db", &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    EXPECT_EQ(rc, SQLITE_CANTOPEN);
    sqlite3_close(db);
    ::close(writer);
}

TEST(RegularFiles, OpenWithoutBlockingRefusesAFifoAndKeepsAFileBlocking) {
    TempDir dir;
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    const int writer = ::open("pipe", O_RDWR | O_NONBLOCK);
    std::string refusal;
    EXPECT_EQ(regular_open("pipe", O_RDONLY, &refusal), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(refusal, "not a regular file (a FIFO)");
    std::ofstream("file") << "x";
    ASSERT_EQ(::symlink("file", "link"), 0);
    const int fd = regular_open("link", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    EXPECT_EQ(regular_open("none", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    ::close(writer);
}

TEST(RegularFiles, TargetsOfLinks) {
    TempDir dir;
    fs::create_directory("sub");
    std::ofstream("sub/file") << "x";
    ASSERT_EQ(::symlink("file", "sub/one"), 0);      // relative to its own folder
    ASSERT_EQ(::symlink("sub/one", "two"), 0);       // a chain
    ASSERT_EQ(::symlink("missing", "dangling"), 0);  // to nothing
    ASSERT_EQ(::symlink("loop", "loop"), 0);         // to itself
    const std::string here = dir.path();
    EXPECT_EQ(regular_target(here + "/two"), here + "/sub/file");
    EXPECT_EQ(regular_target("two"), "sub/file");
    EXPECT_EQ(regular_target(here + "/dangling"), here + "/missing");
    EXPECT_EQ(regular_target(here + "/sub/file"), here + "/sub/file");
    EXPECT_EQ(regular_target(here + "/none"), here + "/none");
    EXPECT_EQ(regular_target(here + "/loop"), here + "/loop");  // gives up, as the system does
}

}  // namespace
