// Tests of what an install delivers: the manual pages render cleanly, each names the
// commands and options its program's --help names, and cmake --install puts the programs
// and the pages under the prefix.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// VUQ_SOURCE_DIR has to be a string literal supplied by the build, because it is joined to "/man/"
// by placing the two side by side. The closing slash lets page names be appended directly.
const std::string kManDir = VUQ_SOURCE_DIR "/man/";
// Each name serves as both the program's file name and, with ".1" added, its manual page.
const char* const kPages[] = {"vuqmhsfx", "btrutil", "vuqboard"};

// A status of -1 means that the command could not be started or did not exit normally.
struct Shell {
    int status;
    std::string output;
};

// Runs a command through the shell and collects its standard output. Error output is caught only
// if the command redirects it, which is why many callers add 2>&1.
Shell shell(const std::string& command) {
    Shell r{-1, {}};
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    // All output is read before this call, so the child cannot block on a full pipe. pclose
    // returns a wait status, which must be decoded to get the exit code.
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool have(const char* program) {
    return shell(std::string("command -v ") + program + " >/dev/null 2>&1").status == 0;
}

std::string file_text(const fs::path& path) {
    // Binary mode and stream buffer iterators keep every byte, blanks included. A file that cannot
    // be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The page as man shows it at 80 columns.
std::string rendered(const std::string& page) {
    return shell("MANWIDTH=80 man -l '" + kManDir + page + ".1' 2>/dev/null").output;
}

// Every --option the text names.
std::set<std::string> options_in(const std::string& text) {
    std::set<std::string> out;
    // The name must begin and end with a letter, so "--key=N" yields "--key", a trailing hyphen is
    // left out, and a plain row of dashes does not match.
    const std::regex option("--[a-z][a-z-]*[a-z]");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it)
        out.insert(it->str());
    return out;
}

// The commands of lines that begin (after blanks) with "PROGRAM COMMAND".
std::set<std::string> commands_in(const std::string& text, const std::string& program) {
    std::set<std::string> out;
    // program goes into the pattern unescaped, so it must not contain regex characters. "btrutil
    // --help" gives no command, because a lower-case letter has to follow the blank.
    const std::regex line("(^|\n)[ \t]*" + program + " ([a-z]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line);
         it != std::sregex_iterator(); ++it)
        out.insert((*it)[2].str());
    return out;
}

// The SYNOPSIS section of a rendered page.
std::string synopsis_of(const std::string& page) {
    // Both headings must stand alone on a line. If either is missing the result is empty, and the
    // comparison with the commands from --help then fails.
    const size_t from = page.find("\nSYNOPSIS\n");
    const size_t to = page.find("\nDESCRIPTION\n");
    return from == std::string::npos || to == std::string::npos ? ""
                                                                : page.substr(from, to - from);
}

// Joins a set into one string in sorted order, so that a failed comparison prints both lists side
// by side.
std::string names(const std::set<std::string>& s) {
    std::string out;
    for (const std::string& n : s) out += n + " ";
    return out;
}

class ManPages : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so a machine without these tools
    // reports a failure and not a skip.
    void SetUp() override {
        if (!have("man") || !have("groff"))
            FAIL() << "man and groff are needed to render the manual pages (scripts/setup "
                      "installs man-db and groff-base)";
    }
};

TEST_F(ManPages, EveryPageRendersWithoutWarningsInEightyColumns) {
    for (const char* page : kPages) {
        const std::string path = kManDir + page + ".1";
        ASSERT_TRUE(fs::exists(path)) << path;
        // -ww turns on all warnings and -z suppresses the formatted page, so whatever is printed
        // is a diagnostic.
        const Shell groff = shell("groff -ww -z -man '" + path + "' 2>&1");
        EXPECT_EQ(groff.status, 0) << page;
        EXPECT_EQ(groff.output, "") << page;
        // The order of the redirections matters: errors are first sent to the pipe, then the page
        // itself is discarded. The other way round, both would be lost.
        const Shell man = shell("MANWIDTH=80 man -l '" + path + "' 2>&1 >/dev/null");
        EXPECT_EQ(man.status, 0) << page;
        EXPECT_EQ(man.output, "") << page;
        const std::string text = rendered(page);
        for (const char* section : {"\nNAME\n", "\nSYNOPSIS\n", "\nDESCRIPTION\n",
                                    "\nEXIT STATUS\n", "\nSEE ALSO\n"})
            EXPECT_NE(text.find(section), std::string::npos) << page << " lacks" << section;
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            // On a last line without a line break, end is npos and the length becomes huge; substr
            // cuts it to what is left. The break below then keeps npos + 1 from wrapping to 0 and
            // starting over.
            const std::string line = text.substr(start, end - start);
            // Columns, not bytes: count the UTF-8 lead bytes.
            size_t columns = 0;
            // UTF-8 continuation bytes have 10 as their top two bits and are not counted, so a
            // two-byte character is one column.
            for (char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            EXPECT_LE(columns, 80u) << page << ": " << line;
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
}

TEST_F(ManPages, BtrutilsPageNamesTheCommandsAndOptionsOfItsHelp) {
    const Shell help = shell("'" VUQ_BINARY_DIR "/operator/btrutil' --help");
    ASSERT_EQ(help.status, 0);
    const std::string page = rendered("btrutil");
    const std::set<std::string> help_commands = commands_in(help.output, "btrutil");
    // Without a minimum, two empty sets would compare equal and the test would pass without
    // checking anything.
    ASSERT_GE(help_commands.size(), 6u) << help.output;
    EXPECT_EQ(names(commands_in(synopsis_of(page), "btrutil")), names(help_commands))
        << "commands of the page's SYNOPSIS, then of --help";
    const std::set<std::string> help_options = options_in(help.output);
    EXPECT_TRUE(help_options.count("--key") && help_options.count("--help")) << help.output;
    EXPECT_EQ(names(options_in(page)), names(help_options))
        << "options of the page, then of --help";
}

TEST_F(ManPages, VuqboardsPageNamesTheOptionsOfItsHelp) {
    const std::string program = VUQ_BINARY_DIR "/operator/vuqboard";
    if (!fs::exists(program)) GTEST_SKIP() << "vuqboard is not built in this tree";
    const Shell help = shell("'" + program + "' --help");
    ASSERT_EQ(help.status, 0);
    EXPECT_EQ(names(options_in(rendered("vuqboard"))), names(options_in(help.output)))
        << "options of the page, then of --help";
}

TEST(Install, PutsTheProgramsInBinAndTheirPagesInManOne) {
    if (!have("cmake")) GTEST_SKIP() << "cmake is not on the PATH";
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/vuq-install-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path prefix = tmpl;
    const Shell install =
        shell("cmake --install '" VUQ_BINARY_DIR "' --prefix '" + prefix.string() + "' 2>&1");
    // Not fatal, like the checks after it, so that the test always reaches remove_all at the end.
    // An ASSERT here would leave the directory behind.
    EXPECT_EQ(install.status, 0) << install.output;
    for (const char* page : kPages) {
        // vuqmhsfx is built under tool, the others under operator. What was not built is not
        // expected in the prefix.
        const bool built = fs::exists(fs::path(VUQ_BINARY_DIR) / (page == std::string("vuqmhsfx")
                                                                      ? "tool"
                                                                      : "operator") /
                                      page);
        if (!built) continue;  // vuqboard, in a tree without it
        const fs::path program = prefix / "bin" / page;
        EXPECT_TRUE(fs::exists(program)) << program;
        EXPECT_EQ(file_text(prefix / "share/man/man1" / (std::string(page) + ".1")),
                  file_text(kManDir + page + ".1"))
            << page;
    }
    // Runs the installed copy to show that it also starts from its new place outside the build
    // tree.
    const Shell help = shell("'" + (prefix / "bin/btrutil").string() + "' --help");
    EXPECT_EQ(help.status, 0);
    fs::remove_all(prefix);
}

}  // namespace
