/*
 * Runs the game in a desktop window: input events become touches on the game's own controls, the
 * engine steps one frame, and the result is drawn and timed. Discrete actions fire at once from
 * the event handler, while pedals, horn and steering are only noted there and turned into held
 * touches once per frame, before the engine steps. All of it shares one State object, which is
 * filled by Open, so the other calls need Open to have succeeded. A script run reuses the drawing
 * but drives the app itself, with the person's input switched off. The audio device pulls samples
 * on a thread of its own, which decides the order of the shutdown.
 */
#include "app/WindowHost.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <cmath>
#include <cstdio>
#include <vector>

#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include "app/Driver.h"
#include "app/WindowAdverts.h"
#include "app/WindowStyle.h"
#include "engine/Audio.h"
#include "engine/GameObject.h"
#include "engine/audio/Mixer.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/gfx/DrawLists.h"
#include "engine/render/Render.h"
#include "engine/ui/UIButton.h"
#include "engine/ui/UIEventTrigger.h"
#include "engine/ui/UIInput.h"
#include "engine/ui/UIRoot.h"
#include "engine/vehicle/VehicleController.h"
#include "engine/window/GlRenderer.h"
#include "engine/window/Window.h"
#include "game/DrivingControls.h"

namespace app {

using engine::GameObject;
using engine::Ref;

// This is text only: the bindings live in KeyAction, PadAction and HandleEvent, so a change there
// needs the matching change here. main.cpp appends it to the help output.
const char* const kWindowControlsHelp = R"(Window controls:
  mouse                      a finger on the touch screen: press, drag and release on the
                             controls; hold Ctrl or Shift while pressing for a two-finger touch
  W / Up, S / Down           gas and brake pedals (both at once brake)
  A / Left, D / Right        steer (turns the on-screen wheel, or holds the arrows)
  I                          engine on or off        L   lights (low, high, off)
  Q / E                      left / right indicator  H   hazard lights
  G                          gear lever (forward / reverse)
  V                          wipers                  Space  horn (while held)
  C                          camera view             M   right mirror
  P                          pause                   Esc the device back key
  F1                         debug overlay (frame time and phases, objects, speed, gear, fuel)
  game controller            left stick steers, right / left trigger gas / brake, A engine,
                             B back, X camera, Y lights, shoulders indicators, Start pause
)";

namespace {

// The values index keyWant and padWant, which have 32 slots each; the 18 entries here use 0 to 17.
// Gas, Brake, Left, Right and Horn are polled through Want, and the rest act once in OnAction.
enum class Action {
  None, Gas, Brake, Left, Right, Engine, Lights, LeftIndicator, RightIndicator, Hazard, Gear, Wipers,
  Horn, Camera, Mirrors, Pause, Back, Overlay
};

// Scancodes name the physical key and not the printed letter, so W, A, S and D keep their shape on
// other keyboard layouts. An unmapped key gives None.
Action KeyAction(SDL_Scancode k) {
  switch (k) {
    case SDL_SCANCODE_W: case SDL_SCANCODE_UP: return Action::Gas;
    case SDL_SCANCODE_S: case SDL_SCANCODE_DOWN: return Action::Brake;
    case SDL_SCANCODE_A: case SDL_SCANCODE_LEFT: return Action::Left;
    case SDL_SCANCODE_D: case SDL_SCANCODE_RIGHT: return Action::Right;
    case SDL_SCANCODE_I: return Action::Engine;
    case SDL_SCANCODE_L: return Action::Lights;
    case SDL_SCANCODE_Q: return Action::LeftIndicator;
    case SDL_SCANCODE_E: return Action::RightIndicator;
    case SDL_SCANCODE_H: return Action::Hazard;
    case SDL_SCANCODE_G: return Action::Gear;
    case SDL_SCANCODE_V: return Action::Wipers;
    case SDL_SCANCODE_SPACE: return Action::Horn;
    case SDL_SCANCODE_C: return Action::Camera;
    case SDL_SCANCODE_M: return Action::Mirrors;
    case SDL_SCANCODE_P: return Action::Pause;
    case SDL_SCANCODE_ESCAPE: case SDL_SCANCODE_AC_BACK: return Action::Back;
    case SDL_SCANCODE_F1: return Action::Overlay;
    default: return Action::None;
  }
}

// Gives the same actions as the keys, so OnAction and Want need not know which device spoke. The
// stick and triggers are axes, which HandleEvent stores as numbers instead.
Action PadAction(Uint8 button) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return Action::Engine;
    case SDL_CONTROLLER_BUTTON_B: return Action::Back;
    case SDL_CONTROLLER_BUTTON_X: return Action::Camera;
    case SDL_CONTROLLER_BUTTON_Y: return Action::Lights;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return Action::LeftIndicator;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return Action::RightIndicator;
    case SDL_CONTROLLER_BUTTON_START: return Action::Pause;
    case SDL_CONTROLLER_BUTTON_BACK: return Action::Gear;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return Action::Gas;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return Action::Brake;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return Action::Left;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return Action::Right;
    default: return Action::None;
  }
}

// A null pointer, an object hidden through itself or a parent, and one already marked for
// destruction all count as not usable, so callers can pass the result of a failed lookup straight
// in.
bool Usable(const GameObject* go) { return go && go->activeInHierarchy() && !go->DestroyRequested(); }

// A control held down by the keyboard or a controller, through the same touch a finger makes.
struct HeldTouch {
  // Set from the press until the release, so it doubles as the "already pressed" flag that keeps
  // Hold from pressing again every frame.
  Ref<GameObject> object;
};

using Clock = std::chrono::steady_clock;
// The double keeps the fraction: 1500 microseconds give 1.5.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

// Members are destroyed in reverse order of declaration, so the window near the top goes after the
// app, renderer and builder below it. Keep it above whatever needs its GL context.
struct WindowHost::State {
  WindowHostOptions options;
  engine::window::Window window;
  engine::gfx::Font font;
  std::unique_ptr<engine::gfx::FrameBuilder> builder;
  std::unique_ptr<engine::gfx::GlRenderer> renderer;
  std::unique_ptr<App> app;
  bool quit = false;
  bool overlay = false;
  bool imgui = false;
  // True during RunScript; HandleEvent then drops input but still notes a request to quit.
  bool scripted = false;

  // The mouse as a finger.
  Ref<GameObject> mouseTarget;
  // Last known position in window coordinates with y downwards; motion events are turned into
  // drags by the difference from it.
  glm::vec2 mouse{0, 0};
  // Set by the first real movement after a press, so that the release no longer counts as a click.
  bool mouseDragged = false;
  int modifiers = 0;  // Ctrl and Shift keys down, as the key events told

  // Held controls: keyboard and controller each say what they want; the union is pressed.
  bool keyWant[32] = {};
  // Kept apart from the keys so that unplugging the controller can clear its wishes without
  // letting go of a key still held.
  bool padWant[32] = {};
  // Axis values scaled to about -1..1 for the stick and 0..1 for the triggers. They persist
  // between events, because SDL reports an axis only when it changes.
  float padSteer = 0, padGas = 0, padBrake = 0;
  HeldTouch gas, brake, left, right, horn, wheel;
  Ref<engine::TouchDrivingControls> controls;
  // The simulated finger on the steering wheel: its turning centre and where it was last put, in
  // UI units.
  glm::vec2 wheelCenter{0, 0}, finger{0, 0};
  // Radians from the top of the wheel, growing clockwise; it restarts at 0 with each new grab.
  float fingerAngle = 0;
  SDL_GameController* pad = nullptr;
  // 0 means no device is open, which is also what SDL returns when opening fails.
  SDL_AudioDeviceID audioDevice = 0;

  // Storage the drawing keeps from frame to frame.
  AdvertDrawing adverts;
  std::string fieldLine;

  // Phases of the last frame, in milliseconds.
  double engineMs = 0, buildMs = 0, drawMs = 0, frameMs = 0;

  // A control wanted by both devices stays pressed until both let go.
  bool Want(Action a) const { return keyWant[static_cast<int>(a)] || padWant[static_cast<int>(a)]; }
  engine::Engine& engine() { return app->engine(); }
  engine::UIInput* ui() { return engine::UIInput::Of(engine()); }
  glm::vec2 UiScale() const;
  void HandleEvent(const SDL_Event& e);
  void OnAction(Action a, bool down);
  void Tap(GameObject* go);
  void Hold(HeldTouch& held, GameObject* go, bool want);
  void ApplyControls(float dt);
  void SteerWheel(GameObject* wheelObject, float steer, float dt);
  GameObject* Dashboard(int type) const;
  GameObject* HornButton() const;
  void DrawOverlay();
  void Draw();
};

// Drawable pixels per UI unit on each axis. With a UI of 1280x720 and a drawable of 1920x1080 the
// result is 1.5 for both. Without an engine or a UIRoot it assumes 1280x720, so callers can divide
// by it in scenes that have no UI.
glm::vec2 WindowHost::State::UiScale() const {
  int w = 0, h = 0;
  window.DrawableSize(w, h);
  const auto* root = engine::Engine::CurrentOrNull() ? app->engine().FindObjectOfType<engine::UIRoot>() : nullptr;
  const float mw = root ? static_cast<float>(root->manualWidth) : 1280.f;
  const float mh = root ? static_cast<float>(root->manualHeight) : 720.f;
  return {w / mw, h / mh};
}

// Finds the button by its type number and passes over those with an event trigger, since
// HornButton claims them. Returns null where the scene has no such button, which Tap accepts.
GameObject* WindowHost::State::Dashboard(int type) const {
  for (auto* b : app->engine().FindObjectsOfType<tg::DashboardButton>())
    if (static_cast<int>(b->_buttonType) == type && !b->gameObject().GetComponent<engine::UIEventTrigger>())
      return &b->gameObject();
  return nullptr;
}

// The horn is told apart by its event trigger and not by its button type, as it has to follow
// press and release.
GameObject* WindowHost::State::HornButton() const {
  for (auto* b : app->engine().FindObjectsOfType<tg::DashboardButton>())
    if (b->gameObject().GetComponent<engine::UIEventTrigger>()) return &b->gameObject();
  return nullptr;
}

// A complete press and release in one call, for actions that fire once. It does nothing when the
// target is unusable, the scene has no UIInput, or a UIButton on it refuses clicks.
void WindowHost::State::Tap(GameObject* go) {
  if (!Usable(go) || !ui()) return;
  if (auto* b = go->GetComponent<engine::UIButton>(); b && !b->canClick()) return;
  ui()->Tap(*go);
}

// Safe to call every frame with the current wish: it acts only when the wish and the held state
// differ. `go` is read only for a new press, so a release may pass null.
void WindowHost::State::Hold(HeldTouch& held, GameObject* go, bool want) {
  engine::UIInput* in = ui();
  if (!in) return;
  if (want && !held.object && Usable(go)) {
    in->Press(*go);
    held.object = Ref<GameObject>(go);
  } else if (!want && held.object) {
    // The object may have been hidden, destroyed or released by other means since the press, so it
    // is checked before the release. The reference is dropped either way, which lets the next wish
    // press afresh.
    if (GameObject* g = held.object.get(); Usable(g) && in->IsHeld(*g)) in->Release(*g);
    held.object.reset();
  }
}

// Handles the actions that happen once per press; releases are ignored. Gas, brake, steering and
// horn fall to the default, because ApplyControls polls them.
void WindowHost::State::OnAction(Action a, bool down) {
  using BT = tg::DashboardButton::ButtonType;
  if (a == Action::None) return;
  if (!down) return;
  switch (a) {
    case Action::Engine: Tap(Dashboard(static_cast<int>(BT::Start))); break;
    case Action::Lights: Tap(Dashboard(static_cast<int>(BT::Headlights))); break;
    case Action::LeftIndicator: Tap(Dashboard(static_cast<int>(BT::LeftIndicator))); break;
    case Action::RightIndicator: Tap(Dashboard(static_cast<int>(BT::RightIndicator))); break;
    case Action::Hazard: Tap(Dashboard(static_cast<int>(BT::Hazard))); break;
    case Action::Wipers: Tap(Dashboard(static_cast<int>(BT::Wipers))); break;
    case Action::Gear: Tap(Dashboard(static_cast<int>(BT::Gear))); break;
    case Action::Camera: Tap(engine().Find("UIRoot/BCamera")); break;
    case Action::Mirrors: Tap(engine().Find("UIRoot/BMirrors")); break;
    case Action::Pause: Tap(engine().Find("UIRoot/BPause")); break;
    case Action::Back: engine().input().QueueKeyPress(engine::kBackKey); break;
    case Action::Overlay: overlay = !overlay; break;
    default: break;
  }
}

// The gates come in order: the overlay sees each event first, quitting works even during a script,
// and only then is input handled. An open text field takes key presses before any driving key
// does.
void WindowHost::State::HandleEvent(const SDL_Event& e) {
  if (imgui && overlay) ImGui_ImplSDL2_ProcessEvent(&e);
  if (e.type == SDL_QUIT) {
    quit = true;
    return;
  }
  if (scripted) return;  // a script plays; the person watches
  engine::TouchScreenKeyboard* kb = engine().input().keyboard();
  // Decided once per event and used by both the key and the text cases, so a key press is never
  // typed and also acted on as a driving key.
  const bool typing = kb && kb->active && kb->status == engine::TouchScreenKeyboard::Status::Visible;
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const bool down = e.type == SDL_KEYDOWN;
      if (typing && down) {
        // The on-screen keyboard's text field takes the keys while it is open.
        if (e.key.keysym.scancode == SDL_SCANCODE_RETURN || e.key.keysym.scancode == SDL_SCANCODE_KP_ENTER)
          engine().input().FinishKeyboard(kb->text);
        else if (e.key.keysym.scancode == SDL_SCANCODE_ESCAPE)
          engine().input().CancelKeyboard();
        else if (e.key.keysym.scancode == SDL_SCANCODE_BACKSPACE && !kb->text.empty())
          kb->text.pop_back();
        // Only presses stop here. Releases go on to the code below, so a gas key held when the
        // field opened is still cleared from keyWant when it comes up.
        return;
      }
      switch (e.key.keysym.scancode) {
        case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL: case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT:
          modifiers += down ? 1 : (modifiers > 0 ? -1 : 0);
          break;
        default: break;
      }
      const Action a = KeyAction(e.key.keysym.scancode);
      // Unmapped keys all write to slot 0, that of None, which ApplyControls does not ask for.
      keyWant[static_cast<int>(a)] = down;
      // The system repeats key-down events while a key is held; without this test, holding L would
      // step the lights again and again.
      if (!e.key.repeat) OnAction(a, down);
      break;
    }
    case SDL_TEXTINPUT:
      if (typing) kb->text += e.text.text;
      break;
    case SDL_MOUSEBUTTONDOWN: {
      // The hit test needs the builder and the press needs a UIInput, so a click before either
      // exists is dropped.
      if (e.button.button != SDL_BUTTON_LEFT || !ui() || !builder) break;
      mouse = {static_cast<float>(e.button.x), static_cast<float>(e.button.y)};
      {
        int aw = 0, ah = 0;
        window.DrawableSize(aw, ah);
        if (ClickAdvert(mouse, aw, ah)) break;  // a full-screen advert covers the game
      }
      GameObject* go = builder->HitTest(mouse);
      if (!go) break;
      const bool twoFingers = modifiers > 0 || (SDL_GetModState() & (KMOD_CTRL | KMOD_SHIFT)) != 0;
      const glm::vec2 scale = UiScale();
      int w = 0, h = 0;
      window.DrawableSize(w, h);
      // Window coordinates run downwards and UI ones upwards, so y is flipped before scaling. At
      // scale 1.5 and a height of 1080, a click at (960, 270) lands at (640, 540).
      ui()->PressAt(*go, {mouse.x / scale.x, (static_cast<float>(h) - mouse.y) / scale.y}, twoFingers ? 2 : 1);
      mouseTarget = Ref<GameObject>(go);
      mouseDragged = false;
      break;
    }
    case SDL_MOUSEMOTION: {
      const glm::vec2 now{static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)};
      GameObject* go = mouseTarget.get();
      // Movement is passed on only while the press still holds. Events without a change of
      // position are skipped so that they don't turn a click into a drag.
      if (go && ui() && ui()->IsHeld(*go) && now != mouse) {
        const glm::vec2 s = UiScale();
        // At scale 1.5 a move from (100, 100) to (106, 103) becomes a drag of (4, -2).
        ui()->Drag(*go, {(now.x - mouse.x) / s.x, -(now.y - mouse.y) / s.y});
        mouseDragged = true;
      }
      // Updated even when nothing is held, so a later drag is measured from the latest position.
      mouse = now;
      break;
    }
    case SDL_MOUSEBUTTONUP: {
      if (e.button.button != SDL_BUTTON_LEFT) break;
      GameObject* go = mouseTarget.get();
      mouse = {static_cast<float>(e.button.x), static_cast<float>(e.button.y)};
      if (go && ui() && Usable(go)) {
        // A click needs the release to hit the same object that was pressed, with no drag in
        // between; otherwise the press is ended without one.
        const bool over = builder && builder->HitTest(mouse) == go;
        ui()->Release(*go, over && !mouseDragged);
      }
      mouseTarget.reset();
      break;
    }
    case SDL_CONTROLLERDEVICEADDED:
      // One controller is used at a time; an added event that arrives while one is open is
      // ignored.
      if (!pad) pad = SDL_GameControllerOpen(e.cdevice.which);
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
      // For an added event `which` is a device index, but for a removed one it is an instance id,
      // hence the lookup before comparing.
      if (pad && SDL_GameControllerFromInstanceID(e.cdevice.which) == pad) {
        SDL_GameControllerClose(pad);
        pad = nullptr;
        // An unplugged controller may send no button-up events. Clearing its wishes lets the next
        // ApplyControls release what it held, where a pedal could otherwise stay down.
        std::fill(std::begin(padWant), std::end(padWant), false);
        padSteer = padGas = padBrake = 0;
      }
      break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      const Action a = PadAction(e.cbutton.button);
      padWant[static_cast<int>(a)] = e.type == SDL_CONTROLLERBUTTONDOWN;
      OnAction(a, e.type == SDL_CONTROLLERBUTTONDOWN);
      break;
    }
    case SDL_CONTROLLERAXISMOTION: {
      const float v = e.caxis.value / 32767.f;
      // The dead zone hides a stick that does not rest exactly at its centre: 4000 / 32767 is 0.12
      // and becomes 0, while 8000 gives 0.24 and is kept as it is.
      if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) padSteer = std::abs(v) > 0.15f ? v : 0;
      if (e.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) padGas = v;
      if (e.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT) padBrake = v;
      break;
    }
    default: break;
  }
}

void WindowHost::State::SteerWheel(GameObject* wheelObject, float steer, float dt) {
  // A finger that grabs the wheel's top and turns it around its centre, as far and as fast as
  // the key or stick asks; letting go lets the wheel spring back.
  constexpr float kRadius = 80, kTurnsPerSecond = 0.6f;
  engine::UIInput* in = ui();
  if (!in) return;
  // With no steering wanted, or a wheel that went away, the finger is lifted; the next grab then
  // starts from the top again.
  if (steer == 0 || !Usable(wheelObject)) {
    Hold(wheel, nullptr, false);
    return;
  }
  if (!wheel.object) {
    Hold(wheel, wheelObject, true);
    wheelCenter = engine::UIScreenPosition(*wheelObject);
    // Starting at the centre makes the first drag carry the finger out to the rim, since drags are
    // sent as differences.
    finger = wheelCenter;
    fingerAngle = 0;
  }
  // Scaling by dt makes the speed independent of the frame rate. At full steer and dt = 1/60 the
  // angle grows by 0.063 radians, so the first finger position is about (5.0, 79.8) from the
  // centre.
  fingerAngle += steer * kTurnsPerSecond * 2 * 3.14159265f * dt;
  const glm::vec2 next = wheelCenter + kRadius * glm::vec2(std::sin(fingerAngle), std::cos(fingerAngle));
  in->Drag(*wheelObject, next - finger);
  finger = next;
}

void WindowHost::State::ApplyControls(float dt) {
  // Looked up again only when the scene changed under the kept reference.
  if (!controls) controls = Ref<engine::TouchDrivingControls>(engine().FindObjectOfType<engine::TouchDrivingControls>());
  // Null in scenes without driving controls, such as a menu; there is then nothing to hold.
  engine::TouchDrivingControls* c = controls.get();
  if (!c) return;
  // The pedals are on or off here: a trigger counts as pressed above 0.3 of its travel, so a light
  // touch does nothing.
  Hold(gas, c->gasPedal.get(), Want(Action::Gas) || padGas > 0.3f);
  Hold(brake, c->brakePedal.get(), Want(Action::Brake) || padBrake > 0.3f);
  const bool honk = Want(Action::Horn);
  // The search through the scene's buttons runs only while a new press is due. Once the horn is
  // held Hold does not look at the object, so null will do.
  Hold(horn, honk && !horn.object ? HornButton() : nullptr, honk);
  float steer = (Want(Action::Right) ? 1.f : 0.f) - (Want(Action::Left) ? 1.f : 0.f);
  // Keys win over the stick. Left and right together cancel to 0, which hands steering back to the
  // stick.
  if (steer == 0) steer = padSteer;
  GameObject* wheelObject = c->steeringWheel.get();
  // The usable control decides the steering scheme: the wheel first, then the arrows, then tilt.
  // The arrows are on or off past 0.3, while the wheel and tilt follow the stick's amount.
  if (Usable(wheelObject)) {
    SteerWheel(wheelObject, steer, dt);
  } else if (Usable(c->leftArrow.get())) {
    Hold(left, c->leftArrow.get(), steer < -0.3f);
    Hold(right, c->rightArrow.get(), steer > 0.3f);
  } else if (engine::VehicleSettings::useAccelerometer) {
    // Tilting the device: the keys lean it as far as full steering needs.
    engine().input().acceleration.x = c->tiltSensitivity != 0 ? steer / c->tiltSensitivity : steer;
  }
}

void WindowHost::State::DrawOverlay() {
  if (!imgui || !overlay) return;
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(8, 8), ImGuiCond_FirstUseEver);
  ImGui::Begin("Debug (F1)", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
  // This frame's total is known only after the swap, so the figure shown is the previous frame's.
  // The same goes for the draw list and GL times, while the engine time is already the current
  // one.
  ImGui::Text("frame %.2f ms (%.0f fps)", frameMs, frameMs > 0 ? 1000.0 / frameMs : 0.0);
  ImGui::Text("engine %.2f  draw lists %.2f  GL %.2f ms", engineMs, buildMs, drawMs);
  const auto& st = builder->stats;
  ImGui::Text("objects %zu  renderers %zu  widgets %zu  labels %zu", st.objects, st.renderers, st.visibleWidgets, st.labels);
  ImGui::Text("views %d  draw calls %d", renderer->stats().passes, renderer->stats().drawCalls);
  ImGui::Text("scene %s", engine().scenes().activeScene().name.c_str());
  if (engine::VehicleController* truck = engine::VehicleController::Player()) {
    ImGui::Text("speed %.1f km/h  gear %d%s", truck->speed, truck->currentGear, truck->direction == 1 ? " (R)" : "");
    ImGui::Text("fuel %.0f %%  engine %s", truck->fuel * 100, truck->engineRunning ? "on" : "off");
  }
  // Scene switches the way the game loads scenes, for getting around before a menu is there.
  for (int i = 0; i < static_cast<int>(engine::SceneSystem::buildScenes().size()); ++i) {
    if (i) ImGui::SameLine();
    char label[96];
    std::snprintf(label, sizeof label, "load %s", engine::SceneSystem::buildScenes()[static_cast<std::size_t>(i)].name.c_str());
    // A click during a running load is ignored, so two scene loads are not started on top of each
    // other.
    if (ImGui::Button(label) && !engine().scenes().loading()) engine().scenes().LoadSceneAsync(i);
  }
  ImGui::End();
  ImGui::Render();
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

// Shared by played frames, script frames and screenshots. It does not swap, so a caller can still
// read the pixels before presenting them.
void WindowHost::State::Draw() {
  int w = 0, h = 0;
  window.DrawableSize(w, h);
  const auto t0 = Clock::now();
  // Build comes first because the text field and then the adverts are added to the lists it makes.
  builder->Build(engine(), w, h);
  // The on-screen keyboard shows as a text field across the top of the screen.
  if (engine::TouchScreenKeyboard* kb = engine().input().keyboard();
      kb && kb->active && kb->status == engine::TouchScreenKeyboard::Status::Visible)
    AddTextField(*builder, kb->text, kb->secure, fieldLine, w, h);
  AddAdverts(*builder, w, h, adverts);
  const auto t1 = Clock::now();
  renderer->Draw(*builder, w, h);
  DrawOverlay();
  const auto t2 = Clock::now();
  buildMs = Ms(t1 - t0);
  drawMs = Ms(t2 - t1);
}

WindowHost::WindowHost(WindowHostOptions options) : s_(std::make_unique<State>()) { s_->options = std::move(options); }

WindowHost::~WindowHost() {
  // The device's thread renders from the engine's mixer: it stops before the engine goes.
  if (s_->audioDevice) SDL_CloseAudioDevice(s_->audioDevice);
  // The GL backend is shut down while the window and its context still exist, and both backends go
  // before the ImGui context they use.
  if (s_->imgui) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
  }
  s_->app.reset();
  s_->renderer.reset();
  if (s_->pad) SDL_GameControllerClose(s_->pad);
}

// Valid only after a successful Open, as the app is created there.
App& WindowHost::app() { return *s_->app; }

// The steps depend on each other: the renderer needs the window's GL context and the loaded font,
// and the material colours and the sound need the launched app. After a failure the object can
// still be destroyed, because the destructor checks what exists.
bool WindowHost::Open(std::string& error) {
  engine::window::WindowOptions wo;
  wo.width = s_->options.width;
  wo.height = s_->options.height;
  wo.fullscreen = s_->options.fullscreen;
  wo.vsync = s_->options.vsync;
  if (!s_->window.Open(wo, error)) return false;
  s_->font.LoadDefault();
  s_->builder = std::make_unique<engine::gfx::FrameBuilder>(s_->font);
  ApplySpriteStyle(*s_->builder);
  s_->renderer = std::make_unique<engine::gfx::GlRenderer>();
  if (!s_->renderer->Init(s_->font, s_->builder->targetSize, error)) return false;
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  // Stops ImGui from writing its window layout to a file in the working directory.
  ImGui::GetIO().IniFilename = nullptr;
  // Failure here is not fatal: the flag stays false, the overlay is not drawn and the game runs
  // on.
  s_->imgui = ImGui_ImplSDL2_InitForOpenGL(s_->window.handle(), s_->window.context()) &&
              ImGui_ImplOpenGL3_Init("#version 330 core");
  engine::Debug::Log("Window: OpenGL " + s_->window.glVersion());
  s_->app = std::make_unique<App>(s_->options.launch);
  ApplyMaterialStyle(s_->app->engine());
  OpenAudio();
  // SDL sends the text events that fill the on-screen keyboard's field only while text input is
  // on.
  SDL_StartTextInput();
  return true;
}

namespace {
void RenderAudio(void* mixer, Uint8* stream, int bytes) {
  // Called on SDL's audio thread. One stereo frame of 16-bit samples takes 4 bytes, so a buffer of
  // 2048 bytes asks the mixer for 512 frames.
  static_cast<engine::audio::Mixer*>(mixer)->Render(reinterpret_cast<std::int16_t*>(stream), bytes / 4);
}
}  // namespace

// The game plays on without sound where there is no device: a recording (--audio-out) mixes on
// the main thread instead, and a machine without audio hears nothing.
void WindowHost::OpenAudio() {
  engine::AudioState& audio = s_->app->engine().audio();
  if (audio.recording()) return;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    engine::Debug::Log(std::string("Audio: no sound (") + SDL_GetError() + ")");
    return;
  }
  audio.StartOutput();
  SDL_AudioSpec want{}, have{};
  want.freq = engine::audio::kSampleRate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 512;
  want.callback = RenderAudio;
  want.userdata = audio.mixer();
  // Allowing no changes makes SDL convert to the device's own format, so the callback can rely on
  // the requested one and `have` need not be read.
  s_->audioDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!s_->audioDevice) {
    engine::Debug::Log(std::string("Audio: no sound (") + SDL_GetError() + ")");
    return;
  }
  // SDL opens a device paused; the callback starts to run only from here.
  SDL_PauseAudioDevice(s_->audioDevice, 0);
}

bool WindowHost::quitRequested() const { return s_->quit; }

WindowFrameStats WindowHost::lastFrame() const {
  WindowFrameStats f;
  f.engineMs = s_->engineMs;
  f.buildMs = s_->buildMs;
  f.drawMs = s_->drawMs;
  f.frameMs = s_->frameMs;
  f.drawCalls = s_->renderer->stats().drawCalls;
  f.views = s_->renderer->stats().passes;
  f.objects = s_->builder->stats.objects;
  f.renderers = s_->builder->stats.renderers;
  f.widgets = s_->builder->stats.visibleWidgets;
  int w = 0, h = 0;
  s_->window.DrawableSize(w, h);
  const auto& ui = s_->builder->ui;
  double area = 0;
  // Sums the triangles' areas by the cross product, counting overlaps each time. A panel over the
  // whole screen gives 1.0 and two stacked ones 2.0. Writing the test as i + 2 < size keeps an
  // empty list from wrapping around.
  for (std::size_t i = 0; i + 2 < ui.size(); i += 3) {
    const glm::vec2 a = ui[i + 1].position - ui[i].position, b = ui[i + 2].position - ui[i].position;
    area += 0.5 * std::abs(static_cast<double>(a.x * b.y - a.y * b.x));
  }
  f.uiFill = w > 0 && h > 0 ? area / (static_cast<double>(w) * h) : 0;
  return f;
}

// Input is applied before the engine steps, so a key pressed now acts in this very frame. The
// total includes the swap, and so the wait for the display when vsync is on.
void WindowHost::Frame(double seconds) {
  const auto t0 = Clock::now();
  SDL_Event e;
  while (SDL_PollEvent(&e)) s_->HandleEvent(e);
  s_->ApplyControls(static_cast<float>(seconds));
  s_->app->SetStep(seconds);
  const auto t1 = Clock::now();
  s_->app->Frame();
  const auto t2 = Clock::now();
  s_->engineMs = Ms(t2 - t1);
  s_->Draw();
  s_->window.Swap();
  s_->frameMs = Ms(Clock::now() - t0);
}

void WindowHost::Draw() { s_->Draw(); }

int WindowHost::Play() {
  auto last = Clock::now();
  while (!s_->quit) {
    const auto now = Clock::now();
    // Real time drives the game, within bounds: a stall (a window drag) must not teleport it.
    double dt = std::chrono::duration<double>(now - last).count();
    last = now;
    // After a stall of 3 seconds the game advances by 0.1, and a frame faster than 1/240 s still
    // counts as 1/240, so the step is never zero.
    dt = std::clamp(dt, 1.0 / 240.0, 0.1);
    Frame(dt);
  }
  if (s_->options.screenshot) {
    std::string error;
    if (!Screenshot(*s_->options.screenshot, error)) {
      std::cerr << "truckgame: " << error << "\n";
      return 1;
    }
  }
  s_->app->Quit();
  return 0;
}

int WindowHost::RunScript(std::istream& script, std::ostream& out) {
  s_->scripted = true;
  State* s = s_.get();
  // The driver runs the app's frames itself, so drawing hangs on this hook. Polling events there
  // keeps the window responsive during the script.
  s_->app->SetAfterFrame([s] {
    SDL_Event e;
    while (SDL_PollEvent(&e)) s->HandleEvent(e);
    s->Draw();
    s->window.Swap();
  });
  int failures = 0;
  {
    ScriptDriver driver(*s_->app, out);
    failures = driver.Run(script);
  }
  // The hook is removed before returning, since it holds a plain pointer to the state and would
  // draw again on later frames.
  s_->app->SetAfterFrame(nullptr);
  s_->scripted = false;  // the script is done: the person may play on
  if (s_->options.screenshot) {
    std::string error;
    if (!Screenshot(*s_->options.screenshot, error)) {
      std::cerr << "truckgame: " << error << "\n";
      ++failures;
    }
  }
  return failures;
}

bool WindowHost::Screenshot(const std::filesystem::path& file, std::string& error) {
  int w = 0, h = 0;
  s_->window.DrawableSize(w, h);
  // Drawn afresh because the back buffer's contents are undefined after a swap; the swap therefore
  // comes at the end, once the pixels are read.
  s_->Draw();
  std::vector<std::uint8_t> rgba;
  s_->renderer->ReadPixels(w, h, rgba);
  if (!engine::window::WritePng(file, w, h, rgba, error)) return false;
  for (const std::string& name : s_->builder->targets) {
    glm::ivec2 size;
    s_->renderer->ReadTarget(name, *s_->builder, rgba, size);
    if (rgba.empty()) continue;
    // Render targets are stored bottom row first.
    const std::size_t row = static_cast<std::size_t>(size.x) * 4;
    // Swaps each row with its mirror row from the other end. With 5 rows, 0 trades with 4 and 1
    // with 3, and the middle one stays.
    for (int y = 0; y < size.y / 2; ++y)
      std::swap_ranges(rgba.begin() + static_cast<std::ptrdiff_t>(y * row), rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                       rgba.begin() + static_cast<std::ptrdiff_t>((size.y - 1 - y) * row));
    std::filesystem::path side = file;
    // For out.png and a target named MirrorLeft this gives out.MirrorLeft.png.
    side.replace_extension("." + name + ".png");
    if (!engine::window::WritePng(side, size.x, size.y, rgba, error)) return false;
  }
  s_->window.Swap();
  return true;
}

}  // namespace app
