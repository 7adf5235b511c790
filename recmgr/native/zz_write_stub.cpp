// TEMPORARY stub until the writer lands (not committed).
#include "recmgr/native/native.h"
// Refuses all writing of native files: begin, record, entry and finish each return status 2,
// touching neither the handle nor the disk.
struct NativeWriter {};
int native_write_begin(NativeWriterHandle&, const std::string&, const FileSpec&, uint32_t, const NativeHeader*, std::string& why) { why = "stub"; return 2; }
int native_write_record(NativeWriterHandle&, const uint8_t*, size_t) { return 2; }
int native_write_entry(NativeWriterHandle&, size_t, const uint8_t*, uint32_t) { return 2; }
// Leaves the caller's text as it was; begin alone sets one.
int native_write_finish(NativeWriterHandle&, std::string&) { return 2; }
void native_write_abort(NativeWriterHandle&) {}
