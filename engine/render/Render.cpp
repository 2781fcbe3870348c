#include "engine/render/Render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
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

glm::mat4 Camera::worldToCameraMatrix() const {
  // Camera space follows the usual graphics convention: the view looks down -Z, so the
  // transform's forward (+Z) is flipped.
  const Transform& t = transform();
  const glm::mat3 toLocal = glm::transpose(glm::mat3_cast(t.rotation()));
  glm::mat4 view(toLocal);
  view[3] = glm::vec4(-(toLocal * t.position()), 1.0f);
  for (int column = 0; column < 4; ++column) view[column][2] = -view[column][2];
  return view;
}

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
  // The local box's axes carried through the whole hierarchy, so parent rotation and scale
  // count exactly; the world box is the one that encloses them.
  Vector3 axes[3];
  Bounds b;
  t.TransformBox(center, size * 0.5f, b.center, axes);
  b.extents = glm::abs(axes[0]) + glm::abs(axes[1]) + glm::abs(axes[2]);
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

std::size_t Words(std::size_t slots) { return (slots + kWord - 1) / kWord; }
Bits Bit(std::size_t slot) { return Bits{1} << (slot % kWord); }
bool Test(const std::vector<Bits>& bits, std::size_t slot) { return bits[slot / kWord] & Bit(slot); }
void Put(std::vector<Bits>& bits, std::size_t slot, bool on) {
  if (on)
    bits[slot / kWord] |= Bit(slot);
  else
    bits[slot / kWord] &= ~Bit(slot);
}
// The slots of word `w` that are below `n`.
Bits Below(std::size_t w, std::size_t n) {
  const std::size_t first = w * kWord;
  return n - first >= kWord ? ~Bits{0} : (Bits{1} << (n - first)) - 1;
}

}  // namespace

RenderModule::RenderModule() {
  if (Engine* e = Engine::CurrentOrNull())
    e->scenes().RegisterAssetResolver("material", [this](std::string_view name) -> Object* {
      return GetMaterial(std::string(name));
    });
}

RenderModule::RenderModule(Engine& engine) {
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
  for (History& h : history_) {
    h.until.resize(grown * kWord, kNoAnswer);
    h.reach.resize(grown * kWord, 0.0f);
    h.seen.resize(grown, 0);
  }
}

void RenderModule::Forget(std::size_t slot) {
  for (History& h : history_) h.until[slot] = kNoAnswer;
}

void RenderModule::Track(MeshRenderer& r) {
  if (r.slot_ == kNoSlot) {
    r.slot_ = renderers_.size();
    renderers_.push_back({Bounds{}, &r, true});
    Reserve(renderers_.size());
    staleSlots_.push_back(r.slot_);
    Put(visible_, r.slot_, r.visible_);
    Forget(r.slot_);
    Watch(r.transform());
  }
  // Enabling again always reports the state at the next render phase.
  Put(reported_, r.slot_, false);
  NoteChangeAt(r.slot_);
}

void RenderModule::Untrack(MeshRenderer& r) {
  if (r.slot_ == kNoSlot) return;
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

void RenderModule::MarkBoundsStale(const MeshRenderer& r) {
  if (r.slot_ == kNoSlot || r.slot_ >= renderers_.size() || renderers_[r.slot_].renderer != &r) return;
  Tracked& t = renderers_[r.slot_];
  if (!t.stale) {
    t.stale = true;
    staleSlots_.push_back(r.slot_);
  }
  NoteChangeAt(r.slot_);
}

void RenderModule::OnWorldChanged(Transform& t) {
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
      Put(reported_, w, Test(reported_, i));
      Put(visible_, w, Test(visible_, i));
      for (History& h : history_) {
        h.until[w] = h.until[i];
        h.reach[w] = h.reach[i];
        Put(h.seen, w, Test(h.seen, i));
      }
    }
    ++w;
  }
  renderers_.resize(w);
  for (std::size_t i = w; i < n; ++i) {
    Put(reported_, i, false);
    Put(visible_, i, false);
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

// The eight lanes of plane values at a box (six planes and two that everything is inside of):
// the distance of the box corner farthest along each plane's normal. The box is outside the
// view where one is negative.
template <class View>
void PlaneValues(const View& v, const Bounds& box, Four out[2]) {
  const Four cx = {box.center.x, box.center.x, box.center.x, box.center.x};
  const Four cy = {box.center.y, box.center.y, box.center.y, box.center.y};
  const Four cz = {box.center.z, box.center.z, box.center.z, box.center.z};
  const Four ex = {box.extents.x, box.extents.x, box.extents.x, box.extents.x};
  const Four ey = {box.extents.y, box.extents.y, box.extents.y, box.extents.y};
  const Four ez = {box.extents.z, box.extents.z, box.extents.z, box.extents.z};
  for (int h = 0; h < 2; ++h) {
    Four reach = v.ax[h] * ex + v.ay[h] * ey + v.az[h] * ez;
    Four d = v.px[h] * cx + v.py[h] * cy + v.pz[h] * cz + v.pw[h];
    out[h] = d + reach;
  }
}

}  // namespace

// frustum::Overlaps for all six planes at once, with the planes' absolute normals taken once per
// camera: each lane does the same operations in the same order as the plane-by-plane test, so
// the answer is the same.
bool RenderModule::Sees(const View& v, const Bounds& box) {
  Four values[2];
  PlaneValues(v, box, values);
  const Four zero = {0, 0, 0, 0};
  const auto out = (values[0] < zero) | (values[1] < zero);
  return !(out[0] | out[1] | out[2] | out[3]);
}

namespace {
// Relative size of the margin an answer keeps from its edge: the test's own rounding is below
// 1e-6 of the magnitudes it sums.
constexpr float kCoherenceMargin = 1e-4f;
// Bound of the relative rounding of a plane's value at a point (four operations in float).
constexpr float kRounding = 1e-6f;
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
bool Finite(const Bounds& b) {
  return std::isfinite(b.center.x) && std::isfinite(b.center.y) && std::isfinite(b.center.z) &&
         std::isfinite(b.extents.x) && std::isfinite(b.extents.y) && std::isfinite(b.extents.z);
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
float RoundedUp(double x) {
  const float f = static_cast<float>(x);
  return static_cast<double>(f) < x ? NextUp(f) : f;
}
float RoundedDown(double x) {
  const float f = static_cast<float>(x);
  return static_cast<double>(f) > x ? -NextUp(-f) : f;
}
// Above the relative rounding of one product and one sum in float.
constexpr double kCheckRounding = 1e-6;
}  // namespace

void RenderModule::Drift(std::size_t k) {
  const View& v = views_[k];
  if (history_.size() <= k) {
    history_.resize(k + 1);
    History& fresh = history_[k];
    fresh.until.assign(reported_.size() * kWord, kNoAnswer);
    fresh.reach.assign(reported_.size() * kWord, 0.0f);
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
}

bool RenderModule::Answer(std::size_t slot, std::size_t k) {
  ++freshTests_;
  const Tracked& t = renderers_[slot];
  History& h = history_[k];
  if (!h.usable) return Sees(views_[k], t.box);
  // The test of `Sees`, keeping the planes' values at the box to tell its distance from the
  // answer's edge: the nearest plane while inside all, else the farthest one it is outside of.
  Four values[2];
  PlaneValues(views_[k], t.box, values);
  const Four v0 = values[0], v1 = values[1];
  const Four zero = {0, 0, 0, 0};
  const auto out = (v0 < zero) | (v1 < zero);
  const bool seen = !(out[0] | out[1] | out[2] | out[3]);
  Put(h.seen, slot, seen);
  h.until[slot] = kNoAnswer;
  // A box that moves every frame would drop a kept answer before it is used.
  if (!t.finite || (t.moving && t.derivedIn == phase_)) return seen;
  // Each plane's distance in its own scale; the unused lanes never decide.
  const Four big = {1e30f, 1e30f, 1e30f, 1e30f};
  const Four real1 = {1, 1, 0, 0};
  float slack;
  if (seen) {
    const Four s0 = (v0 - h.margin[0]) * h.weight[0];
    const Four s1 = real1 > zero ? (v1 - h.margin[1]) * h.weight[1] : big;
    const Four low = s0 < s1 ? s0 : s1;
    slack = std::min(std::min(low[0], low[1]), std::min(low[2], low[3]));
  } else {
    const Four s0 = (-v0 - h.margin[0]) * h.weight[0];
    const Four s1 = real1 > zero ? (-v1 - h.margin[1]) * h.weight[1] : -big;
    slack = std::max(Max4(s0), Max4(s1));
  }
  if (slack > 0) {
    const Vector3 off = glm::abs(t.box.center - h.origin);
    const float reach = (std::max(std::max(off.x, off.y), off.z) +
                         std::max(std::max(t.box.extents.x, t.box.extents.y), t.box.extents.z)) *
                        (1 + kCoherenceMargin);
    h.reach[slot] = reach;
    h.until[slot] = RoundedDown(h.turn * reach + h.shift + static_cast<double>(slack));
  }
  return seen;
}

namespace {
// The kept answers of one word of slots that still stand: bit i is set while
// turn × reach[i] + shift < until[i]. Four slots to a step, without a branch.
Bits StandingAnswers(const float* until, const float* reach, float turn, float shift, std::size_t count) {
  Bits bits = 0;
#if defined(__SSE2__)
  const __m128 t = _mm_set1_ps(turn), s = _mm_set1_ps(shift);
  for (std::size_t i = 0; i < count; i += 4) {
    const __m128 used = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(reach + i), t), s);
    bits |= static_cast<Bits>(_mm_movemask_ps(_mm_cmplt_ps(used, _mm_loadu_ps(until + i)))) << i;
  }
#else
  for (std::size_t i = 0; i < count; ++i) bits |= static_cast<Bits>(reach[i] * turn + shift < until[i]) << i;
#endif
  return bits;
}
}  // namespace

void RenderModule::AnswerAll(std::size_t n) {
  const std::size_t words = Words(n);
  std::fill(seen_.begin(), seen_.begin() + static_cast<std::ptrdiff_t>(words), Bits{0});
  for (std::size_t k = 0; k < viewCount_; ++k) {
    History& h = history_[k];
    const float turn = RoundedUp(h.turn * (1 + kCheckRounding));
    const float shift = RoundedUp(h.shift * (1 + kCheckRounding));
    for (std::size_t w = 0; w < words; ++w) {
      const std::size_t first = w * kWord;
      const std::size_t count = std::min(kWord, (n - first + 3) / 4 * 4);
      const Bits standing =
          h.usable ? StandingAnswers(h.until.data() + first, h.reach.data() + first, turn, shift, count) & Below(w, n)
                   : 0;
      Bits answer = standing & h.seen[w];
      // Only boxes that no earlier view sees are tested again.
      for (Bits todo = ~standing & ~seen_[w] & Below(w, n); todo; todo &= todo - 1) {
        const std::size_t slot = first + static_cast<std::size_t>(__builtin_ctzll(todo));
        if (renderers_[slot].renderer && Answer(slot, k)) answer |= Bit(slot);
      }
      seen_[w] |= answer;
    }
  }
}

void RenderModule::Rederive(Tracked& t, std::size_t slot) {
  t.box = t.renderer->bounds();
  t.stale = false;
  t.moving = t.derivedIn != 0 && t.derivedIn + 1 >= phase_;
  t.derivedIn = phase_;
  Forget(slot);
  // Boxes that are not finite are never answered from the past, and stay out of the bound.
  t.finite = Finite(t.box);
  if (t.finite) reach_ = glm::max(reach_, glm::abs(t.box.center) + t.box.extents);
}

void RenderModule::Report(std::size_t n) {
  reporting_ = true;
  reportEnd_ = n;
  disturbed_ = false;
  // Renderers here are enabled; one whose object is being destroyed, or that a callback of
  // this phase disabled, keeps its state.
  auto report = [this](std::size_t slot, bool seen) {
    MeshRenderer* r = renderers_[slot].renderer;
    if (!r || !r->isActiveAndEnabled()) return;
    Put(visible_, slot, seen);
    Put(reported_, slot, true);
    r->visible_ = seen;
    cursor_ = slot;
    NotifyVisibility(*r, seen);  // may track more renderers: nothing of the arrays is held
  };
  std::size_t from = n;
  for (std::size_t w = 0; w < Words(n) && !disturbed_; ++w) {
    for (Bits change = (~reported_[w] | (visible_[w] ^ seen_[w])) & Below(w, n); change; change &= change - 1) {
      const std::size_t slot = w * kWord + static_cast<std::size_t>(__builtin_ctzll(change));
      report(slot, seen_[w] & Bit(slot));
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
      seen = false;
      for (std::size_t k = 0; k < viewCount_ && !seen; ++k) seen = Answer(slot, k);
      Put(seen_, slot, seen);
    }
    if (Test(reported_, slot) && seen == Test(visible_, slot)) continue;
    report(slot, seen);
  }
  reporting_ = false;
}

void RenderModule::RenderCamera(Camera& c, std::size_t k) {
  GameObject& go = c.gameObject();
  Engine& engine = go.engine();
  SendRenderMessage(engine, c, true);
  ++c.renderCount_;
  // The view as the camera renders it, after its own pre-render work.
  if (views_.size() <= k) views_.emplace_back();
  View& view = views_[k];
  c.PlanesChanged();
  // Lanes taken for the camera as it is now are kept; the serial tells them from lanes of the
  // same camera taken before it last moved.
  view.same = view.camera == &c && view.serial == c.planesSerial_;
  if (!view.same) {
    glm::vec4 planes[frustum::kPlanes];
    frustum::Extract(c.projectionMatrix() * c.worldToCameraMatrix(), planes);
    Lanes px[2], py[2], pz[2], pw[2];
    for (int i = 0; i < 8; ++i) {
      // The unused lanes hold a plane that everything is inside of.
      const glm::vec4 p = i < frustum::kPlanes ? planes[i] : glm::vec4(0, 0, 0, 1);
      px[i / 4][i % 4] = p.x;
      py[i / 4][i % 4] = p.y;
      pz[i / 4][i % 4] = p.z;
      pw[i / 4][i % 4] = p.w;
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
  SendRenderMessage(engine, c, false);
}

namespace {
// Serials of the inputs cameras take their planes from, unique across cameras.
std::uint64_t gPlanesSerial = 0;
}  // namespace

void Camera::PlanesChanged() {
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
  const bool same = planesTaken_ && SameBits(position, planesPosition_) && SameBits(rotation, planesRotation_) &&
                    sameLens(lens, planesLens_) && (!customProjection_ || SameBits(projection_, planesProjection_));
  if (same) return;
  planesTaken_ = true;
  planesPosition_ = position;
  planesRotation_ = rotation;
  planesLens_ = lens;
  planesProjection_ = projection_;
  planesSerial_ = ++gPlanesSerial;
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
  if (holes_) Compact();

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
  // The boxes that moved since the last phase, derived again with their answers dropped.
  for (std::size_t slot : staleSlots_) {
    Tracked& t = renderers_[slot];
    if (t.renderer && t.stale) Rederive(t, slot);
  }
  staleSlots_.clear();
  const std::size_t n = renderers_.size();
  AnswerAll(n);
  Report(n);

  if (holes_) Compact();
}

}  // namespace engine
