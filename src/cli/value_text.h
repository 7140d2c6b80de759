#pragma once

#include <string>
#include <string_view>

#include "paradox/schema.h"
#include "paradox/value.h"

// How `pelmarin-cli dump` writes values: stable text a shop's files can be compared by.
namespace cli {

// One value as UTF-8: text as is, numbers in their shortest exact form with '.', Logical as
// true/false, dates YYYY-MM-DD, times HH:MM:SS.mmm, binary data as lowercase hex, blank as "".
std::string ValueText(const paradox::Value& value);

// One CSV field (RFC 4180): quoted when it holds a comma, a quote, CR or LF.
std::string CsvField(std::string_view text);

}  // namespace cli
