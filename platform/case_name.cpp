// The one letter-case rule (case_name.h): each part of a path looked up in its folder.
#include "platform/case_name.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>

namespace {

// ASCII letters folded; other bytes as they are (DOS folded no others in file names).
char fold(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_nocase(const char* a, const std::string& b) {
    size_t i = 0;
    for (; a[i] && i < b.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return a[i] == 0 && i == b.size();
}

// Every entry of `folder` ("" for the current directory) that is `part` but for letter
// case, in byte order. A folder that cannot be listed gives `part` when it exists.
std::vector<std::string> spellings_of(const std::string& folder, const std::string& part) {
    const std::string dir = folder.empty() ? "." : folder;
    std::vector<std::string> found;
    DIR* d = opendir(dir.c_str());
    if (!d) {
        if (access((dir + "/" + part).c_str(), F_OK) == 0) found.push_back(part);
        return found;
    }
    while (const dirent* ent = readdir(d))
        if (same_nocase(ent->d_name, part)) found.emplace_back(ent->d_name);
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

CaseMatch platform_case_match(const std::string& rest) {
    CaseMatch m;
    std::string& path = m.path;
    if (!rest.empty() && rest[0] == '/') path = "/";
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
        if (matching && part != "." && part != "..") {
            const std::vector<std::string> all = spellings_of(path, part);
            if (all.size() > 1) {
                for (const std::string& s : all) m.spellings.push_back(path + s);
                matching = false;
            } else if (all.empty()) {
                matching = false;
            } else {
                found = all[0];
            }
        }
        path += found;
        if (!last) path += '/';
    }
    return m;
}

std::string platform_case_list(const std::vector<std::string>& spellings) {
    std::string list;
    for (size_t i = 0; i < spellings.size(); ++i) {
        if (i > 0) list += i + 1 == spellings.size() ? " and " : ", ";
        list += spellings[i];
    }
    return list;
}

std::string platform_case_refusal(const std::vector<std::string>& spellings) {
    return platform_case_list(spellings) +
           " differ only in letter case; rename or remove all but one of them";
}
