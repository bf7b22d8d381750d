// Which noted Pause and Break events count as dispatched, given the serial of
// the oldest event still queued: in order, each once, none still queued.
#include "app/pause_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "tests/unit/test_support.h"

namespace {

struct LogCase {
  const char* name;
  std::vector<uint64_t> noted;  // serials, in the order queued
  // One look at the log per entry: the oldest queued serial then, and the
  // serials it must hand over.
  std::vector<std::pair<uint64_t, std::vector<uint64_t>>> looks;
};

void PrintTo(const LogCase& c, std::ostream* out) { *out << c.name; }

class PauseKeyLogTest : public testing::TestWithParam<LogCase> {};

TEST_P(PauseKeyLogTest, HandsOverDispatchedEventsInOrderOnce) {
  const LogCase& c = GetParam();
  PauseKeyLog log;
  for (uint64_t serial : c.noted) log.Note({serial, true, Key::kPause});
  for (const auto& [firstQueued, expected] : c.looks) {
    std::vector<uint64_t> taken;
    while (std::optional<PauseKeyEvent> event = log.TakeDispatched(firstQueued)) {
      taken.push_back(event->serial);
    }
    EXPECT_EQ(taken, expected) << "oldest queued serial " << firstQueued;
  }
}

const LogCase kLogCases[] = {
    {"NothingNoted", {}, {{1, {}}, {100, {}}}},
    {"AllDispatched", {3, 5, 9}, {{10, {3, 5, 9}}, {10, {}}}},
    {"AllStillQueued", {3, 5, 9}, {{3, {}}, {2, {}}}},
    {"OnlyThoseBeforeTheOldestQueued", {3, 5, 9}, {{6, {3, 5}}, {20, {9}}}},
    // Many more events queued than noted (other keys, other events): nothing
    // is taken that was not noted.
    {"LongQueueOfOtherEvents", {1000}, {{2, {}}, {1000, {}}, {1001, {1000}}}},
    // Events queued before the hooks were in place, noted from the queue,
    // followed by events noted as read.
    {"QueuedBeforeTheHooksThenRead", {4, 7, 8, 12}, {{8, {4, 7}}, {13, {8, 12}}}},
};

INSTANTIATE_TEST_SUITE_P(Serials, PauseKeyLogTest, testing::ValuesIn(kLogCases),
                         test_support::CaseName());

}  // namespace
