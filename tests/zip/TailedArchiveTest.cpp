// TailedArchiveTest.cpp - archives with entry tails and the folder record, through the pack,
// extract, test and list jobs: trees come back whole with paths, times and modes; a reader
// without tails restores every file flat; hostile tails and records are refused; salvage
// reads past a low count and up to a cut; a changed byte anywhere is found; no entry
// replaces another.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "EntryTail.h"
#include "KeltoZip.h"
#include "PipeSupport.h"
#include "TreeTestSupport.h"
#include "ZipTestSupport.h"
#include "kelto/platform/Endian.h"

namespace kelto_test {
namespace fs = std::filesystem;

namespace {

CPackJobOptions WithTails(unsigned nThreads = 1) {
  CPackJobOptions options;
  options.bTails = true;
  options.nLevel = CLzssFile::levelFast;
  options.nThreads = nThreads;
  return options;
}

// What an extract did: its report, and its error when it threw.
struct Extracted {
  CExtractReport report;
  std::string strError;
};

Extracted ExtractInto(const std::string& archive, const std::string& dest, bool bPipe,
                      CExtractJobOptions options = CExtractJobOptions()) {
  Extracted out;
  std::unique_ptr<FedPipe> pipe;
  CArchiveSource source;
  source.strPath = archive;
  if (bPipe) {
    pipe = std::make_unique<FedPipe>(ReadWholeFile(archive));
    source.hFile = pipe->Fd();
  }
  try {
    KeltoExtractArchiveEx(source, dest, options, &out.report);
  } catch (const CFileException& e) {
    out.strError = e.what();
  }
  return out;
}

void PutLE64(Bytes& bytes, std::size_t at, std::uint64_t v) {
  kelto::StoreLE32(bytes.data() + at, static_cast<std::uint32_t>(v));
  kelto::StoreLE32(bytes.data() + at + 4, static_cast<std::uint32_t>(v >> 32));
}

// A version 1 tail of any values, the path unchecked, sealed by a checksum that fits it.
Bytes ForgedTail(const kelto::CEntryTail& tail, const std::string& storedName) {
  Bytes bytes(kelto::kTailFixedSize + tail.strPath.size() + kelto::kChecksumSize);
  std::memcpy(bytes.data(), kelto::kTailMagic, kelto::kExtensionMagicSize);
  kelto::StoreLE32(bytes.data() + 8, 1);
  kelto::StoreLE32(bytes.data() + 12, static_cast<std::uint32_t>(bytes.size()));
  PutLE64(bytes, 16, tail.nSize);
  PutLE64(bytes, 24, tail.nContentSum);
  PutLE64(bytes, 32, tail.nPayloadSum);
  PutLE64(bytes, 40, static_cast<std::uint64_t>(tail.llModified));
  kelto::StoreLE32(bytes.data() + 48, tail.dwMode);
  kelto::StoreLE32(bytes.data() + 52, static_cast<std::uint32_t>(tail.strPath.size()));
  std::memcpy(bytes.data() + 56, tail.strPath.data(), tail.strPath.size());
  const std::size_t nBefore = bytes.size() - kelto::kChecksumSize;
  kelto::CChecksum sum;
  sum.Update(storedName.data(), storedName.size());
  sum.Update(bytes.data(), nBefore);
  PutLE64(bytes, nBefore, sum.Digest());
  return bytes;
}

// The tail the writer would make for data stored under name at path.
kelto::CEntryTail TailFor(const Bytes& data, const Bytes& stream, const std::string& path) {
  kelto::CEntryTail tail;
  tail.strPath = path;
  tail.llModified = 1700000000000000000LL;
  tail.dwMode = 0644;
  tail.nSize = data.size();
  tail.nContentSum = kelto::ChecksumOf(data.data(), data.size());
  tail.nPayloadSum = kelto::ChecksumOf(stream.data() + 16, stream.size() - 16);
  return tail;
}

// An entry of data under name with a tail for path (tail values changed by edit).
Bytes TailedEntry(const std::string& name, const Bytes& data, const std::string& path,
                  const std::function<void(kelto::CEntryTail&)>& edit = nullptr) {
  const Bytes stream = StreamOf(data);
  kelto::CEntryTail tail = TailFor(data, stream, path);
  if (edit) edit(tail);
  return EntryOf(name, Cat({stream, ForgedTail(tail, name)}));
}

// A folder record of any paths, unchecked, sealed.
Bytes ForgedRecord(const std::vector<std::string>& folders) {
  Bytes bytes(kelto::kFolderRecordFixedSize);
  std::memcpy(bytes.data(), kelto::kFolderRecordMagic, kelto::kExtensionMagicSize);
  kelto::StoreLE32(bytes.data() + 8, 1);
  kelto::StoreLE32(bytes.data() + 16, static_cast<std::uint32_t>(folders.size()));
  for (const std::string& folder : folders) bytes = Cat({bytes, Le32(static_cast<std::uint32_t>(folder.size())), ToBytes(folder)});
  bytes.resize(bytes.size() + kelto::kChecksumSize);
  kelto::StoreLE32(bytes.data() + 12, static_cast<std::uint32_t>(bytes.size()));
  const std::size_t nBefore = bytes.size() - kelto::kChecksumSize;
  PutLE64(bytes, nBefore, kelto::ChecksumOf(bytes.data(), nBefore));
  return bytes;
}

// A packed sample tree: the sources' folder, the archive.
struct PackedTree {
  TempDir dir;
  std::string archive;
  std::map<std::string, TreeNode> state;
  PackedTree() {
    MakeSampleTree(dir.File("in"));
    archive = dir.File("a.qzr");
    KeltoPackArchive({dir.File("in") + "/src"}, archive, WithTails(4));
    state = TreeState(dir.File("in"));
  }
};

}  // namespace

// The sample tree packs with tails and comes back identical, from a file on several threads
// and from a pipe: every file's bytes, mode and time to the nanosecond, the empty folder.
TEST(TailedArchive, TreeComesBackWithPathsTimesAndModes) {
  PackedTree packed;
  for (bool bPipe : {false, true}) {
    for (unsigned nThreads : {1u, 4u}) {
      SCOPED_TRACE(std::string(bPipe ? "pipe, " : "file, ") + std::to_string(nThreads) + " threads");
      TempDir out;
      CExtractJobOptions options;
      options.nThreads = nThreads;
      const Extracted extracted = ExtractInto(packed.archive, out.path(), bPipe, options);
      EXPECT_EQ(extracted.strError, "");
      EXPECT_EQ(TreeState(out.path()), packed.state);
      EXPECT_EQ(extracted.report.folders, std::vector<std::string>{"src/empty"});
      EXPECT_EQ(TemporaryNames(out.path()), std::vector<std::string>{});
    }
  }
  // Tested, every checksum passes.
  CExtractJobOptions test;
  test.bTestOnly = true;
  EXPECT_EQ(ExtractInto(packed.archive, "", false, test).strError, "");
}

// A reader that decodes each counted entry's stream and ignores what follows it restores
// every file of the tree, flat, each byte for byte one of the sources, no two under one name.
TEST(TailedArchive, AReaderWithoutTailsRestoresEveryFileFlat) {
  PackedTree packed;
  const std::map<std::string, Bytes> flat = ReadAsTheClassicReader(ReadWholeFile(packed.archive));
  std::set<std::string> names;
  for (const auto& [name, bytes] : flat) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"README.md", "README~2.md", "run.sh", "empty.txt", "random.bin",
                                          "README~3.md", "README~4.md"}));
  std::multiset<Bytes> sources, restored;
  for (const auto& [path, node] : packed.state)
    if (!node.bFolder) sources.insert(node.bytes);
  for (const auto& [name, bytes] : flat) restored.insert(bytes);
  EXPECT_EQ(restored, sources);
}

// The job's defaults write no tails: a folder source is refused as it always was, and files
// pack to the classic bytes, whose data length is 16 plus the stream's compressed length.
TEST(TailedArchive, JobDefaultsWriteTheClassicArchive) {
  TempDir dir;
  MakeSampleTree(dir.path());
  EXPECT_THROW(KeltoPackArchive({dir.File("src")}, dir.File("a.qzr"), CPackJobOptions()), CFileException);
  const Bytes data = ReadWholeFile(dir.File("src/bin/run.sh"));
  KeltoPackArchive({dir.File("src/bin/run.sh")}, dir.File("b.qzr"), CPackJobOptions());
  EXPECT_EQ(ReadWholeFile(dir.File("b.qzr")), ArchiveOf(1, {EntryOf("run.sh", StreamOf(data))}));
}

// Everything that keeps files out of the archive is named in one error, before anything is
// written: a missing source, names that cannot be stored, a path two files share, a file
// where another file's folder goes.
TEST(TailedArchive, EveryPackProblemIsNamedInOneError) {
  KELTO_POSIX_ONLY("local names that hold \"\\\" and control bytes");
  TempDir dir;
  fs::create_directories(dir.File("tree/sub"));
  WriteWholeFile(dir.File("tree/back\\slash"), std::string("x"));
  WriteWholeFile(dir.File("tree/sub/ctl\x01"), std::string("x"));
  // A folder whose local name holds "\\" is named once, for the first file below it.
  fs::create_directories(dir.File("tree/back\\dir"));
  WriteWholeFile(dir.File("tree/back\\dir/f.txt"), std::string("f"));
  WriteWholeFile(dir.File("tree/back\\dir/g.txt"), std::string("g"));
  fs::create_directories(dir.File("tree/empty\\x"));
  fs::create_directories(dir.File("one"));
  fs::create_directories(dir.File("two/x"));
  WriteWholeFile(dir.File("one/x"), std::string("x"));
  WriteWholeFile(dir.File("two/x/y"), std::string("y"));
  fs::create_directories(dir.File("three"));
  WriteWholeFile(dir.File("three/x"), std::string("x again"));
  const auto before = Snapshot(dir.path());
  try {
    KeltoPackArchive({dir.File("missing"), dir.File("tree"), dir.File("one/x"), dir.File("two/x"),
                      dir.File("three/x")},
                     dir.File("a.qzr"), WithTails());
    FAIL() << "the pack succeeded";
  } catch (const CFileException& e) {
    const std::string what = e.what();
    for (const std::string& named :
         {dir.File("missing") + ": No such file", dir.File("tree/back\\slash") + ": its name holds \"\\\"",
          dir.File("tree/sub/ctl\x01") + ": its name holds a control byte",
          dir.File("tree/back\\dir/f.txt") + ": its folder \"back\\dir\" holds \"\\\"",
          dir.File("tree/empty\\x") + ": its folder \"empty\\x\" holds \"\\\"",
          dir.File("one/x") + ": its path \"x\" is also a folder's, of " + dir.File("two/x/y"),
          dir.File("three/x") + ": its path \"x\" is also that of " + dir.File("one/x")})
      EXPECT_NE(what.find(named), std::string::npos) << named << "\n" << what;
    EXPECT_EQ(what.find("g.txt"), std::string::npos) << what;
  }
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// Links, FIFOs and sockets below a folder are skipped, each named in a warning; a FIFO named
// as a source is read once its writer comes, however late.
TEST(TailedArchive, SkippedKindsAreNamedAndAFifoSourceWaitsForItsWriter) {
  KELTO_POSIX_ONLY("symbolic links and FIFOs");
  TempDir dir;
  fs::create_directories(dir.File("tree"));
  WriteWholeFile(dir.File("tree/a.txt"), std::string("a"));
  fs::create_symlink("a.txt", dir.File("tree/link"));
  ASSERT_EQ(mkfifo(dir.File("tree/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir.File("late").c_str(), 0600), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    WriteWholeFile(dir.File("late"), std::string("written late"));
  });
  CPackReport report;
  KeltoPackArchive({dir.File("tree"), dir.File("late")}, dir.File("a.qzr"), WithTails(), &report);
  writer.join();
  EXPECT_EQ(report.warnings, (std::vector<std::string>{dir.File("tree/fifo") + ": a FIFO, skipped",
                                                       dir.File("tree/link") + ": a symbolic link, skipped"}));
  TempDir out;
  EXPECT_EQ(ExtractInto(dir.File("a.qzr"), out.path(), false).strError, "");
  EXPECT_EQ(ReadWholeFile(out.File("tree/a.txt")), ToBytes("a"));
  EXPECT_EQ(ReadWholeFile(out.File("late")), ToBytes("written late"));
  EXPECT_EQ(ListFolder(out.File("tree")), std::vector<std::string>{"a.txt"});
}

// A file that grows or shrinks while it is read is stored as read, its tail's size too, and
// the change is named in a warning.
TEST(TailedArchive, AFileThatChangesWhileReadIsStoredAsRead) {
  const Bytes start = SkewedBytes(3 << 20, 23);
  for (long long nChange : {1 << 20, -(1 << 19)}) {
    SCOPED_TRACE(nChange);
    TempDir dir;
    WriteWholeFile(dir.File("moving"), start);
    CPackJobOptions options = WithTails();
    bool bChanged = false;
    options.progress = [&](const CJobProgress&) {
      // On the calling thread, between two chunks of the read.
      if (!bChanged) {
        if (nChange > 0)
          WriteWholeFile(dir.File("moving"), Cat({start, SkewedBytes(static_cast<std::size_t>(nChange), 24)}));
        else
          TruncateTo(dir.File("moving"), start.size() + nChange);
        bChanged = true;
      }
      return true;
    };
    CPackReport report;
    KeltoPackArchive({dir.File("moving")}, dir.File("a.qzr"), options, &report);
    const Bytes now = ReadWholeFile(dir.File("moving"));
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_NE(report.warnings[0].find(dir.File("moving") + ": its size changed while it was read (" +
                                      std::to_string(start.size()) + " bytes when opened, "),
              std::string::npos)
        << report.warnings[0];
    TempDir out;
    EXPECT_EQ(ExtractInto(dir.File("a.qzr"), out.path(), false).strError, "");
    EXPECT_EQ(ReadWholeFile(out.File("moving")), now);
  }
}

// Hostile and damaged tails and records are refused as damage with their reason; nothing is
// written outside the destination, no link in it is followed, nothing of a refused entry
// stays, and the good entry after them comes back.
TEST(TailedArchive, HostileTailsAndRecordsAreRefused) {
  const Bytes data = ToBytes("hostile data, hostile data");
  const Bytes good = TailedEntry("good.txt", ToBytes("good"), "good.txt");
  const Bytes stream = StreamOf(data);
  const Bytes tail = ForgedTail(TailFor(data, stream, "x"), "x");
  const struct {
    const char* name;
    Bytes archive;
    const char* reason;
  } cases[] = {
      {"absolute path", ArchiveOf(2, {TailedEntry("x", data, "/tmp/x"), good}), "is absolute"},
      {"dot dot", ArchiveOf(2, {TailedEntry("x", data, "../x"), good}), "has a \"..\" component"},
      {"dot dot inside", ArchiveOf(2, {TailedEntry("x", data, "a/../../x"), good}), "has a \"..\" component"},
      {"empty component", ArchiveOf(2, {TailedEntry("x", data, "a//x"), good}), "has an empty component"},
      {"dot", ArchiveOf(2, {TailedEntry("x", data, "./x"), good}), "has a \".\" component"},
      {"control byte", ArchiveOf(2, {TailedEntry("x", data, "a/\x1b[x"), good}), "holds a control byte"},
      {"content checksum", ArchiveOf(2, {TailedEntry("x", data, "x", [](auto& t) { ++t.nContentSum; }), good}),
       "restored bytes disagree with its tail's checksum"},
      {"payload checksum", ArchiveOf(2, {TailedEntry("x", data, "x", [](auto& t) { ++t.nPayloadSum; }), good}),
       "payload disagrees with its tail's checksum"},
      {"size", ArchiveOf(2, {TailedEntry("x", data, "x", [](auto& t) { ++t.nSize; }), good}),
       "tail's size 27 disagrees"},
      {"mode", ArchiveOf(2, {TailedEntry("x", data, "x", [](auto& t) { t.dwMode = 0170644; }), good}),
       "holds more than permission bits"},
      {"tail under another name", ArchiveOf(2, {EntryOf("y", Cat({stream, tail})), good}),
       "tail's checksum disagrees"},
      {"tail cut short", ArchiveOf(2, {EntryOf("x", Cat({stream, Bytes(tail.begin(), tail.end() - 9)})), good}),
       "tail is cut short"},
      {"record through dot dot", Cat({ArchiveOf(1, {good}), ForgedRecord({"../evil"})}), "has a \"..\" component"},
      {"record absolute", Cat({ArchiveOf(1, {good}), ForgedRecord({"/tmp/evil"})}), "is absolute"},
  };
  for (const auto& c : cases) {
    for (bool bPipe : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bPipe ? ", pipe" : ", file"));
      TempDir root;
      fs::create_directories(root.File("dest"));
      WriteWholeFile(root.File("x.qzr"), c.archive);
      const Extracted extracted = ExtractInto(root.File("x.qzr"), root.File("dest"), bPipe);
      EXPECT_NE(extracted.strError.find(c.reason), std::string::npos) << extracted.strError;
      EXPECT_TRUE(extracted.report.IsDamaged());
      EXPECT_EQ(ReadWholeFile(root.File("dest/good.txt")), ToBytes("good"));
      std::map<std::string, Bytes> expected = {{"dest/", {}}, {"dest/good.txt", ToBytes("good")}, {"x.qzr", c.archive}};
      EXPECT_EQ(Snapshot(root.path()), expected);
    }
  }
}

// Local names convert component by component (mapName): code page 936 writes 乗 as 0x81
// 0x5C, whose "\\" byte stays in the tail's path and in the stored name, and the tree comes
// back at its paths.
TEST(TailedArchive, ACp936NameWhoseSecondByteIs0x5CPacksWithTails) {
  KELTO_UTF8_LOCALE_ONLY();
  const std::string jouUtf8 = "\xe4\xb9\x97", jouCp936 = "\x81\x5c";
  TempDir dir;
  fs::create_directories(dir.File(jouUtf8 + "/empty"));
  WriteWholeFile(dir.File(jouUtf8 + "/" + jouUtf8 + ".txt"), std::string("jou"));
  CPackJobOptions options = WithTails();
  options.mapName = [&](const std::string& strLocal, std::string* pstrStored, std::string*) {
    *pstrStored = strLocal;
    for (std::size_t at; (at = pstrStored->find(jouUtf8)) != std::string::npos;) pstrStored->replace(at, 3, jouCp936);
    return true;
  };
  CPackReport report;
  KeltoPackArchive({dir.File(jouUtf8)}, dir.File("a.qzr"), options, &report);
  ASSERT_EQ(report.entries.size(), 1u);
  EXPECT_EQ(report.entries[0].strName, jouCp936 + ".txt");
  EXPECT_EQ(report.entries[0].strPath, jouCp936 + "/" + jouCp936 + ".txt");
  EXPECT_EQ(report.folders, std::vector<std::string>{jouCp936 + "/empty"});
  TempDir out;
  EXPECT_EQ(ExtractInto(dir.File("a.qzr"), out.path(), false).strError, "");
  EXPECT_EQ(ReadWholeFile(out.File(jouCp936 + "/" + jouCp936 + ".txt")), ToBytes("jou"));
  EXPECT_TRUE(fs::is_directory(out.File(jouCp936 + "/empty")));
}

// A "\\" in a tail's path is a byte of its component, as in a stored name: "..\\..\\x" is one
// file's name inside the destination, and code page 936's 乗 (0x81 0x5C) names a folder and a
// file at their paths. Nothing is written outside the destination.
TEST(TailedArchive, ABackslashInATailsPathIsAByteOfItsComponent) {
  const std::string jou = "\x81\x5c";
  for (bool bPipe : {false, true}) {
    SCOPED_TRACE(bPipe ? "pipe" : "file");
    TempDir root;
    fs::create_directories(root.File("dest"));
    const Bytes archive = Cat({ArchiveOf(2, {TailedEntry("x", ToBytes("one"), "..\\..\\x"),
                                             TailedEntry(jou + ".txt", ToBytes("two"), jou + "/" + jou + ".txt")}),
                               ForgedRecord({"a\\b"})});
    WriteWholeFile(root.File("x.qzr"), archive);
    const Extracted extracted = ExtractInto(root.File("x.qzr"), root.File("dest"), bPipe);
#ifdef _WIN32
    // On Windows a "\\" of its own is a separator: the entry and the record's folder are
    // refused by name, and nothing is made anywhere.
    EXPECT_NE(extracted.strError.find("its path's component \"..\\..\\x\" holds \"\\\""), std::string::npos)
        << extracted.strError;
    EXPECT_NE(extracted.strError.find("folder \"a\\b\" of the folder record"), std::string::npos)
        << extracted.strError;
    EXPECT_FALSE(fs::exists(root.File("dest/..\\..\\x")));
    EXPECT_FALSE(fs::exists(root.File("x")));
    EXPECT_FALSE(fs::exists(root.File("dest/a")));
    continue;
#endif
    EXPECT_EQ(extracted.strError, "");
    const std::map<std::string, Bytes> expected = {{"dest/", {}},
                                                   {"dest/..\\..\\x", ToBytes("one")},
                                                   {"dest/" + jou + "/", {}},
                                                   {"dest/" + jou + "/" + jou + ".txt", ToBytes("two")},
                                                   {"dest/a\\b/", {}},
                                                   {"x.qzr", archive}};
    EXPECT_EQ(Snapshot(root.path()), expected);
  }
}

// A symlink planted in the destination where an entry's folder goes is never followed: the
// entry is refused as hostile, the link's target stays as it was.
TEST(TailedArchive, APathThroughASymlinkInTheDestinationIsRefused) {
  KELTO_POSIX_ONLY("symbolic links");
  for (bool bPipe : {false, true}) {
    SCOPED_TRACE(bPipe ? "pipe" : "file");
    TempDir root;
    fs::create_directories(root.File("dest"));
    fs::create_directories(root.File("outside"));
    fs::create_directory_symlink("../outside", root.File("dest/sub"));
    WriteWholeFile(root.File("x.qzr"), ArchiveOf(2, {TailedEntry("x", ToBytes("escape"), "sub/x"),
                                                     TailedEntry("y", ToBytes("stays"), "y")}));
    const Extracted extracted = ExtractInto(root.File("x.qzr"), root.File("dest"), bPipe);
    EXPECT_NE(extracted.strError.find("its path leads through " + root.File("dest") + "/sub is a symbolic link"),
              std::string::npos)
        << extracted.strError;
    EXPECT_TRUE(extracted.report.IsDamaged());
    EXPECT_EQ(ListFolder(root.File("outside")), std::vector<std::string>{});
    EXPECT_EQ(ReadWholeFile(root.File("dest/y")), ToBytes("stays"));
  }
}

// Salvage: past a count of 0 or one too low, and up to cuts at several places, every whole
// entry comes back with its path, and the entry a cut falls in with what it decodes; the
// archive is damaged all the same. Without salvage the reader stops as it always did.
TEST(TailedArchive, SalvageRestoresWholeEntriesPastALowCountAndUpToACut) {
  TempDir src;
  fs::create_directories(src.File("t/sub"));
  fs::create_directories(src.File("t/none"));
  const Bytes big = SkewedBytes(200000, 25);
  WriteWholeFile(src.File("t/a.txt"), std::string("first file"));
  WriteWholeFile(src.File("t/sub/b.bin"), big);
  WriteWholeFile(src.File("t/sub/c.txt"), std::string("third file"));
  KeltoPackArchive({src.File("t")}, src.File("a.qzr"), WithTails());
  const Bytes archive = ReadWholeFile(src.File("a.qzr"));
  // Entries: t/a.txt, t/sub/b.bin, t/sub/c.txt; then the record of t/none.
  const std::size_t nFirst = 4 + 4 + 5 + 4 + kelto::LoadLE32(archive.data() + 4 + 4 + 5);
  const std::size_t nSecondData = nFirst + 4 + 5 + 4;
  const std::size_t nSecondEnd = nSecondData + kelto::LoadLE32(archive.data() + nFirst + 4 + 5);
  auto withCount = [&](std::int32_t count) {
    Bytes copy = archive;
    kelto::StoreLE32(copy.data(), static_cast<std::uint32_t>(count));
    return copy;
  };
  auto cut = [&](std::size_t size) { return Bytes(archive.begin(), archive.begin() + static_cast<long>(size)); };
  const std::string bAll = "t/sub/b.bin";
  const struct {
    const char* name;
    Bytes archive;
    std::vector<std::string> restored;
    std::vector<std::string> salvaged;  // restored in part
    bool bFolder;                       // the record's folder made
  } cases[] = {
      {"count 0", withCount(0), {"t/a.txt", bAll, "t/sub/c.txt"}, {}, true},
      {"count lowered", withCount(2), {"t/a.txt", bAll, "t/sub/c.txt"}, {}, true},
      {"cut in the record", cut(archive.size() - 5), {"t/a.txt", bAll, "t/sub/c.txt"}, {}, false},
      {"cut in the second stream", cut(nSecondData + 5000), {"t/a.txt"}, {"b.bin"}, false},
      {"cut in the second tail", cut(nSecondEnd - 10), {"t/a.txt"}, {"b.bin"}, false},
      {"cut in the third head", cut(nSecondEnd + 6), {"t/a.txt", bAll}, {}, false},
      {"count 0 and cut", cut(nSecondData + 5000), {"t/a.txt"}, {"b.bin"}, false},
  };
  for (const auto& c : cases) {
    for (bool bPipe : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bPipe ? ", pipe" : ", file"));
      TempDir root;
      Bytes bytes = c.archive;
      if (std::string(c.name) == "count 0 and cut") kelto::StoreLE32(bytes.data(), 0);
      WriteWholeFile(root.File("x.qzr"), bytes);
      CExtractJobOptions options;
      options.bSalvage = true;
      const Extracted extracted = ExtractInto(root.File("x.qzr"), root.File("out"), bPipe,
                                              (fs::create_directories(root.File("out")), options));
      EXPECT_NE(extracted.strError, "");
      EXPECT_TRUE(extracted.report.IsDamaged());
      EXPECT_EQ(extracted.report.restored, c.restored);
      EXPECT_EQ(extracted.report.salvaged, c.salvaged);
      for (const std::string& path : c.restored)
        EXPECT_EQ(ReadWholeFile(root.File("out/" + path)), ReadWholeFile(src.File(path))) << path;
      for (const std::string& name : c.salvaged) {
        const Bytes part = ReadWholeFile(root.File("out/" + name));
        EXPECT_FALSE(part.empty());
        EXPECT_TRUE(std::equal(part.begin(), part.end(), big.begin())) << "a salvaged part is not the file's start";
        bool bWarned = false;
        for (const std::string& warning : extracted.report.warnings)
          bWarned = bWarned || warning.find("recovered") != std::string::npos;
        EXPECT_TRUE(bWarned);
      }
      EXPECT_EQ(fs::is_directory(root.File("out/t/none")), c.bFolder);
      EXPECT_EQ(TemporaryNames(root.File("out")), std::vector<std::string>{});
    }
  }
  // Without salvage a count of 0 followed by entries restores nothing, as it always did.
  TempDir root;
  WriteWholeFile(root.File("x.qzr"), withCount(0));
  const Extracted plain = ExtractInto(root.File("x.qzr"), root.path(), false);
  EXPECT_TRUE(plain.report.restored.empty());
  EXPECT_TRUE(plain.report.IsDamaged());
}

// Of 1000 seeded single-byte flips anywhere in an archive with tails and a folder record,
// the test job reports every one as damage, and the extract job puts no file in place
// whose bytes are not those of the file at its path.
TEST(TailedArchive, EveryFlipIsReportedAndNoWrongFileIsPutInPlace) {
  TempDir src;
  fs::create_directories(src.File("t/sub"));
  fs::create_directories(src.File("t/none"));
  WriteWholeFile(src.File("t/text"), SkewedBytes(3000, 26));
  WriteWholeFile(src.File("t/sub/bin"), RandomBytes(500, 27));
  WriteWholeFile(src.File("t/sub/text"), SkewedBytes(2000, 28));
  KeltoPackArchive({src.File("t")}, src.File("a.qzr"), WithTails());
  const Bytes archive = ReadWholeFile(src.File("a.qzr"));
  std::mt19937 random(1);
  std::vector<std::string> unnoticed, wrong;
  for (int i = 0; i < 1000; ++i) {
    const std::size_t at = random() % archive.size();
    const std::uint8_t x = static_cast<std::uint8_t>(random() % 255 + 1);
    Bytes flipped = archive;
    flipped[at] ^= x;
    TempDir root;
    WriteWholeFile(root.File("x.qzr"), flipped);
    CExtractJobOptions test;
    test.bTestOnly = true;
    const Extracted tested = ExtractInto(root.File("x.qzr"), root.path(), false, test);
    const std::string where = "offset " + std::to_string(at) + " xor " + std::to_string(x);
    if (tested.strError.empty() || !tested.report.IsDamaged()) unnoticed.push_back(where);
    fs::create_directories(root.File("out"));
    ExtractInto(root.File("x.qzr"), root.File("out"), false);
    for (const auto& [path, node] : TreeState(root.File("out")))
      if (!node.bFolder && (!FileExists(src.File(path)) || ReadWholeFile(src.File(path)) != node.bytes))
        wrong.push_back(where + ": " + path);
  }
  EXPECT_EQ(unnoticed, std::vector<std::string>{});
  EXPECT_EQ(wrong, std::vector<std::string>{});
}

// Every prefix of an archive with tails and a record restores only whole, verified entries
// and reports the cut; only the whole archive restores without an error, and the one cut
// right before its record (nothing tells that a record was to follow).
TEST(TailedArchive, EveryPrefixRestoresOnlyWholeEntries) {
  TempDir src;
  fs::create_directories(src.File("t/sub"));
  fs::create_directories(src.File("t/none"));
  WriteWholeFile(src.File("t/one"), std::string("one"));
  WriteWholeFile(src.File("t/sub/two"), SkewedBytes(700, 29));
  KeltoPackArchive({src.File("t")}, src.File("a.qzr"), WithTails());
  const Bytes archive = ReadWholeFile(src.File("a.qzr"));
  const std::size_t nRecord = archive.size() - ForgedRecord({"t/none"}).size();
  for (std::size_t size = 0; size <= archive.size(); ++size) {
    SCOPED_TRACE(size);
    TempDir root;
    fs::create_directories(root.File("out"));
    WriteWholeFile(root.File("x.qzr"), Bytes(archive.begin(), archive.begin() + static_cast<long>(size)));
    const Extracted extracted = ExtractInto(root.File("x.qzr"), root.File("out"), false);
    EXPECT_EQ(extracted.strError.empty(), size == archive.size() || size == nRecord) << extracted.strError;
    for (const auto& [path, node] : TreeState(root.File("out"))) {
      if (!node.bFolder) {
        EXPECT_EQ(node.bytes, ReadWholeFile(src.File(path))) << path;
      }
    }
  }
}

// Two entries of one stored name, or of one path, never replace each other within a run:
// the second comes back under a derived name named in a warning, whatever the policy, from
// a file and from a pipe.
TEST(TailedArchive, TheSecondEntryOfOnePathComesBackUnderADerivedName) {
  const struct {
    const char* name;
    Bytes archive;
    std::map<std::string, Bytes> files;
  } cases[] = {
      {"stored names",
       ArchiveOf(3, {EntryOf("a", StreamOf(ToBytes("1"))), EntryOf("a", StreamOf(ToBytes("2"))),
                     EntryOf("a", StreamOf(ToBytes("3")))}),
       {{"a", ToBytes("1")}, {"a~2", ToBytes("2")}, {"a~3", ToBytes("3")}}},
      {"paths",
       ArchiveOf(2, {TailedEntry("r.md", ToBytes("1"), "d/r.md"), TailedEntry("r~2.md", ToBytes("2"), "d/r.md")}),
       {{"d/", {}}, {"d/r.md", ToBytes("1")}, {"d/r~2.md", ToBytes("2")}}},
      {"a path and a name",
       ArchiveOf(2, {TailedEntry("x", ToBytes("1"), "x"), EntryOf("x", StreamOf(ToBytes("2")))}),
       {{"x", ToBytes("1")}, {"x~2", ToBytes("2")}}},
  };
  for (const auto& c : cases) {
    for (KeltoExisting existing : {keltoRefuse, keltoReplace, keltoKeep}) {
      for (bool bPipe : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", policy " + std::to_string(existing) + (bPipe ? ", pipe" : ""));
        TempDir root;
        fs::create_directories(root.File("out"));
        WriteWholeFile(root.File("x.qzr"), c.archive);
        CExtractJobOptions options;
        options.existing = existing;
        const Extracted extracted = ExtractInto(root.File("x.qzr"), root.File("out"), bPipe, options);
        EXPECT_EQ(extracted.strError, "");
        EXPECT_EQ(Snapshot(root.File("out")), c.files);
        EXPECT_EQ(extracted.report.warnings.size(), c.files.size() - 1 - c.files.count("d/"));
        for (const std::string& warning : extracted.report.warnings)
          EXPECT_NE(warning.find("an earlier entry went to"), std::string::npos) << warning;
      }
    }
  }
}

// Members select by stored name or by path, a folder's path taking what lies below it, and
// the record's folders below it; from a pipe too, where the path comes after the data.
TEST(TailedArchive, MembersSelectByPathOrStoredName) {
  PackedTree packed;
  const struct {
    std::vector<std::string> members;
    std::set<std::string> files;
  } cases[] = {
      {{"src/docs"}, {"src/docs/README.md", "src/docs/api/README.md"}},
      {{"README~4.md"}, {"src/docs/api/README.md"}},
      {{"src/bin/run.sh", "src/empty"}, {"src/bin/run.sh", "src/empty"}},
  };
  for (const auto& c : cases) {
    for (bool bPipe : {false, true}) {
      SCOPED_TRACE(c.members[0] + (bPipe ? ", pipe" : ""));
      TempDir out;
      CExtractJobOptions options;
      options.members = c.members;
      const Extracted extracted = ExtractInto(packed.archive, out.path(), bPipe, options);
      EXPECT_EQ(extracted.strError, "");
      std::set<std::string> files;
      for (const auto& [path, node] : TreeState(out.path()))
        if (!node.bFolder || path == "src/empty") files.insert(path);
      EXPECT_EQ(files, c.files);
    }
  }
}

// The list job gives each entry's path, time and mode, and the record's folders.
TEST(TailedArchive, ListGivesPathsTimesModesAndFolders) {
  PackedTree packed;
  CArchiveSource source;
  source.strPath = packed.archive;
  std::vector<CEntryInfo> entries;
  CExtractReport report;
  KeltoListArchive(source, &entries, &report);
  ASSERT_EQ(entries.size(), 7u);
  for (const CEntryInfo& entry : entries) {
    SCOPED_TRACE(entry.strPath);
    ASSERT_TRUE(entry.bTail);
    const TreeNode& node = packed.state.at(entry.strPath);
    EXPECT_EQ(entry.dwMode, node.nMode);
    EXPECT_EQ(entry.llModified, node.llModified);
    EXPECT_EQ(entry.dwLength, node.bytes.size());
  }
  EXPECT_EQ(entries[5].strName, "README~3.md");
  EXPECT_EQ(entries[5].strPath, "src/docs/README.md");
  EXPECT_EQ(report.folders, std::vector<std::string>{"src/empty"});
}

}  // namespace kelto_test
