// ListJobTest.cpp - the list job: every whole entry with its offset and lengths, from a
// file or a pipe, without decoding; damage and files that are no archive reported as the
// extract job reports them.
#include <gtest/gtest.h>

#include "JobTestSupport.h"
#include "KeltoZip.h"

namespace kelto_test {

namespace {

// What one run of the list job left behind. After a failure the entries and the report still hold
// what was filled in before the throw, so a test can check a partial listing together with its
// error.
struct Listed {
  std::vector<CEntryInfo> entries;
  CExtractReport report;
  std::string strError;  // the error's message, without the file
};

Listed List(const Bytes& archive, bool bPipe) {
  TempDir dir;
  WriteWholeFile(dir.File("x.qzr"), archive);
  // Declared outside the branch below so that the pipe outlives the KeltoListArchive call that
  // reads from its descriptor.
  std::unique_ptr<FedPipe> pipe;
  CArchiveSource source;
  // Set for a pipe as well: the error is expected to name this path whichever way the bytes come
  // in.
  source.strPath = dir.File("x.qzr");
  if (bPipe) {
    pipe = std::make_unique<FedPipe>(archive);
    source.hFile = pipe->Fd();
  }
  Listed listed;
  try {
    KeltoListArchive(source, &listed.entries, &listed.report);
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_strFileName, dir.File("x.qzr"));
    listed.strError = e.GetErrorMessage();
  }
  return listed;
}

}  // namespace

TEST(ListJob, ListsEveryEntryWithItsOffsetAndLengths) {
  // The stream of an empty file still has its header, so "empty" is expected with bHeader true and
  // length 0.
  const Bytes a = StreamOf(SkewedBytes(5000, 1)), b = StreamOf(Bytes{});
  // A damaged stream is listed as it stands: the list decodes nothing.
  const Bytes notLzss = Hex("2A 2A 2B 2B 48 55 46 46 05 00 00 00 01 00 00 00 00");
  const Bytes archive = ArchiveOf(
      4, {EntryOf("a.b.txt", a), EntryOf("empty", b), EntryOf("huff", notLzss), EntryOf("tiny", Hex("01"))});
  const struct {
    std::string name;
    // Counts from the start of the archive to the start of the entry: 4 bytes of entry count, then
    // 8 bytes of length fields plus name and data for each earlier entry. "empty" thus starts at 4
    // + 8 + 7 + a.size(), the 7 being the length of "a.b.txt".
    std::size_t nOffset;
    // A reference, so the last row's Hex("01") temporary lives on only because the array is
    // brace-initialized as an aggregate; a constructor on this struct would leave it dangling.
    const Bytes& data;
    bool bHeader;
    std::uint32_t nLength;
  } expected[] = {
      {"a.b.txt", 4, a, true, 5000},
      {"empty", 4 + 8 + 7 + a.size(), b, true, 0},
      {"huff", 4 + 8 + 7 + a.size() + 8 + 5 + b.size(), notLzss, false, 0},
      {"tiny", 4 + 8 + 7 + a.size() + 8 + 5 + b.size() + 8 + 4 + notLzss.size(), Hex("01"), false, 0},
  };
  for (bool bPipe : {false, true}) {
    SCOPED_TRACE(bPipe ? "pipe" : "file");
    const Listed listed = List(archive, bPipe);
    EXPECT_EQ(listed.strError, "");
    EXPECT_EQ(listed.report.nEntryCount, 4);
    // Fatal, since the loop below indexes four entries.
    ASSERT_EQ(listed.entries.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(expected[i].name);
      const CEntryInfo& info = listed.entries[i];
      EXPECT_EQ(info.strName, expected[i].name);
      EXPECT_EQ(info.nOffset, expected[i].nOffset);
      EXPECT_EQ(info.dwDataLength, expected[i].data.size());
      EXPECT_EQ(info.bHeader, expected[i].bHeader);
      EXPECT_EQ(info.dwLength, expected[i].nLength);
      // The compressed length leaves out the 16-byte stream header, and is 0 where no header was
      // recognized.
      EXPECT_EQ(info.dwCompressed, info.bHeader ? expected[i].data.size() - 16 : 0u);
    }
  }
}

// The whole entries before the damage are listed, then the job fails naming the offset.
TEST(ListJob, DamageIsReportedAfterTheWholeEntries) {
  const Bytes one = EntryOf("one", StreamOf(ToBytes("1"))), two = EntryOf("two", StreamOf(ToBytes("22")));
  const std::size_t nAfterOne = 4 + one.size();
  const struct {
    const char* name;
    Bytes archive;
    std::size_t nListed;
    // Where the damage starts. The cut entry keeps 14 bytes: 4 of name length, 3 of name, 4 of
    // data length and 3 of data. The data length promises more than follows, so its own offset, 4
    // + 3 = 7 into the entry, is reported.
    long long nOffset;
    bool bNotArchive;
    const char* error;
  } cases[] = {
      {"bytes after the last entry", Cat({ArchiveOf(1, {one}), Hex("FF")}), 1,
       static_cast<long long>(nAfterOne), false, "the archive is damaged at offset"},
      {"cut inside the second entry", Cat({ArchiveOf(2, {one}), Bytes(two.begin(), two.begin() + 14)}), 1,
       static_cast<long long>(nAfterOne + 7), false, "entry 2 \"two\" of 2: its data length"},
      {"count past the entries", ArchiveOf(3, {one, two}), 2, static_cast<long long>(nAfterOne + two.size()),
       false, "entry 3 of 3: the archive ends before this entry"},
      {"a text file", ToBytes("not an archive at all\n"), 0, 0, true, "not a .qzr archive: its entry count"},
  };
  for (const auto& c : cases) {
    for (bool bPipe : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bPipe ? ", pipe" : ", file"));
      const Listed listed = List(c.archive, bPipe);
      EXPECT_EQ(listed.entries.size(), c.nListed);
      EXPECT_EQ(listed.report.nDamageOffset, c.nOffset);
      EXPECT_EQ(listed.report.bNotArchive, c.bNotArchive);
      EXPECT_TRUE(listed.report.IsDamaged());
      EXPECT_NE(listed.strError.find(c.error), std::string::npos) << listed.strError;
    }
  }
}

}  // namespace kelto_test
