// btrutil's command table, argument parsing, help texts and dispatch.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "operator/btrutil_cli.h"
#include "platform/case_name.h"
#include "recmgr/convert.h"

namespace {

// Turns a command line into one call of a command's function. run_command_line answers version and
// help requests first, then looks the name up in kCommands; parse sorts the remaining arguments
// into positional ones and options by that row, and refuse_case_twins gets a last look before the
// row's function runs. The same table feeds the help texts, the option lookup and the argument
// counts, so these follow from a row. btrutil_run wraps it all: the standard descriptors are held
// before anything else, and standard output is finished last, so its failure can still change the
// exit status.
const char kVersion[] = "btrutil 1.0\n";

const char kIntro[] =
    "Usage: btrutil COMMAND ARGUMENTS  (a leading '-' and any letter case are accepted: -CREATE)\n"
    "Works on the record manager's data files, of its own format (SQLite) or native 5.x files;\n"
    "native 6.0 files are only read (convert makes a 5.x file or one of ours from one).\n"
    "'btrutil COMMAND --help' shows one command; 'btrutil --version' the version.\n"
    "\n";

const char kOutro[] =
    "\n"
    "Sequential files hold, per record, its length in decimal, a comma, the record's bytes\n"
    "and CR LF; a Ctrl-Z (0x1A) follows the last record.\n"
    "\n"
    "A file a command writes (SEQFILE, ACSFILE) is, when it is a FIFO or a device, written\n"
    "in place; through a symbolic link, the link's target is replaced and the link kept;\n"
    "a regular file is replaced through a new file beside it, keeping its owner, group and\n"
    "mode, so a failed write leaves it as it was. SEQFILE '-' is standard output for save\n"
    "and recover, standard input for load.\n"
    "\n"
    "Exit status: 0 on success, 1 when an operation fails (the reason on standard error;\n"
    "standard output that cannot be written is a failure too), 2 for a bad command line.\n";

// After the help text a row gives its options, the least and greatest number of positional
// arguments, and its function. The counts leave options out: save allows 2 to 4 because its older
// form passes N and KEY as plain arguments. Each help text ends with a line end, since help_of
// adds none and the next row would otherwise run on.
const std::vector<BtrutilCommand> kCommands = {
    {"create", "FILE DESCRIPTION",
     "      Creates an empty FILE from a description file of keyword=value entries:\n"
     "        record=N variable=y|n truncate=y|n compress=y|n key=N page=N [allocation=N]\n"
     "        [replace=y|n] [data=y|n] [format=sqlite|native], then for each key segment\n"
     "        position=N length=N duplicates=y|n modifiable=y|n type=NAME descending=y|n\n"
     "        [alternate=y|n caseinsensitive=y|n repeatdup=y|n manual=y|n null=y|n value=HEX]\n"
     "        segment=y|n (y: the key's next segment follows),\n"
     "        and name=ACSFILE last when a key uses alternate=y. NAME is one of string,\n"
     "        integer, float, date, time, decimal, money, logical, numeric, bfloat, lstring,\n"
     "        zstring, unsigned binary, autoincrement, or its first three letters (uns).\n"
     "      A keyword is given once per segment (and once among the file's entries); a\n"
     "      mistake is reported with its line and key. An existing FILE is kept unless the\n"
     "      description says replace=y. format=native makes a native 5.x file, format=sqlite\n"
     "      (the default) a file of the record manager's own format.\n",
     {}, 2, 2, btrutil_cmd_create},
    {"describe", "FILE [--acs ACSFILE]",
     "      Prints FILE's description in the entries create reads, so that create makes a\n"
     "      file with the same record length, page size, flags and keys. When a key uses a\n"
     "      collating sequence, --acs writes it to ACSFILE, which name= then names. A native\n"
     "      file's description says format=native.\n"
     "      Exits 1 when the file holds something no description entry can say (named on\n"
     "      standard error; the description is printed all the same).\n",
     {{"acs", "ACSFILE"}}, 1, 1, btrutil_cmd_describe},
    {"stat", "FILE",
     "      Prints the file's statistics: its format on the first line, record length, page\n"
     "      size, records, keys, segments. A file the record manager cannot open (a later\n"
     "      version, an encrypted or damaged file) is named with what was found.\n",
     {}, 1, 1, btrutil_cmd_stat},
    {"load", "SEQFILE FILE",
     "      Inserts every record of the sequential file SEQFILE into the existing FILE.\n"
     "      Stops at the first record the file refuses; the records before it stay loaded.\n",
     {}, 2, 2, btrutil_cmd_load},
    {"save", "FILE SEQFILE [--key N | --physical]",
     "      Writes every record of FILE to SEQFILE in the order of key N (0 when not given),\n"
     "      or in physical order with --physical. The older form FILE SEQFILE N KEY is read\n"
     "      too (N -1: physical order). Records whose key is null are not in a key's order.\n"
     "      SEQFILE is replaced, unless it is itself a record manager file.\n",
     {{"key", "N"}, {"physical", nullptr}}, 2, 4, btrutil_cmd_save},
    {"clone", "NEWFILE EXISTING",
     "      Creates an empty NEWFILE with the record length, page size and keys of EXISTING,\n"
     "      in EXISTING's format (a clone of a native template is a native file).\n",
     {}, 2, 2, btrutil_cmd_clone},
    {"convert", "SOURCE TARGET [--to native|sqlite]",
     "      Writes TARGET with every record and key of SOURCE, in the other format than\n"
     "      SOURCE's or the one --to names; records keep their physical order and every\n"
     "      key's order. SOURCE is only read; an existing TARGET is not overwritten.\n",
     {{"to", "native|sqlite"}}, 2, 2, btrutil_cmd_convert},
    {"check", "FILE",
     "      Lists every inconsistency of FILE, one line each (native files: page 0, data,\n"
     "      index, free and variable pages; our own: the database, every key's index against\n"
     "      the records, the counts). Changes nothing. Exits 0 only when there is none.\n",
     {}, 1, 1, btrutil_cmd_check},
    {"recover", "FILE SEQFILE",
     "      Saves every readable record of a damaged native FILE, from its data pages alone,\n"
     "      to the sequential file SEQFILE (for load), and says how many records it saved and\n"
     "      how many pages it skipped. SEQFILE is replaced, unless it is a data file.\n",
     {}, 2, 2, btrutil_cmd_recover},
};

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// which a plain char above 0x7F can be.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Drops one leading '-' unless a second follows: "-SAVE" becomes "save", while "--Help" keeps both
// dashes and becomes "--help". An empty argument stops at the first test, so arg[1] is not read
// past its end.
std::string command_name(const char* arg) {
    return lower(arg[0] == '-' && arg[1] != '-' ? arg + 1 : arg);
}

// The comparison is exact, so callers pass a name already lowered by command_name. The pointer
// leads into kCommands and stays valid while the program runs.
const BtrutilCommand* find_command(const std::string& name) {
    for (const BtrutilCommand& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

std::string help_of(const BtrutilCommand& c) {
    return std::string("  btrutil ") + c.name + " " + c.synopsis + "\n" + c.help;
}

// With nullptr it prints every command between the intro and the outro. The result of fputs is not
// looked at here; btrutil_finish_stdout reports output that could not be written.
int print_help(const BtrutilCommand* only) {
    std::string text;
    if (only) {
        text = "Usage:\n" + help_of(*only) + kOutro;
    } else {
        text = kIntro;
        for (const BtrutilCommand& c : kCommands) text += help_of(c);
        text += kOutro;
    }
    std::fputs(text.c_str(), stdout);
    return kBtrutilOk;
}

const BtrutilOption* find_option(const BtrutilCommand& c, const std::string& name) {
    for (const BtrutilOption& o : c.options)
        if (name == o.name) return &o;
    return nullptr;
}

// Parses the arguments after the command name. Returns -1 when the command should run,
// else the exit status (help printed, or a usage error).
int parse(const BtrutilCommand& c, int argc, char** argv, BtrutilArgs& out) {
    bool options_end = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // Anything shorter than three characters or without "--" in front is positional, so "-"
        // (standard output or input) and "-1" (physical order in save's older form) get through as
        // arguments.
        if (options_end || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            // Only the first "--" is swallowed; after it every argument is positional, even one
            // that starts with "--" or a second "--" itself.
            if (arg == "--" && !options_end) {
                options_end = true;
                continue;
            }
            out.positional.push_back(arg);
            continue;
        }
        const size_t eq = arg.find('=');
        // For "--key=2" the '=' is at index 5, so three characters from index 2 give "key". The
        // name is not lowered: options, unlike commands, must be typed in the table's letter case.
        const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        // Help is answered as soon as it is reached, before the argument count is checked, so
        // "save --help" works without any files. A mistake further left is still reported first.
        if (name == "help") return print_help(&c);
        const BtrutilOption* o = find_option(c, name);
        if (!o) return btrutil_usage(c.name, std::string(c.name) + ": unknown option --" + name);
        if (out.has(o->name))
            return btrutil_usage(c.name, std::string(c.name) + ": --" + name + " is given twice");
        std::string value;
        if (o->value && eq != std::string::npos) {
            // "--key=" gives an empty value, which is accepted here; judging values is left to the
            // command.
            value = arg.substr(eq + 1);
        } else if (o->value) {
            if (i + 1 == argc)
                return btrutil_usage(c.name, std::string(c.name) + ": --" + name + " needs " +
                                                 o->value);
            // The next argument is taken whatever it looks like, so "--key --physical" makes
            // "--physical" the value of key. Advancing i keeps the loop from reading it a second
            // time.
            value = argv[++i];
        } else if (eq != std::string::npos) {
            return btrutil_usage(c.name, std::string(c.name) + ": --" + name + " takes no value");
        }
        // A flag is stored with an empty value, which is enough for has() to find it.
        out.options.emplace_back(o->name, value);
    }
    // Counted only after the loop, because options may stand between and after the positional
    // arguments.
    const size_t n = out.positional.size();
    if (n < c.min_args || n > c.max_args)
        return btrutil_usage(c.name, std::string(c.name) + " takes " + c.synopsis);
    // Cannot be mistaken for an exit status, as those are 0, 1 and 2.
    return -1;
}

bool is_help(const std::string& cmd) {
    return cmd == "--help" || cmd == "-help" || cmd == "help" || cmd == "h" || cmd == "?" ||
           cmd == "/?";
}

}  // namespace

// Tests the pointer and not the text, so a flag or an option given as "--name=" counts as present.
bool BtrutilArgs::has(const char* option) const {
    return value(option) != nullptr;
}

// The pointer leads into `options` and holds only until that vector is changed or destroyed.
const std::string* BtrutilArgs::value(const char* option) const {
    for (const auto& o : options)
        if (o.first == option) return &o.second;
    return nullptr;
}

const std::vector<BtrutilCommand>& btrutil_commands() {
    return kCommands;
}

int btrutil_usage(const char* command, const std::string& why) {
    if (command)
        std::fprintf(stderr, "btrutil: %s\nTry 'btrutil %s --help'.\n", why.c_str(), command);
    else
        std::fprintf(stderr, "btrutil: %s\nTry 'btrutil --help'.\n", why.c_str());
    return kBtrutilUsage;
}

namespace {

// A path the command names (an argument or an option's value) with two or more spellings in
// its folder: refused, naming them, before anything is read or written (the one letter-case
// rule, platform/case_name.h). True when one was.
bool refuse_case_twins(const BtrutilCommand& c, const BtrutilArgs& args) {
    std::vector<std::string> paths = args.positional;
    // Option values join the list without asking whether they are paths, so a key number or a
    // flag's empty value is looked up too.
    for (const auto& o : args.options) paths.push_back(o.second);
    std::string operation = c.name;
    for (char& ch : operation) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string& path : paths) {
        const CaseMatch m = platform_case_match(path);
        // No spellings means there is nothing to refuse for this path; the first path that has
        // some ends the check with one report.
        if (m.spellings.empty()) continue;
        btrutil_fail(operation.c_str(), path, platform_case_refusal(m.spellings));
        return true;
    }
    return false;
}

int run_command_line(int argc, char** argv) {
    if (argc < 2) return btrutil_usage(nullptr, "no command given");
    // Lowered for comparing only; the unknown-command message quotes argv[1] as it was typed.
    const std::string cmd = command_name(argv[1]);
    if (cmd == "--version") {
        if (argc > 2) return btrutil_usage(nullptr, "--version takes no arguments");
        std::fputs(kVersion, stdout);
        return kBtrutilOk;
    }
    if (is_help(cmd)) {
        if (argc == 2) return print_help(nullptr);
        // The same folding as for a command itself, so "help -SAVE" finds save.
        const BtrutilCommand* c = find_command(command_name(argv[2]));
        if (!c || argc > 3)
            return btrutil_usage(nullptr, "help takes one command name, or none");
        return print_help(c);
    }
    const BtrutilCommand* c = find_command(cmd);
    if (!c) return btrutil_usage(nullptr, "unknown command \"" + std::string(argv[1]) + "\"");
    BtrutilArgs args;
    const int status = parse(*c, argc - 2, argv + 2, args);
    if (status >= 0) return status;
    // The check comes before run, so a refused command has opened and written nothing.
    return refuse_case_twins(*c, args) ? kBtrutilFailed : c->run(args);
}

}  // namespace

int btrutil_run(int argc, char** argv) {
    // Has to come before any file is opened, or a file could be given descriptor 0, 1 or 2 when
    // the caller left one closed.
    btrutil_hold_standard_descriptors();
    // Whole files are read: through the system's page cache, not copies into a small one.
    recmgr_map_reads();
    const int status = run_command_line(argc, argv);
    // Without a command there is no argv[1] to read, so the program's own name stands in for it in
    // a failure line.
    const std::string name = argc < 2 ? "btrutil" : command_name(argv[1]);
    // Help and version output pass through here as well, so a successful status turns into 1 when
    // their text could not be written.
    return btrutil_finish_stdout(name.c_str(), status);
}
