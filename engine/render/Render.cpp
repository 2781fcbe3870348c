#include "engine/render/Render.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <glm/gtc/matrix_transform.hpp>

#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/Transform.h"
#include "engine/render/Frustum.h"

namespace engine {

namespace {
constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
// The render phase's watcher slot on a transform (the physics step keeps another).
constexpr int kRenderWatcherSlot = 0;
}  // namespace

ENGINE_DEFINE_TYPE(Material)
ENGINE_DEFINE_TYPE(Camera)
ENGINE_DEFINE_TYPE(Light)
ENGINE_DEFINE_TYPE(MeshRenderer)
ENGINE_DEFINE_TYPE(LineRenderer)

// Camera ---------------------------------------------------------------------------------------

glm::mat4 Camera::projectionMatrix() const { return customProjection_ ? projection_ : DefaultProjection(); }

void Camera::SetProjectionMatrix(const glm::mat4& m) {
  projection_ = m;
  customProjection_ = true;
}

void Camera::ResetProjectionMatrix() {
  customProjection_ = false;
  projection_ = glm::mat4(1.0f);
}

namespace {
// World to camera space for a camera's transform, inlined where the render phase takes a view.
inline __attribute__((always_inline)) glm::mat4 WorldToCamera(const Transform& t) {
  // Camera space follows the usual graphics convention: the view looks down -Z, so the
  // transform's forward (+Z) is flipped.
  const glm::mat3 toLocal = glm::transpose(glm::mat3_cast(t.rotation()));
  glm::mat4 view(toLocal);
  view[3] = glm::vec4(-(toLocal * t.position()), 1.0f);
  for (int column = 0; column < 4; ++column) view[column][2] = -view[column][2];
  return view;
}
}  // namespace

glm::mat4 Camera::worldToCameraMatrix() const { return WorldToCamera(transform()); }

void Camera::ResetWorldToCameraMatrix() {
  // The view always follows the transform; there is no custom one to drop.
}

glm::mat4 Camera::DefaultProjection() const {
  // Degenerate editor values would turn the projection into NaNs and hide everything.
  const float a = aspect > 0 ? aspect : 1.0f;
  const float n = nearClipPlane;
  const float f = farClipPlane > n ? farClipPlane : n + 1e-3f;
  if (orthographic) {
    const float h = orthographicSize;
    return glm::ortho(-h * a, h * a, -h, h, n, f);
  }
  return glm::perspective(fieldOfView * kDeg2Rad, a, n > 0 ? n : 1e-3f, f);
}

bool Camera::CanSee(const Bounds& box) const {
  glm::vec4 planes[frustum::kPlanes];
  frustum::Extract(projectionMatrix() * worldToCameraMatrix(), planes);
  return frustum::Overlaps(planes, box);
}

void Camera::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("fieldOfView", fieldOfView);
  v.Field("nearClipPlane", nearClipPlane);
  v.Field("farClipPlane", farClipPlane);
  v.Field("aspect", aspect);
  v.Field("orthographic", orthographic);
  v.Field("orthographicSize", orthographicSize);
  v.Field("depth", depth);
  v.Field("targetTexture", targetTexture);
}

void Camera::OnEnable() {
  if (RenderModule* m = RenderModule::Of(gameObject().engine())) m->Track(*this);
}

void Camera::OnDisable() {
  if (RenderModule* m = RenderModule::Of(gameObject().engine())) m->Untrack(*this);
}

// Light ----------------------------------------------------------------------------------------

const EnumInfo& EnumInfoOf(Light::Type) {
  static const EnumInfo info{"Light.Type", {{0, "Spot"}, {1, "Directional"}, {2, "Point"}}};
  return info;
}

void Light::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("type", type);
  v.Field("intensity", intensity);
  v.Field("range", range);
  v.Field("color", color);
}

// MeshRenderer ---------------------------------------------------------------------------------

Bounds MeshRenderer::bounds() const {
  // Most renderers never move: the box is kept until the transform's world values change (or
  // the local box is edited).
  const Transform& t = transform();
  const std::uint32_t version = t.worldVersion();
  if (boundsValid_ && version == boundsVersion_ && center == boundsCenter_ && size == boundsSize_) return bounds_;
  // The local box's centre and its three half axes carried through the whole hierarchy, so
  // parent rotation and scale count exactly; the world box is the one that encloses them. The
  // same operations in the same order as Transform::TransformBox and then glm::abs (x >= 0 ? x
  // : -x) summed over the axes, each point taken four lanes at once and kept in them.
  typedef float Lanes __attribute__((vector_size(16)));
  Lanes m[4];
  std::memcpy(m, &t.localToWorldMatrix(), sizeof m);
  auto point = [&m](Vector3 p) { return (m[0] * p.x + m[1] * p.y) + (m[2] * p.z + m[3] * 1.0f); };
  auto abs = [](Lanes v) { return v >= 0.0f ? v : -v; };
  const Vector3 half = size * 0.5f;
  const Lanes w = point(center);
  const Lanes x = point(center + Vector3(half.x, 0, 0)) - w;
  const Lanes y = point(center + Vector3(0, half.y, 0)) - w;
  const Lanes z = point(center + Vector3(0, 0, half.z)) - w;
  const Lanes e = (abs(x) + abs(y)) + abs(z);
  Bounds b;
  b.center = Vector3(w[0], w[1], w[2]);
  b.extents = Vector3(e[0], e[1], e[2]);
  bounds_ = b;
  boundsVersion_ = version;
  boundsCenter_ = center;
  boundsSize_ = size;
  boundsValid_ = true;
  return b;
}

void MeshRenderer::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("material", material);
  v.Field("center", center);
  v.Field("size", size);
  v.Field("mesh", mesh);
  // A visitor may have written the local box.
  if (slot_ != engine::kNoSlot)
    if (RenderModule* m = RenderModule::Of(gameObject().engine())) m->MarkBoundsStale(*this);
}

void MeshRenderer::OnEnable() {
  if (RenderModule* m = RenderModule::Of(gameObject().engine())) m->Track(*this);
}

void MeshRenderer::OnDisable() {
  if (RenderModule* m = RenderModule::Of(gameObject().engine())) m->Untrack(*this);
  if (!visible_) return;
  visible_ = false;
  // Only the renderer went away: the object's behaviours are still running and must hear it.
  if (gameObject().activeInHierarchy() && !DestroyRequested()) RenderModule::NotifyVisibility(*this, false);
}

// LineRenderer ---------------------------------------------------------------------------------

void LineRenderer::SetPositionCount(int n) { positions_.resize(n > 0 ? static_cast<std::size_t>(n) : 0); }

void LineRenderer::SetPosition(int index, Vector3 p) {
  if (index < 0 || index >= positionCount()) {
    Debug::LogError("LineRenderer.SetPosition: index " + std::to_string(index) + " out of bounds on \"" +
                    gameObject().name + "\"");
    return;
  }
  positions_[static_cast<std::size_t>(index)] = p;
}

Vector3 LineRenderer::GetPosition(int index) const {
  if (index < 0 || index >= positionCount()) return Vec3::zero;
  return positions_[static_cast<std::size_t>(index)];
}

void LineRenderer::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("material", material);
  v.Field("startWidth", startWidth);
  v.Field("endWidth", endWidth);
  v.Field("startColor", startColor);
  v.Field("endColor", endColor);
  v.Field("useWorldSpace", useWorldSpace);
  v.Field("positions", positions_);
}

// RenderModule ---------------------------------------------------------------------------------

namespace {
typedef std::uint64_t Bits;
constexpr std::size_t kWord = 64;
constexpr float kNoAnswer = -std::numeric_limits<float>::infinity();

// These few operations are inlined wherever they are used, whatever else the unit holds.
#define RENDER_INLINE inline __attribute__((always_inline))
// The phase's lane arithmetic is built twice, for AVX and without it, and the CPU picks one at
// the first call (a choice made in code, not by the loader, so sanitizer runtimes are up before
// it runs): the operations are the same IEEE ones either way (no fused multiply-add), so are
// the results. TRUCKGAME_NO_AVX=1 in the environment keeps to the build without AVX (the tests
// run both).
bool DetectAvx() {
#if defined(__x86_64__) || defined(__i386__)
  const char* off = std::getenv("TRUCKGAME_NO_AVX");
  return __builtin_cpu_supports("avx") && !(off && *off && std::string_view(off) != "0");
#else
  return false;
#endif
}
RENDER_INLINE bool HasAvx() {
  static const bool avx = DetectAvx();
  return avx;
}

std::size_t Words(std::size_t slots) { return (slots + kWord - 1) / kWord; }
RENDER_INLINE Bits Bit(std::size_t slot) { return Bits{1} << (slot % kWord); }
RENDER_INLINE bool Test(const std::vector<Bits>& bits, std::size_t slot) { return bits[slot / kWord] & Bit(slot); }
RENDER_INLINE void Put(std::vector<Bits>& bits, std::size_t slot, bool on) {
  if (on)
    bits[slot / kWord] |= Bit(slot);
  else
    bits[slot / kWord] &= ~Bit(slot);
}
// The slots of word `w` that are below `n`.
RENDER_INLINE Bits Below(std::size_t w, std::size_t n) {
  const std::size_t first = w * kWord;
  return n - first >= kWord ? ~Bits{0} : (Bits{1} << (n - first)) - 1;
}

}  // namespace

RenderModule::RenderModule() : engine_(Engine::CurrentOrNull()) {
  if (Engine* e = engine_)
    e->scenes().RegisterAssetResolver("material", [this](std::string_view name) -> Object* {
      return GetMaterial(std::string(name));
    });
}

RenderModule::RenderModule(Engine& engine) : engine_(&engine) {
  engine.scenes().RegisterAssetResolver("material", [this](std::string_view name) -> Object* {
    return GetMaterial(std::string(name));
  });
}

RenderModule* RenderModule::Of(Engine& engine) { return engine.GetModule<RenderModule>(); }

Material* RenderModule::GetMaterial(const std::string& name) {
  for (auto& m : materials_)
    if (m->name == name) return m.get();
  materials_.push_back(std::make_unique<Material>(name));
  return materials_.back().get();
}

void RenderModule::Track(Camera& c) {
  if (c.slot_ != kNoSlot) return;
  c.slot_ = cameras_.size();
  cameras_.push_back(&c);
}

void RenderModule::Untrack(Camera& c) {
  if (c.slot_ == kNoSlot) return;
  cameras_[c.slot_] = nullptr;
  c.slot_ = kNoSlot;
  holes_ = true;
}

void RenderModule::Reserve(std::size_t slots) {
  const std::size_t words = Words(slots);
  if (reported_.size() >= words) return;
  const std::size_t grown = std::max(words, reported_.size() * 2);
  reported_.resize(grown, 0);
  visible_.resize(grown, 0);
  seen_.resize(grown, 0);
  decided_.resize(grown, 0);
  decidedSeen_.resize(grown, 0);
  watched_.resize(grown, 0);
  owed_.resize(grown, 0);
  lastDecided_.resize(grown, 0);
  lastDecidedSeen_.resize(grown, 0);
  travel_.resize(grown * kWord, 0.0f);
  for (History& h : history_) {
    h.until.resize(grown * kWord, kNoAnswer);
    h.reach.resize(grown * kWord, 0.0f);
    h.travelled.resize(grown * kWord, 0.0f);
    h.seen.resize(grown, 0);
  }
}

void RenderModule::Forget(std::size_t slot) {
  for (History& h : history_) h.until[slot] = kNoAnswer;
}

void RenderModule::Track(MeshRenderer& r) {
  if (r.slot_ == kNoSlot) {
    r.slot_ = renderers_.size();
    Tracked fresh{};
    fresh.renderer = &r;
    fresh.stale = true;
    renderers_.push_back(fresh);
    Reserve(renderers_.size());
    staleSlots_.push_back(r.slot_);
    Put(visible_, r.slot_, r.visible_);
    Put(watched_, r.slot_, Watches(r.slot_));
    Forget(r.slot_);
    Watch(r.transform());
    r.module_ = this;
  }
  // Enabling again always reports the state at the next render phase.
  Put(reported_, r.slot_, false);
  NoteChangeAt(r.slot_);
}

void RenderModule::Untrack(MeshRenderer& r) {
  if (r.slot_ == kNoSlot) return;
  // Going away, the renderer takes the answer it was owed (its behaviours may hear it at once).
  if (Test(owed_, r.slot_)) Recover(r.slot_);
  if (probe_ == r.slot_) probe_ = kNoSlot;
  r.owed_ = false;
  r.module_ = nullptr;
  Put(watched_, r.slot_, false);
  renderers_[r.slot_].renderer = nullptr;
  r.slot_ = kNoSlot;
  holes_ = true;
  // The transform stays watched while another renderer of its object is tracked.
  Transform& t = r.transform();
  if (t.watcher(kRenderWatcherSlot) == this) Watch(t);
}

void RenderModule::Watch(Transform& t) {
  // The tag names the object's one tracked renderer, so a move is noted without looking
  // through the object's components; with several, they are looked through.
  const MeshRenderer* only = nullptr;
  int tracked = 0;
  for (auto& c : t.gameObject().components())
    if (&c->GetType() == &MeshRenderer::StaticType() && static_cast<MeshRenderer&>(*c).slot_ != kNoSlot) {
      only = static_cast<const MeshRenderer*>(c.get());
      ++tracked;
    }
  if (tracked == 0)
    t.SetWatcher(nullptr, kRenderWatcherSlot);
  else
    t.SetWatcher(this, kRenderWatcherSlot, tracked == 1 ? only : nullptr);
}

RENDER_INLINE void RenderModule::MarkBoundsStale(const MeshRenderer& r) {
  if (r.slot_ == kNoSlot || r.slot_ >= renderers_.size() || renderers_[r.slot_].renderer != &r) return;
  Tracked& t = renderers_[r.slot_];
  if (!t.stale) {
    t.stale = true;
    staleSlots_.push_back(r.slot_);
  }
  NoteChangeAt(r.slot_);
}

// Called for every move of a tracked transform: everything it calls is taken into it.
__attribute__((flatten)) void RenderModule::OnWorldChanged(Transform& t) {
  if (const void* tag = t.watchTag(kRenderWatcherSlot)) {
    MarkBoundsStale(*static_cast<const MeshRenderer*>(tag));
    return;
  }
  // Called for every transform that moves: the type is compared rather than cast (the class is
  // final).
  for (auto& c : t.gameObject().components())
    if (&c->GetType() == &MeshRenderer::StaticType()) MarkBoundsStale(static_cast<MeshRenderer&>(*c));
}

void RenderModule::OnComponentDestroyed(Component& c) {
  // OnDisable normally untracks first; this covers a component that never got it.
  // Both types are final: their type tag says what a cast would, without one per destroyed
  // component of a scene.
  const TypeInfo& type = c.GetType();
  if (&type == &Camera::StaticType())
    Untrack(static_cast<Camera&>(c));
  else if (&type == &MeshRenderer::StaticType())
    Untrack(static_cast<MeshRenderer&>(c));
}

void RenderModule::Compact() {
  // Order-preserving, so cameras of equal depth keep rendering in the order they were enabled.
  std::size_t w = 0;
  for (Camera* c : cameras_) {
    if (!c) continue;
    c->slot_ = w;
    cameras_[w++] = c;
  }
  cameras_.resize(w);
  // Renderers move down with everything kept for them.
  w = 0;
  const std::size_t n = renderers_.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Tracked& t = renderers_[i];
    if (!t.renderer) continue;
    if (w != i) {
      t.renderer->slot_ = w;
      renderers_[w] = t;
      travel_[w] = travel_[i];
      Put(reported_, w, Test(reported_, i));
      Put(visible_, w, Test(visible_, i));
      Put(watched_, w, Test(watched_, i));
      Put(owed_, w, Test(owed_, i));
      Put(decided_, w, Test(decided_, i));
      Put(decidedSeen_, w, Test(decidedSeen_, i));
      for (History& h : history_) {
        h.until[w] = h.until[i];
        h.reach[w] = h.reach[i];
        h.travelled[w] = h.travelled[i];
        Put(h.seen, w, Test(h.seen, i));
      }
    }
    ++w;
  }
  renderers_.resize(w);
  for (std::size_t i = w; i < n; ++i) {
    Put(reported_, i, false);
    Put(visible_, i, false);
    Put(watched_, i, false);
    Put(owed_, i, false);
    Put(decided_, i, false);
    Put(decidedSeen_, i, false);
    Forget(i);
  }
  staleSlots_.clear();
  for (std::size_t i = 0; i < w; ++i)
    if (renderers_[i].stale) staleSlots_.push_back(i);
  holes_ = false;
}

const RenderModule::RenderMethods& RenderModule::RenderMethodsOf(const TypeInfo& type) {
  // A type's methods are fixed when it is described, so what it answers to is asked once.
  for (const RenderMethods& m : renderMethods_)
    if (m.type == &type) return m;
  renderMethods_.push_back({&type, type.FindMethod("OnPreRender"), type.FindMethod("OnPostRender")});
  return renderMethods_.back();
}

void RenderModule::SendRenderMessage(Engine& engine, Camera& camera, bool pre) {
  // Calls the method on each component of the object that has it, as SendMessage does, but
  // without gathering the targets into a new list every frame. Components are never removed in
  // the middle of a frame, and ones added by a handler are left out.
  const GameObject& go = camera.gameObject();
  const auto& components = go.components();
  const std::size_t n = components.size();
  const std::uint64_t version = engine.structureVersion();
  if (camera.renderCallsVersion_ != version) {
    // The components that answer, gathered again after any component came or went.
    camera.renderCalls_.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const RenderMethods& known = RenderMethodsOf(components[i]->GetType());
      if (known.pre || known.post) camera.renderCalls_.push_back({i, components[i].get(), known.pre, known.post});
    }
    camera.renderCallsVersion_ = version;
  }
  auto call = [&](Component* c, const MethodInfo* m) {
    if (!m || c->DestroyRequested()) return;
    engine.Guard(c, m->name.c_str(), [&] { m->invoke(*c, {}); });
  };
  std::size_t next = 0;  // the place in the object's list after the last one called
  for (std::size_t e = 0;; ++e) {
    // A handler that adds or removes a component (the camera's own included) leaves the list
    // gathered behind: the rest is taken from the object's list as it is now.
    if (engine.structureVersion() != version) {
      for (std::size_t i = next; i < n && i < components.size(); ++i) {
        Component* c = components[i].get();
        if (c->DestroyRequested()) continue;
        const RenderMethods& known = RenderMethodsOf(c->GetType());
        call(c, pre ? known.pre : known.post);
      }
      return;
    }
    if (e >= camera.renderCalls_.size()) return;
    const Camera::RenderCall target = camera.renderCalls_[e];
    next = target.index + 1;
    call(target.component, pre ? target.pre : target.post);
  }
}

namespace {

// The same vector type as the module's lanes.
typedef float Four __attribute__((vector_size(16)));

}  // namespace

namespace {
// Relative size of the margin an answer keeps from its edge: the test's own rounding is below
// 1e-6 of the magnitudes it sums.
constexpr float kCoherenceMargin = 1e-4f;
// Bound of the relative rounding of a plane's value at a point (four operations in float).
constexpr float kRounding = 1e-6f;
// The least room a kept answer needs from its edge (in a plane's own scale, where the scene's
// boxes are metres away): far above where float rounding stops being relative.
constexpr float kLeastSlack = 1e-30f;
// How far a camera goes from the origin of its run of kept answers before a new run begins.
constexpr float kRebase = 100;

float Max4(Four l) { return std::max(std::max(l[0], l[1]), std::max(l[2], l[3])); }
typedef std::int32_t FourBits __attribute__((vector_size(16)));
// |l| lane by lane: the sign bits cleared, as std::abs does.
Four Abs(Four l) {
  FourBits bits;
  std::memcpy(&bits, &l, sizeof bits);
  bits &= 0x7fffffff;
  std::memcpy(&l, &bits, sizeof l);
  return l;
}
// A box's centre and extents, each in three lanes (the fourth zero).
struct BoxLanes {
  Four center, extents;
};
RENDER_INLINE BoxLanes LanesOf(const Bounds& b) {
  return {Four{b.center.x, b.center.y, b.center.z, 0.0f}, Four{b.extents.x, b.extents.y, b.extents.z, 0.0f}};
}
// Every value of the box is finite: x - x is zero for every finite x and NaN for infinities and
// NaNs.
RENDER_INLINE bool Finite(const BoxLanes& b) {
  const FourBits all = ((b.center - b.center) == 0.0f) & ((b.extents - b.extents) == 0.0f);
  return (all[0] & all[1] & all[2] & all[3]) != 0;
}
bool FiniteLanes(const Four* px, const Four* py, const Four* pz, const Four* pw) {
  // x - x is zero for every finite x and NaN for infinities and NaNs.
  const Four zero = {0, 0, 0, 0};
  FourBits all = {-1, -1, -1, -1};
  for (int r = 0; r < 2; ++r)
    all &= ((px[r] - px[r]) == zero) & ((py[r] - py[r]) == zero) & ((pz[r] - pz[r]) == zero) &
           ((pw[r] - pw[r]) == zero);
  return (all[0] & all[1] & all[2] & all[3]) != 0;
}
bool SameLanes(const Four* a, const Four* b) { return std::memcmp(a, b, 2 * sizeof(Four)) == 0; }

// The limits are kept in float and checked in float: the sums are rounded up and the limits
// down, with room for the rounding of the check itself, so a kept answer never outlives the
// bound taken in double.
// The float next to f towards plus infinity, as std::nextafter(f, +inf) gives it for every f
// but plus infinity and NaN (never asked for here), without the library call: one step of the
// bit pattern, up for positive values and down for negative ones.
float NextUp(float f) {
  if (f == 0) return std::numeric_limits<float>::denorm_min();
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  bits = f > 0 ? bits + 1 : bits - 1;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
float RoundedDown(double x) {
  const float f = static_cast<float>(x);
  return static_cast<double>(f) > x ? -NextUp(-f) : f;
}
float RoundedUp(double x) {
  const float f = static_cast<float>(x);
  return static_cast<double>(f) < x ? NextUp(f) : f;
}
// Above the relative rounding of one product and one sum in float.
constexpr double kCheckRounding = 1e-6;
}  // namespace

inline __attribute__((always_inline)) void RenderModule::DriftIn(std::size_t k) {
  const View& v = views_[k];
  if (history_.size() <= k) {
    history_.resize(k + 1);
    History& fresh = history_[k];
    fresh.until.assign(reported_.size() * kWord, kNoAnswer);
    fresh.reach.assign(reported_.size() * kWord, 0.0f);
    fresh.travelled.assign(reported_.size() * kWord, 0.0f);
    fresh.seen.assign(reported_.size(), 0);
  }
  History& h = history_[k];
  // Planes that are the last frame's to the bit give every box the value it had: the answers
  // stand as they are, and only a grown scene needs a wider margin.
  if (v.same && h.usable && h.camera == v.camera) {
    if (!SameBits(h.marginReach, reach_)) {
      const Four rx = {reach_.x, reach_.x, reach_.x, reach_.x};
      const Four ry = {reach_.y, reach_.y, reach_.y, reach_.y};
      const Four rz = {reach_.z, reach_.z, reach_.z, reach_.z};
      for (int r = 0; r < 2; ++r)
        h.margin[r] = 2 * kCoherenceMargin * (v.ax[r] * rx + v.ay[r] * ry + v.az[r] * rz + v.aw[r]);
      h.marginReach = reach_;
    }
    return;
  }
  const bool finite = FiniteLanes(v.px, v.py, v.pz, v.pw);
  const Four rx = {reach_.x, reach_.x, reach_.x, reach_.x};
  const Four ry = {reach_.y, reach_.y, reach_.y, reach_.y};
  const Four rz = {reach_.z, reach_.z, reach_.z, reach_.z};
  Vector3 eye = v.camera->transform().position();
  if (!std::isfinite(eye.x) || !std::isfinite(eye.y) || !std::isfinite(eye.z)) eye = Vec3::zero;
  // A camera far from the run's origin starts a new run: distances from the origin would only
  // grow.
  const Vector3 away = glm::abs(eye - h.origin);
  const bool moved = std::max(std::max(away.x, away.y), away.z) > kRebase;
  if (h.camera != v.camera || !finite || !h.usable || moved) {
    h.camera = v.camera;
    h.run = ++runs_;
    h.turn = h.shift = 0;
    std::fill(h.until.begin(), h.until.end(), kNoAnswer);
    h.origin = eye;
    for (int r = 0; r < 2; ++r)
      for (int i = 0; i < 4; ++i) {
        const float length = std::abs(v.px[r][i]) + std::abs(v.py[r][i]) + std::abs(v.pz[r][i]);
        // The lanes past the six planes never change and never decide an answer.
        h.weight[r][i] = 4 * r + i >= frustum::kPlanes ? 0.0f : length > 0 ? 1 / length : 1.0f;
      }
  } else {
    const Four ox = {h.origin.x, h.origin.x, h.origin.x, h.origin.x};
    const Four oy = {h.origin.y, h.origin.y, h.origin.y, h.origin.y};
    const Four oz = {h.origin.z, h.origin.z, h.origin.z, h.origin.z};
    const Four ax = Abs(ox), ay = Abs(oy), az = Abs(oz);
    Four turn = {0, 0, 0, 0}, shift = {0, 0, 0, 0};
    for (int r = 0; r < 2; ++r) {
      const Four normal = Abs(v.px[r] - h.px[r]) + Abs(v.py[r] - h.py[r]) + Abs(v.pz[r] - h.pz[r]);
      // The plane's value at the origin, now and before, with what rounding may hide in each.
      const Four now = v.pw[r] + v.px[r] * ox + v.py[r] * oy + v.pz[r] * oz;
      const Four before = h.pw[r] + h.px[r] * ox + h.py[r] * oy + h.pz[r] * oz;
      const Four terms = Abs(v.pw[r]) + Abs(v.px[r]) * ax + Abs(v.py[r]) * ay + Abs(v.pz[r]) * az +
                         Abs(h.pw[r]) + Abs(h.px[r]) * ax + Abs(h.py[r]) * ay + Abs(h.pz[r]) * az;
      const Four n = normal * h.weight[r];
      const Four s = (Abs(now - before) + terms * kRounding) * h.weight[r];
      turn = turn > n ? turn : n;
      shift = shift > s ? shift : s;
    }
    h.turn += static_cast<double>(Max4(turn)) * (1 + kCoherenceMargin);
    h.shift += static_cast<double>(Max4(shift)) * (1 + kCoherenceMargin);
  }
  h.usable = finite;
  for (int r = 0; r < 2; ++r) {
    h.px[r] = v.px[r];
    h.py[r] = v.py[r];
    h.pz[r] = v.pz[r];
    h.pw[r] = v.pw[r];
    h.margin[r] = 2 * kCoherenceMargin * (v.ax[r] * rx + v.ay[r] * ry + v.az[r] * rz + v.aw[r]);
  }
  h.marginReach = reach_;
  h.checkTurn = RoundedUp(h.turn * (1 + kCheckRounding));
  h.checkShift = RoundedUp(h.shift * (1 + kCheckRounding));
}

// Built twice as the box test is, the same operations either way: with AVX the lanes' operations
// take three operands, so the values need no copies between them.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) void RenderModule::DriftAvx(std::size_t k) { DriftIn(k); }
#endif
void RenderModule::DriftPlain(std::size_t k) { DriftIn(k); }
void RenderModule::Drift(std::size_t k) {
#if defined(__x86_64__) || defined(__i386__)
  if (HasAvx()) return DriftAvx(k);
#endif
  DriftPlain(k);
}

namespace {
// Boxes are tested eight at a time, a box to a lane; with AVX a group is one register wide.
typedef float Eight __attribute__((vector_size(32)));
typedef std::int32_t EightBits __attribute__((vector_size(32)));
constexpr std::size_t kGroup = 8;

// What a box test needs of one plane: its coefficients, the absolute values of its normal, and
// what the kept answers weigh its values by.
struct PlaneTerms {
  float x, y, z, w, ax, ay, az, margin, weight;
};

// The rows of boxes side by side: centre x, y, z and extents x, y, z, `stride` floats each, and
// a row that is zero for the boxes whose answers may be kept.
enum Row { kCx, kCy, kCz, kEx, kEy, kEz, kKeep, kRows };

// frustum::Overlaps for `count` boxes (a multiple of the group), lane by lane: each plane's value
// at the box corner farthest along its normal, the same operations in the same order, so each
// answer is the same. Per box: `seen` (all ones or zero), and for the answer to keep, the box's
// distance from `origin` as the kept answers count it (`reach`) and the limit of the run's sums
// while the answer stands (`until`: turn × reach + shift + the box's distance from the answer's
// edge in each plane's own scale, the nearest plane while inside all, else the farthest one it
// is outside of; rounded down to a float; minus infinity where none is kept).
inline __attribute__((always_inline)) void TestBoxesIn(const PlaneTerms* planes, const float* rows, std::size_t stride,
                                                       std::size_t count, const float* origin, float turn,
                                                       float shift, std::int32_t* seen, float* reach, float* until) {
  const Eight zero = {};
  const float infinity = std::numeric_limits<float>::infinity();
  // Vector and scalar operands mix: a scalar stands for itself in every lane. No helper takes
  // or returns a vector, so the non-AVX build passes none in registers it does not have.
  for (std::size_t i = 0; i < count; i += kGroup) {
    Eight cx, cy, cz, ex, ey, ez, keep;
    std::memcpy(&cx, rows + kCx * stride + i, sizeof cx);
    std::memcpy(&cy, rows + kCy * stride + i, sizeof cy);
    std::memcpy(&cz, rows + kCz * stride + i, sizeof cz);
    std::memcpy(&ex, rows + kEx * stride + i, sizeof ex);
    std::memcpy(&ey, rows + kEy * stride + i, sizeof ey);
    std::memcpy(&ez, rows + kEz * stride + i, sizeof ez);
    std::memcpy(&keep, rows + kKeep * stride + i, sizeof keep);
    EightBits outside = {}, nan = {};
    Eight inside = zero + infinity, beyond = zero - infinity;
    for (int p = 0; p < frustum::kPlanes; ++p) {
      const PlaneTerms& t = planes[p];
      const Eight extent = t.ax * ex + t.ay * ey + t.az * ez;
      const Eight d = t.x * cx + t.y * cy + t.z * cz + t.w;
      const Eight value = d + extent;
      outside |= value < zero;
      nan |= value != value;
      const Eight in = (value - t.margin) * t.weight;
      const Eight out = (-value - t.margin) * t.weight;
      inside = in < inside ? in : inside;
      beyond = out > beyond ? out : beyond;
    }
    Eight offX = cx - origin[0], offY = cy - origin[1], offZ = cz - origin[2];
    offX = offX < 0 ? -offX : offX;
    offY = offY < 0 ? -offY : offY;
    offZ = offZ < 0 ? -offZ : offZ;
    const Eight offXY = offX > offY ? offX : offY;
    const Eight off = offXY > offZ ? offXY : offZ;
    const Eight eXY = ex > ey ? ex : ey;
    const Eight e = eXY > ez ? eXY : ez;
    const Eight far = (off + e) * (1 + kCoherenceMargin);
    const Eight slack = outside != 0 ? beyond : inside;
    // No answer is kept for a box that is not to keep one, a value that was NaN, or too little
    // room (far above the smallest normal floats, so every rounding below is relative).
    const EightBits kept = (keep == 0) & (nan == 0) & (slack > kLeastSlack);
    // The limit in float, below the exact sum: `turn` and `shift` come rounded down, the three
    // operations round up by at most one part in 2^24 each, and the product with 1 - 2^-22
    // takes more than that back. An overflow stops at the largest float.
    const Eight sum = (turn * far + shift) + slack;
    Eight limit = sum * (1 - 0x1p-22f);
    limit = limit < std::numeric_limits<float>::max() ? limit : zero + std::numeric_limits<float>::max();
    const Eight none = zero - infinity;
    const Eight kept_limit = kept != 0 ? limit : none;
    const EightBits in = ~outside;
    std::memcpy(seen + i, &in, sizeof in);
    std::memcpy(reach + i, &far, sizeof far);
    std::memcpy(until + i, &kept_limit, sizeof kept_limit);
  }
}

// The test built twice, for AVX and without, the CPU picking one at the first call (a choice made
// in code, not by the loader, so sanitizer runtimes are up before it runs): the operations are
// the same IEEE ones either way (no fused multiply-add), so are the answers.
__attribute__((target("avx"))) void TestBoxesAvx(const PlaneTerms* planes, const float* rows, std::size_t stride,
                                                 std::size_t count, const float* origin, float turn, float shift,
                                                 std::int32_t* seen, float* reach, float* until) {
  TestBoxesIn(planes, rows, stride, count, origin, turn, shift, seen, reach, until);
}
void TestBoxesPlain(const PlaneTerms* planes, const float* rows, std::size_t stride, std::size_t count,
                    const float* origin, float turn, float shift, std::int32_t* seen, float* reach, float* until) {
  TestBoxesIn(planes, rows, stride, count, origin, turn, shift, seen, reach, until);
}
void TestBoxes(const PlaneTerms* planes, const float* rows, std::size_t stride, std::size_t count,
               const float* origin, float turn, float shift, std::int32_t* seen, float* reach, float* until) {
  static const auto test = HasAvx() ? TestBoxesAvx : TestBoxesPlain;
  test(planes, rows, stride, count, origin, turn, shift, seen, reach, until);
}
}  // namespace

void RenderModule::Answer(std::size_t k, const std::size_t* slots, std::size_t count) {
  if (count == 0) return;
  freshTests_ += count;
  const View& v = views_[k];
  History& h = history_[k];
  PlaneTerms planes[frustum::kPlanes];
  for (int p = 0; p < frustum::kPlanes; ++p) {
    const int r = p / 4, i = p % 4;
    planes[p] = {v.px[r][i], v.py[r][i], v.pz[r][i], v.pw[r][i],     v.ax[r][i],
                 v.ay[r][i], v.az[r][i], h.margin[r][i], h.weight[r][i]};
  }
  // The boxes side by side. The lanes past the last box hold what an earlier test left there
  // (floats all the same, every buffer starts zeroed), and their results are never read.
  const std::size_t stride = (count + kGroup - 1) / kGroup * kGroup;
  if (batchRows_.size() < kRows * stride) {
    batchRows_.resize(kRows * stride);
    batchOut_.resize(2 * stride);
    batchSeen_.resize(stride);
  }
  float* rows = batchRows_.data();
  for (std::size_t i = 0; i < count; ++i) {
    const Tracked& t = renderers_[slots[i]];
    rows[kCx * stride + i] = t.box.center.x;
    rows[kCy * stride + i] = t.box.center.y;
    rows[kCz * stride + i] = t.box.center.z;
    rows[kEx * stride + i] = t.box.extents.x;
    rows[kEy * stride + i] = t.box.extents.y;
    rows[kEz * stride + i] = t.box.extents.z;
    rows[kKeep * stride + i] = t.finite ? 0.0f : 1.0f;
  }
  const float origin[3] = {h.origin.x, h.origin.y, h.origin.z};
  std::int32_t* seen = batchSeen_.data();
  float* reach = batchOut_.data();
  float* until = reach + stride;
  TestBoxes(planes, rows, stride, stride, origin, RoundedDown(h.turn), RoundedDown(h.shift), seen, reach, until);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t slot = slots[i];
    const Bits bit = Bit(slot), on = static_cast<Bits>(seen[i] & 1) << (slot % kWord);
    seen_[slot / kWord] |= on;
    if (!h.usable) continue;
    h.seen[slot / kWord] = (h.seen[slot / kWord] & ~bit) | on;
    h.reach[slot] = reach[i];
    h.until[slot] = until[i];
    h.travelled[slot] = travel_[slot];
  }
}

namespace {
// The kept answers of one word of slots that still stand: bit i is set while
// turn × reach[i] + shift + normal × (travel[i] - travelled[i]) < until[i]. Four slots to a step,
// without a branch; `count` is a multiple of four, and the arrays hold whole words of slots.
Bits StandingAnswersPlain(const float* until, const float* reach, const float* travel, const float* travelled,
                          float turn, float shift, float normal, std::size_t count) {
  Bits bits = 0;
#if defined(__SSE2__)
  const __m128 t = _mm_set1_ps(turn), s = _mm_set1_ps(shift), m = _mm_set1_ps(normal);
  for (std::size_t i = 0; i < count; i += 4) {
    const __m128 moved = _mm_sub_ps(_mm_loadu_ps(travel + i), _mm_loadu_ps(travelled + i));
    const __m128 used = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(reach + i), t), s), _mm_mul_ps(moved, m));
    bits |= static_cast<Bits>(_mm_movemask_ps(_mm_cmplt_ps(used, _mm_loadu_ps(until + i)))) << i;
  }
#else
  for (std::size_t i = 0; i < count; ++i)
    bits |= static_cast<Bits>(reach[i] * turn + shift + (travel[i] - travelled[i]) * normal < until[i]) << i;
#endif
  return bits;
}
#if defined(__x86_64__) || defined(__i386__)
// The same check eight slots to a step: the same operations in the same order lane by lane (no
// fused multiply-add), so the same bits. The slots past `count`, up to the next eight, are within
// the word and their bits are never read.
__attribute__((target("avx"))) Bits StandingAnswersAvx(const float* until, const float* reach, const float* travel,
                                                       const float* travelled, float turn, float shift, float normal,
                                                       std::size_t count) {
  Bits bits = 0;
  const __m256 t = _mm256_set1_ps(turn), s = _mm256_set1_ps(shift), m = _mm256_set1_ps(normal);
  for (std::size_t i = 0; i < count; i += 8) {
    const __m256 moved = _mm256_sub_ps(_mm256_loadu_ps(travel + i), _mm256_loadu_ps(travelled + i));
    const __m256 used =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(reach + i), t), s), _mm256_mul_ps(moved, m));
    bits |= static_cast<Bits>(_mm256_movemask_ps(_mm256_cmp_ps(used, _mm256_loadu_ps(until + i), _CMP_LT_OQ))) << i;
  }
  return bits;
}
#endif
typedef Bits (*StandingCheck)(const float*, const float*, const float*, const float*, float, float, float,
                              std::size_t);
StandingCheck StandingAnswers() {
#if defined(__x86_64__) || defined(__i386__)
  static const StandingCheck check = HasAvx() ? StandingAnswersAvx : StandingAnswersPlain;
  return check;
#else
  return StandingAnswersPlain;
#endif
}
}  // namespace

void RenderModule::AnswerAll(std::size_t n, Which which) {
  const std::size_t words = Words(n);
  const bool all = which == Which::kAll;
  const Bits* const mask = which == Which::kOwed ? owed_.data() : watched_.data();
  const Bits flip = which == Which::kUnwatched ? ~Bits{0} : 0;
  auto chosen = [all, mask, flip](std::size_t w) -> Bits { return all ? ~Bits{0} : mask[w] ^ flip; };
  // The answers known from envelopes stand for every view; the boxes behind them are neither
  // tested nor answered from the past.
  if (all)
    std::copy(decidedSeen_.begin(), decidedSeen_.begin() + static_cast<std::ptrdiff_t>(words), seen_.begin());
  else
    for (std::size_t w = 0; w < words; ++w)
      if (const Bits m = chosen(w)) seen_[w] = (seen_[w] & ~m) | (decidedSeen_[w] & m);
  const StandingCheck standingAnswers = StandingAnswers();
  for (std::size_t k = 0; k < viewCount_; ++k) {
    History& h = history_[k];
    const float turn = h.checkTurn, shift = h.checkShift;
    // A normal's length in its plane's own scale is at most 1 (the run's first planes) plus the
    // turn since, with room for the rounding of both.
    const float normal = RoundedUp((1 + h.turn) * (1 + kCoherenceMargin) * (1 + kCheckRounding));
    for (std::size_t w = 0; w < words; ++w) {
      const Bits m = chosen(w);
      if (!m) continue;
      const std::size_t first = w * kWord;
      std::size_t count = std::min(kWord, (n - first + 3) / 4 * 4);
      const Bits known = decided_[w];
      // A box that an earlier view sees, or whose answer is known, needs nothing of this view.
      const Bits open = ~seen_[w] & ~known & Below(w, n) & m;
      if (!open) continue;
      // A few chosen slots are checked in the eights that hold them (within the word's arrays).
      std::size_t skip = 0;
      if (!all) {
        skip = static_cast<std::size_t>(__builtin_ctzll(open)) & ~std::size_t{7};
        count = ((static_cast<std::size_t>(63 - __builtin_clzll(open)) | 7) + 1) - skip;
      }
      const std::size_t at = first + skip;
      const Bits standing = h.usable ? (standingAnswers(h.until.data() + at, h.reach.data() + at, travel_.data() + at,
                                                        h.travelled.data() + at, turn, shift, normal, count)
                                        << skip) &
                                           open
                                     : 0;
      // Only boxes that no earlier view sees are tested again, all of the view's at once.
      for (Bits todo = ~standing & open; todo; todo &= todo - 1) {
        const std::size_t slot = first + static_cast<std::size_t>(__builtin_ctzll(todo));
        if (renderers_[slot].renderer) todo_.push_back(slot);
      }
      seen_[w] |= standing & h.seen[w];
    }
    if (!todo_.empty()) Answer(k, todo_.data(), todo_.size());
    todo_.clear();
  }
}

bool RenderModule::TurnsInPlace(Tracked& t) {
  const MeshRenderer& r = *t.renderer;
  const Transform& transform = r.gameObject().transform();
  const Transform* parent = transform.parent();
  if (parent && parent->worldStale()) {
    // The parent moved (a part of a rig): the key is taken again once it stands still.
    t.envelopeState = Tracked::Envelope::kNone;
    return false;
  }
  static const glm::mat4 identity(1.0f);
  const glm::mat4& parentWorld = parent ? parent->localToWorldMatrix() : identity;
  // A rotation that is not finite makes a box of NaNs, which every view sees.
  const Quaternion q = transform.localRotation();
  if (!std::isfinite(q.w) || !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return false;
  if (t.envelopeState == Tracked::Envelope::kNone || !SameBits(parentWorld, t.envelopeParent) ||
      !SameBits(transform.localPosition(), t.envelopePosition) ||
      !SameBits(transform.localScale(), t.envelopeScale) || !SameBits(r.center, t.envelopeCenter) ||
      !SameBits(r.size, t.envelopeSize)) {
    // Something besides the turn changed: the key is taken now, and the envelope only once the
    // same key comes again (an object that moves every frame never pays for one).
    TakeKey(t, parentWorld, transform);
    return false;
  }
  if (t.envelopeState == Tracked::Envelope::kKeyed) TakeEnvelope(t, parentWorld, transform);
  return t.envelopeState == Tracked::Envelope::kReady;
}

// Out of the way of the check above, which most calls end in.
void RenderModule::TakeKey(Tracked& t, const glm::mat4& parentWorld, const Transform& transform) {
  const MeshRenderer& r = *t.renderer;
  t.envelopeState = Tracked::Envelope::kKeyed;
  t.envelopeParent = parentWorld;
  t.envelopePosition = transform.localPosition();
  t.envelopeScale = transform.localScale();
  t.envelopeCenter = r.center;
  t.envelopeSize = r.size;
  for (Tracked::KeptEnvelope& kept : t.envelopeKept) kept.run = 0;
}

void RenderModule::TakeEnvelope(Tracked& t, const glm::mat4& parentWorld, const Transform& transform) {
  const MeshRenderer& r = *t.renderer;
  const Vector3 position = transform.localPosition(), scale = transform.localScale();
  // The local box's points lie within `radius` of the object's origin whatever its rotation
  // (a rotation keeps lengths); the parent's matrix takes that ball to an ellipsoid around
  // the origin's place, whose box has the ball's radius times each row's length as its half
  // extents. Taken in double, then widened by far more than the rounding of the world matrix
  // and of the box derived from it, so every box the float derivation gives lies within.
  const glm::dvec3 c = glm::dvec3(scale) * glm::dvec3(r.center);
  const glm::dvec3 h = glm::dvec3(scale) * glm::dvec3(r.size) * 0.5;
  const double radius = (glm::length(c) + glm::length(h)) * (1 + 1e-6);
  const glm::dvec3 p(position);
  Bounds e;
  // Every value well inside float's range, so no product of the derivation overflows.
  bool usable = std::isfinite(radius);
  auto modest = [&usable](float x) { usable = usable && std::abs(x) < 1e9f; };
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) modest(parentWorld[i][j]);
  for (int i = 0; i < 3; ++i) {
    modest(position[i]);
    modest(scale[i]);
    modest(r.center[i]);
    modest(r.size[i]);
  }
  for (int i = 0; i < 3; ++i) {
    double at = parentWorld[3][i], rows = 0, terms = std::abs(static_cast<double>(parentWorld[3][i]));
    for (int j = 0; j < 3; ++j) {
      const double a = parentWorld[j][i];
      at += a * p[j];
      rows += a * a;
      terms += std::abs(a) * (std::abs(p[j]) + radius);
    }
    const double half = radius * std::sqrt(rows) + 1e-4 * terms + 1e-20;
    e.center[i] = static_cast<float>(at);
    e.extents[i] = static_cast<float>(half * (1 + 1e-6));
    // Far from where float rounding stops being relative, or no envelope at all.
    usable = usable && std::abs(at) < 1e30 && half < 1e30;  // NaN fails too
  }
  t.envelope = e;
  t.envelopeState = usable ? Tracked::Envelope::kReady : Tracked::Envelope::kUnusable;
}

int RenderModule::EnvelopeAnswer(Tracked& t) {
  bool allOutside = true;
  for (std::size_t k = 0; k < viewCount_; ++k) {
    const History& h = history_[k];
    Tracked::KeptEnvelope* kept = k < Tracked::kKeptEnvelopes && h.usable ? &t.envelopeKept[k] : nullptr;
    int answer = -1;
    if (kept && kept->run == h.run && kept->reach * h.checkTurn + h.checkShift < kept->until)
      answer = kept->seen ? 1 : 0;
    if (answer < 0) answer = EnvelopeAnswerAfresh(t, k, kept);
    if (answer == 1) return 1;
    if (answer != 0) allOutside = false;
  }
  return allOutside ? 0 : -1;
}

int RenderModule::EnvelopeAnswerAfresh(const Tracked& t, std::size_t k, Tracked::KeptEnvelope* kept) {
  // A box within the envelope has each plane's value at its farthest corner between the
  // envelope's values at its nearest and farthest corners. Outside a plane by more than the
  // tests' rounding (a part in 10^4 of the magnitudes summed, which bound the box's too) the
  // camera's test rejects the box; inside every plane by as much, it sees it. The answer is kept
  // while the view's drift since cannot have taken it across that margin.
  const View& v = views_[k];
  const History& h = history_[k];
  const Bounds& e = t.envelope;
  const float cx = e.center.x, cy = e.center.y, cz = e.center.z;
  const float ex = e.extents.x, ey = e.extents.y, ez = e.extents.z;
  const float acx = std::abs(cx), acy = std::abs(cy), acz = std::abs(cz);
  const float infinity = std::numeric_limits<float>::infinity();
  bool inside = true, outside = false;
  float insideSlack = infinity, outsideSlack = -infinity;
  for (int p = 0; p < frustum::kPlanes; ++p) {
    const int r = p / 4, i = p % 4;
    const float d = v.px[r][i] * cx + v.py[r][i] * cy + v.pz[r][i] * cz + v.pw[r][i];
    const float extent = v.ax[r][i] * ex + v.ay[r][i] * ey + v.az[r][i] * ez;
    const float margin =
        (v.ax[r][i] * acx + v.ay[r][i] * acy + v.az[r][i] * acz + v.aw[r][i] + 2 * extent) * 1e-4f + 1e-30f;
    const float near = (d - extent) - margin, far = (d + extent) + margin;
    const float weight = h.weight[r][i];
    inside = inside && near > 0;
    insideSlack = std::min(insideSlack, near * weight);
    if (far < 0) {
      outside = true;
      outsideSlack = std::max(outsideSlack, -far * weight);
    }
  }
  const int answer = inside ? 1 : outside ? 0 : -1;
  if (kept) {
    kept->run = 0;
    const float slack = inside ? insideSlack : outsideSlack;
    if (answer >= 0 && slack > kLeastSlack && slack < infinity) {
      // The limit as the box tests take theirs (see TestBoxesIn).
      const float off = std::max(std::max(std::abs(cx - h.origin.x), std::abs(cy - h.origin.y)),
                                 std::abs(cz - h.origin.z));
      const float reach = (off + std::max(std::max(ex, ey), ez)) * (1 + kCoherenceMargin);
      const float sum = (RoundedDown(h.turn) * reach + RoundedDown(h.shift)) + slack;
      kept->until = std::min(sum * (1 - 0x1p-22f), std::numeric_limits<float>::max());
      kept->reach = reach;
      kept->seen = answer == 1;
      kept->run = h.run;
    }
  }
  return answer;
}

void RenderModule::Rederive(Tracked& t, std::size_t slot) {
  const Bounds before = t.box;
  if (recovering_ && t.savedPhase != phase_) {
    t.savedBox = before;
    t.savedPhase = phase_;
  }
  const bool wasFinite = t.finite;
  t.box = t.renderer->bounds();
  t.stale = false;
  // Boxes that are not finite are never answered from the past, and stay out of the bound.
  const BoxLanes box = LanesOf(t.box);
  t.finite = Finite(box);
  if (!t.finite || !wasFinite) {
    Forget(slot);
    if (!t.finite) return;
  } else {
    // How far the box went: the larger change of its centre's values plus that of its extents'
    // (each of the two taken over four values of the box, one of them the other's, which only
    // adds), in float with room for its rounding, and the sum taken one step up so it never
    // falls short of the changes it adds up.
    float moved;
#if defined(__SSE2__)
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 c = _mm_andnot_ps(sign, _mm_sub_ps(_mm_loadu_ps(&t.box.center.x), _mm_loadu_ps(&before.center.x)));
    const __m128 e = _mm_andnot_ps(sign, _mm_sub_ps(_mm_loadu_ps(&t.box.center.z), _mm_loadu_ps(&before.center.z)));
    __m128 m = _mm_max_ps(c, _mm_shuffle_ps(c, c, _MM_SHUFFLE(2, 3, 0, 1)));
    __m128 n = _mm_max_ps(e, _mm_shuffle_ps(e, e, _MM_SHUFFLE(2, 3, 0, 1)));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
    n = _mm_max_ps(n, _mm_shuffle_ps(n, n, _MM_SHUFFLE(1, 0, 3, 2)));
    moved = _mm_cvtss_f32(_mm_add_ss(m, n));
#else
    const Vector3 c = glm::abs(t.box.center - before.center), e = glm::abs(t.box.extents - before.extents);
    moved = std::max(std::max(c.x, c.y), c.z) + std::max(std::max(e.x, e.y), e.z);
#endif
    travel_[slot] = NextUp(travel_[slot] + moved * (1 + 2 * kCoherenceMargin));
  }
  // glm::max(reach_, glm::abs(centre) + extents), lane by lane: abs as x >= 0 ? x : -x, max as
  // a < b ? b : a.
  const Four far = (box.center >= 0.0f ? box.center : -box.center) + box.extents;
  Four reach = {reach_.x, reach_.y, reach_.z, 0.0f};
  reach = reach < far ? far : reach;
  reach_ = Vector3(reach[0], reach[1], reach[2]);
}

void RenderModule::Report(std::size_t n) {
  reporting_ = true;
  reportEnd_ = n;
  disturbed_ = false;
  // Renderers here are enabled; one whose object is being destroyed, or that a callback of
  // this phase disabled, keeps its state.
  auto report = [this](std::size_t slot, bool seen) {
    MeshRenderer* r = renderers_[slot].renderer;
    if (!r || !r->isActiveAndEnabled()) {
      // It keeps the answer it had, which may still be owed.
      if (Test(owed_, slot)) Recover(slot);
      return;
    }
    Put(owed_, slot, false);
    Put(visible_, slot, seen);
    Put(reported_, slot, true);
    r->visible_ = seen;
    r->owed_ = false;
    cursor_ = slot;
    NotifyVisibility(*r, seen);  // may track more renderers: nothing of the arrays is held
  };
  // A renderer still owed the last phase's answer has no visibility callbacks while the engine's
  // structure is the one its watched bit was taken in, and takes this phase's answer as a report
  // gives it; otherwise it is settled first and compared as any other.
  auto changedSinceOwed = [this](std::size_t slot, bool seen) {
    if (engine_ && engine_->structureVersion() == watchedVersion_) return true;
    if (Test(owed_, slot)) Recover(slot);
    return !Test(reported_, slot) || seen != Test(visible_, slot);
  };
  std::size_t from = n;
  for (std::size_t w = 0; w < Words(n) && !disturbed_; ++w) {
    const Bits owed = owed_[w];
    for (Bits change = (~reported_[w] | (visible_[w] ^ seen_[w]) | owed) & Below(w, n); change; change &= change - 1) {
      const std::size_t slot = w * kWord + static_cast<std::size_t>(__builtin_ctzll(change));
      const bool seen = seen_[w] & Bit(slot);
      if ((owed & Bit(slot)) && !changedSinceOwed(slot, seen)) continue;
      report(slot, seen);
      if (disturbed_) {
        from = slot + 1;
        break;
      }
    }
  }
  // A callback moved a box or enabled a renderer again further on: from here each renderer is
  // answered in its turn, after the callbacks before it.
  for (std::size_t slot = from; slot < n; ++slot) {
    Tracked& t = renderers_[slot];
    if (!t.renderer) continue;
    bool seen = Test(seen_, slot);
    if (t.stale) {
      Rederive(t, slot);
      Put(seen_, slot, false);
      for (std::size_t k = 0; k < viewCount_ && !Test(seen_, slot); ++k) Answer(k, &slot, 1);
      seen = Test(seen_, slot);
    }
    if (Test(owed_, slot)) {
      if (!changedSinceOwed(slot, seen)) continue;
    } else if (Test(reported_, slot) && seen == Test(visible_, slot)) {
      continue;
    }
    report(slot, seen);
  }
  reporting_ = false;
}

namespace {
// Serials of the inputs cameras take their planes from, unique across cameras.
std::uint64_t gPlanesSerial = 0;
}  // namespace

// Inlined into the camera's render, its one caller.
inline __attribute__((always_inline)) void Camera::PlanesChanged() {
  const Transform& t = transform();
  const Vector3 position = t.position();
  const Quaternion rotation = t.rotation();
  const Lens lens{fieldOfView, nearClipPlane, farClipPlane, aspect, orthographicSize, orthographic, customProjection_};
  auto sameLens = [](const Lens& a, const Lens& b) {
    return SameBits(a.fieldOfView, b.fieldOfView) && SameBits(a.nearClipPlane, b.nearClipPlane) &&
           SameBits(a.farClipPlane, b.farClipPlane) && SameBits(a.aspect, b.aspect) &&
           SameBits(a.orthographicSize, b.orthographicSize) &&
           a.orthographic == b.orthographic && a.custom == b.custom;
  };
  const bool lensSame =
      planesTaken_ && sameLens(lens, planesLens_) && (!customProjection_ || SameBits(projection_, planesProjection_));
  if (lensSame && SameBits(position, planesPosition_) && SameBits(rotation, planesRotation_)) return;
  if (!lensSame) lensProjection_ = projectionMatrix();
  planesTaken_ = true;
  planesPosition_ = position;
  planesRotation_ = rotation;
  planesLens_ = lens;
  planesProjection_ = projection_;
  planesSerial_ = ++gPlanesSerial;
}

inline __attribute__((always_inline)) void RenderModule::RenderCameraIn(Camera& c, std::size_t k) {
  GameObject& go = c.gameObject();
  Engine& engine = go.engine();
  // A camera whose object has no component that answers, gathered for the engine's structure as
  // it is, has no message to send.
  auto answered = [&engine, &c] {
    return c.renderCallsVersion_ != engine.structureVersion() || !c.renderCalls_.empty();
  };
  if (answered()) SendRenderMessage(engine, c, true);
  ++c.renderCount_;
  // The view as the camera renders it, after its own pre-render work.
  if (views_.size() <= k) views_.emplace_back();
  View& view = views_[k];
  c.PlanesChanged();
  // Lanes taken for the camera as it is now are kept; the serial tells them from lanes of the
  // same camera taken before it last moved.
  view.same = view.camera == &c && view.serial == c.planesSerial_;
  if (!view.same) {
    // The planes frustum::Extract takes from lensProjection_ * worldToCameraMatrix(), in place:
    // the product's columns as glm sums them, ((a0 b0 + a1 b1) + a2 b2) + a3 b3, and a plane's
    // x, y, z and w are the last row's value in the product's column 0, 1, 2 and 3 plus or
    // minus that of row 0, 1 or 2, which lay the lanes out as they are kept.
    const glm::mat4 toCamera = WorldToCamera(c.transform());
    Lanes lens[4];
    std::memcpy(lens, &c.lensProjection_, sizeof lens);
    Lanes px[2], py[2], pz[2], pw[2];
    Lanes* const lanes[4] = {px, py, pz, pw};
    for (int j = 0; j < 4; ++j) {
      const glm::vec4& b = toCamera[j];
      const Lanes m = ((lens[0] * b[0] + lens[1] * b[1]) + lens[2] * b[2]) + lens[3] * b[3];
      // The unused lanes hold a plane that everything is inside of: (0, 0, 0, 1).
      const float unused = j == 3 ? 1.0f : 0.0f;
      lanes[j][0] = Lanes{m[3] + m[0], m[3] - m[0], m[3] + m[1], m[3] - m[1]};
      lanes[j][1] = Lanes{m[3] + m[2], m[3] - m[2], unused, unused};
    }
    // The same planes from another pose are the same view all the same.
    view.same = view.camera && SameLanes(px, view.px) && SameLanes(py, view.py) && SameLanes(pz, view.pz) &&
                SameLanes(pw, view.pw);
    for (int r = 0; r < 2; ++r) {
      view.px[r] = px[r];
      view.py[r] = py[r];
      view.pz[r] = pz[r];
      view.pw[r] = pw[r];
      view.ax[r] = Abs(px[r]);
      view.ay[r] = Abs(py[r]);
      view.az[r] = Abs(pz[r]);
      view.aw[r] = Abs(pw[r]);
    }
  }
  view.camera = &c;
  view.serial = c.planesSerial_;
  if (answered()) SendRenderMessage(engine, c, false);
}

// Built for AVX and without it, as the planes' drift is.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) void RenderModule::RenderCameraAvx(Camera& c, std::size_t k) { RenderCameraIn(c, k); }
#endif
void RenderModule::RenderCameraPlain(Camera& c, std::size_t k) { RenderCameraIn(c, k); }
void RenderModule::RenderCamera(Camera& c, std::size_t k) {
#if defined(__x86_64__) || defined(__i386__)
  if (HasAvx()) return RenderCameraAvx(c, k);
#endif
  RenderCameraPlain(c, k);
}

void RenderModule::NotifyVisibility(MeshRenderer& r, bool visible) {
  GameObject& go = r.gameObject();
  Engine& engine = go.engine();
  const auto& components = go.components();
  const std::size_t n = components.size();
  for (std::size_t i = 0; i < n && i < components.size(); ++i) {
    // Only behaviours have callbacks, so the mask tells them without a cast.
    Component* c = components[i].get();
    if (!(c->GetType().callbacks & kCbVisibility)) continue;
    auto* b = static_cast<Behaviour*>(c);
    if (!b->isActiveAndEnabled()) continue;
    if (visible)
      engine.Guard(b, "OnBecameVisible", [b] { b->OnBecameVisible(); });
    else
      engine.Guard(b, "OnBecameInvisible", [b] { b->OnBecameInvisible(); });
  }
}

void RenderModule::OnAfterUpdate() {
  ++phase_;
  // Reads of answers since the last phase: a catch-up of owed ones, or the probe's.
  if (probe_ != kNoSlot) {
    if (MeshRenderer* r = renderers_[probe_].renderer) r->owed_ = false;
    probe_ = kNoSlot;
  }
  const bool hostReads = readsSeen_;
  readsSeen_ = false;
  if (holes_) Compact();
  if (!engine_) engine_ = Engine::CurrentOrNull();
  // The last phase's owed answers are settled from what it saw until this phase has reported; a
  // renderer that has come to be watched since takes its answer now, to compare its first report
  // against.
  if (owing_) BeginRecovery();
  if (engine_ && engine_->structureVersion() != watchedVersion_) TakeWatched(engine_->structureVersion());

  // Depth order by insertion sort: a handful of cameras, already sorted from the last frame.
  renderOrder_.clear();
  for (Camera* c : cameras_) {
    if (!c) continue;
    std::size_t i = renderOrder_.size();
    renderOrder_.push_back(c);
    while (i > 0 && renderOrder_[i - 1]->depth > c->depth) {
      renderOrder_[i] = renderOrder_[i - 1];
      --i;
    }
    renderOrder_[i] = c;
  }
  viewCount_ = 0;
  for (Camera* c : renderOrder_)
    if (c->slot_ != kNoSlot && c->isActiveAndEnabled()) RenderCamera(*c, viewCount_++);

  for (std::size_t k = 0; k < viewCount_; ++k) Drift(k);
  const std::size_t n = renderers_.size();
  std::fill(decided_.begin(), decided_.begin() + static_cast<std::ptrdiff_t>(Words(n)), Bits{0});
  std::fill(decidedSeen_.begin(), decidedSeen_.begin() + static_cast<std::ptrdiff_t>(Words(n)), Bits{0});
  // The boxes that moved since the last phase, derived again with their answers dropped, but
  // for those that only turned in place where their envelope tells every view's answer: those
  // stay stale for the next phase, which looks at them again.
  for (std::size_t slot : staleSlots_) {
    Tracked& t = renderers_[slot];
    if (!t.renderer || !t.stale) continue;
    const int known = TurnsInPlace(t) ? EnvelopeAnswer(t) : -1;
    if (known >= 0) {
      Put(decided_, slot, true);
      Put(decidedSeen_, slot, known == 1);
      behind_.push_back(slot);
      continue;
    }
    Rederive(t, slot);
  }
  staleSlots_.swap(behind_);
  behind_.clear();
  // Nothing but the watched renderers' callbacks could look at this phase's answers before the
  // next read of them: while none of those has anything to report (and no destroy waits, which
  // would keep a renderer from its report), the answers of the others are owed.
  // A host that read answers since the last phase has every one answered, as a phase always did.
  const bool quiet = !hostReads && engine_ && engine_->structureVersion() == watchedVersion_ &&
                     !engine_->destroysPending();
  bool owe = false;
  if (!quiet) {
    AnswerAll(n);
    Report(n);
  } else {
    AnswerAll(n, Which::kWatched);
    Bits watchedChange = 0;
    for (std::size_t w = 0; w < Words(n); ++w)
      watchedChange |= (~reported_[w] | (visible_[w] ^ seen_[w])) & watched_[w] & Below(w, n);
    if (watchedChange) {
      AnswerAll(n, Which::kUnwatched);
      Report(n);
    } else {
      owe = true;
    }
  }
  if (owe) {
    owing_ = false;
    for (std::size_t w = 0; w < Words(n); ++w) {
      // An owed renderer counts as reported: it is told (its state set) when its answer is settled.
      // Renderers owed since an earlier phase know it already.
      const Bits o = ~watched_[w] & Below(w, n);
      for (Bits fresh = o & ~owed_[w]; fresh; fresh &= fresh - 1)
        if (MeshRenderer* r = renderers_[w * kWord + static_cast<std::size_t>(__builtin_ctzll(fresh))].renderer)
          r->owed_ = true;
      owed_[w] = o;
      reported_[w] |= o;
      owing_ = owing_ || o != 0;
    }
  } else if (recovering_ || owing_) {
    // The report told every renderer still owed the last phase's answer (a slot left holds none).
    for (std::size_t w = 0; w < Words(n); ++w)
      for (Bits left = owed_[w]; left; left &= left - 1) Recover(w * kWord + static_cast<std::size_t>(__builtin_ctzll(left)));
    owing_ = false;
  }
  EndRecovery();

  if (holes_) Compact();
  // After a phase that answered every renderer, the first one tracked tells whether a host
  // still reads them.
  if (!owe)
    for (std::size_t slot = 0; slot < renderers_.size(); ++slot)
      if (MeshRenderer* r = renderers_[slot].renderer) {
        probe_ = slot;
        r->owed_ = true;
        break;
      }
}

bool RenderModule::Watches(std::size_t slot) const {
  const MeshRenderer* r = renderers_[slot].renderer;
  if (!r) return false;
  for (const auto& c : r->gameObject().components())
    if (c->GetType().callbacks & kCbVisibility) return true;
  return false;
}

void RenderModule::TakeWatched(std::uint64_t version) {
  for (std::size_t slot = 0; slot < renderers_.size(); ++slot) {
    const bool watched = Watches(slot);
    Put(watched_, slot, watched);
    if (watched && Test(owed_, slot)) Recover(slot);
  }
  watchedVersion_ = version;
}

void RenderModule::Settle(const MeshRenderer& r) {
  if (r.slot_ != kNoSlot && r.slot_ == probe_) {
    readsSeen_ = true;
    r.owed_ = false;
    probe_ = kNoSlot;
  }
  if (r.slot_ == kNoSlot || !Test(owed_, r.slot_)) return;
  if (recovering_)
    Recover(r.slot_);
  else
    CatchUp();
}

void RenderModule::SettleAll() {
  readsSeen_ = true;
  if (!owing_) return;
  if (!recovering_) return CatchUp();
  for (std::size_t w = 0; w < Words(renderers_.size()); ++w)
    for (Bits b = owed_[w]; b; b &= b - 1) Recover(w * kWord + static_cast<std::size_t>(__builtin_ctzll(b)));
}

void RenderModule::CatchUp() {
  readsSeen_ = true;
  // Nothing the last phase answered from has changed since (boxes are derived again and views
  // taken only in a phase): every owed answer is the one the phase would have given, kept
  // answers and fresh tests alike.
  const std::size_t n = renderers_.size();
  AnswerAll(n, Which::kOwed);
  for (std::size_t w = 0; w < Words(n); ++w) {
    const Bits owed = owed_[w];
    for (Bits each = owed; each; each &= each - 1) {
      const std::size_t slot = w * kWord + static_cast<std::size_t>(__builtin_ctzll(each));
      if (MeshRenderer* r = renderers_[slot].renderer) {
        r->visible_ = (seen_[w] & Bit(slot)) != 0;
        r->owed_ = false;
      }
    }
    visible_[w] = (visible_[w] & ~owed) | (seen_[w] & owed);
    owed_[w] = 0;
  }
  owing_ = false;
}

void RenderModule::Recover(std::size_t slot) {
  // The last phase's answer for the one renderer, tested afresh against the box and the views
  // it had (a kept answer and one known from the envelope are the fresh test's, by their
  // margins), or known from its envelope then.
  Put(owed_, slot, false);
  Tracked& t = renderers_[slot];
  MeshRenderer* r = t.renderer;
  if (!r) return;
  r->owed_ = false;
  const std::vector<Bits>& decided = recovering_ ? lastDecided_ : decided_;
  const std::vector<Bits>& decidedSeen = recovering_ ? lastDecidedSeen_ : decidedSeen_;
  bool seen = false;
  if (Test(decided, slot)) {
    seen = Test(decidedSeen, slot);
  } else {
    const Bounds& box = recovering_ && t.savedPhase == phase_ ? t.savedBox : t.box;
    const std::size_t views = recovering_ ? lastViews_.size() : viewCount_;
    for (std::size_t k = 0; k < views && !seen; ++k) {
      glm::vec4 planes[frustum::kPlanes];
      for (int p = 0; p < frustum::kPlanes; ++p) {
        const int row = p / 4, i = p % 4;
        if (recovering_) {
          const Planes& v = lastViews_[k];
          planes[p] = glm::vec4(v.x[p], v.y[p], v.z[p], v.w[p]);
        } else {
          const View& v = views_[k];
          planes[p] = glm::vec4(v.px[row][i], v.py[row][i], v.pz[row][i], v.pw[row][i]);
        }
      }
      seen = frustum::Overlaps(planes, box);
    }
  }
  Put(visible_, slot, seen);
  r->visible_ = seen;
}

void RenderModule::BeginRecovery() {
  if (lastViews_.size() != viewCount_) lastViews_.resize(viewCount_);
  for (std::size_t k = 0; k < viewCount_; ++k) {
    const View& v = views_[k];
    Planes& p = lastViews_[k];
    std::memcpy(p.x, v.px, sizeof p.x);
    std::memcpy(p.y, v.py, sizeof p.y);
    std::memcpy(p.z, v.pz, sizeof p.z);
    std::memcpy(p.w, v.pw, sizeof p.w);
  }
  // This phase takes its envelope answers afresh.
  decided_.swap(lastDecided_);
  decidedSeen_.swap(lastDecidedSeen_);
  recovering_ = true;
}

void RenderModule::EndRecovery() { recovering_ = false; }

}  // namespace engine
