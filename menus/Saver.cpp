/*
 * Turns calls for progress, money, settings and per-car state into reads and writes of single
 * preference keys, holding no copy in memory. Plain values come from macro-expanded getter and
 * setter pairs, while per-car ones build their key from the car id first. Dates travel as decimal
 * text of a packed 64-bit number and fall back to a default when that text is unusable. Nothing
 * here calls Preferences::Save, so flushing the store is left to other code.
 */
#include "menus/Saver.h"

#include <charconv>

#include "engine/persist/Preferences.h"
#include "menus/PlayerFiles.h"

namespace tg {

namespace {
bool GetBool(const std::string& key) { return Preferences::GetInt(key) == 1; }
void SetBool(const std::string& key, bool v) { Preferences::SetInt(key, v ? 1 : 0); }
// Car(3, "SpeedLevel") gives "car3SpeedLevel". The suffixes start with a letter or an underscore,
// so they cannot run into the digits of the id.
std::string Car(int id, const char* suffix) { return "car" + std::to_string(id) + suffix; }

// Days from 0001-01-01 to the given proleptic Gregorian date.
std::int64_t DaysFromCivil(int y, int m, int d) {
  std::int64_t days = 0;
  std::int64_t py = y - 1;
  // Counts the whole years before y, with their leap days: for 1990, 1989 * 365 + 497 - 19 + 4 =
  // 726467.
  days = py * 365 + py / 4 - py / 100 + py / 400;
  static constexpr int kCum[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // The table is for a common year and is indexed by month, so m must be 1 to 12.
  days += kCum[m - 1] + (d - 1);
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The leap day counts only from March on: 1 March of a leap year is 59 + 0 + 1 = 60 days into
  // it, while 29 February is already 31 + 28 = 59.
  if (leap && m > 2) days += 1;
  return days;
}

constexpr std::int64_t kTicksPerHour = 36'000'000'000;
constexpr std::int64_t kTicksMask = (std::int64_t{1} << 62) - 1;

Vector3 ThumbGet(int carId, const char* part, Vector3 fallback) {
  std::string kx = std::to_string(carId) + "thumbx" + part;
  std::string ky = std::to_string(carId) + "thumby" + part;
  // The x key alone decides whether a position is stored; ThumbSet writes both keys, so they
  // belong together.
  if (!Preferences::HasKey(kx)) return fallback;
  return {Preferences::GetFloat(kx), Preferences::GetFloat(ky), 0};
}
void ThumbSet(int carId, const char* part, Vector2 p) {
  Preferences::SetFloat(std::to_string(carId) + "thumbx" + part, p.x);
  Preferences::SetFloat(std::to_string(carId) + "thumby" + part, p.y);
}

DateTime ReadDate(const char* key, DateTime fallback) {
  std::string s = Preferences::GetString(key);
  if (s.empty()) return fallback;
  std::int64_t binary = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), binary);
  // The whole text must be one number that fits 64 bits; trailing characters or an overflow give
  // the fallback. A leading minus is valid, since kind 2 sets the sign bit.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return fallback;
  return DateTime::FromBinary(binary);
}
}  // namespace

DateTime DateTime::FromCivil(int year, int month, int day, int hour, int minute, int kind) {
  return {DaysFromCivil(year, month, day) * 24 * kTicksPerHour + hour * kTicksPerHour +
              minute * (kTicksPerHour / 60),
          kind};
}

DateTime DateTime::AddHours(double hours) const {
  // A fraction of a tick is cut off toward zero and the kind is kept; 0.5 hours adds
  // 18,000,000,000 ticks.
  return {ticks + static_cast<std::int64_t>(hours * static_cast<double>(kTicksPerHour)), kind};
}

std::int64_t DateTime::ToBinary() const {
  // Shifting is done unsigned because kind 2 reaches bit 63, which makes the stored number
  // negative. The masks keep ticks and kind out of each other's bits.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(kind & 3) << 62) |
                                   static_cast<std::uint64_t>(ticks & kTicksMask));
}

DateTime DateTime::FromBinary(std::int64_t binary) {
  auto u = static_cast<std::uint64_t>(binary);
  // The unsigned shift brings the kind back as 0 to 3; a signed one would copy the sign bit and
  // turn kind 2 into -2.
  return {static_cast<std::int64_t>(u & static_cast<std::uint64_t>(kTicksMask)), static_cast<int>(u >> 62)};
}

#define TG_DEFINE_BOOL(Name, key) \
  bool Saver::Name() { return GetBool(key); } \
  void Saver::Set##Name(bool value) { SetBool(key, value); }
#define TG_DEFINE_INT(Name, key) \
  int Saver::Name() { return Preferences::GetInt(key); } \
  void Saver::Set##Name(int value) { Preferences::SetInt(key, value); }
#define TG_DEFINE_FLOAT(Name, key) \
  float Saver::Name() { return Preferences::GetFloat(key); } \
  void Saver::Set##Name(float value) { Preferences::SetFloat(key, value); }
#define TG_DEFINE_STRING(Name, key) \
  std::string Saver::Name() { return Preferences::GetString(key); } \
  void Saver::Set##Name(const std::string& value) { Preferences::SetString(key, value); }
// The lists in the header also drive the declarations, so a new entry there gets both its
// accessors here without further code.
TG_SAVER_BOOLS(TG_DEFINE_BOOL)
TG_SAVER_INTS(TG_DEFINE_INT)
TG_SAVER_FLOATS(TG_DEFINE_FLOAT)
TG_SAVER_STRINGS(TG_DEFINE_STRING)

int Saver::TimesPlayed() { return Preferences::GetInt("timesPlayed"); }
void Saver::SetTimesPlayed(int add) {
  // Adding 1 to a stored 4 leaves 5, and a count at the int limit stays there.
  Preferences::SetInt("timesPlayed", PlayerFiles::SaturatingAdd(TimesPlayed(), add));
}
int Saver::TotalMoney() { return Preferences::GetInt("totalMoney"); }
void Saver::SetTotalMoney(int value) { Preferences::SetInt("totalMoney", value < 0 ? 0 : value); }
// A plain sum could overflow to a negative number, which SetTotalMoney would store as 0, losing
// the balance. Spending more than is held also ends at 0: 100 with -150 added gives -50, stored as
// 0.
void Saver::increaseTotalMoney(int moneyToAdd) { SetTotalMoney(PlayerFiles::SaturatingAdd(TotalMoney(), moneyToAdd)); }

// The key must stay exactly as spelled, or a date already stored under it is no longer found.
DateTime Saver::FirstPlayedDateGet() { return ReadDate("firtPlayedDate", DateTime::FromCivil(1990, 1, 1)); }
// With neither date stored this gives 1990-01-01 00:30.
DateTime Saver::NextDailyDateGet() { return ReadDate("nextDailyDate", FirstPlayedDateGet().AddHours(0.5)); }

int Saver::CarMaxSpeedLevelGet(int carId) { return Preferences::GetInt(Car(carId, "SpeedLevel")); }
void Saver::CarMaxSpeedLevelSet(int carId, int level) { Preferences::SetInt(Car(carId, "SpeedLevel"), level); }
int Saver::CarAccelerationLevelGet(int carId) { return Preferences::GetInt(Car(carId, "AccelerationLevel")); }
void Saver::CarAccelerationLevelSet(int carId, int level) {
  Preferences::SetInt(Car(carId, "AccelerationLevel"), level);
}
int Saver::CarHandlingLevelGet(int carId) { return Preferences::GetInt(Car(carId, "HandlingLevel")); }
void Saver::CarHandlingLevelSet(int carId, int level) { Preferences::SetInt(Car(carId, "HandlingLevel"), level); }
int Saver::CarBrakingLevelGet(int carId) { return Preferences::GetInt(Car(carId, "BrakingLevel")); }
void Saver::CarBrakingLevelSet(int carId, int level) { Preferences::SetInt(Car(carId, "BrakingLevel"), level); }
bool Saver::CarWheelAvailableGet(int wheelNo, int carId) {
  // Wheel 2 of car 3 is "car3_wheel2". The wheel number comes first in the parameters but last in
  // the key, and swapped arguments still compile.
  return GetBool(Car(carId, "_wheel") + std::to_string(wheelNo));
}
void Saver::CarWheelAvailableSet(int wheelNo, int carId, bool available) {
  SetBool(Car(carId, "_wheel") + std::to_string(wheelNo), available);
}
int Saver::CarCurWheelNoGet(int carId) { return Preferences::GetInt(Car(carId, "CurWheel")); }
void Saver::CarCurWheelNoSet(int carId, int wheelNo) { Preferences::SetInt(Car(carId, "CurWheel"), wheelNo); }
bool Saver::CarVinylAvailableGet(int vinylNo, int carId) {
  return GetBool(Car(carId, "_vinyl") + std::to_string(vinylNo));
}
void Saver::CarVinylAvailableSet(int vinylNo, int carId, bool available) {
  SetBool(Car(carId, "_vinyl") + std::to_string(vinylNo), available);
}
int Saver::CarCurVinylNoGet(int carId) { return Preferences::GetInt(Car(carId, "CurVinyl")); }
void Saver::CarCurVinylNoSet(int carId, int vinylNo) { Preferences::SetInt(Car(carId, "CurVinyl"), vinylNo); }
// Here the id ends the key, as in "carAvailable3", so Car() does not fit.
bool Saver::CarAvailableGet(int carId) { return GetBool("carAvailable" + std::to_string(carId)); }
void Saver::CarAvailableSet(int carId, bool available) { SetBool("carAvailable" + std::to_string(carId), available); }

Vector3 Saver::CarCustomColorBodyGet(int carId) { return ThumbGet(carId, "body", {-244, -48, 0}); }
void Saver::CarCustomColorBodySet(int carId, Vector2 p) { ThumbSet(carId, "body", p); }
Vector3 Saver::CarCustomColorWheelGet(int carId) { return ThumbGet(carId, "wheel", {-244, -48, 0}); }
void Saver::CarCustomColorWheelSet(int carId, Vector2 p) { ThumbSet(carId, "wheel", p); }
Vector3 Saver::CarCustomColorGlassGet(int carId) { return ThumbGet(carId, "glass", {244, -48, 0}); }
void Saver::CarCustomColorGlassSet(int carId, Vector2 p) { ThumbSet(carId, "glass", p); }

}  // namespace tg
