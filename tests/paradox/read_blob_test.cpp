// BLOB storage kinds on a small hand-made .MB: a whole-block BLOB, a graphic with its prefix, a
// sub-allocated slot, and pointers that lead nowhere.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paradox/blob.h"
#include "paradox/byte_order.h"
#include "paradox/errors.h"
#include "paradox/os_file.h"
#include "write_support.h"

namespace paradox {
namespace {

using pelmarin_testing::TempFolder;

// Header block, a type-2 block holding `whole` at 0x1000, a type-3 block at 0x2000 whose slot 0x3F
// holds `small` with modification number 7.
std::vector<std::uint8_t> MakeMb(const std::string& whole, const std::string& small) {
  // Three blocks of 4096 bytes, so `whole` may hold at most 4087 bytes before it runs into the
  // block at 0x2000; nothing here checks that.
  std::vector<std::uint8_t> mb(3 * 4096, 0);
  mb[0] = 0;
  PutU16(&mb[1], 1);
  mb[0x1000] = 2;
  PutU16(&mb[0x1001], 1);
  PutU32(&mb[0x1003], static_cast<std::uint32_t>(whole.size()));
  // Pointers to this block have to carry modification number 3 to agree with it.
  PutU16(&mb[0x1007], 3);
  std::copy(whole.begin(), whole.end(), mb.begin() + 0x1009);
  mb[0x2000] = 3;
  PutU16(&mb[0x2001], 1);
  // Slot entries are five bytes long and start at 0x0C: entry 0x3F lies at 0x2147 to 0x214B, just
  // below the data at 0x2150.
  std::uint8_t* slot = &mb[0x2000 + 0x0C + 5 * 0x3F];
  slot[0] = 0x15;  // data at 0x150
  // The size is kept as a count of 16-byte units plus the bytes used in the last one: 21 bytes
  // give (21 + 15) / 16 = 2 units, and 21 - 16 = 5 bytes in the second. This needs a non-empty
  // `small`.
  slot[1] = static_cast<std::uint8_t>((small.size() + 15) / 16);
  PutU16(slot + 2, 7);
  slot[4] = static_cast<std::uint8_t>(small.size() - (slot[1] - 1u) * 16);
  std::copy(small.begin(), small.end(), mb.begin() + 0x2150);
  return mb;
}

// A BLOB field of leader 1 pointing at `address` with `length` and modification `mod`.
std::vector<std::uint8_t> Field(std::uint32_t address, std::uint32_t length, std::uint16_t mod,
                                char first = 'x') {
  // One leader byte, then ten of pointer: address, length, modification number. The address's low
  // byte is the slot, so 0x203F is slot 0x3F of the block at 0x2000, while 0xFF there means the
  // whole block.
  std::vector<std::uint8_t> field(11, 0);
  field[0] = static_cast<std::uint8_t>(first);
  PutU32(&field[1], address);
  PutU32(&field[5], length);
  PutU16(&field[9], mod);
  return field;
}

class BlobStorage : public ::testing::Test {
 protected:
  void Write(const std::vector<std::uint8_t>& bytes) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before it is opened for reading.
    std::ofstream(scratch_.Path() / "T.MB", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    mb_ = OpenFile(scratch_.Path() / "T.MB", OpenMode::ReadOnly);
  }
  std::string Read(const std::vector<std::uint8_t>& field, FieldType type = FieldType::Memo) {
    return ReadBlob(mb_.get(), "T.DB", DecodeBlobPointer(field), type);
  }

  TempFolder scratch_;
  // Declared after the folder, so the file is closed before the folder object is destroyed.
  std::unique_ptr<File> mb_;
};

TEST_F(BlobStorage, ReadsEveryKindAndDropsAGraphicsPrefix) {
  const std::string image = "GIF89a-image-bytes";
  std::string graphic(8, '\0');
  PutU32(reinterpret_cast<std::uint8_t*>(graphic.data()) + 4,
         static_cast<std::uint32_t>(image.size()));
  graphic += image;
  Write(MakeMb(graphic, "a small memo of 21 ch"));
  // The same pointer is read twice and the field type alone decides: Graphic loses the 8-byte
  // prefix, Binary keeps all 26 bytes.
  EXPECT_EQ(Read(Field(0x10FF, static_cast<std::uint32_t>(graphic.size()), 3), FieldType::Graphic),
            image);
  EXPECT_EQ(Read(Field(0x10FF, static_cast<std::uint32_t>(graphic.size()), 3), FieldType::Binary),
            graphic);
  EXPECT_EQ(Read(Field(0x203F, 21, 7)), "a small memo of 21 ch");
  EXPECT_EQ(Read(Field(0, 1, 0, 'Q')), "Q");  // held whole in the record
  EXPECT_TRUE(CheckBlob(mb_.get(), "T.DB", DecodeBlobPointer(Field(0x203F, 21, 7))).empty());
}

TEST_F(BlobStorage, PointersThatLeadNowhereAreFormatErrors) {
  Write(MakeMb("whole", "small"));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> field;
  };
  const Case cases[] = {
      {"past the end of the file", Field(0x90FF, 5, 3)},
      {"inside the header block", Field(0x00FF, 5, 3)},
      {"slot of a whole block", Field(0x103F, 5, 3)},
      {"whole block at a sub-allocated one", Field(0x20FF, 5, 7)},
      {"free slot", Field(0x2001, 5, 7)},
      {"slot number too big", Field(0x2050, 5, 7)},
      {"length disagrees", Field(0x10FF, 6, 3)},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(Read(c.field), FormatError) << c.what;
    EXPECT_FALSE(CheckBlob(mb_.get(), "T.DB", DecodeBlobPointer(c.field)).empty()) << c.what;
  }
  // The slot holds 7 and the pointer says 8; address and length agree, so the complaint must be
  // about the modification number.
  EXPECT_NE(
      CheckBlob(mb_.get(), "T.DB", DecodeBlobPointer(Field(0x203F, 5, 8))).find("modification"),
      std::string::npos);
  // A pointer into the .MB without an open .MB must end in the error, not in a null dereference.
  EXPECT_THROW(ReadBlob(nullptr, "T.DB", DecodeBlobPointer(Field(0x203F, 5, 7)), FieldType::Memo),
               FormatError);
}

}  // namespace
}  // namespace paradox
