// The snapshot's saved state: kept members go back to their values at the snapshot, as often as
// it is restored; a kept trace is cut back to its length then, with its last entry (which may
// have been still open) as it was, and after entries left its front only what came later goes.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/scheduler.hpp"
#include "core/state_keeper.hpp"
#include "core/timer.hpp"

namespace {

using zsim::StateKeeper;

TEST(StateKeeper, KeptMembersGoBackEachTimeItIsRestored) {
    int count = 3;
    std::string name = "one";
    std::vector<int> values{1, 2};
    zsim::Scheduler sched;
    zsim::Timer timer(sched);
    int fired = 0;
    timer.after(10, [&fired] { ++fired; });
    StateKeeper k;
    k.keep(count, name, values, timer);
    k.keep(sched);
    for (int round = 0; round < 2; ++round) {
        count = 4;
        name = "two";
        values.push_back(3);
        sched.runUntil(20);
        EXPECT_EQ(fired, round + 1);
        EXPECT_FALSE(timer.pending());
        k.restore();
        EXPECT_EQ(count, 3);
        EXPECT_EQ(name, "one");
        EXPECT_EQ(values, (std::vector<int>{1, 2}));
        EXPECT_EQ(sched.now(), 0u);
        EXPECT_TRUE(timer.pending()) << "the timer's expiry did not come back with the queue";
    }
}

struct Entry {
    int id;
    std::string text;
    bool operator==(const Entry&) const = default;
};

TEST(StateKeeper, ATraceIsCutBackToItsLengthWithItsOpenEntryAsItWas) {
    std::deque<Entry> trace{{1, "a"}, {2, "b"}};
    uint64_t removed = 0;
    StateKeeper k;
    k.keepLog(trace, removed);
    const std::deque<Entry> atSnapshot = trace;

    trace.back().text += "+";  // the open entry goes on
    trace.push_back({3, "c"});
    k.restore();
    EXPECT_EQ(trace, atSnapshot);

    trace.push_back({3, "c"});
    k.restore();
    k.restore();
    EXPECT_EQ(trace, atSnapshot) << "a second restore";

    // The owner's limit took the first entry away since: the later ones go, the rest stays.
    trace.push_back({3, "c"});
    trace.push_back({4, "d"});
    trace.pop_front();
    ++removed;
    k.restore();
    EXPECT_EQ(trace, (std::deque<Entry>{{2, "b"}}));
}

TEST(StateKeeper, ATraceThatWasEmptyIsEmptyAgain) {
    std::vector<Entry> trace;
    StateKeeper k;
    k.keepLog(trace);
    trace.push_back({1, "a"});
    k.restore();
    EXPECT_TRUE(trace.empty());
}

}  // namespace
