#pragma once

#include "paradox/schema.h"
#include "tables/table.h"

// How the tables of the declarations are stored when this program makes one: each declared field
// as the stored type its class reads, keyed on the first field, under the Windows-1252 sort order
// and code page. The demo database is made with it, and a table whose own header is lost is
// rebuilt with it.
namespace tables {

paradox::TableSchema StoredLayout(TTable& table);

}  // namespace tables
