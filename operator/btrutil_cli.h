// btrutil's command line: the table of commands, their arguments and options, and what the
// commands share (failure reports, whole-file reads and writes, an open file).
//
// A command is one row of the table in btrutil_cli.cpp: its name, synopsis, help text,
// options and a function that gets the parsed arguments. Adding a command is adding a row
// and its function; the dispatch, `--help` and the usage errors follow from the row.
//
// Command line: `btrutil COMMAND ARGUMENT...`. COMMAND in any letter case, with or without
// one leading '-' (`-SAVE`). Options start with "--" and may stand anywhere after the
// command, as `--name VALUE` or `--name=VALUE`; "--" ends them. `btrutil COMMAND --help` and
// `btrutil help COMMAND` print the command's help; `btrutil --help` all of them.
//
// Exit status: 0 on success, 1 when an operation fails (one line on standard error naming
// the operation, the file and what went wrong), 2 for a bad command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "recmgr/engine.h"
#include "recmgr/native/native.h"

constexpr int kBtrutilOk = 0;
constexpr int kBtrutilFailed = 1;
constexpr int kBtrutilUsage = 2;

// The arguments after the command name.
struct BtrutilArgs {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // name without "--", value
    bool has(const char* option) const;
    // The option's value; nullptr when it was not given.
    const std::string* value(const char* option) const;
};

struct BtrutilOption {
    const char* name;   // without "--"
    const char* value;  // the value's name in help texts ("N"); nullptr for a flag
};

struct BtrutilCommand {
    const char* name;      // lower case
    const char* synopsis;  // the arguments, as help texts show them
    const char* help;      // what the command does: lines indented by six blanks
    std::vector<BtrutilOption> options;
    size_t min_args, max_args;  // positional arguments
    int (*run)(const BtrutilArgs& args);
};

// Every command, in the order the help text lists them.
const std::vector<BtrutilCommand>& btrutil_commands();

// Runs the command line; returns the exit status.
int btrutil_run(int argc, char** argv);

// The commands (btrutil_cmd.cpp). Each gets arguments whose count and options the table
// has checked.
int btrutil_cmd_create(const BtrutilArgs& args);
int btrutil_cmd_describe(const BtrutilArgs& args);
int btrutil_cmd_stat(const BtrutilArgs& args);
int btrutil_cmd_load(const BtrutilArgs& args);
int btrutil_cmd_save(const BtrutilArgs& args);
int btrutil_cmd_clone(const BtrutilArgs& args);
// The commands on whole files (btrutil_files.cpp).
int btrutil_cmd_convert(const BtrutilArgs& args);
int btrutil_cmd_check(const BtrutilArgs& args);
int btrutil_cmd_recover(const BtrutilArgs& args);

// What the commands share.

// Prints "btrutil: OPERATION FILE: WHAT" on standard error; returns kBtrutilFailed.
int btrutil_fail(const char* operation, const std::string& file, const std::string& what);
// Prints "btrutil: WHY" and where to find help on standard error; returns kBtrutilUsage.
// `command` may be nullptr (the command itself is unknown).
int btrutil_usage(const char* command, const std::string& why);
// "status 12 (file not found)".
std::string btrutil_status(int status);
// Reads a whole file; false when it cannot be read.
bool btrutil_read_file(const std::string& path, std::string& bytes);
// Makes descriptors 0, 1 and 2 taken whatever happens, so that no file a command opens gets
// one of them: a closed one gets /dev/null opened the other way round (every use of it
// fails, as on the closed descriptor). Standard output off a terminal is buffered in large
// pieces, so that a failure to write it is seen, with its error, at the end.
void btrutil_hold_standard_descriptors();
// Flushes standard output: false when anything printed so far could not be written (its
// error is kept for btrutil_finish_stdout).
bool btrutil_flush_stdout();
// Flushes standard output after a command: `status`, or when anything the command printed
// could not be written (a full disk, a closed descriptor), a line on standard error and 1.
int btrutil_finish_stdout(const char* command, int status);

// A file a command writes, by its name on the command line (btrutil_output.cpp):
//   "-"                      standard output;
//   a FIFO or a device       (or a link to one) opened and written in place, never removed
//                            or renamed; a FIFO's open waits for its reader;
//   a regular file, or none  written into a new file beside it (beside a link's final
//                            target: the link stays as it is), synced and renamed over it;
//                            a file replaced so keeps its owner, group and mode;
//   anything else            (a directory, a socket) refused.
// A failed write, or no finish(), leaves no partial file: the new file is removed and the
// old one is as it was (in place, what was written has gone out).
class BtrutilOutput {
  public:
    BtrutilOutput() = default;
    BtrutilOutput(const BtrutilOutput&) = delete;
    BtrutilOutput& operator=(const BtrutilOutput&) = delete;
    ~BtrutilOutput();
    // False with `error` ("\"x\" is a directory; ...") when `path` cannot be written.
    bool open(const std::string& path, std::string& error);
    // False from the first failed write on (the rest is dropped; finish() reports it).
    bool write(const void* data, size_t n);
    // The bytes on disk and the new file in its place; false with `error` on any failure.
    bool finish(std::string& error);
    bool to_stdout() const { return mode_ == Mode::kStdout; }

  private:
    enum class Mode { kStdout, kInPlace, kReplace };
    bool open_in_place(std::string& error);
    bool open_beside(const std::string& target, const struct stat* old, std::string& error);
    void abandon();  // closes, and removes the new file
    std::string failure() const;
    Mode mode_ = Mode::kReplace;
    int fd_ = -1;
    int error_ = 0;          // errno of the first failed write, or 0
    std::string path_;       // as the command line gave it
    std::string target_;     // kReplace: the name the new file takes
    std::string temporary_;  // kReplace: the new file until it takes that name
};

// Writes a whole file as BtrutilOutput does; false with `error`.
bool btrutil_write_file(const std::string& path, const std::string& bytes, std::string& error);

// A record-manager file that is closed on every path out.
struct BtrutilOpenFile {
    uint8_t pb[kPositionBlockSize] = {};
    bool open = false;
    int16_t open_file(const std::string& path, int8_t mode);
    int16_t close();
    ~BtrutilOpenFile();  // closes; a failure the file was left on stays recorded
};

// A sequential file written record by record through a BtrutilOutput (so a failure, or no
// finish, leaves any old file as it was). Memory stays small whatever the number of records.
class BtrutilSequentialOut {
  public:
    bool open(const std::string& path, std::string& error) { return out_.open(path, error); }
    void add(const uint8_t* data, size_t length);
    // The end mark, then BtrutilOutput::finish; false with `error` on any failure.
    bool finish(std::string& error);
    bool to_stdout() const { return out_.to_stdout(); }

  private:
    void flush();
    BtrutilOutput out_;
    std::string buffer_;  // records not yet written
};

// The file's Stat buffer; 0 or the record manager's status.
int16_t btrutil_read_stat(const std::string& path, std::vector<uint8_t>& stat);
// What the first bytes of the file at `path` say: a native 5.x file, a later one, neither.
NativeKind btrutil_native_kind(const std::string& path);
// The record manager's detail of the failure just met (recmgr_failure_text), without the
// file's own name in front (`path`: the file as the command line names it); "" without one.
std::string btrutil_failure_text(const std::string& path);
// Why the record manager gave `status` for the file at `path`, from the failure it recorded
// (nothing is opened again): for a native file it refuses, the reader's own words (the
// version it found) and what the operator can do; for one it finds damaged, "damaged, " and
// the detail (what, and where it was found) and what to do; for a name that stands for no
// data file, its refusal; else btrutil_status(status) and the detail, when there is one.
std::string btrutil_open_failure(const std::string& path, int status);
// True when `path` opens as a record-manager file (which nothing here overwrites).
bool btrutil_is_data_file(const std::string& path);
