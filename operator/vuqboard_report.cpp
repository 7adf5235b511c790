// `vuqboard report`: what the board holds and what /TIME would mark, gathered once into the
// report's model (VqbReport) and printed from it as a table, as CSV or as JSON.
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
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "operator/vuqboard.h"
#include "platform/bytes.h"
#include "platform/cp437.h"
#include "tool/records.h"

namespace {

// The model being gathered, with the key sets that give each entry its verdict.
struct Report {
    VqbReport& r;
    VqbKeys keys;
};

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
    static_cast<Report*>(context)->r.marks.push_back(
        VqbMark{le_get32(record), name_of(record), age, mark});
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
        !walk_history(history, r, error))
        return false;
    ToolObserver observer{};
    observer.context = &r;
    observer.marked = on_marked;
    const VqbJob scan = vqb_run_time_scan(observer);
    if (!scan.ok) error = "/TIME's scan stopped: " + scan.message;
    r.r.messages = r.r.forum + r.r.personal;
    return scan.ok;
}

}  // namespace

bool vqb_report_gather(VqbReport& report, std::string& error) {
    Report r{report, {}};
    return gather(r, error);
}

std::string vqb_report_table(const VqbReport& r) {
    std::string o = "Board in " + r.board + "\n";
    for (const VqbFigure& f : kVqbFigures) put(o, "  %-26s %10" PRIu64 "\n", f.label, r.*f.value);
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
    return o + (r.marks.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

int vqb_report(const std::string& dir, VqbForm form, std::FILE* out, std::FILE* err) {
    VqbReport r;
    r.board = vqb_enter_read_only(dir, err);
    if (r.board.empty()) return kVqbExitFailed;
    r.date = vqb_clock_text().substr(0, 16);
    std::string error;
    if (!vqb_report_gather(r, error)) {
        std::fprintf(err, "vuqboard: %s\n", error.c_str());
        return kVqbExitFailed;
    }
    switch (form) {
        case VqbForm::kTable: return vqb_write_result(out, vqb_report_table(r), err);
        case VqbForm::kCsv: return vqb_write_result(out, vqb_report_csv(r), err);
        case VqbForm::kJson: return vqb_write_result(out, vqb_report_json(r), err);
        case VqbForm::kNone: break;
    }
    return kVqbExitOk;
}
