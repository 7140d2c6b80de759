/*
 * Turns a StoreLog into bytes and back, and finds one at the end of a .DB. EncodeStoreLog writes
 * the body, then a fixed-size trailer; FindStoreLog goes the other way, from the trailer to the
 * body's place, its checksum and last its fields. Anything that fails a check on the way counts as
 * no log. The fingerprint functions at the end pick out the header bytes that a log keeps for each
 * file.
 */
#include "paradox/store_log_format.h"

#include <algorithm>
#include <cstring>

#include "paradox/header.h"

namespace paradox {
namespace {

constexpr std::uint8_t kMagic[8] = {'P', 'L', 'M', 'S', 'T', 'O', 'R', '1'};
// Start 8, body length 4, gap 4, checksum 8 and magic 8 bytes; EncodeStoreLog and FindStoreLog
// both rely on these places.
constexpr std::size_t kTrailerSize = 32;

void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t Get(const std::uint8_t* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes; i-- > 0;) value = (value << 8) | p[i];
  return value;
}

// FNV-1a taken eight bytes at a time (a store's log is a few blocks, checksummed on every store),
// then the last bytes one by one.
std::uint64_t Checksum(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  std::size_t at = 0;
  // 20 bytes take two rounds of eight and four of one, so the result differs from plain bytewise
  // FNV-1a.
  for (; at + 8 <= bytes.size(); at += 8) {
    hash ^= Get(bytes.data() + at, 8);
    hash *= 1099511628211ull;
  }
  for (; at < bytes.size(); ++at) {
    hash ^= bytes[at];
    hash *= 1099511628211ull;
  }
  return hash;
}

// Parses a body whose checksum matched; null when it does not hold together.
std::unique_ptr<StoreLog> Decode(std::span<const std::uint8_t> body) {
  std::size_t at = 0;
  bool ok = true;
  auto take = [&](std::size_t n) -> const std::uint8_t* {
    // `at` never passes the body's end, so the subtraction cannot wrap. After one failure every
    // later take fails too and number gives 0, which lets the loops read a whole group of fields
    // and test ok once, before any pointer is used.
    if (!ok || body.size() - at < n) {
      ok = false;
      return nullptr;
    }
    const std::uint8_t* p = body.data() + at;
    at += n;
    return p;
  };
  auto number = [&](int bytes) -> std::uint64_t {
    const std::uint8_t* p = take(static_cast<std::size_t>(bytes));
    return p ? Get(p, bytes) : 0;
  };
  const std::uint8_t* magic = take(sizeof kMagic);
  if (!magic || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return nullptr;
  auto log = std::make_unique<StoreLog>();
  const std::uint64_t files = number(2);
  for (std::uint64_t i = 0; ok && i < files; ++i) {
    const std::size_t tagSize = static_cast<std::size_t>(number(1));
    const std::uint8_t* tag = take(tagSize);
    const std::size_t headerSize = static_cast<std::size_t>(number(2));
    const std::uint8_t* header = take(headerSize);
    if (!ok) break;
    log->files.emplace_back(reinterpret_cast<const char*>(tag), tagSize);
    log->headersBefore.emplace_back(header, header + headerSize);
  }
  const std::uint64_t changes = number(4);
  for (std::uint64_t i = 0; ok && i < changes; ++i) {
    LoggedChange c;
    c.file = static_cast<int>(number(2));
    const std::uint64_t kind = number(1);
    c.offset = number(8);
    const std::size_t size = static_cast<std::size_t>(number(4));
    const std::uint8_t* bytes = take(size);
    if (!ok) break;
    // Kind 0 is a write, kind 1 a cut, which carries no bytes. The limit on the offset, with a
    // length of at most four bytes' range, keeps offset plus length from overflowing where views
    // add them.
    if (kind > 1 || static_cast<std::size_t>(c.file) >= log->files.size() ||
        (kind == 1 && size != 0) || c.offset > (std::uint64_t{1} << 40)) {
      return nullptr;
    }
    c.truncate = kind == 1;
    c.bytes.assign(bytes, bytes + size);
    log->changes.push_back(std::move(c));
  }
  // Leftover bytes are refused as well as missing ones. The .DB must come first because LoggedFile
  // takes index 0 for the file that holds the log.
  if (!ok || at != body.size() || log->files.empty() || log->files[0] != "DB") return nullptr;
  return log;
}

std::vector<std::uint8_t> ReadTrailer(File& db, std::uint64_t& size) {
  size = db.Size();
  if (size < kTrailerSize) return {};
  std::vector<std::uint8_t> trailer(kTrailerSize);
  if (db.ReadSome(size - kTrailerSize, trailer) != kTrailerSize) return {};
  if (std::memcmp(trailer.data() + kTrailerSize - sizeof kMagic, kMagic, sizeof kMagic) != 0)
    return {};
  return trailer;
}

}  // namespace

std::vector<std::uint8_t> EncodeStoreLog(const StoreLog& log) {
  std::vector<ChangeToLog> changes;
  changes.reserve(log.changes.size());
  // Each entry only points at the bytes in `log`, which outlives the call.
  for (const auto& c : log.changes) changes.push_back({c.file, c.truncate, c.offset, c.bytes});
  return EncodeStoreLog(log, changes);
}

std::vector<std::uint8_t> EncodeStoreLog(const StoreLog& log,
                                         std::span<const ChangeToLog> changes) {
  // Exact size, so the buffer is allocated once: 6 is the two counts (2 + 4), 3 a file's two
  // lengths (1 + 2), 15 a change's fixed fields (2 + 1 + 8 + 4). One file "DB" with a 120-byte
  // header and one 10-byte write make 46 + 125 + 25 = 196.
  std::size_t size = sizeof kMagic + 6 + kTrailerSize;
  for (std::size_t i = 0; i < log.files.size(); ++i)
    size += 3 + log.files[i].size() + log.headersBefore[i].size();
  for (const auto& c : changes) size += 15 + c.bytes.size();
  std::vector<std::uint8_t> out;
  out.reserve(size);
  out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
  Put(out, log.files.size(), 2);
  for (std::size_t i = 0; i < log.files.size(); ++i) {
    Put(out, log.files[i].size(), 1);
    out.insert(out.end(), log.files[i].begin(), log.files[i].end());
    Put(out, log.headersBefore[i].size(), 2);
    out.insert(out.end(), log.headersBefore[i].begin(), log.headersBefore[i].end());
  }
  Put(out, changes.size(), 4);
  for (const auto& c : changes) {
    Put(out, static_cast<std::uint64_t>(c.file), 2);
    Put(out, c.truncate ? 1 : 0, 1);
    Put(out, c.offset, 8);
    Put(out, c.bytes.size(), 4);
    out.insert(out.end(), c.bytes.begin(), c.bytes.end());
  }
  // Length and checksum are taken before the trailer is appended, so they cover the body alone.
  const std::uint64_t bodySize = out.size();
  const std::uint64_t sum = Checksum(out);
  Put(out, log.start, 8);
  Put(out, bodySize, 4);
  Put(out, log.start - log.reach,
      4);  // bytes between the blocks and the log (a torn log's), cut with it
  Put(out, sum, 8);
  out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
  return out;
}

std::uint64_t StoreLogSizeAtMost(std::size_t files, std::uint64_t changes, std::uint64_t bytes) {
  // A file's tag is at most four letters ("XG12"), the header it keeps at most a fingerprint.
  constexpr std::uint64_t kFileAtMost = 3 + 4 + kFingerprintSize;
  // Uses the encoder's own field sizes, so a change to the layout must be made here too. Two
  // files, three changes and 100 bytes give 46 + 254 + 45 + 100 = 445.
  return sizeof kMagic + 6 + kTrailerSize + files * kFileAtMost + changes * 15 + bytes;
}

std::unique_ptr<StoreLog> FindStoreLog(File& db) {
  std::uint64_t size = 0;
  std::vector<std::uint8_t> trailer = ReadTrailer(db, size);
  if (trailer.empty()) return nullptr;
  // The three numbers must agree with the file's length: in a .DB of 10240 bytes, a body of 164
  // has to start at 10240 - 32 - 164 = 10044. A gap no larger than the start keeps reach from
  // wrapping below zero.
  const std::uint64_t start = Get(trailer.data(), 8);
  const std::uint64_t bodySize = Get(trailer.data() + 8, 4);
  const std::uint64_t gap = Get(trailer.data() + 12, 4);
  const std::uint64_t sum = Get(trailer.data() + 16, 8);
  // The body must lie wholly in the file, so its size is bounded by bytes that exist.
  if (bodySize > size - kTrailerSize || start != size - kTrailerSize - bodySize || gap > start)
    return nullptr;
  std::vector<std::uint8_t> body(static_cast<std::size_t>(bodySize));
  if (db.ReadSome(start, body) != body.size() || Checksum(body) != sum) return nullptr;
  auto log = Decode(body);
  if (!log) return nullptr;
  // These three are not in the body; they come from the trailer and the place where it was found.
  log->start = start;
  log->reach = start - gap;
  log->trailer = std::move(trailer);
  return log;
}

std::vector<std::uint8_t> ReadStoreLogTrailer(File& db) {
  std::uint64_t size = 0;
  return ReadTrailer(db, size);
}

std::size_t FingerprintSize(std::span<const std::uint8_t> header) {
  if (header.size() < 4) return header.size();
  // The header states its own size in bytes 2 and 3, low byte first: 00 08 is 2048, which the
  // fingerprint limit then cuts to 120.
  const std::size_t headerSize =
      static_cast<std::size_t>(header[2]) | (static_cast<std::size_t>(header[3]) << 8);
  return std::min({header.size(), kFingerprintSize, std::max(headerSize, offsets::kCommonEnd)});
}

std::vector<std::uint8_t> ReadFingerprint(File& file) {
  std::vector<std::uint8_t> bytes(kFingerprintSize);
  // First down to what the file really gave, so that a short or empty file leaves no padding zeros
  // in the fingerprint, then down to the header's share.
  bytes.resize(file.ReadSome(0, bytes));
  bytes.resize(FingerprintSize(bytes));
  return bytes;
}

}  // namespace paradox
