#pragma once
// What rendering the game relies on, without drawing: cameras with their projection, lights,
// renderers with materials and their visibility to cameras, line renderers, and the render phase
// that tells behaviours when their renderer becomes visible or invisible and calls a camera's
// behaviours around its render (OnPreRender / OnPostRender, by message).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "engine/Component.h"
#include "engine/Engine.h"
#include "engine/Math.h"
#include "engine/Transform.h"
#include "engine/physics/Physics.h"

namespace engine {

/// A material asset; scene files name them "material:<name>".
class Material final : public Object {
  ENGINE_TYPE(Material, Object)

 public:
  explicit Material(std::string materialName) : name(std::move(materialName)) {}
  std::string name;
  Color color;
  std::string texture;  // a texture or render-texture name
};

class RenderModule;

class Camera final : public Behaviour {
  ENGINE_TYPE(Camera, Behaviour)

 public:
  float fieldOfView = 60;  // vertical, degrees
  float nearClipPlane = 0.3f;
  float farClipPlane = 2000;
  float aspect = 16.f / 9.f;
  bool orthographic = false;
  float orthographicSize = 5;
  int depth = 0;
  std::string targetTexture;  // render-texture name; empty renders to the screen

  /// The projection in use: the default one unless code set its own.
  glm::mat4 projectionMatrix() const;
  void SetProjectionMatrix(const glm::mat4& m);
  void ResetProjectionMatrix();
  /// World to camera; the default follows the transform.
  glm::mat4 worldToCameraMatrix() const;
  void ResetWorldToCameraMatrix();
  /// The projection from the field of view, aspect and clip planes.
  glm::mat4 DefaultProjection() const;
  /// True when the box is at least partly inside the view.
  bool CanSee(const Bounds& box) const;
  /// Frames this camera rendered (enabled and active at the render phase).
  long renderCount() const { return renderCount_; }

  void Reflect(FieldVisitor& v) override;

 private:
  friend class RenderModule;
  // Enabled cameras on active objects are the ones the render phase knows about.
  void OnEnable() override;
  void OnDisable() override;
  bool customProjection_ = false;
  glm::mat4 projection_{1.0f};
  long renderCount_ = 0;
  std::size_t slot_ = static_cast<std::size_t>(-1);
  // What the planes were last taken from: a camera that has not moved and whose lens is the
  // same keeps them, and the render phase keeps every answer it gave for them.
  struct Lens {
    float fieldOfView, nearClipPlane, farClipPlane, aspect, orthographicSize;
    bool orthographic, custom;
  };
  bool planesTaken_ = false;
  Vector3 planesPosition_{0, 0, 0};
  Quaternion planesRotation_{1, 0, 0, 0};
  Lens planesLens_{};
  glm::mat4 planesProjection_{1.0f};
  // The projection in use for that lens (a camera that moves keeps its lens).
  glm::mat4 lensProjection_{1.0f};
  std::uint64_t planesSerial_ = 0;
  /// Notes what the planes are taken from now, with a new serial when it changed.
  void PlanesChanged();
  // The components of the camera's object that answer OnPreRender / OnPostRender, by their
  // place in its list, while the engine's structure is the one they were gathered in.
  struct RenderCall {
    std::size_t index;
    Component* component;
    const MethodInfo* pre;
    const MethodInfo* post;
  };
  std::vector<RenderCall> renderCalls_;
  std::uint64_t renderCallsVersion_ = ~std::uint64_t{0};
};

class Light final : public Behaviour {
  ENGINE_TYPE(Light, Behaviour)

 public:
  enum class Type { Spot, Directional, Point };
  Type type = Type::Point;
  float intensity = 1;
  float range = 10;
  Color color;
  void Reflect(FieldVisitor& v) override;
};
const EnumInfo& EnumInfoOf(Light::Type);

/// Draws its object's mesh: a box of `size` around `center` in local space stands for the mesh.
/// The render phase keeps the box in world space and derives it again when the transform (or a
/// parent) changes, when the fields are loaded and when the renderer is enabled; `center` and
/// `size` are editor values, so a change made in code reaches the visibility test with the next
/// of those. bounds() always reflects them.
class MeshRenderer final : public Behaviour {
  ENGINE_TYPE(MeshRenderer, Behaviour)

 public:
  Ref<Material> material;
  Vector3 center{0, 0, 0};
  Vector3 size{1, 1, 1};
  /// The shape drawn in the box: "" (or "Box") the box itself, "Cylinder" a cylinder along the
  /// local z axis that fills it (a tank).
  std::string mesh;

  Bounds bounds() const;
  /// Seen by at least one camera at the last render phase.
  bool isVisible() const;
  void Reflect(FieldVisitor& v) override;

 private:
  friend class RenderModule;
  void OnEnable() override;
  void OnDisable() override;
  bool visible_ = false;
  // The module that tracks the renderer, and whether it still owes the answer of its last phase.
  mutable bool owed_ = false;
  RenderModule* module_ = nullptr;
  mutable Bounds bounds_;
  mutable std::uint32_t boundsVersion_ = 0;
  mutable Vector3 boundsCenter_{0, 0, 0}, boundsSize_{0, 0, 0};
  mutable bool boundsValid_ = false;
  std::size_t slot_ = static_cast<std::size_t>(-1);
};

class LineRenderer final : public Behaviour {
  ENGINE_TYPE(LineRenderer, Behaviour)

 public:
  Ref<Material> material;
  float startWidth = 1, endWidth = 1;
  Color startColor, endColor;
  bool useWorldSpace = true;

  int positionCount() const { return static_cast<int>(positions_.size()); }
  void SetPositionCount(int n);
  void SetPosition(int index, Vector3 p);
  Vector3 GetPosition(int index) const;
  const std::vector<Vector3>& positions() const { return positions_; }
  void Reflect(FieldVisitor& v) override;

 private:
  std::vector<Vector3> positions_;
};

/// Render state shared by all cameras.
struct Graphics {
  /// Back faces are drawn instead of front faces while set (mirrored cameras flip it around
  /// their render).
  static inline bool invertCulling = false;
};

class RenderModule final : public EngineModule, private TransformWatcher {
 public:
  /// Installs into the engine that is current (the one most recently created), which is where
  /// the content layer adds its modules; the "material:" asset prefix resolves through it.
  RenderModule();
  explicit RenderModule(Engine& engine);
  static RenderModule* Of(Engine& engine);
  /// The render phase, after LateUpdate: each enabled camera on an active object renders, in
  /// depth order (OnPreRender and OnPostRender to its object's behaviours around it), then
  /// every renderer's visibility is updated, sending OnBecameVisible / OnBecameInvisible on a
  /// change. A renderer's first render phase after it was enabled always reports its state, so
  /// behaviours learn that they start out of view. Disabling a visible renderer on an active
  /// object sends OnBecameInvisible at once.
  void OnAfterUpdate() override;
  void OnComponentDestroyed(Component& c) override;
  /// A material by name (created on first use).
  Material* GetMaterial(const std::string& name);
  /// What a drawing host walks each frame: cameras and mesh renderers in the order they were
  /// enabled. A removed one reads as null until the next render phase squeezes it out.
  const std::vector<Camera*>& cameras() const { return cameras_; }
  template <class F> void ForEachRenderer(F&& f) const {
    for (const Tracked& t : renderers_) f(t.renderer);
  }
  /// The same walk for a host that reads every renderer's isVisible() each frame: what is owed
  /// is settled first, so within the walk VisibleInWalk() reads it without asking again, and the
  /// next phase answers every renderer.
  template <class F> void ForEachRendererSeen(F&& f) {
    SettleAll();
    for (const Tracked& t : renderers_) f(t.renderer);
  }
  static bool VisibleInWalk(const MeshRenderer& r);
  /// Box tests made afresh since the module was created (the rest were answered from kept
  /// answers): what a profile of the phase looks at. Answers owed for the last phase are settled
  /// first, so the count is that of every answer the phase gave.
  std::uint64_t freshTests() const {
    if (owing_ && !recovering_) const_cast<RenderModule*>(this)->CatchUp();
    return freshTests_;
  }

 private:
  friend class Camera;
  friend class MeshRenderer;
  void Track(Camera& c);
  void Untrack(Camera& c);
  void Track(MeshRenderer& r);
  void Untrack(MeshRenderer& r);
  void Compact();
  void RenderCamera(Camera& c, std::size_t k);
  // Its body, and the body built for AVX and without it (the CPU picks one at the first call).
  void RenderCameraIn(Camera& c, std::size_t k);
  void RenderCameraAvx(Camera& c, std::size_t k);
  void RenderCameraPlain(Camera& c, std::size_t k);
  static void NotifyVisibility(MeshRenderer& r, bool visible);
  void OnWorldChanged(Transform& t) override;
  /// Watches the transform for the renderers of its object that are tracked (none: not at all).
  void Watch(Transform& t);
  /// The renderer's box is to be derived again before the next visibility test.
  void MarkBoundsStale(const MeshRenderer& r);

  // In the order they were enabled; a removal leaves a null until the next phase squeezes it out,
  // so removing during the phase cannot disturb its loops.
  std::vector<Camera*> cameras_;
  // Enabled renderers with their world boxes. A box is derived again only after its transform
  // reports a change (or the renderer's fields were loaded); the slots of those wait in
  // `staleSlots_`, so the phase never looks at a renderer that did not move.
  struct Tracked {
    Bounds box;
    MeshRenderer* renderer;
    bool stale;            // the box is to be derived again
    bool finite = false;   // every value of the box is
    // A renderer whose object only turns in place (a rotor on its hub) stays inside the box of
    // the ball its local box sweeps about the object's origin: while the parent's matrix, the
    // local position and scale and the local box are the same bits, that box (`envelope`) holds
    // every box the turns can give. Where it lies wholly inside a view or wholly outside a plane
    // of every view, the answer is known without deriving the box, or the world matrix under it.
    enum class Envelope : std::uint8_t { kNone, kKeyed, kReady, kUnusable };
    Envelope envelopeState = Envelope::kNone;
    glm::mat4 envelopeParent{1.0f};
    Vector3 envelopePosition{0, 0, 0}, envelopeScale{0, 0, 0}, envelopeCenter{0, 0, 0}, envelopeSize{0, 0, 0};
    Bounds envelope{};
    // The envelope's answers kept per view (the first few), as kept box answers are: while
    // turn × reach + shift of the view's run stays below `until`.
    struct KeptEnvelope {
      std::uint64_t run = 0;  // of the view's history; 0 holds none
      float until = 0, reach = 0;
      bool seen = false;
    };
    static constexpr std::size_t kKeptEnvelopes = 2;
    KeptEnvelope envelopeKept[kKeptEnvelopes];
    // The box the last phase saw, kept when a phase that may still owe its answer derives it again.
    std::uint64_t savedPhase = 0;  // the phase that saved it
    Bounds savedBox{};
  };
  std::vector<Tracked> renderers_;
  std::vector<std::size_t> staleSlots_;
  // Per renderer, one bit each, 64 to a word: the behaviours have been told the current state
  // since enabling, and the state last reported.
  typedef std::uint64_t Bits;
  std::vector<Bits> reported_, visible_;
  std::vector<Bits> seen_;  // this phase's answers, all views
  // This phase's answers known from a renderer's envelope, and which of them see it; the boxes
  // of those stay to be derived (their slots wait in `behind_` for the next phase).
  std::vector<Bits> decided_, decidedSeen_;
  std::vector<std::size_t> behind_;
  // Answers given where they are looked at. A renderer whose object has a component with
  // visibility callbacks is `watched_` and answered in every phase; the answers of the others are
  // `owed_` after a phase that nothing could observe them in, and settled when one is read: all
  // of them at once, as the phase would have answered them (`CatchUp`), while nothing the phase
  // took them from has changed; each on its own from what the last phase saw (`Recover`) once
  // the next phase has begun and until it has reported.
  std::vector<Bits> watched_, owed_;
  std::uint64_t watchedVersion_ = ~std::uint64_t{0};  // the engine's structure they were taken in
  bool owing_ = false;
  bool recovering_ = false;
  // A host read answers since the last phase (owed ones, or the probe's: a renderer whose current
  // answer notes its first read as if it were owed).
  bool readsSeen_ = false;
  std::size_t probe_ = static_cast<std::size_t>(-1);
  Engine* engine_ = nullptr;
  struct Planes {
    float x[8], y[8], z[8], w[8];
  };
  std::vector<Planes> lastViews_;  // what the last phase's views were, while recovering
  std::vector<Bits> lastDecided_, lastDecidedSeen_;
  /// Whether the slot's object has a component whose type has visibility callbacks.
  bool Watches(std::size_t slot) const;
  void TakeWatched(std::uint64_t version);
  /// Settles the renderer's answer if it is owed.
  __attribute__((noinline)) void Settle(const MeshRenderer& r);
  __attribute__((noinline)) void CatchUp();
  __attribute__((noinline)) void SettleAll();
  void Recover(std::size_t slot);
  void BeginRecovery();
  void EndRecovery();
  /// Which slots AnswerAll answers.
  enum class Which { kAll, kWatched, kUnwatched, kOwed };
  bool holes_ = false;
  // Scratch space kept between frames so the phase allocates nothing once warmed up.
  std::vector<Camera*> renderOrder_;
  // A camera's six planes, four to a row of lanes (two rows, the last two lanes always pass):
  // a box is tested against all six at once.
  typedef float Lanes __attribute__((vector_size(16)));
  struct View {
    Lanes px[2], py[2], pz[2], pw[2];
    Lanes ax[2], ay[2], az[2];  // the planes' normals with their signs dropped
    Lanes aw[2];                // and their offsets
    const Camera* camera = nullptr;
    std::uint64_t serial = 0;  // of the camera's inputs the lanes were taken from
    bool same = false;         // the planes are those of the last frame, to the bit
  };
  std::vector<View> views_;  // one per camera that rendered, in the order they rendered
  std::size_t viewCount_ = 0;
  // Frame-to-frame coherence, per view. A plane's value at a box, taken about a point fixed
  // for a run of answers (the camera's place when the run began), moves between two frames by
  // no more than the change of the plane's normal times the box's distance from that point,
  // plus the change of the plane's value at the point itself. Both are summed up, in each
  // plane's own scale (its normal's length when the run began): `turn` per unit of distance
  // and `shift`. An answer stays right while turn times the box's distance plus shift, since
  // it was taken, is below the box's distance from the answer's edge, less a margin far wider
  // than the test's rounding. Per renderer the view keeps that sum's limit (`until`, in the
  // run's totals) and the box's distance (`reach`) side by side, so the check of every kept
  // answer is one pass of packed arithmetic, and only the renderers whose answers ran out are
  // tested again. A box that moves keeps its answers too: a plane's value at it moves by no more
  // than the plane's normal (at most 1 + turn in its own scale) times how far the box's centre
  // and extents went since the answer was taken, which the box's `travel` tells: per renderer,
  // the sum of every derivation's larger change of centre and extents, never rounded down.
  struct History {
    const Camera* camera = nullptr;
    Lanes px[2], py[2], pz[2], pw[2];
    Vector3 origin{0, 0, 0};
    double turn = 0, shift = 0;
    Lanes weight[2];          // per plane, for the whole run
    Lanes margin[2];          // this frame's, per plane, for answers taken in it
    Vector3 marginReach{-1, -1, -1};  // the scene's reach the margin was taken for
    bool usable = false;      // the planes are finite
    std::uint64_t run = 0;    // names the run of answers, unique in the module
    // turn and shift rounded up with room for the rounding of a check against them.
    float checkTurn = 0, checkShift = 0;
    // Per renderer slot (padded to whole words): the answer stands while turn × reach + shift +
    // (1 + turn) × (travel - travelled) is below `until`; minus infinity holds no answer.
    std::vector<float> until, reach, travelled;
    std::vector<Bits> seen;  // the kept answers
  };
  std::vector<History> history_;  // one per view
  Vector3 reach_{0, 0, 0};  // largest |centre| + half size of every box derived, per axis
  std::vector<float> travel_;  // per renderer slot, how far its box went (see History)
  std::uint64_t freshTests_ = 0;
  std::uint64_t runs_ = 0;  // runs of kept answers begun
  std::uint64_t phase_ = 0;  // render phases run
  /// Sums up how far the view's planes went since the last phase (see History).
  void Drift(std::size_t k);
  // Its body, and the body built for AVX and without it (the CPU picks one at the first call).
  void DriftIn(std::size_t k);
  void DriftAvx(std::size_t k);
  void DriftPlain(std::size_t k);
  /// Room for `slots` renderers in every per-renderer array.
  void Reserve(std::size_t slots);
  /// Drops every answer kept for the slot (it is new, or its box is not finite now or was not).
  void Forget(std::size_t slot);
  /// True when the renderer's object has only turned since its key was taken, with the envelope
  /// ready; takes the key otherwise.
  static bool TurnsInPlace(Tracked& t);
  /// Takes the key of a renderer whose object changed besides turning; takes the envelope of one
  /// whose key came again.
  __attribute__((noinline)) static void TakeKey(Tracked& t, const glm::mat4& parentWorld, const Transform& transform);
  __attribute__((noinline)) static void TakeEnvelope(Tracked& t, const glm::mat4& parentWorld,
                                                     const Transform& transform);
  /// What every view answers for a box within the envelope: 1 seen, 0 not, -1 not known.
  int EnvelopeAnswer(Tracked& t);
  /// The view's answer for the envelope taken afresh, kept in `kept` where it may be.
  __attribute__((noinline)) int EnvelopeAnswerAfresh(const Tracked& t, std::size_t k,
                                                     Tracked::KeptEnvelope* kept);
  /// Derives the box of a stale renderer again.
  void Rederive(Tracked& t, std::size_t slot);
  /// The view's answers for the boxes of `count` slots, tested afresh eight at a time (a box to
  /// a lane) and kept for the frames to come; the boxes seen are added to `seen_`.
  void Answer(std::size_t k, const std::size_t* slots, std::size_t count);
  std::vector<std::size_t> todo_;  // the slots a view tests afresh this phase
  // The boxes of a test side by side, and what the test gives for each.
  std::vector<float> batchRows_, batchOut_;
  std::vector<std::int32_t> batchSeen_;
  /// The answers of every view for the slots [0, n): kept ones where they stand, the rest
  /// tested afresh (a view is not asked about a box that an earlier view sees).
  void AnswerAll(std::size_t n, Which which = Which::kAll);
  /// Reports each renderer in [from, n) whose state changed, in slot order; callbacks may move
  /// boxes further on, which are then answered in their turn.
  void Report(std::size_t n);
  // While reports are sent: the slot being reported and whether a callback changed a box or a
  // state further on.
  bool reporting_ = false;
  std::size_t cursor_ = 0, reportEnd_ = 0;
  bool disturbed_ = false;
  void NoteChangeAt(std::size_t slot) {
    if (reporting_ && slot > cursor_ && slot < reportEnd_) disturbed_ = true;
  }
  std::vector<std::unique_ptr<Material>> materials_;
  // The camera callbacks each type on a camera's object answers to.
  struct RenderMethods {
    const TypeInfo* type;
    const MethodInfo* pre;
    const MethodInfo* post;
  };
  std::vector<RenderMethods> renderMethods_;
  const RenderMethods& RenderMethodsOf(const TypeInfo& type);
  void SendRenderMessage(Engine& engine, Camera& camera, bool pre);
};

inline bool RenderModule::VisibleInWalk(const MeshRenderer& r) { return r.visible_; }

inline bool MeshRenderer::isVisible() const {
  if (owed_) module_->Settle(*this);
  return visible_;
}

}  // namespace engine
