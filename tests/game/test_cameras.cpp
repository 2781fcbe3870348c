// The level's camera controller with the truck's view configuration, its four views, the chase
// view with and without a trailer, and the rear-view mirrors with their glasses and cameras.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/render/Render.h"
#include "engine/ui/UISprite.h"
#include "engine/vehicle/VehicleController.h"
#include "game/CamFix.h"
#include "game/ChangeMat.h"
#include "game/VehicleCameraController.h"
#include "game/VehicleViewConfig.h"
#include "support/GameFixture.h"

namespace tg {
namespace {

using Mode = VehicleCameraController::Mode;

/// Records the culling state the render phase leaves while its camera renders.
class CullingProbe final : public Behaviour {
  ENGINE_TYPE(CullingProbe, Behaviour)

 public:
  // One entry is added per render of the camera on the same object, so a test can compare the
  // whole sequence and read the number of renders from its length.
  std::vector<bool> seen;
  void OnPreRender() { seen.push_back(Graphics::invertCulling); }
  // The handler is registered under the name OnPreRender; renaming one without the other would
  // leave `seen` empty.
  static void Describe(TypeBuilder<CullingProbe>& t) { t.Method("OnPreRender", &CullingProbe::OnPreRender); }
};
ENGINE_DEFINE_TYPE(CullingProbe)

/// The parts of a spawned truck the camera controller works with.
struct Truck {
  // All members are plain pointers to parts that live in the engine's scene; the struct owns
  // nothing, and a copy refers to the same truck.
  GameObject* root = nullptr;
  VehicleController* controller = nullptr;
  VehicleViewConfig* view = nullptr;
  Transform* lookAt = nullptr;
  Transform* seat = nullptr;
  Transform* fixed1 = nullptr;
  Transform* fixed2 = nullptr;
  Camera* rightMirror = nullptr;
  Camera* leftMirror = nullptr;
  MeshRenderer* glass1 = nullptr;
  MeshRenderer* glass2 = nullptr;  // only with the second left glass
};

// Each test starts from a level without a truck. The usual order is to spawn the truck first,
// which hands its view points to the controller, then enable the controller, which looks up the
// truck's mirrors, and then run frames.
class CameraTest : public testing_support::GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    // The module has to exist before the materials are fetched below, because `render` is used
    // without a null check. It is added only if the engine does not have one yet.
    if (!RenderModule::Of(eng())) eng().AddModule(std::make_unique<RenderModule>(eng()));
    // The flag is static and would outlive a test, so it is cleared here and again in TearDown,
    // even when a test stops halfway through a mirror's render.
    Graphics::invertCulling = false;
    RenderModule* render = RenderModule::Of(eng());
    // Three different materials let the checks tell three states of a glass apart: showing the
    // mirror picture, showing the plain glass, and not yet switched at all.
    picture = render->GetMaterial("MirrorPicture");
    plain = render->GetMaterial("MirrorGlass");
    cabGlass = render->GetMaterial("CabGlass");

    // The level: a main camera whose controller waits disabled, and the HUD's mirror frame.
    GameObject* hud = eng().CreateGameObject("HUD");
    frame = eng().CreateGameObject("MirrorFrame", &hud->transform())->AddComponent<UISprite>();
    mirrorPicture = eng().CreateGameObject("MirrorPicture", &hud->transform())->AddComponent<UITexture>();
    GameObject* main = eng().CreateGameObject("Main Camera");
    mainCamera = main->AddComponent<Camera>();
    cam = main->AddComponent<VehicleCameraController>();
    // The mirrors are set up at the moment the controller is enabled, so it has to stay off until
    // a truck is there to be searched.
    cam->SetEnabled(false);
    cam->mirrorRightI = frame;
    cam->mirrorRightT = mirrorPicture;
  }
  void TearDown() override {
    Graphics::invertCulling = false;
    GameFixture::TearDown();
  }

  GameObject* Child(GameObject* parent, const std::string& name, Vector3 local = Vec3::zero) {
    GameObject* go = eng().CreateGameObject(name, &parent->transform());
    go->transform().SetLocalPosition(local);
    return go;
  }
  MeshRenderer* Glass(GameObject* chassis, const std::string& name) {
    GameObject* go = Child(chassis, name);
    auto* r = go->AddComponent<MeshRenderer>();
    // The glass starts with a material that is neither m1 nor m2. ShowsPicture and ShowsPlain are
    // therefore both false until ChangeMat has really switched it.
    r->material = cabGlass;
    auto* change = go->AddComponent<ChangeMat>();
    change->m1 = picture;
    change->m2 = plain;
    return r;
  }
  Camera* MirrorCamera(GameObject* mirrors, const std::string& name) {
    GameObject* go = Child(mirrors, name);
    auto* c = go->AddComponent<Camera>();
    // CamFix sets the inverted culling flag before this camera renders and clears it afterwards.
    go->AddComponent<CamFix>();
    return c;
  }

  /// Spawns a truck as its template would come in: built inactive with its view points set,
  /// then activated, which wakes its view configuration.
  Truck SpawnTruck(bool secondLeftGlass = true, Vector3 position = {0, 0, 0}, float heading = 0) {
    Truck t;
    t.root = eng().CreateGameObject("Truck");
    // The object must be inactive while it is put together. The view configuration would otherwise
    // wake as soon as it is added, before its four view points are assigned.
    t.root->SetActive(false);
    t.root->transform().SetPositionAndRotation(position, AngleAxis(heading, Vec3::up));
    t.controller = t.root->AddComponent<VehicleController>();
    // The four points have different positions, so comparing the camera's position with one of
    // them shows which view is in use. With the truck at the origin, for example, the seat is at
    // (-0.6, 2.2, 2) and the look-at point at (0, 1.5, 0).
    t.lookAt = &Child(t.root, "LookAt", {0, 1.5f, 0})->transform();
    t.seat = &Child(t.root, "Seat", {-0.6f, 2.2f, 2})->transform();
    t.fixed1 = &Child(t.root, "Fixed1", {4, 3, 6})->transform();
    t.fixed2 = &Child(t.root, "Fixed2", {-4, 1, -8})->transform();
    GameObject* chassis = Child(t.root, "Chassis");
    GameObject* mirrors = Child(chassis, "Mirrors");
    // Nothing passes the mirror cameras and glasses to the controller; it finds them itself when
    // enabled. Keep the names and nesting in step with the truck templates, where the second glass
    // is found at Chassis/Left Mirror2.
    t.rightMirror = MirrorCamera(mirrors, "Right Mirror");
    t.leftMirror = MirrorCamera(mirrors, "Left Mirror");
    t.glass1 = Glass(chassis, "Left Mirror1");
    if (secondLeftGlass) t.glass2 = Glass(chassis, "Left Mirror2");
    t.view = t.root->AddComponent<VehicleViewConfig>();
    t.view->lookAtPoint = t.lookAt;
    t.view->driverView = t.seat;
    t.view->fixedPosition1 = t.fixed1;
    t.view->fixedPosition2 = t.fixed2;
    t.root->SetActive(true);
    return t;
  }
  /// The truck spawned and the camera switched on, as the level start does it.
  Truck Drive(bool secondLeftGlass = true) {
    // Spawning comes before enabling: the other way round, the mirror set-up would run with no
    // truck to take the mirrors from.
    Truck t = SpawnTruck(secondLeftGlass);
    cam->SetEnabled(true);
    return t;
  }
  void Frames(int n, double seconds = 1.0 / 60) {
    // With the default step, 60 frames are one second of game time, so the Frames(600) used to let
    // the view settle stands for ten seconds.
    for (int i = 0; i < n; ++i) eng().RunFrame(seconds);
  }
  Transform& camTransform() { return cam->transform(); }

  /// Horizontal distance from the camera to the point it follows.
  float DistanceBehind(const Transform& followed) {
    // Height is left out, so a chase camera 10 behind and 3.5 above the point still gives 10,
    // whatever its height is doing at the time.
    Vector3 d = camTransform().position() - followed.position();
    return std::hypot(d.x, d.z);
  }
  /// Height at which the camera's line of sight passes over the followed point.
  float LookHeight(const Transform& followed) {
    Vector3 p = camTransform().position();
    Vector3 f = camTransform().forward();
    float run = std::hypot(f.x, f.z);
    // The line of sight is followed until it has covered the horizontal distance to the point. A
    // camera 5 above and 10 behind whose forward drops 1 for every 4 along gives 5 - 0.25 * 10 =
    // 2.5. The view must face the point and must not look straight down, where `run` would be
    // zero.
    return p.y + f.y * (DistanceBehind(followed) / run);
  }
  bool ShowsPicture(MeshRenderer* glass) const { return glass->material.get() == picture; }
  bool ShowsPlain(MeshRenderer* glass) const { return glass->material.get() == plain; }
  bool RightMirrorOn(const Truck& t) const {
    return t.rightMirror->enabled() && frame->enabled() && mirrorPicture->enabled();
  }
  // This is not the opposite of RightMirrorOn. When the camera, the frame and the picture
  // disagree, both functions return false, so a test can catch a half-switched mirror.
  bool RightMirrorOff(const Truck& t) const {
    return !t.rightMirror->enabled() && !frame->enabled() && !mirrorPicture->enabled();
  }
  std::size_t ErrorsSince(std::size_t from) const {
    // `from` is a log size noted earlier by the test. Only lines of level Error count; other
    // levels do not fail a test that expects zero.
    std::size_t n = 0;
    for (auto& line : DeviceLog().Since(from))
      if (line.level == LogLevel::Error) ++n;
    return n;
  }

  Material* picture = nullptr;
  Material* plain = nullptr;
  Material* cabGlass = nullptr;
  UISprite* frame = nullptr;
  UITexture* mirrorPicture = nullptr;
  Camera* mainCamera = nullptr;
  VehicleCameraController* cam = nullptr;
};

// Truck view configuration and set-up ---------------------------------------------------------

TEST_F(CameraTest, ASpawnedTruckHandsItsViewPointsToTheDisabledController) {
  auto* defaults = eng().CreateGameObject("Spare")->AddComponent<VehicleViewConfig>();
  EXPECT_FLOAT_EQ(defaults->viewDistance, 10);
  EXPECT_FLOAT_EQ(defaults->viewHeight, 3.5f);
  EXPECT_FLOAT_EQ(defaults->viewDamping, 3);

  // Seven differs from the record's default of 2, so the check further down would notice if the
  // truck replaced the whole settings record instead of three of its values.
  cam->smoothFollowSettings.heightDamping = 7;
  Truck t = SpawnTruck();
  EXPECT_FALSE(cam->enabled());
  EXPECT_EQ(cam->target.get(), t.lookAt);
  EXPECT_EQ(cam->targetDriverViewPosition.get(), t.seat);
  EXPECT_EQ(cam->targetFixed1Position.get(), t.fixed1);
  EXPECT_EQ(cam->targetFixed2Position.get(), t.fixed2);
  EXPECT_EQ(cam->carScript.get(), t.controller);
  // Distance 10 and damping 3 are also the record's own defaults, so at this point only the
  // height, 3.5 instead of 5, proves the hand-over. The second round with 14, 6 and 1.5 proves all
  // three.
  EXPECT_FLOAT_EQ(cam->smoothFollowSettings.distance, 10);
  EXPECT_FLOAT_EQ(cam->smoothFollowSettings.height, 3.5f);
  EXPECT_FLOAT_EQ(cam->smoothFollowSettings.rotationDamping, 3);
  EXPECT_FLOAT_EQ(cam->smoothFollowSettings.heightDamping, 7) << "the other settings are left alone";

  t.view->viewDistance = 14;
  t.view->viewHeight = 6;
  t.view->viewDamping = 1.5f;
  t.view->SetCameraSettings();
  EXPECT_FLOAT_EQ(cam->smoothFollowSettings.distance, 14);
  EXPECT_FLOAT_EQ(cam->smoothFollowSettings.height, 6);
  EXPECT_FLOAT_EQ(cam->smoothFollowSettings.rotationDamping, 1.5f);
}

TEST_F(CameraTest, ACameraOnAnInactiveObjectIsFoundToo) {
  // Here the whole object is inactive, not just the component disabled, so the truck's search for
  // the controller has to include inactive objects.
  cam->gameObject().SetActive(false);
  Truck t = SpawnTruck();
  EXPECT_EQ(cam->carScript.get(), t.controller);
  EXPECT_EQ(cam->target.get(), t.lookAt);
}

TEST_F(CameraTest, SmoothFollowSettingsDefaults) {
  CameraSmoothFollowSettings s;
  EXPECT_FLOAT_EQ(s.distance, 10);
  EXPECT_FLOAT_EQ(s.height, 5);
  EXPECT_FLOAT_EQ(s.distanceConnected, 22);
  EXPECT_FLOAT_EQ(s.viewHeightRatio, 0.5f);
  EXPECT_FLOAT_EQ(s.heightDamping, 2);
  EXPECT_FLOAT_EQ(s.rotationDamping, 3);
  EXPECT_TRUE(s.followVelocity);
  EXPECT_FLOAT_EQ(s.velocityDamping, 5);
  EXPECT_EQ(cam->mode, Mode::SmoothFollow);
  EXPECT_EQ(cam->m_prevMode, Mode::SmoothFollow);
}

TEST_F(CameraTest, EnablingTheCameraSetsUpTheTrucksMirrors) {
  Truck t = SpawnTruck();
  // A trailer state left over from before must not survive, as it would start the new truck with
  // the longer chase distance.
  cam->isConnected = true;
  // No frame runs in this test, so everything checked below has to be done by enabling the
  // controller alone.
  cam->SetEnabled(true);
  EXPECT_FALSE(cam->isConnected);
  EXPECT_EQ(cam->mirrorRight.get(), t.rightMirror);
  EXPECT_EQ(cam->mirrorLeft.get(), t.leftMirror);
  EXPECT_EQ(cam->mirrorLC1.get(), t.glass1->gameObject().GetComponent<ChangeMat>());
  EXPECT_EQ(cam->mirrorLC2.get(), t.glass2->gameObject().GetComponent<ChangeMat>());
  EXPECT_EQ(cam->mirrorL2.get(), &t.glass2->transform());
  EXPECT_EQ(cam->m_transform.get(), &camTransform());
  EXPECT_FALSE(t.rightMirror->enabled());
  EXPECT_FALSE(t.leftMirror->enabled());
  EXPECT_TRUE(RightMirrorOff(t));
  EXPECT_TRUE(ShowsPlain(t.glass1));
  EXPECT_TRUE(ShowsPlain(t.glass2));
  EXPECT_FALSE(t.controller->interiorView);
  for (MeshRenderer* glass : {t.glass1, t.glass2}) {
    auto* change = glass->gameObject().GetComponent<ChangeMat>();
    EXPECT_EQ(change->myRenderer.get(), glass);
    EXPECT_EQ(change->tempMat.get(), cabGlass) << "the glass's material before the switch";
  }
}

TEST_F(CameraTest, ATruckWithoutASecondLeftGlassWorksWithTheFirst) {
  // A glass left over from an earlier truck must not stay in use.
  GameObject* stale = eng().CreateGameObject("Old Left Mirror2");
  stale->AddComponent<MeshRenderer>()->material = cabGlass;
  cam->mirrorLC2 = stale->AddComponent<ChangeMat>();
  cam->mirrorL2 = &stale->transform();

  // The mark is taken before the truck is spawned, so errors from spawning and from the mirror
  // set-up count as well.
  const std::size_t mark = DeviceLog().Size();
  Truck t = Drive(/*secondLeftGlass=*/false);
  EXPECT_EQ(cam->mirrorL2.get(), nullptr);
  EXPECT_EQ(cam->mirrorLC2.get(), nullptr);
  // Three presses lead from SmoothFollow over Fixed1 and Fixed2 to DriverView. The mode changes
  // with each press, so one frame at the end is enough to apply the cab view.
  cam->changeCamera();
  cam->changeCamera();
  cam->changeCamera();
  Frames(1);
  ASSERT_EQ(cam->mode, Mode::DriverView);
  EXPECT_TRUE(ShowsPicture(t.glass1));
  EXPECT_TRUE(t.leftMirror->enabled());
  cam->changeCamera();
  Frames(1);
  EXPECT_TRUE(ShowsPlain(t.glass1));
  EXPECT_EQ(stale->GetComponent<MeshRenderer>()->material.get(), cabGlass);
  EXPECT_EQ(ErrorsSince(mark), 0u);
}

TEST_F(CameraTest, WithoutATruckTheControllerKeepsItsOwnParts) {
  const std::size_t mark = DeviceLog().Size();
  cam->SetEnabled(true);
  // A position away from the origin makes a jump to a zero default visible.
  camTransform().SetPosition({1, 2, 3});
  for (int i = 0; i < 4; ++i) {
    cam->changeCamera();
    Frames(1);
    EXPECT_EQ(camTransform().position(), Vector3(1, 2, 3)) << "no view point, no movement";
  }
  EXPECT_EQ(ErrorsSince(mark), 0u);
  EXPECT_EQ(cam->mode, Mode::SmoothFollow);
  // The third of the four presses entered the cab view and switched the frame on. The fourth left
  // that view again, which does not switch the right mirror's parts off.
  EXPECT_TRUE(frame->enabled()) << "the cab view still switches the HUD frame on";
}

// Views ---------------------------------------------------------------------------------------

TEST_F(CameraTest, TheCameraButtonCyclesTheFourViews) {
  Truck t = Drive();
  // A mode written directly is applied by the next frame, whereas the button switches interiorView
  // at once. The loop below checks the button's effect both before and after a frame.
  cam->mode = Mode::DriverView;
  Frames(1);
  ASSERT_TRUE(t.controller->interiorView);
  struct Step {
    Mode next;
    bool interior;
    Transform* viewPoint;  // where the camera sits afterwards; null for the chase view
  } steps[] = {
      {Mode::SmoothFollow, false, nullptr},
      {Mode::Fixed1, false, t.fixed1},
      {Mode::Fixed2, false, t.fixed2},
      {Mode::DriverView, true, t.seat},
  };
  for (const Step& s : steps) {
    cam->changeCamera();
    EXPECT_EQ(cam->mode, s.next);
    EXPECT_EQ(t.controller->interiorView, s.interior) << "switched by the button itself";
    Frames(1);
    EXPECT_EQ(cam->m_prevMode, s.next);
    EXPECT_EQ(t.controller->interiorView, s.interior);
    if (s.viewPoint) {
      EXPECT_EQ(camTransform().position(), s.viewPoint->position());
      // A quaternion and its negative describe the same rotation, so the dot product may be close
      // to 1 or to -1; the absolute value accepts both.
      EXPECT_NEAR(std::abs(glm::dot(camTransform().rotation(), s.viewPoint->rotation())), 1, 1e-5);
    } else {
      EXPECT_NEAR(DistanceBehind(*t.lookAt), 10, 1e-3);
    }
  }
}

TEST_F(CameraTest, FourPressesReturnToTheStartingView) {
  Truck t = Drive();
  for (Mode start : {Mode::SmoothFollow, Mode::DriverView, Mode::Fixed1, Mode::Fixed2}) {
    cam->mode = start;
    Frames(1);
    const bool interior = t.controller->interiorView;
    const Vector3 where = camTransform().position();
    for (int i = 0; i < 4; ++i) {
      cam->changeCamera();
      Frames(1);
    }
    EXPECT_EQ(cam->mode, start);
    EXPECT_EQ(t.controller->interiorView, interior);
    if (start == Mode::SmoothFollow)
      EXPECT_NEAR(DistanceBehind(*t.lookAt), 10, 1e-3);  // the chase view eases in again
    else
      EXPECT_NEAR(glm::distance(camTransform().position(), where), 0, 1e-3);
  }
}

TEST_F(CameraTest, FixedViewsFallBackToTheTarget) {
  Truck t = Drive();
  // With its view point gone, a view uses the chase target instead, so the camera should sit
  // exactly on the look-at point.
  cam->targetFixed2Position.reset();
  cam->targetDriverViewPosition.reset();
  for (Mode m : {Mode::Fixed2, Mode::DriverView}) {
    cam->mode = m;
    Frames(1);
    EXPECT_EQ(camTransform().position(), t.lookAt->position());
  }
}

TEST_F(CameraTest, ButtonsIgnoreAPressWithMoreThanOneTouch) {
  Truck t = Drive();
  eng().input().touchCount = 2;
  cam->changeCamera();
  cam->changeMirrors();
  EXPECT_EQ(cam->mode, Mode::SmoothFollow);
  EXPECT_TRUE(RightMirrorOff(t));
  eng().input().touchCount = 1;
  eng().CallMethod(*cam, "changeCamera", {});
  eng().CallMethod(*cam, "changeMirrors", {});
  EXPECT_EQ(cam->mode, Mode::Fixed1);
  EXPECT_TRUE(RightMirrorOn(t));
}

// Chase view ----------------------------------------------------------------------------------

TEST_F(CameraTest, CouplingATrailerPullsTheChaseViewBackAndRaisesItsLookAtPoint) {
  Truck t = Drive();
  // The truck handed over 3.5. With 5 and the default viewHeightRatio of 0.5, the camera without a
  // trailer settles 5 above the target and looks 2.5 above it, as the table below expects.
  cam->smoothFollowSettings.height = 5;  // the record's own default
  t.root->transform().SetPositionAndRotation({30, 2, -40}, AngleAxis(35, Vec3::up));
  // Without the reset, the jump to the new place would count as travel and turn the view towards
  // the direction of the jump.
  cam->ResetSmoothFollow();
  Frames(600);
  // The truck stands at height 2 and its look-at point is 1.5 higher, so this is 3.5. The camera
  // is then expected at 8.5 alone and at 13.5 with a trailer.
  const float target = t.lookAt->position().y;
  struct Phase {
    bool connected;
    float distance, lookHeight, cameraHeight;
  } phases[] = {
      {false, 10, target + 2.5f, target + 5},
      {true, 22, target + 6.5f, target + 10},
      {false, 10, target + 2.5f, target + 5},
  };
  for (const Phase& p : phases) {
    cam->isConnected = p.connected;
    // Distance and look-at height must be right after a single frame, while the camera's own
    // height eases in and is therefore checked only after another 600 frames.
    Frames(1);
    EXPECT_NEAR(DistanceBehind(*t.lookAt), p.distance, 1e-3) << "connected " << p.connected;
    EXPECT_NEAR(LookHeight(*t.lookAt), p.lookHeight, 1e-2) << "connected " << p.connected;
    Frames(600);
    EXPECT_NEAR(camTransform().position().y, p.cameraHeight, 1e-2) << "connected " << p.connected;
    EXPECT_NEAR(Heading(camTransform().rotation()), 35, 0.05) << "behind the truck";
  }
}

TEST_F(CameraTest, TheChaseViewTurnsBehindTheDirectionOfTravel) {
  Truck t = Drive();
  Frames(1);
  // Driving sideways along +x without turning the truck: the view swings round to heading 90.
  for (int i = 0; i < 600; ++i) {
    // This is 10 metres per second along the world's x axis. The truck keeps heading 0, so only
    // its movement can turn the view; at heading 90 the camera ends up about 10 lower in x.
    t.root->transform().Translate(Vector3(10.f / 60, 0, 0), Transform::Space::World);
    Frames(1);
  }
  EXPECT_NEAR(cam->m_smoothTargetAngle, 90, 0.1);
  EXPECT_NEAR(Heading(camTransform().rotation()), 90, 0.5);
  EXPECT_LT(camTransform().position().x, t.lookAt->position().x - 9.9f);

  cam->smoothFollowSettings.followVelocity = false;
  Frames(600);
  EXPECT_NEAR(cam->m_smoothTargetAngle, 0, 1e-3) << "the truck's own heading";
  // A heading just below zero may be reported as nearly 360. DeltaAngle takes the shorter way
  // round, so 359.9 counts as 0.1 away from 0.
  EXPECT_NEAR(DeltaAngle(Heading(camTransform().rotation()), 0), 0, 0.5);
}

TEST_F(CameraTest, SlowCreepingDoesNotTurnTheChaseView) {
  Truck t = Drive();
  Frames(1);
  for (int i = 0; i < 120; ++i) {
    t.root->transform().Translate(Vector3(0.5f / 60, 0, 0), Transform::Space::World);
    Frames(1);
  }
  EXPECT_NEAR(cam->m_smoothTargetAngle, 0, 1e-4) << "half a metre per second is below the threshold";
  // The velocity still has its starting value of 2 along the truck's heading: movement below the
  // threshold is not blended in, and neither does it decay.
  EXPECT_NEAR(cam->m_smoothVelocity.z, 2, 1e-4);
}

TEST_F(CameraTest, ResetSmoothFollowStartsFromTheTarget) {
  Truck t = Drive();
  t.root->transform().SetPositionAndRotation({5, 1, 7}, AngleAxis(270, Vec3::up));
  cam->ResetSmoothFollow();
  EXPECT_EQ(cam->m_smoothLastPos, t.lookAt->position());
  // The starting velocity is 2 along the target's forward direction. Heading 270 faces -x, which
  // gives (-2, 0, 0).
  EXPECT_NEAR(cam->m_smoothVelocity.x, -2, 1e-5);
  EXPECT_NEAR(cam->m_smoothVelocity.z, 0, 1e-5);
  EXPECT_NEAR(cam->m_smoothTargetAngle, 270, 1e-3);
}

TEST_F(CameraTest, AStoppedGameLeavesTheChaseViewInPlace) {
  Truck t = Drive();
  Frames(30);
  const Vector3 before = camTransform().position();
  Time::SetTimeScale(0);
  Frames(30);
  const Vector3 after = camTransform().position();
  // At time scale 0 a frame takes no game time, so a speed worked out as distance over time would
  // be 0 / 0; one such value would spoil the camera's position for good.
  EXPECT_TRUE(std::isfinite(after.x) && std::isfinite(after.y) && std::isfinite(after.z));
  EXPECT_NEAR(glm::distance(before, after), 0, 1e-4);
  Time::SetTimeScale(1);
  Frames(1);
  EXPECT_NEAR(DistanceBehind(*t.lookAt), 10, 1e-3);
}

TEST_F(CameraTest, TheChaseViewTakesBackATurnGivenToItFromOutside) {
  Drive();
  // Behind a standing truck the view settles until it stays the same from frame to frame.
  for (int frames = 0;; ++frames) {
    // The limit turns a view that swings forever into a failed test instead of an endless loop. It
    // allows about 333 seconds of game time.
    ASSERT_LT(frames, 20000) << "the view never settles";
    const Quaternion q = camTransform().rotation();
    const Vector3 p = camTransform().position();
    Frames(1);
    // The comparison is bit for bit because the checks at the end are too. Stopping at "nearly
    // still" would leave some easing to happen in the frame that is being judged.
    if (SameBits(q, camTransform().rotation()) && SameBits(p, camTransform().position())) break;
  }
  const Quaternion settled = camTransform().rotation();
  const Vector3 at = camTransform().position();
  // Tilted from outside along the same heading, so that it stands where it stood: the next frame
  // aims it at the truck again.
  const Quaternion tilted = AngleAxis(5, Vec3::right) * settled;
  // The tilt turns about the world's x axis, which leaves the heading alone only because the
  // camera looks along heading 0 here. A changed heading would also move the camera, as its place
  // behind the truck follows from it.
  ASSERT_TRUE(SameBits(Heading(tilted), Heading(settled)));
  camTransform().SetRotation(tilted);
  Frames(1);
  EXPECT_TRUE(SameBits(camTransform().position(), at));
  EXPECT_TRUE(SameBits(camTransform().rotation(), settled));
}

// Mirrors -------------------------------------------------------------------------------------

TEST_F(CameraTest, TheCabViewShowsTheMirrorsAndOtherViewsHideTheLeftOne) {
  Truck t = Drive();
  Frames(1);
  EXPECT_TRUE(ShowsPlain(t.glass1));
  EXPECT_FALSE(t.leftMirror->enabled());

  cam->mode = Mode::DriverView;
  Frames(1);
  EXPECT_TRUE(t.leftMirror->enabled());
  EXPECT_TRUE(ShowsPicture(t.glass1));
  EXPECT_TRUE(ShowsPicture(t.glass2));
  EXPECT_TRUE(RightMirrorOn(t));

  // The right mirror keeps whatever state the player left it in when the view changes.
  for (bool rightOn : {false, true}) {
    // Entering the cab view has just switched the right mirror on, so the first pass needs one
    // press to turn it off. The second pass starts after the cab view was entered again and needs
    // none.
    if (!rightOn) cam->changeMirrors();
    for (Mode away : {Mode::SmoothFollow, Mode::Fixed1, Mode::Fixed2}) {
      cam->mode = away;
      Frames(1);
      EXPECT_FALSE(t.leftMirror->enabled());
      EXPECT_TRUE(ShowsPlain(t.glass1));
      EXPECT_TRUE(ShowsPlain(t.glass2));
      // Both checks are needed, because a partly switched mirror makes RightMirrorOn and
      // RightMirrorOff false together.
      EXPECT_EQ(RightMirrorOn(t), rightOn);
      EXPECT_EQ(RightMirrorOff(t), !rightOn);
    }
    cam->mode = Mode::DriverView;
    Frames(1);
    EXPECT_TRUE(RightMirrorOn(t)) << "entering the cab view switches it on again";
  }
}

TEST_F(CameraTest, TheMirrorButtonFlipsTheRightMirror) {
  Truck t = Drive();
  cam->changeMirrors();
  EXPECT_TRUE(RightMirrorOn(t));
  cam->changeMirrors();
  EXPECT_TRUE(RightMirrorOff(t));
  // The frame is on while the camera and picture are off. The next press inverts each of them,
  // giving off, on, on, rather than bringing all three to one common state.
  frame->SetEnabled(true);  // each part flips on its own
  cam->changeMirrors();
  EXPECT_FALSE(frame->enabled());
  EXPECT_TRUE(t.rightMirror->enabled());
  EXPECT_TRUE(mirrorPicture->enabled());
}

TEST_F(CameraTest, GlassesSwitchBetweenPictureAndPlain) {
  GameObject* go = eng().CreateGameObject("Glass");
  auto* r = go->AddComponent<MeshRenderer>();
  r->material = cabGlass;
  auto* change = go->AddComponent<ChangeMat>();
  change->m1 = picture;
  change->m2 = plain;
  change->changeMaterial(true);
  EXPECT_EQ(r->material.get(), cabGlass) << "not initialised: no renderer to change";
  // This call finds the renderer and keeps its present material in tempMat, which later switches
  // leave untouched. For a truck's glasses, enabling the camera controller has the same effect.
  change->StartInitialize();
  change->changeMaterial(true);
  EXPECT_EQ(r->material.get(), picture);
  change->changeMaterial(false);
  EXPECT_EQ(r->material.get(), plain);
  EXPECT_EQ(change->tempMat.get(), cabGlass);
}

TEST_F(CameraTest, MirrorCamerasRenderFlippedWithInvertedCulling) {
  Truck t = Drive();
  auto* mainProbe = mainCamera->gameObject().AddComponent<CullingProbe>();
  // The probe shares its object with CamFix and can see the flag set only if CamFix's handler runs
  // first. CamFix was added earlier, in MirrorCamera.
  auto* mirrorProbe = t.rightMirror->gameObject().AddComponent<CullingProbe>();
  mainCamera->depth = 1;  // the mirrors render first, so the flag must be back for the main view
  cam->mode = Mode::DriverView;
  Frames(1);

  const glm::mat4 plainProjection = t.rightMirror->DefaultProjection();
  const glm::mat4 flipped = t.rightMirror->projectionMatrix();
  // Negating the first column mirrors the picture left to right and leaves the other columns as
  // they were. Mirroring also reverses the winding of every triangle, which is why culling has to
  // be inverted for this camera.
  EXPECT_FLOAT_EQ(flipped[0][0], -plainProjection[0][0]) << "left and right swapped";
  for (int c = 1; c < 4; ++c) EXPECT_EQ(flipped[c], plainProjection[c]);

  Frames(2);
  // The earlier frame and these two make three renders. The first entry is already true, so the
  // mirror renders correctly in the same frame that enters the cab view.
  EXPECT_EQ(mirrorProbe->seen, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(mainProbe->seen, (std::vector<bool>{false, false, false}));
  EXPECT_FALSE(Graphics::invertCulling) << "restored after the mirror's render";
  EXPECT_EQ(t.leftMirror->renderCount(), 3);
}

TEST_F(CameraTest, EveryTruckTemplateWorksWithTheCamera) {
  for (int i = 0; i < 5; ++i) {
    const std::string path = "templates/trucks/Truck" + std::to_string(i);
    SCOPED_TRACE(path);
    GameObject* tmpl = eng().scenes().LoadTemplate(path);
    ASSERT_NE(tmpl, nullptr);
    // Marked after the template is loaded, so only messages from the spawned truck and the camera
    // are judged.
    const std::size_t mark = DeviceLog().Size();
    // The previous pass left the controller enabled. It has to go off before the next truck comes,
    // so that enabling it below runs the mirror set-up again for that truck.
    cam->SetEnabled(false);
    cam->mode = Mode::SmoothFollow;
    GameObject* truck = eng().Instantiate(*tmpl);
    ASSERT_EQ(cam->carScript.get(), truck->GetComponent<VehicleController>());
    ASSERT_TRUE(cam->target);
    cam->SetEnabled(true);
    ASSERT_TRUE(cam->mirrorRight && cam->mirrorLeft && cam->mirrorLC1);
    // The second left glass is optional in the templates, so the check works both ways: found when
    // the template has one, and empty, not left over from the previous truck, when it has none.
    EXPECT_EQ(static_cast<bool>(cam->mirrorLC2), truck->transform().Find("Chassis/Left Mirror2") != nullptr);

    cam->mode = Mode::DriverView;
    Frames(2);
    EXPECT_TRUE(cam->mirrorLeft->enabled());
    EXPECT_EQ(cam->mirrorLC1->myRenderer->material.get(), cam->mirrorLC1->m1.get());
    EXPECT_TRUE(cam->carScript->interiorView);
    EXPECT_LT(cam->mirrorRight->projectionMatrix()[0][0], 0) << "the mirror picture is flipped";
    EXPECT_EQ(camTransform().position(), cam->targetDriverViewPosition->position());
    // From DriverView the next view is SmoothFollow, where the left mirror camera goes off and its
    // glass returns to the plain material m2.
    cam->changeCamera();
    Frames(2);
    EXPECT_FALSE(cam->mirrorLeft->enabled());
    EXPECT_EQ(cam->mirrorLC1->myRenderer->material.get(), cam->mirrorLC1->m2.get());
    // The truck's other behaviours want save files this test has no use for; only the view and
    // mirror parts are judged here.
    for (auto& line : DeviceLog().Since(mark))
      for (const char* part : {"Camera", "ViewConfig", "ChangeMat", "CamFix", "Mirror", "material"})
        EXPECT_EQ(line.text.find(part), std::string::npos) << line.text;
    eng().Destroy(truck);
    Frames(1);
  }
}

TEST_F(CameraTest, SceneBoundHandlersReachTheController) {
  Truck t = Drive();
  // CallMethod returns true when the object has a method of that name. A renamed or unregistered
  // handler fails here, where in a scene the button bound to it would do nothing.
  for (const char* name : {"changeCamera", "changeMirrors", "ResetCamera", "ResetSmoothFollow"})
    EXPECT_TRUE(eng().CallMethod(*cam, name, {})) << name;
  EXPECT_TRUE(eng().CallMethod(*t.view, "SetCameraSettings", {}));
  auto* fix = t.leftMirror->gameObject().GetComponent<CamFix>();
  // The two handlers work as a pair: the first sets the flag and the second clears it, so calling
  // only the first would leave culling inverted for whatever renders next.
  EXPECT_TRUE(eng().CallMethod(*fix, "OnPreRender", {}));
  EXPECT_TRUE(Graphics::invertCulling);
  EXPECT_TRUE(eng().CallMethod(*fix, "OnPostRender", {}));
  EXPECT_FALSE(Graphics::invertCulling);
}

}  // namespace
}  // namespace tg
