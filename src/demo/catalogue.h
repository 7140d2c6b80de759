#pragma once

#include <span>
#include <string_view>

// Goods a small shop sells, with the classification codes they carry. The demo's IBPT sample
// always holds these codes, and they stand in the real published tables too, so a demo database
// updates realistically from either.
namespace demo {

struct CatalogueItem {
  std::string_view description;  // Windows-1252
  std::string_view ncm;
  std::string_view unit;
  std::string_view category;
};

std::span<const CatalogueItem> Catalogue();

// Codes that look real but are in neither the sample nor the published tables.
std::span<const std::string_view> AbsentCodes();

// Invented brands (Windows-1252).
std::span<const std::string_view> Brands();

}  // namespace demo
