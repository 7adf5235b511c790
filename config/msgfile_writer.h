// Tests and fuzz seeds only: writes message files in the reader's layout (see config/msgfile.h).
//
// The sections come in this order: a 4-byte filler, the language-name list, the message
// blocks, the offset array, the length table (for more than one language) and the variables
// block. `bytes()` returns the whole file; tests damage it with put_le16/put_le32.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

struct MsgFileImage {
    std::vector<std::string> names;               // file languages in order (NUL added)
    std::vector<std::vector<std::string>> texts;  // texts[n][k] as stored; "" = none
    int16_t languages = -1;                       // L as written; -1: names.size()

    // Where the writer put each section, filled by bytes().
    mutable uint32_t names_at = 0, lengths_at = 0, offsets_at = 0;

    std::string bytes() const {
        const int16_t l = languages >= 0 ? languages : static_cast<int16_t>(names.size());
        std::string out = "MSGF";
        names_at = static_cast<uint32_t>(out.size());
        for (const std::string& name : names) out += name + '\0';
        std::vector<uint32_t> offsets;
        for (const auto& message : texts) {
            offsets.push_back(static_cast<uint32_t>(out.size()));
            for (const std::string& text : message) out += text;
        }
        offsets.push_back(static_cast<uint32_t>(out.size()));
        offsets_at = static_cast<uint32_t>(out.size());
        for (uint32_t at : offsets) append_le32(out, at);
        lengths_at = static_cast<uint32_t>(out.size());
        if (l > 1)
            for (const auto& message : texts)
                for (int16_t k = 0; k < l; ++k)
                    append_le16(out, k < static_cast<int16_t>(message.size())
                                         ? static_cast<uint16_t>(message[k].size())
                                         : 0);
        append_le32(out, names_at);
        append_le32(out, lengths_at);
        append_le32(out, offsets_at);
        append_le16(out, static_cast<uint16_t>(l));
        append_le16(out, static_cast<uint16_t>(texts.size()));
        return out;
    }

    static void append_le16(std::string& out, uint16_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    }
    static void append_le32(std::string& out, uint32_t v) {
        append_le16(out, static_cast<uint16_t>(v & 0xFFFF));
        append_le16(out, static_cast<uint16_t>(v >> 16));
    }
};

// Overwrites the little-endian value at `at`.
inline void put_le16(std::string& bytes, size_t at, uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>(v >> 8);
}
inline void put_le32(std::string& bytes, size_t at, uint32_t v) {
    put_le16(bytes, at, static_cast<uint16_t>(v & 0xFFFF));
    put_le16(bytes, at + 2, static_cast<uint16_t>(v >> 16));
}

// Offsets of the variables block's fields from the end of the file.
constexpr size_t kVarNamesAt = 16, kVarLengthsAt = 12, kVarOffsetsAt = 8, kVarLanguages = 4,
                 kVarMessages = 2;

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A stored text: the characters and their NUL.
inline std::string stored(const std::string& text) { return text + '\0'; }
