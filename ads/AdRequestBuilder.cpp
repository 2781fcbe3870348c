/*
 * Translates one settings value into SDK calls. The returned request carries just the "npa" extra;
 * consent for the mediation networks and the request configuration go through static calls, made
 * before the request is built.
 */
#include "ads/AdRequestBuilder.h"

namespace tg {

namespace ads = sdk::ads;

ads::RequestConfiguration AdRequestConfiguration(const AdRequestSettings& settings) {
  ads::RequestConfiguration configuration;
  if (settings.testMode) {
    // The simulator entry comes first and the record's devices follow, so two ids in the settings
    // give three entries; outside test mode none are added.
    configuration.testDeviceIds.push_back("SIMULATOR");
    configuration.testDeviceIds.insert(configuration.testDeviceIds.end(), settings.testDeviceIds.begin(),
                                       settings.testDeviceIds.end());
  }
  // Never left unspecified: the network would then apply its own default.
  configuration.tagForChildDirectedTreatment = settings.childDirected ? ads::TagForChildDirectedTreatment::True
                                                                      : ads::TagForChildDirectedTreatment::False;
  return configuration;
}

ads::AdRequest BuildAdRequest(const AdRequestSettings& settings) {
  const bool granted = settings.personalisationGranted;
  ads::AdRequest::Builder builder;
  // The extra is the inverse of the grant: granted gives "0" and refused gives "1", while the
  // consent values below run the other way, with "1" or true for granted.
  builder.AddExtra("npa", granted ? "0" : "1");

  ads::mediation::Chartboost::AddDataUseConsent(granted ? ads::mediation::DataUseConsent::Behavioral
                                                        : ads::mediation::DataUseConsent::NonBehavioral);
  ads::mediation::AdColonyAppOptions::SetUserId(settings.userId);
  ads::mediation::AdColonyAppOptions::SetTestMode(settings.testMode);
  ads::mediation::AdColonyAppOptions::SetGDPRRequired(true);
  ads::mediation::AdColonyAppOptions::SetGDPRConsentString(granted ? "1" : "0");
  ads::mediation::MetaData consent("gdpr");
  consent.Set("consent", granted);  // read by the network as "gdpr.consent"
  ads::mediation::MetaDataNetwork::SetMetaData(consent);

  ads::MobileAds::SetRequestConfiguration(AdRequestConfiguration(settings));
  return builder.Build();
}

}  // namespace tg
