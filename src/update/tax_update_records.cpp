// The part of an update that reads and writes the records beside the undo backups: the table
// against the last one applied, and the update's end.
#include <exception>

#include "tables/table.h"
#include "text/cp1252.h"
#include "update/errors.h"
#include "update/ibpt_file.h"
#include "update/tax_update.h"
#include "update/text.h"
#include "update/undo_records.h"

namespace update {

void TaxUpdate::CheckAgainstLastTable(const std::filesystem::path& fileName) {
  const std::string database = database_.value_or(tbCadNCM_.DatabaseName());
  const TablesHistory history = HistoryOf(ListRuns(historyRoots_, database));
  if (!history.applied) return;
  for (const TableConcern& concern : ConcernsAbout(result_.facts, history.applied->manifest)) {
    result_.concerns.push_back(concern);
    // A dry run changes nothing, so it asks nothing: it reports what an update would ask.
    if (dryRun_) continue;
    const bool other = concern.kind == TableConcern::Kind::OtherState;
    if (other ? acceptOtherState_ : acceptOlderVersion_) continue;
    if (questions_ != nullptr && questions_->UseTableUnlikeLast(concern)) continue;
    messages::Message refusal = ConcernRefusal(concern, FullPathText(fileName));
    if (other) throw OtherStateError(std::move(refusal));
    throw OlderVersionError(std::move(refusal));
  }
}

void TaxUpdate::RecordEnd(bool changed) {
  if (dryRun_ || result_.backup.empty()) return;
  const UpdateCounters& c = result_.counters;
  try {
    MarkUpdateEnded(result_.backup, changed ? RunOutcome::Completed : RunOutcome::Unchanged,
                    {c.ncmStored, c.linesSkipped, c.productsUpdated, c.productsChanged,
                     c.productsWithoutNcm, c.productsNotFound});
  } catch (const BackupError& e) {
    // The tables are as the update left them; only the mark of the next backup suffers, which is
    // then taken as unsettled. Said, never dropped.
    // The log list speaks the shop's language, as its other lines do.
    result_.endNotRecorded = e.Wording();
    lb2_.Append(
        messages::Message(messages::Id::UpdateLogWarning, {messages::Wrapped("text", e.Wording())})
            .Worded(messages::Language::Portuguese));
    lb2_.SelectLastAndRepaint();
  }
}

}  // namespace update
