// The four commands on damaged board files, end to end: each run ends, with its work done
// or with the fatal report, never a hang or a crash (the sanitizers' reports are looked for
// in what the run printed).
#include <sqlite3.h>

#include <cctype>
#include <functional>
#include <map>
#include <random>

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
    EXPECT_NE(r.out.find(" ERROR 2 ON FILE \"pevmsg.dat\"\n"), std::string::npos) << r.out;
    const std::string end = "\n\n\nUnexpected exit, no recovery method supplied...\n";
    EXPECT_TRUE(r.out.size() > end.size() && r.out.substr(r.out.size() - end.size()) == end)
        << r.out;
    EXPECT_NE(board.log().find(" ERROR 2 ON FILE \"pevmsg.dat\"\r\n"), std::string::npos);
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

// The root page of index k and the page size.
void index_root(const std::string& file, int key, int64_t& root, int64_t& page_size) {
    sqlite3* db = nullptr;
    root = page_size = 0;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const std::string q =
            "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master WHERE "
            "name = 'k" +
            std::to_string(key) + "'";
        if (sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            root = sqlite3_column_int64(st, 0);
            page_size = sqlite3_column_int64(st, 1);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

// A leaf of the walked index (the one under the middle cell of an interior root) filled
// with random bytes. The B-tree page header: type at offset 0 (2 interior, 10 leaf index
// page), the cell count at 3, the cell pointers from 12 on, each cell of an interior page
// starting with its child's page number.
bool random_bytes_in_an_index_page(const std::string& file) {
    int64_t root = 0, page_size = 0;
    index_root(file, walked_key(file), root, page_size);
    std::string bytes = E2eBoard::read(file);
    const auto page = [&](int64_t n) { return static_cast<size_t>((n - 1) * page_size); };
    if (root < 2 || page(root + 1) > bytes.size()) return false;
    const auto u8 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
    int64_t victim = root;
    if (u8(page(root)) == 2) {  // an interior page: the leaf under its middle cell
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

bool records_cut_short(const std::string& file) {
    return run_sql(file, "UPDATE rec SET data = substr(data, 1, 100) WHERE pos % 7 = 3");
}

bool truncated(const std::string& file) {
    const std::string bytes = E2eBoard::read(file);
    write_bytes(file, bytes.substr(0, bytes.size() / 2));
    return true;
}

TEST(ToolDamage, EveryCommandEndsOnEveryKindOfDamagedFile) {
    // Who must report the damage (exit 90); the others may end either way. Damage that a
    // walk cannot see cheaply (a record without entries, a lookup that misses) may go unseen.
    enum Reported { kMaybe, kByWalkers, kByAll };
    struct Kind {
        const char* name;
        Damage make;
        Reported reported;
    } kinds[] = {
        {"index rows out of order", index_out_of_order, kByWalkers},
        {"an index entry whose record is gone", entry_without_record, kMaybe},
        {"a record without its index entries", record_without_entries, kMaybe},
        {"random bytes in an index page", random_bytes_in_an_index_page, kMaybe},
        {"records cut short", records_cut_short, kMaybe},
        {"a truncated file", truncated, kByAll},  // every command opens every file
    };
    struct Command {
        const char* option;
        const char* walks;  // the file whose index the command walks
    } commands[] = {{"/GO", "PEVMSG.DAT"},
                    {"/COMPARE", "PEVMHS.DAT"},
                    {"/TIME", "PEVMSG.DAT"},
                    {"/INDEX", "PEVMSG.DAT"}};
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
                    std::string(kind.name) + " in " + damaged + ", " + command.option;
                SCOPED_TRACE(row);
                for (const char* f : files) {
                    write_bytes(f, sound[f]);
                    for (const char* side : {"-changes", "-wal", "-shm", "-journal"})
                        board.remove((std::string(f) + side).c_str());
                }
                ASSERT_TRUE(kind.make(damaged));
                const ToolRun r = board.run(std::string(command.option) + " 2>&1");
                table += row + ": " + std::to_string(r.status) + "\n";
                EXPECT_TRUE(r.status == 1 || r.status == 90) << r.out;
                EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << r.out;
                EXPECT_EQ(r.out.find("runtime error"), std::string::npos) << r.out;
                if (r.status == 90) {
                    EXPECT_NE(r.out.find("Unexpected exit, no recovery method supplied...\n"),
                              std::string::npos)
                        << r.out;
                }
                if (kind.reported == kByAll) {
                    EXPECT_EQ(r.status, 90) << r.out;
                }
                if (kind.reported == kByWalkers && damaged == command.walks) {
                    EXPECT_EQ(r.status, 90) << r.out;
                    std::string name = damaged;
                    for (char& c : name)
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    EXPECT_NE(r.out.find(" ERROR 2 ON FILE \"" + name + "\"\n"), std::string::npos)
                        << r.out;
                }
            }
        }
    }
    std::printf("%s", table.c_str());
}

}  // namespace
