/*
 * Turns the game's event, user-property and crash calls into calls on the analytics service. A
 * static method first cleans its text through FixFormatting where the service limits it, then
 * hands a closure to Defer, which runs it now or places it in FirebaseManager's queue. The
 * closures own copies of their data, because they may run many frames after the caller has
 * returned. The component itself has one job: OnReady sets the user id and logs the app-open event
 * before that queue is drained.
 */
#include "services/FirebaseAnalyticsManager.h"

#include <algorithm>
#include <array>
#include <functional>

#include "engine/Log.h"
#include "services/FirebaseManager.h"

namespace tg {

ENGINE_DEFINE_TYPE(FirebaseAnalyticsManager)

const EnumInfo& EnumInfoOf(FormatType) {
  // Built once on first use; the numbers must match the values of FormatType in the header.
  static const EnumInfo info{"FormatType",
                             {{0, "EventName"}, {1, "EventParameterName"}, {2, "EventParameterValue"}, {3, "UserPropertyName"},
                              {4, "UserPropertyValue"}}};
  return info;
}

namespace {

// Compared with names that FixFormatting has already treated, so entries must be lower case with
// underscores: "Session Start" arrives here as "session_start" and matches.
constexpr std::array<std::string_view, 14> kReserved = {
    "app_clear_data", "app_uninstall",          "app_update",        "error",
    "first_open",     "first_visit",            "in_app_purchase",   "notification_dismiss",
    "notification_foreground", "notification_open", "notification_receive", "os_update",
    "session_start",  "user_engagement"};

// Decodes one UTF-8 character at `i`; an invalid or overlong sequence yields U+FFFD and one byte.
char32_t Decode(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The bounds test comes first, so a sequence cut off by the end of the text counts as invalid
  // instead of being read past the end.
  auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  auto at = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (c < 0x80) {
    ++i;
    return c;
  }
  // Lead bytes 0xC0 and 0xC1 could only spell values below 0x80, so the range starts at 0xC2.
  // Example: C3 89 gives (3 << 6) | 9 = 0xC9.
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    char32_t cp = (static_cast<char32_t>(c & 0x1F) << 6) | at(1);
    i += 2;
    return cp;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    char32_t cp = (static_cast<char32_t>(c & 0x0F) << 12) | (at(1) << 6) | at(2);
    // Three bytes must not spell a value that fits in two, nor a UTF-16 surrogate. A rejected
    // value falls through to the replacement at the end.
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
      i += 3;
      return cp;
    }
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t cp = (static_cast<char32_t>(c & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
    // Lead byte 0xF4 can still reach beyond 0x10FFFF, the last Unicode code point, so the upper
    // bound is tested on the result.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      i += 4;
      return cp;
    }
  }
  // Skipping a single byte lets the scan pick up again at the next one: E2 28 gives U+FFFD and
  // then "(", which is not swallowed.
  ++i;
  return 0xFFFD;
}

// Expects a valid code point, as Decode yields. Example: 0xFFFD becomes the three bytes EF BF BD.
void Encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Lower case without a locale: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic capitals.
char32_t ToLower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0x80) return c;
  // 0xD7 is the multiplication sign, which sits among the capitals but has no lower case.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x100 && c <= 0x137 && c % 2 == 0) return c + 1;
  // Here the capitals are the odd values: 0x141 becomes 0x142.
  if (c >= 0x139 && c <= 0x148 && c % 2 == 1) return c + 1;
  if (c >= 0x14A && c <= 0x177 && c % 2 == 0) return c + 1;
  // The lower-case partner of this letter lies back in Latin-1, so no fixed offset fits.
  if (c == 0x178) return 0xFF;
  if (c == 0x179 || c == 0x17B || c == 0x17D) return c + 1;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  // These Cyrillic capitals have their small letters 80 places up, not 32: 0x401 becomes 0x451.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

// False without a manager, which also switches the reserved-name test off.
bool DebugChecks() { return FirebaseManager::instance && FirebaseManager::instance->debugMode; }

sdk::AnalyticsService& Service() { return sdk::AnalyticsService::Current(); }

// Sends at once when the service is ready and its early calls are out; otherwise queues the same
// call (its arguments already normalised) behind them. Without a manager the call is dropped.
void Defer(std::function<void()> send) {
  // While the queue is still draining this is false, so a call made by a queued action joins the
  // end of the queue.
  if (FirebaseManager::CanSendNow()) {
    send();
    return;
  }
  if (FirebaseManager* manager = FirebaseManager::instance.get()) manager->AddToInitialiseQueue(std::move(send));
}

// Shared path of the events with one parameter. The views are turned into owned strings before
// Defer, since the caller's text may be gone when the closure runs.
void SendEvent(std::string_view rawCategory, std::string_view rawLabel, sdk::AnalyticsValue value) {
  std::string category = FirebaseAnalyticsManager::FixFormatting(rawCategory, FormatType::EventName);
  std::string label = FirebaseAnalyticsManager::FixFormatting(rawLabel, FormatType::EventParameterName);
  if (auto* text = std::get_if<std::string>(&value)) {
    *text = FirebaseAnalyticsManager::FixFormatting(*text, FormatType::EventParameterValue);
    // An empty text value drops the whole event; numbers skip this test.
    if (text->empty()) return;
  }
  if (category.empty() || label.empty()) return;
  Defer([category = std::move(category), label = std::move(label), value = std::move(value)] {
    // Tested when the call is sent, so the debugMode of that moment decides, not the one at the
    // time of logging.
    if (FirebaseAnalyticsManager::IsReservedName(category)) return;
    Service().LogEvent(category, {{label, value}});
  });
}

}  // namespace

std::size_t FirebaseAnalyticsManager::MaxLength(FormatType type) {
  switch (type) {
    case FormatType::EventName: return 40;
    case FormatType::EventParameterName: return 40;
    case FormatType::EventParameterValue: return 100;
    case FormatType::UserPropertyName: return 24;
    case FormatType::UserPropertyValue: return 36;
  }
  // Reached only by a number cast to FormatType that names none of its values; it gets the
  // smallest limit.
  return 24;
}

// The limit applies to the output, which can be longer than the input because an invalid byte
// grows to the three bytes of U+FFFD.
std::string FirebaseAnalyticsManager::CutUtf8(std::string_view text, std::size_t maxBytes) {
  std::string out;
  out.reserve(std::min(text.size(), maxBytes));
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (out.size() + 1 > maxBytes) break;
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::string one;
    Encode(Decode(text, i), one);
    // A character that does not fit ends the text: "aé" with a limit of 2 returns "a", since "é"
    // needs two bytes and only one is left.
    if (out.size() + one.size() > maxBytes) break;
    out += one;
  }
  return out;
}

std::string FirebaseAnalyticsManager::FixFormatting(std::string_view input, FormatType type) {
  if (input.empty()) return {};
  const std::size_t max = MaxLength(type);
  // Most names are plain ASCII: map the bytes that fit in place.
  std::string_view head = input.substr(0, std::min(input.size(), max));
  // Looking at the first `max` bytes is enough: each ASCII byte maps to one byte, so what follows
  // would be cut anyway.
  if (std::all_of(head.begin(), head.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
    std::string ascii(head);
    for (char& ch : ascii) {
      if (ch >= 'A' && ch <= 'Z')
        ch = static_cast<char>(ch + 32);
      else if (ch == ' ' || ch == '.' || ch == '(' || ch == ')')
        ch = '_';
    }
    return ascii;
  }
  std::string out;
  out.reserve(std::min(input.size(), max + 4));
  std::size_t i = 0;
  // The size is tested before a whole character is added, so the result can pass the limit by up
  // to three bytes; the cut below deals with that.
  while (i < input.size() && out.size() < max) {
    char32_t c;
    unsigned char b = static_cast<unsigned char>(input[i]);
    if (b < 0x80) {
      c = b >= 'A' && b <= 'Z' ? b + 32 : b;
      ++i;
    } else {
      c = ToLower(Decode(input, i));
    }
    if (c == ' ' || c == '.' || c == '(' || c == ')') c = '_';
    Encode(c, out);
  }
  // The text is valid UTF-8 by now; a last character that crosses the limit goes whole.
  if (out.size() > max) {
    // Steps back to the first byte of the crossing character. With a limit of 24, 23 letters and
    // "é" make 25 bytes; byte 24 is a continuation, so the cut moves to 23 and "é" goes.
    std::size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

bool FirebaseAnalyticsManager::IsReservedName(const std::string& name) {
  // With the checks off a reserved name counts as allowed and is sent on.
  if (!DebugChecks()) return false;
  if (std::find(kReserved.begin(), kReserved.end(), name) == kReserved.end()) return false;
  Debug::LogError(name + " is reserved for internal use and cannot be used as an event name!");
  return true;
}

void FirebaseAnalyticsManager::Awake() { FirebaseManager::OnFirebaseInitialised.Subscribe([this] { OnReady(); }, this); }

// The subscribed closure holds a bare `this`, so it must be gone before the object is.
void FirebaseAnalyticsManager::OnDestroy() { FirebaseManager::OnFirebaseInitialised.UnsubscribeOwner(this); }

void FirebaseAnalyticsManager::OnReady() {
  FirebaseManager::OnFirebaseInitialised.UnsubscribeOwner(this);
  FirebaseManager* manager = FirebaseManager::instance.get();
  // A copy of this component that the manager does not hold must not send the id and app-open a
  // second time.
  if (!manager || manager->analyticsManager() != this) return;
  // Part of the service's own start: the user id and app-open go before the queued calls.
  if (!IsReservedName(manager->persistantUserId())) Service().SetUserId(manager->persistantUserId());
  // Goes straight to the service: Defer would put it behind the early calls, as the queue is not
  // yet drained at this point.
  Service().LogEvent(sdk::kEventAppOpen, {});
}

void FirebaseAnalyticsManager::LogEvent(const std::string& c, const std::string& l, const std::string& v) { SendEvent(c, l, v); }
void FirebaseAnalyticsManager::LogEvent(const std::string& c, const std::string& l, std::int32_t v) {
  SendEvent(c, l, static_cast<std::int64_t>(v));
}
void FirebaseAnalyticsManager::LogEvent(const std::string& c, const std::string& l, std::int64_t v) { SendEvent(c, l, v); }
// Widening keeps the float's own rounding: 0.1f is sent as about 0.100000001.
void FirebaseAnalyticsManager::LogEvent(const std::string& c, const std::string& l, float v) {
  SendEvent(c, l, static_cast<double>(v));
}

void FirebaseAnalyticsManager::LogEvent(const std::string& eventName) {
  std::string name = FixFormatting(eventName, FormatType::EventName);
  if (name.empty()) return;
  Defer([name] {
    if (IsReservedName(name)) return;
    Service().LogEvent(name, {});
  });
}

void FirebaseAnalyticsManager::LogEvent(const std::string& eventCategory, const std::vector<sdk::AnalyticsParameter>& eventParameters) {
  std::string name = FixFormatting(eventCategory, FormatType::EventName);
  if (name.empty()) return;
  std::vector<sdk::AnalyticsParameter> params;
  for (const sdk::AnalyticsParameter& p : eventParameters) {
    sdk::AnalyticsParameter n{FixFormatting(p.name, FormatType::EventParameterName), p.value};
    if (auto* text = std::get_if<std::string>(&n.value)) *text = FixFormatting(*text, FormatType::EventParameterValue);
    // A parameter whose name is empty is left out and the event still goes. An empty text value is
    // kept here, unlike in the form with a single label.
    if (!n.name.empty()) params.push_back(std::move(n));
  }
  Defer([name, params = std::move(params)] {
    if (IsReservedName(name)) return;
    Service().LogEvent(name, params);
  });
}

void FirebaseAnalyticsManager::LogEvent(const std::string&, const std::string&) {
  Debug::LogError(
      "Obsolete! Firebase event logging requires an event category, an event name within category and a value within the "
      "event name!");
}

// The value is normalised as well as the name: "Level 5 (Hard)" is stored as "level_5__hard_".
// Either one being empty drops the call.
void FirebaseAnalyticsManager::SetUserProperty(const std::string& propertyName, const std::string& propertyValue) {
  std::string name = FixFormatting(propertyName, FormatType::UserPropertyName);
  std::string value = FixFormatting(propertyValue, FormatType::UserPropertyValue);
  if (name.empty() || value.empty()) return;
  Defer([name, value] {
    if (IsReservedName(name)) return;
    Service().SetUserProperty(name, value);
  });
}

// The message is passed on as it is, without a length limit or change of case.
void FirebaseAnalyticsManager::LogError(const std::string& errorMessage) {
  Defer([errorMessage] { Service().LogCrashLine(errorMessage); });
}

// The screen name is a parameter value, so it may take 100 bytes and needs no reserved-name test.
void FirebaseAnalyticsManager::LogScreen(const std::string& screenName) {
  std::string name = FixFormatting(screenName, FormatType::EventParameterValue);
  if (name.empty()) return;
  Defer([name] { Service().LogEvent(sdk::kEventScreenView, {{std::string(sdk::kParameterScreenName), name}}); });
}

// The id is not reformatted, as a change of case would make it another id. An early call is queued
// and so follows the id that OnReady sets.
void FirebaseAnalyticsManager::SetUserId(const std::string& userId) {
  if (userId.empty()) return;
  Defer([userId] {
    if (IsReservedName(userId)) return;
    Service().SetUserId(userId);
  });
}

void FirebaseAnalyticsManager::LogException(const std::string& exceptionMessage) {
  Defer([exceptionMessage] { Service().LogException(exceptionMessage); });
}

// The switch keeps its place in the queue, so calls made before it still reach the service first.
void FirebaseAnalyticsManager::SetAnalyticsEnabled(bool wantEnabled) {
  Defer([wantEnabled] { Service().SetAnalyticsCollectionEnabled(wantEnabled); });
}

void FirebaseAnalyticsManager::SetCrashlyticsEnabled(bool wantEnabled) {
  Defer([wantEnabled] { Service().SetCrashlyticsCollectionEnabled(wantEnabled); });
}

}  // namespace tg
