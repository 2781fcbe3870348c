#pragma once
// Number formats of the HUD texts.
#include <string>

namespace tg {

/// Thousands separators, no decimals: 1234567 -> "1,234,567".
std::string FormatN0(long long value);
/// The general number format of a float: the shortest text that reads back as the same value
/// ("1234.5", "870", "0.25").
std::string FormatGeneral(float value);
/// Rounded to a whole number, halves away from zero: 199.5 -> "200".
std::string FormatWhole(double value);

}  // namespace tg
