// Native 5.x data files: the page layouts as offsets and widths.
//
// All values little-endian. "hl" = a 32-bit value stored high 16-bit word first, each word
// little-endian: 0x00012345 is `01 00 45 23` (hilo_get32 and hilo_put32, platform/bytes.h).
// Record addresses are absolute byte offsets of record slots (hl); page links are page
// numbers (hl); FFFFFFFF is "none".
//
// Page 0, the file control record (FCR):
//   OFFSET WIDTH MEANING
//   0x00   4     0 (page number 0); "FC" + 00 00 marks a 6.x or later file
//   0x04   2     usage counter (ignored)
//   0x06   2     format word: 0x0300, 0x0400, 0x0500, 0xFC00, 0xFD00; 0xFB00 = encrypted
//   0x08   2     page size P (a multiple of 512, 512..4096)
//   0x0C   4     hl: first page of the free-page list, FFFFFFFF = empty
//   0x10   4     hl: address of the first deleted slot, FFFFFFFF = none
//   0x14   2     number of keys (0xFFFF in key-only files)
//   0x16   2     logical record length (fixed part; 0 in compressed files)
//   0x18   2     physical record length L = slot stride
//   0x1A   4     hl: number of records
//   0x20   2     last data page: the only partly filled one (0: none)
//   0x24   2     1; 2 when the file continues in an extension file
//   0x26   4     hl: pages in use (file size / P)
//   0x2A   2     free bytes on the last data page
//   0x2C   2     nonzero while a transaction is active
//   0x2E   9     owner-name hash
//   0x37   1     owner mode: bit 1 = pages 1..n encrypted
//   0x38   1     variable records: 0xFF, 0xFD with blank truncation, 0 fixed
//   0x39   1     0xFF when 0x3A = 0xFFFF (variable files)
//   0x3A   2     first page of the variable pages' free-space list, 0xFFFF = empty
//   0x3C   8     ACS name
//   0x4A   2     6.x and later: version word (0x0600, 0x0610, 0x0700, ...)
//   0x106  2     file flags as created (keys.h kFile*)
//   0x108  2     free-space threshold of variable pages, bytes
//   0x10C  2     1 when page 1 holds the ACS
//   0x10E  2     compressed files: length of the fixed part
//   0x110  30n   key-segment blocks
//
// Key-segment block (30 bytes at 0x110 + 30 i); "first" fields matter in a key's first block:
//   +0x00  2     0; 0xFF00 for a supplemental index
//   +0x02  2     first: root index page
//   +0x04  2     first: high word of the entry count (0 on every file seen)
//   +0x06  2     first: number of index entries (distinct values for duplicate keys)
//   +0x08  2     key flags (keys.h kKey*; 0x4000 key-only)
//   +0x0A  2     first: key length
//   +0x0C  2     first: index entry size E = key length + 8 (+ 12 with duplicates)
//   +0x0E  2     first: most entries per index page, (P - 12) / E
//   +0x10  2     first: fewest entries per index page, half of that
//   +0x12  2     first, duplicate keys: offset in the slot of the key's 8-byte pair
//   +0x14  2     segment position, 0-based
//   +0x16  2     segment length
//   +0x1C  1     extended type
//   +0x1D  1     null value
//
// Page header (every page but page 0):
//   0x00   4     hl: page number (only the low word is checked; high word 0xFF00 on
//                supplemental-index pages)
//   0x04   2     bit 15: data page; bits 0..14 usage counter
//
// Data page: slots of L bytes from 0x06, (P - 6) / L of them. Slot:
//   fixed part (FCR 0x16) | variable pointer (4, variable files) | blanks stripped (2,
//   uncompressed files with blank truncation) | 8-byte pair per duplicate key at +0x12.
//   Compressed files: variable pointer (4) | marker 0x01 | pairs.
//   Deleted slot: hl address of the next deleted slot, then zeros.
//   Duplicate pair: hl previous record, hl next record (FFFFFFFF at the ends; all zero
//   when the record is not in that key).
//
// Variable page:
//   0x06   4     hl: next page of the free-space list; FFFFFFFF off the list, 00FFFFFF last
//   0x0A   2     number of fragments k
//   0x0C   ...   fragment data
//   P-2-2i 2     fragment i's offset (bits 0..14); bit 15: it starts with a 4-byte pointer
//                to the next fragment; 0xFFFF: freed
//   P-2-2k 2     end entry: where the next fragment would start
// Variable pointer (4 bytes): page bits 16-23, page bits 0-7, page bits 8-15, fragment.
//
// Index page:
//   0x06   2     number of entries n
//   0x08   4     hl link A: FFFFFFFF on leaves; the rightmost child on interior pages
//   0x0C   4     hl link B: FFFFFFFF on leaves (0 on an empty root); the leftmost child
//   0x10   nE    entries: key | hl record (first of the chain) | hl last of the chain
//                (duplicate keys) | hl link (leaf: FFFFFFFF, 0 on the last entry;
//                interior: the child after this entry, 0 on the last). A full page drops
//                the last entry's link.
//
// ACS page (page 1 when FCR 0x10C is 1): after the header, 0xAC, 8-byte name, 256-byte map.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

namespace native_format {

constexpr uint32_t kNone = 0xFFFFFFFF;
// Record addresses are 32-bit byte offsets: a file ends before 4 GB.
constexpr uint64_t kMaxFileBytes = 0xFFFFFFFF;
// The deepest 5.x index the reader follows (the checked walk and the seek alike).
constexpr size_t kMaxIndexDepth = 32;

// Page 0.
constexpr size_t kFcrFormat = 0x06;
constexpr size_t kFcrPageSize = 0x08;
constexpr size_t kFcrFreePages = 0x0C;
constexpr size_t kFcrDeleted = 0x10;
constexpr size_t kFcrKeys = 0x14;
constexpr size_t kFcrLogical = 0x16;
constexpr size_t kFcrPhysical = 0x18;
constexpr size_t kFcrRecords = 0x1A;
constexpr size_t kFcrLastDataPage = 0x20;
constexpr size_t kFcrExtension = 0x24;
constexpr size_t kFcrPages = 0x26;
constexpr size_t kFcrLastFree = 0x2A;
constexpr size_t kFcrTransaction = 0x2C;
constexpr size_t kFcrOwnerMode = 0x37;
constexpr size_t kFcrVariable = 0x38;
constexpr size_t kFcrVarListEmpty = 0x39;
constexpr size_t kFcrVarList = 0x3A;
constexpr size_t kFcrAcsName = 0x3C;
constexpr size_t kFcrVersion = 0x4A;
constexpr size_t kFcrPrealloc = 0x48;
constexpr size_t kFcrFileFlags = 0x106;
constexpr size_t kFcrThreshold = 0x108;
constexpr size_t kFcrHasAcs = 0x10C;
constexpr size_t kFcrFixedPart = 0x10E;
constexpr size_t kFcrKeyTable = 0x110;

constexpr uint16_t kFormatPlain = 0x0300;
constexpr uint16_t kFormatExtended = 0x0400;
constexpr uint16_t kFormatCompressed = 0x0500;
constexpr uint16_t kFormatEncrypted = 0xFB00;
constexpr uint16_t kFormatOwner = 0xFC00;
constexpr uint16_t kFormatOwnerName = 0xFD00;
constexpr uint8_t kOwnerEncrypted = 0x02;
constexpr uint8_t kVariableTruncating = 0xFD;

// File flags page 0 may carry (0x106): keys.h's kFile* and the variable pages' free-space
// threshold (bits 6-7: 10, 20 or 30 %). Any other bit is refused.
constexpr uint16_t kFileThresholdBits = 0x00C0;
constexpr uint16_t kFileKnownBits = 0x001F | kFileThresholdBits;

// Key-segment blocks.
constexpr size_t kKeyBlockSize = 30;
constexpr size_t kKeySupplemental = 0x00;
constexpr size_t kKeyRoot = 0x02;
constexpr size_t kKeyEntriesHigh = 0x04;
constexpr size_t kKeyEntries = 0x06;
constexpr size_t kKeyFlags = 0x08;
constexpr size_t kKeyLength = 0x0A;
constexpr size_t kKeyEntrySize = 0x0C;
constexpr size_t kKeyMaxEntries = 0x0E;
constexpr size_t kKeyMinEntries = 0x10;
constexpr size_t kKeyPairOffset = 0x12;
constexpr size_t kKeyPosition = 0x14;
constexpr size_t kKeySegmentLength = 0x16;
constexpr size_t kKeyType = 0x1C;
constexpr size_t kKeyNull = 0x1D;
constexpr uint16_t kSupplementalMark = 0xFF00;
constexpr uint16_t kKeyFlagKeyOnly = 0x4000;

// Page header.
constexpr size_t kPageHeader = 6;
constexpr size_t kPageUsage = 0x04;
constexpr uint16_t kDataPageBit = 0x8000;

// Slots.
constexpr size_t kPairSize = 8;
constexpr size_t kPointerSize = 4;
constexpr size_t kBlankCountSize = 2;
constexpr uint8_t kCompressedMarker = 0x01;

// Variable pages.
constexpr size_t kVarNext = 0x06;
constexpr size_t kVarCount = 0x0A;
constexpr size_t kVarData = 0x0C;
constexpr uint16_t kFragmentChained = 0x8000;
constexpr uint16_t kFragmentFreed = 0xFFFF;
constexpr uint32_t kVarListLast = 0x00FFFFFF;

// Index pages.
constexpr size_t kIndexCount = 0x06;
constexpr size_t kIndexLinkA = 0x08;
constexpr size_t kIndexLinkB = 0x0C;
constexpr size_t kIndexEntries = 0x10;

// ACS page.
constexpr size_t kAcsBlock = kPageHeader;

// Free-page list: the next free page at this offset of a free page.
constexpr size_t kFreeNext = 0x08;

// A variable pointer: page and fragment.
struct VarPointer {
    uint32_t page;
    uint8_t fragment;
};
inline VarPointer get_var_pointer(const uint8_t* p) {
    return {static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[1], p[3]};
}
inline void put_var_pointer(uint8_t* p, VarPointer v) {
    p[0] = static_cast<uint8_t>(v.page >> 16);
    p[1] = static_cast<uint8_t>(v.page);
    p[2] = static_cast<uint8_t>(v.page >> 8);
    p[3] = v.fragment;
}
inline bool is_none_pointer(const uint8_t* p) {
    return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF;
}

}  // namespace native_format
