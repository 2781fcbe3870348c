#include "engine/gfx/DrawLists.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Transform.h"
#include "engine/render/Render.h"
#include "engine/ui/UILabel.h"
#include "engine/ui/UIProgressBar.h"
#include "engine/ui/UIRoot.h"
#include "engine/ui/UISprite.h"
#include "engine/ui/UIToggle.h"
#include "engine/ui/UIWidget.h"
#include "engine/vehicle/TrailerController.h"
#include "engine/vehicle/VehicleController.h"

namespace engine::gfx {

namespace {

glm::mat4 WorldMatrix(const Transform& t) {
  glm::mat4 m = glm::mat4_cast(t.rotation());
  const Vector3 s = t.lossyScale();
  m[0] *= s.x;
  m[1] *= s.y;
  m[2] *= s.z;
  m[3] = glm::vec4(t.position(), 1.0f);
  return m;
}

glm::mat4 Box(const glm::mat4& parent, glm::vec3 center, glm::vec3 size) {
  return glm::scale(glm::translate(parent, center), size);
}

glm::vec4 ToVec(const Color& c) { return {c.r, c.g, c.b, c.a}; }

bool Is(const Component& c, const TypeInfo& type) { return c.GetType().IsA(type); }

bool Touchable(const GameObject& go) {
  for (const auto& c : go.components()) {
    const TypeInfo& t = c->GetType();
    if (t.FindMethod("OnClick") || t.FindMethod("OnPress") || t.FindMethod("OnDrag")) return true;
  }
  return false;
}

constexpr float kRoadTop = 0.13f;  // the route ribbon lies just above the road surface

}  // namespace

int FrameBuilder::TargetIndex(const std::string& name) {
  for (std::size_t i = 0; i < targets.size(); ++i)
    if (targets[i] == name) return static_cast<int>(i);
  targets.push_back(name);
  return static_cast<int>(targets.size() - 1);
}

int FrameBuilder::PictureIndex(const std::shared_ptr<const Texture2D>& picture) {
  for (std::size_t i = 0; i < pictures.size(); ++i)
    if (pictures[i] == picture) return kPictureBase + static_cast<int>(i);
  pictures.push_back(picture);
  return kPictureBase + static_cast<int>(pictures.size() - 1);
}

glm::vec4 FrameBuilder::SpriteColor(const std::string& name) const {
  if (auto it = spriteColors.find(name); it != spriteColors.end()) return it->second;
  // A stable muted colour per picture name, so different controls read apart.
  std::uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  const float r = 0.25f + 0.35f * ((h & 0xff) / 255.f);
  const float g = 0.25f + 0.35f * (((h >> 8) & 0xff) / 255.f);
  const float b = 0.35f + 0.4f * (((h >> 16) & 0xff) / 255.f);
  return {r, g, b, 0.9f};
}

void FrameBuilder::Build(Engine& engine, int width, int height) {
  passes.clear();
  boxes.clear();
  translucent.clear();
  wheels.clear();
  cylinders.clear();
  ribbons.clear();
  lights.clear();
  ui.clear();
  uiBatches.clear();
  pictures.clear();
  touchTargets.clear();
  items_.clear();
  roots_.clear();
  rootless_.clear();
  stats = {};
  order_ = 0;
  BuildPasses(engine, width, height);
  // Distances are taken from the screen's view (the mirrors look from nearly the same place).
  eye_ = passes.empty() ? glm::vec3(0.0f) : passes.front().eye;
  for (const ViewPass& p : passes)
    if (p.target < 0) {
      eye_ = p.eye;
      break;
    }
  BuildScene(engine);
  PickLights();
  AddLightPools();
  for (std::vector<Instance>* list : {&boxes, &translucent, &wheels, &cylinders}) AssignLights(*list);
  SortOpaque();  // adds the ground, which no light shades
  for (GameObject* root : roots_) {
    const auto* r = root->GetComponent<UIRoot>();
    const Transform& rt = root->transform();
    UiFrame frame;
    frame.origin = rt.position();
    frame.inverseRotation = glm::inverse(rt.rotation());
    frame.scale = rt.lossyScale();
    frame.size = {static_cast<float>(r->manualWidth), static_cast<float>(r->manualHeight)};
    BuildUi(frame, root->transform(), width, height);
  }
  for (Transform* top : rootless_) BuildUi(UiFrame{}, *top, width, height);
  EmitUi();
}

void FrameBuilder::AddLight(glm::vec3 position, float range, glm::vec3 color) {
  if (range <= 0 || (color.r <= 0 && color.g <= 0 && color.b <= 0)) return;
  lights.push_back({position, range, color});
}

void FrameBuilder::PickLights() {
  // A light counts when its reach is near enough to show and some view sees it; of those the
  // nearest few shade the frame, as each costs every pixel of what it reaches.
  constexpr float kReach = 150;
  auto gap = [&](const PointLight& l) { return glm::length(l.position - eye_) - l.range; };
  std::erase_if(lights, [&](const PointLight& l) {
    if (gap(l) > kReach) return true;
    Bounds sphere;
    sphere.center = l.position;
    sphere.extents = Vector3(l.range, l.range, l.range);
    for (const ViewPass& p : passes)
      if (p.camera && p.camera->CanSee(sphere)) return false;
    return true;
  });
  std::sort(lights.begin(), lights.end(), [&](const PointLight& a, const PointLight& b) { return gap(a) < gap(b); });
  if (lights.size() > kMaxLights) lights.resize(kMaxLights);
}

void FrameBuilder::AddLightPools() {
  // The ground is one box under the whole map, so a light would cost every pixel of it. Where a
  // light reaches the ground, a patch of ground just above it takes the light instead and the
  // big box stays unlit.
  for (const PointLight& l : lights) {
    const float h = l.position.y;
    if (h <= 0 || h >= l.range) continue;
    const float r = std::sqrt(l.range * l.range - h * h);
    Instance pool;
    pool.model = Box(glm::mat4(1.0f), {l.position.x, -0.03f, l.position.z}, {2 * r, 0.08f, 2 * r});
    pool.color = groundColor;
    boxes.push_back(pool);
  }
}

void FrameBuilder::AssignLights(std::vector<Instance>& list) {
  for (Instance& in : list) {
    in.lights = 0;
    const glm::vec3 center(in.model[3]);
    const float radius = 0.5f * (glm::length(glm::vec3(in.model[0])) + glm::length(glm::vec3(in.model[1])) +
                                 glm::length(glm::vec3(in.model[2])));
    bool inverted = false;
    glm::mat4 toLocal(1.0f);
    for (std::size_t i = 0; i < lights.size(); ++i) {
      const PointLight& l = lights[i];
      if (glm::length(l.position - center) >= radius + l.range) continue;
      // The nearest point of the (unit) box to the light, back in the world.
      if (!inverted) {
        toLocal = glm::inverse(in.model);
        inverted = true;
      }
      const glm::vec3 local = glm::clamp(glm::vec3(toLocal * glm::vec4(l.position, 1)), glm::vec3(-0.5f), glm::vec3(0.5f));
      if (glm::length(glm::vec3(in.model * glm::vec4(local, 1)) - l.position) < l.range) in.lights = static_cast<float>(i + 1);
    }
  }
}

void FrameBuilder::SortOpaque() {
  // Near to far within each texture's run, so the rasterizer's depth test turns away most of
  // what lies behind before it is shaded; the ground, under everything, comes last of its run.
  auto far = [&](const Instance& in) {
    const glm::vec3 d = glm::vec3(in.model[3]) - eye_;
    return glm::dot(d, d);
  };
  // Those a point light reaches are drawn apart, by the shader that lights them.
  std::sort(boxes.begin(), boxes.end(), [&](const Instance& a, const Instance& b) {
    if (a.texture != b.texture) return a.texture < b.texture;
    if ((a.lights > 0) != (b.lights > 0)) return a.lights > 0;
    return far(a) < far(b);
  });
  for (std::vector<Instance>* list : {&translucent, &wheels, &cylinders})
    std::partition(list->begin(), list->end(), [](const Instance& in) { return in.lights > 0; });
  Instance ground;
  ground.model = Box(glm::mat4(1.0f), {0, -0.06f, 0}, {groundSize, 0.1f, groundSize});
  ground.color = groundColor;
  const auto end = std::partition_point(boxes.begin(), boxes.end(), [](const Instance& in) { return in.texture < 0; });
  boxes.insert(end, ground);
}

void FrameBuilder::BuildPasses(Engine& engine, int width, int height) {
  RenderModule* render = RenderModule::Of(engine);
  if (!render) return;
  const float aspect = height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
  for (Camera* c : render->cameras()) {
    if (!c || !c->isActiveAndEnabled()) continue;
    ViewPass p;
    p.camera = c;
    if (c->targetTexture.empty()) {
      c->aspect = aspect;  // the window decides the screen cameras' shape, as a device's screen does
      p.target = -1;
    } else {
      p.target = TargetIndex(c->targetTexture);
    }
    p.view = c->worldToCameraMatrix();
    p.projection = c->projectionMatrix();
    p.eye = c->transform().position();
    p.mirrored = glm::determinant(glm::mat3(p.projection)) < 0;
    // Depth order, stable for equal depths: a handful of cameras.
    std::size_t i = passes.size();
    passes.push_back(p);
    while (i > 0 && passes[i - 1].camera->depth > c->depth) {
      passes[i] = passes[i - 1];
      --i;
    }
    passes[i] = p;
  }
  stats.cameras = passes.size();
}

void FrameBuilder::BuildScene(Engine& engine) {
  if (RenderModule* render = RenderModule::Of(engine)) {
    render->ForEachRendererSeen([&](MeshRenderer* r) {
      if (!r || !r->isActiveAndEnabled()) return;
      ++stats.renderers;
      // What no camera saw at the render phase is not sent: the rasterizer would transform
      // and clip it for nothing.
      if (!RenderModule::VisibleInWalk(*r)) return;
      Instance in;
      in.model = Box(WorldMatrix(r->transform()), r->center, r->size);
      const Material* m = r->material.get();
      in.color = m ? ToVec(m->color) : glm::vec4(0.8f, 0.8f, 0.8f, 1);
      if (m && !m->texture.empty()) in.texture = static_cast<float>(TargetIndex(m->texture));
      if (r->mesh == "Cylinder") {
        // The unit cylinder lies along x: turned onto the box's z axis before the box's scale.
        in.model = glm::rotate(in.model, glm::radians(90.0f), {0, 1, 0});
        cylinders.push_back(in);
        return;
      }
      (in.color.a < 0.999f ? translucent : boxes).push_back(in);
    });
  }

  for (const auto& owned : engine.objects()) {
    GameObject& go = *owned;
    if (!go.activeInHierarchy() || go.isTemplate()) continue;
    ++stats.objects;
    bool widget = false;
    for (const auto& c : go.components()) {
      if (c->DestroyRequested()) continue;
      const TypeInfo& type = c->GetType();
      if (!widget && type.IsA(UIWidget::StaticType())) {
        widget = true;
        AddRootlessUi(go);
      }
      if (&type == &LineRenderer::StaticType()) {
        auto& line = static_cast<const LineRenderer&>(*c);
        if (!line.isActiveAndEnabled() || line.positionCount() < 2) continue;
        const glm::vec4 tint = line.material ? ToVec(line.material->color) : glm::vec4(1);
        const auto& pts = line.positions();
        const float n = static_cast<float>(pts.size() - 1);
        for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
          Vector3 a = line.useWorldSpace ? pts[i] : line.transform().TransformPoint(pts[i]);
          Vector3 b = line.useWorldSpace ? pts[i + 1] : line.transform().TransformPoint(pts[i + 1]);
          a.y = b.y = kRoadTop;
          glm::vec3 d = b - a;
          d.y = 0;
          const float len = glm::length(d);
          if (len < 1e-4f) continue;
          const glm::vec3 side = glm::vec3(-d.z, 0, d.x) / len;
          const float t0 = static_cast<float>(i) / n, t1 = static_cast<float>(i + 1) / n;
          const float w0 = 0.5f * (line.startWidth + (line.endWidth - line.startWidth) * t0);
          const float w1 = 0.5f * (line.startWidth + (line.endWidth - line.startWidth) * t1);
          const glm::vec4 c0 = glm::mix(ToVec(line.startColor), ToVec(line.endColor), t0) * tint;
          const glm::vec4 c1 = glm::mix(ToVec(line.startColor), ToVec(line.endColor), t1) * tint;
          const RibbonVertex v[6] = {{a - side * w0, c0}, {a + side * w0, c0}, {b + side * w1, c1},
                                     {a - side * w0, c0}, {b + side * w1, c1}, {b - side * w1, c1}};
          ribbons.insert(ribbons.end(), v, v + 6);
        }
      } else if (&type == &UIRoot::StaticType()) {
        if (static_cast<const Behaviour&>(*c).isActiveAndEnabled()) roots_.push_back(&go);
      } else if (Is(*c, VehicleController::StaticType())) {
        if (static_cast<const Behaviour&>(*c).enabled()) AddVehicle(go);
      } else if (&type == &TrailerController::StaticType()) {
        AddTrailerWheels(go);
      } else if (&type == &Light::StaticType()) {
        const auto& light = static_cast<const Light&>(*c);
        if (light.isActiveAndEnabled() && light.type != Light::Type::Directional)
          AddLight(light.transform().position(), light.range, glm::vec3(ToVec(light.color)) * light.intensity);
      }
    }
  }
}

void FrameBuilder::AddVehicle(const GameObject& go) {
  const auto* truck = go.GetComponent<VehicleController>();
  const glm::mat4 m = WorldMatrix(go.transform());
  const float front = truck->wheelBase;
  // The cab's face: windscreen, grille, bumper and lamps, in front of the body box the template
  // carries; the lamps glow while the lights are on.
  const glm::vec4 glass{0.12f, 0.16f, 0.22f, 1}, dark{0.15f, 0.15f, 0.16f, 1};
  const float nose = front + 2.32f;
  // From the driver's seat the cab's outside is not in view (and would close the windscreen).
  if (!truck->interiorView) {
  boxes.push_back({Box(m, {0, 2.65f, nose}, {2.2f, 1.0f, 0.06f}), glass});
  boxes.push_back({Box(m, {0, 1.25f, nose}, {1.6f, 0.9f, 0.06f}), dark});
  boxes.push_back({Box(m, {0, 0.45f, nose + 0.1f}, {2.5f, 0.35f, 0.2f}), dark});
  boxes.push_back({Box(m, {0, 0.35f, front * 0.5f}, {1.2f, 0.4f, front + 3.0f}), dark});
  const bool lit = truck->lowBeam || truck->highBeam;
  for (float x : {-0.95f, 0.95f}) {
    Instance lamp{Box(m, {x, 0.9f, nose + 0.05f}, {0.45f, 0.25f, 0.06f}), lit ? glm::vec4(1, 0.95f, 0.7f, 1) : glm::vec4(0.7f, 0.7f, 0.65f, 1)};
    lamp.emissive = lit ? 1.0f : 0.0f;
    boxes.push_back(lamp);
  }
  }
  // The headlamps' light: a pool on the road ahead, further and wider on full beam.
  if (truck->lowBeam || truck->highBeam) {
    const float ahead = truck->highBeam ? 9.0f : 5.0f;
    AddLight(glm::vec3(m * glm::vec4(0, 2.0f, nose + ahead, 1)), truck->highBeam ? 22.0f : 15.0f, glm::vec3(1.5f, 1.45f, 1.2f));
  }
  // Wheels: the steering front pair and two driven rear axles, rolling with the distance driven.
  const float radius = 0.5f;
  const float roll = static_cast<float>(std::fmod(static_cast<double>(truck->odometer) * 1000.0 / radius, 2 * 3.14159265358979));
  const glm::vec4 tyre{0.1f, 0.1f, 0.1f, 1};
  auto wheel = [&](float x, float z, float steerDeg) {
    glm::mat4 w = glm::translate(m, {x, radius, z});
    if (steerDeg != 0) w = glm::rotate(w, glm::radians(steerDeg), {0, 1, 0});
    w = glm::rotate(w, roll, {1, 0, 0});
    wheels.push_back({glm::scale(w, {0.45f, 2 * radius, 2 * radius}), tyre});
  };
  for (float x : {-1.32f, 1.32f}) {
    wheel(x, front, truck->steerAngle());
    wheel(x, 0.0f, 0);
    wheel(x, -1.35f, 0);
  }
}

void FrameBuilder::AddTrailerWheels(const GameObject& go) {
  const glm::vec4 tyre{0.1f, 0.1f, 0.1f, 1};
  for (Transform* child : go.transform().children()) {
    const GameObject& w = child->gameObject();
    if (!w.activeInHierarchy()) continue;
    const auto* spin = w.GetComponent<WheelBehaviour>();
    if (!spin) continue;
    glm::mat4 m = glm::translate(glm::mat4(1.0f), child->position()) * glm::mat4_cast(child->rotation());
    m = glm::rotate(m, glm::radians(spin->spin), {1, 0, 0});
    wheels.push_back({glm::scale(m, {0.45f, 2 * spin->radius, 2 * spin->radius}), tyre});
  }
}

// UI --------------------------------------------------------------------------------------------

void FrameBuilder::AddRootlessUi(GameObject& go) {
  // Widgets under no UIRoot lie on the default screen, centred on the world's origin, as their
  // screen positions do; the topmost object of their hierarchy is drawn from once.
  Transform* top = &go.transform();
  for (Transform* t = top; t; t = t->parent()) {
    if (t->gameObject().GetComponent<UIRoot>()) return;
    top = t;
  }
  if (std::find(rootless_.begin(), rootless_.end(), top) == rootless_.end()) rootless_.push_back(top);
}

void FrameBuilder::BuildUi(const UiFrame& frame, Transform& top, int width, int height) {
  const float sx = frame.size.x > 0 ? static_cast<float>(width) / frame.size.x : 1.0f;
  const float sy = frame.size.y > 0 ? static_cast<float>(height) / frame.size.y : 1.0f;
  WalkUi(top, frame, 1.0f, width, height, sx, sy);
}

void FrameBuilder::WalkUi(Transform& t, const UiFrame& frame, float alpha, int width, int height, float sx, float sy) {
  GameObject& go = t.gameObject();
  if (!go.activeInHierarchy()) return;
  const Vector3 local = t.position() - frame.origin;
  const glm::vec2 pos{local.x + frame.size.x * 0.5f, local.y + frame.size.y * 0.5f};
  const glm::vec2 center{pos.x * sx, static_cast<float>(height) - pos.y * sy};
  const Quaternion q = frame.inverseRotation * t.rotation();
  const Vector3 rs = frame.scale, s = t.lossyScale();
  const glm::vec2 scale{rs.x != 0 ? s.x / rs.x : s.x, rs.y != 0 ? s.y / rs.y : s.y};
  const Vector3 ax3 = q * Vector3(1, 0, 0), ay3 = q * Vector3(0, 1, 0);
  const glm::vec2 axisX{ax3.x * sx, -ax3.y * sy}, axisY{-ay3.x * sx, ay3.y * sy};

  float childAlpha = alpha;
  const UIWidget* first = nullptr;
  bool touchable = false;
  for (const auto& c : go.components()) {
    if (c->DestroyRequested() || !Is(*c, UIWidget::StaticType())) continue;
    const auto& w = static_cast<const UIWidget&>(*c);
    childAlpha *= w.alpha;
    if (!w.isActiveAndEnabled()) continue;
    if (!first) {
      first = &w;
      touchable = Touchable(go);
    }
    const float a = alpha * w.alpha;
    if (a <= 0.001f) continue;
    UiItem item{};
    item.depth = w.depth;
    item.order = order_++;
    item.widget = &w;
    item.center = center;
    item.half = {w.width * 0.5f * scale.x, w.height * 0.5f * scale.y};
    item.axisX = axisX;
    item.axisY = axisY;
    item.texture = -1;
    const glm::vec4 base = ToVec(w.color);
    const TypeInfo& type = w.GetType();
    if (type.IsA(UILabel::StaticType())) {
      const auto& label = static_cast<const UILabel&>(w);
      if (label.text.empty()) continue;
      item.kind = 2;
      item.color = {base.r, base.g, base.b, base.a * a};
      item.half = {sx * scale.x, sy * scale.y};  // the text's scale, not a rectangle
      ++stats.labels;
    } else if (type.IsA(UISprite::StaticType())) {
      const glm::vec4 tint = SpriteColor(static_cast<const UISprite&>(w).spriteName);
      item.kind = 0;
      item.color = base * tint;
      item.color.a *= a;
    } else if (type.IsA(UITexture::StaticType())) {
      const auto& tex = static_cast<const UITexture&>(w);
      item.kind = tex.mainTexture ? 5 : tex.textureName.empty() ? 0 : 1;
      if (item.kind == 1) item.texture = TargetIndex(tex.textureName);
      if (item.kind == 5) item.texture = PictureIndex(tex.mainTexture);
      item.color = base;
      item.color.a *= a;
      if (item.kind == 0) item.color *= glm::vec4(0.5f, 0.5f, 0.5f, 1);
    } else {
      continue;  // a plain widget only groups and fades its children
    }
    ++stats.visibleWidgets;
    items_.push_back(item);
  }
  if (first) {
    // Drawn over the object's own picture, in the same place and depth.
    auto overlay = [&](int kind, float extent, glm::vec4 color, float value) {
      UiItem it{};
      it.depth = first->depth;
      it.order = order_++;
      it.kind = kind;
      it.center = center;
      it.half = {static_cast<float>(first->width) * extent * scale.x, static_cast<float>(first->height) * extent * scale.y};
      it.axisX = axisX;
      it.axisY = axisY;
      it.value = value;
      it.color = color;
      it.texture = -1;
      items_.push_back(it);
    };
    const float a = alpha * first->alpha;
    for (const auto& c : go.components()) {
      if (c->DestroyRequested()) continue;
      if (Is(*c, UIProgressBar::StaticType()))  // a bar's fill
        overlay(3, 0.5f, {0.95f, 0.75f, 0.2f, 0.9f * a}, static_cast<const UIProgressBar&>(*c).value);
      else if (&c->GetType() == &UIToggle::StaticType() && static_cast<const UIToggle&>(*c).value)  // a check mark
        overlay(4, 0.3f, {0.3f, 0.9f, 0.3f, a}, 0);
    }
    if (touchable) {
      const glm::vec2 ex = glm::abs(axisX) * (static_cast<float>(first->width) * 0.5f * scale.x) + glm::abs(axisY) * (static_cast<float>(first->height) * 0.5f * scale.y);
      touchTargets.push_back({&go, center - ex, center + ex, first->depth, order_});
    }
  }
  for (Transform* child : t.children()) WalkUi(*child, frame, childAlpha, width, height, sx, sy);
}

void FrameBuilder::Quad(glm::vec2 c, glm::vec2 ax, glm::vec2 ay, glm::vec2 uv0, glm::vec2 uv1, glm::vec4 color,
                        int texture) {
  if (uiBatches.empty() || uiBatches.back().texture != texture)
    uiBatches.push_back({texture, static_cast<std::uint32_t>(ui.size()), 0});
  const UiVertex tl{c - ax - ay, uv0, color}, tr{c + ax - ay, {uv1.x, uv0.y}, color};
  const UiVertex br{c + ax + ay, uv1, color}, bl{c - ax + ay, {uv0.x, uv1.y}, color};
  const UiVertex v[6] = {tl, tr, br, tl, br, bl};
  ui.insert(ui.end(), v, v + 6);
  uiBatches.back().count += 6;
}

void FrameBuilder::EmitUi() {
  std::sort(items_.begin(), items_.end(), [](const UiItem& a, const UiItem& b) {
    return a.depth != b.depth ? a.depth < b.depth : a.order < b.order;
  });
  const glm::vec2 solid = font_.solidUv();
  for (const UiItem& it : items_) {
    if (it.color.a <= 0.001f) continue;  // nothing to see, and blending it still costs the fill
    const glm::vec2 ax = it.axisX * it.half.x, ay = it.axisY * it.half.y;
    switch (it.kind) {
      case 0: {
        // A flat panel with a darker rim, so neighbouring controls of one colour read apart. The
        // rim is four strips around the inside, not a panel beneath it: every pixel is blended
        // once.
        const glm::vec4 rim{it.color.r * 0.55f, it.color.g * 0.55f, it.color.b * 0.55f, it.color.a};
        const float inset = 2.0f;
        if (it.half.x <= inset || it.half.y <= inset) {
          Quad(it.center, ax, ay, solid, solid, rim, kSolid);
          break;
        }
        const glm::vec2 ix = it.axisX * (it.half.x - inset), iy = it.axisY * (it.half.y - inset);
        const glm::vec2 rx = it.axisX * (inset * 0.5f), ry = it.axisY * (inset * 0.5f);
        Quad(it.center - ay + ry, ax, ry, solid, solid, rim, kSolid);  // top
        Quad(it.center + ay - ry, ax, ry, solid, solid, rim, kSolid);  // bottom
        Quad(it.center - ax + rx, rx, iy, solid, solid, rim, kSolid);  // left
        Quad(it.center + ax - rx, rx, iy, solid, solid, rim, kSolid);  // right
        // The inside as it looked blended over the rim: the same picture from one layer.
        const float alpha = it.color.a, a2 = 1 - (1 - alpha) * (1 - alpha);
        glm::vec4 inside = it.color;
        if (a2 > 0) {
          inside = (it.color * alpha + rim * (alpha * (1 - alpha))) / a2;
          inside.a = a2;
        }
        Quad(it.center, ix, iy, solid, solid, inside, kSolid);
        break;
      }
      case 1:
        // Render targets have their origin at the bottom.
        Quad(it.center, ax, ay, {0, 1}, {1, 0}, it.color, it.texture);
        break;
      case 5:
        // Pictures keep their top row first.
        Quad(it.center, ax, ay, {0, 0}, {1, 1}, it.color, it.texture);
        break;
      case 3: {
        const float v = std::clamp(it.value, 0.0f, 1.0f);
        const glm::vec2 fx = ax * v;
        Quad(it.center - ax + fx, fx, ay * 0.35f, solid, solid, it.color, kSolid);
        break;
      }
      case 4:
        Quad(it.center, ax, ay, solid, solid, it.color, kSolid);
        break;
      case 2: {
        AddText(static_cast<const UILabel*>(it.widget)->text, it.center, labelHeight * it.half.y, it.color);
        break;
      }
    }
  }
  std::sort(touchTargets.begin(), touchTargets.end(), [](const TouchTarget& a, const TouchTarget& b) {
    return a.depth != b.depth ? a.depth > b.depth : a.order > b.order;
  });
}

void FrameBuilder::AddPanel(glm::vec2 min, glm::vec2 max, glm::vec4 color) {
  const glm::vec2 half = (max - min) * 0.5f;
  Quad(min + half, {half.x, 0}, {0, half.y}, font_.solidUv(), font_.solidUv(), color, kSolid);
}

void FrameBuilder::AddText(std::string_view text, glm::vec2 center, float pixelHeight, glm::vec4 color) {
  glyphs_.clear();
  font_.Layout(text, pixelHeight, color, glyphs_);
  const glm::vec2 origin = center - font_.Measure(text, pixelHeight) * 0.5f;
  for (const GlyphQuad& g : glyphs_)
    Quad(origin + (g.p0 + g.p1) * 0.5f, {(g.p1.x - g.p0.x) * 0.5f, 0}, {0, (g.p1.y - g.p0.y) * 0.5f}, g.uv0, g.uv1,
         g.color, -1);
}

GameObject* FrameBuilder::HitTest(glm::vec2 pixel) const {
  for (const TouchTarget& t : touchTargets)
    if (pixel.x >= t.min.x && pixel.x <= t.max.x && pixel.y >= t.min.y && pixel.y <= t.max.y) return t.object;
  return nullptr;
}

}  // namespace engine::gfx
