// Tests of what an install delivers: the manual pages render cleanly and each names the
// commands and options its program's --help names; cmake --install puts the programs, the
// pages (gzip -9n), the bash completion and the systemd units where they belong; the
// completion's replies, in plain bash.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "operator/vuqboard.h"
#include "tool/child.h"

namespace {

namespace fs = std::filesystem;

const std::string kManDir = VUQ_SOURCE_DIR "/man/";
const char* const kPages[] = {"vuqmhsfx", "btrutil", "vuqboard", "mkboard"};

// Where the build puts a program.
std::string built(const std::string& program) {
    const bool tool = program == "vuqmhsfx" || program == "mkboard";
    return std::string(VUQ_BINARY_DIR) + (tool ? "/tool/" : "/operator/") + program;
}

// `s` as one word for sh.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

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

// A program of the build (or one installed from it) run with `args` (its path first):
// its exit status and standard output.
Shell run_program(const std::vector<std::string>& args) {
    ChildSpec spec;
    spec.args = args;
    const ChildRun r = child_run(spec);
    return Shell{r.status, r.out};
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

// The lines of a text, without empty ones.
std::set<std::string> lines_of(const std::string& text) {
    std::set<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.insert(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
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

// A rendered page without its EXAMPLES section, whose command lines name other programs'
// options too (systemctl --now).
std::string without_examples(const std::string& page) {
    const size_t from = page.find("\nEXAMPLES\n");
    if (from == std::string::npos) return page;
    size_t to = from + 1;
    do to = page.find('\n', to + 1);
    while (to != std::string::npos && to + 1 < page.size() &&
           !std::isupper(static_cast<unsigned char>(page[to + 1])));
    return page.substr(0, from) + (to == std::string::npos ? "" : page.substr(to));
}

// The SYNOPSIS section of a rendered page.
std::string synopsis_of(const std::string& page) {
    const size_t from = page.find("\nSYNOPSIS\n");
    const size_t to = page.find("\nDESCRIPTION\n");
    return from == std::string::npos || to == std::string::npos ? "" : page.substr(from, to - from);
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
        const Shell groff = shell("groff -ww -z -man '" + path + "' 2>&1");
        EXPECT_EQ(groff.status, 0) << page;
        EXPECT_EQ(groff.output, "") << page;
        const Shell man = shell("MANWIDTH=80 man -l '" + path + "' 2>&1 >/dev/null");
        EXPECT_EQ(man.status, 0) << page;
        EXPECT_EQ(man.output, "") << page;
        const std::string text = rendered(page);
        for (const char* section :
             {"\nNAME\n", "\nSYNOPSIS\n", "\nDESCRIPTION\n", "\nEXIT STATUS\n", "\nSEE ALSO\n"})
            EXPECT_NE(text.find(section), std::string::npos) << page << " lacks" << section;
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end - start);
            // Columns, not bytes: count the UTF-8 lead bytes.
            size_t columns = 0;
            for (char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            EXPECT_LE(columns, 80u) << page << ": " << line;
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
}

TEST_F(ManPages, BtrutilsPageNamesTheCommandsAndOptionsOfItsHelp) {
    const Shell help = run_program({VUQ_BINARY_DIR "/operator/btrutil", "--help"});
    ASSERT_EQ(help.status, 0);
    const std::string page = rendered("btrutil");
    const std::set<std::string> help_commands = commands_in(help.output, "btrutil");
    ASSERT_GE(help_commands.size(), 6u) << help.output;
    EXPECT_EQ(names(commands_in(synopsis_of(page), "btrutil")), names(help_commands))
        << "commands of the page's SYNOPSIS, then of --help";
    const std::set<std::string> help_options = options_in(help.output);
    EXPECT_TRUE(help_options.count("--key") && help_options.count("--help")) << help.output;
    EXPECT_EQ(names(options_in(page)), names(help_options))
        << "options of the page, then of --help";
}

// vuqboard's options of the interface agreed for this round (restore, backups, the lock),
// which the page names already: a tree whose vuqboard predates them (its --help has no
// restore command) is let off naming them in --help.
const std::set<std::string> kAgreedVuqboardOptions = {"--keep", "--quiet", "--json"};

TEST_F(ManPages, VuqboardsPageNamesTheOptionsOfItsHelp) {
    const Shell help = run_program({built("vuqboard"), "--help"});
    ASSERT_EQ(help.status, 0);
    const std::set<std::string> page = options_in(without_examples(rendered("vuqboard")));
    const std::set<std::string> help_options = options_in(help.output);
    const bool predates = commands_in(help.output, "vuqboard").count("restore") == 0;
    for (const std::string& o : help_options) EXPECT_TRUE(page.count(o)) << o << " of --help";
    for (const std::string& o : page) {
        if (!(predates && kAgreedVuqboardOptions.count(o))) {
            EXPECT_TRUE(help_options.count(o)) << o << " of the page, not in --help";
        }
    }
}

TEST_F(ManPages, MkboardsPageNamesTheOptionsOfItsHelp) {
    const Shell help = run_program({built("mkboard"), "--help"});
    ASSERT_EQ(help.status, 0);
    const std::set<std::string> page = options_in(without_examples(rendered("mkboard")));
    const std::set<std::string> help_options = options_in(help.output);
    ASSERT_TRUE(help_options.count("--messages")) << help.output;
    // mkboard takes --version from this round on; a tree without it is let off.
    const bool has_version =
        run_program({built("mkboard"), "--version"}).status == 0;
    for (const std::string& o : help_options) EXPECT_TRUE(page.count(o)) << o << " of --help";
    for (const std::string& o : page) {
        if (has_version || o != "--version") {
            EXPECT_TRUE(help_options.count(o)) << o << " of the page, not in --help";
        }
    }
}

// One cmake --install of the build tree into a temporary prefix, shared by a test
// program's tests.
class Installed : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/vuq-install-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        prefix_ = new fs::path(tmpl);
        const Shell install = shell("cmake --install " + quoted(VUQ_BINARY_DIR) + " --prefix " +
                                    quoted(prefix_->string()) + " 2>&1");
        status_ = install.status;
        log_ = new std::string(install.output);
    }
    static void TearDownTestSuite() {
        if (prefix_) fs::remove_all(*prefix_);
        delete prefix_;
        delete log_;
        prefix_ = nullptr;
        log_ = nullptr;
    }
    void SetUp() override {
        if (!have("cmake")) GTEST_SKIP() << "cmake is not on the PATH";
        ASSERT_NE(prefix_, nullptr) << "no temporary prefix";
        ASSERT_EQ(status_, 0) << *log_;
    }
    static const fs::path& prefix() { return *prefix_; }

  private:
    static inline fs::path* prefix_ = nullptr;
    static inline int status_ = -1;
    static inline std::string* log_ = nullptr;
};

const std::string kDist = VUQ_SOURCE_DIR "/dist/";
const std::string kUnits = "lib/systemd/system/";
const std::string kService = "vuqboard-clean@.service";
const std::string kTimer = "vuqboard-clean@.timer";

// The service as installed under `prefix`: its source with ExecStart's program placed there.
std::string service_for(const fs::path& prefix) {
    std::string text = file_text(kDist + "systemd/" + kService + ".in");
    const std::string mark = "@VUQ_BINDIR@";
    const size_t at = text.find(mark);
    return at == std::string::npos ? text
                                   : text.replace(at, mark.size(), (prefix / "bin").string());
}

TEST_F(Installed, PutsEachFileWhereItBelongs) {
    for (const char* page : kPages) {
        const fs::path program = prefix() / "bin" / page;
        struct stat st {};
        ASSERT_EQ(::stat(program.c_str(), &st), 0) << program;
        EXPECT_EQ(st.st_mode & 0777, 0755u) << program;
        // The page, compressed as Debian wants it (gzip -9n): no name, no time stamp,
        // the best compression.
        const fs::path gz = prefix() / "share/man/man1" / (std::string(page) + ".1.gz");
        const std::string bytes = file_text(gz);
        ASSERT_GE(bytes.size(), 10u) << gz;
        EXPECT_EQ(bytes.substr(0, 3), std::string("\x1f\x8b\x08", 3)) << gz;
        EXPECT_EQ(bytes[3] & 0x08, 0) << gz << ": the file's name is kept";
        EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << gz << ": a time stamp is kept";
        EXPECT_EQ(bytes[8], 2) << gz << ": not compressed with -9";
        EXPECT_EQ(shell("gzip -dc " + quoted(gz.string())).output, file_text(kManDir + page + ".1"))
            << page;
    }
    for (const char* program : {"vuqboard", "btrutil"})
        EXPECT_EQ(file_text(prefix() / "share/bash-completion/completions" / program),
                  file_text(kDist + "bash-completion/" + program))
            << program;
    const std::string service = file_text(prefix() / kUnits / kService);
    EXPECT_EQ(service, service_for(prefix()));
    EXPECT_NE(service.find("\nExecStart=" + (prefix() / "bin/vuqboard").string() +
                           " clean %f --keep 7 --quiet\n"),
              std::string::npos)
        << service;
    EXPECT_NE(service.find("\nRestartForceExitStatus=75\n"), std::string::npos) << service;
    const std::string timer = file_text(prefix() / kUnits / kTimer);
    EXPECT_EQ(timer, file_text(kDist + "systemd/" + kTimer));
    for (const char* line : {"\nOnCalendar=daily\n", "\nPersistent=true\n",
                             "\nRandomizedDelaySec=", "\nWantedBy=timers.target\n"})
        EXPECT_NE(timer.find(line), std::string::npos) << line;
    EXPECT_EQ(run_program({(prefix() / "bin/btrutil").string(), "--help"}).status, 0);
}

TEST_F(Installed, SystemdTakesTheUnitsForABoardFolder) {
    if (!have("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not on the PATH";
    char tmpl[] = "/tmp/vuq-units-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    // The instance of /srv/bbs, as systemd-escape --path names it.
    const fs::path service = dir / "vuqboard-clean@srv-bbs.service";
    const fs::path timer = dir / "vuqboard-clean@srv-bbs.timer";
    fs::copy_file(prefix() / kUnits / kService, service);
    fs::copy_file(prefix() / kUnits / kTimer, timer);
    // Documentation=man:vuqboard(1) is looked up among the installed pages.
    const Shell verify = shell("cd " + quoted(dir.string()) +
                               " && MANPATH=" + quoted((prefix() / "share/man").string()) +
                               " systemd-analyze verify " + quoted(service.string()) + " " +
                               quoted(timer.string()) + " 2>&1");
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_EQ(verify.output, "");
    fs::remove_all(dir);
}

// The completion's reply, in plain bash, to `words` (the last one is being typed) with
// `cwd` as the current folder: the installed completion file of words[0] is sourced, the
// function it registers is called as bash calls it, and COMPREPLY comes back as a set.
struct Reply {
    int status;
    std::set<std::string> words;
};

Reply complete_in(const fs::path& prefix, const fs::path& cwd,
                  const std::vector<std::string>& words) {
    static const char kScript[] = R"sh(
source "$1" || exit 9
shift
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
read -ra spec <<< "$(complete -p "$1")"
f=''
for ((i = 0; i + 1 < ${#spec[@]}; i++)); do [[ ${spec[i]} == -F ]] && f=${spec[i + 1]}; done
[[ -n $f ]] || exit 8
COMPREPLY=()
"$f" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)sh";
    std::string command =
        "cd " + quoted(cwd.string()) + " && bash --norc --noprofile -c " + quoted(kScript) +
        " bash " + quoted((prefix / "share/bash-completion/completions" / words[0]).string());
    for (const std::string& w : words) command += " " + quoted(w);
    const Shell r = shell(command + " 2>&1");
    return {r.status, lines_of(r.output)};
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out + "<TAB>";
}

// A folder to complete in: two board folders and a file, backups beside the boards.
class Completion : public Installed {
  protected:
    void SetUp() override {
        Installed::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        if (!have("bash")) GTEST_SKIP() << "bash is not on the PATH";
        char tmpl[] = "/tmp/vuq-complete-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        work_ = tmpl;
        fs::create_directory(work_ / "board");
        fs::create_directory(work_ / "Board Two");
        touch(work_ / "b.txt");
    }
    void TearDown() override {
        if (!work_.empty()) fs::remove_all(work_);
    }
    static void touch(const fs::path& path) { std::ofstream(path).put('x'); }
    Reply complete(const std::vector<std::string>& words) {
        return complete_in(prefix(), work_, words);
    }
    fs::path work_;
};

TEST_F(Completion, VuqboardOffersTheCommandsOptionsAndFoldersOfEachCommand) {
    using W = std::vector<std::string>;
    const struct {
        W words;
        std::set<std::string> reply;
    } cases[] = {
        {{"vuqboard", ""}, {"clean", "restore", "backups", "report"}},
        {{"vuqboard", "re"}, {"restore", "report"}},
        {{"vuqboard", "-"}, {"--help", "--version"}},
        {{"vuqboard", "clean", "-"}, {"--dry-run", "--keep", "--quiet", "--json"}},
        {{"vuqboard", "clean", "--dry-run", "--keep", "7", "-"}, {"--quiet", "--json"}},
        {{"vuqboard", "clean", "--keep", ""}, {}},  // a number
        {{"vuqboard", "clean", ""}, {"board", "Board Two"}},
        {{"vuqboard", "clean", "b"}, {"board"}},  // folders only, not b.txt
        {{"vuqboard", "clean", "--keep", "7", "B"}, {"Board Two"}},
        {{"vuqboard", "clean", "board", ""}, {}},  // one DIR
        {{"vuqboard", "clean", "--", "-"}, {}},    // no more options after --
        {{"vuqboard", "restore", "-"}, {"--quiet", "--json"}},
        {{"vuqboard", "backups", "-"}, {"--json"}},
        {{"vuqboard", "backups", "Board"}, {"Board Two"}},
        {{"vuqboard", "report", "-"}, {"--csv", "--json", "--html", "--quiet"}},
        {{"vuqboard", "report", "--json", "-"}, {"--quiet"}},  // one of --csv, --json, --html
        {{"vuqboard", "report", "--html", "b.html", "-"}, {"--quiet"}},
        {{"vuqboard", "report", "--html", ""}, {"board", "Board Two", "b.txt"}},  // a file
        {{"vuqboard", "report", "--html", "b.txt", ""}, {"board", "Board Two"}},  // then DIR
        {{"vuqboard", "report", "--csv", "--quiet", "-"}, {}},
        {{"vuqboard", "--help", ""}, {}},
        {{"vuqboard", "clean", "--help", ""}, {}},
        {{"vuqboard", "frob", ""}, {}},
    };
    for (const auto& c : cases) {
        const Reply r = complete(c.words);
        EXPECT_EQ(r.status, 0) << joined(c.words);
        EXPECT_EQ(names(r.words), names(c.reply)) << joined(c.words);
    }
}

TEST_F(Completion, VuqboardOffersEveryCommandAndOptionItsHelpNames) {
    const Shell help = run_program({built("vuqboard"), "--help"});
    ASSERT_EQ(help.status, 0);
    const std::set<std::string> commands = complete({"vuqboard", ""}).words;
    // Each "vuqboard COMMAND [DIR] [--option]..." line of the usage.
    const std::regex usage("(^|\n)(Usage:)?[ \t]*vuqboard ([a-z]+)([^\n]*)");
    int lines = 0;
    for (auto it = std::sregex_iterator(help.output.begin(), help.output.end(), usage);
         it != std::sregex_iterator(); ++it, ++lines) {
        const std::string command = (*it)[3].str();
        EXPECT_TRUE(commands.count(command)) << command;
        const std::set<std::string> offered = complete({"vuqboard", command, "--"}).words;
        for (const std::string& o : options_in((*it)[4].str()))
            EXPECT_TRUE(offered.count(o)) << "vuqboard " << command << " " << o;
    }
    EXPECT_GE(lines, 2) << help.output;
    const std::set<std::string> top = complete({"vuqboard", "-"}).words;
    EXPECT_TRUE(top.count("--help") && top.count("--version"));
}

TEST_F(Completion, VuqboardRestoreOffersTheFoldersBackupsByVuqboardsOwnRule) {
    // Backups and names that only look like them, in folders where PEVMHS.DAT is spelt two
    // ways; the reply must be what vuqboard itself takes for a backup of the history there.
    const char* const candidates[] = {
        "2026-12-20-0300.bak",
        "2026-12-21-0300.bak",
        "2026-12-21-0300-2.bak",
        "2026-12-21-0300-99.bak",
        "2026-12-21-0300-1.bak",
        "2026-12-21-0300-100.bak",
        "2026-12-21-0300-02.bak",
        "2026-12-21.bak",
        "2026-12-21-03x0.bak",
        "2026-12-21-0300.bak~",
        "bak",
        "2026-12-21-0300.BAK",
    };
    struct Folder {
        std::string name, history;
        std::set<std::string> backups;
    } folders[] = {{"board", "PEVMHS.DAT", {}}, {"Board Two", "pevmhs.dat", {}}};
    for (Folder& f : folders) {
        touch(work_ / f.name / f.history);
        for (const std::string& prefix : {f.history + ".", std::string("Pevmhs.Dat.")})
            for (const char* c : candidates) {
                const std::string name = prefix + c;
                touch(work_ / f.name / name);
                std::string stamp;
                int n = 0;
                if (vqb_parse_backup_name(f.history, name, stamp, n)) f.backups.insert(name);
            }
        ASSERT_EQ(f.backups.size(), 4u) << f.name;  // the rule as vuqboard_names_test pins it
    }
    EXPECT_EQ(names(complete({"vuqboard", "restore", "board", ""}).words),
              names(folders[0].backups));
    EXPECT_EQ(
        names(complete({"vuqboard", "restore", "--quiet", "board", "PEVMHS.DAT.2026-12-21-0300-"})
                  .words),
        "PEVMHS.DAT.2026-12-21-0300-2.bak PEVMHS.DAT.2026-12-21-0300-99.bak ");
    // The folder as it was typed: quoted, or with a backslash before the blank.
    for (const char* typed : {"Board\\ Two", "'Board Two'", "\"Board Two\""})
        EXPECT_EQ(names(complete({"vuqboard", "restore", typed, ""}).words),
                  names(folders[1].backups))
            << typed;
    EXPECT_EQ(
        names(
            complete({"vuqboard", "restore", "board", "PEVMHS.DAT.2026-12-21-0300.bak", ""}).words),
        "");
    EXPECT_EQ(names(complete({"vuqboard", "restore", "nowhere", ""}).words), "");
    // Without DIR: the folders, and the backups of the board in the current folder.
    touch(work_ / "PEVMHS.DAT");
    touch(work_ / "PEVMHS.DAT.2027-01-02-0300.bak");
    EXPECT_EQ(names(complete({"vuqboard", "restore", ""}).words),
              names({"board", "Board Two", "PEVMHS.DAT.2027-01-02-0300.bak"}));
    EXPECT_EQ(names(complete({"vuqboard", "restore", "P"}).words),
              "PEVMHS.DAT.2027-01-02-0300.bak ");
}

TEST_F(Completion, BtrutilOffersTheCommandsAndEachCommandsOptionsOfItsHelp) {
    const Shell help = run_program({built("btrutil"), "--help"});
    ASSERT_EQ(help.status, 0);
    std::set<std::string> commands = commands_in(help.output, "btrutil");
    ASSERT_GE(commands.size(), 6u) << help.output;
    std::set<std::string> offered = complete({"btrutil", ""}).words;
    EXPECT_TRUE(offered.erase("help"));
    EXPECT_EQ(names(offered), names(commands));
    EXPECT_EQ(names(complete({"btrutil", "help", ""}).words), names(commands));
    for (const std::string& command : commands) {
        // The options of the command's line in --help: "  btrutil COMMAND SYNOPSIS".
        const std::regex line("\n[ \t]*btrutil " + command + " ([^\n]*)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(help.output, m, line)) << command;
        std::set<std::string> options = options_in(m[1].str());
        options.insert("--help");
        EXPECT_EQ(names(complete({"btrutil", command, "--"}).words), names(options)) << command;
    }
    EXPECT_EQ(names(complete({"btrutil", "-"}).words), "--help --version ");
}

TEST_F(Completion, BtrutilOffersOptionValuesAndFiles) {
    using W = std::vector<std::string>;
    const struct {
        W words;
        std::set<std::string> reply;
    } cases[] = {
        {{"btrutil", "s"}, {"save", "stat"}},
        {{"btrutil", "stat", ""}, {"b.txt", "board", "Board Two"}},
        {{"btrutil", "stat", "b"}, {"b.txt", "board"}},
        {{"btrutil", "load", "b.txt", "B"}, {"Board Two"}},
        {{"btrutil", "convert", "a", "b", "--to", ""}, {"native", "sqlite"}},
        {{"btrutil", "convert", "a", "b", "--to", "n"}, {"native"}},
        // --to=VALUE: bash makes "--to", "=" and the value three words.
        {{"btrutil", "convert", "a", "b", "--to", "="}, {"native", "sqlite"}},
        {{"btrutil", "convert", "a", "b", "--to", "=", "s"}, {"sqlite"}},
        {{"btrutil", "describe", "f", "--acs", "b."}, {"b.txt"}},
        {{"btrutil", "save", "a", "b", "--key", ""}, {}},                // a key number
        {{"btrutil", "save", "a", "b", "--key", "1", "-"}, {"--help"}},  // --key or --physical
        {{"btrutil", "save", "a", "b", "--physical", "-"}, {"--help"}},
        {{"btrutil", "-SAVE", "a", "b", "-"},
         {"--key", "--physical", "--help"}},  // any case, a '-'
        {{"btrutil", "Convert", "a", "b", "--"}, {"--to", "--help"}},
        {{"btrutil", "stat", "--", "-"}, {}},
        {{"btrutil", "frob", ""}, {}},
    };
    for (const auto& c : cases) {
        const Reply r = complete(c.words);
        EXPECT_EQ(r.status, 0) << joined(c.words);
        EXPECT_EQ(names(r.words), names(c.reply)) << joined(c.words);
    }
}

}  // namespace
