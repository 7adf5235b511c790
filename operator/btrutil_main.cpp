// btrutil: the operator's utility for record-manager files (create, stat, load, save, clone).
//
// Exit status: 0 on success, 1 when an operation fails (one line on standard error naming
// the operation, the file and the record manager's status), 2 for a bad command line.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "operator/btrutil.h"
#include "recmgr/engine.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr uint16_t kRecordBuffer = 65535;
constexpr uint16_t kStatBuffer = 33455;

const char kHelp[] =
    "Usage: btrutil COMMAND ARGUMENTS  (a leading '-' and any letter case are accepted: -CREATE)\n"
    "\n"
    "  btrutil create FILE DESCRIPTION\n"
    "      Creates an empty FILE from a description file of keyword=value entries:\n"
    "        record=N variable=y|n truncate=y|n compress=y|n key=N page=N [allocation=N]\n"
    "        [replace=y|n] [data=y|n], then for each key segment\n"
    "        position=N length=N duplicates=y|n modifiable=y|n type=NAME descending=y|n\n"
    "        [alternate=y|n caseinsensitive=y|n repeatdup=y|n manual=y|n null=y|n value=HEX]\n"
    "        segment=y|n (y: the key's next segment follows),\n"
    "        and name=ACSFILE last when a key uses alternate=y. NAME is one of string,\n"
    "        integer, float, date, time, decimal, money, logical, numeric, bfloat, lstring,\n"
    "        zstring, unsigned binary, autoincrement, or its first three letters (uns).\n"
    "      An existing FILE is kept unless the description says replace=y.\n"
    "  btrutil stat FILE\n"
    "      Prints the file's statistics: record length, page size, records, keys, segments.\n"
    "  btrutil load SEQFILE FILE\n"
    "      Inserts every record of the sequential file SEQFILE into the existing FILE.\n"
    "      Stops at the first record the file refuses; the records before it stay loaded.\n"
    "  btrutil save FILE SEQFILE [N KEY]\n"
    "      Writes every record of FILE to SEQFILE in the order of key KEY (0 when not given),\n"
    "      or in physical order with N -1. Records whose key is null are not in a key's order.\n"
    "      SEQFILE is replaced, unless it is itself a record manager file.\n"
    "  btrutil clone NEWFILE EXISTING\n"
    "      Creates an empty NEWFILE with the record length, page size and keys of EXISTING.\n"
    "\n"
    "Sequential files hold, per record, its length in decimal, a comma, the record's bytes\n"
    "and CR LF; a Ctrl-Z (0x1A) follows the last record.\n";

// Prints the one-line failure report and gives the failure exit status.
int fail(const char* operation, const std::string& file, const std::string& what) {
    std::fprintf(stderr, "btrutil: %s %s: %s\n", operation, file.c_str(), what.c_str());
    return kExitFailed;
}

std::string status_text(int status) {
    std::string s = "status " + std::to_string(status);
    const char* t = btrutil_status_text(status);
    if (*t) s += std::string(" (") + t + ")";
    return s;
}

int usage(const char* why) {
    std::fprintf(stderr, "btrutil: %s\nTry 'btrutil --help'.\n", why);
    return kExitUsage;
}

bool read_file(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Writes `bytes` to `path` through a temporary file, so a failed write leaves any old file.
bool write_file(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".btrutil-new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// An open file that is closed on every path out.
struct OpenFile {
    uint8_t pb[kPositionBlockSize] = {};
    bool open = false;
    int16_t open_file(const std::string& path, int8_t mode) {
        const int16_t st = recmgr_open(pb, path.c_str(), mode);
        open = st == kStatusOk;
        return st;
    }
    int16_t close() {
        if (!open) return kStatusOk;
        open = false;
        return recmgr_close(pb);
    }
    ~OpenFile() { close(); }
};

int16_t read_stat(const std::string& path, std::vector<uint8_t>& stat) {
    OpenFile f;
    if (const int16_t st = f.open_file(path, kModeReadOnly)) return st;
    stat.assign(kStatBuffer, 0);
    uint16_t length = kStatBuffer;
    if (const int16_t st = recmgr_stat(f.pb, stat.data(), length)) return st;
    stat.resize(length);
    return f.close();
}

int cmd_create(const std::string& file, const std::string& description) {
    std::string text, error;
    if (!read_file(description, text))
        return fail("CREATE", file, "cannot read \"" + description + "\"");
    BtrutilDescription d;
    if (!btrutil_parse_description(text, read_file, d, error))
        return fail("CREATE", file, description + ": " + error);
    const int16_t st =
        recmgr_create(file.c_str(), d.create.data(), static_cast<uint16_t>(d.create.size()),
                      d.replace ? kCreateOverwrite : kCreateNew);
    if (st) return fail("CREATE", file, status_text(st));
    return kExitOk;
}

int cmd_stat(const std::string& file) {
    std::vector<uint8_t> stat;
    if (const int16_t st = read_stat(file, stat)) return fail("STAT", file, status_text(st));
    std::string report, error;
    if (!btrutil_format_stat(file.c_str(), stat.data(), stat.size(), report, error))
        return fail("STAT", file, error);
    std::fputs(report.c_str(), stdout);
    return kExitOk;
}

int cmd_load(const std::string& sequential, const std::string& file) {
    std::string bytes, error;
    if (!read_file(sequential, bytes))
        return fail("LOAD", file, "cannot read \"" + sequential + "\"");
    std::vector<BtrutilRecord> records;
    if (!btrutil_read_sequential(bytes, records, error))
        return fail("LOAD", file, sequential + ": " + error + "; nothing loaded");
    OpenFile f;
    if (const int16_t st = f.open_file(file, kModeNormal))
        return fail("LOAD", file, status_text(st));
    std::vector<uint8_t> record;
    for (size_t i = 0; i < records.size(); ++i) {
        const char* p = bytes.data() + records[i].offset;
        record.assign(p, p + records[i].length);
        const int16_t st =
            recmgr_insert(f.pb, record.data(), static_cast<uint16_t>(record.size()), -1);
        if (st)
            return fail("LOAD", file,
                        "record " + std::to_string(i + 1) + " refused, " + status_text(st) + "; " +
                            std::to_string(i) + " records loaded before it");
    }
    if (const int16_t st = f.close()) return fail("LOAD", file, "close: " + status_text(st));
    std::printf("%zu records loaded into %s\n", records.size(), file.c_str());
    return kExitOk;
}

// Reads every record along key `key` (-1: physical order) into sequential-file bytes.
int16_t save_records(OpenFile& f, int key, std::string& out, size_t& count) {
    std::vector<uint8_t> record(kRecordBuffer);
    uint8_t key_buffer[255] = {};
    const bool physical = key < 0;
    uint16_t op = physical ? kOpStepFirst : kOpGetFirst;
    for (count = 0;; ++count) {
        uint16_t length = kRecordBuffer;
        const int16_t st = physical ? recmgr_step(f.pb, op, record.data(), length)
                                    : recmgr_get(f.pb, op, record.data(), length, key_buffer,
                                                 sizeof key_buffer, static_cast<int8_t>(key));
        if (st == kStatusEndOfFile) return kStatusOk;
        if (st) return st;
        btrutil_append_record(out, record.data(), length);
        op = physical ? kOpStepNext : kOpGetNext;
    }
}

// True when `path` opens as a record-manager file (which a save must never overwrite).
bool is_data_file(const std::string& path) {
    OpenFile f;
    return f.open_file(path, kModeReadOnly) == kStatusOk;
}

// `key` < -1: not given, key 0, or physical order for a file without keys.
int cmd_save(const std::string& file, const std::string& sequential, int key) {
    if (is_data_file(sequential))
        return fail("SAVE", file,
                    "\"" + sequential + "\" is a record manager file; it is not overwritten");
    OpenFile f;
    if (const int16_t st = f.open_file(file, kModeReadOnly))
        return fail("SAVE", file, status_text(st));
    std::string out;
    size_t count = 0;
    int16_t st = save_records(f, key < -1 ? 0 : key, out, count);
    if (st == kStatusInvalidKeyNumber && key < -1) st = save_records(f, -1, out, count);
    if (st)
        return fail("SAVE", file, status_text(st) + " after " + std::to_string(count) + " records");
    f.close();
    btrutil_append_end(out);
    if (!write_file(sequential, out))
        return fail("SAVE", file, "cannot write \"" + sequential + "\"");
    std::printf("%zu records saved from %s\n", count, file.c_str());
    return kExitOk;
}

int cmd_clone(const std::string& new_file, const std::string& existing) {
    std::vector<uint8_t> stat;
    if (const int16_t st = read_stat(existing, stat))
        return fail("CLONE", existing, status_text(st));
    const int16_t st = recmgr_create(new_file.c_str(), stat.data(),
                                     static_cast<uint16_t>(stat.size()), kCreateNew);
    if (st) return fail("CLONE", new_file, status_text(st));
    return kExitOk;
}

// The key number of `save ... N KEY`: -1 up to 23; false for anything else.
bool parse_key(const char* text, int& key) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < -1 || v > 23) return false;
    key = static_cast<int>(v);
    return true;
}

std::string command_name(const char* arg) {
    std::string s = arg[0] == '-' ? arg + 1 : arg;
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int run(int argc, char** argv) {
    if (argc < 2) return usage("no command given");
    const std::string cmd = command_name(argv[1]);
    const int n = argc - 2;
    char** a = argv + 2;
    if (cmd == "-help" || cmd == "help" || cmd == "h" || cmd == "?" || cmd == "/?") {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    if (cmd == "create")
        return n == 2 ? cmd_create(a[0], a[1]) : usage("create takes FILE DESCRIPTION");
    if (cmd == "stat") return n == 1 ? cmd_stat(a[0]) : usage("stat takes FILE");
    if (cmd == "load") return n == 2 ? cmd_load(a[0], a[1]) : usage("load takes SEQFILE FILE");
    if (cmd == "clone")
        return n == 2 ? cmd_clone(a[0], a[1]) : usage("clone takes NEWFILE EXISTING");
    if (cmd == "save") {
        int key = -2;
        if (n == 2) return cmd_save(a[0], a[1], key);
        if (n == 4 && command_name(a[2]) == "n" && parse_key(a[3], key))
            return cmd_save(a[0], a[1], key);
        return usage("save takes FILE SEQFILE [N KEY], KEY from -1 to 23");
    }
    return usage(("unknown command \"" + std::string(argv[1]) + "\"").c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const int status = run(argc, argv);
    recmgr_stop();
    return status;
}
