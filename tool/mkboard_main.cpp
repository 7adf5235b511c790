// mkboard: generates a demo board's message base (PEVMSG.DAT, PEVMHSM.DAT, PEVMHS.DAT and
// the empty template PEVMHS.VIR) in a directory, with realistic, reproducible contents.
//
//   mkboard DIR [--messages N] [--history-messages M] [--history H] [--text-size B] [--seed S]
//               [--force] [--native]
//
// N messages in PEVMSG.DAT (default 500): forums ('/' names, each with a settings record
// whose text gives its lifetime in one of several spellings, or none), private mail to
// users, dates over the two years before today (and a few after it), flags 0x0001,
// 0x0002 and 0x0200, now and then a record longer than 16,600 bytes. M records in
// PEVMHSM.DAT (default N / 10). H history entries (default N): most for messages that are
// still present, the rest for messages that are gone.
//
// DIR is made (with its parents) when it is missing. A board's file already there (any of
// PEVMSG.DAT, PEVMHSM.DAT, PEVMHS.DAT, PEVMHS.VIR, VUQMHS.DAT in any letter case) is never
// replaced unless --force is given: mkboard refuses with status 1 and changes nothing. Bad
// usage gives status 2 with the usage on standard error; --help prints it and gives 0,
// --version prints "mkboard 1.0" and gives 0.
//
// With --native the four files are written in the DOS record manager's own 5.x format, as a
// board keeps them, instead of the record manager's own format: all four or none. A board
// the native format cannot hold (past the 4 GB its record addresses reach, reckoned from the
// counts and the longest records the options can give) is refused before anything is
// written; a conversion that fails anyway leaves the whole board in the record manager's own
// format, and mkboard says so and gives status 1.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/machine.h"
#include "recmgr/convert.h"
#include "recmgr/engine.h"
#include "recmgr/base/keys.h"
#include "recmgr/native/native.h"
#include "recmgr/recmgr.h"
#include "tool/board.h"
#include "util/date.h"
#include "util/start.h"
#include "util/text.h"

namespace {

struct Options {
    const char* dir = nullptr;
    long messages = 500;
    long history_messages = -1;  // -1: messages / 10
    long history = -1;           // -1: messages
    long text_size = 600;
    long seed = 1;
    bool force = false;
    bool native = false;
    bool help = false;
    bool version = false;
};

// One option: its name, the value it takes (nullptr: a switch), what it does, and the field
// of Options it sets (a number or a switch).
struct OptionSpec {
    const char* name;
    const char* value;
    const char* help;
    long Options::*number;
    bool Options::*flag;
};

const OptionSpec kOptions[] = {
    {"--messages", "N", "messages in PEVMSG.DAT (default 500)", &Options::messages, nullptr},
    {"--history-messages", "M", "records in PEVMHSM.DAT (default N / 10)", &Options::history_messages,
     nullptr},
    {"--history", "H", "entries in PEVMHS.DAT (default N)", &Options::history, nullptr},
    {"--text-size", "BYTES", "usual length of a message's text (default 600)", &Options::text_size,
     nullptr},
    {"--seed", "S", "seed of the generator: the same seed makes the same board (default 1)",
     &Options::seed, nullptr},
    {"--force", nullptr, "replace the board files that DIR holds already", nullptr, &Options::force},
    {"--native", nullptr, "write the files in the DOS record manager's own 5.x format", nullptr,
     &Options::native},
    {"--help", nullptr, "print this text and exit", nullptr, &Options::help},
    {"--version", nullptr, "print the version (mkboard 1.0) and exit", nullptr, &Options::version},
};

// The files that make a directory a board's: mkboard writes the first four, and an operator's
// clean copy VUQMHS.DAT shows a board in use.
const char* const kBoardFiles[] = {"PEVMSG.DAT", "PEVMHSM.DAT", "PEVMHS.DAT", "PEVMHS.VIR", "VUQMHS.DAT"};

void usage(std::FILE* out) {
    std::fprintf(out, "usage: mkboard DIR [OPTION]...\n"
                      "Makes a demo board (PEVMSG.DAT, PEVMHSM.DAT, PEVMHS.DAT, PEVMHS.VIR) in DIR,\n"
                      "making DIR when it is missing. A board file already in DIR is not replaced\n"
                      "without --force.\n\n");
    for (const OptionSpec& o : kOptions) {
        const std::string left = std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
        std::fprintf(out, "  %-24s %s\n", left.c_str(), o.help);
    }
}

const OptionSpec* find_option(const std::string& name) {
    for (const OptionSpec& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

// A count: decimal digits only, at most a billion.
bool parse_number(const char* text, long* out) {
    if (!*text) return false;
    long n = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9' || n > 100000000) return false;
        n = n * 10 + (*p - '0');
    }
    if (n > 1000000000) return false;
    *out = n;
    return true;
}

// False, with `why` saying what is wrong, for an unknown option, a missing or bad value, a
// second DIR or none.
bool parse(int argc, char** argv, Options& o, std::string& why) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.empty() || a[0] != '-' || a == "-") {
            if (o.dir) return why = "a second DIR: " + a, false;
            o.dir = argv[i];
            continue;
        }
        const size_t eq = a.find('=');
        const OptionSpec* spec = find_option(a.substr(0, eq));
        if (!spec) return why = "unknown option " + a, false;
        if (!spec->value) {
            if (eq != std::string::npos) return why = std::string(spec->name) + " takes no value", false;
            o.*(spec->flag) = true;
            continue;
        }
        const char* value = eq != std::string::npos ? argv[i] + eq + 1 : (i + 1 < argc ? argv[++i] : nullptr);
        if (!value || !parse_number(value, &(o.*(spec->number))))
            return why = std::string(spec->name) + " takes a count", false;
    }
    if (o.help || o.version) return true;
    if (!o.dir) return why = "no DIR given", false;
    if (o.history_messages < 0) o.history_messages = o.messages / 10;
    if (o.history < 0) o.history = o.messages;
    return true;
}

// The board files that the current directory holds, as spelt there.
std::vector<std::string> board_files_present() {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
        const std::string name = entry.path().filename().string();
        for (const char* board_file : kBoardFiles)
            if (text_same_nocase(name.c_str(), board_file)) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// splitmix64: a small generator whose sequence is the same on every host.
struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    long below(long n) { return n > 0 ? static_cast<long>(next() % static_cast<uint64_t>(n)) : 0; }
    bool chance(int percent) { return below(100) < percent; }
};

struct Forum {
    const char* name;
    const char* settings;  // text of its settings record; nullptr: the forum has none
};

// Lifetimes in the spellings operators actually type, and forums that set none.
const Forum kForums[] = {
    {"/General", "Welcome to the general forum.\r\nmessage-lifetime: 60\r\nBe kind."},
    {"/Sysop", "MESSAGE-LIFETIME:14"},
    {"/Files", "New uploads are announced here. Message Lifetime: 120"},
    {"/Trading Post", "Buy, sell, swap. message_lifetime: -1 (kept for good)"},
    {"/Games", "Door games, scores and tips. No lifetime set."},
    {"/Programming", "message-lifetime:45 days"},
    {"/Announcements", "Official notices.  message - lifetime: 365"},
    {"/Chit Chat", nullptr},
    {"/Regional Networking Discussio", "message-lifetime: 30"},  // fills all 30 bytes
    {"/", "The root forum. message-lifetime: 7"},
};

const char* const kUsers[] = {
    "Alice Hartley", "ALICE HARTLEY", "bob marsh", "Carmen Ortiz", "Dmitri Volkov", "Edith Nakamura",
    "Frank O'Neill", "grace lee", "Hamid Rahimi", "Maximilian Alexander Worthingt",  // 30 bytes
};

const char* const kWords[] = {
    "the", "modem", "upload", "file", "board", "night", "call", "baud", "message", "reply",
    "sysop", "door", "game", "thanks", "question", "archive", "download", "ratio", "node",
    "weekend", "meeting", "anyone", "help", "new", "old", "disk", "drive", "printer", "code",
    "source", "patch", "version", "update", "tonight", "again", "please", "great", "idea",
};

std::string words(Random& rng, long bytes) {
    std::string s;
    while (static_cast<long>(s.size()) < bytes) {
        if (!s.empty()) s += rng.chance(8) ? ".\r\n" : " ";
        s += kWords[rng.below(sizeof kWords / sizeof *kWords)];
    }
    return s;
}

uint16_t random_time(Random& rng) {
    return static_cast<uint16_t>((rng.below(24) << 11) | (rng.below(60) << 5) | rng.below(30));
}

struct Generator {
    Options o;
    Random rng;
    DayNumber today;
    std::vector<uint32_t> with_history;  // numbers whose entries /GO copies
    std::vector<uint32_t> without_flag;  // PEVMSG.DAT numbers without 0x0200
    uint32_t next_number = 1;

    BoardMessage message(const char* name, long text_size) {
        BoardMessage m;
        m.number = next_number++;
        m.name = name;
        // Half of the traffic is from the last two months; a few messages carry a date
        // after today (a caller's clock set wrong).
        const long age = rng.chance(3) ? -1 - rng.below(5) : rng.chance(50) ? rng.below(60) : rng.below(700);
        m.date = date_from_day_number(static_cast<DayNumber>(today - age));
        m.time = random_time(rng);
        m.author = kUsers[rng.below(sizeof kUsers / sizeof *kUsers)];
        m.subject = words(rng, 20 + rng.below(20));
        m.text = words(rng, text_size / 2 + rng.below(text_size + 1));
        return m;
    }

    void messages(BoardWriter& out) {
        long written = 0;
        for (const Forum& f : kForums) {
            if (!f.settings || written >= o.messages) continue;
            BoardMessage s = message(f.name, 0);
            s.date = date_from_day_number(static_cast<DayNumber>(today - 730));  // first in the forum
            s.flags = kFlagSettings;
            s.text = f.settings;
            s.subject = "Forum settings";
            out.add(board_message_record(s));
            ++written;
        }
        for (long i = 0; written < o.messages; ++i, ++written) {
            const bool forum = rng.chance(75);
            const char* name = forum ? kForums[rng.below(sizeof kForums / sizeof *kForums)].name
                                     : kUsers[rng.below(sizeof kUsers / sizeof *kUsers)];
            BoardMessage m = message(name, o.text_size);
            if (i % 200 == 5) m.text = words(rng, 17000 + rng.below(13000));  // read cut to 16,600
            if (forum && rng.chance(10)) m.flags |= kFlagNoMark;
            if (rng.chance(forum ? 70 : 60)) {
                m.flags |= kFlagHasHistory;
                with_history.push_back(m.number);
            } else {
                without_flag.push_back(m.number);
            }
            out.add(board_message_record(m));
        }
    }

    void history_messages(BoardWriter& out) {
        for (long i = 0; i < o.history_messages; ++i) {
            BoardMessage m = message(kUsers[rng.below(sizeof kUsers / sizeof *kUsers)], o.text_size);
            m.flags = static_cast<uint16_t>(rng.chance(50) ? kFlagHasHistory : 0);  // not looked at
            with_history.push_back(m.number);
            out.add(board_message_record(m));
        }
    }

    std::string entry_text(uint32_t number, const char* state) {
        char head[64];
        std::snprintf(head, sizeof head, "#%lu %s: ", static_cast<unsigned long>(number), state);
        return head + words(rng, 40 + rng.below(60));
    }

    // Entries for most present messages, a few for messages without 0x0200 (which /GO
    // leaves out), and the rest for messages that are gone.
    void history(BoardWriter& out) {
        long present = std::min<long>(o.history * 85 / 100, static_cast<long>(with_history.size()));
        long unflagged = std::min<long>((o.history - present) / 3, static_cast<long>(without_flag.size()));
        for (long i = 0; i < present; ++i) out.add(board_header_record(with_history[i], entry_text(with_history[i], "present")));
        for (long i = 0; i < unflagged; ++i)
            out.add(board_header_record(without_flag[i], entry_text(without_flag[i], "unflagged")));
        for (long i = present + unflagged; i < o.history; ++i) {
            const uint32_t gone = next_number++;
            out.add(board_header_record(gone, entry_text(gone, "gone")));
        }
    }
};

// Makes DIR and enters it; false (with a message) when it cannot.
bool enter(const char* dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!ec) std::filesystem::current_path(dir, ec);
    if (ec) std::fprintf(stderr, "mkboard: cannot make or enter %s: %s\n", dir, ec.message().c_str());
    return !ec;
}

// Refuses (with the names) when the directory holds a board file and --force is not given.
bool may_write(const Options& o) {
    const std::vector<std::string> present = board_files_present();
    if (present.empty()) return true;
    std::string names;
    for (const std::string& n : present) names += (names.empty() ? "" : ", ") + n;
    if (!o.force) {
        std::fprintf(stderr, "mkboard: %s holds a board already (%s); nothing was changed. "
                             "Give --force to replace it.\n", o.dir, names.c_str());
        return false;
    }
    for (const std::string& n : present)
        if (text_same_nocase(n.c_str(), "VUQMHS.DAT"))
            std::fprintf(stderr, "mkboard: %s/%s is the old board's clean copy, left as it was: copy "
                                 "PEVMHS.VIR over it before /GO\n", o.dir, n.c_str());
    return true;
}

// The longest message record the generator makes with `text_size`: the fixed part, a text
// of up to 1.5 times the size and one word more, its NUL.
uint64_t longest_message(long text_size) {
    return kMessageText + static_cast<uint64_t>(text_size) * 3 / 2 + 16;
}

// "" when the native format holds the board the options describe, else which file it cannot
// hold and why. Counts are the options'; record lengths are the longest the generator gives
// (1 in 200 messages carries a text of up to 30,000 bytes).
std::string native_room(const Options& o) {
    struct File {
        const char* name;
        BoardFile kind;
        uint64_t records, bytes;
    };
    const uint64_t n = static_cast<uint64_t>(o.messages),
                   m = static_cast<uint64_t>(o.history_messages);
    const uint64_t h = static_cast<uint64_t>(o.history);
    const File files[] = {
        {"PEVMSG.DAT", BoardFile::kMessages, n,
         n * longest_message(o.text_size) + (n / 200 + 1) * longest_message(20000)},
        {"PEVMHSM.DAT", BoardFile::kMessages, m, m * longest_message(o.text_size)},
        {"PEVMHS.DAT", BoardFile::kHistory, h, h * kHeaderLength},
    };
    for (const File& f : files) {
        const std::vector<uint8_t> d = board_description(f.kind);
        FileSpec spec;
        if (keys_parse_create(d.data(), d.size(), spec) != 0)
            return std::string(f.name) + ": no description";
        const std::string why = native_capacity(spec, f.records, f.bytes);
        if (!why.empty()) return std::string(f.name) + ": " + why;
    }
    return "";
}

// Rewrites the board files in native format: each written aside, and only when all four are
// written, renamed over them. False (with a message) when one cannot be written: then none
// is replaced and the board stays wholly in the record manager's own format.
bool make_native() {
    recmgr_stop();
    const char* const names[] = {"PEVMSG.DAT", "PEVMHSM.DAT", "PEVMHS.DAT", "PEVMHS.VIR"};
    std::vector<std::string> written;
    for (const char* name : names) {
        const std::string temp = std::string(name) + "-native";
        std::string why;
        if (recmgr_convert(name, temp, RecmgrFormat::kNative, why) != 0) {
            std::fprintf(stderr,
                         "mkboard: %s: %s; the board is left in the record manager's own "
                         "format\n",
                         name, why.empty() ? "cannot rewrite" : why.c_str());
            for (const std::string& t : written) std::remove(t.c_str());
            return false;
        }
        written.push_back(temp);
    }
    for (size_t i = 0; i < written.size(); ++i)
        if (std::rename(written[i].c_str(), names[i]) != 0) {
            std::fprintf(stderr, "mkboard: %s: cannot rename %s over it: %s\n", names[i],
                         written[i].c_str(), std::strerror(errno));
            for (size_t j = i; j < written.size(); ++j) std::remove(written[j].c_str());
            return false;
        }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    util_start();  // the fatal handler's clock and key wait, for the record-manager calls
    Options o;
    std::string why;
    if (!parse(argc, argv, o, why)) {
        std::fprintf(stderr, "mkboard: %s\n", why.c_str());
        usage(stderr);
        return 2;
    }
    if (o.help) {
        usage(stdout);
        return 0;
    }
    if (o.version) {
        std::fputs("mkboard 1.0\n", stdout);
        return 0;
    }
    if (o.native) {
        const std::string full = native_room(o);
        if (!full.empty()) {
            std::fprintf(stderr,
                         "mkboard: %s; nothing was written. Give fewer messages or history "
                         "entries, or leave out --native\n",
                         full.c_str());
            return 1;
        }
    }
    if (!enter(o.dir) || !may_write(o)) return 1;
    recmgr_install();
    Generator g;
    g.o = o;
    g.rng = Random{static_cast<uint64_t>(o.seed)};
    g.today = date_day_number(date_today());
    board_create("PEVMSG.DAT", BoardFile::kMessages);
    board_create("PEVMHSM.DAT", BoardFile::kMessages);
    board_create("PEVMHS.DAT", BoardFile::kHistory);
    board_create("PEVMHS.VIR", BoardFile::kHistory);
    {
        BoardWriter out("PEVMSG.DAT");
        g.messages(out);
    }
    {
        BoardWriter out("PEVMHSM.DAT");
        g.history_messages(out);
    }
    {
        BoardWriter out("PEVMHS.DAT");
        g.history(out);
    }
    if (o.native && !make_native()) platform_exit(1);
    std::printf("mkboard: %s: %ld messages, %ld in PEVMHSM.DAT, %ld history entries%s\n", o.dir,
                o.messages, o.history_messages, o.history, o.native ? " (native 5.x files)" : "");
    platform_exit(0);
}
