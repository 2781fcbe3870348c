#pragma once
// The window host: the same engine and game as the headless runner, drawn in a desktop window
// and played with the mouse (as touches), the keyboard and a game controller. Game code cannot
// tell it from the headless host: it feeds the engine's input the way the touch screen and the
// automation driver do, and draws what the engine holds after each frame.
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "app/App.h"

namespace app {

struct WindowHostOptions {
  LaunchOptions launch;
  int width = 1280;
  int height = 720;
  bool fullscreen = false;
  bool vsync = true;
  /// Written once the run ends (after a script: what the window shows at its end). Each render
  /// texture drawn (the mirrors) goes beside it as OUT.<texture>.png.
  std::optional<std::filesystem::path> screenshot;
};

/// What the last frame cost, in milliseconds of this thread's time as measured around each phase.
struct WindowFrameStats {
  double engineMs = 0, buildMs = 0, drawMs = 0, frameMs = 0;
  int drawCalls = 0, views = 0;
  std::size_t objects = 0, renderers = 0, widgets = 0;
  /// The UI's drawn area in screens: how much blending the rasterizer does for it.
  double uiFill = 0;
};

class WindowHost {
 public:
  explicit WindowHost(WindowHostOptions options);
  ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  /// Opens the window and launches the game; false with a one-line reason (no display).
  bool Open(std::string& error);
  /// Plays until the window is closed. Returns the exit status.
  int Play();
  /// Runs a scenario script through the automation driver, drawing every frame in the window;
  /// returns the number of failures.
  int RunScript(std::istream& script, std::ostream& out);

  App& app();
  /// One frame as a person plays it: window events to input, the engine frame, the drawing.
  void Frame(double seconds);
  /// Draws the engine's current state without running a frame.
  void Draw();
  /// Writes the window's picture (and the render textures beside it); false with a reason.
  bool Screenshot(const std::filesystem::path& file, std::string& error);
  bool quitRequested() const;
  WindowFrameStats lastFrame() const;

 private:
  void OpenAudio();
  struct State;
  std::unique_ptr<State> s_;
};

/// The keys and buttons, for --help and the README.
extern const char* const kWindowControlsHelp;

}  // namespace app
