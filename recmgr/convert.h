// Whole-file operations of the record manager's C++ interface, for the operator's programs:
// which format a data file is in, converting between our format and the native 5.x format,
// and creating an empty native file.
//
// A conversion keeps every record in the same physical order and every key's order, with
// duplicates in their order; the target is written aside, synced and renamed over TARGET,
// so a failure leaves TARGET as it was. Memory stays bounded whatever the file's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class RecmgrFormat { kOwn, kNative };

// Paths are found as the record manager finds them (recmgr_resolve: any letter case, links
// followed to their targets); recmgr_format_of, recmgr_convert and recmgr_create_native
// refuse a name with two or more spellings in its folder with 11, `why` naming them.
//
// The format of the data file at `path`: 0 with `format` set; 12 missing; 30 neither ours
// nor a native 5.x file, or not a regular file (`why` says what it is when known).
int recmgr_format_of(const std::string& path, RecmgrFormat& format, std::string& why);

// Writes TARGET, in format `to`, with the records and keys of SOURCE (either format). The
// source is only read. Statuses as the record manager's (12, 30, 2, 18, 46, 85), with `why`
// naming what failed.
int recmgr_convert(const std::string& source, const std::string& target, RecmgrFormat to,
                   std::string& why);

// Creates an empty native file from a Create buffer (keys_parse_create's rules). Without
// `overwrite` an existing file gives 59; a name that stands for something other than a
// regular file gives 11 (`why` says what it is). A file it replaces keeps its owner, group
// and mode (25 when they cannot be given).
int recmgr_create_native(const std::string& path, const uint8_t* spec, uint16_t length,
                         bool overwrite, std::string& why);

// The Create buffer that describes the data file at `path` (either format), with what Stat
// does not give: the number of pages preallocated (offset 14, with file flag 0x0004). The
// file is only read. Statuses as recmgr_format_of's, 2 for a damaged file (`why` says so).
int recmgr_description(const std::string& path, std::vector<uint8_t>& create, std::string& why);

// Every file the record manager may make beside the data file at `path` while it works on it
// (its change log, SQLite's side files, a native file's shadow and the shadow's own, the file
// being written back or created), as absolute names, for a program that removes a data file
// it made together with whatever it left.
std::vector<std::string> recmgr_side_files(const std::string& path);

// Lets SQLite read the data files this process opens from now on through a read-only memory
// map of the whole file (base/filemap.h) instead of copying every page into its cache: the
// pages are the system's page cache, shared, and the process's own memory stays small. For a
// program that reads whole files; call it before the first file is opened (false after).
bool recmgr_map_reads();
