// Damaged and foreign files fail at open with a message that says what is
// wrong, never with a crash or a read past the data.
#include "DbfFixture.h"

#include <functional>

using namespace xbasetest;

namespace {

QByteArray twoRecords() {
  DbfBuilder b = contactFile();
  b.add({"a", "1"}).add({"b", "2"});
  return b.build();
}

// The two-record file with `bytes` little-endian bytes of `value` at `at`.
std::function<QByteArray()> patched(int at, quint32 value, int bytes = 1) {
  return [=] {
    QByteArray f = twoRecords();
    for (int i = 0; i < bytes; ++i) f[at + i] = char((value >> (8 * i)) & 0xFF);
    return f;
  };
}

struct BadFile {
  const char* what;
  std::function<QByteArray()> make;
  const char* message;
};

class BadFileTest : public DbfTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadFileTest, FailsAtOpenWithAClearMessage) {
  writeFile("tab1.dbf", GetParam().make());
  const std::string error = openError();
  EXPECT_EQ(error.rfind("Alias 'dbf': table 'tab1' (", 0), 0u) << error;
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// Offsets: 4 record count, 8 header length, 10 record length; the first
// descriptor starts at 32 (its length at 48), the terminator is at 96.
const BadFile kBadFiles[] = {
    {"Empty", [] { return QByteArray(); }, "the header is truncated: the file has 0 of its 32 bytes"},
    {"TruncatedFixedHeader", [] { return twoRecords().left(20); },
     "the header is truncated: the file has 20 of its 32 bytes"},
    {"TruncatedDescriptors", [] { return twoRecords().left(50); },
     "the header is truncated: the file has 50 of its 97 bytes"},
    {"HeaderLengthBeyondTheFile", patched(8, 0xFFFF, 2), "the header is truncated"},
    {"HeaderLengthTooSmall", patched(8, 20, 2), "the header length 20 is too small"},
    {"DescriptorsPastTheHeader", patched(8, 70, 2), "field descriptor 2 runs past the end of the header (70 bytes)"},
    {"TerminatorMissing", patched(96, ' '), "the field descriptors lack their terminator (0x0D)"},
    {"NoRoomForTheTerminator", patched(8, 96, 2),
     "the field descriptors have no terminator within the header (96 bytes)"},
    {"RecordLengthMismatch", patched(10, 40, 2), "the record length 40 does not match the fields, which need 46 bytes"},
    {"CountBeyondTheEnd", patched(4, 5, 4), "the header counts 5 records, but the file ends after 2"},
    {"HugeCount", patched(4, 0xFF000002u, 4), "the header counts 4278190082 records, but the file ends after 2"},
    {"NoFields", patched(32, 0x0D), "the table has no fields"},
    {"ZeroLengthField", patched(48, 0), "field 1 ('NAME') has length 0"},
    {"NotADbfAtAll", [] { return QByteArray(4096, '\xAB'); }, "the header is truncated"},
};

INSTANTIATE_TEST_SUITE_P(Files, BadFileTest, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.what); });

// The file may grow past what its header counts (an append cut off by a
// crash); that is no damage.
TEST_F(DbfTest, ExtraBytesAfterTheCountedRecordsAreTolerated) {
  writeFile("tab1.dbf", twoRecords() + QByteArray(1000, 'x'));
  EXPECT_EQ(open()->count({}), 2);
}

// A file cut short while the table is open fails the next read clearly.
TEST_F(DbfTest, AFileCutWhileOpenFailsClearly) {
  writeFile("tab1.dbf", twoRecords());
  auto table = open();
  QFile::resize(path("tab1.dbf"), 97 + 46 + 10);
  try {
    table->fetch({}, {}, 10);
    ADD_FAILURE() << "read past the end";
  } catch (const dbengine::EngineError& e) {
    EXPECT_NE(std::string(e.what()).find("is damaged: its header counts 2 records"), std::string::npos) << e.what();
  }
}

}  // namespace
