// ExtractJobTest.cpp - the extract job on hostile and damaged archives: every bad entry is
// refused with its reason, whole entries still come back, nothing is written outside the
// destination, no temporary or partial file remains, and links are never followed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "KeltoZip.h"
#include "ZipTestSupport.h"

namespace kelto_test {
namespace fs = std::filesystem;

namespace {

const Bytes kGood = ToBytes("good data, good data, good data");
const Bytes kExisting = ToBytes("was here before");
const Bytes kOutside = ToBytes("outside the destination");

Bytes GoodEntry() { return EntryOf("good.txt", StreamOf(kGood)); }

// A stream whose payload is cut to half, with its lengths made to agree with the cut.
Bytes CutStream() {
  Bytes stream = StreamOf(SkewedBytes(3000, 5));
  std::uint32_t nPayload = static_cast<std::uint32_t>(stream.size() - 16) / 2;
  stream.resize(16 + nPayload);
  return WithField(stream, 12, nPayload);
}

// The bytes without their last n.
Bytes CutTo(Bytes bytes, std::size_t n) {
  bytes.resize(bytes.size() - n);
  return bytes;
}

// A folder holding the destination (with one file already in it), a file beside it that
// nothing may touch, and the archive.
class ExtractFixture {
 public:
  ExtractFixture() {
    fs::create_directories(Dest());
    WriteWholeFile(Dest() + "/existing.txt", kExisting);
    WriteWholeFile(m_root.File("outside.txt"), kOutside);
  }
  std::string Dest() const { return m_root.File("dest"); }
  std::string Archive() const { return m_root.File("x.qzr"); }
  const TempDir& Root() const { return m_root; }

 private:
  TempDir m_root;
};

}  // namespace

// Each row: an archive, the files it must restore, and the reason its failure must give
// (none for success). The entry good.txt stands after the bad one wherever the structure
// lets the job go on.
TEST(ExtractJob, EveryHostileOrDamagedEntryIsRefusedWithItsReason) {
  const Bytes kStream = StreamOf(ToBytes("payload"));
  const std::map<std::string, Bytes> kOnlyGood = {{"good.txt", kGood}};
  const std::map<std::string, Bytes> kNothing;
  const struct {
    const char* name;
    Bytes archive;
    std::map<std::string, Bytes> restored;
    const char* reason;
  } cases[] = {
      {"name ..", ArchiveOf(2, {EntryOf("..", kStream), GoodEntry()}), kOnlyGood, "its name is \"..\""},
      {"name .", ArchiveOf(2, {EntryOf(".", kStream), GoodEntry()}), kOnlyGood, "its name is \".\""},
      {"empty name", ArchiveOf(2, {EntryOf("", kStream), GoodEntry()}), kOnlyGood, "its name is empty"},
      {"name a/b", ArchiveOf(2, {EntryOf("a/b", kStream), GoodEntry()}), kOnlyGood, "holds \"/\""},
      {"name ../x", ArchiveOf(2, {EntryOf("../outside.txt", kStream), GoodEntry()}), kOnlyGood,
       "holds \"/\""},
      {"absolute name", ArchiveOf(2, {EntryOf("/etc/x", kStream), GoodEntry()}), kOnlyGood, "holds \"/\""},
      {"name with NUL", ArchiveOf(2, {EntryOf(std::string("a\0b", 3), kStream), GoodEntry()}), kOnlyGood,
       "\"a\\x00b\": its name holds a NUL byte"},
      {"name with a control byte", ArchiveOf(2, {EntryOf("a\x1b[2Jb", kStream), GoodEntry()}), kOnlyGood,
       "\"a\\x1b[2Jb\": its name holds a control byte"},
      {"name too long for the file system",
       ArchiveOf(2, {EntryOf(std::string(300, 'n'), kStream), GoodEntry()}), kOnlyGood,
       "too long for the file system"},
      {"count past the entries", ArchiveOf(3, {GoodEntry()}), kOnlyGood, "ends before this entry"},
      {"huge count in a tiny file", ArchiveOf(0x7FFFFFFF, {}), kNothing, "ends before this entry"},
      {"name length past the end", Cat({Le32(1), Le32(0xFFFFFFFF), ToBytes("abc")}), kNothing,
       "name length 4294967295 runs past"},
      {"cut inside a data length", Cat({ArchiveOf(2, {GoodEntry()}), Le32(1), ToBytes("a"), Hex("00 00")}),
       kOnlyGood, "ends inside this entry's data length"},
      {"huge data length in a tiny file",
       Cat({Le32(1), Le32(5), ToBytes("a.txt"), Le32(0xFFFFFFF0), Hex("2A 2A")}), kNothing,
       "data length 4294967280 runs past"},
      {"entry cut mid-stream", Cat({ArchiveOf(2, {GoodEntry()}), CutTo(EntryOf("b.txt", kStream), 3)}),
       kOnlyGood, "runs past the end"},
      {"data too short for a header", ArchiveOf(2, {EntryOf("a.txt", Hex("2A 2A 2B 2B")), GoodEntry()}),
       kOnlyGood, "too short for a stream header"},
      {"Huffman magic", ArchiveOf(2, {EntryOf("a.txt", WithField(kStream, 4, 0x46465548)), GoodEntry()}),
       kOnlyGood, "no LZSS stream"},
      {"garbage magic", ArchiveOf(2, {EntryOf("a.txt", WithField(kStream, 0, 0x12345678)), GoodEntry()}),
       kOnlyGood, "no LZSS stream"},
      {"data length beyond the stream",
       ArchiveOf(2, {EntryOf("a.txt", Cat({kStream, Hex("00")})), GoodEntry()}), kOnlyGood,
       "disagrees with its stream's compressed length"},
      {"compressed length beyond the data",
       ArchiveOf(2, {EntryOf("a.txt", WithField(kStream, 12, static_cast<std::uint32_t>(kStream.size()))),
                     GoodEntry()}),
       kOnlyGood, "disagrees with its stream's compressed length"},
      {"uncompressed length past 8 per payload byte",
       ArchiveOf(2, {EntryOf("a.txt",
                             WithField(kStream, 8, 8 * static_cast<std::uint32_t>(kStream.size() - 16) + 1)),
                     GoodEntry()}),
       kOnlyGood, "more than its payload can hold"},
      {"uncompressed length 0xFFFFFFFF",
       ArchiveOf(2, {EntryOf("a.txt", WithField(kStream, 8, 0xFFFFFFFF)), GoodEntry()}), kOnlyGood,
       "more than its payload can hold"},
      {"stream cut short", ArchiveOf(2, {EntryOf("a.txt", CutStream()), GoodEntry()}), kOnlyGood,
       "damaged or cut short"},
      {"stream longer than its length",
       ArchiveOf(2, {EntryOf("a.txt", WithField(kStream, 8, 3)), GoodEntry()}), kOnlyGood, "no end code"},
      {"a byte after the end code, counted in the compressed length",
       ArchiveOf(2, {EntryOf("a.txt", WithField(Cat({kStream, Hex("00")}), 12,
                                                static_cast<std::uint32_t>(kStream.size() - 15))),
                     GoodEntry()}),
       kOnlyGood, "does not end at its end code"},
      {"a padding bit set after the end code",
       ArchiveOf(2, {EntryOf("a.txt",
                             [&] {
                               Bytes stream = kStream;  // 76 bits: the lowest 4 of the last byte pad it
                               stream.back() |= 1;
                               return stream;
                             }()),
                     GoodEntry()}),
       kOnlyGood, "does not end at its end code"},
      {"damaged entry over an existing file",
       ArchiveOf(2, {EntryOf("existing.txt", CutStream()), GoodEntry()}), kOnlyGood,
       "\"existing.txt\": its stream is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExtractFixture fixture;
    WriteWholeFile(fixture.Archive(), c.archive);
    auto expected = Snapshot(fixture.Root().path());
    for (const auto& [name, data] : c.restored) expected["dest/" + name] = data;

    CExtractReport report;
    try {
      KeltoExtractArchive(fixture.Archive(), fixture.Dest(), &report);
      FAIL() << "the extract succeeded";
    } catch (const CFileException& e) {
      EXPECT_EQ(e.m_strFileName, fixture.Archive());
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
    EXPECT_TRUE(report.IsDamaged());
    EXPECT_EQ(Snapshot(fixture.Root().path()), expected);
  }
}

TEST(ExtractJob, ArchiveThatIsNoArchiveCreatesNothing) {
  for (std::size_t nSize = 0; nSize < 4; ++nSize) {
    SCOPED_TRACE(nSize);
    ExtractFixture fixture;
    WriteWholeFile(fixture.Archive(), Bytes(nSize, 1));
    auto before = Snapshot(fixture.Root().path());
    EXPECT_THROW(KeltoExtractArchive(fixture.Archive(), fixture.Dest()), CFileException);
    EXPECT_EQ(Snapshot(fixture.Root().path()), before);
  }
  ExtractFixture fixture;
  for (const std::string& archive : {fixture.Dest(), fixture.Root().File("missing.qzr")}) {
    try {
      KeltoExtractArchive(archive, fixture.Dest());
      FAIL() << archive;
    } catch (const CFileException& e) {
      EXPECT_EQ(e.m_strFileName, archive);
    }
  }
}

// A symlink standing at an entry's name is replaced as a link; what it names stays as it was.
TEST(ExtractJob, SymlinkAtAnEntrysNameIsReplacedNotFollowed) {
  KELTO_POSIX_ONLY("symbolic links");
  for (const char* target : {"../outside.txt", "/nonexistent/dangling"}) {
    SCOPED_TRACE(target);
    ExtractFixture fixture;
    ASSERT_EQ(symlink(target, (fixture.Dest() + "/good.txt").c_str()), 0);
    WriteWholeFile(fixture.Archive(), ArchiveOf(1, {GoodEntry()}));
    KeltoExtractArchive(fixture.Archive(), fixture.Dest());
    EXPECT_FALSE(fs::is_symlink(fixture.Dest() + "/good.txt"));
    EXPECT_EQ(ReadWholeFile(fixture.Dest() + "/good.txt"), kGood);
    EXPECT_EQ(ReadWholeFile(fixture.Root().File("outside.txt")), kOutside);
  }
}

TEST(ExtractJob, FolderAtAnEntrysNameIsNeverReplaced) {
  ExtractFixture fixture;
  fs::create_directories(fixture.Dest() + "/a.txt");
  WriteWholeFile(fixture.Dest() + "/a.txt/inner", kExisting);
  WriteWholeFile(fixture.Archive(), ArchiveOf(2, {EntryOf("a.txt", StreamOf(ToBytes("x"))), GoodEntry()}));
  auto expected = Snapshot(fixture.Root().path());
  expected["dest/good.txt"] = kGood;
  CExtractReport report;
  EXPECT_THROW(KeltoExtractArchive(fixture.Archive(), fixture.Dest(), &report), CFileException);
  // A folder in the way is no damage of the archive.
  EXPECT_FALSE(report.IsDamaged());
  ASSERT_EQ(report.existing.size(), 1u);
  EXPECT_NE(report.existing[0].find("is a folder, never replaced"), std::string::npos);
  EXPECT_EQ(Snapshot(fixture.Root().path()), expected);
}

// Existing files are replaced by whole entries; files at the names of older temporary
// files ("name" + "1") are not touched; of two entries with one name neither replaces the
// other: the second comes back under a derived name.
TEST(ExtractJob, ExistingFilesAreReplacedAndOldTemporaryNamesLeftAlone) {
  ExtractFixture fixture;
  WriteWholeFile(fixture.Dest() + "/good.txt1", kExisting);
  WriteWholeFile(fixture.Dest() + "/existing.txt1", kExisting);
  WriteWholeFile(fixture.Archive(),
                 ArchiveOf(3, {EntryOf("existing.txt", StreamOf(ToBytes("first"))), GoodEntry(),
                               EntryOf("existing.txt", StreamOf(ToBytes("second")))}));
  auto expected = Snapshot(fixture.Root().path());
  expected["dest/good.txt"] = kGood;
  expected["dest/existing.txt"] = ToBytes("first");
  expected["dest/existing~2.txt"] = ToBytes("second");
  CExtractReport report;
  KeltoExtractArchive(fixture.Archive(), fixture.Dest(), &report);
  EXPECT_EQ(report.restored, (std::vector<std::string>{"existing.txt", "good.txt", "existing~2.txt"}));
  EXPECT_EQ(Snapshot(fixture.Root().path()), expected);
}

// An entry named like the archive being read replaces its name but not the bytes still
// being read: the entries after it come back too.
TEST(ExtractJob, EntryNamedLikeTheArchiveStillLetsTheRestBeRead) {
  KELTO_POSIX_ONLY("a file replaced while it is open");
  ExtractFixture fixture;
  const std::string archive = fixture.Dest() + "/x.qzr";
  WriteWholeFile(archive, ArchiveOf(2, {EntryOf("x.qzr", StreamOf(ToBytes("inner"))), GoodEntry()}));
  KeltoExtractArchive(archive, fixture.Dest());
  EXPECT_EQ(ReadWholeFile(archive), ToBytes("inner"));
  EXPECT_EQ(ReadWholeFile(fixture.Dest() + "/good.txt"), kGood);
}

// Every prefix of a three-entry archive restores exactly its whole entries and then fails;
// only the whole archive succeeds.
TEST(ExtractJob, EveryPrefixRestoresOnlyWholeEntries) {
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"one.txt", ToBytes("one")}, {"two.bin", RandomBytes(40, 2)}, {"three", Bytes{}}};
  std::vector<Bytes> entries;
  std::vector<std::size_t> ends;
  std::size_t nEnd = 4;
  for (const auto& [name, data] : files) {
    entries.push_back(EntryOf(name, StreamOf(data)));
    nEnd += entries.back().size();
    ends.push_back(nEnd);
  }
  const Bytes archive = ArchiveOf(3, entries);
  for (std::size_t nPrefix = 0; nPrefix <= archive.size(); ++nPrefix) {
    SCOPED_TRACE(nPrefix);
    TempDir dir, out;
    WriteWholeFile(dir.File("x.qzr"), Bytes(archive.begin(), archive.begin() + static_cast<long>(nPrefix)));
    std::map<std::string, Bytes> expected;
    for (std::size_t i = 0; i < files.size(); ++i)
      if (ends[i] <= nPrefix) expected[files[i].first] = files[i].second;
    bool bThrown = false;
    try {
      KeltoExtractArchive(dir.File("x.qzr"), out.path());
    } catch (const CFileException&) {
      bThrown = true;
    }
    EXPECT_EQ(bThrown, nPrefix != archive.size());
    EXPECT_EQ(Snapshot(out.path()), expected);
  }
}

// Random damage: whatever the bytes, the job ends, writes only into the destination and
// leaves no temporary file. (The format has no checksum: damaged data may restore.)
TEST(ExtractJob, RandomDamageStaysInsideTheDestination) {
  const Bytes archive = ArchiveOf(3, {EntryOf("one.txt", StreamOf(SkewedBytes(700, 1))), GoodEntry(),
                                      EntryOf("three", StreamOf(RandomBytes(300, 3)))});
  std::mt19937 rng(1234);
  for (int nRound = 0; nRound < 200; ++nRound) {
    ExtractFixture fixture;
    Bytes damaged = archive;
    const int nFlips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < nFlips; ++i)
      damaged[rng() % damaged.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    WriteWholeFile(fixture.Archive(), damaged);
    auto before = Snapshot(fixture.Root().path());
    try {
      KeltoExtractArchive(fixture.Archive(), fixture.Dest());
    } catch (const CFileException&) {
    }
    auto after = Snapshot(fixture.Root().path());
    for (const auto& [name, data] : before) {
      if (name == "dest/existing.txt") continue;  // a damaged entry may restore under its name
      EXPECT_EQ(after[name], data) << "round " << nRound << ": " << name;
    }
    for (const auto& [name, unused] : after) {
      EXPECT_TRUE(before.count(name) || name.rfind("dest/", 0) == 0) << "round " << nRound << ": " << name;
      EXPECT_EQ(name.find(".kelto-"), std::string::npos) << "round " << nRound << ": " << name;
    }
  }
}

// A restored file whose write fails (a full disk) stops the job: the file of that name stays
// as it was, files restored before it stay whole, no temporary file remains.
TEST(ExtractJob, FailingWriteKeepsTheExistingFile) {
  KELTO_POSIX_ONLY("a file size limit (RLIMIT_FSIZE)");
  ExtractFixture fixture;
  const Bytes big = SkewedBytes(100000, 4);
  WriteWholeFile(fixture.Archive(), ArchiveOf(2, {GoodEntry(), EntryOf("existing.txt", StreamOf(big))}));
  auto expected = Snapshot(fixture.Root().path());
  expected["dest/good.txt"] = kGood;
  CExtractReport report;
  try {
    FileSizeLimit limit(60000);
    KeltoExtractArchive(fixture.Archive(), fixture.Dest(), &report);
    FAIL() << "the extract succeeded";
  } catch (const CFileException& e) {
    EXPECT_NE(std::string(e.what()).find("File too large"), std::string::npos) << e.what();
  }
  EXPECT_EQ(report.restored, std::vector<std::string>{"good.txt"});
  EXPECT_EQ(Snapshot(fixture.Root().path()), expected);
}

// Names come back byte for byte: dots, spaces, a leading dash, "\\" (no separator here) and
// the bytes of a double-byte code page.
TEST(ExtractJob, NamesAreRestoredByteForByte) {
#ifdef _WIN32
  // There "..\\..\\x" and "..." name no entry of the folder (KeltoSystemNameFault refuses them).
  const std::vector<std::string> names = {"a.b.c.txt", "with space", "-dash", "\xb0\xa1\xb0\xa2.txt",
                                          ".hidden"};
#else
  const std::vector<std::string> names = {
      "a.b.c.txt", "with space", "-dash", "..\\..\\x", "\xb0\xa1\xb0\xa2.txt", "...", ".hidden"};
#endif
  ExtractFixture fixture;
  std::vector<Bytes> entries;
  for (const auto& name : names) entries.push_back(EntryOf(name, StreamOf(ToBytes(name))));
  WriteWholeFile(fixture.Archive(), ArchiveOf(static_cast<std::int32_t>(names.size()), entries));
  CExtractReport report;
  KeltoExtractArchive(fixture.Archive(), fixture.Dest(), &report);
  EXPECT_EQ(report.restored, names);
  for (const auto& name : names) EXPECT_EQ(ReadWholeFile(fixture.Dest() + "/" + name), ToBytes(name)) << name;
  EXPECT_EQ(Snapshot(fixture.Root().path()).size(),
            1 + 1 + 1 + names.size() + 1);  // dest/, existing, outside, x.qzr
}

}  // namespace kelto_test
