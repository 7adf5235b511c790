// The record-manager calls of each command, in order: file, code, key number, data length
// and the key values sent, against a scripted record manager (what no transcript shows).
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "btrieve/fake_recmgr.h"
#include "tool/records.h"
#include "tool/tool.h"
#include "util/date.h"

namespace {

// A message record as Get Direct returns it: history key, name, date and flags.
std::vector<uint8_t> message(uint32_t history_key, const char* name, PackedDate date, uint16_t flags) {
    // The buffer starts zeroed and ends one byte into the text, so the name is followed by NULs
    // although its terminator is not copied, and the text reads as an empty string.
    std::vector<uint8_t> r(kMessageText + 1, 0);
    le_put32(r.data(), history_key);
    std::memcpy(r.data() + kMessageName, name, std::strlen(name));
    le_put16(r.data() + kMessageDate, date);
    le_put16(r.data() + kMessageFlags, flags);
    return r;
}

std::string hex(const std::vector<uint8_t>& bytes, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n && i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        s += b;
    }
    return s;
}

struct Script {
    // Status answered, by file and code, in turn; 0 once a list is used up.
    std::map<std::pair<std::string, uint16_t>, std::vector<int16_t>> statuses;
    // Records answered to Get Direct, by file, in turn.
    std::map<std::string, std::vector<std::vector<uint8_t>>> records;
};

// Runs `option` through the command path against the script; returns one line per call.
std::vector<std::string> trace(const char* option, Script script) {
    FakeRecordManager fake;
    // 34 is the whole of key 2, 30 + 2 + 2 bytes, which the Get Greater lines print.
    fake.key_peek = 34;
    fake.install();
    const std::vector<uint8_t> keys = FakeRecordManager::describe(0, {{4}, {30}, {30, 2, 2}});
    std::map<FarAddress, std::string> names;  // position block -> file name, from the Opens
    // Calls carry a position block, not a name, so the Opens recorded so far are scanned again at
    // each lookup; a later Open of the same block replaces the name.
    auto name_of = [&](const FakeCall& c) {
        for (const FakeCall& o : fake.calls)
            if (o.op == BTV_OPEN) names[o.fcb] = o.key_text;
        return names[c.fcb];
    };
    fake.reply = [&](const FakeCall& c) {
        if (c.op == BTV_STAT) return FakeReply{0, keys, -1, {}};
        // Each record gets position 1, so the scripted records are told apart by their turn and
        // not by their position.
        if (c.op == BTV_GET_POSITION) return FakeReply{0, {1, 0, 0, 0}, -1, {}};
        const std::string file = name_of(c);
        if (c.op == BTV_GET_DIRECT) {
            std::vector<std::vector<uint8_t>>& queue = script.records[file];
            // A Get Direct with no record left in the script gets status 43 and no data, so a
            // surplus read doesn't pass for a good one.
            if (queue.empty()) return FakeReply{43, {}, 0, {}};
            FakeReply r{0, queue.front(), -1, {}};
            queue.erase(queue.begin());
            return r;
        }
        // The queue is picked by file and code alone: the key number and key value sent don't
        // affect the answer and show only in the trace.
        std::vector<int16_t>& queue = script.statuses[{file, c.op}];
        if (queue.empty()) return FakeReply{};
        const int16_t status = queue.front();
        queue.erase(queue.begin());
        return FakeReply{status, {}, 0, {}};
    };
    EXPECT_EQ(tool_run(option), 1);
    std::vector<std::string> out;
    for (const FakeCall& c : fake.calls) {
        std::string line = name_of(c) + " " + std::to_string(c.op) + " k" + std::to_string(c.key_number) + " " +
                           std::to_string(c.length);
        if (c.op == BTV_GET_EQUAL) line += " " + hex(c.key_in, 4);
        if (c.op == BTV_GET_GREATER + BTV_KEY_ONLY) line += " " + hex(c.key_in, 34);
        out.push_back(line);
    }
    // The lambda refers to keys, names and name_of, which are destroyed before fake is, so it is
    // dropped while they still exist.
    fake.reply = nullptr;
    return out;
}

// Each of the four files gets an Open (0) and then a Stat (15); the Closes (1) below come in the
// reverse order.
const std::vector<std::string> kOpens = {
    "pevmsg.dat 0 k0 16600", "pevmsg.dat 15 k0 665", "pevmhsm.dat 0 k0 16600", "pevmhsm.dat 15 k0 665",
    "pevmhs.dat 0 k0 338",   "pevmhs.dat 15 k0 665", "vuqmhs.dat 0 k0 338",    "vuqmhs.dat 15 k0 665",
};
const std::vector<std::string> kCloses = {"vuqmhs.dat 1 k0 0", "pevmhs.dat 1 k0 0", "pevmhsm.dat 1 k0 0",
                                          "pevmsg.dat 1 k0 0"};

// All four files are opened and closed whichever command runs, so a test lists just the calls
// between.
std::vector<std::string> framed(const std::vector<std::string>& job) {
    std::vector<std::string> all = kOpens;
    all.insert(all.end(), job.begin(), job.end());
    all.insert(all.end(), kCloses.begin(), kCloses.end());
    return all;
}

TEST(ToolCalls, GoWalksKeyTwoThenKeyZeroAndCopiesThroughTheHistory) {
    Script s;
    s.statuses[{"pevmsg.dat", 6}] = {0, 9};
    // One queue serves both walks: the lookup for the first PEVMSG.DAT message takes the 0, the
    // one for the PEVMHSM.DAT message takes the 4.
    s.statuses[{"pevmhs.dat", 5}] = {0, 4};
    s.records["pevmsg.dat"] = {message(0x44332211, "Ann", 0, kFlagHasHistory), message(7, "Ann", 0, 0)};
    // The flags are 0 here too, yet this message is looked up: the PEVMHSM.DAT pass doesn't depend
    // on kFlagHasHistory.
    s.records["pevmhsm.dat"] = {message(0x55, "Ann", 0, 0)};
    s.statuses[{"pevmhsm.dat", 6}] = {9};
    // History key 0x44332211 is stored low byte first, so the lookup sends 11223344; in the same
    // way 0x55 becomes 55000000.
    EXPECT_EQ(trace("/GO", s), framed({
                                   "pevmsg.dat 62 k2 16600",
                                   "pevmsg.dat 22 k0 4",
                                   "pevmsg.dat 23 k2 16600",
                                   "pevmhs.dat 5 k0 338 11223344",
                                   "vuqmhs.dat 2 k0 338",
                                   "pevmsg.dat 6 k2 16600",
                                   "pevmsg.dat 22 k0 4",
                                   "pevmsg.dat 23 k2 16600",  // no flag: not looked up
                                   "pevmsg.dat 6 k2 16600",
                                   "pevmhsm.dat 62 k0 16600",
                                   "pevmhsm.dat 22 k0 4",
                                   "pevmhsm.dat 23 k0 16600",
                                   "pevmhs.dat 5 k0 338 55000000",  // not found: no insert
                                   "pevmhsm.dat 6 k0 16600",
                               }));
}

TEST(ToolCalls, CompareWalksTheHistoryAndLooksEachEntryUpInTheCleanCopy) {
    Script s;
    std::vector<uint8_t> entry(kHeaderLength, 0);
    le_put32(entry.data(), 0x0A0B0C0D);
    s.records["pevmhs.dat"] = {entry};
    s.statuses[{"vuqmhs.dat", 5}] = {4};
    s.statuses[{"pevmhs.dat", 6}] = {9};
    EXPECT_EQ(trace("/COMPARE", s), framed({
                                        "pevmhs.dat 62 k0 338",
                                        "pevmhs.dat 22 k0 4",
                                        "pevmhs.dat 23 k0 338",
                                        "vuqmhs.dat 5 k0 338 0d0c0b0a",
                                        "pevmhs.dat 6 k0 338",
                                    }));
}

TEST(ToolCalls, TimeStepsPastAnOldRecordAndSkipsPastAYoungOne) {
    const PackedDate today = date_today();
    const PackedDate old = date_from_day_number(static_cast<DayNumber>(date_day_number(today) - 31));
    Script s;
    s.records["pevmsg.dat"] = {message(1, "Bob", old, 0), message(2, "Bob", today, 0)};
    // No status is scripted for code 6, so the step past the old message succeeds; the 9 ends the
    // walk at the skip.
    s.statuses[{"pevmsg.dat", 58}] = {9};
    // The name fills its 30 bytes as 3 + 27, and the two 2-byte segments after it are all 0xFF, so
    // that Get Greater lands beyond Bob's messages instead of on his next one.
    const std::string skip = "426f62" + std::string(27 * 2, '0') + "ffffffff";  // "Bob", NULs, 0xFF x 4
    EXPECT_EQ(trace("/TIME", s), framed({
                                     "pevmsg.dat 62 k2 16600",
                                     "pevmsg.dat 22 k0 4",
                                     "pevmsg.dat 23 k2 16600",
                                     "pevmsg.dat 6 k2 16600",
                                     "pevmsg.dat 22 k0 4",
                                     "pevmsg.dat 23 k2 16600",
                                     "pevmsg.dat 58 k2 16600 " + skip,
                                 }));
}

TEST(ToolCalls, IndexOnlyStepsAlongKeyTwo) {
    Script s;
    // The walk sees two entries: the first call takes one, the first Get Next the other, and the
    // second Get Next ends it. No records are scripted, since none is read.
    s.statuses[{"pevmsg.dat", 6}] = {0, 9};
    EXPECT_EQ(trace("/INDEX", s), framed({"pevmsg.dat 62 k2 16600", "pevmsg.dat 6 k2 16600", "pevmsg.dat 6 k2 16600"}));
}

}  // namespace
