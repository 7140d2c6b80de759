#pragma once

#include <string>
#include <string_view>

namespace update {

// Appends one field of a ";"-separated file the way spreadsheets read it: quoted, with its quotes
// doubled, when it holds ";", a quote or a line break, or starts or ends with a blank.
void AppendCsvField(std::string& out, std::string_view utf8);

}  // namespace update
