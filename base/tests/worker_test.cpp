/*
 * Runs small jobs on worker threads and checks that a result arrives once, that the wake callback
 * runs once per finished job, and that dropping, replacing or stopping a handle ends its thread.
 */
#include "base/worker.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Works until told to stop, then says how it ended.
base::Worker<int> start_until_stopped(std::atomic<int>& wakes) {
  return base::Worker<int>::start(
      [](const std::atomic<bool>* stop) {
        while (!stop->load())
          std::this_thread::sleep_for(1ms);
        return -1;
      },
      [&wakes] { ++wakes; });
}

TEST(Worker, HandsOverOneResultThenWakes) {
  std::atomic<int> wakes = 0;
  base::Worker<int> worker = base::Worker<int>::start(
      [](const std::atomic<bool>* stop) { return stop->load() ? 0 : 42; }, [&] { ++wakes; });
  ASSERT_TRUE(worker.results());
  EXPECT_EQ(worker.results()->receive(), 42);
  worker.stop_and_join();
  EXPECT_TRUE(worker.finished());
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_FALSE(worker.results()->try_receive());
}

TEST(Worker, DroppingOrReplacingTheHandleStopsAndJoinsTheThread) {
  std::atomic<int> wakes = 0;
  { const base::Worker<int> dropped = start_until_stopped(wakes); }
  // The closing brace has already stopped and joined the thread, so the count can be checked
  // without waiting.
  EXPECT_EQ(wakes.load(), 1);

  base::Worker<int> worker = start_until_stopped(wakes);
  // Held apart from the handle, so the first job's -1 can still be read after the assignment below
  // replaces that handle.
  const auto first = worker.results();
  worker = start_until_stopped(wakes);  // the first is stopped and joined here
  EXPECT_EQ(wakes.load(), 2);
  EXPECT_EQ(first->try_receive(), -1);
  EXPECT_FALSE(worker.finished());

  base::Worker<int> moved = std::move(worker);
  moved.request_stop();
  EXPECT_EQ(moved.results()->receive(), -1);
  moved.stop_and_join();
  EXPECT_EQ(wakes.load(), 3);

  // A handle made without start() has no job behind it, so it has no results and does not count as
  // finished.
  const base::Worker<int> empty;
  EXPECT_FALSE(empty.results());
  EXPECT_FALSE(empty.finished());
}

}  // namespace
