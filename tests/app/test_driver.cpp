// The automation driver: script syntax, output format, name resolution and the launch contract.
#include <cstdlib>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/App.h"
#include "app/Driver.h"
#include "engine/persist/TempDirectory.h"
#include "game/GameVariables.h"

namespace {

using app::ScriptDriver;

// Drives the script driver by two routes: in process, on an App built over a temporary data
// directory, and through the real executable, started by a shell with the script on its standard
// input. Both routes return a RunResult, so a test compares one number and one text. The number is
// the driver's failure count in process, but the exit status for the binary, where 1 is a failed
// script, 2 a refused launch and 3 a missing display. In the text, the number after "ok" or "FAIL"
// is the script's line, so adding a line to a script shifts the expected output.
struct RunResult {
  int failures;
  std::string output;
};

// Builds an app on its own empty directory, so no script sees what another one saved. The
// directory is declared before the app because locals are destroyed in reverse order: the app must
// be gone before its files are removed.
RunResult RunInProcess(const std::string& script) {
  engine::persist::TempDirectory dir("truckgame-driver");
  app::LaunchOptions options;
  options.dataDir = dir.path();
  app::App game(options);
  std::ostringstream out;
  ScriptDriver driver(game, out);
  std::istringstream in(script);
  int failures = driver.Run(in);
  return {failures, out.str()};
}

// Runs the real executable; returns its exit status and standard output (with standard error
// after it when `withErrors`).
RunResult RunBinary(const std::string& args, const std::string& stdinText = {}, bool withErrors = false) {
  engine::persist::TempDirectory dir("truckgame-driver-io");
  // A pipe opened by popen runs one way only, and here it carries the child's output, so the input
  // has to come from a file.
  std::string input = (dir.path() / "stdin.txt").string();
  // The unnamed stream is closed at the end of this statement, which flushes the text to disk
  // before the shell opens the file.
  std::ofstream(input) << stdinText;
  // The shell parses `args`, so quotes written in them are shell quotes: `--data ""` reaches the
  // program as an empty argument instead of vanishing.
  std::string cmd = std::string(TRUCKGAME_BINARY) + " " + args + " < " + input + (withErrors ? " 2>&1" : " 2>/dev/null");
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose gives a wait status, not an exit code. WEXITSTATUS means something only after a normal
  // exit; any other end becomes -1, which no exit code equals.
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(DriverTokenize, QuotesAndEscapes) {
  struct Case {
    std::string line;
    std::vector<std::string> args;
  };
  // In the raw strings a backslash and the letter after it are two characters of the script, so
  // `"A\nB"` must come out as A, one newline, B. Runs of spaces separate arguments without making
  // empty ones, while a quoted `""` does make an empty one.
  const Case cases[] = {
      {"frames 10", {"frames", "10"}},
      {"  expect   text  A/B   \"two words\" ", {"expect", "text", "A/B", "two words"}},
      {R"(expect text L "A\nB")", {"expect", "text", "L", "A\nB"}},
      {R"(expect text L "say \"hi\" \\ ok")", {"expect", "text", "L", "say \"hi\" \\ ok"}},
      {R"(expect text L "")", {"expect", "text", "L", ""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out;
    std::string error;
    ASSERT_TRUE(ScriptDriver::Tokenize(c.line, out, error)) << c.line << ": " << error;
    EXPECT_EQ(out, c.args) << c.line;
  }
  // Two lines have to be refused: a quote that is never closed, and an escape the syntax does not
  // have.
  std::vector<std::string> out;
  std::string error;
  EXPECT_FALSE(ScriptDriver::Tokenize(R"(expect text L "open)", out, error));
  EXPECT_FALSE(ScriptDriver::Tokenize(R"(expect text L "\q")", out, error));
}

TEST(Driver, ReportsEachExpectationAndASummary) {
  RunResult r = RunInProcess(
      "# comment\n"
      "\n"
      "expect pref Version 1\n"
      "expect pref Version 2\n"
      "expect save PlayerData.bytes Cash 0\n");
  EXPECT_EQ(r.failures, 1);
  EXPECT_EQ(r.output,
            "ok 3\n"
            "FAIL 4: expect pref Version 2: expected 2, got 1\n"
            "ok 5\n"
            "2 passed, 1 failed\n");
}

// Unlike a failed expectation, a line that cannot be carried out ends the run. The second line of
// each script would pass if it were reached, so the summary would read "1 passed"; "0 passed, 1
// failed" shows that it was not.
TEST(Driver, AScriptErrorStopsTheScript) {
  const std::string errors[] = {
      "bogus 1",
      "expect text NoSuchObject \"x\"",
      "tap NoSuchButton",
      "frames many",
      "expect field GameVariables.noSuchField 1",
      "expect field NoSuchType.field 1",
  };
  for (const std::string& line : errors) {
    RunResult r = RunInProcess(line + "\nexpect pref Version 1\n");
    EXPECT_EQ(r.failures, 1) << line;
    // rfind with start position 0 can only match at the very beginning, so this tests for a
    // prefix.
    EXPECT_EQ(r.output.rfind("FAIL 1: " + line + ": ", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("0 passed, 1 failed"), std::string::npos) << r.output;
  }
}

TEST(Driver, ValuesCompareByKind) {
  RunResult r = RunInProcess(
      "set pref F float 0.5\n"
      "expect pref F 0.5004\n"
      "expect pref F 0.502\n"
      "set save T.bytes N int 7\n"
      "expect save T.bytes N 7.0004\n"
      "set save T.bytes P transform \"1 2 3 45\"\n"
      "expect save T.bytes P \"1 2 3.0005\"\n"
      "expect pref Missing absent\n"
      "expect save GameData.bytes #1 \"false false false\"\n"
      "print save T.bytes N\n"
      "print pref F\n");
  EXPECT_EQ(r.output,
            "ok 2\n"
            "FAIL 3: expect pref F 0.502: expected 0.502, got 0.5\n"
            "FAIL 5: expect save T.bytes N 7.0004: expected 7.0004, got 7\n"
            "ok 7\n"
            "ok 8\n"
            "ok 9\n"
            "T.bytes N = 7\n"
            "F = 0.5\n"
            "4 passed, 2 failed\n");
}

// For the binary, `failures` holds the exit status: 0 when each expectation passed, 1 when one
// failed. The script name `-` stands for standard input.
TEST(Driver, BinaryExitStatusHelpAndStandardInput) {
  RunResult help = RunBinary("--help");
  EXPECT_EQ(help.failures, 0);
  EXPECT_NE(help.output.find("--headless --script FILE"), std::string::npos);
  EXPECT_NE(help.output.find("--data DIR"), std::string::npos);
  EXPECT_NE(help.output.find("--seed N"), std::string::npos);

  RunResult good = RunBinary("--headless --script -", "expect pref Version 1\n");
  EXPECT_EQ(good.failures, 0);
  EXPECT_EQ(good.output, "ok 1\n1 passed, 0 failed\n");
  RunResult bad = RunBinary("--headless --script -", "expect pref Version 0\n");
  EXPECT_EQ(bad.failures, 1);
}

// The two runs are separate processes, so the second can know the values only from the files. It
// reads the preference Fuel back through GameVariables.fuelInput, which shows that the launch
// loads the preference into the game's state.
TEST(Driver, AKeptDataDirectorySurvivesARelaunch) {
  engine::persist::TempDirectory dir("truckgame-kept");
  std::string data = " --data " + dir.path().string();
  RunResult first = RunBinary("--headless --script -" + data, "set save PlayerData.bytes Cash int 777\nset pref Fuel float 0.25\n");
  ASSERT_EQ(first.failures, 0) << first.output;
  RunResult second = RunBinary("--headless --script -" + data,
                               "expect save PlayerData.bytes Cash 777\n"
                               "expect pref Version 1\n"
                               "expect field GameVariables.fuelInput 0.25\n");
  EXPECT_EQ(second.failures, 0) << second.output;
  // Without --data every run starts from a fresh install.
  RunResult fresh = RunBinary("--headless --script -", "expect save PlayerData.bytes Cash 0\n");
  EXPECT_EQ(fresh.failures, 0) << fresh.output;
}

// Exit status 2 keeps a refused command line apart from a script that ran and failed, which is 1.
// A seed is plain decimal digits within 32 bits: 4294967296 is 2^32, one more than the largest
// value, and signs, hex and exponents are refused rather than read in part.
TEST(CommandLine, BadValuesAreRefusedWithExitTwo) {
  struct Case {
    std::string args;
    std::string message;  // part of what the binary says
  };
  const Case cases[] = {
      {"--headless --script - --data \"\"", "--data: an empty value is not allowed"},
      {"--headless --script - --seed 12abc", "\"12abc\" is not a seed"},
      {"--headless --script - --seed 0x10", "\"0x10\" is not a seed"},
      {"--headless --script - --seed 1e5", "\"1e5\" is not a seed"},
      {"--headless --script - --seed -1", "is not a seed"},
      {"--headless --script - --seed +5", "\"+5\" is not a seed"},
      {"--headless --script - --seed 4294967296", "\"4294967296\" is not a seed"},
      {"--headless --script - --seed \"\"", "is not a seed"},
      {"--headless --script - --seed", "--seed"},
      {"--headless --script - --no-such-flag", "--no-such-flag"},
      {"--headless --script - --assets /no/such/folder", "--assets: /no/such/folder is not a folder"},
      {"--headless", "nothing to run"},
  };
  for (const Case& c : cases) {
    // The script given here would pass, so the word "passed" in the output would mean that the
    // program ran it despite the bad argument.
    RunResult r = RunBinary(c.args, "expect pref Version 1\n", true);
    EXPECT_EQ(r.failures, 2) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
    EXPECT_EQ(r.output.find("passed"), std::string::npos) << c.args << ": the script ran\n" << r.output;
  }
}

// 4294967295 is 2^32 - 1, the largest seed, and leading zeros are accepted. The last run shows
// that giving --seed twice is no error.
TEST(CommandLine, SeedsAcrossTheWholeRangeAndRepeatedFlagsTakeTheLast) {
  for (std::string seed : {"0", "7", "4294967295", "0042"}) {
    RunResult r = RunBinary("--headless --script - --seed " + seed, "expect pref Version 1\n", true);
    EXPECT_EQ(r.failures, 0) << seed << "\n" << r.output;
  }
  RunResult twice = RunBinary("--seed 5 --headless --script - --seed 9", "expect pref Version 1\n");
  EXPECT_EQ(twice.failures, 0) << twice.output;
}

TEST(CommandLine, HelpListsEveryModeAndOption) {
  RunResult help = RunBinary("--help");
  EXPECT_EQ(help.failures, 0);
  for (const char* flag : {"--autoplay", "--headless", "--script FILE", "--write-resources", "--time-level-load", "--data DIR", "--seed N",
                           "--assets DIR", "--verbose", "--help", "--window WxH", "--screenshot OUT.png"})
    EXPECT_NE(help.output.find(flag), std::string::npos) << flag << "\n" << help.output;
  // No arguments at all: a person's launch, the window, which says so when there is no display.
  const char* display = std::getenv("DISPLAY");
  // The pointer from getenv may stop being valid once the environment changes, so the text is
  // copied before unsetenv.
  const std::string kept = display ? display : "";
  // The child inherits this process's environment, so DISPLAY has to be removed here and put back
  // straight after the run, before the checks. It is put back only if it was set, since a variable
  // that is empty differs from one that is absent.
  unsetenv("DISPLAY");
  RunResult bare = RunBinary("", "", true);
  if (display) setenv("DISPLAY", kept.c_str(), 1);
  EXPECT_EQ(bare.failures, 3) << bare.output;
  EXPECT_NE(bare.output.find("no display"), std::string::npos) << bare.output;
}

TEST(CommandLine, TimeLevelLoadPrintsTheFiguresOfOneLoadInTheGivenDataDirectory) {
  engine::persist::TempDirectory dir("truckgame-timed");
  RunResult r = RunBinary("--time-level-load --data " + dir.path().string(), "", true);
  EXPECT_EQ(r.failures, 0) << r.output;
  std::smatch m;
  // Standard error is merged into the output, so the line is searched for instead of matched
  // against the whole text. The matches point into `r.output`, which must stay alive and unchanged
  // while `m` is read.
  static const std::regex kLine(
      R"(level load: (\d+\.\d{3}) ms wall, (\d+\.\d{3}) ms cpu, (\d+\.\d{3}) ms system, (\d+) page faults\n)");
  ASSERT_TRUE(std::regex_search(r.output, m, kLine)) << r.output;
  EXPECT_GT(std::stod(m[1]), 0.0);
  // System time is a part of the CPU time, so it can equal the total but not exceed it.
  EXPECT_LE(std::stod(m[3]), std::stod(m[2]));
  // The launch ran in the data directory it was given, which stays.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "PlayerData.bytes"));
}

TEST(Driver, ASecondLaunchOnALockedDataDirectorySaysSoAndExits) {
  engine::persist::TempDirectory dir("truckgame-locked");
  app::LaunchOptions options;
  options.dataDir = dir.path();
  {
    // Holds the directory until the end of this block. A second app is refused both within this
    // process and from another one; the launch after the block shows that the directory is free
    // again once the app is destroyed.
    app::App running(options);
    EXPECT_THROW(app::App second(options), app::LaunchError);
    RunResult refused = RunBinary("--headless --script - --data " + dir.path().string(), "frames 1\n", true);
    EXPECT_EQ(refused.failures, 2);
    EXPECT_EQ(refused.output,
              "truckgame: the data directory " + dir.path().string() + " is in use by another running game\n");
  }
  RunResult after = RunBinary("--headless --script - --data " + dir.path().string(), "expect pref Version 1\n");
  EXPECT_EQ(after.failures, 0) << after.output;
}

TEST(Driver, BadInputIsAClearErrorOrDoesWhatItSays) {
  struct Case {
    const char* script;
    const char* output;  // the whole standard output
  };
  // Each script gets a fresh data directory, so Settings.bytes starts with 4 unnamed values in
  // both cases that use it. #3 replaces a value, #5 is the next free place and is appended, and #7
  // would leave a gap at 5 and 6, so it is refused.
  const Case cases[] = {
      {"touches 2147483647\n", "FAIL 1: touches 2147483647: a touch count is 0 to 10\n0 passed, 1 failed\n"},
      {"touches -1\n", "FAIL 1: touches -1: a touch count is 0 to 10\n0 passed, 1 failed\n"},
      {"step nan\n", "FAIL 1: step nan: step must be a finite positive number of seconds\n0 passed, 1 failed\n"},
      {"step inf\n", "FAIL 1: step inf: step must be a finite positive number of seconds\n0 passed, 1 failed\n"},
      {"wait inf\n", "FAIL 1: wait inf: wait needs a finite number of seconds, 0 or more\n0 passed, 1 failed\n"},
      {"wait nan\n", "FAIL 1: wait nan: wait needs a finite number of seconds, 0 or more\n0 passed, 1 failed\n"},
      {"set save Settings.bytes #3 int 2\nexpect save Settings.bytes #3 2\nexpect save Settings.bytes #4 true\n"
       "set save Settings.bytes #5 float 0.5\nexpect save Settings.bytes #5 0.5\n",
       "ok 2\nok 3\nok 5\n3 passed, 0 failed\n"},
      {"set save Settings.bytes #7 int 1\n",
       "FAIL 1: set save Settings.bytes #7 int 1: Settings.bytes holds 4 unnamed values, so #7 cannot be set\n"
       "0 passed, 1 failed\n"},
      {"set save PlayerData.bytes #x int 1\n",
       "FAIL 1: set save PlayerData.bytes #x int 1: \"#x\" is no unnamed value: those are #1, #2, ...\n"
       "0 passed, 1 failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    RunResult r = RunBinary("--headless --script -", c.script);
    EXPECT_EQ(r.output, c.output);
  }

  // A directory is no script.
  engine::persist::TempDirectory dir("truckgame-not-a-script");
  // Refused like a bad argument, with status 2. Read as an empty script, it would have reported
  // success.
  RunResult directory = RunBinary("--headless --script " + dir.path().string(), "", true);
  EXPECT_EQ(directory.failures, 2);
  EXPECT_EQ(directory.output, "truckgame: cannot read script " + dir.path().string() + " (it is a directory)\n");

  // A preference that cannot be saved is no success.
  std::filesystem::create_directory(dir.path() / "prefs.bin.tmp");
  RunResult unsaved = RunBinary("--headless --script - --data " + dir.path().string(), "set pref Fuel float 0.5\n");
  EXPECT_EQ(unsaved.output, "FAIL 1: set pref Fuel float 0.5: the preferences could not be saved\n0 passed, 1 failed\n");
  EXPECT_EQ(unsaved.failures, 1);
}

}  // namespace
