/*
 * Turns the findings of an integrity check into one thrown refusal. The problems come either from
 * a check of the table's files or from a pass through the table's own open, and both ways end in
 * the same throw, which a caller already holding problems can also use directly. An empty list
 * lets the change go on.
 */
#include "update/table_damage.h"

#include <filesystem>

#include "tables/database_location.h"
#include "tables/table.h"
#include "update/errors.h"
#include "update/text.h"

namespace update {

std::vector<std::string> TableProblems(const tables::TTable& table) {
  return tables::CheckTableFiles(table);
}

void RefuseDamagedTable(const tables::TTable& table, ChangeKind kind) {
  const std::vector<std::string> problems = TableProblems(table);
  if (!problems.empty()) ThrowDamagedTable(table, kind, problems);
}

void RefuseDamagedOpenTable(tables::TTable& table, ChangeKind kind,
                            const std::function<void()>& atRecord, const std::string& orderOf,
                            const std::function<void(std::string_view)>& visitIdentity) {
  const std::vector<std::string> problems = table.CheckWhole(atRecord, orderOf, visitIdentity);
  if (!problems.empty()) ThrowDamagedTable(table, kind, problems);
}

// `problems` must hold at least one line, since front() on an empty vector is undefined; both
// callers above test for that first.
void ThrowDamagedTable(const tables::TTable& table, ChangeKind kind,
                       const std::vector<std::string>& problems) {
  const std::filesystem::path folder = tables::ResolveDatabaseFolder(
      table.DatabaseName(), table.TableName(), tables::DefaultAliasFiles());
  std::vector<messages::Fact> facts{messages::Text("table", table.TableName()),
                                    messages::Text("problem", problems.front()),
                                    messages::Text("path", PathText(folder / table.TableName()))};
  // Only the first problem is quoted and the rest are counted: three problems give a "more" of 2.
  if (problems.size() > 1) {
    facts.push_back(
        messages::Wrapped("more", messages::Say(messages::Id::UpdateMoreProblems,
                                                {{"count", std::to_string(problems.size() - 1)}})));
  } else {
    // The fact is passed even when empty, so the message gets the same set of names in either
    // case.
    facts.push_back(messages::Text("more", ""));
  }
  throw DamagedTableError(messages::Message(kind == ChangeKind::Update
                                                ? messages::Id::UpdateTableDamaged
                                                : messages::Id::RestoreTableDamaged,
                                            std::move(facts)));
}

}  // namespace update
