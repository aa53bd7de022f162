// ArchiveTest.cpp - the archive's bytes as the pack job writes them and as the extract job
// reads them: layout, entry order, empty archives, empty files, names of any length.
#include <gtest/gtest.h>

#include "Archive.h"
#include "JobSupport.h"
#include "KeltoZip.h"
#include "ZipTestSupport.h"

namespace kelto_test {

TEST(ArchiveLayout, OneEntryNamedATxtByteForByte) {
  TempDir dir;
  WriteWholeFile(dir.File("a.txt"), std::string("abc"));
  KeltoPackFiles({dir.File("a.txt")}, dir.File("out.qzr"));
  // Count 1, name length 5, "a.txt", m = 21, then the stream file of "abc": 17 + m bytes.
  Bytes expected = ReadTestData("golden/archive-a-txt-abc.qzr");
  EXPECT_EQ(ToHex(ReadWholeFile(dir.File("out.qzr"))), ToHex(expected));
  EXPECT_EQ(expected.size(), 17u + 21u);
  EXPECT_TRUE(std::equal(expected.begin() + 17, expected.end(), ReadTestData("golden/lzss-abc.lzs").begin()));
}

TEST(ArchiveLayout, EntriesKeepTheOrderOfTheSources) {
  TempDir dir;
  const std::vector<std::string> names = {"zeta", "alpha.b.c", "mid.txt", "a.b.txt"};
  std::vector<std::string> sources;
  for (std::size_t i = 0; i < names.size(); ++i) {
    WriteWholeFile(dir.File(names[i]), SkewedBytes(1000 * i, static_cast<std::uint32_t>(i)));
    sources.push_back(dir.File(names[i]));
  }
  CPackReport report;
  KeltoPackFiles(sources, dir.File("out.qzr"), &report);
  EXPECT_EQ(report.nEntries, names.size());

  CFile file;
  ASSERT_TRUE(file.Open(dir.File("out.qzr").c_str(), CFile::modeRead));
  kelto::CArchiveReader reader(file);
  LONG nCount = 0;
  ASSERT_TRUE(reader.ReadCount(&nCount));
  ASSERT_EQ(nCount, static_cast<LONG>(names.size()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    kelto::CArchiveEntry entry;
    std::string damage;
    ASSERT_TRUE(reader.ReadEntryHead(&entry, &damage)) << damage;
    EXPECT_EQ(entry.strName, names[i]);  // several dots stay: a.b.txt is stored whole
    EXPECT_EQ(entry.dwDataLength, report.entries[i].dwDataLength);
  }
  reader.SkipData();
  EXPECT_EQ(reader.GetBytesAfterEntry(), 0u);

  TempDir out;
  CExtractReport restored;
  KeltoExtractArchive(dir.File("out.qzr"), out.path(), &restored);
  EXPECT_EQ(restored.restored, names);
  for (const std::string& name : names)
    EXPECT_EQ(ReadWholeFile(out.File(name)), ReadWholeFile(dir.File(name)));
}

TEST(ArchiveLayout, EmptySourceGivesAZeroLengthStreamAndAnEmptyFile) {
  TempDir dir;
  WriteWholeFile(dir.File("empty"), Bytes{});
  KeltoPackFiles({dir.File("empty")}, dir.File("out.qzr"));
  Bytes archive = ReadWholeFile(dir.File("out.qzr"));
  // Count, name length, "empty", m, then the header: uncompressed length 0, compressed 2.
  ASSERT_EQ(archive.size(), 4u + 4u + 5u + 4u + 18u);
  EXPECT_EQ(ToHex(Bytes(archive.begin() + 13, archive.begin() + 17)), "12 00 00 00");
  EXPECT_EQ(ToHex(Bytes(archive.begin() + 25, archive.begin() + 33)), "00 00 00 00 02 00 00 00");

  TempDir out;
  KeltoExtractArchive(dir.File("out.qzr"), out.path());
  ASSERT_TRUE(FileExists(out.File("empty")));
  EXPECT_TRUE(ReadWholeFile(out.File("empty")).empty());
}

// An archive whose count is 0 and nothing after it is empty: nothing restored, no error.
TEST(ArchiveLayout, CountOfZeroAloneRestoresNothing) {
  TempDir dir, out;
  WriteWholeFile(dir.File("x.qzr"), Le32(0));
  CExtractReport report;
  KeltoExtractArchive(dir.File("x.qzr"), out.path(), &report);
  EXPECT_TRUE(report.restored.empty());
  EXPECT_TRUE(out.List().empty());
  ASSERT_EQ(report.warnings.size(), 1u);
  EXPECT_NE(report.warnings[0].find("no entries"), std::string::npos);
}

// The writer never leaves bytes after the last entry, a negative count, or a count of 0
// followed by bytes: each is damage. What is whole is restored, then the job fails naming
// the offset of the damage.
TEST(ArchiveLayout, WhatTheWriterNeverWritesIsDamage) {
  const Bytes entry = EntryOf("a.txt", StreamOf(ToBytes("abc")));
  const long long nAfterEntry = 4 + static_cast<long long>(entry.size());
  const struct {
    const char* name;
    Bytes archive;
    std::vector<std::string> restored;
    long long nOffset;
    const char* damage;
  } cases[] = {
      {"bytes after the last entry",
       Cat({ArchiveOf(1, {entry}), Hex("01 02 03")}),
       {"a.txt"},
       nAfterEntry,
       "3 bytes follow its last entry"},
      {"count lowered from 2 to 1",
       ArchiveOf(1, {entry, EntryOf("b.txt", StreamOf(ToBytes("b")))}),
       {"a.txt"},
       nAfterEntry,
       "bytes follow its last entry"},
      {"count 0 and an entry", ArchiveOf(0, {entry}), {}, 4, "records no entries, yet"},
      {"negative count and an entry", ArchiveOf(-1, {entry}), {}, 0, "entry count -1 is negative"},
      {"negative count alone", ArchiveOf(-5, {}), {}, 0, "entry count -5 is negative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, out;
    WriteWholeFile(dir.File("x.qzr"), c.archive);
    CExtractReport report;
    try {
      KeltoExtractArchive(dir.File("x.qzr"), out.path(), &report);
      FAIL() << "the extract succeeded";
    } catch (const CFileException& e) {
      EXPECT_NE(std::string(e.what()).find("damaged at offset " + std::to_string(c.nOffset)),
                std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(c.damage), std::string::npos) << e.what();
    }
    EXPECT_TRUE(report.IsDamaged());
    EXPECT_FALSE(report.bNotArchive);
    EXPECT_EQ(report.nDamageOffset, c.nOffset);
    EXPECT_EQ(report.restored, c.restored);
    EXPECT_EQ(out.List(), c.restored);
  }
}

// Names are held whole: past an old reader's 52-byte buffer and up to the file system's limit.
TEST(ArchiveLayout, LongNamesRoundTripWhole) {
  for (std::size_t nLength : {52u, 53u, 200u, 255u}) {
    SCOPED_TRACE(nLength);
    TempDir dir, out;
    std::string name(nLength - 4, 'n');
    name += ".txt";
    WriteWholeFile(dir.File(name), std::string("long"));
    CPackReport report;
    KeltoPackFiles({dir.File(name)}, dir.File("x.qzr"), &report);
    EXPECT_EQ(report.warnings.size(), nLength > 52 ? 1u : 0u);
    KeltoExtractArchive(dir.File("x.qzr"), out.path());
    EXPECT_EQ(ReadWholeFile(out.File(name)), ToBytes("long"));
  }
}

// The archive's data is the stream file exactly: a stream with bytes enough to cross the
// stream buffer and the job's chunks comes back whole.
TEST(ArchiveLayout, LargeFilesCrossEveryBufferUnchanged) {
  TempDir dir, out;
  Bytes data = SkewedBytes(kelto::kJobChunkSize + 12345, 7);
  Bytes random = RandomBytes(kelto::kJobChunkSize / 2, 8);
  WriteWholeFile(dir.File("skewed"), data);
  WriteWholeFile(dir.File("random"), random);
  KeltoPackFiles({dir.File("skewed"), dir.File("random")}, dir.File("x.qzr"));
  Bytes archive = ReadWholeFile(dir.File("x.qzr"));
  Bytes stream = StreamOf(data);
  // The first entry's data is the stream that one Write of the whole file makes.
  ASSERT_GE(archive.size(), 4u + 4u + 6u + 4u + stream.size());
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), archive.begin() + 18));
  KeltoExtractArchive(dir.File("x.qzr"), out.path());
  EXPECT_EQ(ReadWholeFile(out.File("skewed")), data);
  EXPECT_EQ(ReadWholeFile(out.File("random")), random);
}

}  // namespace kelto_test
