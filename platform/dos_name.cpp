// File names matched as DOS matched them: a name differing only in letter case finds the file
// (the one rule of case_name.h).
#include <cstring>
#include <string>

#include "platform/case_name.h"
#include "platform/host.h"

bool platform_dos_name(const char* name, char* out, size_t size) {
    if (size == 0) return false;
    out[0] = 0;
    if (!name) return false;
    std::string rest = name;
    for (char& c : rest)
        if (c == '\\') c = '/';
    // A name with two spellings finds neither (case_name.h).
    const CaseMatch m = platform_case_match(rest);
    if (!m.spellings.empty()) return false;
    if (m.path.size() + 1 > size) return false;
    std::memcpy(out, m.path.c_str(), m.path.size() + 1);
    return true;
}
