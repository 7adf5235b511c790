// btrutil's outputs and inputs, the program run as a subprocess: every kind of name a command
// writes to (a regular file, a new name, a FIFO, links, devices made with mknod, '-', a
// directory) x the commands that write files, standard output of every kind (a full device
// among them) x the commands that print, a file size limit under the writes, and data files
// that are not regular files, refused at once (every run bounded, so a hang fails).
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "operator/btrutil_cli_test.h"

namespace {

using namespace btrutil_cli_test;

// A report with the time a command took ("in 0.01 s") left out: two runs of one command
// print the same words whatever the machine's speed.
std::string without_seconds(const std::string& out) {
    return std::regex_replace(out, std::regex(R"( in [0-9]+\.[0-9]+ s)"), " in _ s");
}

constexpr uid_t kOwner = 4321;
constexpr gid_t kGroup = 4322;
constexpr mode_t kMode = 0604;

// What a name a command writes to is before the run.
enum class Kind { kRegular, kNew, kFifo, kLink, kDanglingLink, kNull, kFull, kStdout, kFolder };

const char* kind_name(Kind k) {
    switch (k) {
        case Kind::kRegular: return "a regular file";
        case Kind::kNew: return "a new name";
        case Kind::kFifo: return "a FIFO";
        case Kind::kLink: return "a link to a regular file";
        case Kind::kDanglingLink: return "a link to nothing";
        case Kind::kNull: return "a null device";
        case Kind::kFull: return "a full device";
        case Kind::kStdout: return "-";
        case Kind::kFolder: return "a directory";
    }
    return "?";
}

class BtrutilOutputs : public Btrutil {
  protected:
    void SetUp() override {
        Btrutil::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "owners are given and devices made with mknod only as root";
        // 100 records of 8 bytes, loaded in key order: every save and recover gives kSeq.
        std::string records;
        for (int i = 0; i < 100; ++i) {
            char key[5];
            std::snprintf(key, sizeof key, "K%03d", i);
            records += std::string("8,") + key + std::string("\x01\x00zz", 4) + "\r\n";
        }
        seq_ = records + "\x1A";
        write("in.seq", seq_);
        make_file("a.dat");
        ASSERT_EQ(run("load in.seq a.dat").exit_status, 0);
        write("native.des", "format=native " + read("file.des"));
        ASSERT_EQ(run("create n.dat native.des").exit_status, 0);
        ASSERT_EQ(run("load in.seq n.dat").exit_status, 0);
        acs_.assign(265, '\0');
        acs_[0] = '\xAC';
        acs_.replace(1, 8, "UPPER   ");
        for (int c = 0; c < 256; ++c)
            acs_[9 + c] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        write("UPPER.ALT", acs_);
        write("alt.des",
              "record=8 key=1 page=512\nposition=1 length=8 alternate=y "
              "duplicates=y\nname=UPPER.ALT\n");
        ASSERT_EQ(run("create acs.dat alt.des").exit_status, 0);
    }

    std::string at(const std::string& name) const { return (dir_ / name).string(); }
    ChildResult btrutil(ChildIo io) { return run_btrutil(dir_.string(), io); }

    // A character device `major`,`minor` made with mknod; false when the machine refuses.
    bool make_device(const std::string& name, unsigned major, unsigned minor) {
        if (mknod(at(name).c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0) return false;
        const int fd = open(at(name).c_str(), O_WRONLY);
        if (fd >= 0) close(fd);
        return fd >= 0;
    }
    void give_away(const std::string& name) {
        ASSERT_EQ(lchown(at(name).c_str(), kOwner, kGroup), 0);
        ASSERT_EQ(chmod(at(name).c_str(), kMode), 0);
    }
    // Makes `name` the kind of thing `kind` says (links point at "target.seq"); false when
    // a device cannot be made here.
    bool prepare(Kind kind, const std::string& name) {
        for (const char* old : {"target.seq", name.c_str()}) fs::remove_all(dir_ / old);
        switch (kind) {
            case Kind::kRegular:
                write(name, "an old file");
                give_away(name);
                return true;
            case Kind::kNew:
            case Kind::kStdout: return true;
            case Kind::kFifo: return mkfifo(at(name).c_str(), 0600) == 0;
            case Kind::kLink:
                write("target.seq", "an old file");
                give_away("target.seq");
                return symlink("target.seq", at(name).c_str()) == 0;
            case Kind::kDanglingLink: return symlink("target.seq", at(name).c_str()) == 0;
            case Kind::kNull: return make_device(name, 1, 3);
            case Kind::kFull: return make_device(name, 1, 7);
            case Kind::kFolder: return fs::create_directory(dir_ / name);
        }
        return false;
    }
    // The name after a run that wrote (or tried to write) `expected` into it; `got` is what
    // a FIFO's reader or standard output received.
    void check_kept(Kind kind, const std::string& name, const std::string& expected,
                    const std::string& got) {
        struct stat st {};
        ASSERT_EQ(lstat(at(name).c_str(), &st), kind == Kind::kStdout ? -1 : 0);
        switch (kind) {
            case Kind::kRegular:
                EXPECT_EQ(st.st_uid, kOwner);
                EXPECT_EQ(st.st_gid, kGroup);
                EXPECT_EQ(st.st_mode & 07777, kMode);
                [[fallthrough]];
            case Kind::kNew:
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(read(name), expected);
                break;
            case Kind::kFifo:
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
                EXPECT_EQ(got, expected);
                break;
            case Kind::kLink:
            case Kind::kDanglingLink:
                EXPECT_TRUE(S_ISLNK(st.st_mode));
                EXPECT_EQ(fs::read_symlink(dir_ / name), "target.seq");
                EXPECT_EQ(read("target.seq"), expected);
                if (kind == Kind::kLink) {
                    ASSERT_EQ(stat(at("target.seq").c_str(), &st), 0);
                    EXPECT_EQ(st.st_uid, kOwner);
                    EXPECT_EQ(st.st_mode & 07777, kMode);
                }
                break;
            case Kind::kNull:
            case Kind::kFull:
                EXPECT_TRUE(S_ISCHR(st.st_mode));
                EXPECT_EQ(st.st_rdev, makedev(1, kind == Kind::kNull ? 3 : 7));
                break;
            case Kind::kStdout: EXPECT_EQ(got, expected); break;
            case Kind::kFolder:
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                EXPECT_TRUE(fs::is_empty(dir_ / name));
                break;
        }
        for (const auto& e : fs::directory_iterator(dir_))
            EXPECT_EQ(e.path().filename().string().find(".btrutil-"), std::string::npos)
                << e.path() << " left behind";
    }

    // Each command that writes a file named on its command line, into each kind of name.
    void writers_into(const std::vector<Kind>& kinds) {
        struct Writer {
            const char* what;
            std::vector<std::string> args;  // "OUT" stands for the name written to
            const std::string& expected;
            bool takes_stdout;  // '-' is standard output (else a usage error)
        };
        const Writer writers[] = {
            {"save", {"save", "a.dat", "OUT"}, seq_, true},
            {"recover", {"recover", "n.dat", "OUT"}, seq_, true},
            {"describe --acs", {"describe", "acs.dat", "--acs", "OUT"}, acs_, false},
        };
        for (const Writer& w : writers)
            for (Kind kind : kinds) {
                SCOPED_TRACE(std::string(w.what) + " into " + kind_name(kind));
                const std::string name = "out";
                ASSERT_TRUE(prepare(kind, name));
                ChildIo io;
                for (const std::string& a : w.args)
                    io.args.push_back(a != "OUT" ? a : kind == Kind::kStdout ? "-" : name);
                std::unique_ptr<FifoReader> reader;
                if (kind == Kind::kFifo) reader = std::make_unique<FifoReader>(at(name));
                const ChildResult r = btrutil(io);
                const std::string got = reader ? reader->finish() : r.out;
                ASSERT_FALSE(r.timed_out);
                if (kind == Kind::kFull) {
                    EXPECT_EQ(r.status, 1);
                    EXPECT_NE(r.err.find(": cannot write \"out\" (No space left on device)\n"),
                              std::string::npos)
                        << r.err;
                } else if (kind == Kind::kFolder) {
                    EXPECT_EQ(r.status, 1);
                    EXPECT_NE(r.err.find(": \"out\" is a directory; name a file"),
                              std::string::npos)
                        << r.err;
                } else if (kind == Kind::kStdout && !w.takes_stdout) {
                    EXPECT_EQ(r.status, 2) << r.err;
                    continue;
                } else {
                    EXPECT_EQ(r.status, 0) << r.err;
                }
                check_kept(kind, name, w.expected, got);
            }
    }

    std::string seq_, acs_;
};

TEST_F(BtrutilOutputs, WritersWriteInPlaceThroughOrBesideAndNeverReplaceWhatIsNotAFile) {
    writers_into({Kind::kRegular, Kind::kNew, Kind::kFifo, Kind::kLink, Kind::kDanglingLink,
                  Kind::kStdout, Kind::kFolder});
}

TEST_F(BtrutilOutputs, WritersWriteDevicesInPlaceAndReportAFullOne) {
    if (!make_device("probe", 1, 3)) GTEST_SKIP() << "this machine does not let mknod make devices";
    writers_into({Kind::kNull, Kind::kFull});
}

// Standard output of each kind under every command that prints: what a pipe gets, a FIFO
// gets; a full device ends the command with 1 and a line that says so.
TEST_F(BtrutilOutputs, EveryCommandThatPrintsFailsOnAFullStandardOutput) {
    if (!make_device("probe", 1, 3)) GTEST_SKIP() << "this machine does not let mknod make devices";
    const std::vector<std::vector<std::string>> commands = {
        {"stat", "a.dat"},
        {"describe", "a.dat"},
        {"save", "a.dat", "x.seq"},
        {"recover", "n.dat", "x.seq"},
        {"check", "a.dat"},
        {"convert", "a.dat", "c.dat"},
        {"load", "in.seq", "b.dat"},
        {"--help"},
        {"--version"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0]);
        // Each run starts from the same files: no converted copy, an empty file to load.
        auto reset = [&] {
            fs::remove(dir_ / "c.dat");
            fs::remove(dir_ / "b.dat");
            ASSERT_EQ(run("clone b.dat a.dat").exit_status, 0);
        };
        reset();
        const ChildResult piped = btrutil(child_io(args));
        ASSERT_EQ(piped.status, 0) << piped.err;
        ASSERT_NE(piped.out, "");
        for (Kind kind : {Kind::kFifo, Kind::kNull, Kind::kFull}) {
            SCOPED_TRACE(kind_name(kind));
            reset();
            ASSERT_TRUE(prepare(kind, "stdout"));
            std::unique_ptr<FifoReader> reader;
            if (kind == Kind::kFifo) reader = std::make_unique<FifoReader>(at("stdout"));
            ChildIo io = child_io(args);
            io.stdout_path = at("stdout");
            const ChildResult r = btrutil(io);
            ASSERT_FALSE(r.timed_out);
            if (reader) {
                EXPECT_EQ(without_seconds(reader->finish()), without_seconds(piped.out));
            }
            if (kind == Kind::kFull) {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, "btrutil: " + args[0] +
                                     ": cannot write to standard output (No space left on "
                                     "device); what it printed is incomplete\n");
            } else {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, piped.err);
            }
        }
    }
}

// A file size limit under every write: the command fails with the reason, an old file is
// as it was (bytes, owner, mode), a new name stays free, nothing is left beside.
TEST_F(BtrutilOutputs, AWriteThatCannotBeStoredLeavesNoPartialFile) {
    struct Row {
        std::vector<std::string> args;  // "out" is the name written to
        long limit;                     // bytes: less than the file to write
    };
    const Row rows[] = {
        {{"save", "a.dat", "out"}, 512},
        {{"recover", "n.dat", "out"}, 512},
        {{"describe", "acs.dat", "--acs", "out"}, 200},
    };
    for (const Row& row : rows)
        for (Kind kind : {Kind::kRegular, Kind::kNew, Kind::kLink}) {
            SCOPED_TRACE(row.args[0] + " into " + kind_name(kind));
            ASSERT_TRUE(prepare(kind, "out"));
            ChildIo io = child_io(row.args);
            io.file_limit = row.limit;
            const ChildResult r = btrutil(io);
            ASSERT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, 1);
            const char* end =
                kind == Kind::kNew ? "; no file was made\n" : "; it is left as it was\n";
            EXPECT_NE(r.err.find(std::string(": cannot write \"out\" (File too large)") + end),
                      std::string::npos)
                << r.err;
            if (kind == Kind::kNew)
                EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "out")));
            else
                check_kept(kind, "out", "an old file", "");
        }
}

// A file whose owner, group and mode the new one cannot get (a user replacing another's file
// in a folder open to all) is not replaced: neither an output nor a data file.
TEST_F(BtrutilOutputs, AFileThatCannotKeepItsOwnerIsNotReplaced) {
    constexpr uid_t kNobody = 65534;
    fs::permissions(dir_, fs::perms::all);
    write("out", "an old file");
    give_away("out");
    ASSERT_EQ(chmod(at("out").c_str(), 0666), 0);
    write("replace.des", "replace=y " + read("file.des"));
    ASSERT_EQ(run("clone b.dat a.dat").exit_status, 0);
    ASSERT_EQ(chmod(at("b.dat").c_str(), 0666), 0);
    const std::string b = read("b.dat");
    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    const Row rows[] = {
        {{"save", "a.dat", "out"},
         "btrutil: SAVE a.dat: cannot write \"out\": the new file cannot be given the owner, "
         "group and mode of the one it replaces (Operation not permitted); run as its owner or "
         "as root\n"},
        {{"create", "b.dat", "replace.des"},
         "btrutil: CREATE b.dat: the new file cannot be given the owner, group and mode of the "
         "one it replaces (Operation not permitted); run as its owner or as root\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        ChildIo io = child_io(row.args);
        io.user = kNobody;
        const ChildResult r = btrutil(io);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, row.message);
    }
    EXPECT_EQ(read("out"), "an old file");
    EXPECT_EQ(read("b.dat"), b);
    struct stat st {};
    ASSERT_EQ(stat(at("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    for (const auto& e : fs::directory_iterator(dir_)) {
        const std::string name = e.path().filename();
        EXPECT_TRUE(name.find(".btrutil-") == std::string::npos &&
                    name.find("-creating") == std::string::npos)
            << name << " left behind";
    }
}

// A data file that is not a regular file is refused at once, never opened (a FIFO's open
// would wait for a writer for ever): every command, each kind of thing.
TEST_F(BtrutilOutputs, DataFilesThatAreNotRegularFilesAreRefusedAtOnce) {
    const bool devices = make_device("probe", 1, 3);
    struct Thing {
        const char* kind;
        std::function<bool(const std::string&)> make;
    };
    const Thing things[] = {
        {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
        {"a character device",
         [&](const std::string& p) {
             return devices && mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         }},
        {"a directory", [](const std::string& p) { return fs::create_directory(p); }},
        {"a socket",
         [](const std::string& p) {
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
             const bool made = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
             close(fd);
             return made;
         }},
    };
    write("replace.des", "replace=y " + read("file.des"));
    // The commands, and which of them each kind of thing meets (every one meets a FIFO).
    struct Command {
        std::vector<std::string> args;  // "f.dat" is the thing
        const char* operation;
        bool every_kind;
    };
    const Command commands[] = {
        {{"stat", "f.dat"}, "STAT", true},
        {{"save", "f.dat", "o.seq"}, "SAVE", true},
        {{"check", "f.dat"}, "CHECK", true},
        {{"describe", "f.dat"}, "DESCRIBE", true},
        {{"load", "in.seq", "f.dat"}, "LOAD", false},
        {{"recover", "f.dat", "o.seq"}, "RECOVER", false},
        {{"convert", "f.dat", "o.dat"}, "CONVERT", false},
        {{"clone", "o.dat", "f.dat"}, "CLONE", false},
        {{"clone", "f.dat", "a.dat"}, "CLONE", false},
        {{"create", "f.dat", "replace.des"}, "CREATE", false},
    };
    for (const Thing& thing : things)
        for (const Command& c : commands) {
            if (!c.every_kind && thing.kind != std::string("a FIFO")) continue;
            SCOPED_TRACE(c.args[0] + " on " + thing.kind);
            fs::remove_all(dir_ / "f.dat");
            if (!thing.make(at("f.dat"))) {
                EXPECT_STREQ(thing.kind, "a character device") << "cannot be made";
                continue;
            }
            struct stat before {};
            ASSERT_EQ(lstat(at("f.dat").c_str(), &before), 0);
            ChildIo io = child_io(c.args);
            io.seconds = 20;
            const ChildResult r = btrutil(io);
            ASSERT_FALSE(r.timed_out) << "the command waited on f.dat";
            EXPECT_EQ(r.status, 1);
            const std::string first = r.err.substr(0, r.err.find('\n') + 1);
            EXPECT_EQ(first, std::string("btrutil: ") + c.operation +
                                 " f.dat: not a regular file (" + thing.kind + ")\n");
            EXPECT_EQ(r.out, "");
            struct stat after {};
            ASSERT_EQ(lstat(at("f.dat").c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_FALSE(exists("o.seq"));
            EXPECT_FALSE(exists("o.dat"));
        }
}

// A link to a data file is the file: read through it, and written (load, a native file's
// write-back, create) beside its target, which keeps its owner and mode; the link stays.
TEST_F(BtrutilOutputs, DataFilesThroughLinksAreWrittenAtTheirTargetsKeepingTheirOwners) {
    write("one.seq", seq({std::string("ZZZZ\x01\x00zz", 8)}));
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "own format");
        const char* format = native ? ": native 5.x" : ": record manager file (SQLite)";
        auto link_and_target_kept = [&] {
            struct stat st {};
            ASSERT_EQ(lstat(at("l.dat").c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(fs::read_symlink(dir_ / "l.dat"), "t.dat");
            ASSERT_EQ(lstat(at("t.dat").c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, kOwner);
            EXPECT_EQ(st.st_gid, kGroup);
            EXPECT_EQ(st.st_mode & 07777, kMode);
            EXPECT_NE(run("stat t.dat").output.find(format), std::string::npos);
            for (const auto& e : fs::directory_iterator(dir_)) {
                const std::string name = e.path().filename();
                EXPECT_TRUE(name == "l.dat" || name.rfind("l.dat", 0) == std::string::npos)
                    << name << ": a side file beside the link";
            }
        };
        fs::remove(dir_ / "t.dat");
        fs::remove(dir_ / "l.dat");
        ASSERT_EQ(run(native ? "clone t.dat n.dat" : "clone t.dat a.dat").exit_status, 0);
        give_away("t.dat");
        ASSERT_EQ(symlink("t.dat", at("l.dat").c_str()), 0);
        Result r = run("stat l.dat");
        ASSERT_EQ(r.exit_status, 0) << r.output;
        EXPECT_NE(r.output.find(format), std::string::npos) << r.output;
        r = run("load one.seq l.dat");
        ASSERT_EQ(r.exit_status, 0) << r.output;
        ASSERT_EQ(run("save t.dat one.out").exit_status, 0);
        EXPECT_EQ(read("one.out"), read("one.seq"));
        link_and_target_kept();
        // Create over it (replace=y) empties the target, in its format.
        write("again.des",
              std::string("replace=y ") + (native ? "format=native " : "") + read("file.des"));
        r = run("create l.dat again.des");
        ASSERT_EQ(r.exit_status, 0) << r.output;
        ASSERT_EQ(run("save t.dat empty.out").exit_status, 0);
        EXPECT_EQ(read("empty.out"), "\x1A");
        link_and_target_kept();
    }
}

// '-' as load's sequential file is standard input; save's '-' gives the same bytes back.
TEST_F(BtrutilOutputs, LoadReadsStandardInputForDash) {
    ASSERT_EQ(run("clone b.dat a.dat").exit_status, 0);
    ChildIo io = child_io({"load", "-", "b.dat"});
    io.stdin_path = at("in.seq");
    ChildResult r = btrutil(io);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "100 records loaded into b.dat\n");
    r = btrutil(child_io({"save", "b.dat", "-"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, seq_);
    EXPECT_EQ(r.err, "100 records saved from b.dat\n");
    EXPECT_FALSE(exists("-"));
}

}  // namespace
