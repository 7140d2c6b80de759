#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "paradox/cached_file.h"
#include "paradox/header.h"
#include "paradox/os_file.h"
#include "paradox/store_log_format.h"

// The open files of a table family, each built once as a stack: the file on disk, the memory of
// what was read from it (cached_file.h) and, for a reader that met a change a dead writer left
// unfinished, the view through that change's log (store_log_files.h). Every part of the engine that
// needs "the file of this tag" (the names a store log gives them: "DB", "PX", "MB", "X06", "Y06")
// asks here, and every header of the family is brought up to date through here.
namespace paradox {

// Label used in messages for a file: its name.
std::string FileLabel(const std::filesystem::path& path);

// The tag of the tree (.Ynn/.YGn) of the index whose X file has tag `xTag`.
std::string TreeTag(std::string_view xTag);

// Reads and parses the header of an open file.
Header ReadHeader(File& file, bool refuseEncrypted = true);

// True when the fixed part of a header on disk (which holds every counter a write moves) is still
// the one held, read in one call: the whole header then need not be read and parsed again.
bool FixedPartUnchanged(File& file, const Header& held);

class FamilyFiles {
 public:
  // Opens the file of a tag from the disk; null when the family has no file of that tag.
  using Opener = std::function<std::unique_ptr<File>(const std::string& tag)>;

  struct Member {
    std::string tag;
    std::unique_ptr<File> file;  // the top of the stack: what the family reads and writes
    CachedFile* memory = nullptr;
  };

  void OpenWith(Opener opener) { opener_ = std::move(opener); }

  // The file of `tag`, opened (and kept open) when it is not yet; null when the family has none.
  // Errors of the opener.
  File* Open(const std::string& tag);
  // The file of `tag` if it is open, else null.
  File* Of(std::string_view tag) const;
  // Closes the file of `tag` (an index that cannot be read), with its memory.
  void Close(std::string_view tag);

  // From now on every file is read through `log`, the files open so far and those opened later.
  void ReadThrough(std::shared_ptr<StoreLog> log);

  // Lays the memory of the file of `tag` out as its header and blocks lie (CachedFile::Arrange).
  void Arrange(std::string_view tag, const Header& header,
               std::size_t capacity = CachedFile::kMaxBytes);

  // Re-reads `held` from the file of `tag` when its fixed part on disk is no longer the one held;
  // true when it did. `accept`, when given, sees the fresh header first and may refuse it by
  // throwing (`held` is then left as it was). Same errors as opening.
  bool Refresh(std::string_view tag, Header& held, bool refuseEncrypted,
               const std::function<void(const Header& fresh)>& accept = {});

  // The open files in the family's order: the .DB, the .PX, the .MB, then each index's X and Y.
  const std::vector<Member>& Members() const { return members_; }

 private:
  const Member* Find(std::string_view tag) const;

  Opener opener_;
  std::vector<Member> members_;
  std::shared_ptr<StoreLog> log_;
};

}  // namespace paradox
