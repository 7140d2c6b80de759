#pragma once

#include <filesystem>
#include <string_view>

#include "messages/message.h"

// Why one record of a database's history cannot be used, as the operator reads it: the file named,
// and whether it was damaged, changed by hand or written by a newer version. Such a record is left
// as it is and passed over; the other records are read as ever.
namespace update {

// `text` read from `file` is not the record `title` ("Pelmarin undo backup, format 1") names:
// written by a newer version when its first line is the same kind in a later format, else not a
// record as this program writes it.
messages::Message RecordProblem(const std::filesystem::path& file, std::string_view text,
                                std::string_view title);

// `file` cannot be used for `why` (unreadable, its checksum does not match).
messages::Message RecordProblem(const std::filesystem::path& file, messages::Message why);

}  // namespace update
