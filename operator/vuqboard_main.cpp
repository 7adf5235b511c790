// vuqboard: the operator's program for a board's clean-up (clean), its figures (report) and
// its backups (backups).
//
// Exit status: 0 on success, 1 when the command failed (a message on standard error says
// why), 2 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "operator/vuqboard.h"
#include "platform/host.h"
#include "platform/machine.h"
#include "recmgr/recmgr.h"

namespace {

constexpr const char* kVersion = "vuqboard 1.0";

const char kHelp[] =
    "Usage: vuqboard clean [DIR] [--dry-run]\n"
    "       vuqboard report [DIR] [--csv | --json] [--quiet]\n"
    "       vuqboard backups [DIR] [--json]\n"
    "       vuqboard --help | --version\n"
    "\n"
    "The operator's program for a board's message base in DIR (default: the current\n"
    "directory); file names are found in any letter case.\n"
    "\n"
    "  clean [DIR] [--dry-run]\n"
    "      Cleans the header history PEVMHS.DAT in one safe step: checks that PEVMSG.DAT,\n"
    "      PEVMHSM.DAT, PEVMHS.DAT and the empty template PEVMHS.VIR are there and that\n"
    "      the template has PEVMHS.DAT's record length and keys; makes VUQMHS.DAT from\n"
    "      the template (an existing VUQMHS.DAT is replaced only when it is a leftover of\n"
    "      an earlier run: PEVMHS.DAT's shape, every entry also in PEVMHS.DAT); runs /GO;\n"
    "      checks, as /COMPARE does, that every entry /GO keeps is in VUQMHS.DAT; keeps\n"
    "      PEVMHS.DAT as PEVMHS.DAT.YYYY-MM-DD-HHMM.bak (never over an existing file) and\n"
    "      renames VUQMHS.DAT into its place. At the first problem it stops before the\n"
    "      swap and the board is as it was. Prints a summary: entries read, kept and\n"
    "      dropped (no message, message not flagged), and the time taken.\n"
    "      --dry-run  does all of it on a scratch copy of the files in a temporary\n"
    "                 directory; nothing of the board is changed.\n"
    "  report [DIR] [--csv | --json] [--quiet]\n"
    "      Counts the messages (forum and private), the header entries and the\n"
    "      entries without a message, and lists what /TIME would mark: message\n"
    "      number, name, age in days and the mark (! or *). Changes nothing.\n"
    "      --csv      the same as CSV (RFC 4180).\n"
    "      --json     the same as one JSON object (schema 1, see man vuqboard).\n"
    "      --quiet    prints nothing but errors: the exit status says whether the\n"
    "                 board can be read (with --json, the JSON alone; not with\n"
    "                 --csv).\n"
    "  backups [DIR] [--json]\n"
    "      Lists the backups of PEVMHS.DAT that clean and restore keep beside it,\n"
    "      newest first: name, date and time, entries and size in bytes (a backup\n"
    "      that does not open shows ? for its entries, and why). Changes nothing.\n"
    "      --json     the same as one JSON object (schema 1, see man vuqboard).\n"
    "\n"
    "  -h, --help     this text\n"
    "  --version      the program's version\n"
    "  --             ends the options: a DIR after it may begin with '-'\n"
    "\n"
    "Exit status: 0 on success, 1 on failure (a message on standard error says why),\n"
    "2 on bad usage. On a terminal, long runs show their progress on standard error.\n";

int usage(const std::string& why) {
    std::fprintf(stderr, "vuqboard: %s\nTry 'vuqboard --help'.\n", why.c_str());
    return kVqbExitUsage;
}

struct CommandLine {
    std::string command;
    std::string dir = ".";
    bool dir_given = false;
    bool dry_run = false;
    bool csv = false;
    bool json = false;   // report, backups
    bool quiet = false;  // report
};

// The combinations of report's options that make no sense; 0 when there is none.
int check_report(const CommandLine& c) {
    if (c.command != "report") return 0;
    if (c.csv && c.json) return usage("--csv and --json are two forms of the report: give one");
    if (c.csv && c.quiet)
        return usage("--quiet prints nothing but errors, --csv the report: give one of them");
    return 0;
}

VqbForm report_form(const CommandLine& c) {
    if (c.json) return VqbForm::kJson;
    if (c.quiet) return VqbForm::kNone;
    return c.csv ? VqbForm::kCsv : VqbForm::kTable;
}

// Parses the arguments after the program name; 0 when they make a command, -1 when help
// or the version was printed, else the usage status.
int parse(const std::vector<std::string>& args, CommandLine& c) {
    for (const std::string& a : args)
        if (a == "--") {
            break;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return -1;
        } else if (a == "--version") {
            std::printf("%s\n", kVersion);
            return -1;
        }
    if (args.empty()) return usage("no command given");
    c.command = args[0];
    if (c.command != "clean" && c.command != "report" && c.command != "backups")
        return usage("unknown command '" + c.command + "'");
    bool options = true;  // until "--"
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options && a == "--")
            options = false;
        else if (options && a == "--dry-run" && c.command == "clean")
            c.dry_run = true;
        else if (options && a == "--csv" && c.command == "report")
            c.csv = true;
        else if (options && a == "--json" && (c.command == "report" || c.command == "backups"))
            c.json = true;
        else if (options && a == "--quiet" && c.command == "report")
            c.quiet = true;
        else if (options && a.size() > 1 && a[0] == '-')
            return usage("unknown option '" + a + "' for " + c.command);
        else if (c.dir_given)
            return usage("more than one directory given");
        else
            c.dir = a, c.dir_given = true;
    }
    return check_report(c);
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine c;
    const int parsed = parse(std::vector<std::string>(argv + 1, argv + argc), c);
    if (parsed != 0) return parsed < 0 ? kVqbExitOk : parsed;
    // A clock that cannot be read would give wrong ages and backup names: stop first.
    if (const char* problem = platform_settings_problem()) {
        std::fprintf(stderr, "vuqboard: %s\n", problem);
        return kVqbExitUsage;
    }
    // The jobs' own screen output goes nowhere: vuqboard speaks on stdout and stderr.
    setenv("VUQ_SCREEN", "none", 1);
    recmgr_install();
    int status;
    if (c.command == "clean")
        status = vqb_clean(c.dir, c.dry_run, stdout, stderr);
    else if (c.command == "backups")
        status = vqb_backups(c.dir, c.json, stdout, stderr);
    else
        status = vqb_report(c.dir, report_form(c), stdout, stderr);
    std::fflush(stdout);
    if (std::ferror(stdout)) {
        std::fprintf(stderr, "vuqboard: standard output: write error\n");
        platform_exit(kVqbExitFailed);
    }
    platform_exit(status);
}
