// Data files on a network file system are refused at Open and Create with 46, and nothing
// is read or written there; local file systems of every common kind are served.
#include <filesystem>
#include <fstream>

#include "recmgr/convert.h"
#include "recmgr/localdisk.h"
#include "recmgr/recmgr_testing.h"

namespace {

using namespace rmtest;
namespace fs = std::filesystem;

constexpr uint16_t kLen = 20;

Bytes spec() {
    return create_buffer(kLen, {{{1, 4, 0, 14}}});
}

std::string bytes_of(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The type the engine sees while it is alive; the system's own afterwards.
struct SeenType {
    explicit SeenType(unsigned long type) { localdisk_test_set_type(type); }
    ~SeenType() { localdisk_test_set_type(0); }
};

struct Case {
    const char* name;
    unsigned long type;  // statfs f_type
    int16_t status;      // of Open and of Create
};

const Case kCases[] = {
    {"NFS", 0x6969, 46},
    {"SMB", 0x517B, 46},
    {"CIFS", 0xFF534D42, 46},
    {"SMB2/3", 0xFE534D42, 46},
    {"NetWare", 0x564C, 46},
    {"OpenAFS", 0x5346414F, 46},
    {"kAFS", 0x6B414653, 46},
    {"Coda", 0x73757245, 46},
    // CIFS as a 32-bit f_type gives it, sign-extended.
    {"CIFS sign-extended", static_cast<unsigned long>(static_cast<long>(static_cast<int32_t>(0xFF534D42))), 46},
    {"ext4", 0xEF53, 0},
    {"xfs", 0x58465342, 0},
    {"btrfs", 0x9123683E, 0},
    {"tmpfs", 0x01021994, 0},
    {"overlayfs", 0x794C7630, 0},
    {"9P", 0x01021997, 0},
    {"FUSE", 0x65735546, 0},
    {"Ceph", 0x00C36400, 0},
};

TEST(LocalDisk, NetworkFileSystemsAreRefusedAtOpenAndCreateLocalOnesServed) {
    TempDir dir;
    ASSERT_EQ(create("old.dat", spec()), 0);
    {
        Btr f;
        ASSERT_EQ(f.open("old.dat"), 0);
        Bytes r = record("0001", kLen);
        ASSERT_EQ(f.insert(r), 0);
        ASSERT_EQ(f.close(), 0);
    }
    const std::string before = bytes_of("old.dat");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SeenType seen(c.type);
        Btr f;
        EXPECT_EQ(f.open("old.dat"), c.status);
        if (c.status == 0) {
            Bytes r = record("0002", kLen);
            EXPECT_EQ(f.insert(r), 0);
            EXPECT_EQ(f.erase(), 0);
            EXPECT_EQ(f.close(), 0);
        }
        EXPECT_EQ(create("new.dat", spec()), c.status);
        EXPECT_EQ(fs::exists("new.dat"), c.status == 0);
        // Over an existing file too: a refused Create that would overwrite it leaves it as
        // it was (where it is served, one that would not overwrite gives 59).
        EXPECT_EQ(create("old.dat", spec(), c.status == 0 ? -1 : 0), c.status == 0 ? 59 : c.status);
        fs::remove("new.dat");
        if (c.status != 0) {
            EXPECT_EQ(bytes_of("old.dat"), before);
            EXPECT_EQ(dir.files(), std::vector<std::string>{"old.dat"});
        }
    }
    Btr f;
    EXPECT_EQ(f.open("old.dat"), 0) << "the system's own type again";
    EXPECT_EQ(f.close(), 0);
}

TEST(LocalDisk, NativeFileOnANetworkFileSystemIsRefused) {
    TempDir dir;
    std::string why;
    const Bytes s = spec();
    ASSERT_EQ(recmgr_create_native("native.dat", s.data(), static_cast<uint16_t>(s.size()), true, why),
              0)
        << why;
    const std::string before = bytes_of("native.dat");
    {
        SeenType seen(0x6969);
        Btr f;
        EXPECT_EQ(f.open("native.dat"), 46);
    }
    EXPECT_EQ(bytes_of("native.dat"), before);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"native.dat"});
    Btr f;
    EXPECT_EQ(f.open("native.dat"), 0);
    EXPECT_EQ(f.close(), 0);
}

}  // namespace
