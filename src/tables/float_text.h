#pragma once

#include <optional>
#include <string_view>

namespace tables {

// Reads a number the way the platform reads a float field's text: optional blanks, an optional
// sign, digits with at most one `separator` among them and at least one digit, an optional
// exponent ("E" or "e", optional sign, at least one digit), optional blanks. A text without a
// digit in its number or its exponent (",", "-,", ",E5", "1E") is no number: reading it as 0 or
// dropping the exponent would store a value the text never gave. Empty when the text is anything
// else or its value lies beyond the range of a double; a value too small for a double reads as 0.
std::optional<double> ParseFloatText(std::string_view text, char separator);

// Reads a whole number: optional blanks, an optional sign, digits, optional blanks. Empty when
// the text is anything else or the value does not fit 32 bits.
std::optional<long long> ParseIntegerText(std::string_view text);

}  // namespace tables
