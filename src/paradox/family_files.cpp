/*
 * Keeps a family's open files as a list ordered by tag, each opened on first request and wrapped
 * in a memory layer, plus a log view once a log is set. Callers get plain File pointers while the
 * list owns the files. Headers are read in full once, then compared by their fixed part, so an
 * unchanged one costs a single small read. The "DB" file must be open before a log is set.
 */
#include "paradox/family_files.h"

#include <algorithm>
#include <tuple>

#include "paradox/store_log_files.h"

namespace paradox {
namespace {

// The family's order of its files; the log of a change lists them so, the .DB first.
auto Rank(std::string_view tag) {
  // An index's X and Y share the rest of their tag, so the pair stays adjacent with X first: "X06"
  // gives (3, "06", false), "Y06" gives (3, "06", true), and both precede "XG0".
  const int kind = tag == "DB" ? 0 : tag == "PX" ? 1 : tag == "MB" ? 2 : 3;
  return std::make_tuple(kind, kind == 3 ? tag.substr(1) : std::string_view(),
                         kind == 3 && tag[0] == 'Y');
}

}  // namespace

std::string FileLabel(const std::filesystem::path& path) { return path.filename().string(); }

std::string TreeTag(std::string_view xTag) { return "Y" + std::string(xTag.substr(1)); }

Header ReadHeader(File& file, bool refuseEncrypted) {
  const std::string label = FileLabel(file.Path());
  const std::uint64_t size = file.Size();
  // Headers are usually 2 KiB: one read covers them, a second only for larger ones.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size, 0x800)));
  file.ReadAt(0, bytes);
  const std::uint16_t headerSize = PeekHeaderSize(bytes, label);
  // A header size beyond the end of the file is not read for; ParseHeader gets the short bytes
  // along with the real size.
  if (headerSize > bytes.size() && headerSize <= size) {
    bytes.resize(headerSize);
    file.ReadAt(0, bytes);
  }
  return ParseHeader(bytes, size, label, refuseEncrypted);
}

bool FixedPartUnchanged(File& file, const Header& held) {
  std::uint8_t fixed[offsets::kCommonEnd];
  // Too few bytes on either side counts as changed, which sends Refresh to the full read.
  if (held.raw.size() < sizeof fixed) return false;
  if (file.ReadSome(0, fixed) != sizeof fixed) return false;
  return std::equal(std::begin(fixed), std::end(fixed), held.raw.begin());
}

const FamilyFiles::Member* FamilyFiles::Find(std::string_view tag) const {
  const auto found =
      std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.tag == tag; });
  return found == members_.end() ? nullptr : &*found;
}

File* FamilyFiles::Of(std::string_view tag) const {
  const Member* member = Find(tag);
  return member ? member->file.get() : nullptr;
}

File* FamilyFiles::Open(const std::string& tag) {
  if (File* open = Of(tag)) return open;
  std::unique_ptr<File> opened = opener_ ? opener_(tag) : nullptr;
  if (!opened) return nullptr;
  Member member{tag, std::make_unique<CachedFile>(std::move(opened)), nullptr};
  // Taken before any log view goes on top, because Arrange needs the memory layer itself.
  member.memory = static_cast<CachedFile*>(member.file.get());
  if (log_) member.file = ViewThroughLog(log_, Find("DB")->memory, std::move(member.file), tag);
  const auto at = std::find_if(members_.begin(), members_.end(),
                               [&](const Member& m) { return Rank(tag) < Rank(m.tag); });
  return members_.insert(at, std::move(member))->file.get();
}

void FamilyFiles::Close(std::string_view tag) {
  // Pointers to this file obtained from Open or Of dangle afterwards.
  std::erase_if(members_, [&](const Member& m) { return m.tag == tag; });
}

void FamilyFiles::ReadThrough(std::shared_ptr<StoreLog> log) {
  log_ = std::move(log);
  File* db = Find("DB")->memory;
  // Pointers obtained earlier may now name a lower layer, so ask Of again.
  for (Member& member : members_)
    member.file = ViewThroughLog(log_, db, std::move(member.file), member.tag);
}

void FamilyFiles::Arrange(std::string_view tag, const Header& header, std::size_t capacity) {
  if (const Member* member = Find(tag)) {
    member->memory->Arrange(header.headerSize, static_cast<std::size_t>(header.blockSize),
                            capacity);
  }
}

bool FamilyFiles::Refresh(std::string_view tag, Header& held, bool refuseEncrypted,
                          const std::function<void(const Header& fresh)>& accept) {
  // The tag must already be open; null is not checked.
  File& file = *Of(tag);
  if (FixedPartUnchanged(file, held)) return false;
  Header fresh = ReadHeader(file, refuseEncrypted);
  if (accept) accept(fresh);
  held = std::move(fresh);
  return true;
}

}  // namespace paradox
