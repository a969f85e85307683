// The pages' background work: results and posted steps arrive on the window thread, are dropped
// once their receiver is gone, cancellation reaches the work, and every thread is joined.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/background_tasks.h"

namespace ergovant {
namespace {

using namespace std::chrono_literals;

// Lets the event loop run until the tasks have handed back (or the time is up).
bool settle(BackgroundTasks& tasks, int timeout_ms = 5000) {
    QDeadlineTimer deadline(timeout_ms);
    while (tasks.running() > 0 && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::processEvents();
    return tasks.running() == 0;
}

// Spins until the flag is set, or gives up after a while so that a fault fails rather than hangs.
bool wait_for(const std::atomic<bool>& flag) {
    for (int i = 0; i < 5000 && !flag; ++i) std::this_thread::sleep_for(1ms);
    return flag;
}

TEST(BackgroundTasks, WorksOffTheWindowThreadAndHandsBackOnItInOrder) {
    BackgroundTasks tasks;
    QObject receiver;
    std::atomic<bool> worked_off_window{false};
    QThread* const window_thread = QThread::currentThread();
    std::vector<std::string> seen;  // touched on the window thread only
    bool all_on_window = true;
    tasks.run(
        &receiver,
        [&, window_thread](const BackgroundTasks::Task& task) {
            worked_off_window = QThread::currentThread() != window_thread;
            for (int i = 1; i <= 3; ++i)
                task.post([&, i, window_thread] {
                    all_on_window = all_on_window && QThread::currentThread() == window_thread;
                    seen.push_back("step " + std::to_string(i));
                });
            return std::string("result");
        },
        [&](const std::string& result) {
            all_on_window = all_on_window && QThread::currentThread() == window_thread;
            seen.push_back(result);
        });
    EXPECT_EQ(tasks.running(), 1u);
    ASSERT_TRUE(settle(tasks));
    EXPECT_TRUE(worked_off_window);
    EXPECT_TRUE(all_on_window);
    EXPECT_EQ(seen, (std::vector<std::string>{"step 1", "step 2", "step 3", "result"}));
}

TEST(BackgroundTasks, ReceiverGoneDropsWhatComesBackAndCancelsTheWork) {
    BackgroundTasks tasks;
    auto receiver = std::make_unique<QObject>();
    std::atomic<bool> release{false};
    std::atomic<bool> saw_cancel{false};
    int delivered = 0;
    tasks.run(
        receiver.get(),
        [&](const BackgroundTasks::Task& task) {
            wait_for(release);
            saw_cancel = task.cancelled();
            task.post([&] { ++delivered; });
            return 1;
        },
        [&](int) { ++delivered; });
    receiver.reset();
    release = true;
    ASSERT_TRUE(settle(tasks));
    EXPECT_TRUE(saw_cancel);
    EXPECT_EQ(delivered, 0);
}

TEST(BackgroundTasks, CancelReachesTheWorkWhoseResultStillArrives) {
    BackgroundTasks tasks;
    QObject receiver;
    std::atomic<bool> started{false};
    bool stopped_early = false;
    int other_done = 0;
    const auto id = tasks.run(
        &receiver,
        [&](const BackgroundTasks::Task& task) {
            started = true;
            wait_for(task.cancel_flag());
            return task.cancelled();
        },
        [&](bool cancelled) { stopped_early = cancelled; });
    // A task without a result is delivered too, and cancelling one task leaves the other alone.
    const auto other = tasks.run(
        &receiver, [](const BackgroundTasks::Task&) {}, [&] { ++other_done; });
    ASSERT_TRUE(wait_for(started));
    EXPECT_TRUE(tasks.is_running(id));
    tasks.cancel(id);
    ASSERT_TRUE(settle(tasks));
    EXPECT_TRUE(stopped_early);
    EXPECT_EQ(other_done, 1);
    EXPECT_FALSE(tasks.is_running(other));
    tasks.cancel(id);  // finished: ignored
}

TEST(BackgroundTasks, JoinAllWaitsForEveryThread) {
    BackgroundTasks tasks;
    QObject receiver;
    std::atomic<int> finished{0};
    int delivered = 0;
    for (int i = 0; i < 3; ++i)
        tasks.run(
            &receiver,
            [&](const BackgroundTasks::Task&) {
                std::this_thread::sleep_for(50ms);
                ++finished;
            },
            [&] { ++delivered; });
    tasks.join_all();
    EXPECT_EQ(finished.load(), 3);
    EXPECT_EQ(tasks.running(), 0u);
    // What they posted before they ended still reaches a receiver that is there.
    QApplication::processEvents();
    EXPECT_EQ(delivered, 3);
}

TEST(BackgroundTasks, GoingCancelsAndJoinsWhatStillRuns) {
    auto tasks = std::make_unique<BackgroundTasks>();
    QObject receiver;
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    tasks->run(
        &receiver,
        [&](const BackgroundTasks::Task& task) {
            started = true;
            wait_for(task.cancel_flag());
            ended = task.cancelled();
        },
        [] {});
    ASSERT_TRUE(wait_for(started));
    tasks.reset();
    EXPECT_TRUE(ended);
    QApplication::processEvents();  // nothing left to deliver to a gone owner
}

}  // namespace
}  // namespace ergovant
