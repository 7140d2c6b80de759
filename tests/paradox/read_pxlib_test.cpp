// Our decoding against pxlib's, field by field, on the real tables both can read. pxlib is not
// trusted for .MB contents, so BLOB fields are left out here (the BLOB tests cover them).
extern "C" {
#include <paradox.h>
}
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paradox/codepage.h"
#include "paradox/table.h"

namespace paradox {
namespace {

const std::filesystem::path kFixtures = std::filesystem::path(PELMARIN_FIXTURES) / "paradox";

struct Fixture {
  const char* folder;
  const char* name;
};

// Every readable fixture pxlib opens (it does not read level 3 tables' headers the same way, and
// refuses encrypted ones).
const Fixture kFixturesBoth[] = {
    {"paradoxdriver_v7", "AREACODES.DB"}, {"paradoxdriver_v7", "CUSTOMER.DB"},
    {"paradoxdriver_v7", "County.DB"},    {"paradoxdriver_misc", "GENERAL.DB"},
    {"paradoxdriver_misc", "ROMAN8.db"},  {"paradoxdriver_misc", "ZIPCODES.DB"},
    {"paradoxdriver_misc", "bcd.db"},     {"paradoxdriver_misc", "case.db"},
    {"paradoxdriver_misc", "logical.db"}, {"paradoxdriver_misc", "memo.db"},
    {"paradoxdriver_misc", "time.db"},    {"paradoxdriver_misc", "timestamp.db"},
    {"rparadox", "TypSammlung.DB"},       {"rparadox", "of_cp866.db"},
    {"paradoxdriver_v3", "AREACODE.DB"},  {"paradoxdriver_v3", "STATES.DB"},
};

// pxlib's reading of one field as text, or nullopt-like "<skip>" where it is not trusted.
std::string PxlibField(pxdoc_t* doc, const FieldDef& field, char* data, int codePage) {
  const int len = RecordWidth(field);
  switch (field.type) {
    case FieldType::Alpha: {
      char* value = nullptr;
      if (PX_get_data_alpha(doc, data, len, &value) <= 0) return "<blank>";
      std::string text = TableTextToCp1252(codePage, value);
      doc->free(doc, value);
      return text;
    }
    case FieldType::Short: {
      short value = 0;
      return PX_get_data_short(doc, data, len, &value) > 0 ? std::to_string(value) : "<blank>";
    }
    case FieldType::Long:
    case FieldType::Autoinc:
    case FieldType::Date:
    case FieldType::Time: {
      long value = 0;
      // pxlib reads the blank pattern (all zero) of these types as the most negative value,
      // which the format never stores.
      if (PX_get_data_long(doc, data, len, &value) <= 0 || value == -2147483647L - 1) {
        return "<blank>";
      }
      return std::to_string(value);
    }
    case FieldType::Number:
    case FieldType::Money:
    case FieldType::Timestamp: {
      double value = 0;
      if (PX_get_data_double(doc, data, len, &value) <= 0) return "<blank>";
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", value);
      return buf;
    }
    case FieldType::Logical: {
      char value = 0;
      if (PX_get_data_byte(doc, data, len, &value) <= 0) return "<blank>";
      return value != 0 ? "true" : "false";
    }
    case FieldType::Bytes: {
      char* value = nullptr;
      if (PX_get_data_bytes(doc, data, len, &value) <= 0) return "<blank>";
      std::string bytes(value, static_cast<std::size_t>(len));
      doc->free(doc, value);
      return bytes.find_first_not_of('\0') == std::string::npos ? "<blank>" : bytes;
    }
    case FieldType::Bcd: {
      char* value = nullptr;
      if (PX_get_data_bcd(doc, reinterpret_cast<unsigned char*>(data), field.size, &value) <= 0) {
        return "<blank>";
      }
      std::string text = value;
      doc->free(doc, value);
      // pxlib prints nibbles above 9 (found in the low digits of real files) as punctuation, and
      // ends a value without decimals with a point.
      if (text.find_first_not_of("-.0123456789") != std::string::npos) return "<skip>";
      if (text.ends_with('.')) text.pop_back();
      return text;
    }
    default:
      return "<skip>";  // BLOBs: pxlib is not trusted with .MB contents
  }
}

std::string OurField(const Value& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "<blank>"; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(double v) const {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", v);
      return buf;
    }
    std::string operator()(std::int32_t v) const { return std::to_string(v); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(Date d) const { return std::to_string(d.day); }
    std::string operator()(Time t) const { return std::to_string(t.milliseconds); }
    std::string operator()(const Timestamp& t) const { return (*this)(t.milliseconds); }
    std::string operator()(const Bcd& b) const { return b.decimal; }
    std::string operator()(const Bytes& b) const { return b.data; }
  };
  return std::visit(Visitor{}, value);
}

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.folder << "/" << f.name; }

class PxlibAgreement : public ::testing::TestWithParam<Fixture> {};

TEST_P(PxlibAgreement, EveryFieldDecodesAsPxlibDecodesIt) {
  const Fixture& f = GetParam();
  const auto folder = kFixtures / f.folder;
  auto table = Table::Open(folder, f.name, Access::Read);
  const auto& fields = table->Info().fields;
  const int codePage = TextCodePage(table->Info().codePage, table->Info().sortOrderName);

  std::vector<RecordBytes> ours;
  auto cursor = table->OpenCursor("");
  for (bool more = cursor->First(); more; more = cursor->Next()) ours.push_back(cursor->Record());

  pxdoc_t* doc = PX_new();
  ASSERT_GE(PX_open_file(doc, (folder / f.name).c_str()), 0);
  const int count = PX_get_num_records(doc);
  ASSERT_EQ(static_cast<std::size_t>(count), ours.size());
  ASSERT_EQ(static_cast<std::size_t>(PX_get_recordsize(doc)), table->BlankRecord().size());
  std::vector<std::string> theirs;
  std::vector<char> buffer(static_cast<std::size_t>(PX_get_recordsize(doc)));
  for (int i = 0; i < count; ++i) {
    ASSERT_NE(PX_get_record(doc, i, buffer.data()), nullptr) << "record " << i;
    theirs.emplace_back(buffer.begin(), buffer.end());
  }
  // Same records (pxlib may visit blocks in another order) ...
  std::vector<std::string> oursRaw;
  for (const auto& r : ours) oursRaw.emplace_back(r.begin(), r.end());
  auto sortedOurs = oursRaw;
  auto sortedTheirs = theirs;
  std::sort(sortedOurs.begin(), sortedOurs.end());
  std::sort(sortedTheirs.begin(), sortedTheirs.end());
  ASSERT_TRUE(sortedOurs == sortedTheirs) << f.name << ": other records than pxlib reads";

  // ... and every field of every record decodes to the same value.
  int compared = 0;
  for (const auto& raw : theirs) {
    RecordBytes record(raw.begin(), raw.end());
    std::vector<char> data(raw.begin(), raw.end());
    std::size_t at = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::string expected = PxlibField(doc, fields[i], data.data() + at, codePage);
      at += static_cast<std::size_t>(RecordWidth(fields[i]));
      if (expected == "<skip>") continue;
      ++compared;
      EXPECT_EQ(OurField(table->Get(record, static_cast<int>(i))), expected)
          << f.name << " field " << fields[i].name;
    }
  }
  EXPECT_EQ(compared == 0, fields.empty() || count == 0) << f.name;
  PX_close(doc);
  PX_delete(doc);
}

// Text as `dump` shows it, against pxlib converting to UTF-8 from the table's code page (iconv).
// A header without a code page leaves pxlib unable to convert: its bytes are then decoded here by
// the code page of the table's level or language driver.
TEST_P(PxlibAgreement, TextDecodesToTheSameUnicodeAsPxlibConvertsIt) {
  const Fixture& f = GetParam();
  const auto folder = kFixtures / f.folder;
  auto table = Table::Open(folder, f.name, Access::Read);
  const auto& fields = table->Info().fields;

  pxdoc_t* doc = PX_new();
  ASSERT_GE(PX_open_file(doc, (folder / f.name).c_str()), 0);
  std::string driverCharset;
  if (table->Info().codePage == 0) {
    // Level 3 tables are DOS Paradox's, in code page 437.
    driverCharset = table->Info().level == 3 ? "CP437" : "";
    if (table->Info().sortOrderName == "BLROM800") driverCharset = "HP-ROMAN8";
    ASSERT_FALSE(driverCharset.empty()) << f.name << ": no code page, and no charset known for it";
  } else {
    ASSERT_EQ(PX_set_targetencoding(doc, "UTF-8"), 0) << f.name;
  }
  const auto fromDriverCharset = [&](const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", driverCharset.c_str());
    std::string out(bytes.size() * 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* at = out.data();
    std::size_t outLeft = out.size();
    iconv(cd, &in, &inLeft, &at, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
  };
  std::vector<char> buffer(static_cast<std::size_t>(PX_get_recordsize(doc)));
  int compared = 0;
  for (int i = 0; i < PX_get_num_records(doc); ++i) {
    ASSERT_NE(PX_get_record(doc, i, buffer.data()), nullptr) << "record " << i;
    const RecordBytes record(buffer.begin(), buffer.end());
    std::size_t at = 0;
    for (std::size_t field = 0; field < fields.size(); ++field) {
      const int len = RecordWidth(fields[field]);
      if (fields[field].type == FieldType::Alpha) {
        char* value = nullptr;
        std::string theirs;
        if (PX_get_data_alpha(doc, buffer.data() + at, len, &value) > 0) {
          theirs = driverCharset.empty() ? std::string(value) : fromDriverCharset(value);
          doc->free(doc, value);
        }
        EXPECT_EQ(table->TextAsUtf8(record, static_cast<int>(field)), theirs)
            << f.name << " field " << fields[field].name;
        ++compared;
      }
      at += static_cast<std::size_t>(len);
    }
  }
  PX_close(doc);
  PX_delete(doc);
  RecordProperty("compared", compared);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PxlibAgreement, ::testing::ValuesIn(kFixturesBoth),
                         [](const auto& param) {
                           std::string name = param.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace paradox
