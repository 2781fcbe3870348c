#include "engine/render/Render.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/Transform.h"
#include "engine/render/Frustum.h"

namespace engine {

namespace {
constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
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
  const Vector3 half = size * 0.5f;
  const Vector3 c = t.TransformPoint(center);
  const Vector3 ax = t.TransformPoint(center + Vector3(half.x, 0, 0)) - c;
  const Vector3 ay = t.TransformPoint(center + Vector3(0, half.y, 0)) - c;
  const Vector3 az = t.TransformPoint(center + Vector3(0, 0, half.z)) - c;
  Bounds b;
  b.center = c;
  b.extents = glm::abs(ax) + glm::abs(ay) + glm::abs(az);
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

void RenderModule::Track(MeshRenderer& r) {
  if (r.slot_ == kNoSlot) {
    r.slot_ = renderers_.size();
    renderers_.push_back({Bounds{}, &r, true, r.visible_, false});
    r.transform().SetWatcher(this);
  }
  // Enabling again always reports the state at the next render phase.
  renderers_[r.slot_].reported = false;
}

void RenderModule::Untrack(MeshRenderer& r) {
  if (r.slot_ == kNoSlot) return;
  renderers_[r.slot_].renderer = nullptr;
  r.slot_ = kNoSlot;
  holes_ = true;
  // The transform stays watched while another renderer of its object is tracked.
  Transform& t = r.transform();
  if (t.watcher() != this) return;
  for (auto& c : r.gameObject().components())
    if (auto* other = dynamic_cast<MeshRenderer*>(c.get()); other && other->slot_ != kNoSlot) return;
  t.SetWatcher(nullptr);
}

void RenderModule::MarkBoundsStale(const MeshRenderer& r) {
  if (r.slot_ != kNoSlot && r.slot_ < renderers_.size() && renderers_[r.slot_].renderer == &r)
    renderers_[r.slot_].stale = true;
}

void RenderModule::OnWorldChanged(Transform& t) {
  // Called for every transform that moves: the type is compared rather than cast (the class is
  // final).
  for (auto& c : t.gameObject().components())
    if (&c->GetType() == &MeshRenderer::StaticType()) MarkBoundsStale(static_cast<MeshRenderer&>(*c));
}

void RenderModule::OnComponentDestroyed(Component& c) {
  // OnDisable normally untracks first; this covers a component that never got it.
  if (auto* cam = dynamic_cast<Camera*>(&c))
    Untrack(*cam);
  else if (auto* r = dynamic_cast<MeshRenderer*>(&c))
    Untrack(*r);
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
  w = 0;
  for (const Tracked& t : renderers_) {
    if (!t.renderer) continue;
    t.renderer->slot_ = w;
    renderers_[w++] = t;
  }
  renderers_.resize(w);
  holes_ = false;
}

const RenderModule::RenderMethods& RenderModule::RenderMethodsOf(const TypeInfo& type) {
  // A type's methods are fixed when it is described, so what it answers to is asked once.
  for (const RenderMethods& m : renderMethods_)
    if (m.type == &type) return m;
  renderMethods_.push_back({&type, type.FindMethod("OnPreRender"), type.FindMethod("OnPostRender")});
  return renderMethods_.back();
}

void RenderModule::SendRenderMessage(Engine& engine, const GameObject& go, bool pre) {
  // Calls the method on each component of the object that has it, as SendMessage does, but
  // without gathering the targets into a new list every frame. Components are never removed in
  // the middle of a frame, and ones added by a handler are left out.
  const auto& components = go.components();
  const std::size_t n = components.size();
  for (std::size_t i = 0; i < n && i < components.size(); ++i) {
    Component* c = components[i].get();
    if (c->DestroyRequested()) continue;
    const RenderMethods& known = RenderMethodsOf(c->GetType());
    const MethodInfo* m = pre ? known.pre : known.post;
    if (!m) continue;
    engine.Guard(c, m->name.c_str(), [&] { m->invoke(*c, {}); });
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
Four Abs(Four l) { return Four{std::abs(l[0]), std::abs(l[1]), std::abs(l[2]), std::abs(l[3])}; }
bool Finite(const Bounds& b) {
  return std::isfinite(b.center.x) && std::isfinite(b.center.y) && std::isfinite(b.center.z) &&
         std::isfinite(b.extents.x) && std::isfinite(b.extents.y) && std::isfinite(b.extents.z);
}
}  // namespace

void RenderModule::Drift(std::size_t k) {
  const View& v = views_[k];
  History& h = history_[k];
  bool finite = true;
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i < 4; ++i)
      finite = finite && std::isfinite(v.px[r][i]) && std::isfinite(v.py[r][i]) && std::isfinite(v.pz[r][i]) &&
               std::isfinite(v.pw[r][i]);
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
    ++h.epoch;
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
    float turn = 0, shift = 0;
    for (int r = 0; r < 2; ++r) {
      const Four normal = Abs(v.px[r] - h.px[r]) + Abs(v.py[r] - h.py[r]) + Abs(v.pz[r] - h.pz[r]);
      // The plane's value at the origin, now and before, with what rounding may hide in each.
      const Four now = v.pw[r] + v.px[r] * ox + v.py[r] * oy + v.pz[r] * oz;
      const Four before = h.pw[r] + h.px[r] * ox + h.py[r] * oy + h.pz[r] * oz;
      const Four terms = Abs(v.pw[r]) + Abs(v.px[r]) * ax + Abs(v.py[r]) * ay + Abs(v.pz[r]) * az +
                         Abs(h.pw[r]) + Abs(h.px[r]) * ax + Abs(h.py[r]) * ay + Abs(h.pz[r]) * az;
      turn = std::max(turn, Max4(normal * h.weight[r]));
      shift = std::max(shift, Max4((Abs(now - before) + terms * kRounding) * h.weight[r]));
    }
    h.turn += static_cast<double>(turn) * (1 + kCoherenceMargin);
    h.shift += static_cast<double>(shift) * (1 + kCoherenceMargin);
  }
  h.usable = finite;
  for (int r = 0; r < 2; ++r) {
    h.px[r] = v.px[r];
    h.py[r] = v.py[r];
    h.pz[r] = v.pz[r];
    h.pw[r] = v.pw[r];
    h.margin[r] = 2 * kCoherenceMargin * (v.ax[r] * rx + v.ay[r] * ry + v.az[r] * rz + v.aw[r]);
  }
}

bool RenderModule::Answer(Tracked& t, std::size_t k) {
  if (k >= kCoherentViews || !history_[k].usable) return Sees(views_[k], t.box);
  const History& h = history_[k];
  if (t.epoch[k] == h.epoch && h.turn * t.reach[k] + h.shift < t.until[k]) return t.seenBy[k];
  // The test of `Sees`, keeping the planes' values at the box to tell its distance from the
  // answer's edge: the nearest plane while inside all, else the farthest one it is outside of.
  Four values[2];
  PlaneValues(views_[k], t.box, values);
  const Four v0 = values[0], v1 = values[1];
  const Four zero = {0, 0, 0, 0};
  const auto out = (v0 < zero) | (v1 < zero);
  const bool seen = !(out[0] | out[1] | out[2] | out[3]);
  t.seenBy[k] = seen;
  t.epoch[k] = 0;
  if (!Finite(t.box)) return seen;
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
    t.epoch[k] = h.epoch;
    t.reach[k] = reach;
    t.until[k] = h.turn * reach + h.shift + static_cast<double>(slack);
  }
  return seen;
}

void RenderModule::RenderCamera(Camera& c) {
  GameObject& go = c.gameObject();
  Engine& engine = go.engine();
  SendRenderMessage(engine, go, true);
  ++c.renderCount_;
  // The view as the camera renders it, after its own pre-render work.
  glm::vec4 planes[frustum::kPlanes];
  frustum::Extract(c.projectionMatrix() * c.worldToCameraMatrix(), planes);
  View& view = views_.emplace_back();
  for (int i = 0; i < 8; ++i) {
    // The unused lanes hold a plane that everything is inside of.
    const glm::vec4 p = i < frustum::kPlanes ? planes[i] : glm::vec4(0, 0, 0, 1);
    view.px[i / 4][i % 4] = p.x;
    view.py[i / 4][i % 4] = p.y;
    view.pz[i / 4][i % 4] = p.z;
    view.pw[i / 4][i % 4] = p.w;
    view.ax[i / 4][i % 4] = std::abs(p.x);
    view.ay[i / 4][i % 4] = std::abs(p.y);
    view.az[i / 4][i % 4] = std::abs(p.z);
    view.aw[i / 4][i % 4] = std::abs(p.w);
  }
  view.camera = &c;
  SendRenderMessage(engine, go, false);
}

void RenderModule::NotifyVisibility(MeshRenderer& r, bool visible) {
  GameObject& go = r.gameObject();
  Engine& engine = go.engine();
  const auto& components = go.components();
  const std::size_t n = components.size();
  for (std::size_t i = 0; i < n && i < components.size(); ++i) {
    auto* b = dynamic_cast<Behaviour*>(components[i].get());
    if (!b || !(b->GetType().callbacks & kCbVisibility) || !b->isActiveAndEnabled()) continue;
    if (visible)
      engine.Guard(b, "OnBecameVisible", [b] { b->OnBecameVisible(); });
    else
      engine.Guard(b, "OnBecameInvisible", [b] { b->OnBecameInvisible(); });
  }
}

void RenderModule::OnAfterUpdate() {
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
  views_.clear();
  for (Camera* c : renderOrder_)
    if (c->slot_ != kNoSlot && c->isActiveAndEnabled()) RenderCamera(*c);

  const std::size_t viewCount = views_.size();
  for (std::size_t k = 0; k < viewCount && k < kCoherentViews; ++k) Drift(k);
  const std::size_t n = renderers_.size();
  for (std::size_t i = 0; i < n; ++i) {
    Tracked& t = renderers_[i];
    if (!t.renderer) continue;
    if (t.stale) {
      t.box = t.renderer->bounds();
      t.stale = false;
      t.epoch[0] = t.epoch[1] = 0;
      // Boxes that are not finite are never answered from the past, and stay out of the bound.
      if (Finite(t.box)) reach_ = glm::max(reach_, glm::abs(t.box.center) + t.box.extents);
    }
    bool seen = false;
    for (std::size_t k = 0; k < viewCount && !seen; ++k) seen = Answer(t, k);
    if (t.reported && seen == t.visible) continue;
    // Renderers here are enabled; one whose object is being destroyed, or that a callback of
    // this phase disabled, keeps its state.
    MeshRenderer* r = t.renderer;
    if (!r->isActiveAndEnabled()) continue;
    t.visible = seen;
    t.reported = true;
    r->visible_ = seen;
    NotifyVisibility(*r, seen);  // may track more renderers: `t` is not used after this
  }

  if (holes_) Compact();
}

}  // namespace engine
