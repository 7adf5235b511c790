// Tests of the language lookups: names and abbreviations, base and variant, the fallback
// sequence and the EXT list.
#include "config/cfg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fatal/mem.h"
#include "util/text.h"

namespace {

// The table as cfg_read_languages leaves it for these names.
void configure(const std::vector<std::string>& names) {
    // The reset comes first because the table pointer is overwritten below; run later, it would
    // discard the new table.
    cfg_test_reset();
    cfg_language_count = static_cast<int16_t>(names.size());
    cfg_languages =
        static_cast<LanguageRecord**>(mem_alloc_zero(names.size() * sizeof(LanguageRecord*)));
    for (size_t i = 0; i < names.size(); ++i) {
        // Each record is its own zeroed block, so everything but the name starts at zero.
        cfg_languages[i] = static_cast<LanguageRecord*>(mem_alloc_zero(sizeof(LanguageRecord)));
        // The names used in these tests have at most 14 characters, so the bound of 16 cuts none
        // of them.
        text_copy_bounded(cfg_languages[i]->name, names[i].c_str(), 16);
    }
}

class CfgLookup : public ::testing::Test {
protected:
    void TearDown() override { cfg_test_reset(); }
};

TEST_F(CfgLookup, FindLanguageTakesExactNamesAndUniqueAbbreviations) {
    // "Eng" is both a full name and the start of "English": "e" fits all three names and is
    // refused as ambiguous, while "engl" fits only language 0.
    configure({"English", "Espanol", "Eng"});
    struct Row {
        const char* text;
        int16_t index;
    } rows[] = {
        {"English", 0}, {"ENGLISH", 0}, {"engl", 0},  // unique abbreviation
        {"eng", 2},                                  // an exact name wins over abbreviations
        {"e", -1}, {"es", 1}, {"x", -1}, {"Englishman", -1},
    };
    for (const Row& row : rows) EXPECT_EQ(cfg_find_language(row.text), row.index) << row.text;
}

TEST_F(CfgLookup, LookupsWithoutATableFindNothing) {
    cfg_test_reset();
    EXPECT_EQ(cfg_find_language("English"), -1);
    EXPECT_EQ(cfg_with_base(0, "English"), -1);
    // Even without a table the fallback must yield 0, since a caller that walks it stops only at
    // language 0.
    cfg_fallback_start(0);
    EXPECT_EQ(cfg_fallback_next(), 0);
}

// The part that is not given is kept from the language: 3 is "Francais/ASCII", so base "English"
// builds "English/ASCII", index 1, and variant "ANSI" builds "Francais/ANSI", index 2.
TEST_F(CfgLookup, BaseAndVariantSwapOnePartOfTheName) {
    configure({"English/ANSI", "English/ASCII", "Francais/ANSI", "Francais/ASCII", "Deutsch"});
    struct Row {
        bool base;  // cfg_with_base, else cfg_with_variant
        int16_t language;
        const char* part;
        int16_t index;
    } rows[] = {
        {true, 3, "English", 1},  {true, 2, "english", 0}, {true, 1, "Francais", 3},
        {false, 3, "ANSI", 2},    {false, 0, "ASCII", 1},  {false, 2, "ANSI", 2},
        {true, 4, "English", -1},   // no slash
        {false, 4, "ANSI", -1},     {true, 3, "Klingon", -1},
        {true, 5, "English", -1},   // no such language
        {true, -1, "English", -1},
        {true, 3, "EnglishEnglishEnglish", -1},  // built name cut at 16 characters
        {false, 3, "ANSIANSIANSIANSIANSI", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.part) + " for " + std::to_string(row.language));
        EXPECT_EQ(row.base ? cfg_with_base(row.language, row.part)
                           : cfg_with_variant(row.language, row.part),
                  row.index);
    }
}

// The starting language is not part of the sequence, as the caller tries it first. A step whose
// name is not configured, or that leads back to the start, is skipped instead of returned as -1.
TEST_F(CfgLookup, FallbackGoesToAnsiThenEnglishThenLanguageZero) {
    configure({"English/ANSI", "English/ASCII", "Francais/ANSI", "Francais/ASCII", "Deutsch",
               "Italiano/ASCII"});
    struct Row {
        int16_t start;
        std::vector<int16_t> sequence;
    } rows[] = {
        {3, {2, 1, 0, 0}},  // ANSI variant, English in ASCII, then 0 for good
        {2, {0, 0}},        // its own ANSI variant; English in ANSI is language 0
        {1, {0, 0}},
        {4, {0}},           // no slash
        {5, {1, 0, 0}},     // no Italian ANSI variant
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.start);
        // The position in the sequence is kept between calls, so each row has to restart it.
        cfg_fallback_start(row.start);
        std::vector<int16_t> got;
        // The sequence has no end marker and repeats 0, so the expected row sets how many calls
        // are made.
        for (size_t i = 0; i < row.sequence.size(); ++i) got.push_back(cfg_fallback_next());
        EXPECT_EQ(got, row.sequence);
    }
}

// A missing second or third text takes the first token, and a fourth token is ignored. Runs of
// spaces, tabs, commas and semicolons count as one separator, also at the start.
TEST(CfgExtensions, TokensFillTheThreeTexts) {
    struct Row {
        const char* value;
        const char* ext[3];
    } rows[] = {
        {"ans", {"ans", "ans", "ans"}},
        {"ans,rip", {"ans", "rip", "ans"}},
        {"a b c d", {"a", "b", "c"}},
        {" ;a;\t, b", {"a", "b", "a"}},
        {",;", {"", "", ""}},
        {"longer,x", {"long", "x", "long"}},  // 4 characters each
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        LanguageRecord record{};
        // The parser takes a writable char pointer, so it gets a copy instead of the literal.
        std::string value = row.value;
        cfg_parse_extensions(&record, value.data());
        for (int i = 0; i < 3; ++i) EXPECT_STREQ(record.ext[i], row.ext[i]) << i;
    }
}

}  // namespace
