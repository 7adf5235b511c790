// Sequential files (btrutil load and save): read a record at a time through a fixed window,
// written record by record.
//
//   OFFSET | WIDTH    | MEANING (per record, repeated)
//   0      | d        | the record's length n, d decimal ASCII digits (0 to 65535)
//   d      | 1        | ',' (a blank is read too)
//   d+1    | n        | the record's bytes, as they are
//   d+1+n  | 2        | CR LF
//   after the last record: 0x1A (a reader also stops at the end of the file)
#include <algorithm>
#include <cstring>

#include "operator/btrutil.h"

namespace {

constexpr char kEndMark = 0x1A;
constexpr size_t kMaxRecord = 65535;
// The window holds the longest record with its CR LF, and reads ahead in large pieces.
constexpr size_t kWindow = 256u << 10;
static_assert(kWindow >= 2 * (kMaxRecord + 2));

std::string record_at(size_t n) {
    return "record " + std::to_string(n) + ": ";
}

struct StringSource {
    const std::string* bytes;
    size_t at;
};

long read_string(void* context, uint8_t* buffer, size_t n) {
    auto& s = *static_cast<StringSource*>(context);
    const size_t take = std::min(n, s.bytes->size() - s.at);
    std::memcpy(buffer, s.bytes->data() + s.at, take);
    s.at += take;
    return static_cast<long>(take);
}

}  // namespace

BtrutilSequentialReader::BtrutilSequentialReader(Source source, void* context)
    : source_(source), context_(context), window_(kWindow) {}

size_t BtrutilSequentialReader::ensure(size_t n) {
    if (end_ - at_ >= n || eof_) return std::min(n, end_ - at_);
    // Keep the unread bytes, move them to the front, and fill behind them.
    std::memmove(window_.data(), window_.data() + at_, end_ - at_);
    base_ += at_;
    end_ -= at_;
    at_ = 0;
    while (end_ < n && !eof_) {
        const long got = source_(context_, window_.data() + end_, window_.size() - end_);
        if (got < 0) failed_ = true;
        if (got <= 0) eof_ = true;
        else end_ += static_cast<size_t>(got);
    }
    return std::min(n, end_);
}

int BtrutilSequentialReader::peek() {
    return ensure(1) ? window_[at_] : -1;
}

BtrutilSequentialReader::Next BtrutilSequentialReader::next(const uint8_t*& data,
                                                            size_t& length,
                                                            std::string& error) {
    if (done_ != Next::kRecord) return error = error_, done_;
    auto stop = [&](Next how, std::string why) {
        if (failed_) how = Next::kUnreadable, why.clear();
        done_ = how;
        error = error_ = std::move(why);
        return how;
    };
    int c = peek();
    if (c < 0 || c == kEndMark) return stop(Next::kEnd, "");
    const std::string at = record_at(count_ + 1);
    size_t n = 0, digits = 0;
    while (c >= '0' && c <= '9' && n <= kMaxRecord) {
        n = n * 10 + static_cast<size_t>(c - '0');
        ++digits;
        ++at_;
        c = peek();
    }
    if (digits == 0)
        return stop(Next::kDamaged, at + "a length is expected at byte " +
                                        std::to_string(base_ + at_));
    if (n > kMaxRecord) return stop(Next::kDamaged, at + "the length is over 65535");
    if (c != ',' && c != ' ')
        return stop(Next::kDamaged,
                    at + "a comma is expected after the length " + std::to_string(n));
    ++at_;
    const size_t present = ensure(n + 2);
    if (present < n)
        return stop(Next::kDamaged, at + "the file ends inside the record (" +
                                        std::to_string(n) + " bytes announced, " +
                                        std::to_string(present) + " present)");
    const uint8_t* p = window_.data() + at_;
    if (present < n + 2 || p[n] != '\r' || p[n + 1] != '\n')
        return stop(Next::kDamaged,
                    at + "CR LF is expected after its " + std::to_string(n) + " bytes");
    if (failed_) return stop(Next::kUnreadable, "");
    offset_ = base_ + at_;
    at_ += n + 2;
    ++count_;
    data = p;
    length = n;
    return Next::kRecord;
}

bool btrutil_read_sequential(const std::string& file, std::vector<BtrutilRecord>& records,
                             std::string& error) {
    StringSource source{&file, 0};
    BtrutilSequentialReader reader(read_string, &source);
    const uint8_t* data = nullptr;
    size_t length = 0;
    BtrutilSequentialReader::Next next;
    while ((next = reader.next(data, length, error)) == BtrutilSequentialReader::Next::kRecord)
        records.push_back({static_cast<size_t>(reader.record_offset()), length});
    return next == BtrutilSequentialReader::Next::kEnd;
}

void btrutil_append_record(std::string& file, const uint8_t* data, size_t length) {
    file += std::to_string(length);
    file += ',';
    file.append(reinterpret_cast<const char*>(data), length);
    file += "\r\n";
}

void btrutil_append_end(std::string& file) {
    file += kEndMark;
}
