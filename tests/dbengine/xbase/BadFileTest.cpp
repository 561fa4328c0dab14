// Damaged and foreign files fail at open with a message that says what is
// wrong, never with a crash or a read past the data.
#include "DbfFixture.h"

using namespace xbasetest;

namespace {

QByteArray twoRecords() {
  DbfBuilder b = contactFile();
  b.add({"a", "1"}).add({"b", "2"});
  return b.build();
}

void put16(QByteArray& file, int at, int value) {
  file[at] = char(value & 0xFF);
  file[at + 1] = char(value >> 8);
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

const BadFile kBadFiles[] = {
    {"Empty", [] { return QByteArray(); }, "the header is truncated: the file has 0 of its 32 bytes"},
    {"TruncatedFixedHeader", [] { return twoRecords().left(20); },
     "the header is truncated: the file has 20 of its 32 bytes"},
    {"TruncatedDescriptors", [] { return twoRecords().left(50); },
     "the header is truncated: the file has 50 of its 97 bytes"},
    {"HeaderLengthBeyondTheFile",
     [] {
       QByteArray f = twoRecords();
       put16(f, 8, 0xFFFF);
       return f;
     },
     "the header is truncated"},
    {"HeaderLengthTooSmall",
     [] {
       QByteArray f = twoRecords();
       put16(f, 8, 20);
       return f;
     },
     "the header length 20 is too small"},
    {"DescriptorsPastTheHeader",
     [] {
       QByteArray f = twoRecords();
       put16(f, 8, 70);
       return f;
     },
     "field descriptor 2 runs past the end of the header (70 bytes)"},
    {"TerminatorMissing",
     [] {
       QByteArray f = twoRecords();
       f[96] = ' ';
       return f;
     },
     "the field descriptors lack their terminator (0x0D)"},
    {"NoRoomForTheTerminator",
     [] {
       QByteArray f = twoRecords();
       put16(f, 8, 96);
       return f;
     },
     "the field descriptors have no terminator within the header (96 bytes)"},
    {"RecordLengthMismatch",
     [] {
       QByteArray f = twoRecords();
       put16(f, 10, 40);
       return f;
     },
     "the record length 40 does not match the fields, which need 46 bytes"},
    {"CountBeyondTheEnd",
     [] {
       QByteArray f = twoRecords();
       f[4] = 5;
       return f;
     },
     "the header counts 5 records, but the file ends after 2"},
    {"HugeCount",
     [] {
       QByteArray f = twoRecords();
       f[7] = char(0xFF);
       return f;
     },
     "the header counts 4278190082 records, but the file ends after 2"},
    {"NoFields",
     [] {
       QByteArray f = twoRecords();
       f[32] = 0x0D;
       return f;
     },
     "the table has no fields"},
    {"ZeroLengthField",
     [] {
       QByteArray f = twoRecords();
       f[32 + 16] = 0;
       return f;
     },
     "field 1 ('NAME') has length 0"},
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
    EXPECT_NE(std::string(e.what()).find("is damaged: its header counts 2 records"), std::string::npos)
        << e.what();
  }
}

}  // namespace
