#pragma once
// The engine: owns every object, runs the frame loop and dispatches the lifecycle.
//
// One frame, in this order:
//   1. input: the main-thread queue is drained, then app events and UI input are delivered;
//   2. physics: FixedUpdate, then the physics step with its trigger enter and exit events
//      (skipped while the time scale is 0);
//   3. start: Start of every behaviour enabled since the last frame;
//   4. Update;
//   5. routines and invokes that are due;
//   6. LateUpdate, then the modules' after-update work (visibility, audio clocks);
//   7. end of frame: destroys take effect, a finished scene load switches scenes.
// Destroying and scene switching never happen in the middle of a phase, so raw pointers taken
// inside a frame stay valid until its end.
//
// The engine that is running is reachable as Engine::Current(); behaviours use the static
// facades (Time, Input, SceneManager, ...) that forward to it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Routine.h"
#include "engine/Time.h"

namespace engine {

class SceneSystem;
class InputState;
class AudioState;
class RoutineScheduler;

/// A piece of the engine with work in a phase of the frame (physics, UI input, audio, ...).
class EngineModule {
 public:
  virtual ~EngineModule() = default;
  // A phase's default hook does nothing; once it has run, the engine stops calling it for this
  // module (an override that is called keeps being called every frame).
  virtual void OnInput() { Idle(kIdleInput); }
  virtual void OnPhysics(float /*dt*/) { Idle(kIdlePhysics); }
  virtual void OnAfterUpdate() { Idle(kIdleAfterUpdate); }
  virtual void OnEndOfFrame() { Idle(kIdleEndOfFrame); }
  /// An object is about to be deleted: drop anything that points into it. The default hooks do
  /// nothing; once one has run, the engine stops calling it for this module.
  virtual void OnObjectDestroyed(GameObject&) { quietHooks_ |= kQuietObject; }
  virtual void OnComponentDestroyed(Component&) { quietHooks_ |= kQuietComponent; }

 private:
  friend class Engine;
  enum : unsigned { kIdleInput = 1, kIdlePhysics = 2, kIdleAfterUpdate = 4, kIdleEndOfFrame = 8 };
  enum : unsigned { kQuietObject = 1, kQuietComponent = 2 };
  unsigned quietHooks_ = 0;
  void Idle(unsigned phase) {
    idle_ |= phase;
    ++idleNoted_;
  }
  unsigned idle_ = 0;
  // Counts the default hooks run on the main thread, so that an engine sees at the end of a frame
  // whether any of its modules has a phase to leave.
  static inline unsigned idleNoted_ = 0;
};

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Inline: behaviours reach the engine (and Time its clock) many times a frame.
  static Engine& Current() {
    if (!current_) NoEngineRunning();
    return *current_;
  }
  static Engine* CurrentOrNull() { return current_; }

  // Objects ---------------------------------------------------------------------------------

  /// A new active object in the active scene (or under `parent`).
  GameObject* CreateGameObject(std::string name, Transform* parent = nullptr);
  /// A copy of `original` and its descendants with their components and field values;
  /// references inside the copied hierarchy point to the copies. The copy's root is named
  /// like the original with "(Clone)" appended.
  GameObject* Instantiate(const GameObject& original, Transform* parent = nullptr);
  GameObject* Instantiate(const GameObject& original, Vector3 position, Quaternion rotation,
                          Transform* parent = nullptr);
  /// Destroys a game object (with its descendants) or a component at the end of the frame.
  void Destroy(Object* object);
  /// Deletes at once; for loaders and shutdown, never from inside a behaviour callback.
  void DestroyImmediate(Object* object);
  /// True while some Destroy waits for the end of the frame (readers that must skip doomed
  /// objects can spare the check otherwise).
  bool destroysPending() const { return !destroyQueue_.empty(); }
  void DontDestroyOnLoad(GameObject& object);
  /// Releases assets that nothing references any more. The headless engine holds no such
  /// assets; the call is counted so callers' behaviour can be checked.
  void UnloadUnusedAssets() { ++unloadUnusedAssetsCalls_; }
  int unloadUnusedAssetsCalls() const { return unloadUnusedAssetsCalls_; }
  /// Changes whenever an object gains or loses a component, a child or its parent, so a reader
  /// can keep what it gathered from a hierarchy (a rig's hull pieces) until then.
  std::uint64_t structureVersion() const { return structureVersion_; }
  void NoteStructureChange() { ++structureVersion_; }

  /// An active object by name, or by path "A/B/C" from a root; nullptr when none.
  GameObject* Find(std::string_view nameOrPath) const;
  /// Every live object (not templates) with this name, active or not.
  std::vector<GameObject*> FindAll(std::string_view name, bool includeInactive = true) const;
  template <class T> T* FindObjectOfType(bool includeInactive = false) const {
    return static_cast<T*>(FindObjectOfType(T::StaticType(), includeInactive));
  }
  Component* FindObjectOfType(const TypeInfo& type, bool includeInactive) const;
  template <class T> std::vector<T*> FindObjectsOfType(bool includeInactive = false) const {
    std::vector<T*> out;
    for (Component* c : FindObjectsOfType(T::StaticType(), includeInactive)) out.push_back(static_cast<T*>(c));
    return out;
  }
  std::vector<Component*> FindObjectsOfType(const TypeInfo& type, bool includeInactive) const;
  /// The same into `out` (cleared first), for callers that ask every frame and keep the storage.
  void FindObjectsOfType(const TypeInfo& type, bool includeInactive, std::vector<Component*>& out) const;
  /// Root objects of live scenes (not templates), in creation order.
  std::vector<GameObject*> Roots() const;
  const std::vector<std::unique_ptr<GameObject>>& objects() const { return objects_; }

  // Building objects without callbacks (scene loading, instantiation) ----------------------

  GameObject* CreateUnderConstruction(std::string name, Transform* parent, SceneId scene);
  /// Copies `original` under `parent` into `scene` without callbacks; the copies are appended to
  /// `created` in depth-first order for CompleteConstruction.
  GameObject* CloneUnderConstruction(const GameObject& original, Transform* parent, SceneId scene,
                                     std::vector<GameObject*>& created);
  /// Delivers Awake and OnEnable to the objects, in the given order, that are active.
  void CompleteConstruction(const std::vector<GameObject*>& objects);

  // Frame loop ------------------------------------------------------------------------------

  void RunFrame(double realSeconds);
  /// App lifecycle events, delivered in the next frame's input phase.
  enum class AppEvent { Pause, Resume, Blur, Focus };
  void PostAppEvent(AppEvent e);
  /// OnApplicationQuit to every behaviour, then preferences are saved.
  void Quit();

  TimeState& time() { return time_; }
  const TimeState& time() const { return time_; }
  SceneSystem& scenes() { return *scenes_; }
  InputState& input() { return *input_; }
  AudioState& audio() { return *audio_; }

  void AddModule(std::unique_ptr<EngineModule> module);
  template <class T> T* GetModule() const {
    // Asked for several times a frame (by the host, the colliders, the rigs): the answer is kept
    // per thread for the engine and module set it was found in, since each cast walks type info.
    thread_local std::uint64_t keptFor = 0;
    thread_local T* kept = nullptr;
    if (keptFor == modulesStamp_) return kept;
    T* found = nullptr;
    for (auto& m : modules_)
      if ((found = dynamic_cast<T*>(m.get()))) break;
    keptFor = modulesStamp_;
    kept = found;
    return found;
  }

  /// Runs `fn` as a callback of `where`: an exception is written to the device log with the
  /// callback's name and the frame goes on. False when it threw.
  template <class Fn>
  bool Guard(const Component* where, const char* callback, Fn&& fn) {
    try {
      std::forward<Fn>(fn)();
      return true;
    } catch (...) {
      LogCurrentException(where, callback);
      return false;
    }
  }
  /// Writes the exception being handled to the device log as thrown by `callback` of `where`
  /// (nullptr: the engine itself).
  static void LogCurrentException(const Component* where, const char* callback);
  /// How log lines name a component: its type and the path of its object.
  static std::string Describe(const Component* where);

  /// Calls the named method of every behaviour on `target` that has it (SendMessage).
  void SendMessage(const GameObject& target, std::string_view method, const MethodArg& arg);
  /// Calls a method of one component by name; false if it has none.
  bool CallMethod(Component& component, std::string_view method, const MethodArg& arg);

  // Routines and invokes (used through Behaviour) --------------------------------------------
  RoutineHandle StartRoutine(Behaviour& owner, Routine routine);
  void StopRoutine(const RoutineHandle& handle);
  void StopRoutines(Behaviour& owner);
  std::size_t runningRoutines() const;
  void AddInvoke(Behaviour& owner, std::string_view method, double delay, double rate);
  void CancelInvokes(Behaviour& owner, std::string_view method);  // empty: all
  bool HasInvoke(const Behaviour& owner, std::string_view method) const;

  // Behaviour state changes (used by GameObject and Behaviour) ------------------------------
  void OnBehaviourEnabledChanged(Behaviour& b);
  void OnBehaviourAdded(Behaviour& b);
  void RefreshActivation(GameObject& root);
  /// A behaviour's calls of phase 0 (FixedUpdate), 1 (Update) or 2 (LateUpdate) do nothing until
  /// it wakes (see Behaviour::Rest).
  void RestBehaviour(Behaviour& b, int phase);
  void WakeBehaviour(Behaviour& b);

 private:
  std::uint64_t structureVersion_ = 0;
  struct DispatchList {
    // A slot a behaviour left holds a stand-in whose callbacks do nothing (never nullptr), until
    // the end of the frame compacts the list.
    std::vector<Behaviour*> items;
    std::size_t holes = 0;
    // The runs of slots [begin, end) whose behaviours rest, in order, as the end of the last
    // frame found them, and after them one whose begin the phase sets to the list's length: the
    // phase calls the slots up to each run's begin and passes over the rest of the run. A
    // behaviour that wakes moves its run's begin past itself, so that it is called in its place
    // (with the resting ones before it in the run, whose calls do nothing).
    struct Run {
      std::size_t begin, end;
    };
    std::vector<Run> resting{Run{0, 0}};
    bool restingChanged = false;  // a behaviour of the list rested or woke since the runs were taken
  };

  void AwakeBehaviour(Behaviour& b);
  void ActivateBehaviour(Behaviour& b);
  void DeliverActivation(GameObject& go);
  void DeliverDeactivation(GameObject& go);
  void Shutdown();
  template <auto Method> void Dispatch(DispatchList& list, const char* name);
  void TakeRestingRuns(DispatchList& list, int phase);
  void TidyLists();
  bool listsChanged_ = false;  // a slot was emptied, or a behaviour rested or woke, in this frame
  void DeactivateBehaviour(Behaviour& b);
  void AddToLists(Behaviour& b);
  void RemoveFromLists(Behaviour& b);
  void LeaveStartQueue(Behaviour& b);
  void RunStarts();
  void DeliverAppEvents();
  void ProcessDestroys();
  void DeleteObjectTree(GameObject& root);
  void DeleteComponent(GameObject& owner, Component& c, bool sendCallbacks);
  void CompactObjects();

  [[noreturn]] static void NoEngineRunning();
  static inline Engine* current_ = nullptr;
  /// Every change of the running engine goes through here, so that Time reads its clocks.
  static void MakeCurrent(Engine* engine) {
    current_ = engine;
    Time::clock_ = engine ? &engine->time_ : nullptr;
  }

  TimeState time_;
  std::vector<std::unique_ptr<GameObject>> objects_;
  DispatchList fixed_, update_, late_;
  std::vector<Behaviour*> startQueue_;
  std::unique_ptr<RoutineScheduler> routines_;
  struct PendingDestroy {
    Object* object;
    std::shared_ptr<LifeToken> token;  // the object may go before its turn (scene unload)
  };
  std::vector<PendingDestroy> destroyQueue_;
  std::vector<AppEvent> appEvents_;
  std::vector<std::unique_ptr<EngineModule>> modules_;
  // Per phase of the frame, the modules to call in it, in the order of modules_: a module whose
  // default hook for the phase ran is left out at the end of that frame.
  std::vector<EngineModule*> inputModules_, physicsModules_, afterUpdateModules_, endOfFrameModules_;
  void DropIdleModules();
  unsigned idleSeen_ = 0;  // EngineModule::idleNoted_ when the lists were last filtered
  // Names this engine's set of modules, unique in the process (never 0): a new engine or an added
  // module takes a fresh one, so an answer GetModule kept for another set is never reused.
  std::uint64_t modulesStamp_ = 0;
  std::unique_ptr<SceneSystem> scenes_;
  std::unique_ptr<InputState> input_;
  std::unique_ptr<AudioState> audio_;
  Engine* previous_ = nullptr;
  int unloadUnusedAssetsCalls_ = 0;
  bool objectsDirty_ = false;
};

/// Shorthands for the running engine, as behaviours use them.
inline GameObject* Instantiate(const GameObject& original, Transform* parent = nullptr) {
  return Engine::Current().Instantiate(original, parent);
}
inline GameObject* Instantiate(const GameObject& original, Vector3 p, Quaternion q) {
  return Engine::Current().Instantiate(original, p, q);
}
inline void Destroy(Object* object) { Engine::Current().Destroy(object); }
template <class T> void Destroy(const Ref<T>& ref) { Destroy(ref.get()); }

}  // namespace engine
