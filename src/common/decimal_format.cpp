#include "common/decimal_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace {

bool SeparatorRead = false;
std::string Separator = ".";

// Adds one to a string of decimal digits; "" counts as 0.
void IncrementDigits(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

}  // namespace

void ReadLocaleDecimalSeparator() {
  Separator = platform::LocaleDecimalSeparator();
  SeparatorRead = true;
}

const std::string& LocaleDecimalSeparatorAtStart() {
  if (!SeparatorRead) ReadLocaleDecimalSeparator();
  return Separator;
}

std::string FormatFixedTwoDecimals(long double value, std::string_view separator) {
  if (!std::isfinite(value)) {
    char text[16];
    std::snprintf(text, sizeof text, "%Lf", value);
    return text;
  }
  // 18 significant digits: d.ddddddddddddddddde<exponent>, rounded once by the C library.
  char text[64];
  std::snprintf(text, sizeof text, "%.17Le", value);
  const char* p = text;
  bool negative = *p == '-';
  if (negative) ++p;
  std::string significant;
  for (; *p != 'e'; ++p) {
    if (*p != '.') significant.push_back(*p);
  }
  int exponent = std::atoi(p + 1);

  // Digit i of `significant` weighs 10^(exponent - i); the digits down to 10^-2 are kept and the
  // next one decides the rounding.
  long kept = static_cast<long>(exponent) + 3;
  std::string hundredths;
  char first_dropped = '0';
  if (kept > 0) {
    std::size_t taken = std::min(static_cast<std::size_t>(kept), significant.size());
    hundredths = significant.substr(0, taken);
    hundredths.append(static_cast<std::size_t>(kept) - taken, '0');
    if (taken < significant.size()) first_dropped = significant[taken];
  } else if (kept == 0) {
    first_dropped = significant[0];
  }
  if (first_dropped >= '5') IncrementDigits(hundredths);
  if (hundredths.size() < 3) hundredths.insert(0, 3 - hundredths.size(), '0');

  std::size_t whole_end = hundredths.size() - 2;
  std::size_t whole_start = hundredths.find_first_not_of('0');
  if (whole_start == std::string::npos || whole_start >= whole_end) whole_start = whole_end - 1;
  bool is_zero = hundredths.find_first_not_of('0') == std::string::npos;

  std::string result;
  if (negative && !is_zero) result.push_back('-');
  result.append(hundredths, whole_start, whole_end - whole_start);
  result.append(separator);
  result.append(hundredths, whole_end, 2);
  return result;
}
