#pragma once
// Static accessors over the preference store: one member per key, no state of its own. A bool is
// stored as the int 1 or 0 and only 1 reads as true.
#include <cstdint>
#include <string>

#include "engine/Math.h"

namespace tg {
using namespace engine;

/// A date-time as the store keeps it: 100-nanosecond ticks since 0001-01-01 00:00 and a kind
/// (0 unspecified, 1 UTC, 2 local).
struct DateTime {
  std::int64_t ticks = 0;
  int kind = 0;
  static DateTime FromCivil(int year, int month, int day, int hour = 0, int minute = 0, int kind = 0);
  DateTime AddHours(double hours) const;
  /// The stored form: a signed 64-bit number with the ticks in the low 62 bits and the kind in
  /// the top two.
  std::int64_t ToBinary() const;
  static DateTime FromBinary(std::int64_t binary);
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// X(member name, preference key)
#define TG_SAVER_BOOLS(X)                                                                       \
  X(PrivacyAccepted, "privacyaccepted")                                                         \
  X(PlayedOnce, "playedOnce")                                                                   \
  X(PlayedTutorial, "playedTutorial")                                                           \
  X(PlayedAutoAccTutorial, "playedAutoAccTutorial")                                             \
  X(PlayedSpeedTutorial, "playedSpeedTutorial")                                                 \
  X(InstagramFollowed, "instagramFollowed")                                                     \
  X(TwitterFollowed, "twitterFollowed")                                                         \
  X(Rated, "rated")                                                                             \
  X(YoutubeSubscribed, "youtubeSubscribed")                                                     \
  X(LeftHandTrafficEnabled, "leftHandTrafficEnabled")                                           \
  X(ShouldAuthGoogle, "shouldAuthGoogle")                                                       \
  X(TriedToMigrate, "triedToMigrate")                                                           \
  X(Location3Available, "location3Available")                                                   \
  X(Location4Available, "location4Available")                                                   \
  X(LocationRainyAvailable, "locationRainyAvailable")                                           \
  X(LocationAutumnAvailable, "locationAutumnAvailable")                                         \
  X(AuthenticatedToGoogleOnce, "authenticatedToGoogleOnce")                                     \
  X(GoogleFirstVersionPlayedOnce, "googleFirstVersionPlayedOnce")

#define TG_SAVER_INTS(X)                  \
  X(VersionBundle, "VersionBundle")       \
  X(LastSelectedCarID, "lastSelectedCarID") \
  X(TimesPlayedAtRateMe, "timesPlayedAtRateMe") \
  X(RatedApp, "ratedApp")                 \
  X(GoogleGFXQuality, "googleGFXQuality")

#define TG_SAVER_FLOATS(X)                                    \
  X(MusicVolume, "musicVolume")                               \
  X(SoundVolume, "soundVolume")                               \
  X(BestExtremeScoreNormal, "bestExtremeScoreNormal")         \
  X(BestSprintScoreNormal, "bestSprintScoreNormal")           \
  X(BestTimeAttackScoreNormal, "bestTimeAttackScoreNormal")   \
  X(BestPoliceChaseScore, "bestPoliceChaseScore")             \
  X(CalibrationOffset, "calibrationOffset")                   \
  X(TrafficDensity, "trafficDensity")

#define TG_SAVER_STRINGS(X)               \
  X(SteeringMode, "steeringMode")         \
  X(AccelerationMode, "accelerationMode") \
  X(Language, "language")

class Saver {
 public:
#define TG_DECLARE_BOOL(Name, key) static bool Name(); static void Set##Name(bool value);
#define TG_DECLARE_INT(Name, key) static int Name(); static void Set##Name(int value);
#define TG_DECLARE_FLOAT(Name, key) static float Name(); static void Set##Name(float value);
#define TG_DECLARE_STRING(Name, key) static std::string Name(); static void Set##Name(const std::string& value);
  TG_SAVER_BOOLS(TG_DECLARE_BOOL)
  TG_SAVER_INTS(TG_DECLARE_INT)
  TG_SAVER_FLOATS(TG_DECLARE_FLOAT)
  TG_SAVER_STRINGS(TG_DECLARE_STRING)
#undef TG_DECLARE_BOOL
#undef TG_DECLARE_INT
#undef TG_DECLARE_FLOAT
#undef TG_DECLARE_STRING

  /// "timesPlayed"; the setter adds the given value to the stored count.
  static int TimesPlayed();
  static void SetTimesPlayed(int add);
  /// "totalMoney"; the setter stores 0 in place of a negative value.
  static int TotalMoney();
  static void SetTotalMoney(int value);
  static void increaseTotalMoney(int moneyToAdd);

  /// "firtPlayedDate", or 1990-01-01 00:00 when nothing is stored.
  static DateTime FirstPlayedDateGet();
  /// "nextDailyDate", or the first-played date plus half an hour.
  static DateTime NextDailyDateGet();

  // Per-car values, keyed by the car id in decimal.
  static int CarMaxSpeedLevelGet(int carId);
  static void CarMaxSpeedLevelSet(int carId, int level);
  static int CarAccelerationLevelGet(int carId);
  static void CarAccelerationLevelSet(int carId, int level);
  static int CarHandlingLevelGet(int carId);
  static void CarHandlingLevelSet(int carId, int level);
  static int CarBrakingLevelGet(int carId);
  static void CarBrakingLevelSet(int carId, int level);
  static bool CarWheelAvailableGet(int wheelNo, int carId);
  static void CarWheelAvailableSet(int wheelNo, int carId, bool available);
  static int CarCurWheelNoGet(int carId);
  static void CarCurWheelNoSet(int carId, int wheelNo);
  static bool CarVinylAvailableGet(int vinylNo, int carId);
  static void CarVinylAvailableSet(int vinylNo, int carId, bool available);
  static int CarCurVinylNoGet(int carId);
  static void CarCurVinylNoSet(int carId, int vinylNo);
  static bool CarAvailableGet(int carId);
  static void CarAvailableSet(int carId, bool available);
  /// Colour-picker positions; the getters return (x, y, 0).
  static Vector3 CarCustomColorBodyGet(int carId);
  static void CarCustomColorBodySet(int carId, Vector2 thumbPos);
  static Vector3 CarCustomColorWheelGet(int carId);
  static void CarCustomColorWheelSet(int carId, Vector2 thumbPos);
  static Vector3 CarCustomColorGlassGet(int carId);
  static void CarCustomColorGlassSet(int carId, Vector2 thumbPos);
};

}  // namespace tg
