/*
 * Turns the bytes of a registry export file into a map of keys, each with its own map of values,
 * and looks entries up in it. Parse decodes the bytes to code points, then Parser checks the
 * header and goes through the lines, storing each value under the key opened last. Only keys below
 * HKEY_LOCAL_MACHINE are kept, but value lines under other keys must still be well formed. Key
 * paths and value names are stored as folded UTF-8, and lookups fold their Windows-1252 arguments
 * the same way, so both sides must change together.
 */
#include "platform/registry_file.h"

#include <cstdint>

#include "platform/registry.h"
#include "text/cp1252.h"
#include "text/utf8.h"

namespace platform {
namespace {

using Text = std::u32string;

constexpr std::u32string_view kHeader5 = U"Windows Registry Editor Version 5.00";
constexpr std::u32string_view kHeader4 = U"REGEDIT4";

// On false, `out` may already hold the characters before the bad sequence; DecodeFile clears it
// before trying again.
bool DecodeUtf8(std::string_view bytes, Text& out) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      cp = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      cp = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      cp = lead & 0x07u;
    } else {
      return false;
    }
    if (bytes.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each following byte adds six bits: C3 A9 starts as 3 and becomes 0xE9.
      cp = (cp << 6) | (next & 0x3Fu);
    }
    out.push_back(cp);
    i += length;
  }
  return true;
}

// Pairs of bytes, low byte first; surrogate pairs joined; a lone surrogate kept as its code. An
// odd last byte is dropped, as Windows drops it when it converts such data.
Text DecodeUtf16Le(std::string_view bytes) {
  Text out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t unit = static_cast<unsigned char>(bytes[i]) |
                    (static_cast<char32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      char32_t low = static_cast<unsigned char>(bytes[i + 2]) |
                     (static_cast<char32_t>(static_cast<unsigned char>(bytes[i + 3])) << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of 2 passes over the
        // low half.
        out.push_back(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    out.push_back(unit);
  }
  return out;
}

// The order matters: a UTF-16 mark decides at once, then UTF-8 is tried with or without its mark,
// and only bytes that fail as UTF-8 are read as Windows-1252, which accented letters in an 8-bit
// export usually do.
Text DecodeFile(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    return DecodeUtf16Le(bytes.substr(2));
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  Text text;
  if (DecodeUtf8(bytes, text)) return text;
  text.clear();
  for (char c : bytes) text.push_back(text::Cp1252ToUnicode(static_cast<unsigned char>(c)));
  return text;
}

// What an 8-bit Windows call hands back for a character: its byte, or "?" when the code page has
// none.
unsigned char ToCp1252(char32_t cp) { return text::UnicodeToCp1252(cp).value_or('?'); }

// Raises a to z only, so accented letters in a key or value name must match in case: "é" and "É"
// are different names.
std::string FoldedUtf8(std::u32string_view text) {
  std::string out;
  for (char32_t cp : text) {
    if (cp >= U'a' && cp <= U'z') cp = cp - U'a' + U'A';
    text::AppendUtf8(out, cp);
  }
  return out;
}

// A key path as stored: no backslashes at either end, a to z raised.
std::string KeyForLookup(std::u32string_view path) {
  while (!path.empty() && path.front() == U'\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == U'\\') path.remove_suffix(1);
  return FoldedUtf8(path);
}

bool IsBlank(char32_t c) { return c == U' ' || c == U'\t'; }

std::u32string_view TrimBlanks(std::u32string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Ignores case for a to z on both sides, so "DWORD:" and "hklm" are recognised too.
bool StartsWithFolded(std::u32string_view text, std::u32string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char32_t a = text[i];
    char32_t b = prefix[i];
    if (a >= U'a' && a <= U'z') a = a - U'a' + U'A';
    if (b >= U'a' && b <= U'z') b = b - U'a' + U'A';
    if (a != b) return false;
  }
  return true;
}

int HexDigit(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
  return -1;
}

// Makes one pass over one text. It keeps views of the text given to Run and of the file name, and
// a reference to the caller's map, so all three must outlive it.
class Parser {
 public:
  Parser(std::string_view fileName,
         std::map<std::string, std::map<std::string, RegistryValue>>& keys)
      : fileName_(fileName), keys_(keys) {}

  void Run(const Text& text) {
    SplitLines(text);
    std::size_t i = 0;
    while (i < lines_.size() && TrimBlanks(lines_[i]).empty()) ++i;
    if (i == lines_.size()) Fail(1, "no header");
    // The first line that is not blank must be the header, exact in case; even a comment before it
    // is refused.
    const auto header = TrimBlanks(lines_[i]);
    if (header == kHeader5) {
      unicodeData_ = true;
    } else if (header == kHeader4) {
      unicodeData_ = false;
    } else {
      Fail(i + 1,
           "not a registry export file (no \"Windows Registry Editor Version 5.00\" or "
           "\"REGEDIT4\" header)");
    }
    for (++i; i < lines_.size(); ++i) {
      const auto line = TrimBlanks(lines_[i]);
      if (line.empty() || line.front() == U';') continue;
      if (line.front() == U'[') {
        KeyLine(i + 1, line);
      } else {
        // A value may span several lines; the index of its last one comes back, so the loop's own
        // step lands on the line after it.
        i = ValueLine(i, line);
      }
    }
  }

 private:
  [[noreturn]] void Fail(std::size_t lineNumber, const std::string& what) const {
    throw RegistryError(
        messages::Say(messages::Id::RegistryFileLine, {{"file", std::string(fileName_)},
                                                       {"line", std::to_string(lineNumber)},
                                                       {"detail", what}}));
  }

  // LF, CR and CR LF each end one line, so error messages count lines as an editor does. The pass
  // at text.size() adds the last line even without a line break, and an empty text gives one empty
  // line.
  void SplitLines(const Text& text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == U'\n' || text[i] == U'\r') {
        lines_.emplace_back(text.data() + start, i - start);
        if (i < text.size() && text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
        start = i + 1;
      }
    }
  }

  void KeyLine(std::size_t lineNumber, std::u32string_view line) {
    if (line.back() != U']') Fail(lineNumber, "key without closing \"]\"");
    // The line starts with "[" and ends with "]", so it has at least two characters and the
    // subtraction cannot wrap.
    auto path = line.substr(1, line.size() - 2);
    bool remove = false;
    if (!path.empty() && path.front() == U'-') {
      remove = true;
      path.remove_prefix(1);
    }
    // Reset before the early returns, so that values after a foreign or deleted key are not stored
    // under the previous one. It also leaves no pointer to a map that the deletion below erases.
    current_ = nullptr;
    std::u32string_view below;
    if (!BelowMachineRoot(path, below)) return;
    const std::string key = KeyForLookup(below);
    if (remove) {
      // The key goes, and every key below it.
      for (auto it = keys_.begin(); it != keys_.end();) {
        // The backslash test keeps neighbours apart: removing "A\B" takes "A\B\C" but leaves
        // "A\BC".
        const bool inside = it->first == key || (it->first.size() > key.size() &&
                                                 it->first.compare(0, key.size(), key) == 0 &&
                                                 it->first[key.size()] == '\\');
        it = inside ? keys_.erase(it) : std::next(it);
      }
      return;
    }
    // Creates the key when it is new, so a key without values is still found; a repeated key line
    // adds to the same map. The pointer stays good while other keys are added, as std::map does
    // not move its elements.
    current_ = &keys_[key];
  }

  // On success `below` still starts with the backslash after the root, which KeyForLookup strips.
  // The check of the next character refuses names that merely begin like a root, such as "HKLMX".
  static bool BelowMachineRoot(std::u32string_view path, std::u32string_view& below) {
    for (std::u32string_view root :
         {std::u32string_view(U"HKEY_LOCAL_MACHINE"), std::u32string_view(U"HKLM")}) {
      if (StartsWithFolded(path, root) &&
          (path.size() == root.size() || path[root.size()] == U'\\')) {
        below = path.substr(root.size());
        return true;
      }
    }
    return false;
  }

  // Returns the index of the last physical line the value used.
  std::size_t ValueLine(std::size_t index, std::u32string_view line) {
    const std::size_t lineNumber = index + 1;
    std::u32string name;
    std::size_t pos = 0;
    if (line.front() == U'@') {
      // "@" leaves the name empty, and the key's default value is stored under that empty name.
      pos = 1;
    } else if (line.front() == U'"') {
      pos = 1;
      for (;;) {
        if (pos >= line.size()) Fail(lineNumber, "value name without closing quote");
        char32_t c = line[pos++];
        if (c == U'"') break;
        if (c == U'\\' && pos < line.size()) c = line[pos++];
        name.push_back(c);
      }
    } else {
      Fail(lineNumber, "expected a key in brackets or a value name in quotes");
    }
    auto rest = TrimBlanks(line.substr(pos));
    if (rest.empty() || rest.front() != U'=')
      Fail(lineNumber, "expected \"=\" after the value name");
    rest = TrimBlanks(rest.substr(1));

    RegistryValue value;
    bool remove = false;
    std::size_t last = index;
    if (rest == U"-") {
      remove = true;
    } else if (!rest.empty() && rest.front() == U'"') {
      value.kind = kRegString;
      value.data = QuotedString(lineNumber, rest);
    } else if (StartsWithFolded(rest, U"dword:")) {
      value.kind = kRegDword;
      // "dword:" and "qword:" both have six characters; the last argument is the size of the
      // stored number in bytes.
      value.data = Number(lineNumber, rest.substr(6), 4);
    } else if (StartsWithFolded(rest, U"qword:")) {
      value.kind = kRegQword;
      value.data = Number(lineNumber, rest.substr(6), 8);
    } else if (StartsWithFolded(rest, U"hex")) {
      std::u32string joined(rest);
      // A line ending in a backslash goes on in the next one.
      while (!joined.empty() && joined.back() == U'\\') {
        // Works on a copy, since the pieces lie on separate lines: "hex:01,\" followed by "  02"
        // becomes "hex:01,02". Errors in the joined text are reported at the value's first line.
        joined.pop_back();
        if (++last >= lines_.size()) Fail(lineNumber, "continuation line missing at the end");
        joined += TrimBlanks(lines_[last]);
      }
      HexValue(lineNumber, joined, value);
    } else {
      Fail(lineNumber, "value data of unknown form");
    }
    // Checked only after the data is parsed, so a malformed value stops the file even under a key
    // that is not kept.
    if (current_ != nullptr) {
      // Names that differ only in the case of a to z share an entry, so a later line replaces or
      // deletes the earlier value.
      const std::string folded = FoldedUtf8(name);
      if (remove) {
        current_->erase(folded);
      } else {
        (*current_)[folded] = std::move(value);
      }
    }
    return last;
  }

  std::vector<unsigned char> QuotedString(std::size_t lineNumber, std::u32string_view data) const {
    std::vector<unsigned char> bytes;
    std::size_t pos = 1;
    for (;;) {
      if (pos >= data.size()) Fail(lineNumber, "string without closing quote");
      char32_t c = data[pos++];
      if (c == U'"') break;
      if (c == U'\\' && pos < data.size() && (data[pos] == U'\\' || data[pos] == U'"'))
        c = data[pos++];
      bytes.push_back(ToCp1252(c));
    }
    TrailingComment(lineNumber, data.substr(pos));
    // The closing NUL is part of the data, so even an empty string has size 1, unlike a hex value
    // without bytes.
    bytes.push_back(0);
    return bytes;
  }

  // After a value only blanks or a comment starting with ";" may follow.
  void TrailingComment(std::size_t lineNumber, std::u32string_view tail) const {
    tail = TrimBlanks(tail);
    if (!tail.empty() && tail.front() != U';') Fail(lineNumber, "unexpected text after the value");
  }

  std::vector<unsigned char> Number(std::size_t lineNumber, std::u32string_view digits,
                                    std::size_t size) const {
    std::size_t end = 0;
    std::uint64_t number = 0;
    while (end < digits.size() && HexDigit(digits[end]) >= 0) {
      number = (number << 4) | static_cast<std::uint64_t>(HexDigit(digits[end]));
      ++end;
    }
    // Fewer digits are accepted and read as a smaller number. Too many are refused here, before
    // bits lost from the shift could matter.
    if (end == 0 || end > size * 2)
      Fail(lineNumber, "number of " + std::to_string(size * 2) + " hexadecimal digits expected");
    TrailingComment(lineNumber, digits.substr(end));
    std::vector<unsigned char> bytes;
    // Stored low byte first, whatever this machine's own order: dword:1F gives 1F 00 00 00.
    for (std::size_t i = 0; i < size; ++i)
      bytes.push_back(static_cast<unsigned char>(number >> (8 * i)));
    return bytes;
  }

  void HexValue(std::size_t lineNumber, std::u32string_view data, RegistryValue& value) const {
    // The caller has matched "hex", so reading starts behind it. Plain "hex:" is binary, while
    // "hex(2):" names the kind in hexadecimal.
    std::size_t pos = 3;
    value.kind = kRegBinary;
    if (pos < data.size() && data[pos] == U'(') {
      ++pos;
      std::uint64_t kind = 0;
      std::size_t digits = 0;
      while (pos < data.size() && HexDigit(data[pos]) >= 0) {
        kind = (kind << 4) | static_cast<std::uint64_t>(HexDigit(data[pos++]));
        // Eight digits are the most that fit the 32 bits of `kind`, so the cast below loses
        // nothing.
        if (++digits > 8) Fail(lineNumber, "value kind out of range");
      }
      if (digits == 0 || pos >= data.size() || data[pos] != U')')
        Fail(lineNumber, "malformed hex(kind)");
      ++pos;
      value.kind = static_cast<std::uint32_t>(kind);
    }
    if (pos >= data.size() || data[pos] != U':') Fail(lineNumber, "expected \":\" after hex");
    ++pos;
    std::vector<unsigned char> bytes;
    auto rest = TrimBlanks(data.substr(pos));
    // An empty list gives data of size 0, and a comma after the last byte is accepted, since the
    // loop simply ends there.
    while (!rest.empty() && rest.front() != U';') {
      if (rest.size() < 2 || HexDigit(rest[0]) < 0 || HexDigit(rest[1]) < 0) {
        Fail(lineNumber, "bytes of two hexadecimal digits separated by commas expected");
      }
      bytes.push_back(static_cast<unsigned char>(HexDigit(rest[0]) * 16 + HexDigit(rest[1])));
      rest = TrimBlanks(rest.substr(2));
      if (!rest.empty() && rest.front() == U',')
        rest = TrimBlanks(rest.substr(1));
      else if (!rest.empty() && rest.front() != U';')
        Fail(lineNumber, "\",\" expected between bytes");
    }
    // Only text kinds are converted; a binary value keeps its bytes under either header. In a
    // REGEDIT4 file text bytes are also left alone, being 8-bit already.
    const bool text =
        value.kind == kRegString || value.kind == kRegExpandString || value.kind == kRegMultiString;
    if (text && unicodeData_) {
      // A version 5 file holds the UTF-16 bytes; an 8-bit reader receives them converted.
      const Text decoded = DecodeUtf16Le(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      bytes.clear();
      // The stored size shrinks with the conversion: 41 00 00 00 becomes 41 00, the letter A and
      // its NUL.
      for (char32_t cp : decoded) bytes.push_back(ToCp1252(cp));
    }
    value.data = std::move(bytes);
  }

  std::string_view fileName_;
  std::map<std::string, std::map<std::string, RegistryValue>>& keys_;
  std::vector<std::u32string_view> lines_;
  // The map that value lines go into; null before the first key line and after one that is foreign
  // or a deletion.
  std::map<std::string, RegistryValue>* current_ = nullptr;
  bool unicodeData_ = true;
};

}  // namespace

RegistryFile RegistryFile::Parse(std::string_view bytes, std::string_view fileName) {
  RegistryFile file;
  const Text text = DecodeFile(bytes);
  // `text` must live until Run returns, as the parser's lines point into it. A RegistryError
  // leaves from here, and the partly filled file is dropped with it.
  Parser(fileName, file.keys_).Run(text);
  return file;
}

// Null when the key is absent. Backslashes at either end of `key` are ignored, and the result
// points into this object, so it must not outlive it.
const std::map<std::string, RegistryValue>* RegistryFile::FindKey(std::string_view key) const {
  Text wide;
  for (char c : key) wide.push_back(text::Cp1252ToUnicode(static_cast<unsigned char>(c)));
  const auto it = keys_.find(KeyForLookup(wide));
  return it == keys_.end() ? nullptr : &it->second;
}

// An empty `valueName` finds the value written as "@". The result points into `key`, and null
// means no such value.
const RegistryValue* RegistryFile::FindValue(const std::map<std::string, RegistryValue>& key,
                                             std::string_view valueName) {
  Text wide;
  for (char c : valueName) wide.push_back(text::Cp1252ToUnicode(static_cast<unsigned char>(c)));
  const auto it = key.find(FoldedUtf8(wide));
  return it == key.end() ? nullptr : &it->second;
}

}  // namespace platform
