// Key-0 values of messages and history entries, compared as the history's key 0 compares
// them, and /GO's verdict on an entry.
//
// /GO looks a message's entry up with Get Equal on key 0 of PEVMHS.DAT, the key value being
// the message record's first k bytes (k = the key's length); /COMPARE looks an entry up in
// VUQMHS.DAT with the entry's first k bytes. Two values name the same entry when the record
// manager's key encoding of them is equal (letter case folded where the key folds it), so
// the sets hold encodings, never raw bytes.
#include "operator/vuqboard.h"

namespace {

std::string encoded(const VqbKeys& keys, const uint8_t* raw) { return keys_encode(keys.history, 0, raw); }

}  // namespace

uint16_t vqb_key_length(const VqbKeys& keys) {
    return keys.history.keys.empty() ? 0 : keys.history.keys[0].length;
}

void vqb_keys_add(VqbKeys& keys, const uint8_t* record, int16_t selector) {
    if (keys.history.keys.empty()) return;
    std::string key = encoded(keys, record);
    if (tool_rebuild_selects(record, selector)) {
        keys.others.erase(key);
        keys.selected.insert(std::move(key));
    } else if (!keys.selected.count(key)) {
        keys.others.insert(std::move(key));
    }
}

VqbFate vqb_keys_fate(const VqbKeys& keys, const uint8_t* entry) {
    if (keys.history.keys.empty()) return VqbFate::kNoMessage;
    const std::string key = encoded(keys, entry);
    if (keys.selected.count(key)) return VqbFate::kKept;
    return keys.others.count(key) ? VqbFate::kNotFlagged : VqbFate::kNoMessage;
}
