// The configuration module's state, language lookup by name, and the language fallback sequence.
#include "config/cfg.h"

#include "fatal/mem.h"
#include "util/text.h"

int16_t cfg_language_count = 0;
int16_t cfg_current_language = 0;
LanguageRecord** cfg_languages = nullptr;

namespace {

// The running fallback sequence (one at a time).
struct FallbackState {
    int16_t start;  // the language the sequence started from
    uint8_t step;   // 0: ANSI variant next; 1: English next; 2: exhausted
};
FallbackState fallback = {0, 0};

// Names are at most 15 characters; a built name of 16 is cut there and so can match
// neither equal nor as a prefix of any name.
constexpr int16_t kBuiltNameSize = 17;

const char* language_name(int16_t language) {
    if (cfg_languages == nullptr || language < 0 || language >= cfg_language_count) return nullptr;
    const LanguageRecord* record = cfg_languages[language];
    return record != nullptr ? record->name : nullptr;
}

// Index just after the first '/' of the language's name; 0 when it has none (or no name).
int16_t slash_end(int16_t language) {
    const char* name = language_name(language);
    return name != nullptr ? text_find_key("/", name) : 0;
}

}  // namespace

int16_t cfg_find_language(const char* text) {
    int16_t count = 0;
    int16_t found = -1;
    for (int16_t i = 0; i < cfg_language_count && cfg_languages != nullptr; ++i) {
        const char* name = language_name(i);
        if (name == nullptr || !text_prefix_nocase(text, name)) continue;
        if (text_same_nocase(name, text)) return i;
        ++count;
        found = i;
    }
    return count == 1 ? found : -1;
}

int16_t cfg_with_base(int16_t language, const char* base) {
    const int16_t end = slash_end(language);
    if (end == 0) return -1;
    char built[kBuiltNameSize];
    text_copy_bounded(built, base, kBuiltNameSize);
    text_append_bounded(built, language_name(language) + end - 1, kBuiltNameSize);
    return cfg_find_language(built);
}

int16_t cfg_with_variant(int16_t language, const char* variant) {
    const int16_t end = slash_end(language);
    if (end == 0) return -1;
    // The name through its slash, then the variant: cutting at 16 characters changes no
    // answer, since no name is longer than 15.
    char built[kBuiltNameSize];
    text_copy_bounded(built, language_name(language), static_cast<int16_t>(end + 1));
    text_append_bounded(built, variant, kBuiltNameSize);
    return cfg_find_language(built);
}

void cfg_fallback_start(int16_t language) {
    fallback.start = language;
    fallback.step = 0;
}

int16_t cfg_fallback_next() {
    if (fallback.step == 0) {
        const int16_t r = cfg_with_variant(fallback.start, "ANSI");
        if (r != -1 && r != fallback.start) {
            fallback.step = 1;
            return r;
        }
    }
    if (fallback.step <= 1) {
        const int16_t r = cfg_with_base(fallback.start, "English");
        if (r != -1 && r != fallback.start) {
            fallback.step = 2;
            return r;
        }
    }
    return 0;
}

void cfg_parse_extensions(LanguageRecord* record, char* value) {
    auto is_separator = [](char c) { return c == ',' || c == ' ' || c == '\t' || c == ';'; };
    const char* tokens[3] = {"", nullptr, nullptr};
    int found = 0;
    char* p = value;
    while (found < 3) {
        while (*p != '\0' && is_separator(*p)) ++p;
        if (*p == '\0') break;
        tokens[found++] = p;
        while (*p != '\0' && !is_separator(*p)) ++p;
        if (*p != '\0') *p++ = '\0';
    }
    for (int i = 1; i < 3; ++i)
        if (tokens[i] == nullptr) tokens[i] = tokens[0];
    for (int i = 0; i < 3; ++i) text_copy_bounded(record->ext[i], tokens[i], sizeof record->ext[i]);
}

void cfg_test_reset() {
    if (cfg_languages != nullptr) {
        for (int16_t i = 0; i < cfg_language_count; ++i) mem_free(cfg_languages[i]);
        mem_free(cfg_languages);
    }
    cfg_languages = nullptr;
    cfg_language_count = 0;
    cfg_current_language = 0;
    fallback = {0, 0};
}
