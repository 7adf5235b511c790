// The progress line: nothing when standard error is no terminal; on one, the first line only
// once a run is long, redrawn in place at most every interval, cleared at the end.
#include <gtest/gtest.h>

#include "operator/vuqboard.h"

namespace {

TEST(VuqboardProgress, ShowsCountsAndRateInPlaceAtMostEveryIntervalOnlyOnLongRuns) {
    std::string out;
    VqbProgress p;
    p.sink = &out;
    vqb_progress_start(p, true, 1000);
    vqb_progress_tick(p, 1000 + kVqbProgressDelayMs - 1, "/GO", 400, "messages", "12 entries copied");
    EXPECT_EQ(out, "");  // a short run shows nothing
    vqb_progress_tick(p, 1000 + kVqbProgressDelayMs, "/GO", 500, "messages", "12 entries copied");
    EXPECT_EQ(out, "\r/GO: 500 messages, 12 entries copied, 1000 messages/s");
    out.clear();
    vqb_progress_tick(p, 1000 + kVqbProgressDelayMs + kVqbProgressIntervalMs - 1, "/GO", 900, "messages");
    EXPECT_EQ(out, "");  // not yet due
    vqb_progress_tick(p, 1000 + kVqbProgressDelayMs + kVqbProgressIntervalMs, "/GO", 1500, "messages");
    // The shorter line blanks the rest of the longer one.
    EXPECT_EQ(out, "\r/GO: 1500 messages, 2000 messages/s" + std::string(18, ' '));
    out.clear();
    vqb_progress_end(p);
    EXPECT_EQ(out, "\r" + std::string(35, ' ') + "\r");
    out.clear();
    vqb_progress_end(p);
    EXPECT_EQ(out, "");  // nothing left to clear
}

TEST(VuqboardProgress, IsSilentWhenStandardErrorIsNoTerminal) {
    std::string out;
    VqbProgress p;
    p.sink = &out;
    vqb_progress_start(p, false, 0);
    for (int64_t t = 0; t < 10000; t += 100) vqb_progress_tick(p, t, "checking", static_cast<uint64_t>(t), "entries");
    vqb_progress_end(p);
    EXPECT_EQ(out, "");
}

}  // namespace
