// Native files: the writer's variable pages (fragment chains) and compressed record images.
//
// Variable page, as written (format.h has the full table):
//   OFFSET  WIDTH MEANING
//   0x00    6     page header, bit 15 clear
//   0x06    4     hl: next page of the free-space list; FFFFFFFF off the list, 00FFFFFF last
//   0x0A    2     fragments k (at most kMaxFragments)
//   0x0C    ...   fragment data, in fragment order, no gaps
//   P-2-2i  2     fragment i's offset; bit 15: it starts with the pointer to the next one
//   P-2-2k  2     end entry: where the next fragment would start
// Records are stored in the order they come, each as one chain: as much as the open page
// holds, then a chained fragment that fills the page and continues as fragment 0 of the
// next page (the next page number, since no other page is handed out while the records
// come). A record whose variable part is empty still gets its fragment, 0 bytes long, so
// every slot's pointer leads to a fragment. A page leaves at most kPointerSize +
// kMinChained - 1 bytes unused unless it ran out of fragment numbers. Pages with at least page 0's
// threshold (0x108) free bytes go on the free-space list, in page order: the only patch is the
// list's previous page's link.
//
// Compressed image: tokens alternate, a literal first: literal = u16 n, n bytes; run = u16 n,
// one byte repeated n times. Every run of kMinRun or more equal bytes is a run token, as the
// engine writes them, so a literal holds at most kMinRun - 1 equal bytes in a row; a literal
// of 0 bytes stands before a run that starts the record or follows another run.
#include <cstring>

#include "recmgr/native/format.h"
#include "recmgr/native/writer.h"

using namespace native_format;

namespace {

constexpr uint32_t kMaxFragments = 255;  // fragment numbers are one byte
constexpr uint32_t kMinChained = 16;     // data bytes a chained fragment carries at least
constexpr size_t kMinRun = 5;

int open_page(NativeWriter& w) {
    const uint32_t page = native_writer_page(w);
    if (page == 0) return w.failed;
    w.var.assign(w.page_size, 0);
    native_writer_header(w, w.var.data(), page, false);
    w.var_page = page;
    w.var_count = 0;
    w.var_end = kVarData;
    return 0;
}

void set_entry(NativeWriter& w, uint32_t i, uint32_t value) {
    le_put16(w.var.data() + w.page_size - 2 - 2 * i, static_cast<uint16_t>(value));
}

// Data bytes one more fragment on the open page could hold; false when none fits.
bool fragment_room(const NativeWriter& w, uint32_t& room) {
    const uint32_t used = w.var_end + 2 * (w.var_count + 2);
    if (w.var_count >= kMaxFragments || used > w.page_size) return false;
    room = w.page_size - used;
    return true;
}

// Appends a fragment of `n` bytes to the open page; `chained` ones start with the pointer
// to fragment 0 of the next page.
void add_fragment(NativeWriter& w, const uint8_t* bytes, uint32_t n, bool chained) {
    uint8_t* at = w.var.data() + w.var_end;
    set_entry(w, w.var_count, w.var_end | (chained ? kFragmentChained : 0));
    if (chained) {
        put_var_pointer(at, {w.var_page + 1, 0});
        at += kPointerSize;
        w.var_end += kPointerSize;
    }
    std::memcpy(at, bytes, n);
    w.var_end += n;
    ++w.var_count;
}

// Puts the page being closed on the free-space list when it has room enough.
int list_page(NativeWriter& w, uint32_t free_bytes) {
    hilo_put32(w.var.data() + kVarNext, kNone);
    if (free_bytes < w.threshold) return 0;
    if (w.var_list_tail == 0) {
        if (w.var_page > 0xFFFF) return 0;  // page 0 names the head in 16 bits
        w.var_list_head = w.var_page;
    } else {
        uint8_t link[4];
        hilo_put32(link, w.var_page);
        if (int st = native_writer_put(w, link, sizeof link,
                                       uint64_t{w.var_list_tail} * w.page_size + kVarNext))
            return st;
    }
    w.var_list_tail = w.var_page;
    hilo_put32(w.var.data() + kVarNext, kVarListLast);
    return 0;
}

}  // namespace

int native_var_close(NativeWriter& w) {
    if (w.var_page == 0) return 0;
    set_entry(w, w.var_count, w.var_end);
    le_put16(w.var.data() + kVarCount, static_cast<uint16_t>(w.var_count));
    const uint32_t free_bytes = w.page_size - 2 * (w.var_count + 1) - w.var_end;
    if (int st = list_page(w, free_bytes)) return st;
    const uint32_t page = w.var_page;
    w.var_page = 0;
    return native_writer_put(w, w.var.data(), w.var.size(), uint64_t{page} * w.page_size);
}

int native_var_store(NativeWriter& w, const uint8_t* bytes, size_t n, uint8_t* pointer) {
    bool first = true;
    size_t done = 0;
    while (true) {
        if (w.var_page == 0)
            if (int st = open_page(w)) return st;
        uint32_t room = 0;
        const bool fits = fragment_room(w, room);
        if (fits && n - done <= room) {
            if (first) put_var_pointer(pointer, {w.var_page, static_cast<uint8_t>(w.var_count)});
            add_fragment(w, bytes + done, static_cast<uint32_t>(n - done), false);
            return 0;
        }
        if (fits && room >= kPointerSize + kMinChained) {
            if (first) put_var_pointer(pointer, {w.var_page, static_cast<uint8_t>(w.var_count)});
            first = false;
            const uint32_t part = room - kPointerSize;
            add_fragment(w, bytes + done, part, true);
            done += part;
        }
        if (int st = native_var_close(w)) return st;
    }
}

void native_compress(const uint8_t* record, size_t n, std::vector<uint8_t>& out) {
    out.clear();
    const auto token = [&](size_t length) {
        out.resize(out.size() + 2);
        le_put16(out.data() + out.size() - 2, static_cast<uint16_t>(length));
    };
    size_t literal = 0;  // where the pending literal starts
    size_t i = 0;
    while (i < n) {
        size_t j = i + 1;
        while (j < n && record[j] == record[i]) ++j;
        if (j - i >= kMinRun) {
            token(i - literal);
            out.insert(out.end(), record + literal, record + i);
            token(j - i);
            out.push_back(record[i]);
            literal = j;
        }
        i = j;
    }
    if (literal < n) {
        token(n - literal);
        out.insert(out.end(), record + literal, record + n);
    }
}
