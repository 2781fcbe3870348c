// SDL2, loaded the first time the window, the audio device or the UI toolkit's SDL back end calls
// into it. SDL2 brings its X11, Wayland and PulseAudio chains (about forty shared libraries), and
// linking it cost every launch several milliseconds in the dynamic loader, while headless runs
// (the automation driver, the autopilot, most tests) never open a window.
//
// The window library is linked without SDL2. Each SDL function the program calls is defined here
// as a jump through a table entry. While the entry is empty the jump goes to a stub that keeps
// the call's argument registers, has the table filled from the library (dlopen/dlsym, once, from
// any thread) and then goes on to the library's function with the arguments untouched, so no
// stub needs to know a function's signature. Without the library the program cannot show a
// window at all: the first call then writes why and ends the program.
//
// A function newly called from the window code is added to both lists below, at the same place
// (the link reports an undefined reference to SDL_... until it is).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

constexpr const char* kNames[] = {
    "SDL_CaptureMouse",
    "SDL_CloseAudioDevice",
    "SDL_CreateSystemCursor",
    "SDL_CreateWindow",
    "SDL_DestroyWindow",
    "SDL_FreeCursor",
    "SDL_GL_CreateContext",
    "SDL_GL_DeleteContext",
    "SDL_GL_GetDrawableSize",
    "SDL_GL_MakeCurrent",
    "SDL_GL_SetAttribute",
    "SDL_GL_SetSwapInterval",
    "SDL_GL_SwapWindow",
    "SDL_GameControllerClose",
    "SDL_GameControllerFromInstanceID",
    "SDL_GameControllerGetAxis",
    "SDL_GameControllerGetButton",
    "SDL_GameControllerOpen",
    "SDL_GetClipboardText",
    "SDL_GetCurrentVideoDriver",
    "SDL_GetError",
    "SDL_GetGlobalMouseState",
    "SDL_GetKeyboardFocus",
    "SDL_GetModState",
    "SDL_GetMouseFocus",
    "SDL_GetMouseState",
    "SDL_GetPerformanceCounter",
    "SDL_GetPerformanceFrequency",
    "SDL_GetWindowFlags",
    "SDL_GetWindowPosition",
    "SDL_GetWindowSize",
    "SDL_Init",
    "SDL_InitSubSystem",
    "SDL_OpenAudioDevice",
    "SDL_PauseAudioDevice",
    "SDL_PollEvent",
    "SDL_Quit",
    "SDL_SetClipboardText",
    "SDL_SetCursor",
    "SDL_SetHint",
    "SDL_ShowCursor",
    "SDL_StartTextInput",
    "SDL_WarpMouseInWindow",
    "SDL_free",
    "SDL_PushEvent",  // the window tests' input
};
constexpr unsigned kCount = sizeof(kNames) / sizeof(kNames[0]);

}  // namespace

extern "C" {

// The functions the entry points jump to, filled at the first call.
__attribute__((visibility("hidden"))) void* truckgame_sdl_table[kCount];

// Called by the stub, with its caller's argument registers saved; returns the function to go on to.
__attribute__((visibility("hidden"), used)) void* truckgame_sdl_resolve(unsigned index) {
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      std::fprintf(stderr, "The window needs SDL2, which could not be loaded: %s\n", why ? why : "unknown error");
      std::exit(1);
    }
    for (unsigned i = 0; i < kCount; ++i) {
      void* fn = dlsym(lib, kNames[i]);
      if (!fn) {
        std::fprintf(stderr, "The window needs %s, which this SDL2 does not have\n", kNames[i]);
        std::exit(1);
      }
      __atomic_store_n(&truckgame_sdl_table[i], fn, __ATOMIC_RELEASE);
    }
  });
  return __atomic_load_n(&truckgame_sdl_table[index], __ATOMIC_ACQUIRE);
}

}  // extern "C"

// At a stub's entry the stack is 8 bytes off a 16-byte boundary. The frame keeps the six integer
// argument registers, %rax (a variadic call's count of vector registers) and the eight vector
// argument registers, and calls the resolver on an aligned stack. %r11 carries the entry's index
// in and the function out; no call passes anything in it.
asm(R"(
  .text
  .p2align 4
  .type truckgame_sdl_lazy, @function
truckgame_sdl_lazy:
  push %rbp
  mov %rsp, %rbp
  push %rdi
  push %rsi
  push %rdx
  push %rcx
  push %r8
  push %r9
  push %rax
  push %r11
  sub $128, %rsp
  movdqu %xmm0, 0(%rsp)
  movdqu %xmm1, 16(%rsp)
  movdqu %xmm2, 32(%rsp)
  movdqu %xmm3, 48(%rsp)
  movdqu %xmm4, 64(%rsp)
  movdqu %xmm5, 80(%rsp)
  movdqu %xmm6, 96(%rsp)
  movdqu %xmm7, 112(%rsp)
  mov %r11d, %edi
  call truckgame_sdl_resolve
  mov %rax, %r11
  movdqu 0(%rsp), %xmm0
  movdqu 16(%rsp), %xmm1
  movdqu 32(%rsp), %xmm2
  movdqu 48(%rsp), %xmm3
  movdqu 64(%rsp), %xmm4
  movdqu 80(%rsp), %xmm5
  movdqu 96(%rsp), %xmm6
  movdqu 112(%rsp), %xmm7
  add $136, %rsp
  pop %rax
  pop %r9
  pop %r8
  pop %rcx
  pop %rdx
  pop %rsi
  pop %rdi
  pop %rbp
  jmp *%r11
  .size truckgame_sdl_lazy, .-truckgame_sdl_lazy

  .macro TRUCKGAME_SDL_ENTRY name, index
  .p2align 4
  .globl \name
  .type \name, @function
\name:
  mov truckgame_sdl_table+8*\index(%rip), %r11
  test %r11, %r11
  jz 1f
  jmp *%r11
1:
  mov $\index, %r11d
  jmp truckgame_sdl_lazy
  .size \name, .-\name
  .endm

  TRUCKGAME_SDL_ENTRY SDL_CaptureMouse, 0
  TRUCKGAME_SDL_ENTRY SDL_CloseAudioDevice, 1
  TRUCKGAME_SDL_ENTRY SDL_CreateSystemCursor, 2
  TRUCKGAME_SDL_ENTRY SDL_CreateWindow, 3
  TRUCKGAME_SDL_ENTRY SDL_DestroyWindow, 4
  TRUCKGAME_SDL_ENTRY SDL_FreeCursor, 5
  TRUCKGAME_SDL_ENTRY SDL_GL_CreateContext, 6
  TRUCKGAME_SDL_ENTRY SDL_GL_DeleteContext, 7
  TRUCKGAME_SDL_ENTRY SDL_GL_GetDrawableSize, 8
  TRUCKGAME_SDL_ENTRY SDL_GL_MakeCurrent, 9
  TRUCKGAME_SDL_ENTRY SDL_GL_SetAttribute, 10
  TRUCKGAME_SDL_ENTRY SDL_GL_SetSwapInterval, 11
  TRUCKGAME_SDL_ENTRY SDL_GL_SwapWindow, 12
  TRUCKGAME_SDL_ENTRY SDL_GameControllerClose, 13
  TRUCKGAME_SDL_ENTRY SDL_GameControllerFromInstanceID, 14
  TRUCKGAME_SDL_ENTRY SDL_GameControllerGetAxis, 15
  TRUCKGAME_SDL_ENTRY SDL_GameControllerGetButton, 16
  TRUCKGAME_SDL_ENTRY SDL_GameControllerOpen, 17
  TRUCKGAME_SDL_ENTRY SDL_GetClipboardText, 18
  TRUCKGAME_SDL_ENTRY SDL_GetCurrentVideoDriver, 19
  TRUCKGAME_SDL_ENTRY SDL_GetError, 20
  TRUCKGAME_SDL_ENTRY SDL_GetGlobalMouseState, 21
  TRUCKGAME_SDL_ENTRY SDL_GetKeyboardFocus, 22
  TRUCKGAME_SDL_ENTRY SDL_GetModState, 23
  TRUCKGAME_SDL_ENTRY SDL_GetMouseFocus, 24
  TRUCKGAME_SDL_ENTRY SDL_GetMouseState, 25
  TRUCKGAME_SDL_ENTRY SDL_GetPerformanceCounter, 26
  TRUCKGAME_SDL_ENTRY SDL_GetPerformanceFrequency, 27
  TRUCKGAME_SDL_ENTRY SDL_GetWindowFlags, 28
  TRUCKGAME_SDL_ENTRY SDL_GetWindowPosition, 29
  TRUCKGAME_SDL_ENTRY SDL_GetWindowSize, 30
  TRUCKGAME_SDL_ENTRY SDL_Init, 31
  TRUCKGAME_SDL_ENTRY SDL_InitSubSystem, 32
  TRUCKGAME_SDL_ENTRY SDL_OpenAudioDevice, 33
  TRUCKGAME_SDL_ENTRY SDL_PauseAudioDevice, 34
  TRUCKGAME_SDL_ENTRY SDL_PollEvent, 35
  TRUCKGAME_SDL_ENTRY SDL_Quit, 36
  TRUCKGAME_SDL_ENTRY SDL_SetClipboardText, 37
  TRUCKGAME_SDL_ENTRY SDL_SetCursor, 38
  TRUCKGAME_SDL_ENTRY SDL_SetHint, 39
  TRUCKGAME_SDL_ENTRY SDL_ShowCursor, 40
  TRUCKGAME_SDL_ENTRY SDL_StartTextInput, 41
  TRUCKGAME_SDL_ENTRY SDL_WarpMouseInWindow, 42
  TRUCKGAME_SDL_ENTRY SDL_free, 43
  TRUCKGAME_SDL_ENTRY SDL_PushEvent, 44
  .purgem TRUCKGAME_SDL_ENTRY
)");
