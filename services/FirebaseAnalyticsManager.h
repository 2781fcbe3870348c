#pragma once
// The only way the game sends anything to the analytics service. Every operation normalises its
// names and values to the service's limits, defers itself until the service is ready (through
// FirebaseManager's queue), drops reserved names while the checks run, and then sends.
//
// Text limits are counted in bytes of UTF-8; a text is never cut inside a character, and a byte
// that is not valid UTF-8 becomes U+FFFD, so the sink only ever holds valid UTF-8.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"
#include "engine/Reflection.h"
#include "sdk/analytics/AnalyticsService.h"

namespace tg {
using namespace engine;

enum class FormatType { EventName = 0, EventParameterName = 1, EventParameterValue = 2, UserPropertyName = 3, UserPropertyValue = 4 };
const EnumInfo& EnumInfoOf(FormatType);

class FirebaseAnalyticsManager final : public Behaviour {
  ENGINE_TYPE(FirebaseAnalyticsManager, Behaviour)

 public:
  void Awake() override;
  void OnDestroy() override;

  static void LogEvent(const std::string& eventCategory, const std::string& eventLabel, const std::string& eventValue);
  static void LogEvent(const std::string& eventCategory, const std::string& eventLabel, const char* eventValue) {
    LogEvent(eventCategory, eventLabel, std::string(eventValue));
  }
  static void LogEvent(const std::string& eventCategory, const std::string& eventLabel, std::int32_t eventValue);
  static void LogEvent(const std::string& eventCategory, const std::string& eventLabel, std::int64_t eventValue);
  static void LogEvent(const std::string& eventCategory, const std::string& eventLabel, float eventValue);
  static void LogEvent(const std::string& eventCategory, const std::string& eventLabel, double eventValue) {
    LogEvent(eventCategory, eventLabel, static_cast<float>(eventValue));
  }
  static void LogEvent(const std::string& eventName);
  static void LogEvent(const std::string& eventCategory, const std::vector<sdk::AnalyticsParameter>& eventParameters);
  /// Obsolete form without a parameter name: sends nothing and says so.
  static void LogEvent(const std::string& eventCategory, const std::string& eventValue);
  static void SetUserProperty(const std::string& propertyName, const std::string& propertyValue);
  static void LogError(const std::string& errorMessage);
  static void LogScreen(const std::string& screenName);
  static void SetUserId(const std::string& userId);
  static void LogException(const std::string& exceptionMessage);
  static void SetAnalyticsEnabled(bool wantEnabled);
  static void SetCrashlyticsEnabled(bool wantEnabled);

  /// Spaces become "_", the text is lower-cased (independent of any locale), ".", "(" and ")"
  /// become "_", and the result is cut to the type's limit.
  static std::string FixFormatting(std::string_view input, FormatType type);
  static std::size_t MaxLength(FormatType type);
  /// At most `maxBytes` bytes of `text`, never ending inside a UTF-8 character.
  static std::string CutUtf8(std::string_view text, std::size_t maxBytes);
  /// True (and the device error written) when the checks run and `name` is reserved.
  static bool IsReservedName(const std::string& name);

 private:
  void OnReady();
};

}  // namespace tg
