// The re-armable timer the models use on the scheduler: one expiry at a time.
#include <gtest/gtest.h>

#include <vector>

#include "core/scheduler.hpp"
#include "core/timer.hpp"

namespace zsim {
namespace {

TEST(CoreTimer, ArmingAgainReplacesTheExpiryAndCancelDropsIt) {
    Scheduler s;
    std::vector<std::pair<int, SimTime>> ran;
    Timer t(s);
    EXPECT_FALSE(t.pending());
    t.at(us(10), [&] { ran.push_back({1, s.now()}); });
    // Both arm calls come before the clock moves, so this expiry falls at 30 us. The run to 100 us
    // also passes 10 us, where a surviving first expiry would log {1, 10 us}.
    t.after(us(30), [&] { ran.push_back({2, s.now()}); });  // instead of the first
    EXPECT_TRUE(t.pending());
    s.runUntil(us(100));
    EXPECT_EQ(ran, (std::vector<std::pair<int, SimTime>>{{2, us(30)}}));
    EXPECT_FALSE(t.pending());

    t.after(us(5), [&] { ran.push_back({3, s.now()}); });
    t.cancel();
    EXPECT_FALSE(t.pending());
    // Runs well past the 5 us delay, so an expiry that outlived the cancel would make the size 2.
    s.runUntil(us(200));
    EXPECT_EQ(ran.size(), 1u);
}

TEST(CoreTimer, AnActionCanArmItsOwnTimerAgain) {
    Scheduler s;
    Timer t(s);
    std::vector<SimTime> ticks;
    std::vector<bool> pendingInside;
    std::function<void()> tick = [&] {
        // Reads false because the expiry is used up before its action runs, which leaves the timer
        // free to be armed from inside.
        pendingInside.push_back(t.pending());
        ticks.push_back(s.now());
        // The push comes first: sizes 1 and 2 arm again, and size 3 at 21 us ends the chain.
        if (ticks.size() < 3) t.after(us(7), tick);
    };
    t.after(us(7), tick);
    s.runUntil(us(100));
    EXPECT_EQ(ticks, (std::vector<SimTime>{us(7), us(14), us(21)}));
    EXPECT_EQ(pendingInside, (std::vector<bool>{false, false, false}));
    EXPECT_FALSE(t.pending());
}

TEST(CoreTimer, ATimerGoneBeforeItsExpiryLeavesNothingBehind) {
    Scheduler s;
    bool ran = false;
    {
        // The inner scope destroys the armed timer while its scheduler lives on.
        Timer t(s);
        t.after(us(1), [&] { ran = true; });
    }
    EXPECT_EQ(s.nextTime(), kNever);
    s.runUntil(us(10));
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace zsim
