/*
 * Turns numbers into HUD text: an integer grouped by thousands, a float in its shortest form and a
 * double rounded to a whole number.
 */
#include "game/Formats.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace tg {

std::string FormatN0(long long value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  int count = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    // The test skips a count of zero, so "123" gets no comma, while "1234" gets one after 4, 3 and
    // 2 are placed.
    if (count && count % 3 == 0) out.insert(out.begin(), ',');
    out.insert(out.begin(), *it);
    ++count;
  }
  return value < 0 ? "-" + out : out;
}

std::string FormatGeneral(float value) {
  std::string s = fmt::format("{}", value);
  // Integral values print without a fraction, as the general format does.
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

std::string FormatWhole(double value) { return fmt::format("{}", static_cast<long long>(std::round(value))); }

}  // namespace tg
