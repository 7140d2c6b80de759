#include "paradox/file.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "paradox/errors.h"

namespace paradox {
namespace {

// -1 = no fault armed. Tests arm it from one thread; the engine itself is single-threaded.
std::atomic<int> writesBeforeFault{-1};
std::atomic<WriteFault> faultKind{WriteFault::Throw};

}  // namespace

File::~File() = default;

void File::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  const std::size_t got = ReadSome(offset, out);
  if (got != out.size()) {
    throw FileError(path_.string() + ": unexpected end of file at byte " +
                    std::to_string(offset + got) + " (needed " + std::to_string(out.size()) +
                    " bytes at " + std::to_string(offset) + ")");
  }
}

void File::CountForFault(std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (faultExempt_) return;
  const int armed = writesBeforeFault.load();
  if (armed == 0) {
    if (faultKind.load() == WriteFault::Tear && !data.empty()) {
      writesBeforeFault.store(-1);
      DoWriteAt(offset, data.first((data.size() + 1) / 2));
      std::_Exit(77);
    }
    if (faultKind.load() != WriteFault::Throw) std::_Exit(77);
    writesBeforeFault.store(-1);
    throw FileError(path_.string() + ": write failed (injected fault)");
  }
  if (armed > 0) writesBeforeFault.store(armed - 1);
}

void File::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (!writable_) throw FileError(path_.string() + ": file is open for reading only");
  CountForFault(offset, data);
  DoWriteAt(offset, data);
}

void File::Truncate(std::uint64_t size) {
  if (!writable_) throw FileError(path_.string() + ": file is open for reading only");
  CountForFault(size, {});
  DoTruncate(size);
}

void InjectWriteFault(int writesBefore, WriteFault fault) {
  faultKind.store(fault);
  writesBeforeFault.store(writesBefore < 0 ? 0 : writesBefore);
}

void ClearWriteFault() { writesBeforeFault.store(-1); }

}  // namespace paradox
