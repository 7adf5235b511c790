// The four commands and btrutil save and check on damaged board files, end to end: each run
// ends, with its work done or with its failure, never a hang or a crash (the sanitizers'
// reports are looked for in what the run printed); a command that reads damage it can see
// fails, and btrutil check names every kind.
#include <sqlite3.h>

#include <cctype>
#include <functional>
#include <map>
#include <random>

#include "recmgr/convert.h"
#include "recmgr/engine.h"
#include "recmgr/native/native.h"
#include "tool/child.h"
#include "tool/e2e.h"

namespace {

// SQLite's whole verdict on a file, one problem a line; "ok" when it is sound.
std::string integrity_report(const std::string& path) {
    sqlite3* db = nullptr;
    std::string out = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        out.clear();
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check(1000)", -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                out +=
                    std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "\n";
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Runs SQL statements on a closed board file; true when they all ran.
bool run_sql(const std::string& path, const std::string& statements) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Inverts `n` bytes of `path` at offsets from `from` (the middle of the file when it is
// beyond the end) on, 37 bytes apart, until SQLite's verdict on the file satisfies `wanted`;
// the file keeps that damage. False when no offset does (the file is then as it was).
bool flip_until(const std::string& path, size_t n, size_t from,
                const std::function<bool(const std::string&)>& wanted) {
    const std::string whole = E2eBoard::read(path);
    for (size_t at = from < whole.size() ? from : whole.size() / 2; at + n <= whole.size();
         at += 37) {
        std::string bad = whole;
        for (size_t i = at; i < at + n; ++i) bad[i] = static_cast<char>(~bad[i]);
        write_bytes(path, bad);
        if (wanted(integrity_report(path))) return true;
    }
    write_bytes(path, whole);
    return false;
}

// The record manager's detail in the fatal report's line `ERROR 2 ON FILE "FILE": DETAIL`
// ending in `end` ("\n" in the transcript, "\r\n" in CATASTRO.TXT); "" when no such line.
std::string report_detail(const std::string& text, const std::string& file, const char* end) {
    const std::string head = " ERROR 2 ON FILE \"" + file + "\": ";
    const size_t at = text.find(head);
    if (at == std::string::npos) return "";
    const size_t from = at + head.size();
    return text.substr(from, text.find(end, from) - from);
}

// True when a detail says where its failure was found: "WHY (in PLACE)" or "in PLACE".
bool names_a_place(const std::string& detail) {
    const size_t in = detail.rfind("in ", 0) == 0 ? 0 : detail.rfind(" (in ");
    return in != std::string::npos && detail.size() > in + 5 && (in == 0 || detail.back() == ')');
}

std::string out_of_order(int key) {
    return "row not in PRIMARY KEY order for k" + std::to_string(key) + "\n";
}

// A verdict of rows out of order in index k and nothing else: the pages are sound. (Once it
// has met a row out of order, the check also calls the rest of that index's columns NULL.)
bool only_out_of_order(const std::string& verdict, int key) {
    const std::string order = out_of_order(key),
                      null = "NULL value in k" + std::to_string(key) + ".";
    if (verdict.rfind(order, 0) != 0) return false;
    for (size_t at = 0; at < verdict.size(); at = verdict.find('\n', at) + 1)
        if (verdict.compare(at, order.size(), order) != 0 &&
            verdict.compare(at, null.size(), null) != 0)
            return false;
    return true;
}

// Messages of many names, none with a history entry: /GO only walks PEVMSG.DAT along key 2.
void make_walk_board(E2eBoard& board) {
    board.create();
    std::vector<BoardMessage> messages;
    for (uint32_t i = 1; i <= 500; ++i)
        messages.push_back(
            e2e_message(i, "User " + std::to_string(i % 60), static_cast<int>(i % 200)));
    board.add_messages("PEVMSG.DAT", messages);
}

// The hang: an entry of PEVMSG.DAT's key 2 whose bytes changed in place sorts after its
// neighbours; /GO's walk (Get Next, Get Position, Get Direct) came back to it for ever,
// printing dots. Now the record manager gives 2 there and the run ends with its report.
TEST(ToolDamage, GoEndsWithItsFatalReportOnAKeyIndexOutOfOrder) {
    E2eBoard board;
    make_walk_board(board);
    ASSERT_EQ(integrity_report("PEVMSG.DAT"), "ok\n");
    // A few bytes inside one entry, so that SQLite sees nothing else wrong with the file.
    ASSERT_TRUE(flip_until("PEVMSG.DAT", 8, SIZE_MAX,
                           [](const std::string& v) { return only_out_of_order(v, 2); }));
    const ToolRun r = board.run("/GO");
    EXPECT_EQ(r.status, 90) << r.out;
    // The report says where the record manager found the damage, on the screen and in the log.
    const std::string detail = report_detail(r.out, "pevmsg.dat", "\n");
    EXPECT_TRUE(names_a_place(detail)) << r.out;
    const std::string end = "\n\n\nUnexpected exit, no recovery method supplied...\n";
    EXPECT_TRUE(r.out.size() > end.size() && r.out.substr(r.out.size() - end.size()) == end)
        << r.out;
    EXPECT_EQ(report_detail(board.log(), "pevmsg.dat", "\r\n"), detail) << board.log();
}

// A native PEVMSG.DAT whose first data page's header names another page: /GO's report
// says what the record manager found and where, in CATASTRO.TXT as on the screen.
TEST(ToolDamage, TheReportOfADamagedNativeFileNamesWhatWasFoundAndWhere) {
    E2eBoard board;
    make_walk_board(board);
    recmgr_stop();
    std::string why;
    ASSERT_EQ(recmgr_convert("PEVMSG.DAT", "converted", RecmgrFormat::kNative, why), 0) << why;
    std::filesystem::rename("converted", "PEVMSG.DAT");
    NativeFile f;
    ASSERT_EQ(native_open(f, (std::filesystem::current_path() / "PEVMSG.DAT").string(), why), 0)
        << why;
    uint32_t first = 0;
    native_slots(f, [&](uint32_t a) { return first = a, false; });
    const size_t page_size = f.h.page_size;
    const uint32_t page = first / f.h.page_size;
    native_close(f);
    std::string bytes = E2eBoard::read("PEVMSG.DAT");
    bytes[page * page_size + 2] ^= 0x40;  // the low byte of its page number
    write_bytes("PEVMSG.DAT", bytes);
    const ToolRun r = board.run("/GO");
    EXPECT_EQ(r.status, 90) << r.out;
    const std::string found = "page " + std::to_string(page) + ": the page header says page ";
    const std::string detail = report_detail(board.log(), "pevmsg.dat", "\r\n");
    EXPECT_EQ(detail.rfind(found, 0), 0u) << board.log();
    const std::string place = " (in native open, page headers)";
    EXPECT_TRUE(detail.size() > place.size() &&
                detail.compare(detail.size() - place.size(), place.size(), place) == 0)
        << detail;
    EXPECT_EQ(report_detail(r.out, "pevmsg.dat", "\n"), detail) << r.out;
    EXPECT_EQ(E2eBoard::read("PEVMSG.DAT"), bytes) << "the damaged file is only read";
}

// A board on which every command has work: names, forums with settings, old and new
// messages, history entries for some of them and for messages that are gone.
void make_busy_board(E2eBoard& board) {
    board.create();
    std::vector<BoardMessage> messages, history_messages;
    std::vector<std::vector<uint8_t>> entries;
    for (uint32_t i = 1; i <= 300; ++i) {
        const bool forum = i % 5 == 0;
        const uint16_t flags =
            static_cast<uint16_t>((i % 2 ? kFlagHasHistory : 0) | (i == 5 ? kFlagSettings : 0));
        messages.push_back(e2e_message(
            i, forum ? "/Forum " + std::to_string(i % 3) : "User " + std::to_string(i % 40),
            static_cast<int>(i % 400), flags,
            i == 5 ? "message-lifetime: 30" : "text of the message"));
        if (i % 2 || i % 7 == 0) entries.push_back(e2e_entry(i, "entry " + std::to_string(i)));
    }
    for (uint32_t i = 1000; i < 1030; ++i) {
        history_messages.push_back(e2e_message(i, "Old " + std::to_string(i % 4), 500));
        entries.push_back(e2e_entry(i, "kept " + std::to_string(i)));
    }
    board.add_messages("PEVMSG.DAT", messages);
    board.add_messages("PEVMHSM.DAT", history_messages);
    board.add_history(entries);
}

// The key each command walks in the file: key 2 of PEVMSG.DAT, key 0 of PEVMHS.DAT.
int walked_key(const std::string& file) {
    return file == "PEVMSG.DAT" ? 2 : 0;
}

// Leaves `file` with one kind of damage; true when it could be made.
using Damage = bool (*)(const std::string& file);

// Two bytes, so that they fit inside one entry of PEVMHS.DAT's small key 0 as well; from
// the second page on, as that small index may lie early in the file.
bool index_out_of_order(const std::string& file) {
    return flip_until(file, 2, 4096,
                      [&](const std::string& v) { return only_out_of_order(v, walked_key(file)); });
}

bool entry_without_record(const std::string& file) {
    const std::string k = "k" + std::to_string(walked_key(file));
    return run_sql(file, "DELETE FROM rec WHERE pos = (SELECT pos FROM " + k +
                             " ORDER BY ek, dup LIMIT 1 OFFSET 10)");
}

bool record_without_entries(const std::string& file) {
    std::string sql =
        "CREATE TEMP TABLE gone AS SELECT pos FROM rec ORDER BY pos LIMIT 1 OFFSET 10;";
    const int keys = file == "PEVMSG.DAT" ? 3 : 2;
    for (int k = 0; k < keys; ++k)
        sql += "DELETE FROM k" + std::to_string(k) + " WHERE pos IN (SELECT pos FROM gone);";
    return run_sql(file, sql);
}

// The root page of table `name` (an index "k<n>" or the records' "rec") and the page size.
void table_root(const std::string& file, const std::string& name, int64_t& root,
                int64_t& page_size) {
    sqlite3* db = nullptr;
    root = page_size = 0;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const char* q =
            "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master "
            "WHERE name = ?1";
        if (sqlite3_prepare_v2(db, q, -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            root = sqlite3_column_int64(st, 0);
            page_size = sqlite3_column_int64(st, 1);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

// A leaf of table `name` (the one under the middle cell of an interior root) filled with
// random bytes. The B-tree page header: type at offset 0 (2 interior index, 5 interior
// table page; 10 and 13 their leaves), the cell count at 3, the cell pointers from 12 on,
// each cell of an interior page starting with its child's page number.
bool random_bytes_in_a_page_of(const std::string& file, const std::string& name) {
    int64_t root = 0, page_size = 0;
    table_root(file, name, root, page_size);
    std::string bytes = E2eBoard::read(file);
    const auto page = [&](int64_t n) { return static_cast<size_t>((n - 1) * page_size); };
    if (root < 2 || page(root + 1) > bytes.size()) return false;
    const auto u8 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
    int64_t victim = root;
    if (u8(page(root)) == 2 || u8(page(root)) == 5) {  // interior: the leaf under its middle
        const size_t cells = (u8(page(root) + 3) << 8) | u8(page(root) + 4);
        const size_t at = page(root) + 12 + 2 * (cells / 2);
        const size_t cell = page(root) + ((u8(at) << 8) | u8(at + 1));
        victim =
            (int64_t{u8(cell)} << 24) | (u8(cell + 1) << 16) | (u8(cell + 2) << 8) | u8(cell + 3);
    }
    if (victim < 2 || page(victim + 1) > bytes.size()) return false;
    std::mt19937 rng(11);
    for (size_t i = page(victim); i < page(victim + 1); ++i) bytes[i] = static_cast<char>(rng());
    write_bytes(file, bytes);
    return true;
}

bool random_bytes_in_an_index_page(const std::string& file) {
    return random_bytes_in_a_page_of(file, "k" + std::to_string(walked_key(file)));
}

bool random_bytes_in_a_record_page(const std::string& file) {
    return random_bytes_in_a_page_of(file, "rec");
}

// Every 7th record: shorter than PEVMSG.DAT's fixed part, than PEVMHS.DAT's 338 bytes.
bool records_cut_short(const std::string& file) {
    return run_sql(file, "UPDATE rec SET data = substr(data, 1, 100) WHERE pos % 7 = 3");
}

bool truncated(const std::string& file) {
    const std::string bytes = E2eBoard::read(file);
    write_bytes(file, bytes.substr(0, bytes.size() / 2));
    return true;
}

// How a command reads one board file.
struct Reads {
    bool walks_index;     // walks the index the damage goes into (walked_key), end to end
    bool every_record;    // reads every record
    bool through_index;   // reads records through index entries (a walk or a lookup)
};

// What makes a command meet a kind of damage, cheaply enough that it must give 2 there.
enum class SeenBy { kWalk, kReadThroughIndex, kEveryRecord, kOpen, kCheckOnly };

bool meets(SeenBy seen, const Reads& r) {
    switch (seen) {
        case SeenBy::kWalk: return r.walks_index;
        case SeenBy::kReadThroughIndex: return r.through_index;
        case SeenBy::kEveryRecord: return r.every_record;
        case SeenBy::kOpen: return true;  // every command here opens the damaged file
        case SeenBy::kCheckOnly: return false;
    }
    return false;
}

std::string lower(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Damage kinds x commands, each on a fresh copy of the busy board with one file damaged:
// the tool's four jobs, btrutil save (along key 0 and in physical order) and btrutil check,
// each in a subprocess under a timeout far above its normal time. Every cell ends (a hang
// is a failure, not a stuck run) with no crash and no sanitizer report. Where the command
// reads the damage and can see it cheaply, it must not end as if all were well: the tool
// ends with its fatal report (90) naming status 2 on the damaged file (or the refused open
// of a truncated one), btrutil save fails (1). btrutil check always fails and names the
// damage. Before the record manager checked what reads show, an entry whose record was
// gone, records cut short and the rest went through every command with exit 0 or 1.
TEST(ToolDamage, EveryCommandEndsOnEveryKindOfDamagedFile) {
    struct Kind {
        const char* name;
        Damage make;
        SeenBy seen;
        const char* check_names;  // in btrutil check's report
    } kinds[] = {
        {"index rows out of order", index_out_of_order, SeenBy::kWalk,
         "SQLite: row not in PRIMARY KEY order"},
        // The 11th record along the walked key: message 11 of a walk of PEVMSG.DAT's key 2
        // and of key 0; history entry 19, which /GO looks up (its message has the flag).
        {"an index entry whose record is gone", entry_without_record, SeenBy::kReadThroughIndex,
         "which holds no record"},
        {"a record without its index entries", record_without_entries, SeenBy::kCheckOnly,
         "missing from key 0's index"},
        {"random bytes in an index page", random_bytes_in_an_index_page, SeenBy::kWalk,
         "SQLite: "},
        {"random bytes in a record page", random_bytes_in_a_record_page, SeenBy::kEveryRecord,
         "SQLite: "},
        {"records cut short", records_cut_short, SeenBy::kEveryRecord,
         ": 100 bytes, the record length is"},
        {"a truncated file", truncated, SeenBy::kOpen, ""},
    };
    enum class Program { kTool, kSave, kCheck };
    struct Command {
        const char* name;
        Program program;
        std::vector<std::string> args;  // after the program; "FILE" is the damaged file
        Reads pevmsg, pevmhs;
    } commands[] = {
        {"/GO", Program::kTool, {"/GO"}, {true, true, true}, {false, false, true}},
        {"/COMPARE", Program::kTool, {"/COMPARE"}, {}, {true, true, true}},
        {"/TIME", Program::kTool, {"/TIME"}, {true, true, true}, {}},
        {"/INDEX", Program::kTool, {"/INDEX"}, {true, true, true}, {}},
        // Along key 0: PEVMSG.DAT's damaged index is key 2's.
        {"btrutil save", Program::kSave, {"save", "FILE", "saved.seq"}, {false, true, true},
         {true, true, true}},
        {"btrutil save --physical", Program::kSave, {"save", "FILE", "saved.seq", "--physical"},
         {false, true, false}, {false, true, false}},
        {"btrutil check", Program::kCheck, {"check", "FILE"}, {}, {}},
    };
    E2eBoard board;
    make_busy_board(board);
    const char* files[] = {"PEVMSG.DAT", "PEVMHSM.DAT", "PEVMHS.DAT", "VUQMHS.DAT"};
    std::map<std::string, std::string> sound;
    for (const char* f : files) sound[f] = E2eBoard::read(f);
    std::string table;
    for (const Kind& kind : kinds) {
        for (const std::string& damaged : {std::string("PEVMSG.DAT"), std::string("PEVMHS.DAT")}) {
            for (const Command& command : commands) {
                const std::string row =
                    std::string(kind.name) + " in " + damaged + ", " + command.name;
                SCOPED_TRACE(row);
                for (const char* f : files) {
                    write_bytes(f, sound[f]);
                    for (const char* side : {"-changes", "-wal", "-shm", "-journal"})
                        board.remove((std::string(f) + side).c_str());
                }
                board.remove("saved.seq");
                ASSERT_TRUE(kind.make(damaged));
                ChildSpec spec;
                spec.args = {command.program == Program::kTool
                                 ? VUQ_BINARY_DIR "/tool/vuqmhsfx"
                                 : VUQ_BINARY_DIR "/operator/btrutil"};
                for (const std::string& a : command.args)
                    spec.args.push_back(a == "FILE" ? damaged : a);
                spec.env = {"VUQ_SCREEN=transcript", std::string("VUQ_CLOCK=") + kE2eClock};
                spec.seconds = 30;  // a run takes well under a second
                const ChildRun r = child_run(spec);
                const std::string said = r.out + r.err;
                table += row + ": " + std::to_string(r.status) + "\n";
                ASSERT_EQ(r.signal, 0) << "ended by a signal (9: still running at the timeout)\n"
                                       << said;
                EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
                EXPECT_EQ(said.find("runtime error"), std::string::npos) << said;
                const bool must = meets(kind.seen, damaged == "PEVMSG.DAT" ? command.pevmsg
                                                                           : command.pevmhs);
                switch (command.program) {
                    case Program::kTool:
                        EXPECT_TRUE(r.status == 1 || r.status == 90) << said;
                        if (r.status == 90) {
                            EXPECT_NE(r.out.find("Unexpected exit, no recovery method supplied...\n"),
                                      std::string::npos)
                                << said;
                        }
                        if (must) {
                            EXPECT_EQ(r.status, 90) << said;
                            if (kind.seen != SeenBy::kOpen) {
                                EXPECT_TRUE(
                                    names_a_place(report_detail(r.out, lower(damaged), "\n")))
                                    << said;
                            }
                        }
                        break;
                    case Program::kSave:
                        EXPECT_TRUE(r.status == 0 || r.status == 1) << said;
                        if (must) {
                            EXPECT_EQ(r.status, 1) << said;
                            EXPECT_NE(r.err.find(damaged), std::string::npos) << said;
                        }
                        break;
                    case Program::kCheck:
                        EXPECT_EQ(r.status, 1) << said;
                        EXPECT_NE(said.find(kind.check_names), std::string::npos) << said;
                        break;
                }
            }
        }
    }
    std::printf("%s", table.c_str());
}

}  // namespace
