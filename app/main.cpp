// truckgame: the game's executable. Without a window yet, it runs headless: a scenario script
// through the automation driver.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "app/App.h"
#include "app/Autopilot.h"
#include "app/Driver.h"
#include "content/Authoring.h"
#include "engine/Application.h"
#include "engine/Log.h"
#include "sdk/analytics/CrashReporter.h"

namespace {

constexpr const char* kHelp = R"(usage: truckgame [MODE] [OPTIONS]

Modes:
  --autoplay                 play one whole delivery headless, as a player would (drive into
                             the nearest job marker, take a job, couple the trailer, follow the
                             route line, park and uncouple), printing a transcript; exits 0 once
                             the payout is saved, non-zero with the reason if it gets stuck
  --headless --script FILE   run a scenario script without a window (FILE "-" reads standard
                             input); prints one line per expectation and a summary, exits 0
                             only when nothing failed
  --write-resources          write the packaged resource tables (distances, cargo
                             descriptions, trailer spawn points) from the level's editor data
  --help                     show this text

Options:
  --data DIR                 persistent data directory (default for a player's launch:
                             $XDG_DATA_HOME/truckgame, i.e. ~/.local/share/truckgame; a script
                             run without --data uses a fresh empty directory, removed at exit)
  --seed N                   seed of the random source (default 1)
  --store NAME               the build's target store for this run: googleplay (default),
                             amazon, or portal (the portal's configuration file names it)
  --portal-config FILE       the distribution portal's configuration file instead of the
                             packaged one
  --analytics-url URL        also post analytics records in batches to this https:// collector
                             (kept in an outbox in the data directory until it accepts them);
                             without it nothing is sent off this machine
  --ca-file PEM              an extra trusted certificate for HTTPS; peer verification is never
                             switched off
  --verbose                  echo every device-log line to standard error (errors and warnings
                             are always echoed)
)";

struct Args {
  bool help = false;
  bool headless = false;
  std::optional<std::string> script;
  std::optional<std::filesystem::path> data;
  std::uint32_t seed = 1;
  bool verbose = false;
  bool writeResources = false;
  bool autoplay = false;
  content::ServiceOptions services;
};

bool Parse(int argc, char** argv, Args& args, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* what) -> std::optional<std::string> {
      if (i + 1 >= argc) {
        error = a + " needs " + what;
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (a == "--help" || a == "-h") {
      args.help = true;
    } else if (a == "--headless") {
      args.headless = true;
    } else if (a == "--autoplay") {
      args.autoplay = true;
    } else if (a == "--write-resources") {
      args.writeResources = true;
    } else if (a == "--verbose") {
      args.verbose = true;
    } else if (a == "--script") {
      if (!(args.script = value("a file"))) return false;
    } else if (a == "--data") {
      auto v = value("a directory");
      if (!v) return false;
      args.data = *v;
    } else if (a == "--store") {
      auto v = value("a store name");
      if (!v) return false;
      args.services.store = *v;
    } else if (a == "--portal-config") {
      auto v = value("a file");
      if (!v) return false;
      args.services.portalConfig = *v;
    } else if (a == "--analytics-url") {
      auto v = value("an address");
      if (!v) return false;
      args.services.analyticsUrl = *v;
    } else if (a == "--ca-file") {
      auto v = value("a PEM file");
      if (!v) return false;
      args.services.caFile = *v;
    } else if (a == "--seed") {
      auto v = value("a number");
      if (!v) return false;
      try {
        args.seed = static_cast<std::uint32_t>(std::stoul(*v));
      } catch (...) {
        error = "--seed needs a number";
        return false;
      }
    } else {
      error = "unknown argument " + a;
      return false;
    }
  }
  return content::ValidateServiceOptions(args.services, error);
}

/// A fresh, empty data directory for one script run.
std::filesystem::path FreshDataDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "truckgame-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  return pattern;
}

int RunScript(const Args& args) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (*args.script != "-") {
    file.open(*args.script);
    if (!file) {
      std::cerr << "truckgame: cannot read script " << *args.script << "\n";
      return 2;
    }
    in = &file;
  }
  std::filesystem::path data = args.data ? *args.data : FreshDataDir();
  int failures = 0;
  {
    app::LaunchOptions options;
    options.dataDir = data;
    options.seed = args.seed;
    options.services = args.services;
    sdk::CrashReporter::Install(data);
    app::App game(options);
    app::ScriptDriver driver(game, std::cout);
    failures = driver.Run(*in);
  }
  if (!args.data) {
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
  }
  return failures == 0 ? 0 : 1;
}

int Autoplay(const Args& args) {
  std::filesystem::path data = args.data ? *args.data : FreshDataDir();
  app::AutopilotResult result;
  {
    app::LaunchOptions options;
    options.dataDir = data;
    options.seed = args.seed;
    options.services = args.services;
    sdk::CrashReporter::Install(data);
    app::App game(options);
    std::cout << "autopilot, seed " << args.seed << ", data in " << data.string() << "\n";
    app::Autopilot pilot(game, std::cout);
    result = pilot.Run();
  }
  if (!args.data) {
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
  }
  if (!result.ok) {
    std::cout << "autopilot failed: " << result.reason << "\n";
    return 1;
  }
  std::cout << "delivered in " << result.gameSeconds << " s of game time, " << result.frames << " frames, "
            << result.wallSeconds << " s of wall time\n";
  return 0;
}

int WriteResources(const Args& args) {
  app::LaunchOptions options;
  options.dataDir = args.data ? *args.data : FreshDataDir();
  app::App game(options);
  std::string error;
  bool ok = content::WriteResources(game.engine(), error);
  if (!args.data) {
    std::error_code ec;
    std::filesystem::remove_all(options.dataDir, ec);
  }
  if (!ok) {
    std::cerr << "truckgame: " << error << "\n";
    return 1;
  }
  std::cout << "resource tables written to " << engine::Application::resourcesPath().string() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  std::string error;
  if (!Parse(argc, argv, args, error)) {
    std::cerr << "truckgame: " << error << "\n\n" << kHelp;
    return 2;
  }
  if (args.help || argc == 1) {
    std::cout << kHelp;
    return 0;
  }
  engine::DeviceLog().SetEcho(&std::cerr, args.verbose ? engine::LogLevel::Info : engine::LogLevel::Warning);
  if (args.headless && args.script) return RunScript(args);
  if (args.writeResources) return WriteResources(args);
  if (args.autoplay) return Autoplay(args);
  std::cerr << "truckgame: nothing to run (see --help)\n";
  return 2;
}
