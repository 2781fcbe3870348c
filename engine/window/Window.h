#pragma once
// The desktop window: SDL2 with an OpenGL 3.3 core context, and pictures of what it shows.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct SDL_Window;

namespace engine::window {

struct WindowOptions {
  int width = 1280;
  int height = 720;
  bool fullscreen = false;
  bool vsync = true;
  std::string title = "Truck Delivery";
};

class Window {
 public:
  Window() = default;
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  /// Opens the window and makes its context current; false with a one-line reason (no display,
  /// no GL 3.3 core context).
  bool Open(const WindowOptions& options, std::string& error);
  SDL_Window* handle() const { return window_; }
  void* context() const { return context_; }
  /// Size of the drawable area in pixels.
  void DrawableSize(int& width, int& height) const;
  void Swap();
  std::string glVersion() const;

 private:
  SDL_Window* window_ = nullptr;
  void* context_ = nullptr;
  bool sdlStarted_ = false;
};

/// Writes RGBA pixels (top row first) as a PNG; false with a reason.
bool WritePng(const std::filesystem::path& file, int width, int height, const std::vector<std::uint8_t>& rgba,
              std::string& error);

}  // namespace engine::window
