// truckgame: the game's executable. Without a mode flag it opens the window at the main menu;
// headless, it runs a scenario script through the automation driver or plays the autopilot.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "app/App.h"
#include "app/Autopilot.h"
#include "app/Driver.h"
#include "app/WindowHost.h"
#include "content/Authoring.h"
#include "engine/Application.h"
#include "engine/Log.h"

namespace {

constexpr const char* kHelp = R"(usage: truckgame [MODE] [OPTIONS]

Without a mode the game opens its window at the main menu (see the window options and controls
below); without a display it says so and exits with status 3.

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
  --verbose                  echo every device-log line to standard error (errors and warnings
                             are always echoed)

Window options:
  --window WxH               window size in pixels (default 1280x720)
  --fullscreen               fill the screen
  --vsync on|off             wait for the display's refresh (default on)
  --script FILE              without --headless: run the scenario script in the window, drawing
                             every frame; exits as the headless run does
  --screenshot OUT.png       when the run ends, write what the window shows; each render texture
                             drawn (the mirrors) goes beside it as OUT.<texture>.png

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
  int width = 1280, height = 720;
  bool fullscreen = false;
  bool vsync = true;
  std::optional<std::filesystem::path> screenshot;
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
    } else if (a == "--window") {
      auto v = value("a size WxH");
      if (!v) return false;
      if (std::sscanf(v->c_str(), "%dx%d", &args.width, &args.height) != 2 || args.width < 16 || args.height < 16) {
        error = "--window needs a size WxH, e.g. 1280x720";
        return false;
      }
    } else if (a == "--fullscreen") {
      args.fullscreen = true;
    } else if (a == "--vsync") {
      auto v = value("on or off");
      if (!v) return false;
      if (*v != "on" && *v != "off") {
        error = "--vsync needs on or off";
        return false;
      }
      args.vsync = *v == "on";
    } else if (a == "--screenshot") {
      auto v = value("a file");
      if (!v) return false;
      args.screenshot = *v;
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
  return true;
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

/// The script to run: standard input for "-", else the file opened into `file`; nullptr (and a
/// line saying so) when it cannot be read.
std::istream* OpenScript(const std::string& name, std::ifstream& file) {
  if (name == "-") return &std::cin;
  file.open(name);
  if (!file) {
    std::cerr << "truckgame: cannot read script " << name << "\n";
    return nullptr;
  }
  return &file;
}

int RunScript(const Args& args) {
  std::ifstream file;
  std::istream* in = OpenScript(*args.script, file);
  if (!in) return 2;
  std::filesystem::path data = args.data ? *args.data : FreshDataDir();
  int failures = 0;
  {
    app::LaunchOptions options;
    options.dataDir = data;
    options.seed = args.seed;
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

/// The game in its window: played by a person, or a script run drawn as it plays.
int RunWindow(const Args& args) {
  std::ifstream file;
  std::istream* in = nullptr;
  if (args.script && !(in = OpenScript(*args.script, file))) return 2;
  // A person's launch keeps the player's data; a script starts from a fresh install.
  const bool fresh = args.script && !args.data;
  std::filesystem::path data = args.data ? *args.data : (fresh ? FreshDataDir() : std::filesystem::path());
  int status = 0;
  {
    app::WindowHostOptions options;
    options.launch.dataDir = data;
    options.launch.seed = args.seed;
    options.width = args.width;
    options.height = args.height;
    options.fullscreen = args.fullscreen;
    options.vsync = args.vsync;
    options.screenshot = args.screenshot;
    app::WindowHost host(options);
    std::string error;
    if (!host.Open(error)) {
      std::cerr << "truckgame: " << error << "\n";
      status = 3;
    } else {
      status = in ? (host.RunScript(*in, std::cout) == 0 ? 0 : 1) : host.Play();
    }
  }
  if (fresh) {
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
  }
  return status;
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
  if (args.help) {
    std::cout << kHelp << app::kWindowControlsHelp;
    return 0;
  }
  engine::DeviceLog().SetEcho(&std::cerr, args.verbose ? engine::LogLevel::Info : engine::LogLevel::Warning);
  if (args.headless && args.script) return RunScript(args);
  if (args.writeResources) return WriteResources(args);
  if (args.autoplay) return Autoplay(args);
  if (args.headless) {
    std::cerr << "truckgame: --headless needs --script FILE (see --help)\n";
    return 2;
  }
  return RunWindow(args);
}
