// The data-directory lock: one holder at a time, released with its holder, also a killed one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/persist/DataLock.h"
#include "engine/persist/TempDirectory.h"

namespace engine::persist {
namespace {

TEST(DataDirectoryLock, OneHolderAtATimeAndADeadHoldersLockGoesWithIt) {
  TempDirectory dir("truckgame-lock");
  std::string error;
  {
    std::optional<DataDirectoryLock> first = DataDirectoryLock::Acquire(dir.path(), error);
    ASSERT_TRUE(first) << error;
    EXPECT_FALSE(DataDirectoryLock::Acquire(dir.path(), error));
    EXPECT_EQ(error, "the data directory " + dir.path().string() + " is in use by another running game");
  }
  EXPECT_TRUE(DataDirectoryLock::Acquire(dir.path(), error)) << "released with its holder";

  // A holder that is killed: its lock goes with it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string e;
    auto held = DataDirectoryLock::Acquire(dir.path(), e);
    char c = held ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_FALSE(DataDirectoryLock::Acquire(dir.path(), error));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(DataDirectoryLock::Acquire(dir.path(), error)) << error;
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace engine::persist
