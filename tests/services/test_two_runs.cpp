// Two runs of the game with the same data directory, as a player starting it twice: the
// anonymous id made in the first run is the one the second run reports.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "engine/persist/TempDirectory.h"

namespace {

// Runs the real game binary with the script and returns all it printed. If the process cannot be
// started, the text is empty and status keeps the caller's value.
std::string RunGame(const std::string& data, const std::string& script, int& status) {
  std::filesystem::path file = std::filesystem::path(data) / "script.txt";
  std::ofstream(file) << script;
  // The pipe carries standard output alone, so errors are merged into it and show up in the test's
  // failure messages.
  std::string command = std::string(TRUCKGAME_BINARY) + " --headless --script " + file.string() + " --data " + data + " 2>&1";
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  // This is a wait status, not a plain exit code. Zero means a normal exit with code 0.
  status = pclose(p);
  return out;
}

TEST(TwoRunsTest, TheAnonymousIdIsKeptAcrossRunsWithTheSameData) {
  engine::persist::TempDirectory data("truckgame-tworuns");
  int status = -1;
  std::string first = RunGame(data.path().string(), "frames 3\nexpect field FirebaseManager.isFirstSession true\nprint FirebaseManager.persistantUserId\n", status);
  ASSERT_EQ(status, 0) << first;
  const std::string label = "FirebaseManager.persistantUserId = ";
  std::size_t at = first.find(label);
  ASSERT_NE(at, std::string::npos) << first;
  // The id is 36 characters long and follows the label directly. The next check rejects anything
  // but lowercase hex digits and hyphens.
  std::string id = first.substr(at + label.size(), 36);
  ASSERT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << first;
  std::string second = RunGame(data.path().string(),
                           "frames 3\nexpect field FirebaseManager.isFirstSession false\nexpect field FirebaseManager.persistantUserId \"" + id +
                               "\"\nexpect analytics \"{\\\"kind\\\":\\\"user_id\\\",\\\"value\\\":\\\"" + id + "\\\"}\"\n",
                           status);
  EXPECT_EQ(status, 0) << second;
  // The script has three expectations, so this count also proves that none of them was passed
  // over.
  EXPECT_NE(second.find("3 passed, 0 failed"), std::string::npos) << second;
}

}  // namespace
