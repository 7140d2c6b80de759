#include "files/file.h"

#include <string>

#include "files/errors.h"

namespace files {
namespace {

// A plain pointer, set before any file it should see is opened: constant-initialized, so a test
// may set it from a static initializer of its own.
FileWrapper fileWrapper = nullptr;

}  // namespace

File::~File() = default;

void File::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  const std::size_t got = ReadSome(offset, out);
  if (got != out.size()) {
    throw FileError(path_.string(),
                    "unexpected end of file at byte " + std::to_string(offset + got) + " (needed " +
                        std::to_string(out.size()) + " bytes at " + std::to_string(offset) + ")");
  }
}

void File::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (!writable_)
    throw FileError(messages::Say(messages::Id::EngineReadOnlyFile, {{"file", path_.string()}}));
  DoWriteAt(offset, data);
}

void File::Truncate(std::uint64_t size) {
  if (!writable_)
    throw FileError(messages::Say(messages::Id::EngineReadOnlyFile, {{"file", path_.string()}}));
  DoTruncate(size);
}

std::unique_ptr<File> OpenFile(const std::filesystem::path& path, OpenMode mode, ShareMode share) {
  auto file = OpenSystemFile(path, mode, share);
  return fileWrapper ? fileWrapper(std::move(file)) : std::move(file);
}

void SetFileWrapper(FileWrapper wrapper) { fileWrapper = wrapper; }

}  // namespace files
