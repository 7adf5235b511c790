// btrutil's commands on whole files: convert between the formats, check, recover.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "operator/btrutil.h"
#include "operator/btrutil_cli.h"
#include "platform/bytes.h"
#include "recmgr/check.h"
#include "recmgr/convert.h"
#include "recmgr/base/regular.h"

namespace {

// Carries out the commands that work on a file as a whole: convert, check and recover. Each one
// takes its file names from the positional arguments, refuses unsuitable input first, then leaves
// the real work to recmgr_convert, recmgr_check or native_recover and prints a summary line. Names
// are resolved before they reach the record manager, while messages keep the name as the operator
// typed it. The helpers above the commands test for a file, parse the format name and word a
// failure.
constexpr size_t kMaxSequentialRecord = 65535;  // a length the sequential format can give

// True when the record manager finds a file for `path` (letter case aside).
bool exists(const std::string& path) {
    struct stat st {};
    // A stat that fails for another reason, such as a folder that cannot be searched, also counts
    // as no file.
    return ::stat(recmgr_resolve(path).c_str(), &st) == 0;
}

// True when `path` names anything at all: a file, a FIFO, a device, a link (even one to
// nothing), in any letter case.
bool name_taken(const std::string& path) {
    struct stat st {};
    return exists(path) || ::lstat(path.c_str(), &st) == 0;
}

// "" when `path` is a regular file (or a link to one), else why it cannot be a data file.
std::string not_a_file(const std::string& path) {
    struct stat st {};
    if (::stat(recmgr_resolve(path).c_str(), &st) != 0) return "";
    return regular_refusal(st.st_mode);
}

const char* format_name(RecmgrFormat f) {
    return f == RecmgrFormat::kNative ? "native 5.x" : "record manager file (SQLite)";
}

// Parses --to: true with `to` set, false for a value that names no format.
bool parse_format(const std::string& value, RecmgrFormat& to) {
    std::string v;
    // Only ASCII capitals are folded, whatever the locale, so "NATIVE" and "Native" both compare
    // equal to "native".
    for (char c : value) v += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (v == "native") return to = RecmgrFormat::kNative, true;
    if (v == "sqlite") return to = RecmgrFormat::kOwn, true;
    return false;
}

// A failure of recmgr_format_of or recmgr_convert on `path`: the status, and the record
// manager's own words when it has them beyond the status.
std::string convert_failure(const std::string& path, int status, const std::string& why) {
    if (status == kStatusFileNotFound) return btrutil_status(status);
    if (const std::string refused = not_a_file(path); !refused.empty()) return refused;
    if (status == kStatusNotOurFile || status == kStatusIoError) {
        const std::string native = btrutil_open_failure(path, status);
        if (native != btrutil_status(status)) return native;
    }
    return why.empty() ? btrutil_status(status) : btrutil_status(status) + ": " + why;
}

}  // namespace

int btrutil_cmd_convert(const BtrutilArgs& args) {
    const std::string& source = args.positional[0];
    const std::string& target = args.positional[1];
    RecmgrFormat to = RecmgrFormat::kOwn;
    const std::string* named = args.value("to");
    if (named && !parse_format(*named, to))
        return btrutil_usage("convert", "convert: --to takes native or sqlite");
    RecmgrFormat from = RecmgrFormat::kOwn;
    std::string why;
    const std::string resolved = recmgr_resolve(source);
    if (const int st = recmgr_format_of(resolved, from, why))
        return btrutil_fail("CONVERT", source, convert_failure(source, st, why));
    if (!named) to = from == RecmgrFormat::kNative ? RecmgrFormat::kOwn : RecmgrFormat::kNative;
    if (name_taken(target))
        return btrutil_fail("CONVERT", source,
                            "\"" + target + "\" exists; it is not overwritten");
    const auto start = std::chrono::steady_clock::now();
    why.clear();
    if (const int st = recmgr_convert(resolved, target, to, why))
        return btrutil_fail("CONVERT", source, convert_failure(source, st, why));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::vector<uint8_t> stat;
    if (const int16_t st = btrutil_read_stat(target, stat))
        return btrutil_fail("CONVERT", target, "written, but " + btrutil_open_failure(target, st));
    const unsigned long records = le_get32(stat.data() + 6);
    std::printf("%lu records converted from %s to %s (%s) in %.2f s\n", records, source.c_str(),
                target.c_str(), format_name(to), took.count());
    return kBtrutilOk;
}

int btrutil_cmd_check(const BtrutilArgs& args) {
    const std::string& file = args.positional[0];
    if (!exists(file)) return btrutil_fail("CHECK", file, btrutil_status(kStatusFileNotFound));
    if (const std::string refused = not_a_file(file); !refused.empty())
        return btrutil_fail("CHECK", file, refused);
    const int problems = recmgr_check(recmgr_resolve(file), [](const std::string& line) {
        std::printf("%s\n", line.c_str());
    });
    if (problems == 0) {
        std::printf("%s: no problems found\n", file.c_str());
        return kBtrutilOk;
    }
    std::printf("%s: %d problem%s found\n", file.c_str(), problems, problems == 1 ? "" : "s");
    return kBtrutilFailed;
}

int btrutil_cmd_recover(const BtrutilArgs& args) {
    const std::string& file = args.positional[0];
    const std::string& sequential = args.positional[1];
    if (sequential != "-" && btrutil_is_data_file(sequential))
        return btrutil_fail("RECOVER", file,
                            "\"" + sequential + "\" is a record manager file; it is not overwritten");
    if (!exists(file)) return btrutil_fail("RECOVER", file, btrutil_status(kStatusFileNotFound));
    if (const std::string refused = not_a_file(file); !refused.empty())
        return btrutil_fail("RECOVER", file, refused);
    if (btrutil_native_kind(file) == NativeKind::kNone)
        return btrutil_fail("RECOVER", file,
                            "not a native 5.x file; btrutil save copies the records of a file of "
                            "our own format");
    BtrutilSequentialOut out;
    std::string error;
    if (!out.open(sequential, error)) return btrutil_fail("RECOVER", file, error);
    size_t saved = 0, too_long = 0;
    uint32_t skipped = 0;
    std::string why;
    const int st = native_recover(
        recmgr_resolve(file),
        [&](const uint8_t* record, size_t n) {
            if (n > kMaxSequentialRecord) return void(++too_long);
            out.add(record, n);
            ++saved;
        },
        skipped, why);
    if (st) return btrutil_fail("RECOVER", file, btrutil_status(st) + ": " + why);
    if (!out.finish(error)) return btrutil_fail("RECOVER", file, error);
    if (!why.empty()) std::fprintf(stderr, "btrutil: RECOVER %s: %s\n", file.c_str(), why.c_str());
    if (too_long)
        std::fprintf(stderr,
                     "btrutil: RECOVER %s: %zu records over 65535 bytes cannot be in a sequential "
                     "file and were left out\n",
                     file.c_str(), too_long);
    // With the records on standard output, the count goes to standard error.
    std::fprintf(out.to_stdout() ? stderr : stdout,
                 "%zu records saved from %s to %s, %u page%s skipped\n", saved, file.c_str(),
                 out.to_stdout() ? "standard output" : sequential.c_str(), skipped,
                 skipped == 1 ? "" : "s");
    return kBtrutilOk;
}
