// btrutil's commands on record-manager files: create, describe, stat, load, save, clone,
// and what they share.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "operator/btrutil.h"
#include "operator/btrutil_cli.h"
#include "platform/bytes.h"
#include "recmgr/base/regular.h"
#include "recmgr/bulkload.h"
#include "recmgr/convert.h"
#include "util/text.h"

namespace {

constexpr uint16_t kRecordBuffer = 65535;
constexpr uint16_t kStatBuffer = 33455;
constexpr int kKeyNotGiven = -2;  // save: key 0, or physical order for a file without keys
constexpr int kPhysical = -1;
constexpr long kLastKey = 23;

// ": DETAIL" with the record manager's detail of the failure just met, "" without one.
std::string with_detail(const std::string& file) {
    const std::string text = btrutil_failure_text(file);
    return text.empty() ? text : ": " + text;
}

// Reads every record along key `key` (kPhysical: physical order) into a sequential file.
int16_t save_records(BtrutilOpenFile& f, int key, BtrutilSequentialOut& out, size_t& count) {
    // As large as a uint16_t length can express, so whatever length a call reports fits in it.
    std::vector<uint8_t> record(kRecordBuffer);
    // Declared outside the loop so that each Get Next is handed the key buffer as the previous Get
    // left it.
    uint8_t key_buffer[255] = {};
    const bool physical = key == kPhysical;
    uint16_t op = physical ? kOpStepFirst : kOpGetFirst;
    // The count goes up only after a record has been added, so on an error return it is exactly
    // the number of records passed to `out`.
    for (count = 0;; ++count) {
        // Set again on each pass: the call takes the buffer's size here and leaves the record's
        // length, so a short record would otherwise shrink the room offered to the next one.
        uint16_t length = kRecordBuffer;
        const int16_t st = physical ? recmgr_step(f.pb, op, record.data(), length)
                                    : recmgr_get(f.pb, op, record.data(), length, key_buffer,
                                                 sizeof key_buffer, static_cast<int8_t>(key));
        // Also the normal result for an empty file: the first call ends the walk with a count of 0
        // and success.
        if (st == kStatusEndOfFile) return kStatusOk;
        if (st) return st;
        out.add(record.data(), length);
        op = physical ? kOpStepNext : kOpGetNext;
    }
}

int save(const std::string& file, const std::string& sequential, int key) {
    if (sequential != "-" && btrutil_is_data_file(sequential))
        return btrutil_fail(
            "SAVE", file, "\"" + sequential + "\" is a record manager file; it is not overwritten");
    BtrutilOpenFile f;
    if (const int16_t st = f.open_file(file, kModeReadOnly))
        return btrutil_fail("SAVE", file, btrutil_open_failure(file, st));
    BtrutilSequentialOut out;
    std::string error;
    if (!out.open(sequential, error)) return btrutil_fail("SAVE", file, error);
    size_t count = 0;
    int16_t st = save_records(f, key == kKeyNotGiven ? 0 : key, out, count);
    // A file without keys: physical order (the first Get refused, nothing was added).
    if (st == kStatusInvalidKeyNumber && key == kKeyNotGiven)
        st = save_records(f, kPhysical, out, count);
    if (st)
        return btrutil_fail("SAVE", file,
                            btrutil_status(st) + " after " + std::to_string(count) + " records" +
                                with_detail(file));
    f.close();
    if (!out.finish(error)) return btrutil_fail("SAVE", file, error);
    // With the records on standard output, the count goes to standard error.
    std::fprintf(out.to_stdout() ? stderr : stdout, "%zu records saved from %s\n", count,
                 file.c_str());
    return kBtrutilOk;
}

// A key number from `lowest` to 23; false for anything else.
bool parse_key(const std::string& text, long lowest, int& key) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // An empty text needs its own test, as strtol gives 0 for it with nothing left over. "7x"
    // fails because `end` stops at the x, and a number too large for long is clamped to a limit
    // that the range test refuses. `key` is left unchanged on failure.
    if (text.empty() || *end || v < lowest || v > kLastKey) return false;
    key = static_cast<int>(v);
    return true;
}

bool has_blank(const std::string& s) {
    for (char c : s)
        if (std::isspace(static_cast<unsigned char>(c))) return true;
    return false;
}

// True when the file, which the record manager has just opened, is a native 5.x file.
bool is_native(const std::string& path) {
    // A format that cannot be determined counts as not native, so callers then treat the file as
    // the record manager's own kind.
    RecmgrFormat format = RecmgrFormat::kOwn;
    std::string why;
    return recmgr_format_of(recmgr_resolve(path), format, why) == kStatusOk &&
           format == RecmgrFormat::kNative;
}

// A failed write of a native file at `file`: the status, and the writer's own words for a
// write error; for a name that cannot be a data file (11) or an owner not kept (25), the
// record manager's words alone.
std::string native_write_failure(const std::string& file, int status, const std::string& why) {
    const std::string named = file + ": ";
    const bool own_words = why.compare(0, named.size(), named) == 0;
    if ((status == kStatusBadFileName || status == kStatusCreateIoError) && own_words)
        return why.substr(named.size());
    std::string s = btrutil_status(status);
    if (status == kStatusIoError && !why.empty()) s += ": " + why;
    return s;
}

// A refused Create: the record manager's words alone for a name it cannot make (11, 25),
// else the status with the recorded detail.
std::string create_failure(const std::string& file, int status) {
    if ((status == kStatusBadFileName || status == kStatusCreateIoError) &&
        !recmgr_detail().empty())
        return recmgr_detail();
    return btrutil_status(status) + with_detail(file);
}

using Next = BtrutilSequentialReader::Next;

// A sequential file read twice through the reader's window: a first pass to the end (which
// checks it whole), then, after rewind(), the pass that loads it. A file that cannot be read
// twice (a pipe, a terminal) is copied to a temporary file as the first pass reads it, and
// the second pass reads the copy.
class SequentialIn {
  public:
    SequentialIn() : reader_(read_file, this) {}
    SequentialIn(const SequentialIn&) = delete;
    SequentialIn& operator=(const SequentialIn&) = delete;
    ~SequentialIn() {
        if (file_) std::fclose(file_);
        if (copy_) std::fclose(copy_);
    }
    // `path` "-": standard input, read once (copied aside as it is checked).
    bool open(const std::string& path) {
        const bool standard_input = path == "-";
        file_ =
            standard_input ? ::fdopen(::dup(STDIN_FILENO), "rb") : std::fopen(path.c_str(), "rb");
        if (!file_) return false;
        struct stat st {};
        if (!standard_input && ::fstat(::fileno(file_), &st) == 0 && S_ISREG(st.st_mode))
            return true;
        copy_ = std::tmpfile();
        return copy_ != nullptr;
    }
    Next next(const uint8_t*& data, size_t& length, std::string& error) {
        return reader_.next(data, length, error);
    }
    // Reads to the end: kEnd, kDamaged or kUnreadable.
    Next skip_all(std::string& error) {
        const uint8_t* data = nullptr;
        size_t length = 0;
        Next n;
        while ((n = next(data, length, error)) == Next::kRecord) {
        }
        return n;
    }
    // Back to the first record, for the second pass; false when that cannot be done.
    bool rewind() {
        if (copy_) {
            if (std::fflush(copy_) != 0) return false;
            std::fclose(file_);
            file_ = std::exchange(copy_, nullptr);
        }
        if (std::fseek(file_, 0, SEEK_SET) != 0) return false;
        reader_ = BtrutilSequentialReader(read_file, this);
        return true;
    }

  private:
    // Gives the number of bytes read, 0 at the end and -1 on error. If an error follows some
    // bytes, those bytes are returned first; the stream's error mark stays set, so the next call
    // that reads nothing returns -1.
    static long read_file(void* context, uint8_t* buffer, size_t n) {
        auto& self = *static_cast<SequentialIn*>(context);
        const size_t got = std::fread(buffer, 1, n, self.file_);
        if (got == 0 && std::ferror(self.file_)) return -1;
        // A copy that cannot be written counts as a read failure, since the second pass would
        // otherwise load an incomplete file.
        if (self.copy_ && got && std::fwrite(buffer, 1, got, self.copy_) != got) return -1;
        return static_cast<long>(got);
    }
    std::FILE* file_ = nullptr;
    std::FILE* copy_ = nullptr;  // the copy a file that cannot be read twice gets
    BtrutilSequentialReader reader_;
};

// Inserts the records of the sequential file, in their order; "" when all went in, else
// the failure report. `loaded` counts the records inserted.
std::string load_records(SequentialIn& in, BtrutilOpenFile& f, size_t& loaded) {
    const uint8_t* data = nullptr;
    size_t length = 0;
    std::string error;
    std::vector<uint8_t> record;
    // `loaded` goes up only after a successful insert, so it is also the zero-based position of
    // the record in hand. If the fifth record is refused, it is 4, and the message reads "record 5
    // refused" with 4 records loaded before it.
    for (loaded = 0;; ++loaded) {
        const Next n = in.next(data, length, error);
        if (n == Next::kEnd) return "";
        // The first pass read the whole file: it changed since.
        if (n != Next::kRecord)
            return "the sequential file changed while it was loaded" +
                   (error.empty() ? std::string() : " (" + error + ")") + "; " +
                   std::to_string(loaded) + " records loaded";
        // The insert is given a separate buffer, so nothing it does there can touch the reader's
        // own bytes.
        record.assign(data, data + length);
        const int16_t st =
            recmgr_insert(f.pb, record.data(), static_cast<uint16_t>(record.size()), -1);
        // Stops at the first refusal. Records already inserted are not taken back here, which is
        // why the message gives their number.
        if (st)
            return "record " + std::to_string(loaded + 1) + " refused, " + btrutil_status(st) +
                   "; " + std::to_string(loaded) + " records loaded before it";
    }
}

}  // namespace

// ---------------------------------------------------------------- shared

int btrutil_fail(const char* operation, const std::string& file, const std::string& what) {
    // Returns the failure code so that a command can report and leave in one statement.
    std::fprintf(stderr, "btrutil: %s %s: %s\n", operation, file.c_str(), what.c_str());
    return kBtrutilFailed;
}

// The parenthesised text is added only when the status has one; otherwise the number stands alone.
std::string btrutil_status(int status) {
    std::string s = "status " + std::to_string(status);
    const char* t = btrutil_status_text(status);
    if (*t) s += std::string(" (") + t + ")";
    return s;
}

// Replaces `bytes`. An empty file is a success with an empty string, so callers must not take
// emptiness for failure. It is also handed to the description parser as its way of reading files.
bool btrutil_read_file(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int16_t BtrutilOpenFile::open_file(const std::string& path, int8_t mode) {
    // A native file with an owner name opens with the name in VUQ_OWNER (kept out of the
    // command line, where other users of the machine could read it).
    const int16_t st = recmgr_open(pb, path.c_str(), mode, std::getenv("VUQ_OWNER"));
    // Set only on success, so close() after a refused open does not reach the record manager.
    open = st == kStatusOk;
    return st;
}

BtrutilOpenFile::~BtrutilOpenFile() {
    if (!open) return;
    // The close on the way out of a failure keeps that failure for the message about it.
    const RecmgrFailure kept = recmgr_failure();
    close();
    recmgr_failure_clear();
    if (kept.status != 0) recmgr_fail(kept.status, kept.place, kept.why);
}

// May be called repeatedly; only the first call after a successful open closes anything. The flag
// is cleared before the call, so a failed close is reported once and not retried.
int16_t BtrutilOpenFile::close() {
    if (!open) return kStatusOk;
    open = false;
    return recmgr_close(pb);
}

// The vector starts at full buffer size and is cut to the length the call reports, so callers can
// take stat.size() as the real length. A failing close is returned as well, even though the buffer
// is already filled.
int16_t btrutil_read_stat(const std::string& path, std::vector<uint8_t>& stat) {
    BtrutilOpenFile f;
    if (const int16_t st = f.open_file(path, kModeReadOnly)) return st;
    stat.assign(kStatBuffer, 0);
    uint16_t length = kStatBuffer;
    if (const int16_t st = recmgr_stat(f.pb, stat.data(), length)) return st;
    stat.resize(length);
    return f.close();
}

NativeKind btrutil_native_kind(const std::string& path) {
    uint8_t head[4] = {};
    const int fd = regular_open(recmgr_resolve(path), O_RDONLY);
    if (fd < 0) return NativeKind::kNone;
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    return n > 0 ? native_sniff(head, static_cast<size_t>(n)) : NativeKind::kNone;
}

namespace {

// `text` without the file's own name in front (as spelt on disk: any letter case), which the
// caller already gives.
std::string without_name(const std::string& path, std::string text) {
    const std::string name = path.substr(path.rfind('/') + 1);
    if (text.size() > name.size() + 2 && text.compare(name.size(), 2, ": ") == 0 &&
        text_same_nocase(text.substr(0, name.size()).c_str(), name.c_str()))
        text.erase(0, name.size() + 2);
    return text;
}

constexpr const char* kSaveItElsewhere =
    "; the board machine's own utility can save it as a sequential file for btrutil load";

}  // namespace

std::string btrutil_failure_text(const std::string& path) {
    return without_name(path, recmgr_failure_text());
}

std::string btrutil_open_failure(const std::string& path, int status) {
    if (status == kStatusInvalidOwner)
        return "status 51: the file is protected by an owner name; give it (1 to 8 characters) "
               "in the environment, VUQ_OWNER=NAME btrutil ...";
    const RecmgrFailure& failure = recmgr_failure();
    if (failure.status == 0 || (failure.why.empty() && !*failure.place))
        return btrutil_status(status);
    // The native reader's places begin so: the file is native whatever its name says.
    const bool native = std::strncmp(failure.place, "native ", 7) == 0;
    if (status == kStatusNotOurFile && native && failure.status == status)
        return without_name(path, failure.why) + kSaveItElsewhere;
    // A name that stands for no data file (a FIFO, two spellings ...): its refusal says all.
    if (status == kStatusNotOurFile || status == kStatusBadFileName) {
        if (!recmgr_detail().empty()) return recmgr_detail();
        return btrutil_status(status);
    }
    if (status == kStatusIoError && native)
        return "damaged, " + btrutil_failure_text(path) +
               "; btrutil check lists every problem, btrutil recover saves the readable records";
    return btrutil_status(status) + with_detail(path);
}

// Answers by trying a read-only open, so a path that does not open for whatever reason gives
// false.
bool btrutil_is_data_file(const std::string& path) {
    BtrutilOpenFile f;
    return f.open_file(path, kModeReadOnly) == kStatusOk;
}

// ---------------------------------------------------------------- the commands

int btrutil_cmd_create(const BtrutilArgs& args) {
    const std::string& file = args.positional[0];
    const std::string& description = args.positional[1];
    std::string text, error;
    if (!btrutil_read_file(description, text))
        return btrutil_fail("CREATE", file, "cannot read \"" + description + "\"");
    BtrutilDescription d;
    if (!btrutil_parse_description(text, description, btrutil_read_file, d, error))
        return btrutil_fail("CREATE", file, error);
    const uint16_t length = static_cast<uint16_t>(d.create.size());
    if (d.native) {
        std::string why;
        const int st = recmgr_create_native(file, d.create.data(), length, d.replace, why);
        if (st) return btrutil_fail("CREATE", file, native_write_failure(file, st, why));
        return kBtrutilOk;
    }
    const int16_t st = recmgr_create(file.c_str(), d.create.data(), length,
                                     d.replace ? kCreateOverwrite : kCreateNew);
    if (st) return btrutil_fail("CREATE", file, create_failure(file, st));
    return kBtrutilOk;
}

int btrutil_cmd_describe(const BtrutilArgs& args) {
    const std::string& file = args.positional[0];
    const std::string* acs_path = args.value("acs");
    if (acs_path && (acs_path->empty() || has_blank(*acs_path)))
        return btrutil_usage("describe", "describe: --acs needs a file name without blanks");
    if (acs_path && *acs_path == "-")
        return btrutil_usage("describe",
                             "describe: --acs needs a file name: the description itself goes to "
                             "standard output");
    std::vector<uint8_t> stat;
    if (const int16_t st = btrutil_read_stat(file, stat))
        return btrutil_fail("DESCRIBE", file, btrutil_open_failure(file, st));
    BtrutilDescribed out;
    std::string error;
    if (!btrutil_describe(stat.data(), stat.size(), acs_path ? *acs_path : "", is_native(file), out,
                          error))
        return btrutil_fail("DESCRIBE", file, error);
    if (!out.acs.empty()) {
        const std::string& name = out.acs_name;
        if (!acs_path) {
            std::fprintf(stderr,
                         "btrutil: DESCRIBE %s: a key uses a collating sequence; give --acs "
                         "ACSFILE to write it where name= points\n",
                         file.c_str());
        } else if (btrutil_is_data_file(name)) {
            return btrutil_fail("DESCRIBE", file,
                                "\"" + name + "\" is a record manager file; it is not overwritten");
        } else if (std::string why; !btrutil_write_file(name, out.acs, why)) {
            return btrutil_fail("DESCRIBE", file, why);
        }
    }
    std::fputs(out.text.c_str(), stdout);
    btrutil_flush_stdout();  // the description before the notes on standard error
    for (const std::string& what : out.lost) btrutil_fail("DESCRIBE", file, what);
    return out.lost.empty() ? kBtrutilOk : kBtrutilFailed;
}

int btrutil_cmd_stat(const BtrutilArgs& args) {
    const std::string& file = args.positional[0];
    std::vector<uint8_t> stat;
    if (const int16_t st = btrutil_read_stat(file, stat))
        return btrutil_fail("STAT", file, btrutil_open_failure(file, st));
    const unsigned page = stat.size() >= 4 ? le_get16(stat.data() + 2) : 0;
    std::string format = "record manager file (SQLite)";
    if (is_native(file)) {
        // A 5.x file is named without a second open (which would scan its pages again); a
        // 6.0 file's name carries its version word.
        NativeFile f;
        if (native6_is_later(recmgr_resolve(file))) {
            std::string why;
            native_open(f, recmgr_resolve(file), why);
        }
        format = native_format_name(f);
        native_close(f);
    }
    format += ", page size " + std::to_string(page);
    std::string report, error;
    if (!btrutil_format_stat(file.c_str(), format, stat.data(), stat.size(), report, error))
        return btrutil_fail("STAT", file, error);
    std::fputs(report.c_str(), stdout);
    return kBtrutilOk;
}

int btrutil_cmd_load(const BtrutilArgs& args) {
    const std::string& sequential = args.positional[0];
    const std::string& file = args.positional[1];
    // A first pass reads the whole sequential file, so that a damaged one loads nothing.
    SequentialIn in;
    if (!in.open(sequential))
        return btrutil_fail("LOAD", file, "cannot read \"" + sequential + "\"");
    std::string error;
    const Next end = in.skip_all(error);
    if (end == Next::kDamaged)
        return btrutil_fail("LOAD", file, sequential + ": " + error + "; nothing loaded");
    if (end == Next::kUnreadable || !in.rewind())
        return btrutil_fail("LOAD", file, "cannot read \"" + sequential + "\"");
    // Into an empty file of our format, the whole load at once (the same file as the
    // inserts below would make); else, or when it declines, the records one by one.
    uint64_t bulk = 0;
    const int whole = recmgr_load_empty(
        file,
        [&in](const uint8_t*& data, size_t& length) {
            std::string unused;
            switch (in.next(data, length, unused)) {
                case Next::kRecord: return RecmgrNext::kRecord;
                case Next::kEnd: return RecmgrNext::kEnd;
                default: return RecmgrNext::kStop;
            }
        },
        bulk);
    if (whole == kStatusOk) {
        std::printf("%llu records loaded into %s\n", static_cast<unsigned long long>(bulk),
                    file.c_str());
        return kBtrutilOk;
    }
    if (whole != kRecmgrLoadDeclined)
        return btrutil_fail(
            "LOAD", file,
            btrutil_status(whole) + ": " + btrutil_failure_text(file) +
                "; the file holds the records, but the disk did not confirm its new "
                "name: check the disk before relying on it");
    if (!in.rewind()) return btrutil_fail("LOAD", file, "cannot read \"" + sequential + "\"");
    BtrutilOpenFile f;
    if (const int16_t st = f.open_file(file, kModeNormal))
        return btrutil_fail("LOAD", file, btrutil_open_failure(file, st));
    if (native6_is_later(recmgr_resolve(file)))  // it opened: a 6.0 file, only read
        return btrutil_fail("LOAD", file, native6_read_only(recmgr_resolve(file)));
    size_t loaded = 0;
    if (const std::string why = load_records(in, f, loaded); !why.empty())
        return btrutil_fail("LOAD", file, why);
    if (const int16_t st = f.close())
        return btrutil_fail("LOAD", file, "close: " + btrutil_status(st));
    std::printf("%zu records loaded into %s\n", loaded, file.c_str());
    return kBtrutilOk;
}

// save FILE SEQFILE [--key N | --physical], or the older save FILE SEQFILE N KEY.
int btrutil_cmd_save(const BtrutilArgs& args) {
    const std::vector<std::string>& p = args.positional;
    const std::string* key_option = args.value("key");
    const bool physical = args.has("physical");
    int key = kKeyNotGiven;
    // Three arguments are an incomplete older form, and four are accepted only with a literal N or
    // n in third place.
    if (p.size() == 3 || (p.size() == 4 && (p[2] != "N" && p[2] != "n")))
        return btrutil_usage("save", "save takes FILE SEQFILE [--key N | --physical]");
    if (p.size() == 4 && (key_option || physical))
        return btrutil_usage("save", "save: N KEY and --key or --physical exclude each other");
    // The older form allows -1, which equals kPhysical, so "N -1" means physical order. The --key
    // option starts at 0 because --physical serves that purpose.
    if (p.size() == 4 && !parse_key(p[3], kPhysical, key))
        return btrutil_usage("save", "save: in N KEY, KEY is a key number from -1 to 23");
    if (key_option && physical)
        return btrutil_usage("save", "save: --key and --physical exclude each other");
    if (key_option && !parse_key(*key_option, 0, key))
        return btrutil_usage("save", "save: --key takes a key number from 0 to 23");
    if (physical) key = kPhysical;
    // With neither option nor the older form, `key` is still kKeyNotGiven, which lets save()
    // choose between key 0 and physical order.
    return save(p[0], p[1], key);
}

int btrutil_cmd_clone(const BtrutilArgs& args) {
    const std::string& new_file = args.positional[0];
    const std::string& existing = args.positional[1];
    std::vector<uint8_t> stat;
    if (const int16_t st = btrutil_read_stat(existing, stat))
        return btrutil_fail("CLONE", existing, btrutil_open_failure(existing, st));
    // The file's own description: Stat gives its layout but not the pages preallocated.
    std::string described;
    if (recmgr_description(existing, stat, described) != kStatusOk)
        return btrutil_fail("CLONE", existing, described);
    const uint16_t length = static_cast<uint16_t>(stat.size());
    if (is_native(existing)) {
        std::string why;
        const int st = recmgr_create_native(new_file, stat.data(), length, false, why);
        if (st) return btrutil_fail("CLONE", new_file, native_write_failure(new_file, st, why));
        return kBtrutilOk;
    }
    const int16_t st = recmgr_create(new_file.c_str(), stat.data(), length, kCreateNew);
    if (st) return btrutil_fail("CLONE", new_file, create_failure(new_file, st));
    return kBtrutilOk;
}
