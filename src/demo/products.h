#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "paradox/value.h"

namespace demo {

// One product as field name and value pairs; fields not named stay without value.
using ProductValues = std::vector<std::pair<std::string, paradox::Value>>;

// Generates `count` products of a small shop, in ascending order of Codigo, handing each to
// `sink`: descriptions from the demo catalogue with a brand, EAN-13 codes, and a classification
// code (ClassFiscalExtenso) that is, for most products, a catalogue code of the IBPT sample; some
// carry a code absent from it, some none or only blanks, some a longer text whose first 8
// characters are the code. Same seed, same products.
void GenerateProducts(int count, const std::function<void(const ProductValues&)>& sink,
                      std::uint32_t seed = 1959);

// The products of a CSV file: UTF-8, comma-separated, fields in double quotes when they hold a
// comma, a quote or a line break; a header row naming product fields (letter case ignored);
// numbers with '.' as the decimal point whatever the locale; dates as YYYY-MM-DD, times as
// HH:MM[:SS]; the graphic field as the path of a file, relative to the CSV's folder. An empty
// cell leaves its field without value. Throws std::runtime_error naming the file, the row and
// the field for anything it cannot take.
std::vector<ProductValues> ReadProductsCsv(const std::filesystem::path& csvFile);

// Days of the engine's date (0001-01-01 is day 1) for a date of the proleptic Gregorian calendar.
std::int32_t DayNumber(int year, unsigned month, unsigned day);

}  // namespace demo
