#include "paradox/blob.h"

#include <vector>

#include "paradox/byte_order.h"
#include "paradox/errors.h"

namespace paradox {
namespace {

constexpr std::size_t kType2Header = 9;
constexpr std::size_t kType3SlotTable = 12;
constexpr std::size_t kSlotSize = 5;
constexpr int kSlots = 64;

struct Located {
  std::uint64_t offset = 0;  // of the data in the .MB
  std::uint32_t length = 0;
  std::uint16_t modification = 0;
  std::string problem;  // empty when found
};

Located Locate(File& mb, const BlobPointer& p) {
  Located where;
  const std::string label = mb.Path().filename().string();
  const std::uint64_t size = mb.Size();
  const std::uint64_t block = p.BlockOffset();
  // Other fields may already be filled in when this runs, so callers must test problem before
  // using offset or length.
  auto fail = [&](const std::string& what) {
    where.problem = label + ": BLOB at " + std::to_string(block) + ": " + what;
    return where;
  };
  // A whole unit must lie inside the file, which also keeps the fixed-size read of head below
  // within it.
  if (block == 0 || block % kMbUnit != 0 || block + kMbUnit > size) {
    return fail("address outside the file");
  }
  std::uint8_t head[kType3SlotTable + kSlotSize * kSlots];
  mb.ReadAt(block, head);
  if (p.Slot() == 0xFF) {
    if (head[0] != 2) return fail("not a single-BLOB block (type " + std::to_string(head[0]) + ")");
    where.length = GetU32(head + 3);
    where.modification = GetU16(head + 7);
    where.offset = block + kType2Header;
    // The length is widened to 64 bits so that a huge value cannot wrap past the test. With 2
    // units the block has 8192 bytes, leaving at most 8183 for data.
    const std::uint64_t units = GetU16(head + 1);
    if (units == 0 || block + units * kMbUnit > size ||
        kType2Header + std::uint64_t{where.length} > units * kMbUnit) {
      return fail("block size disagrees with the file");
    }
    return where;
  }
  if (head[0] != 3) return fail("not a sub-allocated block (type " + std::to_string(head[0]) + ")");
  if (p.Slot() >= kSlots) return fail("slot " + std::to_string(p.Slot()) + " out of range");
  const std::uint8_t* slot = head + kType3SlotTable + kSlotSize * p.Slot();
  // Byte 0 is the start and byte 1 the count, both in 16-byte chunks; byte 4 is how much of the
  // last chunk is used. Values 21, 3 and 5 give offset 336 and length 2 * 16 + 5 = 37.
  if (slot[0] == 0 || slot[1] == 0 || slot[4] == 0 || slot[4] > 16) {
    return fail("slot " + std::to_string(p.Slot()) + " is free");
  }
  where.offset = block + std::uint64_t{slot[0]} * 16;
  where.length = static_cast<std::uint32_t>((slot[1] - 1) * 16 + slot[4]);
  where.modification = GetU16(slot + 2);
  if (where.offset + where.length > block + kMbUnit) return fail("data runs past its block");
  return where;
}

}  // namespace

std::string ReadBlob(File* mb, const std::string& tableLabel, const BlobPointer& p,
                     FieldType type) {
  if (p.Inline()) {
    return std::string(reinterpret_cast<const char*>(p.leader.data()), p.length);
  }
  if (mb == nullptr) {
    throw FormatError(tableLabel, "a BLOB lives in the .MB file, which is missing");
  }
  const Located where = Locate(*mb, p);
  if (!where.problem.empty()) throw FormatError(Stated(messages::Id::EngineDamaged, where.problem));
  if (where.length != p.length) {
    throw FormatError(mb->Path().filename().string(), "BLOB at " + std::to_string(p.BlockOffset()) +
                                                          " holds " + std::to_string(where.length) +
                                                          " bytes but the record says " +
                                                          std::to_string(p.length));
  }
  std::string data(where.length, '\0');
  mb->ReadAt(where.offset, std::span(reinterpret_cast<std::uint8_t*>(data.data()), data.size()));
  // Graphics carry an 8-byte prefix whose second word is the image's own length.
  if (type == FieldType::Graphic && data.size() >= 8 &&
      GetU32(reinterpret_cast<const std::uint8_t*>(data.data()) + 4) == data.size() - 8) {
    data.erase(0, 8);
  }
  return data;
}

std::string CheckBlob(File* mb, const std::string& tableLabel, const BlobPointer& p) {
  if (p.Inline()) return {};
  if (mb == nullptr) return tableLabel + ": a BLOB lives in the .MB file, which is missing";
  Located where;
  // Locate reads from the disk and may throw; the failure becomes the returned line, like any
  // other problem.
  try {
    where = Locate(*mb, p);
  } catch (const Error& e) {
    return e.what();
  }
  if (!where.problem.empty()) return where.problem;
  const std::string at = mb->Path().filename().string() + ": BLOB at " +
                         std::to_string(p.BlockOffset()) + " (slot " + std::to_string(p.Slot()) +
                         ")";
  if (where.length != p.length) {
    return at + " holds " + std::to_string(where.length) + " bytes but the record says " +
           std::to_string(p.length);
  }
  // Tested last, so a pointer wrong in both respects is reported for its length alone.
  if (where.modification != p.modification) {
    return at + " has modification number " + std::to_string(where.modification) +
           " but the record says " + std::to_string(p.modification);
  }
  return {};
}

}  // namespace paradox
