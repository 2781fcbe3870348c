#pragma once
// Store links that fit the store the build was made for: rate this game, open its store page,
// see more games by the studio. Where no link is known for the active store, a toast tells the
// player what to search for instead.
#include <string>

#include "engine/Component.h"

namespace tg {
using namespace engine;

class RatingPopupManager final : public Behaviour {
  ENGINE_TYPE(RatingPopupManager, Behaviour)

 public:
  // Editor values, per game.
  std::string googlePlayDevUrl;
  std::string uptodownDevUrl;
  std::string samsungDevUrl;
  std::string uptodownAppUrl;
  /// Host of the Google Play web pages.
  std::string googlePlayWebHost = "https://play.google.com";

  static Ref<RatingPopupManager> instance;

  void Awake() override;
  void OnDestroy() override;
  void Reflect(FieldVisitor& v) override;
  static void Describe(TypeBuilder<RatingPopupManager>& b);

  void OpenRateLinkURL();
  void OpenAppStorePage();
  void OpenMoreGamesLink();
  /// The more-games address for the active store, or empty.
  std::string GetMoreGamesURL() const;
  /// This game's page for the active store (rating and store page alike), or empty.
  std::string GetAppPageURL() const;

  static void ResetStatics();
};

}  // namespace tg
