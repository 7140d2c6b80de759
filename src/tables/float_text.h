#pragma once

#include <optional>
#include <string_view>

namespace tables {

// Reads a number the way the platform reads a float field's text: optional blanks, an optional
// sign, digits with at most one `separator` and more digits, an optional exponent ("E" or "e",
// optional sign, digits; no digits counts as 0), optional blanks. The separator alone reads as 0.
// Empty when the text is anything else or its value lies beyond the range of a double; a value
// too small for a double reads as 0.
std::optional<double> ParseFloatText(std::string_view text, char separator);

// Reads a whole number: optional blanks, an optional sign, digits, optional blanks. Empty when
// the text is anything else or the value does not fit 32 bits.
std::optional<long long> ParseIntegerText(std::string_view text);

}  // namespace tables
