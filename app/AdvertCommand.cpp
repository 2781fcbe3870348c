/*
 * Runs one advert manager operation from a list of words: index 0 is the command, index 1 the
 * operation, and operands start at index 2. The operation name selects a table entry that holds a
 * usage text and a lambda. The usage text also gives the minimum operand count, checked before the
 * lambda indexes the list. Helpers that throw on malformed text convert the operands, and the
 * entry point turns that into an error message and false. A true result means the manager was
 * called, not that an advert loaded or appeared.
 */
#include "app/AdvertCommand.h"

#include <charconv>
#include <functional>
#include <map>
#include <optional>

#include "ads/AdMob_Manager.h"

namespace app {

namespace {
using tg::AdMob_Manager;
using Args = std::vector<std::string>;

// Carries the message from a converter or lambda to RunAdvertOperation. It does not derive from
// std::exception, so a handler for that type would miss it.
struct BadArgument {
  std::string message;
};

bool Bool(const std::string& s) {
  if (s == "true") return true;
  if (s == "false") return false;
  throw BadArgument{"expected true or false, got \"" + s + "\""};
}

// The whole text must be one decimal number with an optional minus: "12x", "+5" and the empty text
// are refused, and so is a value that does not fit an int.
int Int(const std::string& s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) throw BadArgument{"expected an integer, got \"" + s + "\""};
  return v;
}

// A size type by name (SMARTBANNER, BANNER, LEADERBOARD, MEDIUMRECTANGLE) or WIDTHxHEIGHT.
tg::AdSize Size(const std::string& s) {
  // A listed name that has no network size, such as NONE, falls through to the parse below and
  // ends in the error.
  if (auto type = tg::EnumInfoOf(tg::BannerSizeType{}).ValueOf(s))
    if (auto size = AdMob_Manager::SizeOf(static_cast<tg::BannerSizeType>(*type))) return *size;
  // Splits at the first lower-case x: "320x50" gives 320 and 50, while "320x" fails in Int on the
  // empty right half.
  auto x = s.find('x');
  if (x != std::string::npos) return tg::AdSize(Int(s.substr(0, x)), Int(s.substr(x + 1)));
  throw BadArgument{"expected a banner size (SMARTBANNER, BANNER, LEADERBOARD, MEDIUMRECTANGLE or WxH), got \"" + s +
                    "\""};
}

// Returns empty instead of throwing, because LoadBannerAd uses a failed match to recognise its X Y
// form.
std::optional<tg::AdPosition> Anchor(const std::string& s) {
  if (auto v = sdk::ads::EnumInfoOf(tg::AdPosition{}).ValueOf(s)) return static_cast<tg::AdPosition>(*v);
  return std::nullopt;
}

using Operation = std::function<void(AdMob_Manager&, const Args&)>;

// Built on the first call and kept. The usage text is more than help: Required counts its words,
// so a changed text changes the check, and a bracketed operand needs a matching size test in its
// lambda.
const std::map<std::string, std::pair<const char*, Operation>>& Operations() {
  // Arguments after the operation's name; the usage text lists them.
  static const std::map<std::string, std::pair<const char*, Operation>> ops = {
      {"LoadInterstitialAd",
       {"DISPLAY WAITSCREEN [REF]",
        [](AdMob_Manager& m, const Args& a) {
          if (a.size() > 4)
            m.LoadInterstitialAd(Bool(a[2]), Bool(a[3]), Int(a[4]));
          else
            m.LoadInterstitialAd(Bool(a[2]), Bool(a[3]));
        }}},
      {"ShowInterstitialAd",
       {"WAITSCREEN REF", [](AdMob_Manager& m, const Args& a) { m.ShowInterstitialAd(Bool(a[2]), Int(a[3])); }}},
      {"CancelInterstitialAd",
       {"[REF]",
        [](AdMob_Manager& m, const Args& a) {
          if (a.size() > 2)
            m.CancelInterstitialAd(Int(a[2]));
          else
            m.CancelInterstitialAd();
        }}},
      {"DestroyInterstitialAd",
       {"[REF]",
        [](AdMob_Manager& m, const Args& a) {
          if (a.size() > 2)
            m.DestroyInterstitialAd(Int(a[2]));
          else
            m.DestroyInterstitialAd();
        }}},
      {"LoadRewardAd",
       {"DISPLAY [REF]",
        [](AdMob_Manager& m, const Args& a) {
          if (a.size() > 3)
            m.LoadRewardAd(Bool(a[2]), Int(a[3]));
          else
            m.LoadRewardAd(Bool(a[2]));
        }}},
      {"ShowRewardAd", {"REF", [](AdMob_Manager& m, const Args& a) { m.ShowRewardAd(Int(a[2])); }}},
      {"DestroyRewardAd",
       {"[REF]",
        [](AdMob_Manager& m, const Args& a) {
          if (a.size() > 2)
            m.DestroyRewardAd(Int(a[2]));
          else
            m.DestroyRewardAd();
        }}},
      {"LoadRewardedInterstitialAd",
       {"DISPLAY REF", [](AdMob_Manager& m, const Args& a) { m.LoadRewardedInterstitialAd(Bool(a[2]), Int(a[3])); }}},
      {"ShowRewardedInterstitialAd",
       {"REF", [](AdMob_Manager& m, const Args& a) { m.ShowRewardedInterstitialAd(Int(a[2])); }}},
      {"DestroyRewardedInterstitialAd",
       {"[REF]",
        [](AdMob_Manager& m, const Args& a) {
          if (a.size() > 2)
            m.DestroyRewardedInterstitialAd(Int(a[2]));
          else
            m.DestroyRewardedInterstitialAd();
        }}},
      {"LoadBannerAd",
       {"SIZE ANCHOR DISPLAY REF | SIZE X Y DISPLAY REF",
        [](AdMob_Manager& m, const Args& a) {
          // The second operand picks the form. A misspelt anchor is therefore taken for an X
          // coordinate, and the error speaks of that form.
          if (auto anchor = Anchor(a[3])) {
            if (a.size() < 6) throw BadArgument{"usage: advert LoadBannerAd SIZE ANCHOR DISPLAY REF"};
            m.LoadBannerAd(Size(a[2]), *anchor, Bool(a[4]), Int(a[5]));
          } else {
            // The general check covers the words before the bar, four operands or six entries.
            // This form has five operands, so the seventh entry is checked here before a[6] is
            // read.
            if (a.size() < 7) throw BadArgument{"usage: advert LoadBannerAd SIZE X Y DISPLAY REF"};
            m.LoadBannerAd(Size(a[2]), Int(a[3]), Int(a[4]), Bool(a[5]), Int(a[6]));
          }
        }}},
      {"ShowBannerAd",
       {"[REF] FORCE",
        [](AdMob_Manager& m, const Args& a) {
          // The optional slot comes first, so the count decides what a[2] means: "true" alone is
          // the flag, while "1 true" is slot 1 and then the flag.
          if (a.size() > 3)
            m.ShowBannerAd(Int(a[2]), Bool(a[3]));
          else
            m.ShowBannerAd(Bool(a[2]));
        }}},
      {"HideBannerAd",
       {"[REF] OVERLAY",
        [](AdMob_Manager& m, const Args& a) {
          if (a.size() > 3)
            m.HideBannerAd(Int(a[2]), Bool(a[3]));
          else
            m.HideBannerAd(Bool(a[2]));
        }}},
      {"DestroyBannerAd",
       {"[REF] FORCE",
        [](AdMob_Manager& m, const Args& a) {
          if (a.size() > 3)
            m.DestroyBannerAd(Int(a[2]), Bool(a[3]));
          else
            m.DestroyBannerAd(Bool(a[2]));
        }}},
      {"SetActiveBannerRefId", {"REF", [](AdMob_Manager& m, const Args& a) { m.SetActiveBannerRefId(Int(a[2])); }}},
      {"SetPersonalisationGranted",
       {"BOOL", [](AdMob_Manager& m, const Args& a) { m.SetPersonalisationGranted(Bool(a[2])); }}},
      {"SetMatureUser", {"BOOL", [](AdMob_Manager& m, const Args& a) { m.SetMatureUser(Bool(a[2])); }}},
      {"SetAdsRemoved", {"BOOL", [](AdMob_Manager& m, const Args& a) { m.SetAdsRemoved(Bool(a[2])); }}},
      {"OpenAdInspector", {"", [](AdMob_Manager& m, const Args&) { m.OpenAdInspector(); }}},
      {"ShowMediationTestSuite", {"", [](AdMob_Manager& m, const Args&) { m.ShowMediationTestSuite(); }}},
  };
  return ops;
}

std::size_t Required(const char* usage) {
  // Every upper-case word outside brackets is one argument.
  std::size_t n = 0;
  bool optional = false, inWord = false;
  // Stops at the bar, so with two alternative forms the first alone sets the minimum.
  for (const char* c = usage; *c && *c != '|'; ++c) {
    if (*c == '[') optional = true;
    if (*c == ']') optional = false;
    bool letter = *c >= 'A' && *c <= 'Z';
    // A word counts at its first letter: "DISPLAY WAITSCREEN [REF]" gives 2, and an empty usage
    // gives 0.
    if (letter && !inWord && !optional) ++n;
    inWord = letter;
  }
  return n;
}
}  // namespace

bool RunAdvertOperation(const Args& args, std::string& error) {
  if (args.size() < 2) {
    error = "usage: advert OPERATION ARGS...";
    return false;
  }
  auto it = Operations().find(args[1]);
  if (it == Operations().end()) {
    error = "unknown advert manager operation \"" + args[1] + "\"";
    return false;
  }
  const auto& [usage, run] = it->second;
  // The 2 stands for the command and operation words, so a usage with two required operands needs
  // four entries. Surplus words past those a lambda reads are ignored.
  if (args.size() < 2 + Required(usage)) {
    error = "usage: advert " + args[1] + " " + usage;
    return false;
  }
  // Looked up after the usage check, so a mistyped command gets its own message even while no
  // manager exists.
  AdMob_Manager* manager = AdMob_Manager::instance.get();
  if (!manager) {
    error = "no advert manager is alive";
    return false;
  }
  try {
    // Operands are converted before the manager's method is entered, so a BadArgument from them
    // leaves the manager unchanged. Other exception types pass through to the caller.
    run(*manager, args);
  } catch (const BadArgument& bad) {
    error = bad.message;
    return false;
  }
  return true;
}

}  // namespace app
