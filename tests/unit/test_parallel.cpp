// Items worked a few at a time and finished in list order; a recording
// Reporter told later.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "parallel.h"
#include "reporter.h"

namespace {

TEST(Parallel, WorkersAreBetweenOneAndFour) {
    EXPECT_GE(parallelWorkers(), 1u);
    EXPECT_LE(parallelWorkers(), 4u);
}

TEST(Parallel, FinishesInListOrderWithAtMostWorkersAtOnce) {
    for (unsigned workers : {1u, 2u, 4u}) {
        const std::size_t count = 9;
        std::atomic<int> busy{0};
        std::atomic<int> most{0};
        std::vector<int> started;
        std::vector<int> finished;
        std::vector<int> worked(count, 0);
        runInOrder(
            count, workers,
            [&](std::size_t i) {
                started.push_back(static_cast<int>(i));
                return i != 4;  // nothing to do for this one
            },
            [&](std::size_t i) {
                int now = ++busy;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // Early items take longest, so later ones end first.
                std::this_thread::sleep_for(std::chrono::milliseconds(5 * (count - i)));
                worked[i] = 1;
                --busy;
            },
            [&](std::size_t i) {
                EXPECT_TRUE(i == 4 || worked[i] == 1) << i;
                finished.push_back(static_cast<int>(i));
            });
        EXPECT_EQ(finished, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8})) << workers;
        EXPECT_EQ(started, finished) << workers;
        EXPECT_EQ(worked[4], 0);
        EXPECT_LE(most.load(), static_cast<int>(workers));
        if (workers > 1) {
            EXPECT_GT(most.load(), 1) << "items overlapped";
        }
    }
}

TEST(Parallel, ARecordingReporterTellsEverythingInItsOrder) {
    Reporter recorder;
    recorder.print("Cannot backup ", false);
    recorder.report("logged", "printed");
    recorder.log("only logged");
    std::ostringstream printed;
    Reporter target(printed);  // no log: log lines go nowhere, as they would have
    recorder.replayTo(target);
    EXPECT_EQ(printed.str(), "Cannot backup printed\n");
    recorder.replayTo(target);
    EXPECT_EQ(printed.str(), "Cannot backup printed\n") << "told once";
}

}  // namespace
