// libFuzzer target: a table family made of arbitrary bytes is opened, walked in every order with
// every field decoded, and checked. Any paradox::Error is a correct answer; a crash, a hang, a
// sanitizer report or any other exception is a fault.
//
// Input: the .DB bytes, optionally followed by other files of the family, each introduced by a
// marker "@@PX@@", "@@MB@@", "@@X0@@" (.X00) or "@@Y0@@" (.Y00).
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "paradox/check.h"
#include "paradox/errors.h"
#include "paradox/table.h"

namespace {

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    auto path =
        std::filesystem::temp_directory_path() / ("pelmarin-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Folder(), ec);
    });
    return path;
  }();
  return folder;
}

void WriteFile(const std::string& name, std::string_view bytes) {
  std::ofstream out(Folder() / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteFamily(std::string_view input) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(Folder(), ec)) {
    std::filesystem::remove(entry.path(), ec);
  }
  static const std::pair<std::string_view, const char*> kMarkers[] = {
      {"@@PX@@", "T.PX"}, {"@@MB@@", "T.MB"}, {"@@X0@@", "T.X00"}, {"@@Y0@@", "T.Y00"}};
  std::string name = "T.DB";
  while (true) {
    std::size_t next = std::string_view::npos;
    const char* nextName = nullptr;
    std::size_t markerSize = 0;
    for (const auto& [marker, file] : kMarkers) {
      const std::size_t at = input.find(marker);
      if (at < next) {
        next = at;
        nextName = file;
        markerSize = marker.size();
      }
    }
    WriteFile(name, input.substr(0, next));
    if (next == std::string_view::npos) return;
    input.remove_prefix(next + markerSize);
    name = nextName;
  }
}

void ReadEverything(paradox::Table& table, const std::string& index) {
  auto cursor = table.OpenCursor(index);
  const int fields = static_cast<int>(table.Info().fields.size());
  int visited = 0;
  for (bool more = cursor->First(); more && visited < 100000; more = cursor->Next(), ++visited) {
    for (int f = 0; f < fields; ++f) {
      try {
        (void)table.Get(cursor->Record(), f);
      } catch (const paradox::Error&) {
        // A damaged BLOB pointer spoils one field, not the walk.
      }
    }
    if (visited == 0) {
      const paradox::RecordBytes first = cursor->Record();
      (void)cursor->SeekRecord(first);
      try {
        (void)cursor->Seek(first, 1);
      } catch (const paradox::Error&) {
        // The stored order of an unkeyed table has nothing to search.
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WriteFamily(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    auto table = paradox::Table::Open(Folder(), "T.DB", paradox::Access::Read);
    ReadEverything(*table, "");
    for (const auto& index : table->Info().indexes) {
      try {
        ReadEverything(*table, index.name);
      } catch (const paradox::Error&) {
        // An out-of-date or damaged index is refused on its own.
      }
    }
  } catch (const paradox::Error&) {
  }
  try {
    (void)paradox::CheckTable(Folder(), "T.DB");
  } catch (const paradox::Error&) {
  }
  return 0;
}
