// The configuration reader: the language section of TELQAN.CFG, language lookup and fallback.
//
// `cfg_read_languages` reads, once per run, the "NLingo=" count and one `LanguageRecord` per
// "LNG=" line of TELQAN.CFG in the current directory (through the line reader of
// util/find.h). Every damage it finds is fatal (fatal/fatal.h) with the texts below; the
// lookups and the fallback sequence never fail, they answer -1 or 0.
//
// Fatal texts of the reader:
//   "CANNOT FIND TELQAN.CFG"                          the pattern matches no file or several
//   "TELQAN.CFG IS MISSING THE \"NLingo=\" LINE"       no "NLingo=" line with a value
//   "\"NLingo=\" COUNT %d IN TELQAN.CFG IS NOT BETWEEN 1 AND %d"
//                      a count below 1, or more pointers than one 64 KB block holds (8191)
//   "MORE THAN NLINGO \"LNG=\" LINES IN TELQAN.CFG"    an "LNG=" line past the count
//   "FIRST LNGXXX= OPTION IN TELQAN.CFG MUST BE LNG="  an "LNG..." line before the first "LNG="
//   "LESS THAN NLINGO \"LNG=\" LINES IN TELQAN.CFG"    the file ends short of the count
#pragma once

#include <cstdint>

// One configured language; every field is a NUL-terminated text, cut to its array size
// less one. Zero-filled when made.
struct LanguageRecord {
    char name[16];    // from "LNG=": 'language/variant', e.g. 'English/ANSI'
    char dsc[51];     // from "LNGDSC="
    char ext[3][5];   // from "LNGEXT=": up to three tokens, missing ones repeat the first
    char edt[41];     // from "LNGEDT="
    char yes[13];     // from "LNGYES="
    char no[13];      // from "LNGNO="
};

// The module's published state (zero at start).
extern int16_t cfg_language_count;      // the "NLingo=" count, once read
extern int16_t cfg_current_language;    // language in use; set by programs, always < count
extern LanguageRecord** cfg_languages;  // cfg_language_count records; nullptr until read

// Reads the language section of TELQAN.CFG; does nothing when it was read before.
// Returns only after a complete, consistent read; any damage is fatal.
void cfg_read_languages();

// Index of the language whose name equals text (case ignored), or of the one language whose
// name begins with text; -1 when none matches or an abbreviation fits several.
int16_t cfg_find_language(const char* text);

// Index of the language named base followed by the variant part ('/...') of `language`'s
// name; -1 when that name has no slash, the index is out of range, or nothing matches.
int16_t cfg_with_base(int16_t language, const char* base);

// Index of the language named like `language` up to its slash, followed by variant; -1 when
// that name has no slash, the index is out of range, or nothing matches.
int16_t cfg_with_variant(int16_t language, const char* variant);

// Starts the fallback sequence from `language`: its ANSI variant, then English in its
// variant, then language 0, each left out when it does not exist or is the start itself.
void cfg_fallback_start(int16_t language);

// The next language of the running fallback sequence; 0 once it is exhausted.
int16_t cfg_fallback_next();

// Splits value (changed in place) at runs of ", \t;" and stores the first three tokens in
// record's EXT texts; a missing second or third token repeats the first.
void cfg_parse_extensions(LanguageRecord* record, char* value);

// Tests only: releases the table and its records and returns every field to its start value.
void cfg_test_reset();
