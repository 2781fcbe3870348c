// Building an ad request: the "npa" extra, the request configuration (test devices, the
// child-directed tag) and the mediation networks' consent, as the network receives them.
#include <gtest/gtest.h>

#include "ads/AdRequestBuilder.h"
#include "sdk/ads/SimulatedNetwork.h"

namespace {

namespace ads = sdk::ads;

// The simulated network is reached through static calls and keeps what it was last told, so it is
// reset on both sides of each test: no test starts from another's consent or configuration, and
// none is left behind.
class AdRequest : public ::testing::Test {
 protected:
  void SetUp() override { ads::SimulatedNetwork::Reset(); }
  void TearDown() override { ads::SimulatedNetwork::Reset(); }
};

TEST_F(AdRequest, ConsentDecidesNpaAndEveryMediationNetworksConsent) {
  struct Case {
    bool granted;
    const char* npa;
    ads::mediation::DataUseConsent chartboost;
    const char* adColony;
  };
  // "npa" runs against the consent while the other values run with it: granted gives "0" beside
  // "1" for AdColony, not granted gives "1" beside "0".
  for (Case c : {Case{true, "0", ads::mediation::DataUseConsent::Behavioral, "1"},
                 Case{false, "1", ads::mediation::DataUseConsent::NonBehavioral, "0"}}) {
    SCOPED_TRACE(c.granted ? "granted" : "not granted");
    tg::AdRequestSettings settings;
    settings.personalisationGranted = c.granted;
    settings.userId = "player-7";
    ads::AdRequest request = tg::BuildAdRequest(settings);
    // Compares the whole map, so an unexpected additional extra fails the test as well.
    EXPECT_EQ(request.Extras(), (std::map<std::string, std::string>{{"npa", c.npa}}));
    ads::ConsentState consent = ads::SimulatedNetwork::Consent();
    EXPECT_EQ(consent.chartboost, c.chartboost);
    EXPECT_EQ(consent.adColonyUserId, "player-7");
    // Expected true in both cases: the consent changes the consent string, not whether GDPR
    // applies.
    EXPECT_EQ(consent.adColonyGdprRequired, true);
    EXPECT_EQ(consent.adColonyConsentString, c.adColony);
    EXPECT_EQ(consent.adColonyTestMode, false);
    EXPECT_EQ(consent.metaData, (std::map<std::string, bool>{{"gdpr.consent", c.granted}}));
  }
}

TEST_F(AdRequest, TestModeAnnouncesTheSimulatorAndTheTestDevices) {
  tg::AdRequestSettings settings;
  settings.testDeviceIds = {"PHONE-1", "PHONE-2"};
  tg::BuildAdRequest(settings);
  // Device ids alone have no effect; with test mode off the list stays empty.
  EXPECT_TRUE(ads::SimulatedNetwork::Configuration().testDeviceIds.empty());
  EXPECT_EQ(ads::SimulatedNetwork::Consent().adColonyTestMode, false);

  settings.testMode = true;
  tg::BuildAdRequest(settings);
  // Vector equality checks the order too: the simulator comes first, then the ids as they were
  // given.
  EXPECT_EQ(ads::SimulatedNetwork::Configuration().testDeviceIds,
            (std::vector<std::string>{"SIMULATOR", "PHONE-1", "PHONE-2"}));
  EXPECT_EQ(ads::SimulatedNetwork::Consent().adColonyTestMode, true);
}

TEST_F(AdRequest, TheChildDirectedTagIsNeverLeftUnspecified) {
  tg::AdRequestSettings settings;
  // Settings left at their defaults must already produce an explicit False.
  tg::BuildAdRequest(settings);
  EXPECT_EQ(ads::SimulatedNetwork::Configuration().tagForChildDirectedTreatment,
            ads::TagForChildDirectedTreatment::False);
  settings.childDirected = true;
  tg::BuildAdRequest(settings);
  EXPECT_EQ(ads::SimulatedNetwork::Configuration().tagForChildDirectedTreatment,
            ads::TagForChildDirectedTreatment::True);
}

}  // namespace
