// `vuqboard report`: what the board holds and what /TIME would mark, gathered once into the
// report's model (VqbReport) and printed from it as a table (with each forum's bar when
// standard output is a terminal), as CSV, as JSON or as the page (vuqboard_html.cpp).
//
// The forums come from a walk of PEVMSG.DAT along key 2, /TIME's own order: each forum's
// lifetime is the one in force at its first message (a settings record's lifetime holds
// for the forums after it until the next one, 90 days before any), read by the tool's
// reader; its marked messages are /TIME's '!' marks of its name. Settings records are not
// messages there: not counted in a forum's messages, not aged.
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
//
// JSON (schema 1; the man page documents it): the head every result has (vqb_json_head),
// "date", one member per figure under its JSON name, then "marks", one object per mark:
//   {"number": 101, "mark": "!", "age_days": 90, "name": "/Files"}
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "operator/btrutil_cli.h"
#include "operator/vuqboard.h"
#include "platform/bytes.h"
#include "platform/cp437.h"
#include "tool/records.h"
#include "util/date.h"
#include "util/text.h"

namespace {

// The model being gathered, with the key sets that give each entry its verdict and the
// forums by their names as key 2 compares them (letter case folded).
struct Report {
    VqbReport& r;
    VqbKeys keys;
    std::unordered_map<std::string, size_t> forum_of;
};

// A record's name as key 2 compares it: the bytes to its NUL (at most 30), A-Z as a-z.
std::string folded_name(const uint8_t* record) {
    const char* name = tool_record_name(record);
    std::string out;
    for (size_t i = 0; i < kMessageNameSize && name[i]; ++i) out += text_fold(name[i]);
    return out;
}

// A message record's name: at most 30 bytes, to its NUL, as UTF-8 glyphs.
std::string name_of(const uint8_t* record) {
    const char* name = tool_record_name(record);
    std::string out;
    for (size_t i = 0; i < kMessageNameSize && name[i]; ++i) {
        char utf8[4];
        out.append(utf8,
                   static_cast<size_t>(present_cp437_utf8(static_cast<uint8_t>(name[i]), utf8)));
    }
    return out;
}

void on_marked(void* context, const uint8_t* record, char mark, int16_t age) {
    Report& r = *static_cast<Report*>(context);
    r.r.marks.push_back(VqbMark{le_get32(record), name_of(record), age, mark});
    if (mark != '!') return;
    if (const auto it = r.forum_of.find(folded_name(record)); it != r.forum_of.end())
        ++r.r.forums[it->second].marked;
}

// The lifetime a forum's settings record gives, read as /TIME reads it.
int16_t settings_lifetime(uint8_t* record) {
    uint8_t* const saved = tool_message_buffer;
    tool_message_buffer = record;
    const int16_t lifetime = tool_read_lifetime("message-lifetime:", kToolDefaultLifetime);
    tool_message_buffer = saved;
    return lifetime;
}

size_t age_bin(int16_t age) {
    size_t i = 0;
    while (age > kVqbAgeBins[i].to) ++i;
    return i;
}

// Walks PEVMSG.DAT along key 2, as /TIME does: the forums in its order with the lifetime it
// gives each (the one in force at the forum's first message: a settings record's lifetime
// holds for the forums after it until the next one), and every message's age.
bool walk_forums(const std::string& path, Report& r, std::string& error) {
    VqbReport& m = r.r;
    m.ages.assign(std::size(kVqbAgeBins), VqbAgeBin{});
    const DayNumber today = date_day_number(date_today());
    int16_t lifetime = kToolStartLifetime;
    std::vector<uint8_t> padded;
    std::vector<bool> dated;  // a forum has its lifetime from its first message
    return vqb_each_record_by_key(
        path, 2,
        [&](const uint8_t* record, uint16_t length) {
            padded.assign(record, record + length);
            padded.resize(std::max<size_t>(length, kMessageText) + 1, 0);
            uint8_t* p = padded.data();
            const bool settings = tool_record_flags(p) & kFlagSettings;
            const int16_t age = static_cast<int16_t>(today - date_day_number(tool_record_date(p)));
            if (tool_record_name(p)[0] != '/') {
                ++m.ages[age_bin(age)].personal;
                if (age > kToolAgeLimit) ++m.private_past_limit;
                return true;
            }
            const auto [it, added] = r.forum_of.emplace(folded_name(p), m.forums.size());
            if (added) {
                m.forums.push_back(VqbForum{name_of(p)});
                dated.push_back(false);
            }
            VqbForum& f = m.forums[it->second];
            if (settings) {
                lifetime = settings_lifetime(p);
                if (!dated[it->second]) f.lifetime = lifetime;
                return true;
            }
            if (!dated[it->second]) {
                dated[it->second] = true;
                f.lifetime = lifetime;
                f.oldest_age = f.newest_age = age;
                f.oldest = f.newest = tool_record_date(p);
            }
            ++f.messages;
            ++m.ages[age_bin(age)].forum;
            if (age > f.oldest_age) f.oldest_age = age, f.oldest = tool_record_date(p);
            if (age < f.newest_age) f.newest_age = age, f.newest = tool_record_date(p);
            return true;
        },
        error);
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
            if (selector == 1)
                ++r.r.history_messages;
            else
                ++(tool_record_name(padded.data())[0] == '/' ? r.r.forum : r.r.personal);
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
            ++r.r.entries;
            switch (vqb_keys_fate(r.keys, padded.data())) {
                case VqbFate::kKept: break;
                case VqbFate::kNotFlagged: ++r.r.not_flagged; break;
                case VqbFate::kNoMessage: ++r.r.no_message; break;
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

// printf at the end of a string.
[[gnu::format(printf, 2, 3)]] void put(std::string& out, const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data() + at, static_cast<size_t>(n) + 1, format, again);
        out.resize(at + static_cast<size_t>(n));
    }
    va_end(again);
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
        !walk_history(history, r, error) || !walk_forums(messages, r, error))
        return false;
    ToolObserver observer{};
    observer.context = &r;
    observer.marked = on_marked;
    const VqbJob scan = vqb_run_time_scan(observer);
    if (!scan.ok) error = "/TIME's scan stopped: " + scan.message;
    r.r.messages = r.r.forum + r.r.personal;
    if (!scan.ok) return false;
    return vqb_log_cleans(r.r.cleans, r.r.has_log, r.r.log_lines_skipped, error);
}

// Code points of a UTF-8 text (each glyph of a name one column wide).
size_t glyphs(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The first `n` glyphs of `s`, padded with blanks to `n` columns.
std::string columns(const std::string& s, size_t n) {
    std::string out;
    size_t shown = 0, i = 0;
    for (; i < s.size(); ++i) {
        const bool starts = (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
        if (starts && shown == n) break;
        shown += starts;
        out += s[i];
    }
    return out + std::string(n - shown, ' ');
}

// Each forum's messages as a bar of block characters, the part /TIME would mark shaded:
//   "  /Files    ████████▒▒▒▒     12 (4 marked)"
std::string forum_bars(const VqbReport& r, unsigned width) {
    constexpr const char* kFull = "\u2588";
    constexpr const char* kShade = "\u2592";
    uint64_t most = 1;
    size_t name_width = 0;
    for (const VqbForum& f : r.forums) {
        most = std::max(most, f.messages);
        name_width = std::max(name_width, glyphs(f.name));
    }
    name_width = std::min<size_t>(name_width, 20);
    const size_t count_width = std::to_string(most).size();
    // "  name  bar  count (n marked)": what the bar leaves of the width, at least 10.
    const size_t fixed = 2 + name_width + 2 + 2 + count_width + 2 * count_width + 10;
    const size_t bar_width = width > fixed + 10 ? width - fixed : 10;
    std::string o = std::string("Messages per forum (") + kFull + " not marked, " + kShade +
                    " /TIME would mark):\n";
    auto cells = [&](uint64_t n) {
        const uint64_t c = (n * bar_width + most / 2) / most;
        return static_cast<size_t>(n && !c ? 1 : c);
    };
    for (const VqbForum& f : r.forums) {
        const size_t all = cells(f.messages);
        const size_t shade = std::min(all, cells(f.marked));
        o += "  " + columns(f.name, name_width) + "  ";
        for (size_t i = 0; i < all - shade; ++i) o += kFull;
        for (size_t i = 0; i < shade; ++i) o += kShade;
        o += std::string(bar_width - all + 2, ' ');
        put(o, "%*" PRIu64, static_cast<int>(count_width), f.messages);
        if (f.marked) put(o, " (%" PRIu64 " marked)", f.marked);
        o += "\n";
    }
    return o;
}

// The terminal's width when `out` is one (the table then shows the forums' bars), else 0.
unsigned table_width(std::FILE* out) {
    const int fd = ::fileno(out);
    if (fd < 0 || !::isatty(fd)) return 0;
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return 80;
    return std::min<unsigned>(ws.ws_col, 160);
}

// The page to `path` ("-": `out`), written aside and renamed into place as every file of
// ours; `say`: a line on `out` tells where it went.
int write_page(const VqbReport& r, const std::string& path, bool say, std::FILE* out,
               std::FILE* err) {
    const std::string page = vqb_report_html(r);
    if (path == "-") return vqb_write_result(out, page, err);
    std::string error;
    if (!btrutil_write_file(path, page, error)) {
        std::fprintf(err, "vuqboard: %s; nothing of the board was changed\n", error.c_str());
        return kVqbExitFailed;
    }
    if (!say) return kVqbExitOk;
    return vqb_write_result(
        out, "Report page written to " + path + " (" + vqb_size_text(page.size()) + ")\n", err);
}

// "null" or the packed date as a JSON string.
std::string json_date(PackedDate d) {
    return d ? "\"" + vqb_date_text(d) + "\"" : "null";
}

}  // namespace

bool vqb_report_gather(VqbReport& report, std::string& error) {
    Report r{report, {}, {}};
    return gather(r, error);
}

std::string vqb_report_table(const VqbReport& r, unsigned bars) {
    std::string o = "Board in " + r.board + "\n";
    for (const VqbFigure& f : kVqbFigures) put(o, "  %-26s %10" PRIu64 "\n", f.label, r.*f.value);
    if (bars && !r.forums.empty()) o += forum_bars(r, bars);
    put(o, "/TIME would mark %zu messages", r.marks.size());
    if (r.marks.empty()) return o + ".\n";
    o += " (! a forum message past its forum's lifetime, * a private message older than 30 "
         "days):\n";
    put(o, "  %10s  %-4s  %6s  %s\n", "number", "mark", "age", "name");
    for (const VqbMark& m : r.marks)
        put(o, "  %10" PRIu32 "  %-4c  %6d  ", m.number, m.mark, m.age), o += m.name + "\n";
    return o;
}

std::string vqb_report_csv(const VqbReport& r) {
    std::string o = "kind,name,count,number,age,mark\r\n";
    for (const VqbFigure& f : kVqbFigures)
        o += "count," + csv_field(f.csv) + "," + std::to_string(r.*f.value) + ",,,\r\n";
    for (const VqbMark& m : r.marks)
        put(o, "mark,%s,,%" PRIu32 ",%d,%c\r\n", csv_field(m.name).c_str(), m.number, m.age,
            m.mark);
    return o;
}

std::string vqb_report_json(const VqbReport& r) {
    std::string o = vqb_json_head("report", r.board);
    o += ",\n  \"date\": " + vqb_json_quote(r.date);
    for (const VqbFigure& f : kVqbFigures)
        o += vqb_json_member(f.json, std::to_string(r.*f.value));
    o += ",\n  \"marks\": [";
    for (size_t i = 0; i < r.marks.size(); ++i) {
        const VqbMark& m = r.marks[i];
        put(o, "%s\n    {\"number\": %" PRIu32 ", \"mark\": \"%c\", \"age_days\": %d, \"name\": ",
            i ? "," : "", m.number, m.mark, m.age);
        o += vqb_json_quote(m.name, VqbCharset::kUtf8) + "}";
    }
    o += r.marks.empty() ? "]" : "\n  ]";
    o += vqb_json_member("private_past_30_days", std::to_string(r.private_past_limit));
    o += ",\n  \"forums\": [";
    for (size_t i = 0; i < r.forums.size(); ++i) {
        const VqbForum& f = r.forums[i];
        o += (i ? ",\n    {\"name\": " : "\n    {\"name\": ") +
             vqb_json_quote(f.name, VqbCharset::kUtf8);
        put(o, ", \"messages\": %" PRIu64 ", \"marked\": %" PRIu64 ", \"lifetime_days\": %d",
            f.messages, f.marked, f.lifetime);
        o += ", \"oldest\": " + json_date(f.oldest) + ", \"newest\": " + json_date(f.newest);
        if (f.messages)
            put(o, ", \"oldest_age_days\": %d, \"newest_age_days\": %d}", f.oldest_age,
                f.newest_age);
        else
            o += ", \"oldest_age_days\": null, \"newest_age_days\": null}";
    }
    o += r.forums.empty() ? "]" : "\n  ]";
    o += ",\n  \"ages\": [";
    for (size_t i = 0; i < r.ages.size(); ++i) {
        const VqbAgeRange& range = kVqbAgeBins[i];
        o +=
            (i ? ",\n    {\"days\": \"" : "\n    {\"days\": \"") + std::string(range.label) +
            "\", \"from\": " +
            (range.from == INT16_MIN ? std::string("null") : std::to_string(range.from)) +
            ", \"to\": " + (range.to == INT16_MAX ? std::string("null") : std::to_string(range.to));
        put(o, ", \"forum\": %" PRIu64 ", \"private\": %" PRIu64 "}", r.ages[i].forum,
            r.ages[i].personal);
    }
    o += r.ages.empty() ? "]" : "\n  ]";
    if (!r.has_log) return o + vqb_json_member("cleans", "null") + "\n}\n";
    o += ",\n  \"cleans\": [";
    for (size_t i = 0; i < r.cleans.size(); ++i) {
        const VqbLoggedClean& c = r.cleans[i];
        o += (i ? ",\n    {\"date\": " : "\n    {\"date\": ") + vqb_json_quote(c.date) +
             ", \"result\": " + vqb_json_quote(c.result);
        put(o, ", \"entries\": %" PRIu64 ", \"kept\": %" PRIu64 ", \"dropped\": %" PRIu64 "}",
            c.entries, c.kept, c.dropped);
    }
    o += r.cleans.empty() ? "]" : "\n  ]";
    return o + vqb_json_member("log_lines_skipped", std::to_string(r.log_lines_skipped)) + "\n}\n";
}

int vqb_report(const std::string& dir, VqbForm form, std::FILE* out, std::FILE* err,
               const std::string& html) {
    VqbReport r;
    r.board = vqb_enter_read_only(dir, err);
    if (r.board.empty()) return kVqbExitFailed;
    r.date = vqb_clock_text().substr(0, 16);
    std::string error;
    if (!vqb_report_gather(r, error)) {
        std::fprintf(err, "vuqboard: %s\n", error.c_str());
        return kVqbExitFailed;
    }
    if (!html.empty()) return write_page(r, html, form == VqbForm::kTable, out, err);
    switch (form) {
        case VqbForm::kTable:
            return vqb_write_result(out, vqb_report_table(r, table_width(out)), err);
        case VqbForm::kCsv: return vqb_write_result(out, vqb_report_csv(r), err);
        case VqbForm::kJson: return vqb_write_result(out, vqb_report_json(r), err);
        case VqbForm::kNone: break;
    }
    return kVqbExitOk;
}
