// Looking up an engine's modules by type: the answer is kept between calls, so it must follow
// modules added later, other engines (also one built where an earlier one lived) and shutdown.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "engine/Engine.h"

namespace {

using engine::Engine;
using engine::EngineModule;

struct First : EngineModule {};
struct Second : EngineModule {};
struct DerivedFromFirst : First {};

TEST(EngineModulesTest, LookupsFollowModulesAddedLaterAndOtherEngines) {
  std::optional<Engine> one(std::in_place);
  EXPECT_EQ(one->GetModule<First>(), nullptr);
  EXPECT_EQ(one->GetModule<Second>(), nullptr);
  auto first = std::make_unique<First>();
  First* firstPtr = first.get();
  one->AddModule(std::move(first));
  EXPECT_EQ(one->GetModule<First>(), firstPtr);
  EXPECT_EQ(one->GetModule<First>(), firstPtr);
  EXPECT_EQ(one->GetModule<Second>(), nullptr);
  auto second = std::make_unique<Second>();
  Second* secondPtr = second.get();
  one->AddModule(std::move(second));
  EXPECT_EQ(one->GetModule<Second>(), secondPtr);
  EXPECT_EQ(one->GetModule<First>(), firstPtr);

  {
    Engine other;
    auto derived = std::make_unique<DerivedFromFirst>();
    First* derivedPtr = derived.get();
    other.AddModule(std::move(derived));
    EXPECT_EQ(other.GetModule<First>(), derivedPtr);  // found through its base, as a cast would
    EXPECT_EQ(other.GetModule<Second>(), nullptr);
    EXPECT_EQ(one->GetModule<First>(), firstPtr);
    EXPECT_EQ(other.GetModule<First>(), derivedPtr);
  }

  // An engine built in the same storage as the one before it starts with no modules.
  one.reset();
  one.emplace();
  EXPECT_EQ(one->GetModule<First>(), nullptr);
  EXPECT_EQ(one->GetModule<Second>(), nullptr);
}

}  // namespace
