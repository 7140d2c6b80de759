// Prints every record of a Paradox table as pxlib, a reader that knows nothing of our store log,
// finds it: one line per record, its fields separated by tabs (text as text, numbers as numbers,
// anything else as the hex of its bytes). Exit 0 when pxlib read the table without a complaint,
// 3 when it complained (the complaints on stderr) and 2 when it could not open the table.
// For the power-cut test (power_cut_test.py), which runs it on the files a cut leaves.
//
//   pxlib_records TABLE.DB
extern "C" {
#include <paradox.h>
}

#include <cstdio>
#include <string>
#include <vector>

namespace {

int complaints = 0;

void Complain(pxdoc_t*, int, const char* message, void*) {
  ++complaints;
  std::fprintf(stderr, "pxlib: %s\n", message);
}

std::string Hex(const char* data, int length) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

std::string FieldText(pxdoc_t* doc, const pxfield_t& field, char* at) {
  char buffer[64];
  switch (field.px_ftype) {
    case pxfAlpha: {
      char* text = nullptr;
      std::string out;
      if (PX_get_data_alpha(doc, at, field.px_flen, &text) > 0 && text != nullptr) {
        out = text;
        doc->free(doc, text);
      }
      return out;
    }
    case pxfNumber:
    case pxfCurrency: {
      double value = 0;
      if (PX_get_data_double(doc, at, field.px_flen, &value) <= 0) return "";
      std::snprintf(buffer, sizeof buffer, "%.6f", value);
      return buffer;
    }
    case pxfShort: {
      short value = 0;
      if (PX_get_data_short(doc, at, field.px_flen, &value) <= 0) return "";
      return std::to_string(value);
    }
    case pxfLong:
    case pxfAutoInc:
    case pxfDate: {
      long value = 0;
      if (PX_get_data_long(doc, at, field.px_flen, &value) <= 0) return "";
      return std::to_string(value);
    }
    default:
      return Hex(at, field.px_flen);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pxlib_records TABLE.DB\n");
    return 64;
  }
  pxdoc_t* doc = PX_new2(Complain, nullptr, nullptr, nullptr);
  if (doc == nullptr || PX_open_file(doc, argv[1]) < 0) {
    std::fprintf(stderr, "pxlib cannot open %s\n", argv[1]);
    if (doc != nullptr) PX_delete(doc);
    return 2;
  }
  const int fieldCount = PX_get_num_fields(doc);
  pxfield_t* fields = PX_get_fields(doc);
  std::vector<char> record(static_cast<std::size_t>(PX_get_recordsize(doc)));
  const int count = PX_get_num_records(doc);
  for (int r = 0; r < count; ++r) {
    if (PX_get_record(doc, r, record.data()) == nullptr) {
      std::fprintf(stderr, "pxlib: record %d of %d cannot be read\n", r + 1, count);
      ++complaints;
      break;
    }
    std::string line;
    char* at = record.data();
    for (int f = 0; f < fieldCount; ++f) {
      if (f > 0) line += '\t';
      line += FieldText(doc, fields[f], at);
      at += fields[f].px_flen;
    }
    std::printf("%s\n", line.c_str());
  }
  PX_close(doc);
  PX_delete(doc);
  return complaints == 0 ? 0 : 3;
}
