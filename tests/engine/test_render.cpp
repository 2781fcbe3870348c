// Cameras and their view volume, the render phase with its camera messages and renderer
// visibility, materials named in scene files, and line renderers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <nlohmann/json.hpp>

#include "engine/render/Render.h"
#include "engine/render/RenderTypes.h"
#include "engine/Scene.h"
#include "support/Probe.h"

namespace engine {
namespace {

std::vector<std::string>& Events() {
  static std::vector<std::string> events;
  return events;
}

/// Records the render messages and visibility callbacks its object receives as "label.Event".
class RenderProbe final : public Behaviour {
  ENGINE_TYPE(RenderProbe, Behaviour)

 public:
  std::string label;
  int visibleCalls = 0, invisibleCalls = 0;

  void OnPreRender() { Events().push_back(label + ".OnPreRender"); }
  void OnPostRender() { Events().push_back(label + ".OnPostRender"); }
  void OnBecameVisible() override {
    ++visibleCalls;
    Events().push_back(label + ".OnBecameVisible");
  }
  void OnBecameInvisible() override {
    ++invisibleCalls;
    Events().push_back(label + ".OnBecameInvisible");
  }
  static void Describe(TypeBuilder<RenderProbe>& t) {
    t.Method("OnPreRender", &RenderProbe::OnPreRender);
    t.Method("OnPostRender", &RenderProbe::OnPostRender);
  }
};
ENGINE_DEFINE_TYPE(RenderProbe)

/// Turns its camera to look backwards just before it renders.
class TurnAround final : public Behaviour {
  ENGINE_TYPE(TurnAround, Behaviour)

 public:
  void OnPreRender() { transform().SetRotation(LookRotation(-Vec3::forward)); }
  static void Describe(TypeBuilder<TurnAround>& t) { t.Method("OnPreRender", &TurnAround::OnPreRender); }
};
ENGINE_DEFINE_TYPE(TurnAround)

/// Moves another object to `to` when its own renderer comes into view.
class MoveOnVisible final : public Behaviour {
  ENGINE_TYPE(MoveOnVisible, Behaviour)

 public:
  Transform* target = nullptr;
  Vector3 to{0, 0, 0};
  void OnBecameVisible() override {
    if (target) target->SetPosition(to);
  }
};
ENGINE_DEFINE_TYPE(MoveOnVisible)

class RenderTest : public coretest::EngineTest {
 protected:
  RenderTest() {
    Events().clear();
    engine.AddModule(std::make_unique<RenderModule>(engine));
  }
  ~RenderTest() override { Events().clear(); }

  /// A camera at `position` looking along `forward`.
  Camera* MakeCamera(const std::string& name, Vector3 position, Vector3 forward = Vec3::forward) {
    GameObject* go = Make(name);
    go->transform().SetPositionAndRotation(position, LookRotation(forward));
    return go->AddComponent<Camera>();
  }
  /// A unit box renderer at `position` with a probe labelled after the object.
  MeshRenderer* MakeBox(const std::string& name, Vector3 position) {
    GameObject* go = Make(name);
    go->transform().SetPosition(position);
    auto* probe = go->AddComponent<RenderProbe>();
    probe->label = name;
    return go->AddComponent<MeshRenderer>();
  }
  static std::vector<std::string> Take() { return std::exchange(Events(), {}); }
};

Bounds Box(Vector3 center, float half = 0.5f) { return {center, {half, half, half}}; }

// Projections ----------------------------------------------------------------------------------

TEST_F(RenderTest, ProjectionIsTheDefaultUntilCodeSetsOne) {
  Camera* cam = MakeCamera("Cam", Vec3::zero);
  cam->fieldOfView = 50;
  cam->aspect = 1.5f;
  cam->nearClipPlane = 0.5f;
  cam->farClipPlane = 800;
  const glm::mat4 expected = glm::perspective(glm::radians(50.f), 1.5f, 0.5f, 800.f);
  EXPECT_EQ(cam->DefaultProjection(), expected);
  EXPECT_EQ(cam->projectionMatrix(), expected);

  const glm::mat4 custom = glm::scale(expected, Vector3(-1, 1, 1));
  cam->SetProjectionMatrix(custom);
  EXPECT_EQ(cam->projectionMatrix(), custom);
  cam->fieldOfView = 70;
  EXPECT_EQ(cam->projectionMatrix(), custom) << "a custom projection ignores later field changes";

  cam->ResetProjectionMatrix();
  EXPECT_EQ(cam->projectionMatrix(), glm::perspective(glm::radians(70.f), 1.5f, 0.5f, 800.f));
}

TEST_F(RenderTest, OrthographicProjectionSpansTheSizeEitherWay) {
  Camera* cam = MakeCamera("Cam", Vec3::zero);
  cam->orthographic = true;
  cam->orthographicSize = 4;
  cam->aspect = 2;
  EXPECT_EQ(cam->DefaultProjection(),
            glm::ortho(-8.f, 8.f, -4.f, 4.f, cam->nearClipPlane, cam->farClipPlane));
  struct Case {
    Vector3 center;
    bool seen;
  } cases[] = {
      {{7.4f, 0, 10}, true}, {{8.6f, 0, 10}, false}, {{0, 3.4f, 10}, true},
      {{0, 4.6f, 10}, false}, {{0, 0, -5}, false},   {{0, 0, 1500}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cam->CanSee(Box(c.center, 0.5f)), c.seen)
        << c.center.x << "," << c.center.y << "," << c.center.z;
}

TEST_F(RenderTest, WorldToCameraFollowsTheTransformAndLooksDownMinusZ) {
  Camera* cam = MakeCamera("Cam", {3, 2, 1}, Vec3::right);
  const glm::vec4 ahead = cam->worldToCameraMatrix() * glm::vec4(13, 2, 1, 1);
  EXPECT_NEAR(ahead.x, 0, 1e-4);
  EXPECT_NEAR(ahead.y, 0, 1e-4);
  EXPECT_NEAR(ahead.z, -10, 1e-4) << "a point ahead of the camera has negative view depth";
  cam->ResetWorldToCameraMatrix();
  cam->transform().SetPosition({0, 0, 0});
  EXPECT_NEAR((cam->worldToCameraMatrix() * glm::vec4(10, 0, 0, 1)).z, -10, 1e-4);
}

// View volume ----------------------------------------------------------------------------------

TEST_F(RenderTest, CanSeeTestsTheBoxAgainstTheViewVolume) {
  // Vertical half angle 30 degrees; with aspect 16:9 the horizontal one is about 45.7.
  Camera* cam = MakeCamera("Cam", Vec3::zero);
  struct Case {
    const char* what;
    Bounds box;
    bool seen;
  } cases[] = {
      {"straight ahead", Box({0, 0, 10}), true},
      {"behind", Box({0, 0, -10}), false},
      {"inside the near plane", Box({0, 0, 0.1f}, 0.05f), false},
      {"straddling the near plane", Box({0, 0, 0.3f}, 0.05f), true},
      {"beyond the far plane", Box({0, 0, 2100}), false},
      {"straddling the far plane", Box({0, 0, 2000.4f}), true},
      {"left within the horizontal angle", Box({-9, 0, 10}), true},
      {"right outside the horizontal angle", Box({12, 0, 10}), false},
      {"above within the vertical angle", Box({0, 5, 10}), true},
      {"above outside the vertical angle", Box({0, 7, 10}), false},
      {"below outside the vertical angle", Box({0, -7, 10}), false},
      {"centre outside, edge inside", Box({12, 0, 10}, 2.f), true},
      {"huge box around the camera", Box({0, 0, 0}, 100.f), true},
  };
  for (const Case& c : cases) EXPECT_EQ(cam->CanSee(c.box), c.seen) << c.what;
}

TEST_F(RenderTest, CanSeeFollowsTheCameraTransform) {
  Camera* cam = MakeCamera("Cam", Vec3::zero, -Vec3::forward);
  EXPECT_TRUE(cam->CanSee(Box({0, 0, -10})));
  EXPECT_FALSE(cam->CanSee(Box({0, 0, 10})));
  cam->transform().SetPosition({0, 0, 20});
  EXPECT_TRUE(cam->CanSee(Box({0, 0, 10})));
  cam->transform().SetRotation(LookRotation(Vec3::up));
  EXPECT_FALSE(cam->CanSee(Box({0, 0, 10})));
  EXPECT_TRUE(cam->CanSee(Box({0, 30, 20})));
}

TEST_F(RenderTest, CanSeeUsesTheProjectionInUse) {
  Camera* cam = MakeCamera("Cam", Vec3::zero);
  const Bounds offAxis = Box({6, 0, 10});
  EXPECT_TRUE(cam->CanSee(offAxis));
  cam->SetProjectionMatrix(glm::perspective(glm::radians(10.f), 1.f, 0.3f, 2000.f));
  EXPECT_FALSE(cam->CanSee(offAxis)) << "a narrow custom projection leaves it out";
  EXPECT_TRUE(cam->CanSee(Box({0, 0, 10})));
  cam->ResetProjectionMatrix();
  EXPECT_TRUE(cam->CanSee(offAxis));
}

TEST_F(RenderTest, MirroredProjectionSeesExactlyWhatTheUnmirroredOneSees) {
  for (bool ortho : {false, true}) {
    Camera* cam = MakeCamera("Cam", {1, 2, 3}, {0.3f, -0.2f, 1});
    cam->orthographic = ortho;
    cam->fieldOfView = 40;
    cam->farClipPlane = 60;
    std::vector<bool> plain;
    for (int x = -30; x <= 30; x += 3)
      for (int y = -12; y <= 12; y += 3)
        for (int z = -6; z <= 70; z += 4) plain.push_back(cam->CanSee(Box(Vector3(x, y, z), 0.7f)));
    cam->SetProjectionMatrix(cam->DefaultProjection() * glm::scale(glm::mat4(1), Vector3(-1, 1, 1)));
    std::size_t i = 0, seen = 0;
    for (int x = -30; x <= 30; x += 3)
      for (int y = -12; y <= 12; y += 3)
        for (int z = -6; z <= 70; z += 4) {
          bool mirrored = cam->CanSee(Box(Vector3(x, y, z), 0.7f));
          EXPECT_EQ(mirrored, plain[i]) << "ortho " << ortho << " at " << x << "," << y << "," << z;
          seen += mirrored;
          ++i;
        }
    EXPECT_GT(seen, 0u);
    EXPECT_LT(seen, plain.size()) << "the grid reaches outside the view";
  }
}

TEST_F(RenderTest, RendererBoundsFollowTheHierarchy) {
  GameObject* parent = Make("Parent");
  parent->transform().SetPosition({10, 0, 0});
  parent->transform().SetLocalScale({2, 2, 2});
  parent->transform().SetRotation(AngleAxis(90, Vec3::up));
  GameObject* child = Make("Child", parent);
  child->transform().SetLocalPosition({0, 0, 1});
  auto* r = child->AddComponent<MeshRenderer>();
  r->size = {1, 2, 4};
  r->center = {0, 1, 0};
  Bounds b = r->bounds();
  // Local z maps to world x after the quarter turn; everything doubles.
  EXPECT_NEAR(b.center.x, 12, 1e-4);
  EXPECT_NEAR(b.center.y, 2, 1e-4);
  EXPECT_NEAR(b.center.z, 0, 1e-4);
  EXPECT_NEAR(b.extents.x, 4, 1e-4);
  EXPECT_NEAR(b.extents.y, 2, 1e-4);
  EXPECT_NEAR(b.extents.z, 1, 1e-4);
}

TEST_F(RenderTest, RendererBoundsAreTheTransformedBoxToTheBit) {
  // The box as the transform carries it (its centre and half axes) with glm's absolute values
  // summed, bit for bit, through turned, mirrored, flattened and far-off parents and children.
  GameObject* parent = Make("Parent");
  GameObject* child = Make("Child", parent);
  auto* r = child->AddComponent<MeshRenderer>();
  std::uint32_t state = 12345;
  auto next = [&state](float lo, float hi) {
    state = state * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(state >> 8) * 0x1p-24f;
  };
  auto bits = [](const Vector3& v) {
    std::array<std::uint32_t, 3> b{};
    std::memcpy(b.data(), &v, sizeof b);
    return b;
  };
  const float zeros[] = {0.0f, -0.0f};
  for (int i = 0; i < 200; ++i) {
    const float far = i % 3 == 0 ? 1e5f : 10.0f;
    parent->transform().SetPosition({next(-far, far), next(-far, far), next(-far, far)});
    parent->transform().SetRotation(Euler({next(-180, 180), next(-180, 180), next(-180, 180)}));
    parent->transform().SetLocalScale({i % 4 == 1 ? -1.5f : next(0.1f, 3), next(-2, 2), i % 5 == 2 ? 0.0f : 1.0f});
    child->transform().SetLocalPosition({next(-5, 5), zeros[i % 2], next(-5, 5)});
    child->transform().SetLocalRotation(i % 7 == 0 ? Quaternion(1, 0, 0, 0) : Euler({next(-90, 90), 0, next(-90, 90)}));
    child->transform().SetLocalScale({next(-2, 2), 1, i % 6 == 3 ? -0.0f : next(0.5f, 2)});
    r->center = {zeros[(i / 2) % 2], next(-1, 1), next(-1, 1)};
    r->size = {next(0, 4), i % 8 == 5 ? 0.0f : next(0, 4), next(-1, 4)};
    Vector3 axes[3], center;
    child->transform().TransformBox(r->center, r->size * 0.5f, center, axes);
    const Vector3 extents = glm::abs(axes[0]) + glm::abs(axes[1]) + glm::abs(axes[2]);
    const Bounds b = r->bounds();
    EXPECT_EQ(bits(b.center), bits(center)) << i;
    EXPECT_EQ(bits(b.extents), bits(extents)) << i;
  }
  // Zeros of either sign in the pose and in a box of no size, at a root with no rotation and
  // mirrored scales: every zero comes out with the sign the transform gives it.
  child->transform().SetParent(nullptr, false);
  child->transform().SetLocalRotation(Quaternion(1, 0, 0, 0));
  for (int i = 0; i < 64; ++i) {
    auto zero = [i](int bit) { return i & (1 << bit) ? -0.0f : 0.0f; };
    child->transform().SetLocalPosition({zero(0), zero(1), zero(0)});
    child->transform().SetLocalScale({i & 4 ? -1.0f : 1.0f, i & 8 ? -1.0f : 1.0f, -1.0f});
    r->center = {zero(4), zero(5), zero(1)};
    r->size = {zero(2), zero(3), zero(5)};
    Vector3 axes[3], center;
    child->transform().TransformBox(r->center, r->size * 0.5f, center, axes);
    const Vector3 extents = glm::abs(axes[0]) + glm::abs(axes[1]) + glm::abs(axes[2]);
    const Bounds b = r->bounds();
    EXPECT_EQ(bits(b.center), bits(center)) << "zeros " << i;
    EXPECT_EQ(bits(b.extents), bits(extents)) << "zeros " << i;
  }
}

// Render phase ---------------------------------------------------------------------------------

TEST_F(RenderTest, CamerasRenderInDepthOrderBetweenTheirMessages) {
  Camera* back = MakeCamera("Back", Vec3::zero);
  Camera* front = MakeCamera("Front", Vec3::zero);
  Camera* off = MakeCamera("Off", Vec3::zero);
  Camera* hidden = MakeCamera("Hidden", Vec3::zero);
  back->depth = 5;
  front->depth = -1;
  off->SetEnabled(false);
  hidden->gameObject().SetActive(false);
  for (Camera* c : {back, front, off, hidden})
    c->gameObject().AddComponent<RenderProbe>()->label = c->gameObject().name;

  Frames(2);
  EXPECT_EQ(Take(), (std::vector<std::string>{"Front.OnPreRender", "Front.OnPostRender", "Back.OnPreRender",
                                              "Back.OnPostRender", "Front.OnPreRender", "Front.OnPostRender",
                                              "Back.OnPreRender", "Back.OnPostRender"}));
  EXPECT_EQ(front->renderCount(), 2);
  EXPECT_EQ(back->renderCount(), 2);
  EXPECT_EQ(off->renderCount(), 0);
  EXPECT_EQ(hidden->renderCount(), 0);

  off->SetEnabled(true);
  back->SetEnabled(false);
  off->depth = 0;
  Frames(1);
  EXPECT_EQ(Take(), (std::vector<std::string>{"Front.OnPreRender", "Front.OnPostRender", "Off.OnPreRender",
                                              "Off.OnPostRender"}));
  EXPECT_EQ(back->renderCount(), 2);
}

TEST_F(RenderTest, VisibilityChangesAreReportedOnce) {
  MakeCamera("Cam", Vec3::zero);
  MeshRenderer* ahead = MakeBox("Ahead", {0, 0, 10});
  MeshRenderer* behind = MakeBox("Behind", {0, 0, -10});

  Frames(1);
  EXPECT_EQ(Take(), (std::vector<std::string>{"Ahead.OnBecameVisible", "Behind.OnBecameInvisible"}))
      << "the first render phase tells each renderer where it starts";
  EXPECT_TRUE(ahead->isVisible());
  EXPECT_FALSE(behind->isVisible());

  Frames(3);
  EXPECT_TRUE(Take().empty()) << "no change, no message";

  ahead->transform().SetPosition({0, 0, -10});
  behind->transform().SetPosition({0, 0, 10});
  Frames(2);
  EXPECT_EQ(Take(), (std::vector<std::string>{"Ahead.OnBecameInvisible", "Behind.OnBecameVisible"}));
}

TEST_F(RenderTest, ARendererIsVisibleWhileAnyRenderingCameraSeesIt) {
  Camera* forward = MakeCamera("Forward", Vec3::zero);
  Camera* backward = MakeCamera("Backward", Vec3::zero, -Vec3::forward);
  MeshRenderer* box = MakeBox("Box", {0, 0, -10});
  Frames(1);
  EXPECT_TRUE(box->isVisible());
  Take();

  backward->SetEnabled(false);
  Frames(1);
  EXPECT_EQ(Take(), std::vector<std::string>{"Box.OnBecameInvisible"}) << "a disabled camera sees nothing";

  forward->gameObject().SetActive(false);
  backward->SetEnabled(true);
  Frames(1);
  EXPECT_EQ(Take(), std::vector<std::string>{"Box.OnBecameVisible"});

  backward->SetEnabled(false);
  Frames(1);
  EXPECT_FALSE(box->isVisible()) << "with no camera at all nothing is visible";
}

// Answers are carried from frame to frame while the cameras move little; they must always be
// the ones each camera's own test gives now, through slow drifts, sudden jumps, a changed lens,
// a camera taking another's place and boxes that move.
TEST_F(RenderTest, VisibilityAlwaysMatchesTheCamerasOwnTestWhileTheyMove) {
  Camera* chase = MakeCamera("Chase", {0, 3, -20});
  chase->farClipPlane = 300;
  Camera* map = MakeCamera("Map", {0, 80, 0}, -Vec3::up);
  map->orthographic = true;
  map->orthographicSize = 40;
  Camera* spare = MakeCamera("Spare", {50, 10, 50}, {-1, 0, -1});
  spare->SetEnabled(false);
  std::vector<MeshRenderer*> boxes;
  for (int x = -4; x <= 4; ++x)
    for (int z = -4; z <= 4; ++z)
      for (int y = 0; y < 2; ++y) {
        MeshRenderer* r = MakeBox("B", {x * 37.f, y * 6.f, z * 41.f});
        r->size = Vector3(0.5f + static_cast<float>((x + z + 8) % 5) * 3);
        boxes.push_back(r);
      }
  auto check = [&](int frame) {
    int mismatches = 0;
    for (MeshRenderer* r : boxes) {
      bool seen = false;
      for (Camera* c : {chase, map, spare})
        if (c->isActiveAndEnabled()) seen = seen || c->CanSee(r->bounds());
      if (r->isVisible() != seen) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0) << "frame " << frame;
  };
  for (int frame = 0; frame < 400; ++frame) {
    const float t = static_cast<float>(frame);
    // Mostly small steps, as a following camera makes; now and then a jump.
    Vector3 at{std::sin(t * 0.013f) * 150, 3 + std::sin(t * 0.05f), std::cos(t * 0.011f) * 150};
    if (frame % 97 == 0) at += Vector3(-200, 0, 90);
    chase->transform().SetPositionAndRotation(at, Euler(0, t * 0.9f, 0));
    map->transform().SetPosition({at.x, 80, at.z});
    if (frame == 150) chase->fieldOfView = 90;
    if (frame == 220) {
      map->SetEnabled(false);
      spare->SetEnabled(true);  // another camera renders in the map's place
    }
    if (frame == 300) {
      spare->SetEnabled(false);
      map->SetEnabled(true);
    }
    if (frame % 7 == 0) boxes[static_cast<std::size_t>(frame) % boxes.size()]->transform().SetPosition(at + Vector3(0, 0, 30));
    Frames(1);
    check(frame);
  }
}

// A camera that does not move keeps its planes and every answer it gave; a change of its lens
// alone, a projection set in code, boxes that move and renderers that leave and come back (so
// the kept answers of those after them move down) must all reach the answers at once.
TEST_F(RenderTest, AStillCameraKeepsItsAnswersUntilItsLensOrTheBoxesChange) {
  Camera* still = MakeCamera("Still", {0, 2, 0});
  still->farClipPlane = 120;
  std::vector<MeshRenderer*> boxes;
  for (int x = -7; x <= 7; ++x)
    for (int z = 0; z < 10; ++z) boxes.push_back(MakeBox("B", {x * 9.f, 0, z * 14.f - 10}));
  auto check = [&](int frame) {
    int mismatches = 0;
    for (MeshRenderer* r : boxes)
      if (r->enabled() && r->isVisible() != still->CanSee(r->bounds())) ++mismatches;
    EXPECT_EQ(mismatches, 0) << "frame " << frame;
  };
  for (int frame = 0; frame < 120; ++frame) {
    switch (frame) {
      case 10: still->fieldOfView = 100; break;
      case 20: still->farClipPlane = 60; break;
      case 30: still->aspect = 0.5f; break;
      case 40: still->SetProjectionMatrix(glm::scale(still->DefaultProjection(), Vector3(-1, 1, 1))); break;
      case 50: still->SetProjectionMatrix(glm::perspective(glm::radians(30.f), 1.f, 0.3f, 200.f)); break;
      case 60: still->ResetProjectionMatrix(); break;
      case 70: still->orthographic = true; still->orthographicSize = 20; break;
      case 80: boxes[3]->SetEnabled(false); boxes[40]->SetEnabled(false); break;
      case 81: boxes[3]->SetEnabled(true); break;
      case 90: still->orthographic = false; boxes[40]->SetEnabled(true); break;
      default: break;
    }
    // A few boxes move every frame, some of them across the view's edges.
    for (std::size_t i = 0; i < boxes.size(); i += 37)
      boxes[i]->transform().SetPosition({std::sin(static_cast<float>(frame + i) * 0.2f) * 70, 0, 30});
    Frames(1);
    check(frame);
  }
}

// A camera that shakes about one heading, as a chase camera does on a straight road, keeps
// most answers however long it shakes, and every answer is still the camera's own test: an
// answer taken at one end of a sway has to allow for the whole way to the other end.
TEST_F(RenderTest, AShakingCameraKeepsItsAnswersAndTheyStayRight) {
  Camera* cam = MakeCamera("Shaky", {0, 3, 0});
  cam->farClipPlane = 400;
  std::vector<MeshRenderer*> boxes;
  // Rings of boxes, many of them close to the view's side and far edges.
  for (int ring = 1; ring <= 12; ++ring)
    for (int a = 0; a < 24; ++a) {
      const float angle = static_cast<float>(a) * 0.2618f + static_cast<float>(ring) * 0.05f;
      const float d = static_cast<float>(ring) * 33.f;
      boxes.push_back(MakeBox("B", {std::sin(angle) * d, 0, std::cos(angle) * d}));
    }
  RenderModule* render = RenderModule::Of(engine);
  ASSERT_NE(render, nullptr);
  std::uint64_t late = 0;
  for (int frame = 0; frame < 600; ++frame) {
    const float t = static_cast<float>(frame);
    // Sways of a few degrees back and forth, quicker and slower ones mixed.
    const float yaw = 3.f * std::sin(t * 0.37f) + 1.5f * std::sin(t * 0.05f);
    const float pitch = 0.8f * std::sin(t * 0.23f);
    cam->transform().SetPositionAndRotation({0.2f * std::sin(t * 0.3f), 3, 0}, Euler(pitch, yaw, 0));
    const std::uint64_t before = render->freshTests();
    Frames(1);
    if (frame >= 300) late += render->freshTests() - before;
    int mismatches = 0;
    for (MeshRenderer* r : boxes)
      if (r->isVisible() != cam->CanSee(r->bounds())) ++mismatches;
    ASSERT_EQ(mismatches, 0) << "frame " << frame;
  }
  // Kept answers carry most of the boxes through the sways: the ones tested again are those
  // the sways bring near an edge.
  EXPECT_LT(static_cast<double>(late) / 300, boxes.size() / 4.0);
}

// Boxes tested afresh in one frame are tested side by side, several to a group: however many
// move at once (groups filled up or not), each answer is still the camera's own, for boxes on
// every side of every plane, across the edges, and for boxes whose values are not finite.
TEST_F(RenderTest, BoxesTestedTogetherGetTheCamerasOwnAnswerHoweverManyMove) {
  Camera* cam = MakeCamera("Cam", {0, 2, 0});
  cam->farClipPlane = 150;
  Camera* map = MakeCamera("Map", {0, 60, 40}, -Vec3::up);
  map->orthographic = true;
  map->orthographicSize = 25;
  std::vector<MeshRenderer*> boxes;
  for (int i = 0; i < 41; ++i) boxes.push_back(MakeBox("B", Vec3::zero));
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  RenderModule* render = RenderModule::Of(engine);
  ASSERT_NE(render, nullptr);
  std::uint64_t tested = 0;
  for (int frame = 0; frame < 120; ++frame) {
    // A different number of boxes moves each frame, from none to all of them.
    const std::size_t moving = static_cast<std::size_t>(frame * 7) % (boxes.size() + 1);
    for (std::size_t i = 0; i < moving; ++i) {
      const float a = static_cast<float>(i * 13 + static_cast<std::size_t>(frame)) * 0.37f;
      Vector3 at{std::sin(a) * 90, std::cos(a * 1.7f) * 20, std::cos(a) * 170 - 10};
      if ((i + static_cast<std::size_t>(frame)) % 29 == 0) at.x = nan;
      if ((i + static_cast<std::size_t>(frame)) % 31 == 0) at.z = -inf;
      boxes[i]->transform().SetPosition(at);
      boxes[i]->size = Vector3(0.1f + static_cast<float>(i % 6) * 4);
      boxes[i]->transform().SetLocalScale(Vector3((i + static_cast<std::size_t>(frame)) % 37 == 0 ? 0.0f : 1.0f));
    }
    const std::uint64_t before = render->freshTests();
    Frames(1);
    tested += render->freshTests() - before;
    int mismatches = 0;
    for (MeshRenderer* r : boxes)
      if (r->isVisible() != (cam->CanSee(r->bounds()) || map->CanSee(r->bounds()))) ++mismatches;
    ASSERT_EQ(mismatches, 0) << "frame " << frame << ", " << moving << " boxes moved";
  }
  EXPECT_GT(tested, 120u * 8) << "most frames test many boxes at once";
}

// Boxes that move every frame keep their answers while they cannot have crossed an edge: rotors
// turning on their hubs far from every edge are not tested again frame after frame, while boxes
// that slide steadily across the view's edges, near and far, and a camera that turns meanwhile,
// still get the camera's own answer every frame.
TEST_F(RenderTest, MovingBoxesKeepTheirAnswersOnlyWhileTheyCannotHaveCrossedAnEdge) {
  Camera* cam = MakeCamera("Cam", {0, 2, 0});
  cam->farClipPlane = 300;
  std::vector<MeshRenderer*> rotors, sliders;
  // Rotors: long thin boxes on hubs, turning about the hub's forward axis, well inside the view
  // and well outside it (behind the camera).
  for (int i = 0; i < 6; ++i) {
    GameObject* hub = Make("Hub");
    hub->transform().SetPosition({static_cast<float>(i - 3) * 12, 20, i % 2 ? 120.f : -120.f});
    MeshRenderer* r = MakeBox("Rotor", Vec3::zero);
    r->transform().SetParent(&hub->transform(), false);
    r->size = {30, 2, 1};
    rotors.push_back(r);
  }
  // Sliders: boxes crossing the side, top and far edges at different speeds.
  for (int i = 0; i < 12; ++i) sliders.push_back(MakeBox("Slider", Vec3::zero));
  RenderModule* render = RenderModule::Of(engine);
  ASSERT_NE(render, nullptr);
  std::uint64_t tested = 0;
  for (int frame = 0; frame < 500; ++frame) {
    const float t = static_cast<float>(frame);
    for (MeshRenderer* r : rotors) r->transform().Rotate({0, 0, 3.7f});
    for (std::size_t i = 0; i < sliders.size(); ++i) {
      const float speed = 0.05f + static_cast<float>(i) * 0.07f;
      const float s = std::sin(t * speed * 0.02f + static_cast<float>(i));
      Vector3 at;
      switch (i % 3) {
        case 0: at = {s * 250, 0, 150}; break;             // across the sides
        case 1: at = {0, s * 120, 100}; break;             // across the top and bottom
        default: at = {5, 0, 300 + s * 40}; break;         // across the far plane
      }
      sliders[i]->transform().SetPosition(at);
    }
    // Still for a while, then a slow turn, then still again.
    if (frame >= 200 && frame < 300) cam->transform().SetRotation(Euler(0, (t - 200) * 0.05f, 0));
    const std::uint64_t before = render->freshTests();
    Frames(1);
    if (frame >= 1) tested += render->freshTests() - before;
    int mismatches = 0;
    for (MeshRenderer* r : rotors)
      if (r->isVisible() != cam->CanSee(r->bounds())) ++mismatches;
    for (MeshRenderer* r : sliders)
      if (r->isVisible() != cam->CanSee(r->bounds())) ++mismatches;
    ASSERT_EQ(mismatches, 0) << "frame " << frame;
  }
  // Every box moves every frame; most answers are kept all the same.
  EXPECT_LT(tested, 499u * (rotors.size() + sliders.size()) / 3);
}

// Renderers that only turn in place (rotors on hubs that stand still) are answered from the box
// their turns can sweep while it lies wholly inside or outside the views, and from their own box
// where it does not: every frame, each one's answer is the cameras' own, across the side and far
// edges, with two cameras, while the cameras stand, turn and travel, and when a hub moves, a
// rotor's box or scale is edited, or its rotation is not a number.
TEST_F(RenderTest, RenderersTurningInPlaceGetTheCamerasOwnAnswerEveryFrame) {
  Camera* cam = MakeCamera("Cam", {0, 2, 0});
  cam->farClipPlane = 300;
  Camera* map = MakeCamera("Map", {0, 80, 200}, -Vec3::up);
  map->orthographic = true;
  map->orthographicSize = 30;
  std::vector<GameObject*> hubs;
  std::vector<MeshRenderer*> rotors;
  for (int i = 0; i < 24; ++i) {
    GameObject* hub = Make("Hub");
    // Across the view's sides and its far plane, in front and behind, near and far.
    const float x = static_cast<float>(i % 8 - 4) * 45;
    const float z = std::array<float, 3>{-60, 140, 298}[static_cast<std::size_t>(i / 8)];
    hub->transform().SetPositionAndRotation({x, 10, z}, Euler(0, static_cast<float>(i) * 17, 0));
    hub->transform().SetLocalScale({1, 1.5f, 0.5f});
    MeshRenderer* r = MakeBox("Rotor", Vec3::zero);
    r->transform().SetParent(&hub->transform(), false);
    r->transform().SetLocalPosition({0, 0, 2});
    r->size = {30, 2, 1};
    r->center = {i % 2 ? 4.0f : 0.0f, 0, 0};
    hubs.push_back(hub);
    rotors.push_back(r);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int frame = 0; frame < 400; ++frame) {
    const float t = static_cast<float>(frame);
    for (std::size_t i = 0; i < rotors.size(); ++i)
      rotors[i]->transform().Rotate({i % 3 == 0 ? 2.3f : 0.0f, i % 3 == 1 ? 3.1f : 0.0f, 3.7f});
    if (frame >= 100 && frame < 200) cam->transform().SetRotation(Euler(0, (t - 100) * 0.4f, 0));
    if (frame >= 200 && frame < 300) cam->transform().SetPosition({0, 2, (t - 200) * 0.5f});
    if (frame == 150) hubs[3]->transform().SetPosition({-200, 10, 140});
    if (frame == 250) rotors[5]->size = {60, 2, 1};
    if (frame == 320) rotors[6]->transform().SetLocalScale({3, 3, 3});
    if (frame == 350) {
      Transform& spun = rotors[7]->transform();
      spun.RestoreLocalPose(spun.localPosition(), Quaternion(nan, 0, 0, 0), spun.localScale());
    }
    if (frame == 360) rotors[7]->transform().SetLocalRotation(Quaternion(1, 0, 0, 0));
    Frames(1);
    int mismatches = 0;
    for (MeshRenderer* r : rotors)
      if (r->isVisible() != (cam->CanSee(r->bounds()) || map->CanSee(r->bounds()))) ++mismatches;
    ASSERT_EQ(mismatches, 0) << "frame " << frame;
  }
  int seen = 0;
  for (MeshRenderer* r : rotors) seen += r->isVisible();
  EXPECT_GT(seen, 0);
  EXPECT_LT(seen, static_cast<int>(rotors.size()));
}

// Answers read late -----------------------------------------------------------------------------

/// Notes the answers of other renderers, read while its own renderer comes into or out of view
/// and before its camera renders.
class ReadOnVisible final : public Behaviour {
  ENGINE_TYPE(ReadOnVisible, Behaviour)

 public:
  std::vector<MeshRenderer*> targets;
  void OnBecameVisible() override { Note("+"); }
  void OnBecameInvisible() override { Note("-"); }
  void OnPreRender() { Note("pre"); }
  static void Describe(TypeBuilder<ReadOnVisible>& t) { t.Method("OnPreRender", &ReadOnVisible::OnPreRender); }

 private:
  void Note(std::string line) {
    for (MeshRenderer* t : targets) line += t->isVisible() ? '1' : '0';
    Events().push_back(line);
  }
};
ENGINE_DEFINE_TYPE(ReadOnVisible)

// A world of renderers without visibility callbacks (whose answers are given only when read), a
// few with them, rotors on still hubs, and three cameras, driven the same way frame by frame.
struct ReadLateWorld {
  Engine engine;
  RenderModule* render = nullptr;
  Camera* chase = nullptr;
  Camera* map = nullptr;
  Camera* side = nullptr;
  std::vector<MeshRenderer*> plain, watched, rotors;
  std::vector<std::string> events;

  ReadLateWorld() {
    engine.AddModule(std::make_unique<RenderModule>(engine));
    render = RenderModule::Of(engine);
    auto camera = [this](const char* name, Vector3 at, Vector3 forward) {
      GameObject* go = engine.CreateGameObject(name);
      go->transform().SetPositionAndRotation(at, LookRotation(forward));
      return go->AddComponent<Camera>();
    };
    chase = camera("Chase", {0, 3, -20}, Vec3::forward);
    chase->farClipPlane = 250;
    map = camera("Map", {0, 70, 0}, -Vec3::up);
    map->orthographic = true;
    map->orthographicSize = 30;
    side = camera("Side", {120, 5, 0}, -Vec3::right);
    side->farClipPlane = 90;
    side->depth = -1;
    for (int i = 0; i < 150; ++i) {
      GameObject* go = engine.CreateGameObject("Plain");
      go->transform().SetPosition({static_cast<float>(i % 15 - 7) * 23, 0, static_cast<float>(i / 15) * 31 - 60});
      MeshRenderer* r = go->AddComponent<MeshRenderer>();
      r->size = Vector3(0.5f + static_cast<float>(i % 4) * 3);
      plain.push_back(r);
    }
    for (int i = 0; i < 6; ++i) {
      GameObject* go = engine.CreateGameObject("Watched");
      go->transform().SetPosition({static_cast<float>(i - 3) * 40, 2, 60});
      go->AddComponent<RenderProbe>()->label = "W" + std::to_string(i);
      watched.push_back(go->AddComponent<MeshRenderer>());
    }
    // Renderers after the watched ones, and a watcher that reads others from its callbacks.
    for (int i = 0; i < 20; ++i) {
      GameObject* go = engine.CreateGameObject("Plain");
      go->transform().SetPosition({static_cast<float>(i) * 9 - 90, 1, 40});
      plain.push_back(go->AddComponent<MeshRenderer>());
    }
    auto* reader = watched[0]->gameObject().AddComponent<ReadOnVisible>();
    reader->targets = plain;
    // And one that reads them before the side camera renders.
    side->gameObject().AddComponent<ReadOnVisible>()->targets = plain;
    for (int i = 0; i < 12; ++i) {
      GameObject* hub = engine.CreateGameObject("Hub");
      hub->transform().SetPosition({static_cast<float>(i % 6 - 3) * 50, 10, i < 6 ? 150.f : -80.f});
      GameObject* go = engine.CreateGameObject("Rotor", &hub->transform());
      MeshRenderer* r = go->AddComponent<MeshRenderer>();
      r->size = {30, 2, 1};
      rotors.push_back(r);
    }
  }
  std::vector<MeshRenderer*> All() const {
    std::vector<MeshRenderer*> all = plain;
    all.insert(all.end(), watched.begin(), watched.end());
    all.insert(all.end(), rotors.begin(), rotors.end());
    return all;
  }
  /// The cameras' own answer for the box as it is now.
  bool Expected(MeshRenderer* r) const {
    bool seen = false;
    for (Camera* c : {chase, map, side})
      if (c->isActiveAndEnabled()) seen = seen || c->CanSee(r->bounds());
    return seen;
  }
  void Frame() {
    engine.RunFrame(1.0 / 60);
    std::vector<std::string>& all = Events();
    events.insert(events.end(), all.begin(), all.end());
    all.clear();
  }
  /// Moves the world on before frame `frame` (the same for every world given the same seed).
  void Drive(int frame, std::mt19937& random) {
    const float t = static_cast<float>(frame);
    Vector3 at{std::sin(t * 0.021f) * 120, 3, std::cos(t * 0.017f) * 90};
    if (frame % 89 == 0) at += Vector3(-150, 0, 70);
    chase->transform().SetPositionAndRotation(at, Euler(0, t * 1.3f, 0));
    map->transform().SetPosition({at.z, 70, at.x});
    for (MeshRenderer* r : rotors) r->transform().Rotate({0, 0, 4.1f});
    for (int i = 0; i < 5; ++i) {
      MeshRenderer* r = plain[random() % plain.size()];
      r->transform().SetPosition(at + Vector3(static_cast<float>(random() % 400) - 200.f, 0,
                                              static_cast<float>(random() % 500) - 150.f));
    }
    if (random() % 11 == 0) watched[random() % watched.size()]->transform().SetPosition(at + Vector3(0, 0, 25));
    // The reader comes into view and goes out of it every few frames.
    const Vector3 ahead = chase->transform().rotation() * Vec3::forward;
    watched[0]->transform().SetPosition(at + ahead * (frame % 6 < 3 ? 25.f : -25.f));
    if (random() % 13 == 0) {
      MeshRenderer* r = plain[random() % plain.size()];
      r->SetEnabled(!r->enabled());
    }
    if (random() % 17 == 0) side->SetEnabled(!side->enabled());
    if (random() % 23 == 0) rotors[random() % rotors.size()]->transform().parent()->Translate({0, 0, 1});
  }
};

// Renderers no behaviour watches are answered when read: whenever that is (after every frame,
// after many frames unread, or after their objects and the cameras moved on), the answer is the
// one of the last render phase, the same as a world whose renderers are read after every frame
// (one at a time or in a drawing host's walk) gets, and the cameras' own for the boxes as they
// were at that phase.
TEST(RenderReadLate, AnswersReadLateAreThoseOfTheLastPhase) {
  auto eager = std::make_unique<ReadLateWorld>();
  auto late = std::make_unique<ReadLateWorld>();
  std::mt19937 randomEager(7), randomLate(7), reads(11);
  const std::vector<MeshRenderer*> allEager = eager->All(), allLate = late->All();
  int readFrames = 0, unreadFrames = 0;
  int mode = 0, modeLeft = 0;  // 0: none read, 1: all read every frame, 2: a few read
  for (int frame = 0; frame < 900; ++frame) {
    eager->Drive(frame, randomEager);
    late->Drive(frame, randomLate);
    eager->Frame();
    late->Frame();
    // The answers as of this phase, from the boxes and cameras as they are now.
    std::vector<bool> expected(allEager.size());
    for (std::size_t i = 0; i < allEager.size(); ++i)
      expected[i] = allEager[i]->enabled() && eager->Expected(allEager[i]);
    std::vector<bool> seenEager(allEager.size());
    // Every other frame the answers are taken the way a drawing host walks them.
    std::map<const MeshRenderer*, bool> walked;
    if (frame % 2)
      eager->render->ForEachRendererSeen([&walked](MeshRenderer* r) {
        if (r) walked[r] = RenderModule::VisibleInWalk(*r);
      });
    int wrong = 0;
    for (std::size_t i = 0; i < allEager.size(); ++i) {
      const auto it = walked.find(allEager[i]);
      seenEager[i] = it != walked.end() ? it->second : allEager[i]->isVisible();
      if (allEager[i]->enabled() && seenEager[i] != expected[i]) ++wrong;
    }
    ASSERT_EQ(wrong, 0) << "frame " << frame << ": read after every frame";
    if (modeLeft-- <= 0) {
      mode = static_cast<int>(reads() % 3);
      modeLeft = static_cast<int>(reads() % 60);
    }
    // Half the time the objects and cameras move on before the reads.
    if (reads() % 2) {
      late->chase->transform().Translate({3, 0, 1});
      for (int i = 0; i < 10; ++i) late->plain[reads() % late->plain.size()]->transform().Translate({0, 40, 0});
      late->rotors[reads() % late->rotors.size()]->transform().Rotate({0, 90, 0});
    }
    if (mode == 0) {
      ++unreadFrames;
    } else {
      ++readFrames;
      for (std::size_t i = 0; i < allLate.size(); ++i)
        if (mode == 1 || reads() % 9 == 0) {
          if (allLate[i]->isVisible() != seenEager[i]) ++wrong;
        }
      ASSERT_EQ(wrong, 0) << "frame " << frame << ": read late";
    }
    ASSERT_EQ(late->events, eager->events) << "frame " << frame;
    // The moves made before the reads are made in the other world too, after its reads.
    if (late->chase->transform().position() != eager->chase->transform().position()) {
      eager->chase->transform().SetPosition(late->chase->transform().position());
      for (std::size_t i = 0; i < allLate.size(); ++i)
        allEager[i]->transform().SetPositionAndRotation(allLate[i]->transform().position(),
                                                        allLate[i]->transform().rotation());
    }
  }
  EXPECT_GT(readFrames, 100);
  EXPECT_GT(unreadFrames, 100);
}

// A behaviour with visibility callbacks added to an object whose renderer was not read for many
// phases hears of the first change from the answer of the last phase, as if it had been read.
TEST(RenderReadLate, ARendererWatchedAfterManyUnreadPhasesReportsFromTheLastAnswer) {
  for (int variant = 0; variant < 4; ++variant) {
    Engine engine;
    engine.AddModule(std::make_unique<RenderModule>(engine));
    GameObject* camera = engine.CreateGameObject("Cam");
    camera->AddComponent<Camera>();
    GameObject* go = engine.CreateGameObject("Box");
    MeshRenderer* r = go->AddComponent<MeshRenderer>();
    // In view or behind the camera for many phases, now and then on the other side.
    const bool inView = variant % 2 == 0;
    for (int frame = 0; frame < 70; ++frame) {
      const bool there = frame % 10 == 5 ? !inView : inView;
      go->transform().SetPosition({0, 0, there ? 10.f : -10.f});
      engine.RunFrame(1.0 / 60);
    }
    // Moved across after the last phase, then watched.
    if (variant >= 2) go->transform().SetPosition({0, 0, inView ? -10.f : 10.f});
    Events().clear();
    go->AddComponent<RenderProbe>()->label = "Box";
    engine.RunFrame(1.0 / 60);
    const bool now = variant >= 2 ? !inView : inView;
    std::vector<std::string> expected;
    if (now != inView) expected.push_back(now ? "Box.OnBecameVisible" : "Box.OnBecameInvisible");
    EXPECT_EQ(Events(), expected) << "variant " << variant;
    EXPECT_EQ(r->isVisible(), now) << "variant " << variant;
    Events().clear();
  }
}

// A renderer disabled and enabled again while its answer is owed starts over as a renderer
// enabled then does.
TEST(RenderReadLate, RenderersLeavingAndComingBackWhileOwedStartOver) {
  Engine engine;
  engine.AddModule(std::make_unique<RenderModule>(engine));
  engine.CreateGameObject("Cam")->AddComponent<Camera>();
  GameObject* a = engine.CreateGameObject("A");
  a->transform().SetPosition({0, 0, 10});
  MeshRenderer* ra = a->AddComponent<MeshRenderer>();
  GameObject* b = engine.CreateGameObject("B");
  b->transform().SetPosition({0, 0, 10});
  MeshRenderer* rb = b->AddComponent<MeshRenderer>();
  for (int i = 0; i < 5; ++i) engine.RunFrame(1.0 / 60);
  ra->SetEnabled(false);
  EXPECT_FALSE(ra->isVisible()) << "disabling drops the answer";
  a->transform().SetPosition({0, 0, -10});
  ra->SetEnabled(true);
  engine.RunFrame(1.0 / 60);
  EXPECT_FALSE(ra->isVisible());
  EXPECT_TRUE(rb->isVisible());
  a->transform().SetPosition({0, 0, 10});
  for (int i = 0; i < 3; ++i) engine.RunFrame(1.0 / 60);
  ra->SetEnabled(false);
  ra->SetEnabled(true);
  engine.RunFrame(1.0 / 60);
  EXPECT_TRUE(ra->isVisible());
  // A renderer whose destruction waits keeps the answer it had, unread, until it goes.
  b->transform().SetPosition({0, 0, -10});
  engine.RunFrame(1.0 / 60);
  b->transform().SetPosition({0, 0, 10});
  engine.Destroy(rb);
  engine.RunFrame(1.0 / 60);
  EXPECT_TRUE(ra->isVisible());
}

TEST_F(RenderTest, ABoxMovedByAVisibilityCallbackIsAnsweredInTheOrderOfTheRenderers) {
  // Renderers are answered in the order they were enabled: one that a callback moves before its
  // turn comes is answered in the same phase, one whose turn has passed in the next.
  MakeCamera("Cam", Vec3::zero);
  MeshRenderer* early = MakeBox("Early", {0, 0, -10});
  MeshRenderer* trigger = MakeBox("Trigger", {0, 0, -10});
  MeshRenderer* late = MakeBox("Late", {0, 0, -10});
  auto* mover = trigger->gameObject().AddComponent<MoveOnVisible>();
  Frames(1);
  Take();
  EXPECT_FALSE(early->isVisible() || trigger->isVisible() || late->isVisible());
  mover->target = &late->transform();
  mover->to = {0, 0, 12};
  auto* second = trigger->gameObject().AddComponent<MoveOnVisible>();
  second->target = &early->transform();
  second->to = {0, 0, 14};
  trigger->transform().SetPosition({0, 0, 10});
  Frames(1);
  EXPECT_EQ(Take(), (std::vector<std::string>{"Trigger.OnBecameVisible", "Late.OnBecameVisible"}));
  EXPECT_FALSE(early->isVisible());
  Frames(1);
  EXPECT_EQ(Take(), (std::vector<std::string>{"Early.OnBecameVisible"}));
  // Standing still, nothing is reported again while the camera turns a little.
  for (int i = 0; i < 30; ++i) {
    Engine::Current().Find("Cam")->transform().SetRotation(Euler(0, static_cast<float>(i) * 0.1f, 0));
    Frames(1);
  }
  EXPECT_TRUE(Take().empty());
  // Turned away, every box leaves the view in the same phase.
  Engine::Current().Find("Cam")->transform().SetRotation(Euler(0, 180, 0));
  Frames(1);
  EXPECT_EQ(Take(), (std::vector<std::string>{"Early.OnBecameInvisible", "Trigger.OnBecameInvisible",
                                              "Late.OnBecameInvisible"}));
}

TEST_F(RenderTest, DisabledRenderersAndBehavioursAreLeftOut) {
  MakeCamera("Cam", Vec3::zero);
  MeshRenderer* box = MakeBox("Box", {0, 0, 10});
  Frames(1);
  Take();

  box->SetEnabled(false);
  EXPECT_EQ(Take(), std::vector<std::string>{"Box.OnBecameInvisible"})
      << "switching off a visible renderer is reported at once";
  EXPECT_FALSE(box->isVisible());
  Frames(2);
  EXPECT_TRUE(Take().empty());

  box->SetEnabled(true);
  Frames(1);
  EXPECT_EQ(Take(), std::vector<std::string>{"Box.OnBecameVisible"});

  box->gameObject().GetComponent<RenderProbe>()->SetEnabled(false);
  box->transform().SetPosition({0, 0, -10});
  Frames(1);
  EXPECT_TRUE(Take().empty()) << "a disabled behaviour hears nothing";
  EXPECT_FALSE(box->isVisible());

  box->gameObject().SetActive(false);
  box->gameObject().GetComponent<RenderProbe>()->SetEnabled(true);
  box->transform().SetPosition({0, 0, 10});
  Frames(1);
  EXPECT_TRUE(Take().empty()) << "renderers on inactive objects are not updated";
  box->gameObject().SetActive(true);
  Frames(1);
  EXPECT_EQ(Take(), std::vector<std::string>{"Box.OnBecameVisible"});
}

TEST_F(RenderTest, RenderersFollowEveryWayTheirWorldBoxChanges) {
  // The phase keeps each renderer's world box until its transform reports a change: moves of a
  // parent, re-parenting, a scale, a box loaded through the fields, and several renderers on one
  // object must all reach it.
  MakeCamera("Cam", Vec3::zero);
  GameObject* carrier = Make("Carrier");
  carrier->transform().SetPosition({0, 0, -50});
  MeshRenderer* box = MakeBox("Box", Vec3::zero);
  box->transform().SetParent(&carrier->transform(), false);
  auto* second = box->gameObject().AddComponent<MeshRenderer>();
  Frames(1);
  EXPECT_FALSE(box->isVisible());
  EXPECT_FALSE(second->isVisible());
  Take();

  carrier->transform().SetPosition({0, 0, 20});
  Frames(1);
  EXPECT_TRUE(box->isVisible()) << "the parent moved";
  EXPECT_TRUE(second->isVisible()) << "both renderers of the object";
  Take();

  GameObject* behind = Make("Behind");
  behind->transform().SetPosition({0, 0, -30});
  box->transform().SetParent(&behind->transform(), false);
  Frames(1);
  EXPECT_FALSE(box->isVisible()) << "re-parented behind the camera";
  Take();

  behind->transform().SetLocalScale({1, 1, 100});
  Frames(1);
  EXPECT_TRUE(box->isVisible()) << "a parent's scale stretches the box into view";
  Take();

  behind->transform().SetLocalScale({1, 1, 1});
  Frames(1);
  ASSERT_FALSE(box->isVisible());
  Reflector fields = [box](FieldVisitor& v) { box->Reflect(v); };
  FieldsFromJson(fields, nlohmann::json::parse(R"({"size": [1, 1, 100]})"), RefCodec{}, [](const std::string&) {});
  Frames(1);
  EXPECT_TRUE(box->isVisible()) << "a box loaded through the fields";

  // Untracked and tracked again: the box is derived afresh.
  box->SetEnabled(false);
  behind->transform().SetPosition({0, 0, -500});
  box->SetEnabled(true);
  Frames(1);
  EXPECT_FALSE(box->isVisible());
}

TEST_F(RenderTest, DestroyedCamerasAndRenderersDropOut) {
  Camera* cam = MakeCamera("Cam", Vec3::zero);
  MeshRenderer* box = MakeBox("Box", {0, 0, 10});
  MeshRenderer* other = MakeBox("Other", {0, 0, 12});
  Frames(1);
  Take();
  engine.Destroy(&box->gameObject());
  Frames(1);
  engine.Destroy(cam);
  Frames(1);
  EXPECT_EQ(Take(), std::vector<std::string>{"Other.OnBecameInvisible"});
  EXPECT_FALSE(other->isVisible());
}

TEST_F(RenderTest, CameraViewIsTakenAfterItsPreRenderMessage) {
  Camera* cam = MakeCamera("Cam", Vec3::zero);
  cam->gameObject().AddComponent<TurnAround>();
  MeshRenderer* box = MakeBox("Box", {0, 0, -10});
  Frames(1);
  EXPECT_TRUE(box->isVisible()) << "the camera turned towards the box before it rendered";
}

TEST_F(RenderTest, ManyRenderersAndCameras) {
  // The level's scale: about a hundred renderers and four cameras, some of each moving.
  std::vector<Camera*> cams;
  for (int i = 0; i < 4; ++i)
    cams.push_back(MakeCamera("Cam" + std::to_string(i), Vec3::zero, AngleAxis(90.f * i, Vec3::up) * Vec3::forward));
  // Narrow custom views on three of them leave gaps between the cameras.
  for (int i = 1; i < 4; ++i)
    cams[i]->SetProjectionMatrix(glm::perspective(glm::radians(20.f), 1.f, 0.3f, 500.f));
  std::vector<MeshRenderer*> boxes;
  for (int i = 0; i < 100; ++i) {
    float a = 3.6f * i;
    boxes.push_back(MakeBox("Box" + std::to_string(i), AngleAxis(a, Vec3::up) * Vector3(0, 0, 20 + i % 7)));
  }
  Frames(1);
  int visible = 0;
  for (MeshRenderer* b : boxes) {
    bool expected = false;
    for (Camera* c : cams) expected = expected || c->CanSee(b->bounds());
    EXPECT_EQ(b->isVisible(), expected) << b->gameObject().name;
    visible += b->isVisible();
  }
  EXPECT_GT(visible, 25);
  EXPECT_LT(visible, 60);
  for (Camera* c : cams) EXPECT_EQ(c->renderCount(), 1);
}

// Assets and scene data ------------------------------------------------------------------------

TEST_F(RenderTest, MaterialsAreNamedAssetsInSceneFiles) {
  RegisterRenderTypes();
  RenderModule* module = RenderModule::Of(engine);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->GetMaterial("Glass"), module->GetMaterial("Glass"));
  EXPECT_NE(module->GetMaterial("Glass"), module->GetMaterial("Mirror"));
  EXPECT_EQ(module->GetMaterial("Glass")->name, "Glass");

  auto doc = nlohmann::json::parse(R"({"objects": [
    {"name": "Pane", "components": [
      {"type": "MeshRenderer", "fields": {"material": "material:Mirror", "size": [2, 1, 0.1]}},
      {"type": "Light", "fields": {"type": "Spot", "intensity": 2.5, "range": 30}},
      {"type": "Camera", "enabled": false,
       "fields": {"fieldOfView": 45, "depth": 3, "targetTexture": "MirrorRT"}},
      {"type": "LineRenderer", "fields": {"positions": [[0, 0, 0], [1, 2, 3]], "startWidth": 0.5}}
    ]}]})");
  coretest::LogMark log;
  auto roots = engine.scenes().Build(doc, SceneId{0}, nullptr, "pane.json");
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(log.Errors(), 0u) << log.Text();
  GameObject* pane = roots[0];
  auto* r = pane->GetComponent<MeshRenderer>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->material.get(), module->GetMaterial("Mirror"));
  EXPECT_EQ(r->size, Vector3(2, 1, 0.1f));
  auto* light = pane->GetComponent<Light>();
  EXPECT_EQ(light->type, Light::Type::Spot);
  EXPECT_FLOAT_EQ(light->intensity, 2.5f);
  auto* cam = pane->GetComponent<Camera>();
  EXPECT_FALSE(cam->enabled());
  EXPECT_FLOAT_EQ(cam->fieldOfView, 45);
  EXPECT_EQ(cam->depth, 3);
  EXPECT_EQ(cam->targetTexture, "MirrorRT");
  auto* line = pane->GetComponent<LineRenderer>();
  ASSERT_EQ(line->positionCount(), 2);
  EXPECT_EQ(line->GetPosition(1), Vector3(1, 2, 3));
  EXPECT_FLOAT_EQ(line->startWidth, 0.5f);
}

TEST_F(RenderTest, InstantiateCopiesRenderFields) {
  GameObject* original = Make("Lamp");
  auto* line = original->AddComponent<LineRenderer>();
  line->SetPositionCount(3);
  line->SetPosition(2, {4, 5, 6});
  auto* r = original->AddComponent<MeshRenderer>();
  r->material = RenderModule::Of(engine)->GetMaterial("Bulb");
  GameObject* copy = engine.Instantiate(*original);
  EXPECT_EQ(copy->GetComponent<LineRenderer>()->positions(), line->positions());
  EXPECT_EQ(copy->GetComponent<MeshRenderer>()->material.get(), r->material.get());
}

TEST_F(RenderTest, LinePositionsOutOfRangeAreRefused) {
  auto* line = Make("Route")->AddComponent<LineRenderer>();
  EXPECT_EQ(line->positionCount(), 0);
  line->SetPositionCount(2);
  line->SetPosition(0, {1, 0, 0});
  line->SetPosition(1, {2, 0, 0});
  coretest::LogMark log;
  line->SetPosition(2, {9, 9, 9});
  line->SetPosition(-1, {9, 9, 9});
  EXPECT_EQ(log.Errors(), 2u);
  EXPECT_EQ(line->GetPosition(5), Vec3::zero);
  EXPECT_EQ(line->positions(), (std::vector<Vector3>{{1, 0, 0}, {2, 0, 0}}));
  line->SetPositionCount(1);
  EXPECT_EQ(line->positions(), (std::vector<Vector3>{{1, 0, 0}}));
  line->SetPositionCount(-3);
  EXPECT_EQ(line->positionCount(), 0);
}

TEST_F(RenderTest, AnEngineWithoutTheModuleStillRunsCamerasAndRenderers) {
  Engine bare;
  GameObject* go = bare.CreateGameObject("Cam");
  auto* cam = go->AddComponent<Camera>();
  auto* r = go->AddComponent<MeshRenderer>();
  bare.RunFrame(0.1);
  EXPECT_EQ(cam->renderCount(), 0);
  EXPECT_FALSE(r->isVisible());
  r->SetEnabled(false);
  bare.Destroy(go);
  bare.RunFrame(0.1);
}

}  // namespace
}  // namespace engine
