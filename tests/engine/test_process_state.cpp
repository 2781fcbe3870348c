// The registry of process-wide state: each module's reset runs once per ResetAll, in the order
// the modules first registered, and registering a name again replaces its reset in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ProcessState.h"

namespace {

using engine::ProcessState;

TEST(ProcessState, ResetsRunInFirstRegistrationOrderAndReRegisteringReplaces) {
  std::vector<std::string> ran;
  ProcessState::Register("test.first", [&] { ran.push_back("first"); });
  ProcessState::Register("test.second", [&] { ran.push_back("second"); });
  ProcessState::Register("test.first", [&] { ran.push_back("first again"); });
  ProcessState::ResetAll();
  EXPECT_EQ(ran, (std::vector<std::string>{"first again", "second"}));

  std::vector<std::string> names = ProcessState::Names();
  auto first = std::find(names.begin(), names.end(), "test.first");
  auto second = std::find(names.begin(), names.end(), "test.second");
  ASSERT_NE(first, names.end());
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "test.first"), 1);

  // A reset may register another one (a module registering lazily) without deadlocking.
  ProcessState::Register("test.first", [] { ProcessState::Register("test.late", [] {}); });
  ProcessState::ResetAll();
  names = ProcessState::Names();
  EXPECT_NE(std::find(names.begin(), names.end(), "test.late"), names.end());

  for (const char* name : {"test.first", "test.second", "test.late"}) ProcessState::Register(name, [] {});
}

}  // namespace
