// Replacements grouped under one deferred sync: visible at once, synced together by Finish.
#include <gtest/gtest.h>

#include "engine/Application.h"
#include "engine/persist/AtomicFile.h"
#include "engine/persist/Preferences.h"
#include "engine/persist/SaveFile.h"
#include "engine/persist/TempDirectory.h"

namespace engine {
namespace {

class DeferredSyncTest : public ::testing::Test {
 protected:
  DeferredSyncTest() { Application::SetPersistentDataPath(dir_.path()); }
  ~DeferredSyncTest() override {
    Application::SetPersistentDataPath(oldData_);
    Preferences::Reload();
  }
  static void Put(const char* file, int cash) {
    SaveFileWriter w = SaveFileWriter::Open(file);
    w.Write("Cash", cash);
    w.Commit();
  }
  std::filesystem::path oldData_ = Application::persistentDataPath();
  persist::TempDirectory dir_{"deferred-sync"};
};

TEST_F(DeferredSyncTest, ReplacementsAreInPlaceAtOnceAndFinishSyncsThem) {
  Put("A.bytes", 1);
  {
    persist::DeferredSync batch;
    Put("A.bytes", 2);
    Put("B.bytes", 3);
    EXPECT_EQ(SaveFileReader::Open("A.bytes").ReadInt("Cash"), 2);
    EXPECT_EQ(SaveFileReader::Open("B.bytes").ReadInt("Cash"), 3);
    // A file that goes before the sync is skipped, not an error.
    persist::RemoveFile(SaveFile::Resolve("B.bytes"));
    EXPECT_NO_THROW(batch.Finish());
  }
  // After Finish, and once the batch is gone, commits sync on their own again.
  Put("A.bytes", 4);
  EXPECT_EQ(SaveFileReader::Open("A.bytes").ReadInt("Cash"), 4);
  EXPECT_FALSE(SaveFile::Exists("B.bytes"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "A.bytes.tmp"));
}

TEST_F(DeferredSyncTest, ABatchLeftWithoutFinishStopsDeferring) {
  { persist::DeferredSync batch; }
  Put("A.bytes", 5);
  EXPECT_EQ(SaveFileReader::Open("A.bytes").ReadInt("Cash"), 5);
}

}  // namespace
}  // namespace engine
