#pragma once

#include <memory>

#include "tables/table.h"

// The two tables the update works on, declared as the program declares them.
namespace tables {

// tbCadNCM on "CADNCM.DB": CodigoNCM (string 8) and the four percentages.
std::unique_ptr<TTable> MakeCadNCM();

// tbCadpro on "CADPRO.DB": the 54 declared product fields, in declaration order.
std::unique_ptr<TTable> MakeCadpro();

}  // namespace tables
