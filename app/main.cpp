// truckgame: the game's executable. Without a mode flag it opens the window at the main menu;
// headless, it runs a scenario script through the automation driver or plays the autopilot.
#include <sys/resource.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "app/App.h"
#include "app/Autopilot.h"
#include "app/Driver.h"
#include "app/WindowHost.h"
#include "content/Authoring.h"
#include "content/Content.h"
#include "engine/Application.h"
#include "engine/Log.h"
#include "engine/net/WebRequest.h"
#include "engine/persist/SaveFile.h"
#include "sdk/analytics/CrashReporter.h"

namespace {

// What the command line said, with the defaults for what it left out. The optional fields tell
// "not given" apart from a value, which decides for instance whether a fresh data directory is
// made.
struct Args {
  bool headless = false;
  std::optional<std::string> script;
  std::optional<std::filesystem::path> data;
  std::optional<std::filesystem::path> assets;
  bool verbose = false;
  bool writeResources = false;
  bool timeLevelLoad = false;
  bool autoplay = false;
  std::optional<std::filesystem::path> caFile;
  int deliveries = 1;
  bool acceptConsent = false;
  bool watchAds = false;
  int width = 1280, height = 720;
  bool fullscreen = false;
  bool vsync = true;
  std::optional<std::filesystem::path> screenshot;
  app::LaunchOptions launch;  // what the flags below pass on to the launch
};

/// A seed as a player types it: decimal digits only, within the seed type's range.
bool ParseSeed(const std::string& text, std::uint32_t& seed) {
  // Checked ahead of the conversion so that a sign, a space or a decimal point is refused with the
  // same message as any other bad seed.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
  // The error code catches overflow: 4294967295 is accepted and 4294967296 is not.
  return ec == std::errc() && end == text.data() + text.size();
}

/// Rejects an empty value: "" would otherwise count as given (an empty data directory falls
/// back to the player's real one).
const CLI::Validator kNotEmpty(
    [](std::string& value) { return value.empty() ? std::string("an empty value is not allowed") : std::string(); },
    "", "not empty");

/// CLI11's help with our own usage lines (in the description) instead of its generic one.
class HelpFormatter : public CLI::Formatter {
 public:
  // The usage lines are part of the description given to the parser in main, so the generated one
  // is left empty.
  std::string make_usage(const CLI::App*, std::string) const override { return {}; }
};

/// Every mode and option. Adding a flag is one line here, storing into its field of
/// app::LaunchOptions (content::LaunchOptions where the launch itself uses it).
void DefineFlags(CLI::App& cli, Args& args) {
  // The formatter goes in before its column width is set, because the width belongs to whichever
  // formatter is installed at that moment.
  cli.formatter(std::make_shared<HelpFormatter>());
  cli.get_formatter()->column_width(30);
  cli.set_help_flag("-h,--help", "show this text")->group("Modes");
  cli.add_flag("--autoplay", args.autoplay,
               "play one whole delivery headless, as a player would (from the main\n"
               "menu through the garage into the level; there drive into the nearest\n"
               "job marker, take a job, couple the trailer, follow the route line,\n"
               "park and uncouple; then back to the menu from the finish screen),\n"
               "printing a transcript; exits 0 once the payout is saved, non-zero\n"
               "with the reason if it gets stuck")
      ->group("Modes");
  // Only Autoplay reads this value; the range check makes 0 or a negative count a usage error
  // before anything starts.
  cli.add_option("--deliveries", args.deliveries,
                 "with --autoplay: play N deliveries in a row, buying the next truck\n"
                 "or an upgrade in the garage before each one when the cash allows")
      ->type_name("N")
      ->check(CLI::Range(1, 1000))
      ->group("Modes");
  cli.add_flag("--accept-consent", args.acceptConsent,
               "with --autoplay: accept personalised adverts on the consent panel\n"
               "(without it the autopilot declines, and is asked again at every menu)")
      ->group("Modes");
  cli.add_flag("--watch-ads", args.watchAds,
               "with --autoplay: watch the finish screen's rewarded advert for its\n"
               "cash bonus whenever one is offered (interstitials are always closed)")
      ->group("Modes");
  cli.add_flag("--headless", args.headless,
               "run without a window; with --script FILE runs a scenario script and\n"
               "prints one line per expectation and a summary, exits 0 only when\n"
               "nothing failed")
      ->group("Modes");
  cli.add_option("--script", args.script, "the scenario script (\"-\" reads standard input)")
      ->type_name("FILE")
      ->check(kNotEmpty)
      ->group("Modes");
  cli.add_flag("--write-resources", args.writeResources,
               "write the packaged resource tables (distances, cargo descriptions,\n"
               "trailer spawn points) from the level's editor data")
      ->group("Modes");
  cli.add_flag("--time-level-load", args.timeLevelLoad,
               "launch headless at the main menu, load the level once and print how\n"
               "long that took (wall and CPU time, page faults): a fresh process's\n"
               "first level load, for measuring it")
      ->group("Modes");

  // Left unset, the meaning depends on the mode: RunWindow without a script uses the player's own
  // directory, while the other modes make a temporary one and delete it.
  cli.add_option("--data", args.data,
                 "persistent data directory (default for a player's launch:\n"
                 "$XDG_DATA_HOME/truckgame, i.e. ~/.local/share/truckgame; a script run\n"
                 "or autoplay without --data uses a fresh empty directory, removed at exit)")
      ->type_name("DIR")
      ->check(kNotEmpty);
  cli.add_option_function<std::string>(
         "--seed",
         [&args](const std::string& text) {
           // Throwing from the callback turns a bad seed into an ordinary parse error, so main
           // reports it and exits with 2 like any other wrong option.
           if (!ParseSeed(text, args.launch.seed))
             throw CLI::ValidationError("--seed", "\"" + text + "\" is not a seed: a whole number from 0 to " +
                                                      std::to_string(std::numeric_limits<std::uint32_t>::max()));
         },
         "seed of the random source (default 1)")
      ->type_name("N");
  cli.add_option("--assets", args.assets,
                 "the packaged assets folder, its scenes in the sibling folder content/\n"
                 "(default: found beside the executable, ../share/truckgame/assets when\n"
                 "installed, the source tree's assets/ for a build directory)")
      ->type_name("DIR")
      ->check(kNotEmpty);
  cli.add_option_function<std::string>(
         "--store",
         [&args](const std::string& text) {
           // A scratch object with only the store filled in is validated, so the message concerns
           // this option alone. The real options change only once the check has passed.
           content::ServiceOptions check;
           check.store = text;
           std::string error;
           if (!content::ValidateServiceOptions(check, error)) throw CLI::ValidationError("--store", error);
           args.launch.services.store = text;
         },
         "the build's target store for this run: googleplay (default), amazon,\n"
         "or portal (the portal's configuration file names it)")
      ->type_name("NAME");
  cli.add_option("--portal-config", args.launch.services.portalConfig,
                 "the distribution portal's configuration file instead of the packaged one")
      ->type_name("FILE")
      ->check(kNotEmpty);
  cli.add_option("--ads-config", args.launch.services.adsConfig,
                 "settings of the simulated advertising network (fill, delays, failures\n"
                 "per ad unit, adapters), JSON, instead of the packaged ones")
      ->type_name("FILE")
      ->check(kNotEmpty);
  cli.add_option("--analytics-url", args.launch.services.analyticsUrl,
                 "also post analytics records in batches to this https:// collector (kept\n"
                 "in an outbox in the data directory until it accepts them); without it\n"
                 "nothing is sent off this machine")
      ->type_name("URL")
      ->check(kNotEmpty);
  cli.add_option_function<std::string>(
         "--house-ads",
         [&args](const std::string& text) {
           content::ServiceOptions check;
           check.houseAdsUrl = text;
           std::string error;
           // The empty test comes first and leaves the error text empty, which is how the next
           // line picks its message.
           if (text.empty() || !content::ValidateServiceOptions(check, error))
             throw CLI::ValidationError("--house-ads", error.empty() ? "an empty value is not allowed" : error);
           args.launch.services.houseAdsUrl = text;
         },
         "base address of the house-advert feed servers (https://host[:port]; feeds\n"
         "are /ad/<n>.json there); without it no house advert is downloaded")
      ->type_name("URL");
  cli.add_option("--ca-file", args.caFile,
                 "trust the certificates in PEM for HTTPS as well as the system's\n"
                 "(a local test server's self-signed one); verification stays on")
      ->type_name("PEM")
      ->check(kNotEmpty);
  cli.add_option_function<std::string>(
         "--window",
         [&args](const std::string& text) {
           char tail = 0;
           // The trailing %c catches leftovers: "1280x720" converts 2 items, "1280x720p" 3 and
           // "1280" 1, so only the first passes. The numbers may already be overwritten when this
           // throws, but the run ends there.
           if (std::sscanf(text.c_str(), "%dx%d%c", &args.width, &args.height, &tail) != 2 || args.width < 16 ||
               args.height < 16)
             throw CLI::ValidationError("--window", "\"" + text + "\" is not a size WxH, e.g. 1280x720");
         },
         "window size in pixels (default 1280x720)")
      ->type_name("WxH")
      ->group("Window options");
  cli.add_flag("--fullscreen", args.fullscreen, "fill the screen")->group("Window options");
  cli.add_option_function<std::string>(
         "--vsync",
         [&args](const std::string& text) {
           if (text != "on" && text != "off") throw CLI::ValidationError("--vsync", "needs on or off");
           args.vsync = text == "on";
         },
         "wait for the display's refresh: on (default) or off")
      ->type_name("on|off")
      ->group("Window options");
  cli.add_option("--screenshot", args.screenshot,
                 "with --script and without --headless: when the run ends, write what the\n"
                 "window shows; each render texture drawn (the mirrors) goes beside it\n"
                 "as OUT.<texture>.png")
      ->type_name("OUT.png")
      ->check(kNotEmpty)
      ->group("Window options");
  cli.add_option("--audio-out", args.launch.audioOut,
                 "record what the mixer plays (16-bit stereo 48 kHz WAV), each frame's\n"
                 "real duration, in any mode: a script records the same file every run")
      ->type_name("FILE.wav")
      ->check(kNotEmpty);
  cli.add_flag("--verbose", args.verbose,
               "echo every device-log line to standard error (errors and warnings\n"
               "are always echoed)");

  // The last of a repeated option wins, as it always has.
  for (CLI::Option* option : cli.get_options())
    if (option->get_expected_max() > 0) option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

/// Points the engine at the packaged data: --assets, else the folder found beside the binary.
bool LocateData(const Args& args, std::string& error) {
  namespace fs = std::filesystem;
  // Passing an error code makes the filesystem calls report a failure as a plain "no" where they
  // would otherwise throw.
  std::error_code ec;
  if (args.assets) {
    fs::path dir = fs::absolute(*args.assets, ec).lexically_normal();
    // For "/x/assets/" the normalised path has an empty filename and its parent would be
    // "/x/assets" itself. Dropping the slash first makes the search below look for "/x/content"
    // and not "/x/assets/content".
    if (dir.filename().empty()) dir = dir.parent_path();  // a trailing slash
    if (!fs::is_directory(dir, ec)) {
      error = "--assets: " + args.assets->string() + " is not a folder";
      return false;
    }
    // Tested before the data path is set, so a wrong folder is reported by option name here and
    // not later as a scene that fails to load.
    if (!fs::is_directory(dir.parent_path() / "content", ec)) {
      error = "--assets: " + args.assets->string() + " has no sibling folder content/ with the scenes";
      return false;
    }
    engine::Application::SetDataPath(dir);
    return true;
  }
  // Reached only without --assets.
  if (!engine::Application::FindPackagedData()) {
    error = "cannot find the game's data beside the executable (share/truckgame/ of an install, "
            "or the source tree around a build directory); give it with --assets DIR";
    return false;
  }
  return true;
}

/// A fresh, empty data directory for one script run.
std::filesystem::path FreshDataDir() {
  // mkdtemp replaces the six X characters in place and creates the directory, so it needs a
  // writable string, and two runs at once get different directories.
  std::string pattern = (std::filesystem::temp_directory_path() / "truckgame-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    // Ends the process right here, as no mode can go on without a data directory.
    std::exit(2);
  }
  return pattern;
}

/// The script to run: standard input for "-", else the file; nullptr (with the reason said) when
/// it can't be read.
std::istream* OpenScript(const std::string& name, std::ifstream& file) {
  // Returns a pointer to the shared stream, which the caller must not delete. In the file case it
  // points to the caller's own `file`, which must outlive the reading.
  if (name == "-") return &std::cin;
  std::error_code ec;
  // On Linux a directory can be opened for reading and fails only at the first read, so it is
  // ruled out beforehand to give a clear reason.
  if (std::filesystem::is_directory(name, ec)) {
    std::cerr << "truckgame: cannot read script " << name << " (it is a directory)\n";
    return nullptr;
  }
  file.open(name);
  if (!file) {
    std::cerr << "truckgame: cannot read script " << name << "\n";
    return nullptr;
  }
  return &file;
}

// Runs the script without a window. The status is 0 when nothing failed, 1 when something did and
// 2 when the script could not be read.
int RunScript(const Args& args) {
  std::ifstream file;
  // Opened before the data directory is made, so an unreadable script leaves no temporary
  // directory behind.
  std::istream* in = OpenScript(*args.script, file);
  if (!in) return 2;
  std::filesystem::path data = args.data ? *args.data : FreshDataDir();
  int failures = 0;
  {
    // A copy, because the arguments are const and the data directory is filled in per run. The
    // enclosing block ends the game before its directory is removed, so nothing it writes while
    // shutting down comes too late.
    app::LaunchOptions options = args.launch;
    options.dataDir = data;
    sdk::CrashReporter::Install(data);
    app::App game(options);
    app::ScriptDriver driver(game, std::cout);
    failures = driver.Run(*in);
  }
  // Only a directory made here is deleted; one given with --data stays. An error while deleting is
  // ignored and does not change the result.
  if (!args.data) {
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
  }
  // The count is reduced to 0 or 1 because an exit status keeps only 8 bits: 256 failures would
  // otherwise read as success.
  return failures == 0 ? 0 : 1;
}

// Plays whole deliveries headless. Only the result outlives the inner block, so the game is gone
// before the directory is deleted and the summary is printed.
int Autoplay(const Args& args) {
  std::filesystem::path data = args.data ? *args.data : FreshDataDir();
  // The fresh directory is removed at exit: making its saves survive a power loss first would
  // only make the run wait on the disk.
  if (!args.data) engine::SaveFile::SetSyncWrites(false);
  app::AutopilotResult result;
  {
    app::LaunchOptions options = args.launch;
    options.dataDir = data;
    sdk::CrashReporter::Install(data);
    app::App game(options);
    // The seed and directory are printed first, so that a run that gets stuck can be repeated with
    // the same seed.
    std::cout << "autopilot, seed " << args.launch.seed << ", data in " << data.string() << "\n";
    app::AutopilotOptions pilotOptions;
    pilotOptions.deliveries = args.deliveries;
    pilotOptions.acceptConsent = args.acceptConsent;
    pilotOptions.watchAds = args.watchAds;
    app::Autopilot pilot(game, std::cout, pilotOptions);
    result = pilot.Run();
  }
  if (!args.data) {
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
  }
  // The reason goes to standard output along with the transcript; the status of 1 is what tells a
  // calling program.
  if (!result.ok) {
    std::cout << "autopilot failed: " << result.reason << "\n";
    return 1;
  }
  // The delivery count appears only for more than one, and the advert counts only when there are
  // some, so a plain single run prints just its timing.
  if (result.deliveries > 1) std::cout << result.deliveries << " deliveries, " << result.purchases << " purchases, ";
  if (result.advertsShown > 0 || result.rewards > 0)
    std::cout << result.advertsShown << " adverts shown, " << result.rewards << " bonuses, ";
  std::cout << "delivered in " << result.gameSeconds << " s of game time, " << result.frames << " frames, "
            << result.wallSeconds << " s of wall time\n";
  return 0;
}

// Launches a complete game because the tables are derived from a loaded engine. The data directory
// is needed only for that launch; the output goes to the resources path.
int WriteResources(const Args& args) {
  app::LaunchOptions options = args.launch;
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

// Joins whole seconds and microseconds: 2 s and 500000 us give 2.5.
double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// Measures a single load in a new process, so the figure includes first-time costs that a second
// load in the same process might not pay.
int TimeLevelLoad(const Args& args) {
  std::filesystem::path data = args.data ? *args.data : FreshDataDir();
  bool ok = false;
  rusage before{}, after{};
  std::chrono::steady_clock::duration wall{};
  {
    app::LaunchOptions options = args.launch;
    options.dataDir = data;
    app::App game(options);
    // Taken after the game is launched, so the launch itself is left out. The usage samples
    // enclose the clock samples, and destroying the game comes after both.
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    ok = game.LoadScene(content::kLevelScene);
    wall = std::chrono::steady_clock::now() - start;
    getrusage(RUSAGE_SELF, &after);
  }
  if (!args.data) {
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
  }
  if (!ok) {
    std::cerr << "truckgame: the level did not load\n";
    return 1;
  }
  // RUSAGE_SELF covers the process's threads together, so the CPU time can exceed the wall time
  // when several of them work.
  const double user = Seconds(after.ru_utime) - Seconds(before.ru_utime);
  const double system = Seconds(after.ru_stime) - Seconds(before.ru_stime);
  // The cpu figure already contains the system one: 0.120 s user and 0.030 s system print as 150
  // ms cpu and 30 ms system. Only minor faults, those served without reading from disk, are
  // counted.
  std::printf("level load: %.3f ms wall, %.3f ms cpu, %.3f ms system, %ld page faults\n",
              std::chrono::duration<double, std::milli>(wall).count(), (user + system) * 1e3, system * 1e3,
              after.ru_minflt - before.ru_minflt);
  return 0;
}

// Opens the window for a person or for a script without --headless. The status is 3 when the
// window cannot be opened, 2 for an unreadable script, and otherwise 0 or 1 for the run.
int RunWindow(const Args& args) {
  std::ifstream file;
  std::istream* in = nullptr;
  // `in` stays null without a script, and the code below uses that to tell a person's launch from
  // a scripted one.
  if (args.script && !(in = OpenScript(*args.script, file))) return 2;
  // A person's launch keeps the player's data; a script starts from a fresh install.
  const bool fresh = args.script && !args.data;
  // An empty path means the player's own data directory.
  std::filesystem::path data = args.data ? *args.data : (fresh ? FreshDataDir() : std::filesystem::path());
  int status = 0;
  {
    app::WindowHostOptions options;
    options.launch = args.launch;
    options.launch.dataDir = data;
    options.width = args.width;
    options.height = args.height;
    options.fullscreen = args.fullscreen;
    options.vsync = args.vsync;
    options.screenshot = args.screenshot;
    // A person's launch opens store pages in the desktop's browser; a scripted run only records them.
    engine::Application::SetOpenUrlsWithSystem(!in);
    // The reporter needs a real directory, so the empty path is replaced by the actual one here,
    // while the launch options keep it empty.
    sdk::CrashReporter::Install(data.empty() ? engine::Application::persistentDataPath() : data);
    app::WindowHost host(options);
    std::string error;
    if (!host.Open(error)) {
      std::cerr << "truckgame: " << error << "\n";
      status = 3;
    } else {
      // RunScript returns a count of failures, which is reduced to 0 or 1; Play already returns an
      // exit status.
      status = in ? (host.RunScript(*in, std::cout) == 0 ? 0 : 1) : host.Play();
    }
  }
  // The host has been destroyed by the end of the block above, so the directory is no longer in
  // use.
  if (fresh) {
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
  }
  return status;
}

}  // namespace

// Parses the options, finds the data, sets up logging and certificates, then hands over to one
// mode. These steps come before the mode because each of them applies to the whole process. Wrong
// usage or missing data gives status 2, and the mode decides the rest.
int main(int argc, char** argv) {
  Args args;
  CLI::App cli(
      "truckgame: the truck-delivery game. Without a mode it opens its window at the main menu;\n"
      "without a display it says so and exits with status 3.\n\n"
      "usage: truckgame [--window WxH] [--fullscreen] [--vsync on|off] [--data DIR]\n"
      "       truckgame --script FILE [--screenshot OUT.png] [--window WxH]\n"
      "       truckgame --autoplay [--deliveries N] [--accept-consent] [--watch-ads] [--seed N] [--data DIR]\n"
      "       truckgame --headless --script FILE [--data DIR] [--seed N]\n"
      "       truckgame --write-resources\n"
      "       truckgame --time-level-load [--data DIR]\n",
      "truckgame");
  DefineFlags(cli, args);
  cli.footer(app::kWindowControlsHelp);
  try {
    // Help arrives as an exception that is itself a kind of parse error, so it has to be caught
    // first; the other way round, --help would be reported as a mistake with status 2.
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << cli.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "truckgame: " << e.what() << "\n(truckgame --help lists the modes and options)\n";
    return 2;
  }
  std::string error;
  if (!LocateData(args, error)) {
    std::cerr << "truckgame: " << error << "\n";
    return 2;
  }
  // Set ahead of the modes, so that messages logged during the launch are already echoed at the
  // chosen level.
  engine::DeviceLog().SetEcho(&std::cerr, args.verbose ? engine::LogLevel::Info : engine::LogLevel::Warning);
  // An unreadable or invalid certificate file stops the run here, before a game is launched that
  // would depend on it.
  if (args.caFile && !engine::WebRequests::SetExtraCaFile(*args.caFile, error)) {
    std::cerr << "truckgame: --ca-file: " << error << "\n";
    return 2;
  }
  // The path is also handed to the launch options, from which each mode copies its settings.
  if (args.caFile) args.launch.services.caFile = args.caFile->string();
  try {
    // The order of these tests settles what happens when several modes are given: a headless
    // script wins, then writing resources, then timing, then autoplay. A script without --headless
    // falls through to the window.
    if (args.headless && args.script) return RunScript(args);
    if (args.writeResources) return WriteResources(args);
    if (args.timeLevelLoad) return TimeLevelLoad(args);
    if (args.autoplay) return Autoplay(args);
    // Reached only when --headless came without a script or another mode, so it is refused and no
    // window is opened against the player's wish.
    if (args.headless) {
      std::cerr << "truckgame: nothing to run: --headless needs --script FILE (see --help)\n";
      return 2;
    }
    return RunWindow(args);
  } catch (const app::LaunchError& e) {
    // A launch that fails inside any of the modes ends here with one line and the same status as
    // wrong usage.
    std::cerr << "truckgame: " << e.what() << "\n";
    return 2;
  }
}
