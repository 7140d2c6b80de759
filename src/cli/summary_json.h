#pragma once

#include <string>

#include "update/tax_update.h"

namespace cli {

// The summary of an update and the table's facts as one JSON object (UTF-8), for automation:
// database, file, dryRun, table {version, key, source, state, validFrom, validUntil (ISO 8601
// dates), validity ("valid", "expired", "not-yet-valid", "unknown"), differing [column names]},
// counts {productsUpdated, productsChanged, productsWithoutNcm, productsNotFound, ncmStored,
// linesSkipped, linesMixingDecimalMarks}, problems (how many products the report lists), backup and
// fromFolder (the folder
// --from-folder chose the file from, UTF-8; null without it). A fact the file does not give is
// null.
std::string SummaryJson(const update::UpdateRequest& request, const update::UpdateResult& result,
                        const std::string& fromFolder = {});

}  // namespace cli
