/*
 * Opens tables through the table components and checks which stored tables they accept, what they
 * raise for the others and when an open table may be written. Tables are either created by the
 * engine from a demo schema or copied from fixtures, in a TempFolder that the component is then
 * pointed at with SetDatabaseName. Raised turns the outcome of an operation into text, empty for
 * success, so accepted and refused cases go through the same comparison. One test redirects the
 * user's alias folder through an environment variable and puts it back at the end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "demo/database.h"
#include "paradox/errors.h"
#include "paradox/table.h"
#include "support/temp_folder.h"
#include "table_files.h"
#include "tables/declarations.h"
#include "tables/errors.h"
#include "tables/field_kinds.h"
#include "tables/table.h"

namespace tables {
namespace {
namespace fs = std::filesystem;
using paradox::FieldDef;
using paradox::FieldType;
using testing::HasSubstr;
using testing::StartsWith;
using namespace testing_support;
using pelmarin_testing::TempFolder;

// The fixtures are not opened in place: both tests that use them first copy the table's files into
// a TempFolder, as opening for writing could alter the originals.
const fs::path kFixtures = fs::path(PELMARIN_FIXTURES) / "paradox";

// One change to the stored schema and the whole message that opening must then raise. The
// declarations made by MakeCadNCM stay the same in each case, so the stored side alone varies.
struct SchemaCase {
  const char* what;
  std::function<void(paradox::TableSchema&)> change;
  std::string expected;  // empty: opens
};

// A stored table may differ from the declarations in letter case, string length, field order,
// extra fields and key. It is refused when a declared field is missing or is stored as a kind from
// another family.
TEST(TableOpen, StoredDefinitionsMatchByNameAndKindFamily) {
  auto renamed = [](int field, const char* name) {
    return [=](paradox::TableSchema& s) { s.fields[static_cast<std::size_t>(field)].name = name; };
  };
  auto retyped = [](int field, FieldType type, int size) {
    return [=](paradox::TableSchema& s) {
      s.fields[static_cast<std::size_t>(field)].type = type;
      s.fields[static_cast<std::size_t>(field)].size = size;
    };
  };
  // Positions count from 0: 0 is CodigoNCM, 1 PercAproxTrib, 2 PercAproxTribImp, 3
  // PercAproxTribEst and 4 PercAproxTribMun. So pop_back removes PercAproxTribMun, and swapping 1
  // and 4 moves two floats without changing any type.
  const SchemaCase cases[] = {
      {"as declared", [](paradox::TableSchema&) {}, ""},
      {"names in other letter case", renamed(0, "CODIGONCM"), ""},
      {"lower-case float name", renamed(2, "percaproxtribimp"), ""},
      {"longer string", retyped(0, FieldType::Alpha, 10), ""},
      {"shorter string", retyped(0, FieldType::Alpha, 4), ""},
      {"money for a float", retyped(1, FieldType::Money, 8), ""},
      {"other order and an extra field",
       [](paradox::TableSchema& s) {
         std::swap(s.fields[1], s.fields[4]);
         s.fields.push_back(FieldDef{"Extra", FieldType::Logical, 1});
       },
       ""},
      {"unkeyed", [](paradox::TableSchema& s) { s.keyFields = 0; }, ""},
      {"missing field", [](paradox::TableSchema& s) { s.fields.pop_back(); },
       "tbCadNCM: Field 'PercAproxTribMun' not found"},
      {"name differing by more than case", renamed(3, "PercAproxTribEstadual"),
       "tbCadNCM: Field 'PercAproxTribEst' not found"},
      {"string for a float", retyped(1, FieldType::Alpha, 10),
       "tbCadNCM: Type mismatch for field 'PercAproxTrib', expecting: Float actual: String"},
      {"integer for a string", retyped(0, FieldType::Long, 4),
       "tbCadNCM: Type mismatch for field 'CodigoNCM', expecting: String actual: Integer"},
      {"short for a float", retyped(2, FieldType::Short, 2),
       "tbCadNCM: Type mismatch for field 'PercAproxTribImp', expecting: Float actual: SmallInt"},
      {"BCD for a float", retyped(3, FieldType::Bcd, 2),
       "tbCadNCM: Type mismatch for field 'PercAproxTribEst', expecting: Float actual: BCD"},
      {"date-time for a float", retyped(4, FieldType::Timestamp, 8),
       "tbCadNCM: Type mismatch for field 'PercAproxTribMun', expecting: Float actual: DateTime"},
  };
  for (const SchemaCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    paradox::TableSchema schema = demo::CadNcmSchema();
    c.change(schema);
    CreateTable(temp.Path(), "CADNCM.DB", schema);
    auto ncm = MakeCadNCM();
    ncm->SetDatabaseName(temp.Path().string());
    EXPECT_EQ(Raised([&] { ncm->Open(); }), c.expected);
    // A refused Open must leave the component closed, not half open.
    EXPECT_EQ(ncm->Active(), c.expected.empty());
  }
}

TEST(TableOpen, ProductDeclarationsOpenOnTheProductTable) {
  TempFolder temp;
  CreateTable(temp.Path(), "CADPRO.DB", demo::CadproSchema());
  // Inserted with code 2 first. Key order would start at code 1, "Caderno", while the description
  // index starts at "Borracha", so the first record read below shows which order is in use.
  AddProducts(temp.Path(), {{"2", "Borracha", "40169200"}, {"1", "Caderno", "48202000"}});
  auto product = MakeCadpro();
  // The declared fields are already there before Open.
  ASSERT_EQ(product->Fields().size(), 54u);
  product->SetDatabaseName(temp.Path().string());
  product->SetIndexName("idxCadproDescricao");
  product->Open();
  EXPECT_EQ(product->FieldByName("Descricao").AsString(), "Borracha");
  EXPECT_EQ(product->FieldByName("classfiscalextenso").AsString(), "40169200");
  // A field component's name is the table component's name followed by the field's name, with
  // nothing between them.
  EXPECT_EQ(product->FieldByName("PercTotalImpostosMun").Name(), "tbCadproPercTotalImpostosMun");
  EXPECT_EQ(Raised([&] { product->FieldByName("Preco"); }), "tbCadpro: Field 'Preco' not found");
}

TEST(TableOpen, ProductTableWithoutCodigoNamesIt) {
  TempFolder temp;
  paradox::TableSchema schema = demo::CadproSchema();
  // "Cod" is only the beginning of "Codigo", so a match on part of a name would wrongly let this
  // table open.
  schema.fields.front().name = "Cod";
  CreateTable(temp.Path(), "CADPRO.DB", schema);
  auto product = MakeCadpro();
  product->SetDatabaseName(temp.Path().string());
  EXPECT_EQ(Raised([&] { product->Open(); }), "tbCadpro: Field 'Codigo' not found");
}

// Asks KindsMatch directly, including pairs the two declared tables do not exercise. Dates and
// times form one family, as do memos and graphics, but an integer does not accept a Number, nor a
// float a Bcd.
TEST(TableOpen, KindFamilies) {
  struct Case {
    FieldClass declared;
    FieldType stored;
    bool match;
  };
  for (const Case& c : {
           Case{FieldClass::String, FieldType::Alpha, true},
           Case{FieldClass::String, FieldType::Memo, false},
           Case{FieldClass::Float, FieldType::Number, true},
           Case{FieldClass::Float, FieldType::Money, true},
           Case{FieldClass::Float, FieldType::Bcd, false},
           Case{FieldClass::Float, FieldType::Long, false},
           Case{FieldClass::Integer, FieldType::Short, true},
           Case{FieldClass::Integer, FieldType::Long, true},
           Case{FieldClass::Integer, FieldType::Autoinc, true},
           Case{FieldClass::Integer, FieldType::Number, false},
           Case{FieldClass::Date, FieldType::Timestamp, true},
           Case{FieldClass::Time, FieldType::Date, true},
           Case{FieldClass::Date, FieldType::Number, false},
           Case{FieldClass::Memo, FieldType::FormattedMemo, true},
           Case{FieldClass::Memo, FieldType::Graphic, true},
           Case{FieldClass::Graphic, FieldType::Binary, true},
           Case{FieldClass::Graphic, FieldType::Alpha, false},
           Case{FieldClass::Boolean, FieldType::Logical, true},
           Case{FieldClass::String, FieldType::Logical, false},
           Case{FieldClass::String, FieldType::Bytes, false},
       }) {
    EXPECT_EQ(KindsMatch(c.declared, c.stored), c.match)
        << FieldClassName(c.declared) << " over " << paradox::FieldTypeName(c.stored);
  }
}

// Declares every stored field of a table with the field class it reads as (BCD and Bytes have
// none the program declares).
std::vector<FieldDecl> DeclareAll(const paradox::TableInfo& info) {
  std::vector<FieldDecl> decls;
  for (const FieldDef& def : info.fields) {
    // The starting values fit a string; each other branch changes only the class and leaves the
    // size at 0.
    FieldDecl decl{def.name, FieldClass::String, 0};
    switch (def.type) {
      case FieldType::Alpha:
        decl.size = def.size;
        break;
      case FieldType::Number:
      case FieldType::Money:
        decl.fieldClass = FieldClass::Float;
        break;
      case FieldType::Short:
      case FieldType::Long:
      case FieldType::Autoinc:
        decl.fieldClass = FieldClass::Integer;
        break;
      case FieldType::Date:
        decl.fieldClass = FieldClass::Date;
        break;
      case FieldType::Time:
        decl.fieldClass = FieldClass::Time;
        break;
      case FieldType::Timestamp:
        decl.fieldClass = FieldClass::DateTime;
        break;
      case FieldType::Logical:
        decl.fieldClass = FieldClass::Boolean;
        break;
      case FieldType::Bcd:
      case FieldType::Bytes:
        // This continues the loop over the fields, not the switch, so the field gets no
        // declaration. The table still opens, since a stored field that nobody declared is
        // allowed.
        continue;
      default:
        // The remaining types, such as memos and graphics, are declared as Memo, which matches
        // formatted memos and graphics as well as plain ones.
        decl.fieldClass = FieldClass::Memo;
        break;
    }
    decls.push_back(decl);
  }
  return decls;
}

// Changes ASCII letters only, whatever the locale: 'b' is 98 and becomes 66, 'B'. Other bytes stay
// as they are.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

// Reads each fixture's fields, indexes and record count through the engine first, then expects
// TTable to open and walk the same table in each order with the same count.
TEST(TableOpen, RealTablesOpenAndWalkInEveryOrder) {
  struct Fixture {
    const char* folder;
    const char* stem;
    const char* file;
    // The engine refuses to open this order for writing, with a message holding `refusal`.
    const char* refusedOrder = nullptr;
    const char* refusal = nullptr;
  };
  for (const Fixture& f : {
           Fixture{"paradoxdriver_v7", "AREACODES", "AREACODES.DB"},
           Fixture{"paradoxdriver_v7", "CUSTOMER", "CUSTOMER.DB"},
           Fixture{"paradoxdriver_v7", "County", "County.DB"},
           Fixture{"paradoxdriver_v3", "AREACODE", "AREACODE.DB"},
           // Keyed, but its primary index is not there: readable, never safely writable.
           Fixture{"paradoxdriver_v3", "STATES", "STATES.DB", "", "(.PX) is missing"},
           Fixture{"paradoxdriver_misc", "GENERAL", "GENERAL.DB"},
           Fixture{"paradoxdriver_misc", "ZIPCODES", "ZIPCODES.DB"},
           Fixture{"paradoxdriver_misc", "indexed", "indexed.db"},
           // A secondary index that is not maintained and lags behind the table.
           Fixture{"paradoxdriver_misc", "case", "case.db", "C", "out of date"},
           Fixture{"paradoxdriver_misc", "memo", "memo.db"},
           Fixture{"paradoxdriver_misc", "time", "time.db"},
           Fixture{"paradoxdriver_misc", "timestamp", "timestamp.db"},
           Fixture{"paradoxdriver_misc", "logical", "logical.db"},
           Fixture{"paradoxdriver_misc", "bcd", "bcd.db"},
           Fixture{"paradoxdriver_misc", "ROMAN8", "ROMAN8.db"},
           Fixture{"rparadox", "TypSammlung", "TypSammlung.DB", "", "(.PX) is missing"},
           Fixture{"rparadox", "of_cp866", "of_cp866.db"},
           Fixture{"rparadox", "empty", "empty.db"},
       }) {
    SCOPED_TRACE(f.file);
    TempFolder temp;
    // The folders are made in mixed case while the location set below is in capitals, so where the
    // file system tells case apart, the table is found only by matching without regard to it.
    CopyFamily(kFixtures / f.folder, f.stem, temp.Path() / "Vistrano" / "Dados");
    paradox::TableInfo info;
    try {
      // Read access is enough for the description and also works for the fixtures that the engine
      // refuses to open for writing.
      info = paradox::Table::Open(temp.Path() / "Vistrano" / "Dados", f.file, paradox::Access::Read)
                 ->Info();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the engine does not open it: " << e.what();
      // Goes on with the next fixture, so one unreadable table does not hide the results of the
      // others; an ASSERT would end the whole test.
      continue;
    }

    // The location as the registry gives it, upper-cased with backslashes; the file name
    // upper-cased as the program declares it.
    TTable table("tbFixture", Upper(f.file), DeclareAll(info));
    table.SetDatabaseName(temp.Path().string() + "\\VISTRANO\\DADOS");
    // "" is the key order, or the stored order of an unkeyed table.
    std::vector<std::string> orders{""};
    for (const auto& index : info.indexes) orders.push_back(index.name);

    for (const std::string& order : orders) {
      SCOPED_TRACE("index '" + order + "'");
      // The table is closed at this point in each round: the previous one ended with Close or with
      // an Open that did not succeed. The name therefore takes effect at the next Open.
      table.SetIndexName(order);
      // nullptr means that no order is refused, while "" is a real order, the key order. The null
      // test must come first, because comparing a std::string with a null pointer is undefined.
      if (f.refusedOrder != nullptr && order == f.refusedOrder) {
        try {
          table.Open();
          ADD_FAILURE() << "opened";
        } catch (const std::exception& e) {  // an index out of date comes as the table layer's
          EXPECT_THAT(e.what(), HasSubstr(f.refusal));
        }
        EXPECT_FALSE(table.Active());
        continue;
      }
      const std::string raised = Raised([&] { table.Open(); });
      if (!raised.empty()) {
        ADD_FAILURE() << raised;
        continue;
      }
      std::int64_t count = 0;
      for (table.First(); !table.Eof(); table.Next()) {
        ++count;
        for (TField* field : table.Fields()) {
          // The values are dropped: the point is that reading strings and floats raises nothing on
          // any record. Fields of other classes are not read.
          if (field->Declaration().fieldClass == FieldClass::String) (void)field->AsString();
          if (field->Declaration().fieldClass == FieldClass::Float) (void)field->AsFloat();
        }
      }
      // An order that skips records or visits some twice gives a count different from the
      // engine's, for secondary indexes as well as the key.
      EXPECT_EQ(count, info.recordCount);
      // Needed before the next order: Open does nothing on an open table, so the next round would
      // not test opening with its index.
      table.Close();
    }
  }
}

// Failures to find or open the files keep the text they were raised with. They must mention what
// was asked for and must not begin with the component's name, unlike the messages about fields and
// dataset state.
TEST(TableOpen, EngineFailuresPassThroughWithoutThePrefix) {
  TempFolder temp;
  CopyFamily(kFixtures / "paradoxdriver_encrypted", "encrypted", temp.Path());
  const fs::path config = temp.Path() / "config";
  // The alias is written in capitals and asked for below as "vistrano", so this lookup ignores
  // letter case too.
  temp.Write("config/pelmarin/aliases.conf", "VISTRANO=" + (temp.Path() / "db").string() + "\n");
  fs::create_directories(temp.Path() / "db");
  CreateTable(temp.Path() / "db", "CADNCM.DB", demo::CadNcmSchema());

  // The user's alias file lives under this variable's folder.
#ifdef _WIN32
  const char* const kConfigVariable = "APPDATA";
  const auto setVariable = [&](const std::string& value) {
    ::_putenv_s(kConfigVariable, value.c_str());
  };
#else
  const char* const kConfigVariable = "XDG_CONFIG_HOME";
  const auto setVariable = [&](const std::string& value) {
    ::setenv(kConfigVariable, value.c_str(), 1);
  };
#endif
  const char* savedXdg = ::getenv(kConfigVariable);
  const std::string saved = savedXdg ? savedXdg : "";
  setVariable(config.string());

  struct Case {
    const char* what;
    std::string databaseName;
    std::string tableName;
    std::string mentions;  // empty: opens
  };
  for (const Case& c : {
           Case{"alias", "vistrano", "CADNCM.DB", ""},
           Case{"placeholder #Reg", "#Reg", "CADNCM.DB", "#Reg"},
           Case{"placeholder #Val", "#Val", "CADNCM.DB", "#Val"},
           Case{"missing folder", (temp.Path() / "nowhere").string(), "CADNCM.DB", "nowhere"},
           Case{"missing table", (temp.Path() / "db").string(), "CADPRO.DB", "CADPRO.DB"},
           Case{"password", temp.Path().string(), "encrypted.db", "encrypted"},
       }) {
    SCOPED_TRACE(c.what);
    // Declares no fields, so no field can be missing or of the wrong kind, and a failure can only
    // come from locating or opening the table.
    TTable table("tbCadNCM", c.tableName, {});
    table.SetDatabaseName(c.databaseName);
    try {
      table.Open();
      // A case that should have failed ends up here with a non-empty `mentions`, which makes this
      // comparison fail.
      EXPECT_EQ(c.mentions, "") << "opened";
    } catch (const tables::EngineError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.mentions));
      EXPECT_THAT(e.what(), testing::Not(StartsWith("tbCadNCM")));
    }
    EXPECT_EQ(table.Active(), c.mentions.empty());
    // EmptyTable works on a closed table and has to find the folder itself, so an alias that
    // cannot be resolved must raise there as well as in Open.
    if (c.databaseName.starts_with('#')) {
      EXPECT_THROW(table.EmptyTable(), tables::FileFailedError);
    }
  }
  // A variable that was not set is removed again rather than left empty; on Windows, _putenv_s
  // with an empty value removes it.
  if (savedXdg) {
    setVariable(saved);
  } else {
#ifdef _WIN32
    ::_putenv_s(kConfigVariable, "");
#else
    ::unsetenv(kConfigVariable);
#endif
  }
}

TEST(TableOpen, PropertiesThatOnlyChangeWhileClosed) {
  TempFolder temp;
  CreateTable(temp.Path(), "CADNCM.DB", demo::CadNcmSchema());
  auto ncm = MakeCadNCM();
  const std::string folder = temp.Path().string();
  ncm->SetDatabaseName(folder);
  // Accepted without complaint while the table is closed; the name is checked against the table
  // only when it opens.
  ncm->SetIndexName("NoSuchIndex");
  EXPECT_THROW(ncm->Open(), tables::EngineError);
  EXPECT_FALSE(ncm->Active());
  ncm->SetIndexName("");
  ncm->Open();
  ncm->Open();  // already open: nothing happens
  EXPECT_TRUE(ncm->Active());

  const std::string openDataset = "tbCadNCM: Cannot perform this operation on an open dataset";
  // Setting the value it already has is no change and is allowed even while open. Only a different
  // folder is refused.
  EXPECT_EQ(Raised([&] { ncm->SetDatabaseName(folder); }), "");
  EXPECT_EQ(Raised([&] { ncm->SetDatabaseName(folder + "/other"); }), openDataset);
  EXPECT_EQ(Raised([&] { ncm->SetExclusive(true); }), openDataset);
  EXPECT_EQ(Raised([&] { ncm->EmptyTable(); }), openDataset);
  // The refused setters must not have stored their new values.
  EXPECT_EQ(ncm->DatabaseName(), folder);
  EXPECT_FALSE(ncm->Exclusive());

  // An index the table lacks leaves the open table as it was.
  EXPECT_THROW(ncm->SetIndexName("NoSuchIndex"), tables::EngineError);
  EXPECT_EQ(ncm->IndexName(), "");
  EXPECT_TRUE(ncm->Active());

  ncm->Close();
  // Closing a closed table must raise nothing.
  ncm->Close();
  EXPECT_EQ(Raised([&] { ncm->SetExclusive(true); }), "");
  EXPECT_TRUE(ncm->Exclusive());
}

// Sets the header's write-protection byte, as Paradox does for a protected table.
void WriteProtect(const fs::path& db) {
  // Both in and out are needed: out alone would empty the file. Writing one byte in place then
  // leaves the size and all other bytes unchanged.
  std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(0x38);
  file.put('\x01');
}

TEST(TableOpen, ReadOnlyTableOpensForReadingOnly) {
  TempFolder temp;
  CreateTable(temp.Path(), "CADNCM.DB", demo::CadNcmSchema());
  AddNcmRows(temp.Path(), {{"01012100", 1.5, 2.5, 3.5, 4.5}});
  // Protected only after the row is in, because AddNcmRows opens the table for writing.
  WriteProtect(temp.Path() / "CADNCM.DB");

  auto ncm = MakeCadNCM();
  ncm->SetDatabaseName(temp.Path().string());
  ASSERT_EQ(Raised([&] { ncm->Open(); }), "");
  // Nobody asked for reading only here: Open must fall back to it by itself instead of failing.
  EXPECT_TRUE(ncm->ReadOnly());
  EXPECT_EQ(ncm->FieldByName("PercAproxTribImp").AsFloat(), 2.5);
  const std::string readOnly = "tbCadNCM: Cannot modify a read-only dataset";
  EXPECT_EQ(Raised([&] { ncm->Insert(); }), readOnly);
  EXPECT_EQ(Raised([&] { ncm->Edit(); }), readOnly);
  // A refused Insert or Edit must leave the dataset browsing, so that it can still be searched.
  EXPECT_EQ(ncm->State(), DataSetState::Browse);
  EXPECT_TRUE(ncm->FindKey("01012100"));
}

TEST(TableOpen, FilesWithoutWritePermissionOpenForReadingOnly) {
#ifndef _WIN32
  // Root may write whatever the mode bits say, so the table would open for writing and the checks
  // below would fail.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not hold back root";
#endif
  TempFolder temp;
  CreateTable(temp.Path(), "CADNCM.DB", demo::CadNcmSchema());
  // Takes the write permission from each file in the folder, not just the .DB. The folder's own
  // permissions stay as they are.
  for (const auto& entry : fs::directory_iterator(temp.Path())) {
    fs::permissions(entry.path(),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  auto ncm = MakeCadNCM();
  ncm->SetDatabaseName(temp.Path().string());
  ASSERT_EQ(Raised([&] { ncm->Open(); }), "");
  EXPECT_TRUE(ncm->ReadOnly());
  EXPECT_EQ(Raised([&] { ncm->Insert(); }), "tbCadNCM: Cannot modify a read-only dataset");
}

// Asked for reading only, a table that could be written opens without a handle that writes, and
// sole use asked for as well is not taken: another component still takes it for itself.
TEST(TableOpen, ReadOnlyAskedForOpensForReadingOnlyWhateverExclusiveSays) {
  TempFolder temp;
  CreateTable(temp.Path(), "CADNCM.DB", demo::CadNcmSchema());
  AddNcmRows(temp.Path(), {{"01012100", 1.5, 2.5, 3.5, 4.5}});
  auto reader = MakeCadNCM();
  reader->SetDatabaseName(temp.Path().string());
  reader->SetReadOnly(true);
  // Set before Open, like the read-only flag, since neither can change on an open dataset.
  reader->SetExclusive(true);
  ASSERT_EQ(Raised([&] { reader->Open(); }), "");
  EXPECT_TRUE(reader->ReadOnly());
  EXPECT_TRUE(reader->FindKey("01012100"));
  EXPECT_EQ(Raised([&] { reader->Insert(); }), "tbCadNCM: Cannot modify a read-only dataset");
  EXPECT_EQ(Raised([&] { reader->SetReadOnly(false); }),
            "tbCadNCM: Cannot perform this operation on an open dataset");

  auto writer = MakeCadNCM();
  writer->SetDatabaseName(temp.Path().string());
  // The reader is still open here, so this Open would be refused had the reader taken sole use.
  ASSERT_EQ(Raised([&] { writer->Open(); }), "");
  EXPECT_FALSE(writer->ReadOnly());
  // Without reading only, sole use is asked for again, and refused while the writer is there.
  reader->Close();
  // The exclusive flag set at the start is still on, and with reading only switched off it now
  // counts.
  reader->SetReadOnly(false);
  // Only that something is raised matters here, so the text is not compared.
  EXPECT_NE(Raised([&] { reader->Open(); }), "");
  EXPECT_FALSE(reader->Active());
}

}  // namespace
}  // namespace tables
