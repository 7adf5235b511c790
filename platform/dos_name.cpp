// File names matched as DOS matched them: a name differing only in letter case finds the file.
#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/host.h"

namespace {

// ASCII letters folded; other bytes as they are (DOS folded no others in file names).
char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_nocase(const char* a, const std::string& b) {
    size_t i = 0;
    for (; a[i] && i < b.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return a[i] == 0 && i == b.size();
}

// The entry of `folder` ("" for the current directory) named `part` but for letter case:
// `part` itself when it exists as written, else the first such entry in byte order, else
// false.
bool match_part(const std::string& folder, const std::string& part, std::string* found) {
    const std::string dir = folder.empty() ? "." : folder;
    if (access((dir + "/" + part).c_str(), F_OK) == 0) {
        *found = part;
        return true;
    }
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool any = false;
    while (const dirent* ent = readdir(d)) {
        if (!same_nocase(ent->d_name, part)) continue;
        if (!any || std::strcmp(ent->d_name, found->c_str()) < 0) *found = ent->d_name;
        any = true;
    }
    closedir(d);
    return any;
}

}  // namespace

bool platform_dos_name(const char* name, char* out, size_t size) {
    if (size == 0) return false;
    out[0] = 0;
    if (!name) return false;
    std::string rest = name;
    for (char& c : rest)
        if (c == '\\') c = '/';
    std::string path = !rest.empty() && rest[0] == '/' ? "/" : "";
    bool matching = true;  // parts after one that matched nothing are kept as written
    size_t at = 0;
    while (at <= rest.size()) {
        size_t slash = rest.find('/', at);
        if (slash == std::string::npos) slash = rest.size();
        const std::string part = rest.substr(at, slash - at);
        const bool last = slash == rest.size();
        at = slash + 1;
        if (part.empty()) continue;
        std::string found = part;
        if (matching && part != "." && part != "..") matching = match_part(path, part, &found);
        path += found;
        if (!last) path += '/';
    }
    if (path.size() + 1 > size) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}
