// `vuqboard report`: what the board holds and what /TIME would mark, as a table or as CSV.
//
// Counts come from walks over the files through the record manager (read-only); the marks
// are /TIME's own: its scan runs in-process on PEVMSG.DAT opened read-only, and its observer
// collects each mark with the message's number (the 32-bit value at offset 0 of a message
// record, its history key on the board's files), name and age.
//
// CSV (RFC 4180: CR LF line ends, a field quoted when it holds a comma, a quote, CR or LF,
// quotes inside doubled), one header line and one table:
//   kind,name,count,number,age,mark
//   count,<what is counted>,<count>,,,
//   mark,<message name>,,<number>,<age in days>,<! or *>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <vector>

#include "btrieve/bytes.h"
#include "operator/vuqboard.h"
#include "platform/cp437.h"
#include "tool/records.h"

namespace {

struct Mark {
    uint32_t number;
    std::string name;  // UTF-8
    int16_t age;
    char mark;
};

struct Report {
    uint64_t forum = 0, personal = 0, history_messages = 0;
    uint64_t entries = 0, no_message = 0, not_flagged = 0;
    std::vector<Mark> marks;
    VqbKeys keys;
};

// A message record's name: at most 30 bytes, to its NUL, as UTF-8 glyphs.
std::string name_of(const uint8_t* record) {
    const char* name = tool_record_name(record);
    std::string out;
    for (size_t i = 0; i < kMessageNameSize && name[i]; ++i) {
        char utf8[4];
        out.append(utf8, static_cast<size_t>(present_cp437_utf8(static_cast<uint8_t>(name[i]), utf8)));
    }
    return out;
}

void on_marked(void* context, const uint8_t* record, char mark, int16_t age) {
    static_cast<Report*>(context)->marks.push_back(Mark{le_get32(record), name_of(record), age, mark});
}

// Walks a message file: every record, zero-padded to where /GO's rule and the key look.
bool walk_messages(const std::string& path, int16_t selector, Report& r, std::string& error) {
    std::vector<uint8_t> padded;
    const size_t least = std::max<size_t>(kMessageText + 1, vqb_key_length(r.keys));
    return vqb_each_record(
        path,
        [&](const uint8_t* record, uint16_t length) {
            padded.assign(record, record + length);
            if (padded.size() < least) padded.resize(least, 0);
            if (selector == 1) ++r.history_messages;
            else ++(tool_record_name(padded.data())[0] == '/' ? r.forum : r.personal);
            vqb_keys_add(r.keys, padded.data(), selector);
            return true;
        },
        error);
}

bool walk_history(const std::string& path, Report& r, std::string& error) {
    std::vector<uint8_t> padded;
    return vqb_each_record(
        path,
        [&](const uint8_t* record, uint16_t length) {
            padded.assign(record, record + length);
            if (padded.size() < vqb_key_length(r.keys)) padded.resize(vqb_key_length(r.keys), 0);
            ++r.entries;
            switch (vqb_keys_fate(r.keys, padded.data())) {
                case VqbFate::kKept: break;
                case VqbFate::kNotFlagged: ++r.not_flagged; break;
                case VqbFate::kNoMessage: ++r.no_message; break;
            }
            return true;
        },
        error);
}

std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

struct Count {
    const char* what;
    uint64_t n;
};

std::vector<Count> counts(const Report& r) {
    return {{"messages", r.forum + r.personal},
            {"forum messages", r.forum},
            {"private messages", r.personal},
            {"PEVMHSM.DAT messages", r.history_messages},
            {"header entries", r.entries},
            {"entries without a message", r.no_message},
            {"entries whose message is not flagged", r.not_flagged}};
}

void print_csv(const Report& r, std::FILE* o) {
    std::fputs("kind,name,count,number,age,mark\r\n", o);
    for (const Count& c : counts(r)) std::fprintf(o, "count,%s,%" PRIu64 ",,,\r\n", csv_field(c.what).c_str(), c.n);
    for (const Mark& m : r.marks)
        std::fprintf(o, "mark,%s,,%" PRIu32 ",%d,%c\r\n", csv_field(m.name).c_str(), m.number, m.age, m.mark);
}

void print_table(const Report& r, const std::string& where, std::FILE* o) {
    std::fprintf(o, "Board in %s\n", where.c_str());
    const char* labels[] = {"messages", "  forum", "  private", "messages in PEVMHSM.DAT", "header entries",
                            "  without a message", "  message not flagged"};
    const std::vector<Count> c = counts(r);
    for (size_t i = 0; i < c.size(); ++i) std::fprintf(o, "  %-26s %10" PRIu64 "\n", labels[i], c[i].n);
    std::fprintf(o, "/TIME would mark %zu messages", r.marks.size());
    if (r.marks.empty()) {
        std::fputs(".\n", o);
        return;
    }
    std::fputs(" (! a forum message past its forum's lifetime, * a private message older than 30 days):\n", o);
    std::fprintf(o, "  %10s  %-4s  %6s  %s\n", "number", "mark", "age", "name");
    for (const Mark& m : r.marks)
        std::fprintf(o, "  %10" PRIu32 "  %-4c  %6d  %s\n", m.number, m.mark, m.age, m.name.c_str());
}

bool find_required(const char* name, std::string& found, std::string& error) {
    if (!vqb_find(name, found, error)) return false;
    if (!found.empty()) return true;
    error = std::string(name) + ": file not found";
    return false;
}

bool gather(Report& r, std::string& error) {
    std::string messages, history_messages, history;
    if (!find_required(kVqbMessages, messages, error) ||
        !find_required(kVqbHistoryMessages, history_messages, error) ||
        !find_required(kVqbHistory, history, error))
        return false;
    VqbShape shape;
    if (!vqb_shape(history, shape, error)) return false;
    r.keys.history = shape.spec;
    if (!walk_messages(messages, 0, r, error) || !walk_messages(history_messages, 1, r, error) ||
        !walk_history(history, r, error))
        return false;
    ToolObserver observer{};
    observer.context = &r;
    observer.marked = on_marked;
    const VqbJob scan = vqb_run_time_scan(observer);
    if (!scan.ok) error = "/TIME's scan stopped: " + scan.message;
    return scan.ok;
}

}  // namespace

int vqb_report(const std::string& dir, bool csv, std::FILE* out, std::FILE* err) {
    if (::chdir(dir.c_str()) != 0) {
        std::fprintf(err, "vuqboard: %s: %s\n", dir.c_str(), vqb_errno_text().c_str());
        return kVqbExitFailed;
    }
    char here[PATH_MAX];
    const std::string where = ::getcwd(here, sizeof here) ? here : dir;
    Report r;
    std::string error;
    if (!gather(r, error)) {
        std::fprintf(err, "vuqboard: %s\n", error.c_str());
        return kVqbExitFailed;
    }
    if (csv) print_csv(r, out);
    else print_table(r, where, out);
    return kVqbExitOk;
}
