// Transforms, the object hierarchy and the ways of finding objects and components.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/Engine.h"
#include "tests/engine/support/Probe.h"

namespace coretest {
namespace {

using engine::GameObject;
using engine::Quaternion;
using engine::Transform;
using engine::Vector3;

// Checks transforms, the object tree and the searches over it through the calls game code uses.
// Expected poses are either worked out by hand and compared within kTol, or multiplied from the
// local values and compared bit by bit. World values are derived when read and go stale when
// something above moves, so in the exact tests the order of reads and sets is part of what is
// tested. The search, component and scene tests share the small tree that FindTest builds, which
// has an inactive branch and two roots of one name.
constexpr float kTol = 1e-4f;

// Compares axis by axis, so a failure shows which axis is off, and the text passed as what tells
// which value it belongs to.
void ExpectNear(Vector3 actual, Vector3 expected, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, kTol) << what;
  EXPECT_NEAR(actual.y, expected.y, kTol) << what;
  EXPECT_NEAR(actual.z, expected.z, kTol) << what;
}

/// Same rotation: q and -q are the same rotation, so compare |dot| with 1.
void ExpectSameRotation(Quaternion actual, Quaternion expected, const char* what) {
  // Both are normalised so that length plays no part. The dot product is the cosine of half the
  // angle between them, which is flat near 1: a tolerance of 0.0001 still accepts rotations about
  // 1.6 degrees apart.
  EXPECT_NEAR(std::abs(glm::dot(glm::normalize(actual), glm::normalize(expected))), 1.f, kTol) << what;
}

/// The local-to-world matrix built from the local values alone, as an independent account of
/// what the transform's recursive reads must agree with.
glm::mat4 LocalToWorld(const Transform& t) {
  // Read from right to left: a point is scaled, then turned, then moved. Another order would give
  // a different matrix as soon as a scale or rotation is set.
  glm::mat4 local = glm::translate(glm::mat4(1), t.localPosition()) * glm::mat4_cast(t.localRotation()) *
                    glm::scale(glm::mat4(1), t.localScale());
  // The parent's matrix goes on the left, so the local one acts first; the recursion ends at the
  // root.
  return t.parent() ? LocalToWorld(*t.parent()) * local : local;
}

// The fourth component of 1 makes the matrix's translation count, so p is taken as a point and not
// as a direction.
Vector3 Apply(const glm::mat4& m, Vector3 p) { return Vector3(m * glm::vec4(p, 1)); }

class HierarchyTest : public EngineTest {};

// Local and world values --------------------------------------------------------------------

TEST_F(HierarchyTest, RootLocalValuesAreWorldValues) {
  GameObject* go = Make("Truck");
  go->transform().SetLocalPosition({1, 2, 3});
  go->transform().SetLocalEulerAngles({0, 90, 0});
  go->transform().SetLocalScale({2, 2, 2});
  ExpectNear(go->transform().position(), {1, 2, 3}, "position");
  ExpectSameRotation(go->transform().rotation(), engine::Euler(0, 90, 0), "rotation");
  ExpectNear(go->transform().lossyScale(), {2, 2, 2}, "scale");
  // A heading of 90 turns forward towards right.
  ExpectNear(go->transform().forward(), {1, 0, 0}, "forward");
  // The same turn that brings forward onto +X takes right from +X to -Z.
  ExpectNear(go->transform().right(), {0, 0, -1}, "right");
  ExpectNear(go->transform().up(), {0, 1, 0}, "up");
}

TEST_F(HierarchyTest, ChildOfRotatedScaledParentHasWorldPoseOfBoth) {
  GameObject* parent = Make("Trailer");
  parent->transform().SetLocalPosition({10, 0, 0});
  parent->transform().SetLocalRotation(engine::AngleAxis(90, engine::Vec3::up));
  parent->transform().SetLocalScale({2, 2, 2});
  GameObject* child = Make("Crate", parent);
  child->transform().SetLocalPosition({0, 0, 1});
  child->transform().SetLocalRotation(engine::AngleAxis(90, engine::Vec3::right));

  // (0,0,1) scaled to (0,0,2), turned onto +X, then moved by the parent's position.
  ExpectNear(child->transform().position(), {12, 0, 0}, "position");
  // The parent's rotation stands on the left; the two do not commute, so swapping them would
  // describe another pose.
  ExpectSameRotation(child->transform().rotation(),
                     engine::AngleAxis(90, engine::Vec3::up) * engine::AngleAxis(90, engine::Vec3::right),
                     "rotation");
  ExpectNear(child->transform().lossyScale(), {2, 2, 2}, "scale");
}

TEST_F(HierarchyTest, DeepHierarchyAgreesWithMatrixProduct) {
  GameObject* a = Make("A");
  GameObject* b = Make("B", a);
  GameObject* c = Make("C", b);
  GameObject* d = Make("D", c);
  a->transform().SetLocalPosition({1, -2, 3});
  a->transform().SetLocalEulerAngles({10, 20, 30});
  b->transform().SetLocalPosition({0, 5, 0});
  b->transform().SetLocalEulerAngles({-45, 0, 15});
  // An uneven scale above tilted children shears their matrices, so a rotation cannot simply be
  // read off them. That is why the rotation below is compared with the product of the local
  // quaternions.
  b->transform().SetLocalScale({1, 3, 1});
  c->transform().SetLocalPosition({2, 0, -1});
  c->transform().SetLocalEulerAngles({0, 270, 0});
  d->transform().SetLocalPosition({0.5f, 0.25f, 4});
  d->transform().SetLocalEulerAngles({5, 6, 7});

  for (GameObject* go : {a, b, c, d}) {
    SCOPED_TRACE(go->name);
    glm::mat4 m = LocalToWorld(go->transform());
    ExpectNear(go->transform().position(), Apply(m, {0, 0, 0}), "position");
    ExpectNear(go->transform().TransformPoint({1, 2, 3}), Apply(m, {1, 2, 3}), "TransformPoint");
    // Starts from a world point made by the independent matrix, so an error shared by
    // TransformPoint and its inverse cannot cancel out.
    ExpectNear(go->transform().InverseTransformPoint(Apply(m, {1, 2, 3})), {1, 2, 3}, "InverseTransformPoint");
  }
  Quaternion expected = a->transform().localRotation() * b->transform().localRotation() *
                        c->transform().localRotation() * d->transform().localRotation();
  ExpectSameRotation(d->transform().rotation(), expected, "rotation");
  // The angles read back may differ from those that were set, as several triples describe one
  // rotation; only the rotation they build has to match.
  ExpectSameRotation(engine::Euler(d->transform().eulerAngles()), expected, "eulerAngles");
  // A direction is turned but neither scaled nor moved, so b's scale and the positions must leave
  // no trace here.
  ExpectNear(d->transform().TransformDirection({0, 0, 1}), expected * Vector3(0, 0, 1), "TransformDirection");
}

// Everything downstream (culling, contacts, the recorded runs) relies on the world matrix being
// exactly glm's product of the local values: the same bits, signed zeros included.
TEST_F(HierarchyTest, WorldMatrixIsBitForBitTheProductOfTheLocalMatrices) {
  // -0 == 0 is true for floats, so a lost sign shows up only in the comparison of bits.
  const float nz = -0.0f;
  struct Pose {
    Vector3 p;
    Quaternion q;
    Vector3 s;
  };
  const Pose poses[] = {
      {{0, 0, 0}, {1, 0, 0, 0}, {1, 1, 1}},
      {{nz, nz, nz}, {1, nz, nz, nz}, {1, 1, 1}},
      {{-3.5f, nz, 7.25f}, {0.7071068f, 0, -0.7071068f, 0}, {-1, 2, nz}},
      {{nz, -1e-30f, 1e30f}, {0.5f, -0.5f, 0.5f, -0.5f}, {nz, -2, 0.3f}},
      {{123.456f, -0.001f, nz}, {0.9238795f, 0.3826834f, 0, nz}, {1.5f, 1.5f, -1.5f}},
      {{nz, 2, nz}, {nz, 1, nz, 0}, {1, nz, 1}},
  };
  for (std::size_t root = 0; root < std::size(poses); ++root) {
    // Each pose under each other one, three deep.
    GameObject* a = Make("A");
    GameObject* b = Make("B");
    GameObject* c = Make("C");
    b->transform().SetParent(&a->transform(), false);
    c->transform().SetParent(&b->transform(), false);
    GameObject* chain[] = {a, b, c};
    for (std::size_t k = 0; k < 3; ++k) {
      // With six poses, root 0 gives the chain poses 0, 2 and 4, while root 5 wraps round to 5, 1
      // and 3.
      const Pose& pose = poses[(root + k * 2) % std::size(poses)];
      chain[k]->transform().SetLocalPosition(pose.p);
      chain[k]->transform().SetLocalRotation(pose.q);
      chain[k]->transform().SetLocalScale(pose.s);
    }
    auto check = [&](const char* when) {
      for (GameObject* go : chain) {
        // Computed afresh from the local values at each check, so it does not depend on any world
        // matrix kept by the transforms.
        const glm::mat4 expected = LocalToWorld(go->transform());
        const glm::mat4& actual = go->transform().localToWorldMatrix();
        for (int col = 0; col < 4; ++col)
          for (int row = 0; row < 4; ++row)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(actual[col][row]), std::bit_cast<std::uint32_t>(expected[col][row]))
                << when << ": " << go->name << " pose " << root << " [" << col << "][" << row << "] "
                << actual[col][row] << " vs " << expected[col][row];
        // TransformPoint must give the same bits as the full matrix product, so a shortcut that
        // drops a zero term or adds in another order would show here.
        for (const Pose& pose : poses) {
          const Vector3 point = go->transform().TransformPoint(pose.p);
          const Vector3 product = Vector3(expected * glm::vec4(pose.p, 1.0f));
          for (int i = 0; i < 3; ++i)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(point[i]), std::bit_cast<std::uint32_t>(product[i]))
                << when << ": " << go->name << " point " << i;
        }
      }
    };
    // This check also makes all three derive their matrices. The later checks rely on that: they
    // show that matrices already derived are renewed after a change above them.
    check("built");
    // Only the root moves: the others' world matrices follow it.
    const Pose& next = poses[(root + 1) % std::size(poses)];
    a->transform().SetLocalPosition(next.p);
    a->transform().SetLocalRotation(next.q);
    check("root moved");
    // A change in the middle must reach C below it and leave A above it as it was.
    b->transform().SetLocalScale(next.s);
    check("middle rescaled");
  }
}

// Setting a value a transform already has is no move: nothing below it is derived again. The
// world rotation and scale, taken only when read, are still the products of the local ones, to
// the bit, after the parents moved.
TEST_F(HierarchyTest, SameValueSetsKeepTheWorldAndLateReadsFollowTheParents) {
  GameObject* root = Make("Root");
  GameObject* child = Make("Child", root);
  GameObject* leaf = Make("Leaf", child);
  root->transform().SetLocalPosition({1, 2, 3});
  root->transform().SetLocalRotation(engine::Euler(10, 20, 30));
  child->transform().SetLocalScale({2, -0.0f, 1});
  leaf->transform().SetLocalRotation(engine::Euler(0, 90, 0));
  // The versions are noted after the set-up, so a difference further down can only come from the
  // sets made in between.
  const std::uint32_t leafVersion = leaf->transform().worldVersion();
  const std::uint32_t rootVersion = root->transform().worldVersion();

  root->transform().SetLocalPosition({1, 2, 3});
  // Sets the stored rotation itself, so its bits are the same even if the first set altered the
  // values it was given.
  root->transform().SetLocalRotation(root->transform().localRotation());
  child->transform().SetLocalScale({2, -0.0f, 1});
  EXPECT_EQ(root->transform().worldVersion(), rootVersion) << "the same values again";
  EXPECT_EQ(leaf->transform().worldVersion(), leafVersion) << "nothing below was derived again";
  // With == this set would count as no change, and the leaf's matrix would keep products made with
  // the wrong sign of zero.
  child->transform().SetLocalScale({2, 0.0f, 1});
  EXPECT_NE(leaf->transform().worldVersion(), leafVersion) << "+0 and -0 are different values";

  // Works for a quaternion and a vector alike: the size in floats, 4 or 3, sets the number of
  // lanes.
  auto bits = [](const auto& v) {
    std::vector<std::uint32_t> out;
    for (int i = 0; i < static_cast<int>(sizeof(v) / sizeof(float)); ++i) out.push_back(std::bit_cast<std::uint32_t>(v[i]));
    return out;
  };
  for (int step = 0; step < 3; ++step) {
    // Read the leaf's matrix only, move the root, then read the rotation and scale late.
    (void)leaf->transform().localToWorldMatrix();
    // The angles 10, 11 and 12 make each step a real move, since a repeated value would not turn
    // anything stale.
    root->transform().SetLocalRotation(engine::Euler(10.f + static_cast<float>(step), 20, -30));
    // In the middle step a position read comes between the move and the rotation read, so the late
    // read is tested both with and without an earlier derivation.
    if (step == 1) (void)leaf->transform().position();
    // Multiplied from the root downwards. Float products round differently when grouped another
    // way, so the order matters for the comparison of bits.
    const Quaternion rotation =
        root->transform().localRotation() * child->transform().localRotation() * leaf->transform().localRotation();
    const Vector3 scale =
        root->transform().localScale() * child->transform().localScale() * leaf->transform().localScale();
    EXPECT_EQ(bits(leaf->transform().rotation()), bits(rotation)) << "step " << step;
    EXPECT_EQ(bits(leaf->transform().lossyScale()), bits(scale)) << "step " << step;
  }
}

// The world rotation is glm's quaternion product of the local ones, lane for lane, whatever the
// values: signed zeros, tiny and huge ones, infinities, rotations read back unnormalised (a NaN
// stays a NaN).
TEST_F(HierarchyTest, WorldRotationIsBitForBitTheProductOfTheLocalRotations) {
  const float nz = -0.0f, inf = std::numeric_limits<float>::infinity();
  // Products of the values near 3e38 overflow to infinity, and infinities meeting zeros or each
  // other give NaN, so the edges of float arithmetic come up often.
  const float values[] = {0, nz, 1, -1, 0.5f, -0.7071068f, 1e-30f, -1e-30f, 3e38f, -2.5e38f, inf, -inf, 0.3826834f};
  // A fixed seed gives the same sequence on each run, so a failing round number can be reproduced.
  std::mt19937 random(7);
  auto pick = [&] { return values[random() % std::size(values)]; };
  auto same = [](Quaternion a, Quaternion b) {
    for (int i = 0; i < 4; ++i) {
      // Skips a lane only when both sides are NaN; a NaN on one side alone goes on to the
      // comparison of bits and fails.
      if (std::isnan(a[i]) && std::isnan(b[i])) continue;
      if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
    }
    return true;
  };
  GameObject* a = Make("A");
  GameObject* b = Make("B", a);
  GameObject* c = Make("C", b);
  for (int round = 0; round < 400; ++round) {
    // Each object gets a new rotation in about half of the rounds, so changed and unchanged
    // ancestors occur in many combinations.
    for (GameObject* go : {a, b, c})
      if (random() % 2)
        go->transform().RestoreLocalPose(go->transform().localPosition(), Quaternion(pick(), pick(), pick(), pick()),
                                         go->transform().localScale());
    const Quaternion qa = a->transform().localRotation(), qb = b->transform().localRotation(),
                     qc = c->transform().localRotation();
    EXPECT_TRUE(same(b->transform().rotation(), qa * qb)) << "round " << round;
    // Grouped as the chain is walked, parent first. qa * (qb * qc) is the same rotation in theory
    // but may round to other bits.
    EXPECT_TRUE(same(c->transform().rotation(), (qa * qb) * qc)) << "round " << round;
  }
}

// A part's position taken alone, without its matrices, is the position its matrix holds once
// derived, to the bit, whatever the values; the part stays stale until its matrices are read. A
// part that is watched or has children is derived as by position(), and its watcher hears of the
// next move.
TEST_F(HierarchyTest, PositionOnlyIsTheMatrixPositionAndLeavesAnUnwatchedLeafStale) {
  const float nz = -0.0f, inf = std::numeric_limits<float>::infinity();
  const float values[] = {0, nz, 1, -1, 0.5f, -0.7071068f, 1e-30f, -1e-38f, 3e38f, -2.5e38f, inf, 123.456f};
  std::mt19937 random(11);
  auto pick = [&] { return values[random() % std::size(values)]; };
  auto bits = [](Vector3 v) {
    return std::vector<std::uint32_t>{std::bit_cast<std::uint32_t>(v.x), std::bit_cast<std::uint32_t>(v.y),
                                      std::bit_cast<std::uint32_t>(v.z)};
  };
  // Against glm's own product a NaN may carry another payload; against the transform's matrix
  // the bits are the same.
  auto same = [](Vector3 a, Vector3 b) {
    for (int i = 0; i < 3; ++i)
      if (!(std::isnan(a[i]) && std::isnan(b[i])) && std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i]))
        return false;
    return true;
  };
  // Counts the notices a watched transform sends, so the test can demand exactly one for one move.
  struct Heard final : engine::TransformWatcher {
    int count = 0;
    void OnWorldChanged(Transform&) override { ++count; }
  } heard;
  GameObject* root = Make("Root");
  GameObject* middle = Make("Middle", root);
  GameObject* leaf = Make("Leaf", middle);
  GameObject* watched = Make("Watched", middle);
  watched->transform().SetWatcher(&heard, 0);
  // Round 0 gives all four parts a pose; later rounds change about a third of them, so older local
  // matrices stay in use next to new ones.
  for (int round = 0; round < 300; ++round) {
    for (GameObject* go : {root, middle, leaf, watched})
      if (round == 0 || random() % 3 == 0)
        go->transform().RestoreLocalPose({pick(), pick(), pick()}, Quaternion(pick(), pick(), pick(), pick()),
                                         {pick(), pick(), pick()});
    // The parts' local matrices are kept from here on; only the root moves.
    for (GameObject* go : {leaf, watched}) (void)go->transform().localToWorldMatrix();
    root->transform().SetLocalPosition({pick(), pick(), pick()});
    // Infinite picks turn into NaN when normalised; the comparison with glm's product allows for
    // that.
    root->transform().SetLocalRotation(glm::normalize(Quaternion(pick(), pick(), pick(), pick())));
    // LocalToWorld reads local values alone, so working out the expected matrices does not derive
    // the leaf, which must still be stale when PositionOnly is called.
    const glm::mat4 leafWorld = LocalToWorld(leaf->transform());
    const glm::mat4 watchedWorld = LocalToWorld(watched->transform());
    const int before = heard.count;

    // Must come before position(): that call derives the leaf, after which neither the stale state
    // nor the separate path of PositionOnly could be observed.
    const Vector3 alone = leaf->transform().PositionOnly();
    EXPECT_TRUE(same(alone, Vector3(leafWorld[3]))) << "round " << round;
    EXPECT_TRUE(leaf->transform().worldStale()) << "round " << round;
    EXPECT_FALSE(middle->transform().worldStale()) << "the parent's matrix was taken, round " << round;
    // Here the exact bits are asked for, NaN included, as both values come from the transform
    // itself.
    EXPECT_EQ(bits(alone), bits(leaf->transform().position())) << "round " << round;
    EXPECT_FALSE(leaf->transform().worldStale()) << "round " << round;

    EXPECT_TRUE(same(watched->transform().PositionOnly(), Vector3(watchedWorld[3]))) << "round " << round;
    EXPECT_FALSE(watched->transform().worldStale()) << "a watched part is derived, round " << round;
    // 1000 and above is not among the picks, so this is a real move in every round. The notice
    // arrives because PositionOnly has derived the watched part, which shows that the shortcut was
    // not taken for it.
    root->transform().SetLocalPosition({1000.f + static_cast<float>(round), 0.25f, 0.25f});
    EXPECT_EQ(heard.count, before + 1) << "round " << round;
  }
  (void)middle->transform().localToWorldMatrix();
  // Moves the root after middle was derived, so middle is stale again and PositionOnly has
  // something to do.
  root->transform().SetLocalPosition({4, 5, 6});
  EXPECT_TRUE(same(middle->transform().PositionOnly(), Vector3(LocalToWorld(middle->transform())[3])));
  EXPECT_FALSE(middle->transform().worldStale()) << "a part with children is derived";
  // heard is local to this test while the objects belong to the fixture and outlive it, so the
  // watcher has to come off before it goes out of scope.
  watched->transform().SetWatcher(nullptr, 0);
}

// LookAt on a root that was just moved aims from its position without deriving the matrices
// first. Whatever the values (signed zeros, tiny and huge ones, infinities, NaNs, rotations read
// back unnormalised), the pose it sets is the one it sets when the position was read first, and
// the matrices that follow are the same, to the bit; parented transforms too.
TEST_F(HierarchyTest, LookAtFromAJustMovedTransformSetsThePoseOfOneReadFirst) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float specials[] = {0.f, -0.f, 1e-40f, -1e-38f, 1e30f, -3e38f, inf, -inf, nan, 1.f, -2.f, 2.0000002f};
  std::mt19937 rng(20261223);
  std::uniform_real_distribution<float> any(-50.f, 50.f);
  std::uniform_int_distribution<int> pick(0, 15);
  auto value = [&] {
    // Draws from 0 to 15: the twelve values 0 to 11 pick a special number and the other four an
    // ordinary one, so three quarters of the numbers are edge cases.
    const int k = pick(rng);
    return k < static_cast<int>(std::size(specials)) ? specials[k] : any(rng);
  };
  auto vec = [&] { return Vector3(value(), value(), value()); };
  // Reads any type made of floats in memory order, so it covers matrices too, whose own index
  // operator gives columns instead of numbers.
  auto bits = [](const auto& v) {
    std::vector<std::uint32_t> out;
    for (int i = 0; i < static_cast<int>(sizeof(v) / sizeof(float)); ++i)
      out.push_back(std::bit_cast<std::uint32_t>(reinterpret_cast<const float*>(&v)[i]));
    return out;
  };
  GameObject* parent = Make("Parent");
  parent->transform().SetLocalPosition({1, -2, 3});
  parent->transform().SetLocalRotation(engine::Euler(10, 200, -30));
  // Index 0 is aimed straight after its move and index 1 has its position read first; apart from
  // that read, both get the same calls.
  GameObject* roots[] = {Make("Aimed"), Make("Read first")};
  GameObject* children[] = {Make("Aimed child", parent), Make("Read child", parent)};
  // Zeros of either sign on both sides: about a quarter of these aim differently from a -0
  // position than from a +0 one, so the sum that turns -0 into +0 must not be left out.
  const float zeros[] = {0.f, -0.f};
  // Two signs for each of four coordinates and two target depths make 32 cases.
  for (float px : zeros)
    for (float py : zeros)
      for (float tx : zeros)
        for (float ty : zeros)
          for (float tz : {5.f, -5.f}) {
            for (GameObject* go : roots) {
              // Returns to a pose away from the origin, so the set that follows is a real move
              // even when the last case used the same zeros.
              go->transform().RestoreLocalPose({1, 1, 1}, {1, 0, 0, 0}, {1, 1, 1});
              (void)go->transform().localToWorldMatrix();
              go->transform().SetLocalPosition({px, py, 0.f});
            }
            (void)roots[1]->transform().position();
            for (GameObject* go : roots) go->transform().LookAt({tx, ty, tz});
            ASSERT_EQ(bits(roots[0]->transform().localRotation()), bits(roots[1]->transform().localRotation()))
                << px << " " << py << " towards " << tx << " " << ty << " " << tz;
          }
  for (int i = 0; i < 3000; ++i) {
    // Cases 4, 9, 14 and so on use the pair under the turned parent, 600 of the 3000; the others
    // use the roots.
    GameObject** pair = i % 5 == 4 ? children : roots;
    GameObject* fresh = pair[0];
    GameObject* read = pair[1];
    Quaternion q(value(), value(), value(), value());
    // Every third case gets a unit rotation from ordinary numbers; the rest keep raw values, which
    // may be far from unit length.
    if (i % 3 == 0) q = glm::normalize(Quaternion(any(rng), any(rng), any(rng), any(rng)));
    const Vector3 p = vec(), s = vec();
    // Both start from the same pose with their matrices derived, so the move that follows is what
    // makes them stale.
    for (GameObject* go : {fresh, read}) {
      go->transform().RestoreLocalPose(p, q, s);
      (void)go->transform().localToWorldMatrix();
    }
    // Even cases flip the sign of y alone. When y is zero, the old and new positions are equal by
    // == and differ in one bit, yet it still counts as a move.
    const Vector3 moved = i % 2 ? vec() : Vector3(p.x, -p.y, p.z);
    // Every seventh target is the transform's own position, which leaves no direction to aim in;
    // both must handle that alike.
    const Vector3 target = i % 7 == 0 ? moved : vec();
    // Every fourth case uses an arbitrary up vector, which may be zero, infinite or NaN.
    const Vector3 up = i % 4 == 0 ? vec() : engine::Vec3::up;
    fresh->transform().SetLocalPosition(moved);
    read->transform().SetLocalPosition(moved);
    (void)read->transform().position();
    fresh->transform().LookAt(target, up);
    read->transform().LookAt(target, up);
    ASSERT_EQ(bits(fresh->transform().localRotation()), bits(read->transform().localRotation())) << "case " << i;
    ASSERT_EQ(bits(fresh->transform().localToWorldMatrix()), bits(read->transform().localToWorldMatrix())) << "case " << i;
    ASSERT_EQ(bits(fresh->transform().rotation()), bits(read->transform().rotation())) << "case " << i;
  }
}

TEST_F(HierarchyTest, SettingWorldPoseUnderAParentChangesTheLocalPose) {
  GameObject* parent = Make("Parent");
  parent->transform().SetLocalPosition({0, 0, 5});
  parent->transform().SetLocalEulerAngles({0, 90, 0});
  parent->transform().SetLocalScale({2, 1, 1});
  GameObject* child = Make("Child", parent);

  // The offset from the parent is (5, 4, -2). Its -2 along Z is 2 along the parent's +X, halved by
  // the scale to 1, and its 5 along X is the parent's +Z, giving (1, 4, 5).
  child->transform().SetPosition({5, 4, 3});
  ExpectNear(child->transform().position(), {5, 4, 3}, "position read back");
  // The parent's +X (scaled by 2) points along world -Z and its +Z along world +X.
  ExpectNear(child->transform().localPosition(), {1, 4, 5}, "local position");

  Quaternion world = engine::Euler(0, 45, 0);
  child->transform().SetRotation(world);
  ExpectSameRotation(child->transform().rotation(), world, "rotation read back");
  // World 45 less the parent's 90 leaves -45.
  ExpectSameRotation(child->transform().localRotation(), engine::Euler(0, -45, 0), "local rotation");
}

TEST_F(HierarchyTest, TranslateAndRotateInOwnOrWorldSpace) {
  GameObject* go = Make("Truck");
  go->transform().SetLocalEulerAngles({0, 90, 0});
  go->transform().Translate({0, 0, 2});  // own forward is world +X
  ExpectNear(go->transform().position(), {2, 0, 0}, "Translate Self");
  go->transform().Translate({0, 0, 2}, Transform::Space::World);
  ExpectNear(go->transform().position(), {2, 0, 2}, "Translate World");

  GameObject* tilted = Make("Tilted");
  tilted->transform().SetLocalEulerAngles({90, 0, 0});
  GameObject* other = Make("Other");
  other->transform().SetLocalEulerAngles({90, 0, 0});
  // After the pitch of 90 the object's own up is no longer the world's, so the two spaces give
  // different results. A turn in own space is multiplied on the right, one in world space on the
  // left.
  tilted->transform().Rotate({0, 90, 0}, Transform::Space::Self);
  other->transform().Rotate({0, 90, 0}, Transform::Space::World);
  ExpectSameRotation(tilted->transform().rotation(), engine::Euler(90, 0, 0) * engine::Euler(0, 90, 0), "Self");
  ExpectSameRotation(other->transform().rotation(), engine::Euler(0, 90, 0) * engine::Euler(90, 0, 0), "World");
}

TEST_F(HierarchyTest, LookAtPointsForwardAtTheTarget) {
  GameObject* go = Make("Camera");
  go->transform().SetPosition({1, 0, 1});
  go->transform().LookAt({1, 0, 5});
  ExpectNear(go->transform().forward(), {0, 0, 1}, "ahead");
  // From (1, 0, 1) the target lies at an offset of (-5, 0, 0), so the unit forward is -X whatever
  // the distance.
  go->transform().LookAt({-4, 0, 1});
  ExpectNear(go->transform().forward(), {-1, 0, 0}, "left");
  ExpectNear(go->transform().up(), {0, 1, 0}, "up stays up");
}

// Re-parenting ------------------------------------------------------------------------------

struct ReparentCase {
  const char* name;
  bool worldPositionStays;
};

// Runs one set-up in both modes of SetParent; the flag in the case decides which set of values
// must survive the move.
class ReparentTest : public HierarchyTest, public ::testing::WithParamInterface<ReparentCase> {};

TEST_P(ReparentTest, KeepsWorldOrLocalPose) {
  GameObject* from = Make("From");
  from->transform().SetLocalPosition({1, 0, 0});
  GameObject* to = Make("To");
  to->transform().SetLocalPosition({0, 0, 10});
  to->transform().SetLocalEulerAngles({0, 90, 0});
  // An even scale, so the old world pose can be expressed exactly under the new parent; uneven
  // scaling with a turn in between could call for shear, which a local scale cannot hold.
  to->transform().SetLocalScale({2, 2, 2});
  GameObject* go = Make("Box", from);
  go->transform().SetLocalPosition({0, 1, 0});
  go->transform().SetLocalEulerAngles({0, 30, 0});

  // Noted before the move, as the world values depend on the old parent, which is gone afterwards.
  Vector3 worldBefore = go->transform().position();
  Quaternion rotBefore = go->transform().rotation();
  Vector3 scaleBefore = go->transform().lossyScale();
  Vector3 localBefore = go->transform().localPosition();
  Quaternion localRotBefore = go->transform().localRotation();

  go->transform().SetParent(&to->transform(), GetParam().worldPositionStays);

  EXPECT_EQ(go->transform().parent(), &to->transform());
  EXPECT_EQ(from->transform().childCount(), 0u);
  ASSERT_EQ(to->transform().childCount(), 1u);
  EXPECT_EQ(to->transform().GetChild(0), &go->transform());
  // With the world kept, (1, 1, 0) becomes local (5, 0.5, 0.5) under the turned, doubled parent.
  // With the local kept, (0, 1, 0) ends up at world (0, 2, 10).
  if (GetParam().worldPositionStays) {
    ExpectNear(go->transform().position(), worldBefore, "world position kept");
    ExpectSameRotation(go->transform().rotation(), rotBefore, "world rotation kept");
    ExpectNear(go->transform().lossyScale(), scaleBefore, "world scale kept");
  } else {
    ExpectNear(go->transform().localPosition(), localBefore, "local position kept");
    ExpectSameRotation(go->transform().localRotation(), localRotBefore, "local rotation kept");
    ExpectNear(go->transform().position(), to->transform().TransformPoint(localBefore), "moves with new parent");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ReparentTest,
                         ::testing::Values(ReparentCase{"WorldStays", true}, ReparentCase{"LocalStays", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HierarchyTest, ReparentingToRootKeepsWorldPose) {
  GameObject* parent = Make("Parent");
  parent->transform().SetLocalPosition({5, 5, 5});
  parent->transform().SetLocalEulerAngles({0, 180, 0});
  GameObject* go = Make("Child", parent);
  go->transform().SetLocalPosition({1, 0, 0});
  // The parent's half turn sends the local (1, 0, 0) to -X, so the world position is (4, 5, 5).
  Vector3 world = go->transform().position();
  // Called without the second argument, SetParent keeps the world pose.
  go->transform().SetParent(nullptr);
  EXPECT_EQ(go->transform().parent(), nullptr);
  ExpectNear(go->transform().localPosition(), world, "local is the old world position");
  EXPECT_EQ(parent->transform().childCount(), 0u);
}

TEST_F(HierarchyTest, CyclesAreRefused) {
  GameObject* a = Make("A");
  GameObject* b = Make("B", a);
  GameObject* c = Make("C", b);
  // Accepting any of these three would close a ring without a root, and a walk up the parents,
  // such as LocalToWorld makes, would never end. The calls are refused without an exception and
  // must leave all links as they were.
  a->transform().SetParent(&c->transform());  // c is a's grandchild
  a->transform().SetParent(&a->transform());  // itself
  b->transform().SetParent(&c->transform());  // its own child

  EXPECT_EQ(a->transform().parent(), nullptr);
  EXPECT_EQ(b->transform().parent(), &a->transform());
  EXPECT_EQ(c->transform().parent(), &b->transform());
  EXPECT_EQ(a->transform().childCount(), 1u);
  EXPECT_EQ(b->transform().childCount(), 1u);
  EXPECT_EQ(c->transform().childCount(), 0u);
  EXPECT_EQ(&c->transform().root()->gameObject(), a);
}

TEST_F(HierarchyTest, SiblingsAndAncestry) {
  GameObject* root = Make("Root");
  GameObject* first = Make("First", root);
  GameObject* second = Make("Second", root);
  GameObject* leaf = Make("Leaf", second);
  EXPECT_EQ(first->transform().GetSiblingIndex(), 0u);
  EXPECT_EQ(second->transform().GetSiblingIndex(), 1u);
  EXPECT_TRUE(leaf->transform().IsChildOf(root->transform()));
  // A transform counts as a child of itself, so a caller that wants descendants alone has to rule
  // out equality.
  EXPECT_TRUE(leaf->transform().IsChildOf(leaf->transform()));
  EXPECT_FALSE(leaf->transform().IsChildOf(first->transform()));
  EXPECT_EQ(leaf->transform().root(), &root->transform());
  EXPECT_EQ(leaf->Path(), "Root/Second/Leaf");
  // Two children have the indices 0 and 1, so 2 is the first one out of range.
  EXPECT_THROW(root->transform().GetChild(2), std::out_of_range);
}

// Finding ---------------------------------------------------------------------------------------

class FindTest : public HierarchyTest {
 protected:
  // Depot/Bay/Truck and Depot/Closed(inactive)/Van, plus a second root named like the first.
  void SetUp() override {
    depot = Make("Depot");
    bay = Make("Bay", depot);
    truck = Make("Truck", bay);
    closed = Make("Closed", depot);
    van = Make("Van", closed);
    // Deactivates the parent alone. Van is not switched off itself and is inactive only through
    // Closed, which the searches must also respect.
    closed->SetActive(false);
    otherDepot = Make("Depot");
    yard = Make("Yard", otherDepot);
  }
 public:
  // Public because the tables below take the address of these members as &FindTest::bay; a derived
  // test class may not do that for protected ones.
  GameObject *depot, *bay, *truck, *closed, *van, *otherDepot, *yard;
};

TEST_F(FindTest, TransformFindFollowsChildNamesIncludingInactive) {
  struct Case {
    const char* path;
    GameObject* FindTest::*expected;
  };
  // Each name is matched among the direct children of the object reached so far, so "Truck" is not
  // found from Depot although it exists two levels down.
  const Case cases[] = {
      {"Bay", &FindTest::bay},         {"Bay/Truck", &FindTest::truck}, {"Closed/Van", &FindTest::van},
      {"Truck", nullptr},              {"Bay/Van", nullptr},           {"Bay/Truck/Wheel", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Transform* found = depot->transform().Find(c.path);
    // A null member pointer marks a path that must find nothing.
    GameObject* want = c.expected ? this->*c.expected : nullptr;
    EXPECT_EQ(found ? &found->gameObject() : nullptr, want);
  }
}

TEST_F(FindTest, EngineFindByNameOrRootPathSeesActiveObjectsOnly) {
  struct Case {
    const char* query;
    GameObject* FindTest::*expected;
  };
  // A single name matches at any depth, while a query with slashes is followed from a root.
  // "Depot/Yard" shows that the search goes on to the next root of the same name when the first
  // has no such child.
  const Case cases[] = {
      {"Truck", &FindTest::truck},
      {"Depot/Bay/Truck", &FindTest::truck},
      {"Depot", &FindTest::depot},  // the first of two roots with that name
      {"Depot/Yard", &FindTest::yard},  // under the second root of that name
      {"Van", nullptr},             // inactive
      {"Depot/Closed/Van", nullptr},
      {"Closed", nullptr},
      {"Bay/Truck", nullptr},  // a path starts at a root
      {"Nowhere", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    GameObject* want = c.expected ? this->*c.expected : nullptr;
    EXPECT_EQ(engine.Find(c.query), want);
  }
}

TEST_F(FindTest, ObjectsAskedToBeDestroyedAreNotFound) {
  engine.Destroy(truck);
  // The object lives until the frame ends, so pointers to it still work here, while all searches
  // leave it out from the moment of the request.
  EXPECT_TRUE(truck->Alive());
  EXPECT_EQ(engine.Find("Truck"), nullptr);
  EXPECT_EQ(engine.Find("Depot/Bay/Truck"), nullptr);
  EXPECT_EQ(depot->transform().Find("Bay/Truck"), nullptr);
  EXPECT_TRUE(engine.FindAll("Truck").empty());
}

TEST_F(FindTest, FindAllListsEveryLiveObjectOfTheName) {
  GameObject* hidden = MakeInactive("Truck");
  // By default FindAll includes inactive objects, unlike Find; passing false leaves them out.
  EXPECT_EQ(engine.FindAll("Truck"), (std::vector<GameObject*>{truck, hidden}));
  EXPECT_EQ(engine.FindAll("Truck", false), (std::vector<GameObject*>{truck}));
  EXPECT_EQ(engine.FindAll("Van"), (std::vector<GameObject*>{van}));
  EXPECT_EQ(engine.FindAll("Depot").size(), 2u);
  // Inactive roots are listed too, and in this set-up they come in the order they were made.
  EXPECT_EQ(engine.Roots(), (std::vector<GameObject*>{depot, otherDepot, hidden}));
}

// Components ------------------------------------------------------------------------------------

class Marker : public engine::Behaviour {
  // Holds nothing but its type, so the tests can ask for it without any behaviour getting in the
  // way.
  ENGINE_TYPE(Marker, engine::Behaviour)
};
ENGINE_DEFINE_TYPE(Marker)

class TaggedMarker : public Marker {
  // Naming Marker as the base lets a search for Marker find this type as well.
  ENGINE_TYPE(TaggedMarker, Marker)
};
ENGINE_DEFINE_TYPE(TaggedMarker)

TEST_F(FindTest, GetComponentMatchesTypeAndBaseTypes) {
  // Added before the plain one, so it must come first when Marker is asked for, although its own
  // type is the derived one.
  auto* tagged = truck->AddComponent<TaggedMarker>();
  auto* plain = truck->AddComponent<Marker>();
  EXPECT_EQ(truck->GetComponent<TaggedMarker>(), tagged);
  EXPECT_EQ(truck->GetComponent<Marker>(), tagged);  // the first that is a Marker
  EXPECT_EQ(truck->GetComponents<Marker>(), (std::vector<Marker*>{tagged, plain}));
  // The transform is found like any other component.
  EXPECT_EQ(truck->GetComponent<Transform>(), &truck->transform());
  EXPECT_EQ(truck->GetComponent<CoreProbe>(), nullptr);
  EXPECT_EQ(&tagged->transform(), &truck->transform());
  EXPECT_EQ(&tagged->gameObject(), truck);

  engine.Destroy(tagged);
  EXPECT_EQ(truck->GetComponent<Marker>(), plain);  // a component on its way out is not offered
}

TEST_F(FindTest, GetComponentInChildrenSearchesDepthFirstAndSkipsInactiveUnlessAsked) {
  auto* onVan = van->AddComponent<Marker>();
  EXPECT_EQ(depot->GetComponentInChildren<Marker>(), nullptr);
  EXPECT_EQ(depot->GetComponentInChildren<Marker>(true), onVan);
  auto* onTruck = truck->AddComponent<Marker>();
  auto* onDepot = depot->AddComponent<Marker>();
  // Depot's component was added last and still wins: the search follows the tree from the object
  // itself downwards, not the order of adding.
  EXPECT_EQ(depot->GetComponentInChildren<Marker>(), onDepot);
  EXPECT_EQ(bay->GetComponentInChildren<Marker>(), onTruck);
  EXPECT_EQ(depot->GetComponentsInChildren<Marker>(), (std::vector<Marker*>{onDepot, onTruck}));
  EXPECT_EQ(depot->GetComponentsInChildren<Marker>(true), (std::vector<Marker*>{onDepot, onTruck, onVan}));
  EXPECT_EQ(closed->GetComponentInChildren<Marker>(), nullptr);  // itself inactive
}

TEST_F(FindTest, GetComponentInParentSearchesSelfThenAncestors) {
  auto* onDepot = depot->AddComponent<Marker>();
  EXPECT_EQ(truck->GetComponentInParent<Marker>(), onDepot);
  auto* onTruck = truck->AddComponent<Marker>();
  // The nearest one wins, so Depot's marker is hidden once Truck has its own.
  EXPECT_EQ(truck->GetComponentInParent<Marker>(), onTruck);
  EXPECT_EQ(otherDepot->GetComponentInParent<Marker>(), nullptr);
}

TEST_F(FindTest, FindObjectsOfTypeHonoursInactive) {
  auto* onTruck = truck->AddComponent<Marker>();
  // Is both of the derived type and under an inactive parent, so the queries below show the base
  // type match and the inactive flag together.
  auto* onVan = van->AddComponent<TaggedMarker>();
  EXPECT_EQ(engine.FindObjectOfType<Marker>(), onTruck);
  EXPECT_EQ(engine.FindObjectsOfType<Marker>(), (std::vector<Marker*>{onTruck}));
  EXPECT_EQ(engine.FindObjectsOfType<Marker>(true), (std::vector<Marker*>{onTruck, onVan}));
  EXPECT_EQ(engine.FindObjectOfType<TaggedMarker>(), nullptr);
  EXPECT_EQ(engine.FindObjectOfType<TaggedMarker>(true), onVan);
}

// Surviving loads -------------------------------------------------------------------------------

TEST_F(FindTest, DontDestroyOnLoadMarksTheWholeTreeOfTheRoot) {
  engine.DontDestroyOnLoad(*truck);  // a child: its root's tree is what survives
  // Covers the objects above the one passed in as well as the inactive branch, since the mark is
  // set from the root down.
  for (GameObject* go : {depot, bay, truck, closed, van})
    EXPECT_EQ(go->scene().value, engine::SceneId::kDontDestroyOnLoad) << go->name;
  // The second Depot shares only its name with the first, so it must stay in its own scene.
  EXPECT_NE(otherDepot->scene().value, engine::SceneId::kDontDestroyOnLoad);

  GameObject* later = Make("Later", bay);
  EXPECT_EQ(later->scene().value, engine::SceneId::kDontDestroyOnLoad) << "children join their parent's scene";
  GameObject* moved = Make("Moved");
  moved->transform().SetParent(&truck->transform());
  EXPECT_EQ(moved->scene().value, engine::SceneId::kDontDestroyOnLoad) << "re-parenting joins the parent's scene";
}

}  // namespace
}  // namespace coretest
