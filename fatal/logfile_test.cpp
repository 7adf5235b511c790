// CATASTRO.TXT's writer: C formatting per conversion with typed arguments, DOS line ends.
#include "fatal/logfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string format(const char* fmt, std::vector<FatalArg> args) {
    std::FILE* f = std::tmpfile();
    EXPECT_TRUE(fatal_file_vprint(f, fmt, args.data(), args.size()));
    std::string out(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
    std::fclose(f);
    return out;
}

FatalArg n(int64_t v) { return fatal_arg(v); }
FatalArg t(const char* s) { return fatal_arg(s); }

TEST(FatalLogFormat, EachConversionTakesItsArgumentAsTheRunTimeLibraryWould) {
    struct Row {
        const char* fmt;
        std::vector<FatalArg> args;
        std::string expected;
    } rows[] = {
        {"BTRIEVE %s ON FILE \"%s\"", {t("OPEN ERROR 12"), t("pevmsg.dat")},
         "BTRIEVE OPEN ERROR 12 ON FILE \"pevmsg.dat\""},
        {"FLAGS=%04x", {n(0x2AB)}, "FLAGS=02ab"},  // lower case, unlike the screen
        {"%X", {n(0xBEEF)}, "BEEF"},
        {"%d", {n(40000)}, "-25536"},  // a 16-bit int
        {"%u", {n(-1)}, "65535"},
        {"%ld", {n(100000)}, "100000"},  // a 32-bit long
        {"%lu", {n(-1)}, "4294967295"},
        {"%5d|%-5d|%05d", {n(42), n(42), n(-42)}, "   42|42   |-0042"},
        {"%c%c", {n('O'), n(0x14B)}, "OK"},
        {"%5.2s|%-4s|%.5s", {t("abcdef"), t("ab"), t("abc")}, "   ab|ab  |abc"},
        {"%*d|%-*d", {n(4), n(7), n(3), n(1)}, "   7|1  "},
        {"%*d|%*d|%.*d", {n(-3), n(7), n(0x10003), n(7), n(-1), n(5)}, "7  |  7|5"},
        {"%*d|", {n(-32768), n(7)}, "7" + std::string(255, ' ') + "|"},  // capped, no overflow
        {"100%% %q", {}, "100% %q"},
        {"%s", {t(nullptr)}, "(null)"},
    };
    for (const Row& r : rows) EXPECT_EQ(format(r.fmt, r.args), r.expected) << r.fmt;
}

TEST(FatalLogFormat, MissingOrMismatchedArgumentsWriteNothing) {
    struct Row {
        const char* fmt;
        std::vector<FatalArg> args;
        std::string expected;
    } rows[] = {
        {"A%sB%dC", {}, "ABC"},
        {"%d/%s", {t("x"), n(5)}, "/"},       // each argument of the other kind is taken
        {"%n%d", {n(1), n(2)}, "2"},          // %n writes nothing and stores nothing
        {"%f%p|%d", {n(1), n(2), n(3)}, "|3"},
        {"ends with %", {n(1)}, "ends with %"},
        {"%9999999d", {n(1)}, std::string(255, ' ') + "1"},  // widths are capped
    };
    for (const Row& r : rows) EXPECT_EQ(format(r.fmt, r.args), r.expected) << r.fmt;
}

TEST(FatalLogFormat, EveryLineFeedIsStoredAsCarriageReturnLineFeed) {
    EXPECT_EQ(format("A\nB %s\n", {t("x\ny")}), "A\r\nB x\r\ny\r\n");
    EXPECT_EQ(format("\r\n", {}), "\r\r\n");  // as a DOS text stream does
}

}  // namespace
