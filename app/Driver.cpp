#include "app/Driver.h"

#include <charconv>
#include <cmath>
#include <istream>
#include <ostream>

#include <fmt/format.h>

#include "app/AdvertCommand.h"
#include "app/Inspector.h"
#include "content/Content.h"
#include "engine/Application.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Application.h"
#include "engine/Scene.h"
#include "engine/persist/Preferences.h"
#include "engine/persist/SaveFile.h"
#include "engine/ui/UIButton.h"
#include "engine/ui/UIInput.h"
#include "engine/ui/UILabel.h"
#include "engine/ui/UIProgressBar.h"
#include "engine/ui/UISprite.h"
#include "engine/ui/UIToggle.h"
#include "sdk/ads/SimulatedNetwork.h"
#include "sdk/analytics/AnalyticsService.h"
#include "sdk/native/DesktopPlugin.h"
#include "sdk/native/NativePlugin.h"

namespace app {

using namespace engine;

namespace {

using Args = std::vector<std::string>;

// Reads the whole string as a number or throws, so "12x", " 5" and "" are refused instead of being
// read in part. from_chars ignores the locale, so the decimal sign is always a point. It also
// accepts "inf" and "nan", so a caller that cannot work with those has to test for them itself.
double Number(const std::string& s, const char* what) {
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
    throw std::invalid_argument(fmt::format("{} \"{}\" is not a number", what, s));
  return v;
}

// As strict as Number: "3.0" is refused because parsing stops at the point, and 4294967296 because
// it does not fit an int.
int Integer(const std::string& s, const char* what) {
  int v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
    throw std::invalid_argument(fmt::format("{} \"{}\" is not an integer", what, s));
  return v;
}

// Takes exactly these two words; "1", "yes" or "True" throw, which ends the script instead of
// quietly counting as false.
bool Boolean(const std::string& s) {
  if (s == "true") return true;
  if (s == "false") return false;
  throw std::invalid_argument(fmt::format("\"{}\" is not true or false", s));
}

// Turns a stored value into the form that Matches and Format work on, so that saves, preferences
// and live fields are compared and printed in one way. The type held by the variant picks the
// branch at compile time.
Inspected FromSave(const SaveValue& v) {
  Inspected out;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, int32_t>) {
          out.kind = Inspected::Kind::Int;
          out.integer = x;
        } else if constexpr (std::is_same_v<T, bool>) {
          out.kind = Inspected::Kind::Bool;
          out.boolean = x;
        } else if constexpr (std::is_same_v<T, float>) {
          out.kind = Inspected::Kind::Float;
          out.number = x;
        } else if constexpr (std::is_same_v<T, std::string>) {
          out.kind = Inspected::Kind::String;
          out.text = x;
        } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
          out.kind = Inspected::Kind::Array;
          for (bool b : x) {
            Inspected e;
            e.kind = Inspected::Kind::Bool;
            e.boolean = b;
            out.elements.push_back(e);
          }
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          out.kind = Inspected::Kind::Array;
          for (float f : x) {
            Inspected e;
            e.kind = Inspected::Kind::Float;
            e.number = f;
            out.elements.push_back(e);
          }
        } else {
          // What remains is the transform. Only its position is carried over, as three numbers, so
          // a script can check where something was saved but not which way it faced.
          out.kind = Inspected::Kind::Numbers;
          out.numbers = {x.position.x, x.position.y, x.position.z};
        }
      },
      v);
  return out;
}

// The preference counterpart of FromSave. The last branch relies on PrefValue holding nothing but
// an int, a float or a string; std::get would throw on another type.
Inspected FromPref(const PrefValue& v) {
  Inspected out;
  if (auto* i = std::get_if<int32_t>(&v)) {
    out.kind = Inspected::Kind::Int;
    out.integer = *i;
  } else if (auto* f = std::get_if<float>(&v)) {
    out.kind = Inspected::Kind::Float;
    out.number = *f;
  } else {
    out.kind = Inspected::Kind::String;
    out.text = std::get<std::string>(v);
  }
  return out;
}

/// A touch screen tracks at most this many fingers.
constexpr int kMaxTouches = 10;

/// "#K": the K-th unnamed value of a save file, counting from 1.
std::size_t Ordinal(const std::string& name) {
  // Drops the leading "#", which callers have already checked for. "#3" gives 3, while "#", "#0",
  // "#-1" and "#2x" throw.
  const std::string digits = name.substr(1);
  std::size_t k = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), k);
  if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || k == 0)
    throw std::invalid_argument(fmt::format("\"{}\" is no unnamed value: those are #1, #2, ...", name));
  return k;
}

/// Sets the K-th unnamed value (or appends it as the next one), keeping every other value.
void SetUnnamed(const std::string& file, const std::string& name, SaveValue value) {
  // Works by reading the unnamed values into memory, changing one and writing the list back in
  // order, since a value is known only by its place.
  const std::size_t k = Ordinal(name);
  // A load error matters only when the file exists. A missing file counts as one with no values,
  // so setting "#1" creates it.
  SaveFileReader reader = SaveFileReader::Open(file);
  if (!reader.loadError().empty() && SaveFile::Exists(file))
    throw std::invalid_argument(fmt::format("{}: {}", file, reader.loadError()));
  std::vector<SaveValue> values;
  // The reader is not asked for a count: the loop reads 1, 2, 3 and so on until ReadUnnamed
  // throws, and that exception is the normal way out.
  for (std::size_t i = 1;; ++i) {
    try {
      values.push_back(reader.ReadUnnamed(i));
    } catch (const SaveFileError&) {
      break;
    }
  }
  // Allows no gaps. With two values in the file, "#1" and "#2" replace, "#3" appends and "#4" is
  // refused, because there would be nothing to write in third place.
  if (k > values.size() + 1)
    throw std::invalid_argument(fmt::format("{} holds {} unnamed values, so {} cannot be set", file, values.size(), name));
  if (k == values.size() + 1)
    values.push_back(std::move(value));
  else
    values[k - 1] = std::move(value);
  SaveFileWriter w = SaveFileWriter::Open(file);
  for (SaveValue& v : values) w.WriteUnnamed(std::move(v));
  w.Commit();
}

// Lines the SDK stand-ins recorded in this run (the launch included: the driver launches the app
// as the first step of a script).
std::vector<std::string> AnalyticsLines() {
  // Only the local service keeps records. With another service current the cast gives null and the
  // list is empty, so an analytics expectation fails instead of crashing.
  if (auto* local = dynamic_cast<sdk::LocalAnalyticsService*>(&sdk::AnalyticsService::Current())) return local->records();
  return {};
}

// Plain, case-sensitive substring search. An empty needle matches as soon as there is one line,
// and an empty list never matches.
bool AnyContains(const std::vector<std::string>& lines, const std::string& needle) {
  for (const std::string& l : lines)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

// Throws SaveFileError when the value cannot be read; Expect and Print both catch it, so that a
// script can also check for or show a failed read. "#2" reads by place, while a lone "#" is looked
// up as an ordinary name.
Inspected ReadSave(const std::string& file, const std::string& name) {
  SaveFileReader reader = SaveFileReader::Open(file);
  if (name.size() > 1 && name[0] == '#') return FromSave(reader.ReadUnnamed(Ordinal(name)));
  return FromSave(reader.Read(name));
}

}  // namespace

// Splits a line at spaces, tabs and carriage returns. Quotes keep blanks inside one argument and
// allow the escapes \n, \" and \\, so tap "Play \"Now\"" gives the two arguments tap and Play
// "Now". A pair of quotes with nothing between them gives an empty argument. On an error it
// returns false, and out holds just the arguments finished before it.
bool ScriptDriver::Tokenize(const std::string& line, std::vector<std::string>& out, std::string& error) {
  out.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    // A quote opens a quoted argument only at the start of one: in a"b it is an ordinary
    // character. The closing quote ends the argument even with no blank after it, so "a"b gives
    // two arguments.
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash that is the last character of the line has nothing to escape and is kept as
        // it is; the argument then fails as unterminated.
        if (c == '\\' && i < line.size()) {
          char e = line[i++];
          if (e == 'n')
            arg += '\n';
          else if (e == '"' || e == '\\')
            arg += e;
          else {
            error = fmt::format("unknown escape \\{}", e);
            return false;
          }
        } else {
          arg += c;
        }
      }
      if (!closed) {
        error = "unterminated quote";
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') arg += line[i++];
    }
    out.push_back(std::move(arg));
  }
  return true;
}

// Fills the command table. Many handlers capture this, so they are valid only while the driver
// stays at the same address; a copied or moved driver would still call into the old one.
ScriptDriver::ScriptDriver(App& app, std::ostream& out) : app_(app), out_(out) {
  // The count n includes the command word itself, so "frames N" needs 2. Handlers call this before
  // they index the arguments, and surplus arguments are ignored. It is captured by value because
  // the handlers outlive the constructor.
  auto need = [](const std::vector<std::string>& a, std::size_t n, const char* usage) {
    if (a.size() < n) throw ScriptError{fmt::format("usage: {}", usage)};
  };
  commands_["frames"] = [this, need](const Args& a) {
    need(a, 2, "frames N");
    app_.RunFrames(Integer(a[1], "frame count"));
  };
  commands_["wait"] = [this, need](const Args& a) {
    need(a, 2, "wait S");
    const double seconds = Number(a[1], "seconds");
    // Number lets "inf" and "nan" through. An infinite target would never be reached, and the loop
    // below would run for good.
    if (!std::isfinite(seconds) || seconds < 0) throw ScriptError{"wait needs a finite number of seconds, 0 or more"};
    // The target is fixed once, so the rounding of single frames does not add up over the wait.
    // The small slack in the loop absorbs floating-point error: ten steps of 0.1 add up to
    // 0.9999999999999999, and without it a wait of 1 second would run an eleventh frame.
    double target = app_.elapsed() + seconds;
    while (app_.elapsed() + 1e-9 < target) app_.Frame();
  };
  commands_["step"] = [this, need](const Args& a) {
    need(a, 2, "step S");
    double s = Number(a[1], "step");
    // The finite test is needed next to the sign test, because "inf" passes for a positive number
    // and comparing "nan" with 0 is false.
    if (!std::isfinite(s) || s <= 0) throw ScriptError{"step must be a finite positive number of seconds"};
    app_.SetStep(s);
  };
  commands_["scene"] = [this, need](const Args& a) {
    need(a, 2, "scene N");
    if (!app_.LoadScene(Integer(a[1], "scene"))) throw ScriptError{"scene " + a[1] + " did not load"};
  };
  commands_["touches"] = [this, need](const Args& a) {
    need(a, 2, "touches N");
    const int n = Integer(a[1], "touch count");
    if (n < 0 || n > kMaxTouches) throw ScriptError{fmt::format("a touch count is 0 to {}", kMaxTouches)};
    // Stays in force for later tap and press commands until the next touches command; drag and
    // release do not use it.
    touches_ = n;
  };
  commands_["tap"] = [this, need](const Args& a) {
    need(a, 2, "tap NAME");
    GameObject* go = Target(a[1]);
    // A player cannot touch what is not shown, so an inactive target ends the script instead of
    // being tapped anyway.
    if (!go->activeInHierarchy()) throw ScriptError{"\"" + a[1] + "\" is inactive"};
    // A button has two switches, its own isEnabled and the component's enabled, and either one
    // turned off refuses the tap. A target without a UIButton passes, since other objects can take
    // taps as well.
    if (auto* b = go->GetComponent<UIButton>(); b && (!b->isEnabled || !b->enabled()))
      throw ScriptError{"\"" + a[1] + "\" is a disabled button"};
    UIInput::Of(app_.engine())->Tap(*go, touches_);
    // Runs one frame after handing over the input, so that the app has had a turn before the next
    // script line looks at the result. press, release and drag do the same.
    app_.Frame();
  };
  commands_["press"] = [this, need](const Args& a) {
    need(a, 2, "press NAME");
    GameObject* go = Target(a[1]);
    if (!go->activeInHierarchy()) throw ScriptError{"\"" + a[1] + "\" is inactive"};
    UIInput::Of(app_.engine())->Press(*go, touches_);
    app_.Frame();
  };
  commands_["release"] = [this, need](const Args& a) {
    need(a, 2, "release NAME");
    // Does not ask whether the target is active, so an object that was hidden while held down can
    // still be sent its release.
    UIInput::Of(app_.engine())->Release(*Target(a[1]));
    app_.Frame();
  };
  commands_["drag"] = [this, need](const Args& a) {
    need(a, 4, "drag NAME DX DY");
    GameObject* go = Target(a[1]);
    if (!go->activeInHierarchy()) throw ScriptError{"\"" + a[1] + "\" is inactive"};
    UIInput::Of(app_.engine())->Drag(
        *go, {static_cast<float>(Number(a[2], "DX")), static_cast<float>(Number(a[3], "DY"))});
    app_.Frame();
  };
  commands_["key"] = [this, need](const Args& a) {
    need(a, 2, "key back");
    if (a[1] != "back") throw ScriptError{"unknown key \"" + a[1] + "\""};
    // Only queues the key and runs no frame, unlike tap; a frames or wait line has to follow
    // before its effect can be checked.
    app_.engine().input().QueueKeyPress(kBackKey);
  };
  commands_["keyboard"] = [this, need](const Args& a) {
    need(a, 2, "keyboard \"TEXT\"");
    if (!app_.engine().input().FinishKeyboard(a[1])) throw ScriptError{"no on-screen keyboard is open"};
  };
  commands_["keyboard-cancel"] = [this](const Args&) {
    if (!app_.engine().input().CancelKeyboard()) throw ScriptError{"no on-screen keyboard is open"};
  };
  commands_["slider"] = [this, need](const Args& a) {
    need(a, 3, "slider NAME V");
    auto* bar = Target(a[1])->GetComponent<UIProgressBar>();
    if (!bar) throw ScriptError{"\"" + a[1] + "\" has no slider"};
    bar->SetValue(static_cast<float>(Number(a[2], "value")), true);
  };
  commands_["toggle"] = [this, need](const Args& a) {
    need(a, 3, "toggle NAME true|false");
    auto* t = Target(a[1])->GetComponent<UIToggle>();
    if (!t) throw ScriptError{"\"" + a[1] + "\" has no check box"};
    t->SetValue(Boolean(a[2]), true);
  };
  commands_["app"] = [this, need](const Args& a) {
    need(a, 2, "app pause|resume|blur|focus");
    static const std::map<std::string, Engine::AppEvent> kEvents = {{"pause", Engine::AppEvent::Pause},
                                                                   {"resume", Engine::AppEvent::Resume},
                                                                   {"blur", Engine::AppEvent::Blur},
                                                                   {"focus", Engine::AppEvent::Focus}};
    auto it = kEvents.find(a[1]);
    if (it == kEvents.end()) throw ScriptError{"unknown app event \"" + a[1] + "\""};
    app_.engine().PostAppEvent(it->second);
  };
  commands_["teleport"] = [this, need](const Args& a) {
    // Three arguments are enough to read a[2], which tells the two forms apart; each form then
    // checks its own count.
    need(a, 3, "teleport NAME X Y Z [HEADING] | teleport NAME to OTHER");
    GameObject* go = Target(a[1]);
    Vector3 position;
    Quaternion rotation;
    if (a[2] == "to") {
      need(a, 4, "teleport NAME to OTHER");
      Transform& other = Target(a[3])->transform();
      position = other.position();
      // Takes over only the heading of the other object, so the moved one stands upright even
      // where the other is tilted.
      rotation = AngleAxis(Heading(other.rotation()), Vec3::up);
    } else {
      need(a, 5, "teleport NAME X Y Z [HEADING]");
      position = {static_cast<float>(Number(a[2], "X")), static_cast<float>(Number(a[3], "Y")),
                  static_cast<float>(Number(a[4], "Z"))};
      // Without a HEADING the object keeps its full rotation, tilt included; with one, it is set
      // upright and turned to that heading.
      rotation = a.size() > 5 ? AngleAxis(static_cast<float>(Number(a[5], "heading")), Vec3::up)
                              : go->transform().rotation();
    }
    content::Teleport(*go, position, rotation);
  };
  commands_["drive"] = [this, need](const Args& a) {
    need(a, 3, "drive THROTTLE STEER");
    std::string error;
    // Drive reports a refusal through its return value and the error text, which becomes the
    // message that ends the script.
    if (!content::Drive(app_.engine(), static_cast<float>(Number(a[1], "throttle")),
                        static_cast<float>(Number(a[2], "steer")), error))
      throw ScriptError{error};
  };
  commands_["set"] = [need](const Args& a) {
    need(a, 2, "set pref ... | set save ...");
    if (a[1] == "pref") {
      need(a, 5, "set pref KEY int|float|string V");
      if (a[3] == "int")
        Preferences::SetInt(a[2], Integer(a[4], "value"));
      else if (a[3] == "float")
        Preferences::SetFloat(a[2], static_cast<float>(Number(a[4], "value")));
      else if (a[3] == "string")
        Preferences::SetString(a[2], a[4]);
      else
        throw ScriptError{"unknown preference type \"" + a[3] + "\""};
      // Saves at once, so that a write error is reported on the line that caused it.
      if (!Preferences::Save()) throw ScriptError{"the preferences could not be saved"};
    } else if (a[1] == "save") {
      need(a, 6, "set save FILE NAME int|float|bool|string|transform V");
      SaveValue value;
      if (a[4] == "int") {
        value = Integer(a[5], "value");
      } else if (a[4] == "float") {
        value = static_cast<float>(Number(a[5], "value"));
      } else if (a[4] == "bool") {
        value = Boolean(a[5]);
      } else if (a[4] == "string") {
        value = a[5];
      } else if (a[4] == "transform") {
        // The transform arrives as one quoted argument and is split a second time here: "1 0 2 90"
        // puts the position at (1, 0, 2) and the heading at 90. Without the quotes, a[5] would
        // hold only the X and the count below would refuse it.
        std::vector<std::string> parts;
        std::string err;
        Tokenize(a[5], parts, err);
        if (parts.size() != 4) throw ScriptError{"a transform is \"X Y Z HEADING\""};
        TransformData t;
        t.position = {static_cast<float>(Number(parts[0], "X")), static_cast<float>(Number(parts[1], "Y")),
                      static_cast<float>(Number(parts[2], "Z"))};
        t.rotation = AngleAxis(static_cast<float>(Number(parts[3], "heading")), Vec3::up);
        value = t;
      } else {
        throw ScriptError{"unknown save type \"" + a[4] + "\""};
      }
      // A name starting with "#" addresses a value by its place and goes through SetUnnamed, which
      // rewrites the list; other names are written by key below.
      if (a[3].starts_with("#")) return SetUnnamed(a[2], a[3], std::move(value));
      SaveFileWriter w = SaveFileWriter::Open(a[2]);
      w.Write(a[3], value);
      w.Commit();
    } else {
      throw ScriptError{"unknown set target \"" + a[1] + "\""};
    }
  };
  commands_["delete"] = [need](const Args& a) {
    need(a, 3, "delete pref KEY");
    if (a[1] != "pref") throw ScriptError{"unknown delete target \"" + a[1] + "\""};
    Preferences::DeleteKey(a[2]);
    if (!Preferences::Save()) throw ScriptError{"the preferences could not be saved"};
  };
  commands_["network"] = [need](const Args& a) {
    need(a, 2, "network on|off");
    if (a[1] != "on" && a[1] != "off") throw ScriptError{"network takes on or off, not \"" + a[1] + "\""};
    // "on" always means a local network, so a script cannot put the app on a mobile data
    // connection with this command.
    Application::SetInternetReachability(a[1] == "on" ? NetworkReachability::ViaLocalArea
                                                      : NetworkReachability::NotReachable);
  };
  commands_["device"] = [need](const Args& a) {
    need(a, 3, "device packages \"P1 P2 ...\" | device plugin on|off");
    if (a[1] == "packages") {
      // The list comes as one quoted argument, split here at the blanks, and is handed over as a
      // whole rather than package by package.
      std::vector<std::string> packages;
      std::string error;
      Tokenize(a[2], packages, error);
      sdk::DesktopPlugin::SetInstalledPackages(std::move(packages));
    } else if (a[1] == "plugin") {
      if (a[2] != "on" && a[2] != "off") throw ScriptError{"usage: device plugin on|off"};
      sdk::NativeRuntime::SetPresent(a[2] == "on");
    } else {
      throw ScriptError{"unknown device setting \"" + a[1] + "\""};
    }
  };
  commands_["advert"] = [](const Args& a) {
    std::string error;
    // Passes on the whole argument list, the command word included, and turns a refusal into a
    // script error with the text it was given.
    if (!RunAdvertOperation(a, error)) throw ScriptError{error};
  };
  commands_["ads"] = [need](const Args& a) {
    need(a, 2, "ads fill FORMAT yes|no | ads delay S | ads fail-show FORMAT | ads watch | ads close");
    using sdk::ads::SimulatedNetwork;
    // FORMAT, or every format for "all".
    auto formats = [](const std::string& name) {
      std::vector<sdk::ads::AdFormat> out;
      // "all" is spelt out as a list because the setters for fill and failed shows take one format
      // at a time; a format added to the network has to be added here too, or "all" would leave it
      // out.
      if (name == "all") {
        out = {sdk::ads::AdFormat::Interstitial, sdk::ads::AdFormat::Rewarded,
               sdk::ads::AdFormat::RewardedInterstitial, sdk::ads::AdFormat::Banner};
      } else if (auto f = sdk::ads::ParseFormat(name)) {
        out.push_back(*f);
      } else {
        throw ScriptError{"unknown advert format \"" + name +
                          "\" (interstitial, rewarded, rewardedinterstitial, banner, all)"};
      }
      return out;
    };
    if (a[1] == "fill") {
      need(a, 4, "ads fill FORMAT yes|no");
      if (a[3] != "yes" && a[3] != "no") throw ScriptError{"usage: ads fill FORMAT yes|no"};
      for (auto f : formats(a[2])) SimulatedNetwork::SetFill(f, a[3] == "yes");
    } else if (a[1] == "delay") {
      need(a, 3, "ads delay S");
      double seconds = Number(a[2], "delay");
      if (seconds < 0) throw ScriptError{"the delay must be 0 or more seconds"};
      SimulatedNetwork::SetLoadDelay(seconds);
    } else if (a[1] == "fail-show") {
      need(a, 3, "ads fail-show FORMAT");
      for (auto f : formats(a[2])) SimulatedNetwork::FailNextShow(f);
    } else if (a[1] == "watch" || a[1] == "close") {
      // Both calls return false when they had nothing to act on, which ends the script, since the
      // lines after it would rest on an advert that never opened.
      if (!(a[1] == "watch" ? SimulatedNetwork::Watch() : SimulatedNetwork::Close()))
        throw ScriptError{"no full-screen advert is on screen"};
    } else {
      throw ScriptError{"unknown ads command \"" + a[1] + "\""};
    }
  };
  commands_["expect"] = [this](const Args& a) { Expect(a); };
  commands_["print"] = [this](const Args& a) { Print(a); };
  commands_["dump"] = [this](const Args&) { out_ << DumpTree(app_.engine()); };
}

// Gives null both for a name that does not resolve and for one that resolves to no object, for
// checks where absence is a valid answer.
GameObject* ScriptDriver::TargetOrNull(const std::string& name) const {
  Resolved r = ResolveName(app_.engine(), name);
  return r.ok() ? r.object : nullptr;
}

// Never returns null: it throws in both cases where TargetOrNull gives null, so handlers use the
// result without a test.
GameObject* ScriptDriver::Target(const std::string& name) const {
  Resolved r = ResolveName(app_.engine(), name);
  if (!r.ok()) throw ScriptError{r.error};
  if (!r.object) throw ScriptError{"\"" + name + "\" names no object"};
  return r.object;
}

// Records one expectation and throws nothing, so the checks after a failed one still run and a
// single run can show several failures. Only the failure line spells out the command and the two
// values.
void ScriptDriver::Check(bool ok, const std::string& command, const std::string& expected, const std::string& got) {
  if (ok) {
    ++passed_;
    out_ << "ok " << line_ << "\n";
  } else {
    ++failed_;
    out_ << "FAIL " << line_ << ": " << command << ": expected " << expected << ", got " << got << "\n";
  }
}

void ScriptDriver::Expect(const std::vector<std::string>& a) {
  // Three arguments is the least a form takes, such as "expect quit true"; forms with more ask for
  // them through need before reading further.
  if (a.size() < 3) throw ScriptError{"usage: expect WHAT NAME VALUE"};
  const std::string& what = a[1];
  auto need = [&](std::size_t n) {
    if (a.size() < n) throw ScriptError{"usage: expect " + what + " ..."};
  };
  auto compare = [&](const Inspected& got, const std::string& expected) {
    Check(Matches(got, expected), text_, expected, Format(got));
  };
  // Wraps a plain string so that label texts and sprite names go through the same Matches and
  // Format as other values.
  auto textOf = [](std::string s) {
    Inspected v;
    v.kind = Inspected::Kind::String;
    v.text = std::move(s);
    return v;
  };
  if (what == "text") {
    need(4);
    auto* label = Target(a[2])->GetComponent<UILabel>();
    if (!label) throw ScriptError{"\"" + a[2] + "\" has no label"};
    compare(textOf(label->text), a[3]);
  } else if (what == "sprite") {
    need(4);
    auto* sprite = Target(a[2])->GetComponent<UISprite>();
    if (!sprite) throw ScriptError{"\"" + a[2] + "\" has no sprite"};
    compare(textOf(sprite->spriteName), a[3]);
  } else if (what == "active") {
    need(4);
    GameObject* go = TargetOrNull(a[2]);
    bool expected = Boolean(a[3]);
    // An object that cannot be found counts as inactive, so "expect active NAME false" holds both
    // for a hidden object and for a destroyed one.
    bool got = go && go->activeInHierarchy();
    Check(got == expected, text_, a[3], got ? "true" : "false");
  } else if (what == "enabled") {
    need(4);
    Resolved r = ResolveName(app_.engine(), a[2]);
    if (!r.ok()) throw ScriptError{r.error};
    bool expected = Boolean(a[3]);
    bool got = false;
    // The order decides what is asked. A name that points at a behaviour other than a button asks
    // that behaviour. Otherwise a button on the object answers, and counts as enabled only when
    // both of its switches are on, as for tap. Failing that, the behaviour found with the name
    // answers, which covers the name of a field.
    if (auto* b = dynamic_cast<Behaviour*>(r.component); b && !dynamic_cast<UIButton*>(b) && !r.isField) {
      got = b->enabled();
    } else if (auto* button = r.object ? r.object->GetComponent<UIButton>() : nullptr) {
      got = button->isEnabled && button->enabled();
    } else if (auto* b2 = dynamic_cast<Behaviour*>(r.component)) {
      got = b2->enabled();
    } else {
      throw ScriptError{"\"" + a[2] + "\" is neither a button nor a behaviour"};
    }
    Check(got == expected, text_, a[3], got ? "true" : "false");
  } else if (what == "value") {
    need(4);
    GameObject* go = Target(a[2]);
    Inspected v;
    if (auto* bar = go->GetComponent<UIProgressBar>()) {
      v.kind = Inspected::Kind::Float;
      v.number = bar->value;
    } else if (auto* t = go->GetComponent<UIToggle>()) {
      v.kind = Inspected::Kind::Bool;
      v.boolean = t->value;
    } else {
      throw ScriptError{"\"" + a[2] + "\" has no slider, check box or progress bar"};
    }
    compare(v, a[3]);
  } else if (what == "field") {
    need(4);
    Resolved r = ResolveName(app_.engine(), a[2]);
    if (!r.ok()) throw ScriptError{r.error};
    if (!r.isField) throw ScriptError{"\"" + a[2] + "\" is not a field"};
    compare(r.value, a[3]);
  } else if (what == "timescale") {
    Inspected v;
    v.kind = Inspected::Kind::Float;
    v.number = app_.engine().time().timeScale;
    compare(v, a[2]);
  } else if (what == "pref") {
    need(4);
    std::optional<PrefValue> p = Preferences::Get(a[2]);
    // Handles the cases with no value to compare: "absent" holds only when the key is missing, and
    // a missing key fails against a real value with "absent" shown as what was found.
    if (a[3] == "absent" || !p)
      Check(!p && a[3] == "absent", text_, a[3], p ? Format(FromPref(*p)) : "absent");
    else
      compare(FromPref(*p), a[3]);
  } else if (what == "save") {
    need(5);
    try {
      compare(ReadSave(a[2], a[3]), a[4]);
    } catch (const SaveFileError& e) {
      // A value that cannot be read is a failed check, not a script error, so the lines after it
      // still run.
      Check(false, text_, a[4], std::string("error: ") + e.what());
    }
  } else if (what == "position") {
    need(6);
    Vector3 p = Target(a[2])->transform().position();
    Inspected v;
    v.kind = Inspected::Kind::Numbers;
    v.numbers = {p.x, p.y, p.z};
    // Joins the three coordinates into one text, because Matches compares a list of numbers with a
    // single expected string.
    compare(v, a[3] + " " + a[4] + " " + a[5]);
  } else if (what == "quit") {
    bool expected = Boolean(a[2]);
    bool got = Application::quitRequested();
    Check(got == expected, text_, a[2], got ? "true" : "false");
  } else if (what == "log") {
    // Searches from the mark that Run set, so lines logged before the script started cannot
    // satisfy the check.
    bool got = DeviceLog().Contains(a[2], logMark_);
    Check(got, text_, "a log line containing \"" + a[2] + "\"", "none");
  } else if (what == "opened" || what == "toast" || what == "bridge" || what == "analytics") {
    std::vector<std::string> lines = what == "opened"   ? Application::openedURLs()
                                     : what == "toast"  ? sdk::NativeRuntime::toasts()
                                     : what == "bridge" ? sdk::NativeRuntime::calls()
                                                        : AnalyticsLines();
    static const std::map<std::string, std::string> kWhat = {{"opened", "an opened address"},
                                                             {"toast", "a toast"},
                                                             {"bridge", "a bridge call"},
                                                             {"analytics", "an analytics record"}};
    Check(AnyContains(lines, a[2]), text_, kWhat.at(what) + " containing \"" + a[2] + "\"", "none");
  } else if (what == "ads") {
    ExpectAds(a);
  } else {
    throw ScriptError{"unknown expectation \"" + what + "\""};
  }
}

// Tells its forms apart by the number of arguments first: with three, the last is always a text to
// look for, even if it is a word like "screen". An empty optional stands for all formats.
void ScriptDriver::ExpectAds(const std::vector<std::string>& a) {
  using sdk::ads::SimulatedNetwork;
  auto format = [](const std::string& name) -> std::optional<sdk::ads::AdFormat> {
    if (name == "all") return std::nullopt;
    if (auto f = sdk::ads::ParseFormat(name)) return f;
    throw ScriptError{"unknown advert format \"" + name + "\""};
  };
  if (a.size() == 3) {
    Check(AnyContains(SimulatedNetwork::Lines(), a[2]), text_, "an advert network record containing \"" + a[2] + "\"",
          "none");
  } else if (a.size() == 5 && (a[2] == "requests" || a[2] == "shows")) {
    std::optional<sdk::ads::AdFormat> f = format(a[3]);
    int expected = Integer(a[4], "count");
    std::size_t got = 0;
    if (a[2] == "requests") {
      got = SimulatedNetwork::RequestCount(f);
    } else {
      // The list of shows holds other kinds of record too, so only those marked "show" are
      // counted.
      for (const auto& s : SimulatedNetwork::Shows())
        if ((!f || s.format == *f) && s.what == "show") ++got;
    }
    Check(static_cast<long>(got) == expected, text_, a[4], std::to_string(got));
  } else if (a.size() == 4 && a[2] == "screen") {
    std::optional<sdk::ads::AdFormat> on = SimulatedNetwork::OnScreen();
    std::string got = on ? sdk::ads::FormatName(*on) : "none";
    // Called only for its exception: a misspelt format ends the script as a mistake in it instead
    // of counting as a failed check.
    if (a[3] != "none") format(a[3]);
    Check(got == a[3], text_, a[3], got);
  } else if (a.size() == 4 && a[2] == "banner") {
    std::vector<std::string> lines;
    bool anyOnScreen = false;
    // Collects the lines of all banner views, on screen or not. A text check can therefore match a
    // view that is not showing, while "none" asks only whether one is on screen.
    for (const auto& b : SimulatedNetwork::Banners()) {
      lines.push_back(b.Line());
      anyOnScreen = anyOnScreen || b.onScreen();
    }
    if (a[3] == "none")
      Check(!anyOnScreen, text_, "no banner on screen", "a banner on screen");
    else
      Check(AnyContains(lines, a[3]), text_, "a banner view containing \"" + a[3] + "\"", "none");
  } else {
    throw ScriptError{
        "usage: expect ads \"TEXT\" | expect ads requests|shows FORMAT N | expect ads screen FORMAT|none | "
        "expect ads banner \"TEXT\"|none"};
  }
}

// Writes values to the transcript and touches neither count. The fixed words are tried first, each
// with its own number of arguments; anything else is resolved as a name, so "print save" with
// nothing after it looks for an object called save.
void ScriptDriver::Print(const std::vector<std::string>& a) {
  if (a.size() < 2) throw ScriptError{"usage: print NAME | print save FILE NAME | print pref KEY"};
  if (a[1] == "save" && a.size() >= 4) {
    std::string text;
    try {
      text = Format(ReadSave(a[2], a[3]));
    } catch (const SaveFileError& e) {
      // An unreadable value is printed as an error text, and the script goes on.
      text = std::string("error: ") + e.what();
    }
    out_ << a[2] << " " << a[3] << " = " << text << "\n";
    return;
  }
  if ((a[1] == "analytics" || a[1] == "bridge") && a.size() == 2) {
    for (const std::string& line : a[1] == "analytics" ? AnalyticsLines() : sdk::NativeRuntime::calls()) out_ << line << "\n";
    return;
  }
  if (a[1] == "ads" && (a.size() == 2 || (a.size() == 3 && a[2] == "banners"))) {
    if (a.size() == 2)
      for (const std::string& line : sdk::ads::SimulatedNetwork::Lines()) out_ << line << "\n";
    else
      for (const auto& banner : sdk::ads::SimulatedNetwork::Banners()) out_ << banner.Line() << "\n";
    return;
  }
  if (a[1] == "pref" && a.size() >= 3) {
    std::optional<PrefValue> p = Preferences::Get(a[2]);
    out_ << a[2] << " = " << (p ? Format(FromPref(*p)) : "absent") << "\n";
    return;
  }
  Resolved r = ResolveName(app_.engine(), a[1]);
  if (!r.ok()) throw ScriptError{r.error};
  std::string text;
  // A plain field prints its value. A field that refers to an object goes on to the branches
  // below, which describe that object by the first thing it has: label text, sprite name, bar
  // value, check box state or, failing those, its position.
  if (r.isField && r.value.kind != Inspected::Kind::Object) {
    text = Format(r.value);
  } else if (!r.object) {
    text = "null";
  } else if (auto* label = r.object->GetComponent<UILabel>()) {
    text = label->text;
  } else if (auto* sprite = r.object->GetComponent<UISprite>()) {
    text = sprite->spriteName;
  } else if (auto* bar = r.object->GetComponent<UIProgressBar>()) {
    text = fmt::format("{}", bar->value);
  } else if (auto* toggle = r.object->GetComponent<UIToggle>()) {
    text = toggle->value ? "true" : "false";
  } else {
    Vector3 p = r.object->transform().position();
    text = fmt::format("{} {} {}", p.x, p.y, p.z);
  }
  out_ << a[1] << " = " << text << "\n";
}

// Needs at least the command word; Run skips lines that give no arguments.
void ScriptDriver::Execute(const std::vector<std::string>& args) {
  auto it = commands_.find(args[0]);
  if (it == commands_.end()) throw ScriptError{"unknown command \"" + args[0] + "\""};
  it->second(args);
}

// Returns the number of failures, so 0 means that nothing went wrong. Only the log mark is set
// anew here: the counts and the line number carry on if the same driver runs a second script.
int ScriptDriver::Run(std::istream& script) {
  logMark_ = DeviceLog().Size();
  std::string line;
  bool stopped = false;
  while (!stopped && std::getline(script, line)) {
    ++line_;
    text_ = line;
    while (!text_.empty() && (text_.back() == '\r' || text_.back() == ' ')) text_.pop_back();
    std::size_t first = text_.find_first_not_of(" \t");
    // Blank lines and lines whose first visible character is "#" are skipped, though still counted
    // in line_, so reported numbers match the script. A "#" later in a line is part of an
    // argument, as in "#1" for a save value.
    if (first == std::string::npos || text_[first] == '#') continue;
    text_ = text_.substr(first);
    std::vector<std::string> args;
    std::string error;
    try {
      if (!Tokenize(text_, args, error)) throw ScriptError{error};
      // Still possible after the blank test above, which does not treat a carriage return as
      // blank: a line of a carriage return and a tab gets here and yields no arguments.
      if (args.empty()) continue;
      Execute(args);
    } catch (const ScriptError& e) {
      error = e.message;
    } catch (const SaveFileError& e) {
      error = e.what();
    } catch (const std::exception& e) {
      error = e.what();
    }
    // An error ends the script, since later lines would act on a state that this one failed to set
    // up. Failed checks never get here, because Check does not throw.
    if (!error.empty()) {
      ++failed_;
      out_ << "FAIL " << line_ << ": " << text_ << ": " << error << "\n";
      stopped = true;
    }
  }
  // getline returns false at the end of the script and on a read error alike; bad() tells them
  // apart, so that a script cut short by an error does not pass. The line that could not be read
  // is the one after the last counted.
  if (!stopped && script.bad()) {
    ++failed_;
    out_ << "FAIL " << line_ + 1 << ": the script cannot be read\n";
  }
  out_ << passed_ << " passed, " << failed_ << " failed\n";
  out_.flush();
  return failed_;
}

}  // namespace app
