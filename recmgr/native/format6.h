// Native 6.0 data files (version word 0x0600 or 0xFA00): the page layouts as offsets and widths.
//
// All values little-endian; "hl" = high 16-bit word first (hilo_get32, platform/bytes.h).
// The file is a run of physical pages of P bytes. Structures name LOGICAL pages; the page
// allocation table (PAT) maps each logical page to a physical one. Logical page 0 is the
// file control record (FCR). Record addresses are logical page x P + the slot's offset.
//
// Physical pages 0 and 1: two FCR copies. A copy is valid when it starts "FC" 00 00, has P at
// 0x08 and a nonzero key count; the current copy is the valid one with the higher usage
// counter. The other copy (older, or never written: zeros but "FC", P and 0x0600) is ignored.
//
// FCR (the current copy):
//   OFFSET WIDTH MEANING
//   0x00   4     "FC" 00 00
//   0x04   2     usage counter of this copy
//   0x08   2     page size P (512..4096, a multiple of 512; 1536 and 2560 are normal)
//   0x14   2     number of keys
//   0x16   2     logical record length (fixed part; 0 in compressed files)
//   0x18   2     slot length L
//   0x1A   4     hl: number of records
//   0x26   4     hl: highest logical page in use + 1
//   0x3C   8     ACS name
//   0x4A   2     version word: 0x0600 or 0xFA00 (no layout difference); others refused
//   0x76   1     number of keys again
//   0x77   1     number of key-segment blocks
//   0x78   2     FCR offset of the key-offset table: u16 per key, its first block's offset
//   0x98   4     hl: logical page of an 'E' page, FFFFFFFF none ('E' pages: refused)
//   0x9C   4     hl: address of the first deleted slot, FFFFFFFF none
//   0x106  2     file flags (keys.h kFile*): 0, 0x0001 variable, 0x0009 variable + compressed
//   0x10C  2     1 when the file has an ACS page
//   0x10E  2     compressed files: length of the expanded record's fixed part
//   0x110  30s   key-segment blocks
//
// Key-segment block (30 bytes); "first" = the key's first block:
//   +0x00  2     first: 0x80 + key number in byte +0x01; 0 in later blocks
//   +0x02  2     first: root index page (logical)
//   +0x04  4     first: hl number of index entries (distinct values of a duplicate key)
//   +0x08  2     key flags (keys.h kKey*); 0x0080 supplemental and 0x4000 key-only refused
//   +0x0A  2     first: key length
//   +0x0C  2     first: entry size E = key length + 8, or + 12 with duplicates
//   +0x12  2     first, duplicate keys: slot offset of the key's 8-byte pair
//   +0x14  2     segment position: uncompressed files, an offset in the slot (record
//                offset + 2); compressed files, an offset in the expanded record
//   +0x16  2     segment length
//   +0x18  2     first: 0x0080 + key number
//   +0x1A  2     ACS number of an ACS segment: 1 (another one is refused)
//   +0x1C  1     extended type
//   +0x1D  1     null value
//
// PAT pages: pair k (k = 0, 1, ...) at physical pages 2 + k(N + 2) and 3 + k(N + 2), with
// N = (P - 8) / 4 entries a page; each pair's current copy is the one with the higher counter
// not above the FCR's. PAT pages are not mapped through the PAT.
//   0x00   2     "PP"
//   0x02   2     sequence number k + 1
//   0x04   2     usage counter (the FCR counter it was written with)
//   0x08+4i 4    logical page kN + i + 1: byte 0 = 0, byte 1 = page type, u16 at 2 = physical page
// Page types: 0 not in use, 'A' ACS, 'D' data, 'E' unknown (refused), 'V' variable,
// 0x80 + k index page of key k.
//
// Every mapped page starts with: byte 0 = 0, byte 1 = its type, u16 at 2 = its logical page,
// u16 at 4 = a usage counter (bit 15 on data pages).
//
// Data page: slots of L bytes from 0x06, (P - 6) / L of them.
//   uncompressed slot: u16 record counter (nonzero when live) | the record (0x16 bytes) |
//     variable files: 4-byte pointer to the first fragment | 8-byte pairs of duplicate keys
//   compressed slot: 4-byte pointer to the image's first fragment | 0x01 marker | u16
//     counter | 8-byte pairs
//   deleted slot: hl address of the next deleted slot at slot offset 2 (uncompressed) or 0
//     (compressed), FFFFFFFF at the end; the rest zero. New pages put every slot on the chain.
//   duplicate pair: hl previous, hl next record of the chain (FFFFFFFF at the ends).
//
// Variable page ('V'):
//   0x06   4     free-space list link
//   0x0A   2     number of fragments k
//   0x0C   ...   fragment data; every fragment starts with a 4-byte pointer to the next
//                fragment of its chain (FFFFFFFF: the last), then its data
//   P-2-2i 2     offset of fragment i; 0xFFFF freed
//   P-2-2k 2     end entry: a fragment runs to the next entry that is not 0xFFFF
// Fragment pointer: logical page bits 16-23, bits 0-7, bits 8-15, fragment number (the high
//   bytes' order is unconfirmed, so a variable page at logical 256 or above is refused).
//
// Index page (0x80 + k):
//   0x06   2     number of entries n
//   0x08   4     link A: FFFFFFFF on leaves; interior: the rightmost child, 00 tt pp pp
//                (tt = 0x80 + k, pp = logical page u16)
//   0x0C   4     link B: FFFFFFFF on leaves; interior: the leftmost child, same form
//   0x10   nE    entries: key | hl record (first of the chain) | hl last of the chain
//                (duplicates) | link: the child after this entry (00 tt pp pp), 0 on the
//                last entry; leaves FFFFFFFF, 0 on the last
//   A page reads child B, entry 0, child 0, entry 1, ..., entry n - 1, link A.
//
// ACS page ('A'): after the header, 0xAC, the 8-byte name, the 256-byte map.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"
#include "recmgr/native/format.h"

namespace native6_format {

constexpr uint32_t kNone = 0xFFFFFFFF;

constexpr uint16_t kVersion = 0x0600;
constexpr uint16_t kVersionNegated = 0xFA00;

// FCR.
constexpr size_t kFcrCounter = 0x04;
constexpr size_t kFcrPageSize = 0x08;
constexpr size_t kFcrKeys = 0x14;
constexpr size_t kFcrLogical = 0x16;
constexpr size_t kFcrSlot = 0x18;
constexpr size_t kFcrRecords = 0x1A;
constexpr size_t kFcrPages = 0x26;
constexpr size_t kFcrVersion = 0x4A;
constexpr size_t kFcrKeyCount = 0x76;
constexpr size_t kFcrBlockCount = 0x77;
constexpr size_t kFcrKeyOffsets = 0x78;
constexpr size_t kFcrEPage = 0x98;
constexpr size_t kFcrDeleted = 0x9C;
constexpr size_t kFcrFileFlags = 0x106;
constexpr size_t kFcrHasAcs = 0x10C;
constexpr size_t kFcrFixedPart = 0x10E;
constexpr size_t kFcrKeyTable = 0x110;

// Key-segment blocks.
constexpr size_t kKeyBlockSize = 30;
constexpr size_t kKeyMark = 0x01;
constexpr size_t kKeyRoot = 0x02;
constexpr size_t kKeyEntries = 0x04;
constexpr size_t kKeyFlags = 0x08;
constexpr size_t kKeyLength = 0x0A;
constexpr size_t kKeyEntrySize = 0x0C;
constexpr size_t kKeyPairOffset = 0x12;
constexpr size_t kKeyPosition = 0x14;
constexpr size_t kKeySegmentLength = 0x16;
constexpr size_t kKeyNumber = 0x18;
constexpr size_t kKeyAcsNumber = 0x1A;
constexpr size_t kKeyType = 0x1C;
constexpr size_t kKeyNull = 0x1D;
constexpr uint8_t kKeyMarkBase = 0x80;
constexpr uint16_t kKeyFlagSupplemental = 0x0080;
constexpr uint16_t kKeyFlagKeyOnly = 0x4000;

// PAT pages.
constexpr size_t kPatHeader = 8;
constexpr size_t kPatSequence = 0x02;
constexpr size_t kPatCounter = 0x04;
constexpr size_t kPatEntrySize = 4;
constexpr uint32_t kFirstPat = 2;

// Page types (PAT entry byte 1 and page byte 1).
constexpr uint8_t kTypeFree = 0x00;
constexpr uint8_t kTypeAcs = 0x41;
constexpr uint8_t kTypeData = 0x44;
constexpr uint8_t kTypeE = 0x45;
constexpr uint8_t kTypeVariable = 0x56;
constexpr uint8_t kTypeIndex = 0x80;  // + key number

// Page header.
constexpr size_t kPageType = 0x01;
constexpr size_t kPageLogical = 0x02;
constexpr size_t kPageHeader = 6;

// Slots.
constexpr size_t kSlotCounter = 0;     // uncompressed: u16
constexpr size_t kSlotRecord = 2;      // uncompressed: the record's fixed part
constexpr size_t kSlotMarker = 4;      // compressed: 0x01
constexpr size_t kCompressedSlot = 7;  // compressed: pointer, marker, counter
constexpr uint8_t kCompressedMarker = 0x01;
constexpr size_t kPairSize = 8;
constexpr size_t kPointerSize = 4;

// Variable pages.
constexpr size_t kVarCount = 0x0A;
constexpr size_t kVarData = 0x0C;
constexpr uint16_t kFragmentFreed = 0xFFFF;
constexpr uint32_t kMaxVariablePage = 255;  // the pointer's byte order is known below 256

// Index pages.
constexpr size_t kIndexCount = 0x06;
constexpr size_t kIndexLinkA = 0x08;
constexpr size_t kIndexLinkB = 0x0C;
constexpr size_t kIndexEntries = 0x10;

// ACS page.
constexpr size_t kAcsBlock = kPageHeader;
constexpr uint8_t kAcsSignature = 0xAC;

// A fragment pointer has the 5.x form (format.h), with logical page numbers.
using native_format::get_var_pointer;
using native_format::VarPointer;
inline bool is_none(const uint8_t* p) {
    return native_format::is_none_pointer(p);
}

// An index link, 00 tt pp pp: true with the logical page when it has that form for type tt.
inline bool get_index_link(const uint8_t* p, uint8_t type, uint32_t& page) {
    page = le_get16(p + 2);
    return p[0] == 0 && p[1] == type;
}

}  // namespace native6_format
