/*
 * Appends a table's header and rows to the caller's string, column by column in the layout's
 * order. What the string already holds stays, so AppendHeader has to be called before the first
 * AppendLine.
 */
#include "ibpt/writer.h"

#include <cstdio>

#include "ibpt/layout.h"

namespace ibpt {

void AppendHeader(std::string& out) { out.append(HeaderLine()).append("\r\n"); }

void AppendLine(std::string& out, const Row& row) {
  out.append(row.code).append(";").append(row.ex).append(";").append(row.kind).append(";\"");
  for (const char c : row.description) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  for (const double rate : row.rates) {
    char text[32];
    std::snprintf(text, sizeof text, ";%.2f", rate);
    out += text;
  }
  for (const std::string_view fact : row.facts) out.append(";").append(fact);
  out.append("\r\n");
}

}  // namespace ibpt
