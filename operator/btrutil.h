// The companion utility's formats: description files, sequential files, the Stat report.
//
// Pure text and byte work, no record-manager calls, so every format is tested on its own;
// operator/btrutil_cmd.cpp puts them together with the engine.
//
// Description file (the input of `btrutil create`, the output of `btrutil describe`):
// entries `keyword=value` separated by blanks, tabs or line ends; keywords and y/n values in
// any letter case (yes/no too).
//   file level, first:  record= variable= truncate= compress= key= page= allocation=
//                       replace= data= format=(sqlite|native)
//   then per segment:   position= length= duplicates= modifiable= type= descending=
//                       alternate= caseinsensitive= repeatdup= manual= null= nullkey=
//                       value= segment=
//   last, with an ACS:  name=<file holding the 265-byte collating sequence>
// A segment starts at its position= entry; segment=y says that the key's next segment
// follows. type= takes a full name (string, integer, float, date, time, decimal, money,
// logical, numeric, bfloat, lstring, zstring, unsigned binary, autoincrement) or its first
// three letters; without type= a segment is an old-style string. record=, key= and page=
// are required; replace=y lets create overwrite an existing file (the default refuses);
// format=native makes it a native 5.x file, format=sqlite (the default) one of our own.
// A keyword may be given once in its group (the file's entries, or one segment's).
//
// Sequential file (load and save): per record its length in decimal ASCII, a comma (a
// blank is read too), exactly that many raw bytes, CR LF; after the last record 0x1A.
// A reader stops at 0x1A where a length would start, or at the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct BtrutilDescription {
    std::vector<uint8_t> create;  // the Create (14) data buffer
    bool replace = false;         // replace=y: overwrite an existing file
    bool native = false;          // format=native: a native 5.x file
};

// Parses a description file's text; `name` is how errors call the description. `acs_reader`
// loads the file named by name= (returns false when it cannot be read). Returns true, or
// false with `error` naming the description, the line and, in a key segment, the key
// ("pevmsg.des line 3, key 1: segment ends at byte 230, past the record length 216").
// Checked here: the layout, the ranges of the numbers, page sizes, segments against the
// record's end, the page and the 255 bytes of a key, the key count. The record manager's
// Create checks the rest (lengths a type allows, flags that must agree within a key).
bool btrutil_parse_description(const std::string& text, const std::string& name,
                               bool (*acs_reader)(const std::string& path, std::string& bytes),
                               BtrutilDescription& out, std::string& error);

// The key types by their description names (type=NAME), in the record manager's numbers.
struct BtrutilKeyType {
    const char* name;
    uint8_t type;
};
const std::vector<BtrutilKeyType>& btrutil_key_types();

// A file's description written back (`btrutil describe`).
struct BtrutilDescribed {
    std::string text;               // the entries, as btrutil_parse_description reads them
    std::string acs;                // the 265-byte collating sequence; empty when none
    std::string acs_name;           // what name= says, when there is an ACS
    std::vector<std::string> lost;  // what the Stat buffer holds and no entry can say
};

// Describes the file whose Stat (15) data buffer is `stat` (`length` bytes). When a key
// uses the collating sequence, name= gets `acs_name`, or when that is empty the sequence's
// own name (bytes 1 to 8 of the block) with ".ALT". Parsing the text (with the ACS at
// `acs_name`) gives a Create buffer for a file with the same Stat, unless `lost` lists
// something. `native`: the file is a native 5.x file (format=native ends the first line).
// Returns false with `error` when the buffer does not describe a file.
bool btrutil_describe(const uint8_t* stat, size_t length, const std::string& acs_name,
                      bool native, BtrutilDescribed& out, std::string& error);

// One record of a sequential file: where its bytes are in the file, and how many.
struct BtrutilRecord {
    size_t offset;
    size_t length;
};

// Reads every record of a sequential file. Returns true, or false with `error` naming the
// record (counted from 1) and what is wrong with it; `records` then holds those before it.
bool btrutil_read_sequential(const std::string& file, std::vector<BtrutilRecord>& records,
                             std::string& error);

// A sequential file read one record at a time from a source of bytes, through a window of
// fixed size: memory stays the same whatever the file's length. It reads exactly as
// btrutil_read_sequential does (the same records, the same error texts).
class BtrutilSequentialReader {
  public:
    // Fills `buffer` with up to `n` bytes and returns how many; 0 at the end of the bytes;
    // -1 when they cannot be read.
    using Source = long (*)(void* context, uint8_t* buffer, size_t n);
    enum class Next { kRecord, kEnd, kDamaged, kUnreadable };

    BtrutilSequentialReader(Source source, void* context);
    // The next record: kRecord with `data` and `length` set (the bytes stay valid until the
    // next call); kEnd after the last one (at the end mark or the end of the bytes);
    // kDamaged with `error` as btrutil_read_sequential gives it; kUnreadable when the
    // source failed. After anything but kRecord it returns the same again.
    Next next(const uint8_t*& data, size_t& length, std::string& error);
    size_t count() const { return count_; }             // records returned so far
    uint64_t record_offset() const { return offset_; }  // where the last one's bytes start

  private:
    int peek();                 // the byte at the read point, -1 at the end (or failure)
    size_t ensure(size_t n);    // makes up to n bytes at the read point contiguous
    Source source_;
    void* context_;
    std::vector<uint8_t> window_;
    size_t at_ = 0, end_ = 0;   // the unread bytes are window_[at_, end_)
    uint64_t base_ = 0;         // the file offset of window_[0]
    uint64_t offset_ = 0;
    size_t count_ = 0;
    bool eof_ = false, failed_ = false;
    Next done_ = Next::kRecord;  // kRecord until the reading has ended
    std::string error_;
};

// Appends one record to a sequential file's bytes.
void btrutil_append_record(std::string& file, const uint8_t* data, size_t length);
// Appends the end-of-file mark that follows the last record.
void btrutil_append_end(std::string& file);

// The report of `btrutil stat`: file statistics, one row per key segment, the legend.
// `stat` is the Stat (15) data buffer of `length` bytes; `format` names the file's format
// on the first line after the file's name ("File Statistics for X.DAT: native 5.x, page
// size 1024"; left out when empty). Returns false (and an error text) when the buffer does
// not describe a file.
bool btrutil_format_stat(const char* path, const std::string& format, const uint8_t* stat,
                         size_t length, std::string& report, std::string& error);

// A short text for a record-manager status ("duplicate key value"); "" when unknown.
const char* btrutil_status_text(int status);
