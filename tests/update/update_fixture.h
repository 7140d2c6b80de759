#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "demo/products.h"
#include "support/temp_folder.h"
#include "tables/table.h"
#include "update/lists.h"
#include "update/tax_update.h"

// What the whole-update tests share: lists that record what the update did to them, tables made
// and read back through the engine (and through pxlib, an independent reader).
namespace update::testing {

class RecordingProgressList : public ProgressList {
 public:
  void ShowLines(std::span<const std::string_view> lines) override {
    if (full) throw std::bad_alloc();
    items.assign(lines.begin(), lines.end());
  }
  int Count() const override { return static_cast<int>(items.size()); }
  void SelectAndRepaint(int index) override {
    selected.push_back(index);
    if (onSelect) onSelect(index);
  }
  void Clear() override { items.clear(); }
  void Append(const std::string& line) override { items.push_back(line); }
  void StillWorking() override { ++stillWorking; }

  std::vector<std::string> items;
  std::vector<int> selected;
  int stillWorking = 0;               // calls during steps that show nothing
  std::function<void(int)> onSelect;  // lets a test act between two lines of the update
  bool full = false;                  // the list cannot take the file
};

class RecordingLogList : public LogList {
 public:
  void Clear() override { lines.clear(); }
  void Append(const std::string& line) override { lines.push_back(line); }
  void SelectLastAndRepaint() override { ++repaints; }

  std::vector<std::string> lines;
  int repaints = 0;
};

class RecordingMessages : public MessageSink {
 public:
  void ShowMessage(const std::string& text) override { shown.push_back(text); }
  std::vector<std::string> shown;
};

// The four percentages of an NCM record or of a product; nullopt = without value.
using Rates = std::array<std::optional<double>, 4>;

// Creates CADNCM.DB and CADPRO.DB as a Vistrano database has them, with these records.
void CreateTables(const std::filesystem::path& folder,
                  const std::vector<std::pair<std::string, Rates>>& ncmRecords,
                  const std::vector<demo::ProductValues>& products);

// CADNCM.DB's records in key order, code to rates.
std::vector<std::pair<std::string, Rates>> ReadNcmThroughEngine(
    const std::filesystem::path& folder);
std::vector<std::pair<std::string, Rates>> ReadNcmThroughPxlib(const std::filesystem::path& folder);

// Codigo to the four PercTotalImpostos* values of every product.
std::map<std::string, Rates> ReadProductRates(const std::filesystem::path& folder);

// The window's side of an update: both table components on one folder, the lists, the message box.
struct Workbench {
  explicit Workbench(const std::filesystem::path& folder, std::string fileName);
  void RunUpdate();  // as the run trigger: import, then the product update
  // The same for a table whose validity has passed (the published 26.1.E), accepted explicitly.
  UpdateResult RunUpdateAcceptingExpiredTable();

  std::unique_ptr<tables::TTable> tbCadNCM;
  std::unique_ptr<tables::TTable> tbCadpro;
  RecordingProgressList lb1;
  RecordingLogList lb2;
  RecordingMessages messages;
  std::string file;
  pelmarin_testing::TempFolder backups;  // the undo backups, outside the database folder
  TaxUpdate taxUpdate;
  // The file and the backup folder above; the request taxUpdate was given.
  UpdateRequest Request() const;
};

}  // namespace update::testing
