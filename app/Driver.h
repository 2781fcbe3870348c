#pragma once
// The automation driver: runs a scenario script against a launched app, as a player pressing
// buttons would, and reports every expectation. The command set and output format are described
// in docs/automation-driver.md.
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "app/App.h"

namespace app {

class ScriptDriver {
 public:
  ScriptDriver(App& app, std::ostream& out);

  /// Runs the script; returns the number of failures (a script error counts as one).
  int Run(std::istream& script);
  int passed() const { return passed_; }
  int failed() const { return failed_; }

  /// Splits a script line into arguments: spaces separate them, double quotes group them, and
  /// \n, \" and \\ are escapes inside quotes.
  static bool Tokenize(const std::string& line, std::vector<std::string>& out, std::string& error);

 private:
  struct ScriptError {
    std::string message;
  };
  using Handler = std::function<void(const std::vector<std::string>&)>;

  void Execute(const std::vector<std::string>& args);
  void Expect(const std::vector<std::string>& args);
  void Print(const std::vector<std::string>& args);
  void ExpectAds(const std::vector<std::string>& args);
  void Check(bool ok, const std::string& command, const std::string& expected, const std::string& got);

  engine::GameObject* Target(const std::string& name) const;
  engine::GameObject* TargetOrNull(const std::string& name) const;

  App& app_;
  std::ostream& out_;
  std::map<std::string, Handler> commands_;
  int line_ = 0;
  std::string text_;
  int passed_ = 0;
  int failed_ = 0;
  int touches_ = 1;
  std::size_t logMark_ = 0;
};

}  // namespace app
