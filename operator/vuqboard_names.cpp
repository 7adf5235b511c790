// The names vuqboard gives to what it keeps beside a board: the dated backups of the header
// history, and the rule that tells a backup's name from any other file's.
//
// A backup of PEVMHS.DAT (as the history is spelt on disk) is named
//   PEVMHS.DAT.YYYY-MM-DD-HHMM.bak        the first of a minute
//   PEVMHS.DAT.YYYY-MM-DD-HHMM-N.bak      the Nth, N = 2 .. kVqbBackupsPerMinute
// so that names sort by time when their stamps are compared, then by N.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "operator/vuqboard.h"
#include "platform/cp437.h"

namespace {

bool digits(const std::string& s, size_t at, size_t n) {
    if (at + n > s.size()) return false;
    for (size_t i = at; i < at + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// The length of the valid UTF-8 sequence of two or more bytes at s[i] (no overlong form, no
// surrogate, nothing past U+10FFFF), or 0.
size_t utf8_length(const std::string& s, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char b = at(0);
    const size_t n = b >= 0xC2 && b <= 0xDF   ? 2
                     : b >= 0xE0 && b <= 0xEF ? 3
                     : b >= 0xF0 && b <= 0xF4 ? 4
                                              : 0;
    // The second byte's range: narrower after E0 (overlong), ED (surrogates), F0 (overlong)
    // and F4 (past U+10FFFF).
    const unsigned char low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    if (n == 0 || i + n > s.size() || at(1) < low || at(1) > high) return 0;
    for (size_t k = 2; k < n; ++k)
        if (at(k) < 0x80 || at(k) > 0xBF) return 0;
    return n;
}

}  // namespace

std::string vqb_backup_name(const std::string& history, const std::string& stamp, int n) {
    std::string name = history + "." + stamp;
    if (n > 1) name.append("-").append(std::to_string(n));
    return name.append(".bak");
}

bool vqb_parse_backup_name(const std::string& history, const std::string& name,
                           std::string& stamp, int& n) {
    // HISTORY "." YYYY-MM-DD-HHMM [ "-" N ] ".bak"
    const size_t at = history.size() + 1;
    if (name.size() < at + kVqbStampLength + 4 || name.compare(0, history.size(), history) != 0 ||
        name[history.size()] != '.' || name.compare(name.size() - 4, 4, ".bak") != 0)
        return false;
    if (!digits(name, at, 4) || name[at + 4] != '-' || !digits(name, at + 5, 2) ||
        name[at + 7] != '-' || !digits(name, at + 8, 2) || name[at + 10] != '-' ||
        !digits(name, at + 11, 4))
        return false;
    const size_t end = name.size() - 4;  // where ".bak" starts
    size_t i = at + kVqbStampLength;
    n = 1;
    if (i != end) {
        if (name[i] != '-' || end - i < 2 || end - i > 3 || !digits(name, i + 1, end - i - 1) ||
            name[i + 1] == '0')
            return false;
        n = std::atoi(name.substr(i + 1, end - i - 1).c_str());
        if (n < 2 || n > kVqbBackupsPerMinute) return false;
    }
    stamp = name.substr(at, kVqbStampLength);
    return true;
}

bool vqb_backup_names(const std::string& history, std::vector<std::string>& names,
                      std::string& error) {
    names.clear();
    DIR* d = ::opendir(".");
    if (!d) {
        error = std::string("the directory cannot be read: ") + vqb_errno_text();
        return false;
    }
    struct Named {
        std::string name, stamp;
        int n;
    };
    std::vector<Named> found;
    while (const dirent* e = ::readdir(d)) {
        std::string stamp;
        int n = 0;
        if (vqb_parse_backup_name(history, e->d_name, stamp, n))
            found.push_back({e->d_name, stamp, n});
    }
    ::closedir(d);
    std::sort(found.begin(), found.end(), [](const Named& a, const Named& b) {
        return a.stamp != b.stamp ? a.stamp > b.stamp : a.n > b.n;
    });
    for (Named& f : found) names.push_back(std::move(f.name));
    return true;
}

std::string vqb_json_quote(const std::string& s, VqbCharset charset) {
    std::string q = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': q += "\\\""; break;
            case '\\': q += "\\\\"; break;
            case '\n': q += "\\n"; break;
            case '\r': q += "\\r"; break;
            case '\t': q += "\\t"; break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", u);
                    q += esc;
                } else if (u < 0x80) {
                    q += c;
                } else if (const size_t n = charset == VqbCharset::kUtf8 ? utf8_length(s, i) : 0) {
                    q.append(s, i, n);
                    i += n - 1;
                } else {
                    // Board files hold CP437 bytes: a byte above 0x7F is its glyph in UTF-8,
                    // as the report prints it, so the text stays valid JSON.
                    char glyph[4];
                    q.append(glyph, static_cast<size_t>(present_cp437_utf8(u, glyph)));
                }
        }
    }
    return q + "\"";
}

std::string vqb_utf8(const std::string& s, VqbCharset charset) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const auto u = static_cast<unsigned char>(s[i]);
        if (u >= 0x20 && u < 0x7F) {
            out += s[i];
        } else if (const size_t n =
                       u >= 0x80 && charset == VqbCharset::kUtf8 ? utf8_length(s, i) : 0) {
            out.append(s, i, n);
            i += n - 1;
        } else {
            char glyph[4];
            out.append(glyph, static_cast<size_t>(present_cp437_utf8(u, glyph)));
        }
    }
    return out;
}
