// vuqboard: the operator's program for a board's clean-up (clean), its way back (restore), its
// figures (report) and its backups (backups).
//
// Exit status: 0 done; 1 when the command failed, the board as it was (a message on standard
// error says why); 2 for a bad command line; 3 when the board was changed but the summary
// could not be written; 75 when the board is busy (another vuqboard's lock, or a board file
// another program holds).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "operator/vuqboard.h"
#include "platform/host.h"
#include "platform/machine.h"
#include "recmgr/recmgr.h"
#include "util/start.h"

namespace {

// Turns the command line into one run of the clean or report job and that job's result into the
// process's exit status. The arguments are parsed into a CommandLine first, and help, the version
// and usage errors end the program there, before the record manager is installed. Otherwise the
// job gets the directory, its one flag and both output streams, and its status stands unless
// standard output could not be written.
constexpr const char* kVersion = "vuqboard 1.0";

const char kHelp[] =
    "Usage: vuqboard clean   [DIR] [--dry-run] [--keep N] [--quiet] [--json]\n"
    "       vuqboard restore [DIR] [NAME] [--quiet] [--json]\n"
    "       vuqboard report  [DIR] [--csv | --json | --html FILE] [--quiet]\n"
    "       vuqboard backups [DIR] [--json]\n"
    "       vuqboard --help | --version\n"
    "\n"
    "The operator's program for a board's message base in DIR (default: the current\n"
    "directory); file names are found in any letter case.\n"
    "\n"
    "  clean [DIR] [--dry-run] [--keep N] [--quiet] [--json]\n"
    "      Cleans the header history PEVMHS.DAT in one safe step, under the board's lock\n"
    "      (VUQBOARD.LCK: one vuqboard at a time): checks that PEVMSG.DAT, PEVMHSM.DAT,\n"
    "      PEVMHS.DAT and the empty template PEVMHS.VIR are there and that the template\n"
    "      has PEVMHS.DAT's record length and keys; checks that the folder takes a new\n"
    "      file with PEVMHS.DAT's owner, mode and attributes and has room for the clean\n"
    "      copy (twice PEVMHS.DAT's size); makes VUQMHS.DAT from the template (an existing\n"
    "      VUQMHS.DAT is replaced only when it is a leftover of an earlier run: PEVMHS.DAT's\n"
    "      shape, every entry also in PEVMHS.DAT); runs /GO; checks, as /COMPARE does,\n"
    "      that every entry /GO keeps is in VUQMHS.DAT. When /GO dropped nothing it says\n"
    "      \"nothing to clean: every entry has its message\" and leaves the board as it is.\n"
    "      Else VUQMHS.DAT gets PEVMHS.DAT's owner, group, mode and extended attributes,\n"
    "      PEVMHS.DAT is kept as PEVMHS.DAT.YYYY-MM-DD-HHMM.bak (a second name, or a copy\n"
    "      where the file system makes no hard links; never over an existing file) and\n"
    "      VUQMHS.DAT is renamed into its place. At the first problem it stops before the\n"
    "      swap and the board is as it was. Prints a summary: entries read, kept and\n"
    "      dropped (no message, message not flagged), the backup, and the time taken;\n"
    "      appends a line to VUQBOARD.LOG.\n"
    "      --dry-run  makes every check the real run makes and reads the board's files\n"
    "                 where they are; only its clean copy goes to a private folder under\n"
    "                 $TMPDIR, removed at the end. Nothing of the board is changed, and\n"
    "                 nothing is logged.\n"
    "      --keep N   after the swap, removes all but the newest N backups (N >= 1).\n"
    "  restore [DIR] [NAME] [--quiet] [--json]\n"
    "      Puts the backup NAME (default: the newest) back as PEVMHS.DAT, by the same safe\n"
    "      swap under the board's lock: checks that it opens and has PEVMHS.DAT's shape,\n"
    "      and keeps the current PEVMHS.DAT as a backup itself, with its owner and mode.\n"
    "      A single argument that is not a directory is NAME. Appends a line to\n"
    "      VUQBOARD.LOG.\n"
    "  report [DIR] [--csv | --json | --html FILE] [--quiet]\n"
    "      Counts the messages (forum and private), the header entries and the\n"
    "      entries without a message, and lists what /TIME would mark: message\n"
    "      number, name, age in days and the mark (! or *); on a terminal each\n"
    "      forum's messages show as a bar after the counts. Changes nothing.\n"
    "      --csv      the same as CSV (RFC 4180).\n"
    "      --html FILE  writes the report as one page (charts and tables, no\n"
    "                 script) to FILE, - for standard output; a file there is\n"
    "                 replaced keeping its owner and mode.\n"
    "      --quiet    prints nothing but errors: the exit status says whether the\n"
    "                 board can be read (with --json, the JSON alone; not with\n"
    "                 --csv).\n"
    "  backups [DIR] [--json]\n"
    "      Lists the backups of PEVMHS.DAT that clean and restore keep beside it,\n"
    "      newest first: name, date and time, entries and size in bytes (a backup\n"
    "      that does not open shows ? for its entries, and why). Changes nothing.\n"
    "\n"
    "  --json         the result as one JSON object (schema 1, see man vuqboard); a\n"
    "                 failed clean or restore gives one too, with its error\n"
    "  --quiet        errors only: no summary, no progress line\n"
    "  -h, --help     this text\n"
    "  --version      the program's version\n"
    "  --             ends the options: a DIR or NAME after it may begin with '-'\n"
    "\n"
    "Exit status: 0 done; 1 failed, and the board is as it was (a message on standard\n"
    "error says why); 2 bad usage; 3 the board was changed (cleaned or restored) but the\n"
    "summary could not be written: the change stands; 75 busy: another vuqboard holds\n"
    "the board's lock, or another program holds a board file (the board's software):\n"
    "try again later. On a terminal, long runs show their progress on standard error.\n";

// Returns the status as well as printing, so that parse can report and leave in one statement. The
// status must stay positive: main takes a negative result for success and 0 for a command to run.
int usage(const std::string& why) {
    std::fprintf(stderr, "vuqboard: %s\nTry 'vuqboard --help'.\n", why.c_str());
    return kVqbExitUsage;
}

struct CommandLine {
    std::string command;
    std::vector<std::string> operands;  // DIR, and restore's NAME
    VqbCleanOptions clean;
    VqbRestoreOptions restore;
    bool csv = false;
    std::string html;    // --html FILE (never empty when given)
    bool json = false;   // every command
    bool quiet = false;  // every command but backups
};

// N of --keep N: a whole number from 1 on.
bool keep_count(const std::string& text, unsigned& n) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    n = static_cast<unsigned>(std::stoul(text));
    return n >= 1;
}

// An option of `command`; `next` is the argument after it (for --keep N). Returns 1 when
// the option took `next` too, 0 when it took itself only, or the usage status.
int option(CommandLine& c, const std::string& a, const std::string* next) {
    const std::string& cmd = c.command;
    if (a == "--dry-run" && cmd == "clean") {
        c.clean.dry_run = true;
    } else if ((a == "--keep" || a.rfind("--keep=", 0) == 0) && cmd == "clean") {
        const bool joined = a.size() > 6;
        const std::string* value = joined ? nullptr : next;
        const std::string text = joined ? a.substr(7) : value ? *value : "";
        if (!joined && !value) return -usage("--keep takes a number: the backups to keep (1 or more)");
        if (!keep_count(text, c.clean.keep))
            return -usage("--keep " + text + ": not a number of backups to keep (1 or more)");
        return joined ? 0 : 1;
    } else if (a == "--quiet" && cmd != "backups") {
        c.quiet = c.clean.quiet = c.restore.quiet = true;
    } else if (a == "--json") {
        c.json = true;
    } else if (a == "--csv" && cmd == "report") {
        c.csv = true;
    } else if ((a == "--html" || a.rfind("--html=", 0) == 0) && cmd == "report") {
        const bool joined = a.size() > 6;
        if (!joined && !next)
            return -usage("--html takes the page's file name (- for standard output)");
        c.html = joined ? a.substr(7) : *next;
        // The report goes into the board's folder to read it: FILE is the caller's, from here.
        if (!c.html.empty() && c.html != "-" && c.html[0] != '/') {
            char here[PATH_MAX];
            if (::getcwd(here, sizeof here)) c.html = std::string(here) + "/" + c.html;
        }
        if (c.html.empty())
            return -usage("--html takes the page's file name (- for standard output)");
        return joined ? 0 : 1;
    } else {
        return -usage("unknown option '" + a + "' for " + cmd);
    }
    return 0;
}

// Restore's operands: DIR then NAME; a single one that is not a directory is NAME.
void restore_operands(CommandLine& c) {
    const std::vector<std::string>& o = c.operands;
    struct stat st {};
    if (o.size() == 1 && !(::stat(o[0].c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        c.restore.name = o[0];
        return;
    }
    if (!o.empty()) c.restore.dir = o[0];
    if (o.size() > 1) c.restore.name = o[1];
}

// The combinations of report's options that make no sense; 0 when there is none.
int check_report(const CommandLine& c) {
    if (c.command != "report") return 0;
    if (c.csv && c.json) return usage("--csv and --json are two forms of the report: give one");
    if (!c.html.empty() && (c.csv || c.json))
        return usage(std::string("--html writes the report as a page, ") +
                     (c.csv ? "--csv" : "--json") + " prints it as data: give one of them");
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
    if (c.command != "clean" && c.command != "report" && c.command != "restore" &&
        c.command != "backups")
        return usage("unknown command '" + c.command + "'");
    bool options_end = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!options_end && a == "--") {
            options_end = true;
        } else if (!options_end && a.size() > 1 && a[0] == '-') {
            const int took = option(c, a, i + 1 < args.size() ? &args[i + 1] : nullptr);
            if (took < 0) return -took;
            i += static_cast<size_t>(took);
        } else {
            c.operands.push_back(a);
        }
    }
    const size_t most = c.command == "restore" ? 2 : 1;
    if (c.operands.size() > most)
        return usage(most == 1 ? "more than one directory given"
                               : "more than a directory and a backup's name given");
    if (c.command == "restore") {
        restore_operands(c);
    } else if (!c.operands.empty()) {
        c.clean.dir = c.operands[0];
    }
    return check_report(c);
}

// Standard output refused the summary: 3 when the board was changed all the same (the change
// stands: `what` was done, `detail` says where the old history is), else the failure.
int output_failed(int error, bool changed, const std::string& what, const std::string& detail) {
    std::string line = std::string("cannot write to standard output (") +
                       std::strerror(error ? error : EIO) + ")";
    if (changed) line += "; the board was " + what + " all the same" + (detail.empty() ? "" : ": " + detail);
    std::fprintf(stderr, "vuqboard: %s\n", line.c_str());
    return changed ? kVqbExitUnreported : kVqbExitFailed;
}

// Runs the command; the summary goes to standard output as text, as JSON (--json, also for a
// failure), or not at all (--quiet).
int run(const CommandLine& c) {
    int status = kVqbExitOk;
    bool changed = false;
    std::string what, detail;
    if (c.command == "clean") {
        VqbCleanSummary summary;
        status = vqb_clean(c.clean, summary, stderr);
        if (c.json)
            std::fputs(vqb_clean_json(summary, status).c_str(), stdout);
        else if (status == kVqbExitOk && !c.quiet)
            vqb_print_clean(summary, stdout);
        changed = summary.changed;
        what = "cleaned";
        detail = "the old history is " + summary.backup;
    } else if (c.command == "restore") {
        VqbRestoreSummary summary;
        status = vqb_restore(c.restore, summary, stderr);
        if (c.json)
            std::fputs(vqb_restore_json(summary, status).c_str(), stdout);
        else if (status == kVqbExitOk && !c.quiet)
            vqb_print_restore(summary, stdout);
        changed = summary.changed;
        what = "restored from " + summary.restored;
        if (!summary.backup.empty()) detail = "the replaced history is " + summary.backup;
    } else if (c.command == "backups") {
        status = vqb_backups(c.clean.dir, c.json, stdout, stderr);
    } else {
        status = vqb_report(c.clean.dir, report_form(c), stdout, stderr, c.html);
    }
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int error = errno;
        return output_failed(error, changed, what, detail);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    util_start();  // the fatal handler's clock and key wait, for the tool's jobs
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
    platform_exit(run(c));
}
