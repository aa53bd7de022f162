// EntryTailTest.cpp - the entry tail and the folder record: their bytes are pinned, they read
// back whole, and no change, cut, forged field or hostile path reads as a good tail or record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "EntryTail.h"
#include "ZipTestSupport.h"
#include "kelto/platform/Endian.h"

namespace kelto_test {
using kelto::CEntryTail;
using kelto::ExtensionState;

namespace {

// Checks two byte formats from both sides: what the kelto writers produce is compared with fixed
// bytes and read back, and the readers are given altered, cut and forged input. The writers refuse
// bad values, so CForgedTail and CForgedRecord lay out the bytes by hand and seal them with a
// fitting checksum, which leaves the field checks to catch the problem. Read and ReadRecord hand a
// buffer to the reader, and the tests compare the returned ExtensionState and often search
// strDamage for the reason. The offsets written by hand here must stay in step with the layout the
// writers use.
CEntryTail SampleTail() {
  CEntryTail tail;
  tail.strPath = "src/a.txt";
  tail.llModified = 1700000000123456789LL;
  tail.dwMode = 0644;
  tail.nSize = 5;
  tail.nContentSum = kelto::ChecksumOf("hello", 5);
  tail.nPayloadSum = 0x0807060504030201ull;
  return tail;
}

// Writes the low half first and the high half four bytes later, so 0x0807060504030201 becomes 01
// 02 03 04 05 06 07 08. There is no bounds check: the caller must have eight bytes at "at".
void PutLE64(Bytes& bytes, std::size_t at, std::uint64_t v) {
  kelto::StoreLE32(bytes.data() + at, static_cast<std::uint32_t>(v));
  kelto::StoreLE32(bytes.data() + at + 4, static_cast<std::uint32_t>(v >> 32));
}

// A tail as a forger would build it: any field, any path, extra bytes before the checksum,
// and a checksum that fits all of it (or not, with bSealed false).
struct CForgedTail {
  // The defaults agree with Read's default name and stream length, so a test that tweaks one field
  // knows which one the reader objected to.
  std::uint32_t version = 1;
  std::uint64_t size = 5;
  std::uint32_t mode = 0644;
  std::string path = "src/a.txt";
  // Lies between the path and the checksum. Version 1 has no room for such bytes, while a later
  // version may carry them.
  Bytes extra;
  // The deltas change only the number written in the field, not the size of the buffer, so the
  // field and the real bytes disagree.
  long long lengthDelta = 0;      // added to the length field
  long long pathLengthDelta = 0;  // added to the path length field
  bool bSealed = true;

  // Takes the stored name because the checksum covers it, although the name itself is not among
  // the tail's bytes. The same name must be given to Read, or the tail is damage for that reason
  // alone.
  Bytes Build(const std::string& storedName) const {
    // Sized in full up front so that the fields can be stored by offset. With the default path
    // this is 56 + 9 + 0 + 8 = 73 bytes.
    Bytes bytes(kelto::kTailFixedSize + path.size() + extra.size() + kelto::kChecksumSize);
    std::memcpy(bytes.data(), kelto::kTailMagic, kelto::kExtensionMagicSize);
    kelto::StoreLE32(bytes.data() + 8, version);
    // The length counts the whole tail, checksum included. The sum wraps to 32 bits in the cast,
    // so a negative delta works too.
    kelto::StoreLE32(bytes.data() + 12, static_cast<std::uint32_t>(bytes.size() + lengthDelta));
    PutLE64(bytes, 16, size);
    // The content checksum, payload checksum and time get the plain values 1, 2 and 3. The
    // later-version test expects these same numbers back, which would show up any swapped fields.
    PutLE64(bytes, 24, 1);
    PutLE64(bytes, 32, 2);
    PutLE64(bytes, 40, 3);
    kelto::StoreLE32(bytes.data() + 48, mode);
    // The real path is still copied whole below; only its stated length is off. For "src/a.txt" a
    // delta of -1 writes 8 and leaves one byte unaccounted for.
    kelto::StoreLE32(bytes.data() + 52, static_cast<std::uint32_t>(path.size() + pathLengthDelta));
    std::memcpy(bytes.data() + 56, path.data(), path.size());
    std::copy(extra.begin(), extra.end(), bytes.begin() + static_cast<long>(56 + path.size()));
    const std::size_t before = bytes.size() - kelto::kChecksumSize;
    // The order matters: the stored name goes in first, then the tail's bytes up to the checksum.
    // This must be done after all fields are stored, since a later change would break the seal.
    kelto::CChecksum sum;
    sum.Update(storedName.data(), storedName.size());
    sum.Update(bytes.data(), before);
    // Adding 1 gives a checksum that cannot match, while everything else in the tail stays
    // correct.
    PutLE64(bytes, before, sum.Digest() + (bSealed ? 0 : 1));
    return bytes;
  }
};

// The default stream length of 5 is the size recorded by SampleTail and by an untouched
// CForgedTail. The reader compares the two, so tests with another size must pass their own.
kelto::CTailRead Read(const Bytes& bytes, const std::string& storedName = "a.txt",
                      std::uint64_t streamLength = 5) {
  return kelto::ReadEntryTail(bytes.data(), bytes.size(), storedName, streamLength);
}

// A record as a forger would build it.
struct CForgedRecord {
  std::uint32_t version = 1;
  std::vector<std::string> folders = {"docs"};
  // Added to the folder count in the header only; the folders written after it stay as listed.
  long long countDelta = 0;
  Bytes extra;

  Bytes Build() const {
    // Starts with the fixed part alone, 20 bytes, and grows as folders are appended. Bytes 12 to
    // 15 wait for the length, which is not known yet.
    Bytes bytes(kelto::kFolderRecordFixedSize);
    std::memcpy(bytes.data(), kelto::kFolderRecordMagic, kelto::kExtensionMagicSize);
    kelto::StoreLE32(bytes.data() + 8, version);
    kelto::StoreLE32(bytes.data() + 16, static_cast<std::uint32_t>(folders.size() + countDelta));
    for (const std::string& folder : folders) {
      // Each folder is a four-byte length followed by its path with no terminator, so "docs" takes
      // 4 + 4 = 8 bytes.
      Bytes length(4);
      kelto::StoreLE32(length.data(), static_cast<std::uint32_t>(folder.size()));
      bytes = Concat(Concat(bytes, length), ToBytes(folder));
    }
    bytes = Concat(bytes, extra);
    // Room for the checksum is added before the length is stored, because the length counts it.
    // The checksum is worked out last, because it covers the length field.
    bytes.resize(bytes.size() + kelto::kChecksumSize);
    kelto::StoreLE32(bytes.data() + 12, static_cast<std::uint32_t>(bytes.size()));
    const std::size_t before = bytes.size() - kelto::kChecksumSize;
    // Unlike a tail's, this checksum covers the record's own bytes only; no stored name goes into
    // it.
    PutLE64(bytes, before, kelto::ChecksumOf(bytes.data(), before));
    return bytes;
  }
};

kelto::CRecordRead ReadRecord(const Bytes& bytes) {
  return kelto::ReadFolderRecord(bytes.data(), bytes.size());
}

}  // namespace

TEST(ExtensionChecksum, IsXxh3WithSeedZeroWhateverTheSplit) {
  // XXH3-64 of no bytes: the algorithm and seed are part of the format.
  EXPECT_EQ(kelto::ChecksumOf("", 0), 0x2D06800538D394C2ull);
  const Bytes data = SkewedBytes(100000, 7);
  const std::uint64_t whole = kelto::ChecksumOf(data.data(), data.size());
  // Each list of piece sizes is repeated until the data runs out, and the last piece is cut to
  // fit: {15, 16, 17} feeds 15, 16, 17, 15 and so on, and {99999} feeds 99999 bytes and then 1.
  const std::vector<std::vector<std::size_t>> splits = {{1},       {15, 16, 17}, {240},
                                                        {1024, 1}, {65536},      {99999}};
  for (const auto& pieces : splits) {
    kelto::CChecksum sum;
    std::size_t at = 0;
    for (std::size_t i = 0; at < data.size(); ++i) {
      const std::size_t n = std::min(pieces[i % pieces.size()], data.size() - at);
      sum.Update(data.data() + at, n);
      at += n;
    }
    EXPECT_EQ(sum.Digest(), whole) << pieces[0];
    // After Reset the object must give the checksum of no bytes, so nothing of the earlier data
    // may linger in it.
    sum.Reset();
    EXPECT_EQ(sum.Digest(), kelto::ChecksumOf("", 0));
  }
}

// A round trip would still pass if writer and reader changed together; fixed bytes catch that. The
// length 0x49 is 73: 56 fixed bytes, 9 of path and 8 of checksum. Mode 0644 is 0x1A4, stored as A4
// 01 00 00.
TEST(EntryTail, BytesArePinned) {
  const Bytes bytes = kelto::MakeEntryTail(SampleTail(), "a.txt");
  // Magic, version 1, length 73, size 5, content and payload checksums, time, mode 0644,
  // path length 9, the path, the tail's checksum.
  EXPECT_EQ(ToHex(bytes),
            "2A 2A 2B 2B 54 41 49 4C 01 00 00 00 49 00 00 00 05 00 00 00 00 00 00 00 "
            "FD DC 62 5C 55 E8 55 95 01 02 03 04 05 06 07 08 15 CD 85 3D FE 9C 97 17 "
            "A4 01 00 00 09 00 00 00 73 72 63 2F 61 2E 74 78 74 F1 5D 4B 9D F0 1F 50 6A");
}

TEST(EntryTail, ReadsBackEveryField) {
  // The cases reach the edges: times before 1970 and at both ends of the 64-bit range, all
  // permission bits set (07777), a path of exactly kMaxExtensionPath bytes, and names that are not
  // UTF-8.
  const struct {
    std::string path;
    long long time;
    kelto::DWORD mode;
    std::uint64_t size;
  } cases[] = {
      {"a", 0, 0, 0},
      {"src/lib/deep/file.c", 1700000000123456789LL, 0755, 123456},
      {"pre-1970/x", -1500000000987654321LL, 0600, 1},
      {"\xe6\x96\x87\xe4\xbb\xb6/\xb1\xed.txt", 9223372036854775807LL, 07777, 0xFFFFFFFFull},
      // 乗/乗.txt in code page 936: 0x5C ("\\") is the second byte of 乗, a byte of its component.
      {"\x81\x5c/\x81\x5c.txt", 1700000000LL, 0644, 3},
      {"..\\..\\x", 1, 0644, 3},
      {std::string(kelto::kMaxExtensionPath - 2, 'p') + "/q", -9223372036854775807LL - 1, 04711, 7},
  };
  for (const auto& c : cases) {
    CEntryTail tail;
    tail.strPath = c.path;
    tail.llModified = c.time;
    tail.dwMode = c.mode;
    tail.nSize = c.size;
    // Arbitrary values: ReadEntryTail gets the stream's length but not its content, so it can only
    // hand these two checksums back.
    tail.nContentSum = 0xFEDCBA9876543210ull;
    tail.nPayloadSum = 0x0123456789ABCDEFull;
    // The stored name is "file.c" in each case, even where the path ends otherwise. The path's
    // last component need not equal the stored name.
    const Bytes bytes = kelto::MakeEntryTail(tail, "file.c");
    EXPECT_EQ(bytes.size(), kelto::EntryTailSize(c.path));
    const kelto::CTailRead read = Read(bytes, "file.c", c.size);
    ASSERT_EQ(read.state, ExtensionState::kWhole) << read.strDamage;
    EXPECT_EQ(read.tail.strPath, c.path);
    EXPECT_EQ(read.tail.llModified, c.time);
    EXPECT_EQ(read.tail.dwMode, c.mode);
    EXPECT_EQ(read.tail.nSize, c.size);
    EXPECT_EQ(read.tail.nContentSum, tail.nContentSum);
    EXPECT_EQ(read.tail.nPayloadSum, tail.nPayloadSum);
    EXPECT_EQ(read.tail.dwVersion, kelto::kTailVersion);
  }
}

// A tail is optional, so a length of zero gives kNone, and a null pointer is accepted with it.
TEST(EntryTail, NoBytesAfterTheStreamIsNoTailNotDamage) {
  EXPECT_EQ(kelto::ReadEntryTail(nullptr, 0, "a.txt", 5).state, ExtensionState::kNone);
}

TEST(EntryTail, EveryChangedByteOfTheTailOrTheNameIsDamage) {
  const Bytes good = kelto::MakeEntryTail(SampleTail(), "a.txt");
  ASSERT_EQ(Read(good).state, ExtensionState::kWhole);
  for (std::size_t at = 0; at < good.size(); ++at) {
    // XOR with a nonzero mask is sure to change the byte. On the low version byte, 0x10 turns 1
    // into 17, which must still be damage and not kLaterVersion: a later version has to pass the
    // checksum as well.
    for (std::uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
      Bytes bad = good;
      bad[at] ^= mask;
      EXPECT_EQ(Read(bad).state, ExtensionState::kDamaged) << "offset " << at << " mask " << int(mask);
    }
  }
  // The stored name is the entry's own, outside the tail; the tail's checksum covers it.
  for (const char* name : {"a.txu", "A.txt", "a.txt ", "", "b~2.txt"})
    EXPECT_EQ(Read(good, name).state, ExtensionState::kDamaged) << name;
}

TEST(EntryTail, EveryCutOrGrownTailIsDamage) {
  const Bytes good = kelto::MakeEntryTail(SampleTail(), "a.txt");
  // Starts at 1, since no bytes at all is kNone, and stops short of the full size, which is a
  // whole tail.
  for (std::size_t n = 1; n < good.size(); ++n) {
    const Bytes head(good.begin(), good.begin() + static_cast<long>(n));
    const Bytes end(good.end() - static_cast<long>(n), good.end());
    EXPECT_EQ(Read(head).state, ExtensionState::kDamaged) << "first " << n;
    EXPECT_EQ(Read(end).state, ExtensionState::kDamaged) << "last " << n;
  }
  // The tail must fill its region exactly. A good tail followed by one zero byte, by a second copy
  // of itself, or preceded by a zero byte is not searched for and is damage.
  for (const Bytes& grown : {Concat(good, Bytes{0}), Concat(good, good), Concat(Bytes{0}, good)})
    EXPECT_EQ(Read(grown).state, ExtensionState::kDamaged) << grown.size();
}

TEST(EntryTail, ForgedFieldsAndHostilePathsAreDamageEvenWhenSealed) {
  using Tweak = std::function<void(CForgedTail&)>;
  // Captures the path by value, because the tweak runs later, in the loop, when the argument is
  // gone.
  auto path = [](std::string p) { return Tweak([p](CForgedTail& t) { t.path = p; }); };
  const struct {
    const char* label;
    Tweak tweak;
    // Matching the reason shows that the intended check refused the tail. The state alone would
    // not tell a bad path from, say, a bad checksum.
    const char* why;  // a part of the reason
  } cases[] = {
      {"absolute", path("/etc/passwd"), "is absolute"},
      {"dot-dot", path("../x"), "\"..\" component"},
      {"inner dot-dot", path("a/../../x"), "\"..\" component"},
      {"trailing dot-dot", path("a/.."), "\"..\" component"},
      {"dot", path("."), "\".\" component"},
      {"inner dot", path("a/./b"), "\".\" component"},
      {"empty", path(""), "is empty"},
      {"doubled slash", path("a//b"), "empty component"},
      {"trailing slash", path("a/"), "empty component"},
      {"NUL", path(std::string("a\0b", 3)), "NUL"},
      {"control", path("a\x01z"), "control byte"},
      {"newline", path("a\nb"), "control byte"},
      {"DEL", path("a\x7f"), "control byte"},
      {"too long", path(std::string(kelto::kMaxExtensionPath + 1, 'p')), "longer than"},
      {"size", [](CForgedTail& t) { t.size = 6; }, "size 6 disagrees with its stream's length 5"},
      {"mode", [](CForgedTail& t) { t.mode = 010644; }, "more than permission bits"},
      {"version 0", [](CForgedTail& t) { t.version = 0; }, "version is 0"},
      {"length", [](CForgedTail& t) { t.lengthDelta = 1; }, "length"},
      {"path length over", [](CForgedTail& t) { t.pathLengthDelta = 1; }, "path length"},
      {"path length under", [](CForgedTail& t) { t.pathLengthDelta = -1; }, "path length"},
      {"path length huge", [](CForgedTail& t) { t.pathLengthDelta = 0x7FFFFFF0; }, "path length"},
      {"version 1 with extra bytes",
       [](CForgedTail& t) {
         // The length field counts these three bytes and is correct: 56 + 9 + 3 + 8 = 76. The tail
         // fails because a version 1 path must reach right up to the checksum.
         t.extra = {1, 2, 3};
       },
       "path length"},
      {"unsealed", [](CForgedTail& t) { t.bSealed = false; }, "checksum"},
  };
  for (const auto& c : cases) {
    CForgedTail forged;
    c.tweak(forged);
    const kelto::CTailRead read = Read(forged.Build("a.txt"));
    EXPECT_EQ(read.state, ExtensionState::kDamaged) << c.label;
    EXPECT_NE(read.strDamage.find(c.why), std::string::npos) << c.label << ": " << read.strDamage;
  }
}

TEST(EntryTail, ALaterVersionReadsItsVersionOneFieldsAndPassesOverTheRest) {
  CForgedTail forged;
  forged.version = 2;
  forged.path = "docs/x";
  // Twelve bytes a version 1 reader knows nothing about. They are covered by the length and the
  // checksum, and the version above 1 is what lets them pass.
  forged.extra = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  const kelto::CTailRead read = Read(forged.Build("x"), "x", 5);
  ASSERT_EQ(read.state, ExtensionState::kLaterVersion) << read.strDamage;
  EXPECT_EQ(read.tail.dwVersion, 2u);
  EXPECT_EQ(read.tail.strPath, "docs/x");
  EXPECT_EQ(read.tail.nSize, 5u);
  EXPECT_EQ(read.tail.nContentSum, 1u);
  EXPECT_EQ(read.tail.nPayloadSum, 2u);
  EXPECT_EQ(read.tail.llModified, 3);
  // Its checks are version 1's: a hostile path stays damage.
  forged.path = "../x";
  EXPECT_EQ(Read(forged.Build("x"), "x", 5).state, ExtensionState::kDamaged);
}

TEST(EntryTail, ARegionTooLongForATailIsDamageUnread) {
  // The null pointer proves the point: the length has to be refused before any byte is touched, or
  // this call would crash.
  const kelto::CTailRead read = kelto::ReadEntryTail(nullptr, kelto::kMaxTailSize + 1, "a.txt", 5);
  EXPECT_EQ(read.state, ExtensionState::kDamaged);
  EXPECT_NE(read.strDamage.find("more than a tail can be"), std::string::npos) << read.strDamage;
}

TEST(EntryTail, TheWriterRefusesWhatTheReaderWould) {
  for (const std::string& path :
       {std::string("/abs"), std::string("a/../b"), std::string(""),
        std::string("a\x1b"), std::string(kelto::kMaxExtensionPath + 1, 'x')}) {
    CEntryTail tail = SampleTail();
    tail.strPath = path;
    EXPECT_THROW(kelto::MakeEntryTail(tail, "a.txt"), CFileException) << path;
  }
  CEntryTail tail = SampleTail();
  // This is how POSIX stat reports a regular file with mode 0644: the file type bits sit above the
  // permission bits. A caller must mask them off before making a tail, as the writer throws and
  // does not drop them.
  tail.dwMode = 0100644;
  EXPECT_THROW(kelto::MakeEntryTail(tail, "a.txt"), CFileException);
}

TEST(ExtensionPath, RefusesEveryPathThatCouldLeaveOrHideFromTheDestination) {
  // Only a component that is exactly "." or ".." is refused, so "..a", "a.." and "..." are good
  // names. Components are split at "/" alone, which makes "..\\..\\x" a single odd name and not a
  // climb.
  const struct {
    std::string path;
    bool bGood;
  } cases[] = {
      {"a", true},
      {"a/b/c", true},
      {"..a", true},
      {"a..", true},
      {"...", true},
      {".hidden/x", true},
      {"a b/c~2.d", true},
      {"\xb1\xed", true},
      {"/", false},
      {"/a", false},
      {"a/", false},
      {"a//b", false},
      {".", false},
      {"..", false},
      {"./a", false},
      {"a/.", false},
      {"a/../b", false},
      {"../a", false},
      // A "\\" is a byte of a component, as in stored names: 乗 in code page 936 is 0x81 0x5C.
      {"a\\b", true},
      {"\\", true},
      {"..\\..\\x", true},
      {"\x81\x5c.txt", true},
      {"\x81\x5c/\x81\x5c.txt", true},
      {"\x81\x5c/../x", false},
      {std::string("\0", 1), false},
      {"\x1f", false},
      {"\x7f", false},
      {"", false},
      {std::string(kelto::kMaxExtensionPath, 'x'), true},
      {std::string(kelto::kMaxExtensionPath + 1, 'x'), false},
  };
  // ExtensionPathProblem returns the reason as text, and an empty string means the path is good.
  for (const auto& c : cases) EXPECT_EQ(kelto::ExtensionPathProblem(c.path).empty(), c.bGood) << c.path;
}

TEST(FolderRecord, BytesArePinnedAndReadBack) {
  // The folders are given out of alphabetical order and must be stored that way. The length is 20
  // fixed bytes + (4 + 9) + (4 + 4) + 8 of checksum = 49, or 0x31.
  const Bytes bytes = kelto::MakeFolderRecord({"src/empty", "docs"});
  // Magic, version 1, length 49, 2 folders, each as its length and path, the checksum.
  EXPECT_EQ(ToHex(bytes),
            "2A 2A 2B 2B 44 49 52 53 01 00 00 00 31 00 00 00 02 00 00 00 "
            "09 00 00 00 73 72 63 2F 65 6D 70 74 79 04 00 00 00 64 6F 63 73 C4 14 16 2E 53 54 88 56");
  const kelto::CRecordRead read = ReadRecord(bytes);
  ASSERT_EQ(read.state, ExtensionState::kWhole) << read.strDamage;
  EXPECT_EQ(read.record.folders, (std::vector<std::string>{"src/empty", "docs"}));
  kelto::ULONGLONG size = 0;
  // Only the first 20 bytes are offered: the fixed part is enough to learn how many bytes the
  // whole record takes, before the rest is read.
  ASSERT_TRUE(kelto::FolderRecordSize(bytes.data(), kelto::kFolderRecordFixedSize, &size));
  EXPECT_EQ(size, bytes.size());

  // A record of no folders is still a record and reads as kWhole; kNone is kept for no bytes at
  // all.
  const kelto::CRecordRead none = ReadRecord(kelto::MakeFolderRecord({}));
  ASSERT_EQ(none.state, ExtensionState::kWhole) << none.strDamage;
  EXPECT_TRUE(none.record.folders.empty());
  EXPECT_EQ(kelto::ReadFolderRecord(nullptr, 0).state, ExtensionState::kNone);
}

TEST(FolderRecord, EveryChangedCutOrGrownRecordIsDamage) {
  const Bytes good = kelto::MakeFolderRecord({"src/empty", "docs", "a/b/c"});
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (std::uint8_t mask : {0x01, 0x80, 0xFF}) {
      Bytes bad = good;
      bad[at] ^= mask;
      EXPECT_EQ(ReadRecord(bad).state, ExtensionState::kDamaged) << "offset " << at << " mask " << int(mask);
    }
  }
  for (std::size_t n = 1; n < good.size(); ++n) {
    EXPECT_EQ(ReadRecord(Bytes(good.begin(), good.begin() + static_cast<long>(n))).state,
              ExtensionState::kDamaged)
        << "first " << n;
  }
  EXPECT_EQ(ReadRecord(Concat(good, Bytes{0})).state, ExtensionState::kDamaged);
}

TEST(FolderRecord, TrailingBytesAreToldFromARecord) {
  // Looks like the start of another archive entry: a name length of 5 and then the name.
  const Bytes entryHead = Concat(Hex("05 00 00 00"), ToBytes("a.txt"));
  const std::vector<Bytes> trailing = {
      Hex("00"),           Hex("00 00 00 00"),  entryHead,    ToBytes("**++LZSS and some text after it"),
      ToBytes("**++DIRS"), RandomBytes(100, 3), Bytes(64, 0),
  };
  for (const Bytes& bytes : trailing) {
    kelto::ULONGLONG size = 0;
    // FolderRecordSize is asked only when a whole fixed part is there. The shorter samples,
    // "**++DIRS" among them with its 8 bytes, go to ReadFolderRecord alone.
    if (bytes.size() >= kelto::kFolderRecordFixedSize) {
      EXPECT_FALSE(kelto::FolderRecordSize(bytes.data(), bytes.size(), &size)) << ToHex(bytes);
    }
    // ReadFolderRecord calls these bytes damaged, as it does a broken record. It is
    // FolderRecordSize that tells foreign bytes from the start of a record.
    const kelto::CRecordRead read = ReadRecord(bytes);
    EXPECT_EQ(read.state, ExtensionState::kDamaged) << ToHex(bytes);
  }
  // A record's first bytes that claim more than a record can be, or less than its fixed part.
  Bytes head = kelto::MakeFolderRecord({"d"});
  kelto::StoreLE32(head.data() + 12, static_cast<std::uint32_t>(kelto::kMaxFolderRecordSize + 1));
  kelto::ULONGLONG size = 0;
  EXPECT_FALSE(kelto::FolderRecordSize(head.data(), head.size(), &size));
  // One byte below the smallest possible record, which is the fixed part and the checksum with no
  // folders: 20 + 8 = 28, so 27 is refused.
  kelto::StoreLE32(head.data() + 12, kelto::kFolderRecordFixedSize + kelto::kChecksumSize - 1);
  EXPECT_FALSE(kelto::FolderRecordSize(head.data(), head.size(), &size));
  EXPECT_EQ(kelto::ReadFolderRecord(nullptr, kelto::kMaxFolderRecordSize + 1).state,
            ExtensionState::kDamaged);
}

TEST(FolderRecord, ForgedCountsAndHostilePathsAreDamageEvenWhenSealed) {
  using Tweak = std::function<void(CForgedRecord&)>;
  auto folders = [](std::vector<std::string> f) { return Tweak([f](CForgedRecord& r) { r.folders = f; }); };
  const struct {
    const char* label;
    Tweak tweak;
    const char* why;
  } cases[] = {
      {"absolute", folders({"/tmp/x"}), "is absolute"},
      {"dot-dot", folders({"ok", "a/../../x"}), "\"..\" component"},
      {"empty path", folders({""}), "is empty"},
      {"control", folders({"a\tb"}), "control byte"},
      {"count over",
       [](CForgedRecord& r) {
         // The header claims three folders, but two are stored. Looking for the third must stop at
         // the checksum and not read it as a path length.
         r.folders = {"a", "b"}, r.countDelta = 1;
       },
       "runs past the record"},
      {"count huge", [](CForgedRecord& r) { r.countDelta = 0xFFFFFF00; }, "runs past the record"},
      {"count under",
       [](CForgedRecord& r) {
         // The header claims one folder, so the bytes of "b" are left over before the checksum,
         // which version 1 does not allow.
         r.folders = {"a", "b"}, r.countDelta = -1;
       },
       "follow its last folder"},
      {"version 0", [](CForgedRecord& r) { r.version = 0; }, "version is 0"},
  };
  for (const auto& c : cases) {
    CForgedRecord forged;
    c.tweak(forged);
    const kelto::CRecordRead read = ReadRecord(forged.Build());
    EXPECT_EQ(read.state, ExtensionState::kDamaged) << c.label;
    EXPECT_NE(read.strDamage.find(c.why), std::string::npos) << c.label << ": " << read.strDamage;
    // A damaged record must give back no folders, not even the good ones before the bad path, so a
    // caller cannot create part of the list.
    EXPECT_TRUE(read.record.folders.empty()) << c.label;
  }
  // A path length that runs past the record.
  Bytes bytes = CForgedRecord().Build();
  // Overwrites the length of the first folder, which comes right after the fixed part. Added to an
  // offset in 32 bits, 0xFFFFFFFF would wrap round to a small number, so this value tests the
  // bounds check hardest.
  kelto::StoreLE32(bytes.data() + kelto::kFolderRecordFixedSize, 0xFFFFFFFFu);
  const std::size_t before = bytes.size() - kelto::kChecksumSize;
  // Seals the record again after the change. Otherwise the stale checksum would already make it
  // damage and the path length would go untested.
  PutLE64(bytes, before, kelto::ChecksumOf(bytes.data(), before));
  EXPECT_EQ(ReadRecord(bytes).state, ExtensionState::kDamaged);
}

TEST(FolderRecord, ALaterVersionReadsItsFoldersAndPassesOverTheRest) {
  CForgedRecord forged;
  forged.version = 3;
  forged.folders = {"x", "y/z"};
  // The five bytes after the last folder would be damage in version 1; from a later version they
  // are passed over.
  forged.extra = {1, 2, 3, 4, 5};
  const kelto::CRecordRead read = ReadRecord(forged.Build());
  ASSERT_EQ(read.state, ExtensionState::kLaterVersion) << read.strDamage;
  EXPECT_EQ(read.record.dwVersion, 3u);
  EXPECT_EQ(read.record.folders, (std::vector<std::string>{"x", "y/z"}));
}

// A folder's name keeps its "\\" bytes, as a file's does: code page 936 writes 乗 0x81 0x5C.
TEST(FolderRecord, ABackslashIsAByteOfAFolderName) {
  // Covers a component that ends in 0x5C, both at the end of a path and right after a "/", and a
  // plain "\\" inside a name. All must come back byte for byte.
  const std::vector<std::string> folders = {"\x81\x5c", "a\\b/\x81\x5c"};
  const kelto::CRecordRead read = ReadRecord(kelto::MakeFolderRecord(folders));
  ASSERT_EQ(read.state, ExtensionState::kWhole) << read.strDamage;
  EXPECT_EQ(read.record.folders, folders);
}

TEST(FolderRecord, TheWriterRefusesAHostilePath) {
  // One bad path refuses the whole record, even after a good one; the writer does not skip it and
  // go on.
  EXPECT_THROW(kelto::MakeFolderRecord({"ok", "../x"}), CFileException);
  EXPECT_THROW(kelto::MakeFolderRecord({""}), CFileException);
}

}  // namespace kelto_test
