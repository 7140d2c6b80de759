/*
 * Puts shared checks and default behaviour in front of the system's file calls. Reads go through
 * ReadSome, and ReadAt adds the demand that the range be filled; writes and Truncate refuse a
 * read-only file before reaching their Do counterpart. The scattered and gathered forms turn
 * several buffers into one transfer through the caller's scratch space. OpenFile passes each newly
 * opened file through the wrapper, if one is set.
 */
#include "files/file.h"

#include <algorithm>
#include <cstring>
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

std::size_t File::ReadSomeScattered(std::uint64_t offset,
                                    std::span<const std::span<std::uint8_t>> parts,
                                    std::vector<std::uint8_t>& scratch) {
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  // Scratch only grows here, so repeated reads reuse it; the read is limited to the first `total`
  // bytes.
  if (scratch.size() < total) scratch.resize(total);
  const std::size_t got = ReadSome(offset, std::span(scratch).first(total));
  std::size_t at = 0;
  for (const auto& part : parts) {
    // After a short read the remaining parts keep their old contents: with parts of 4 and 6 bytes
    // and 7 read, the second gets 3. The caller must go by the returned count.
    if (at >= got) break;
    const std::size_t n = std::min(part.size(), got - at);
    if (n > 0) std::memcpy(part.data(), scratch.data() + at, n);
    at += n;
  }
  return got;
}

void File::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (!writable_)
    throw FileError(messages::Say(messages::Id::EngineReadOnlyFile, {{"file", path_.string()}}));
  DoWriteAt(offset, data);
}

void File::WriteAtGathered(std::uint64_t offset,
                           std::span<const std::span<const std::uint8_t>> parts,
                           std::vector<std::uint8_t>& scratch) {
  if (!writable_)
    throw FileError(messages::Say(messages::Id::EngineReadOnlyFile, {{"file", path_.string()}}));
  DoWriteAtGathered(offset, parts, scratch);
}

void File::DoWriteAtGathered(std::uint64_t offset,
                             std::span<const std::span<const std::uint8_t>> parts,
                             std::vector<std::uint8_t>& scratch) {
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  // Sized exactly, unlike in the scattered read, because the whole vector is written below;
  // leftover bytes from a larger call would reach the file.
  scratch.resize(total);
  std::size_t at = 0;
  for (const auto& part : parts) {
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!part.empty()) std::memcpy(scratch.data() + at, part.data(), part.size());
    at += part.size();
  }
  DoWriteAt(offset, scratch);
}

void File::Truncate(std::uint64_t size) {
  if (!writable_)
    throw FileError(messages::Say(messages::Id::EngineReadOnlyFile, {{"file", path_.string()}}));
  DoTruncate(size);
}

std::unique_ptr<File> OpenFile(const std::filesystem::path& path, OpenMode mode, ShareMode share) {
  auto file = OpenSystemFile(path, mode, share);
  // The wrapper takes ownership and its result is what the caller gets, so a later SetFileWrapper
  // does not affect files already open.
  return fileWrapper ? fileWrapper(std::move(file)) : std::move(file);
}

void SetFileWrapper(FileWrapper wrapper) { fileWrapper = wrapper; }

}  // namespace files
