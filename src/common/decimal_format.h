// Fixed-point text with two decimals for the sample-rate warning, and the user's decimal
// separator that it uses.
#pragma once

#include <string>
#include <string_view>

// Reads the user's decimal separator from the locale. main calls this once at start, before
// anything else touches the locale; the value holds for the rest of the run.
void ReadLocaleDecimalSeparator();
// The separator read at start, all bytes of its one character (read now, once, if start did
// not read it).
const std::string& LocaleDecimalSeparatorAtStart();

// value with at least one digit before the separator and exactly two after it, no grouping.
// Rounding is half away from zero, applied to the value's 18-significant-digit decimal form;
// a value that rounds to zero prints without a minus sign.
std::string FormatFixedTwoDecimals(long double value, std::string_view separator);
