// The reader of TELQAN.CFG's language section: the "NLingo=" count and the "LNG..." lines.
#include "config/cfg.h"

#include "fatal/fatal.h"
#include "fatal/mem.h"
#include "util/find.h"
#include "util/text.h"

namespace {

// The table of pointers is one block (at most 64 KB), which bounds the count; a count below
// 1 would ask for an empty table.
constexpr int16_t kMaxLanguages = static_cast<int16_t>(kMemBlockLimit / sizeof(LanguageRecord*));

constexpr int kLineDelivered = 3;  // the line reader's state with a line in find_line()
constexpr int16_t kLineBytes = 129;  // a line of the line reader and its NUL

// The number at the start of text as the run-time library's decimal conversion reads it:
// leading white space, an optional sign, then digits; only the low 16 bits are kept.
int16_t parse_count(const char* text) {
    while (text_is_space(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint16_t value = 0;
    for (; text_is_digit(*text); ++text) value = static_cast<uint16_t>(value * 10u + (*text - '0'));
    if (negative) value = static_cast<uint16_t>(0u - value);
    return static_cast<int16_t>(value);
}

// First pass: up to and including the "NLingo=" line; makes the table.
void read_count() {
    while (tfsrdl() != 0) {
        if (find_state() != kLineDelivered || !find_line_key("NLingo=")) continue;
        const int16_t count = parse_count(find_value());
        if (count < 1 || count > kMaxLanguages) {
            find_files_end();
            fatal_error("\"NLingo=\" COUNT %d IN TELQAN.CFG IS NOT BETWEEN 1 AND %d", count,
                        kMaxLanguages);
        }
        cfg_language_count = count;
        cfg_languages = static_cast<LanguageRecord**>(
            mem_alloc_zero(static_cast<uint32_t>(count) * sizeof(LanguageRecord*)));
        return;
    }
    fatal_error("TELQAN.CFG IS MISSING THE \"NLingo=\" LINE");
}

// A "LNG..." line after its "LNG" and blanks: the per-language keys of the latest record.
void set_field(LanguageRecord* latest) {
    if (find_line_key("DSC=")) {
        text_copy_bounded(latest->dsc, find_value(), sizeof latest->dsc);
    } else if (find_line_key("EXT=")) {
        char value[kLineBytes];  // the tokenizer cuts its text up
        text_copy_bounded(value, find_value(), kLineBytes);
        cfg_parse_extensions(latest, value);
    } else if (find_line_key("EDT=")) {
        text_copy_bounded(latest->edt, find_value(), sizeof latest->edt);
    } else if (find_line_key("YES=")) {
        text_copy_bounded(latest->yes, find_value(), sizeof latest->yes);
    } else if (find_line_key("NO=")) {
        text_copy_bounded(latest->no, find_value(), sizeof latest->no);
    }
}

// Second pass: one record per "LNG=" line, fields for the latest one.
void read_records() {
    int16_t made = 0;
    LanguageRecord* latest = nullptr;
    while (tfsrdl() != 0) {
        if (find_state() != kLineDelivered || !find_line_key("LNG")) continue;
        find_line_take_value();
        if (find_line_key("=")) {
            if (made == cfg_language_count) {
                find_files_end();
                fatal_error("MORE THAN NLINGO \"LNG=\" LINES IN TELQAN.CFG");
            }
            latest = static_cast<LanguageRecord*>(mem_alloc_zero(sizeof(LanguageRecord)));
            cfg_languages[made++] = latest;
            text_copy_bounded(latest->name, find_value(), sizeof latest->name);
        } else if (latest == nullptr) {
            find_files_end();
            fatal_error("FIRST LNGXXX= OPTION IN TELQAN.CFG MUST BE LNG=");
        } else {
            set_field(latest);
        }
    }
    if (made != cfg_language_count) fatal_error("LESS THAN NLINGO \"LNG=\" LINES IN TELQAN.CFG");
}

}  // namespace

void cfg_read_languages() {
    if (cfg_languages != nullptr) return;
    if (find_files_begin("TELQAN.CFG") != 1) {
        find_files_end();
        fatal_error("CANNOT FIND TELQAN.CFG");
    }
    read_count();
    read_records();
}
