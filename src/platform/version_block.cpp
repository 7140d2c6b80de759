/*
 * Walks a binary version block along a backslash-separated path and hands back a pointer into it,
 * copying no value. Each step decodes a node, checked against the end of its parent, and then
 * scans its children for the next name. A malformed child ends that scan, so the lookup fails
 * instead of reading on.
 */
#include "platform/version_block.h"

#include <optional>
#include <string>

namespace platform {
namespace {

struct Node {
  std::size_t end = 0;  // one past its last byte
  std::u16string key;
  std::size_t valueStart = 0;
  std::size_t valueBytes = 0;
  std::uint16_t valueLength = 0;
  bool isText = false;
  std::size_t childrenStart = 0;
};

std::uint16_t Get16(const unsigned char* block, std::size_t at) {
  return static_cast<std::uint16_t>(block[at] | (block[at + 1] << 8));
}

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
std::size_t Align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// The node at `at`, which must lie wholly before `limit`.
std::optional<Node> ReadNode(const unsigned char* block, std::size_t at, std::size_t limit) {
  // The first test must come first: with at past limit, the unsigned subtraction would wrap to a
  // huge number.
  if (at > limit || limit - at < 6) return std::nullopt;
  const std::size_t length = Get16(block, at);
  if (length < 6 || length > limit - at) return std::nullopt;
  Node node;
  node.end = at + length;
  node.valueLength = Get16(block, at + 2);
  node.isText = Get16(block, at + 4) == 1;
  std::size_t pos = at + 6;
  for (;;) {
    // A key must find its NUL inside the node. As pos cannot pass node.end, this subtraction does
    // not wrap.
    if (node.end - pos < 2) return std::nullopt;
    const std::uint16_t unit = Get16(block, pos);
    pos += 2;
    if (unit == 0) break;
    node.key.push_back(static_cast<char16_t>(unit));
  }
  node.valueStart = Align4(pos);
  // Text lengths count UTF-16 units, so a stored 8 means 16 bytes; other lengths are bytes
  // already.
  node.valueBytes = node.isText ? std::size_t{node.valueLength} * 2 : node.valueLength;
  if (node.valueStart > node.end || node.valueBytes > node.end - node.valueStart) {
    // A text value whose stored length runs past its node keeps what the node holds.
    if (!node.isText || node.valueStart > node.end) return std::nullopt;
    // Only valueBytes is cut. valueLength keeps the stored number, which is what FindVersionValue
    // reports, so a caller must bound its own reading of a text.
    node.valueBytes = node.end - node.valueStart;
  }
  node.childrenStart = Align4(node.valueStart + node.valueBytes);
  return node;
}

bool SameName(const std::u16string& key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char16_t a = key[i];
    auto b = static_cast<char16_t>(static_cast<unsigned char>(name[i]));
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - u'a' + u'A');
    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - u'a' + u'A');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

bool FindVersionValue(const unsigned char* block, std::size_t size, std::string_view subBlock,
                      const unsigned char*& value, std::size_t& length, bool& isText) {
  std::optional<Node> node = ReadNode(block, 0, size);
  if (!node) return false;
  while (!subBlock.empty()) {
    while (!subBlock.empty() && subBlock.front() == '\\') subBlock.remove_prefix(1);
    if (subBlock.empty()) break;
    const std::size_t slash = subBlock.find('\\');
    const std::string_view name = subBlock.substr(0, slash);
    subBlock.remove_prefix(slash == std::string_view::npos ? subBlock.size() : slash);
    std::optional<Node> found;
    for (std::size_t at = node->childrenStart; at < node->end;) {
      std::optional<Node> child = ReadNode(block, at, node->end);
      if (!child) break;
      if (SameName(child->key, name)) {
        found = std::move(child);
        break;
      }
      // A node is at least 6 bytes long, so the scan moves forward on every round and ends.
      at = Align4(child->end);
    }
    if (!found) return false;
    node = std::move(found);
  }
  value = block + node->valueStart;
  length = node->valueLength;
  isText = node->isText;
  // An empty text counts as found; an empty binary value does not.
  return node->valueBytes > 0 || node->isText;
}

}  // namespace platform
