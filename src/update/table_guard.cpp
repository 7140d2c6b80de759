/*
 * Decides whether the table about to be applied looks wrong beside the last one applied, and words
 * the outcome. ConcernsAbout compares the states and, through CompareTableVersions, the versions,
 * and returns a concern for each mismatch. Each concern carries both tables' details, so the
 * message functions need only the concern and, for two of them, a file name. Nothing here keeps
 * state or stops an update: acting on a concern is left to the caller.
 */
#include "update/table_guard.h"

#include <algorithm>
#include <cctype>

namespace update {
namespace {

// Empty parts are kept: "26..E" gives three parts, the middle one empty, and an empty text gives
// one empty part. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> Parts(std::string_view version) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = version.find('.', start);
    parts.push_back(version.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Digits are compared as text, never converted, so a long number cannot overflow: "10" beats "9"
// by length, and "01" equals "1". If either part holds a non-digit, both are compared character by
// character in upper case, and a part that is the beginning of the other comes first.
std::strong_ordering ComparePart(std::string_view a, std::string_view b) {
  if (AllDigits(a) && AllDigits(b)) {
    // Without their leading zeros, the longer number is the larger.
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const int ca = std::toupper(static_cast<unsigned char>(a[i]));
    const int cb = std::toupper(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca <=> cb;
  }
  return a.size() <=> b.size();
}

std::string TableName(const std::string& state, const std::string& version) {
  std::string name = state.empty() ? std::string() : state;
  if (!version.empty()) name += (name.empty() ? "" : " ") + version;
  return name;
}

// "2026-12-18 11:59:02" as 18/12/2026 11:59.
std::string ShortTime(const std::string& time) {
  // A shorter text is returned as it stands, since substr throws when it starts past the end.
  if (time.size() < 16) return time;
  return time.substr(8, 2) + "/" + time.substr(5, 2) + "/" + time.substr(0, 4) + " " +
         time.substr(11, 5);
}

}  // namespace

std::optional<std::strong_ordering> CompareTableVersions(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return std::nullopt;
  const auto partsA = Parts(a);
  const auto partsB = Parts(b);
  if (partsA.size() != partsB.size()) return std::nullopt;
  for (std::size_t i = 0; i < partsA.size(); ++i) {
    // Reached only while the earlier parts are equal: "27..E" against "26.1.E" is already decided
    // by 27.
    if (partsA[i].empty() || partsB[i].empty()) return std::nullopt;
    const auto order = ComparePart(partsA[i], partsB[i]);
    if (order != 0) return order;
  }
  return std::strong_ordering::equal;
}

std::vector<TableConcern> ConcernsAbout(const TableFacts& facts,
                                        const BackupManifest& lastApplied) {
  std::vector<TableConcern> concerns;
  // Filled once and pushed as a copy for each kind, so both concerns can be returned, the state's
  // first.
  TableConcern concern;
  concern.lastState = lastApplied.tableState;
  concern.lastVersion = lastApplied.tableVersion;
  concern.lastTime = lastApplied.time;
  concern.state = facts.state;
  concern.version = facts.version;
  if (!facts.state.empty() && !lastApplied.tableState.empty() &&
      facts.state != lastApplied.tableState) {
    concern.kind = TableConcern::Kind::OtherState;
    concerns.push_back(concern);
  }
  const auto order = CompareTableVersions(facts.version, lastApplied.tableVersion);
  // Versions that cannot be ordered raise no concern, nor does applying the same version again.
  if (order && *order < 0) {
    concern.kind = TableConcern::Kind::OlderVersion;
    concerns.push_back(concern);
  }
  return concerns;
}

messages::Message ConcernQuestion(const TableConcern& c) {
  if (c.kind == TableConcern::Kind::OtherState) {
    return messages::Say(
        messages::Id::WindowOtherStateQuestion,
        {{"time", ShortTime(c.lastTime)}, {"lastState", c.lastState}, {"state", c.state}});
  }
  return messages::Say(messages::Id::WindowOlderVersionQuestion,
                       {{"time", ShortTime(c.lastTime)},
                        {"last", TableName(c.lastState, c.lastVersion)},
                        {"table", TableName(c.state, c.version)}});
}

messages::Message ConcernText(const TableConcern& c, const std::string& fileName) {
  if (c.kind == TableConcern::Kind::OtherState) {
    return messages::Say(
        messages::Id::UpdateOtherState,
        {{"file", fileName}, {"state", c.state}, {"time", c.lastTime}, {"lastState", c.lastState}});
  }
  return messages::Say(messages::Id::UpdateOlderVersion, {{"file", fileName},
                                                          {"version", c.version},
                                                          {"lastVersion", c.lastVersion},
                                                          {"time", c.lastTime}});
}

messages::Message ConcernRefusal(const TableConcern& c, const std::string& fileName) {
  // The concern's full sentence becomes the "reason" inside the refusal, so the two wordings
  // cannot drift apart.
  return messages::Message(messages::Id::UpdateNothingChangedAfter,
                           {messages::Wrapped("reason", ConcernText(c, fileName))});
}

}  // namespace update
