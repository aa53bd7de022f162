// StreamVerbsTest.cpp - kelto encode, decode and info: the streams they write are those of
// the stream classes, byte for byte; damage is status 3 and leaves no output; standard input
// and output work both ways; nothing temporary is left behind.
#include <gtest/gtest.h>

#include <map>

#include "KeltoRun.h"
#include "StreamTestSupport.h"
#include "ZipTestSupport.h"

namespace kelto_test {
namespace fs = std::filesystem;

namespace {

// Ties the name given to -z, which messages also print, to the bytes a stream of that codec starts
// with. The tests use magic only as present or null, to tell codecs with a header from the one
// without.
struct Codec {
  const char* name;
  const char* magic;  // null: no header
};
const Codec kCodecs[] = {
    {"lzss", "**++LZSS"}, {"huffman", "**++HUFF"}, {"lzw", "**++LZW "}, {"none", nullptr}};

// The stream file the library writes by path: the first part created, each later one
// appended as a record of its own.
Bytes LibraryStreams(const std::string& codec, const std::vector<Bytes>& parts) {
  TempDir dir;
  const std::map<std::string, int> types = {
      {"huffman", kHuffmanType}, {"lzss", kLzssType}, {"lzw", kLzwType}, {"none", kNoCodec}};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::unique_ptr<CCompressedFile> stream(CCompressedFile::MakeNewFile(nullptr, types.at(codec)));
    WriteThrough(*stream, dir.File("s"), i == 0 ? kModeCreate : kModeAppend, parts[i]);
  }
  return ReadWholeFile(dir.File("s"));
}

Bytes LibraryStream(const std::string& codec, const Bytes& data) { return LibraryStreams(codec, {data}); }

}  // namespace

// Files and pipes both ways, for every codec and size; with --classic the stream is the
// library's own.
TEST(StreamVerbs, EncodeWritesTheLibrarysStreamAndDecodeRestoresIt) {
  const Bytes inputs[] = {{}, {0x41}, SkewedBytes(300000, 7)};
  for (const Codec& codec : kCodecs) {
    for (const Bytes& data : inputs) {
      SCOPED_TRACE(std::string(codec.name) + " " + std::to_string(data.size()));
      KeltoScene scene;
      WriteWholeFile(scene.dir.File("in"), data);
      KeltoResult encode = scene.Run({"encode", "--classic", "-v", "-z", codec.name, "in", "-o", "s"});
      ASSERT_EQ(encode.status, 0) << encode.err;
      EXPECT_EQ(ReadWholeFile(scene.dir.File("s")), LibraryStream(codec.name, data));
      EXPECT_EQ(
          encode.err.rfind(std::string("wrote s: ") + codec.name + ", " + std::to_string(data.size()), 0), 0u)
          << encode.err;
      EXPECT_EQ(encode.out, "");

      KeltoResult decode = scene.Run({"decode", "s", "-o", "back"});
      ASSERT_EQ(decode.status, 0) << decode.err;
      EXPECT_EQ(ReadWholeFile(scene.dir.File("back")), data);
      // Only the pass-through file, which has no magic, is named so.
      EXPECT_EQ(decode.err.find("no known magic") != std::string::npos, codec.magic == nullptr) << decode.err;

      // Through pipes, and from a regular file as standard input.
      if (!kPosixShell) continue;
      KeltoResult piped = scene.Shell(std::string("cat in | $KELTO encode -z ") + codec.name +
                                      " - | $KELTO decode -q - > piped && $KELTO encode -q --classic -z " + codec.name +
                                      " - < in > s2");
      EXPECT_EQ(piped.status, 0) << piped.err;
      EXPECT_EQ(ReadWholeFile(scene.dir.File("piped")), data);
      EXPECT_EQ(ReadWholeFile(scene.dir.File("s2")), LibraryStream(codec.name, data));
      scene.ExpectNoTemporaries();
    }
  }
}

// --fast and --best write the library's stream of that level, the same for every -T, which
// decode restores; without a level flag the encoder is the fast one.
TEST(StreamVerbs, EncodeLevelsWriteTheLibrarysStreamOnAnyThreadCount) {
  const Bytes data = SkewedBytes(2 * 1024 * 1024 + 5, 8);
  for (const auto& [flag, nLevel] : {std::pair<const char*, int>{"--fast", CLzssFile::levelFast},
                                     std::pair<const char*, int>{"--best", CLzssFile::levelBest},
                                     std::pair<const char*, int>{"-q", CLzssFile::levelFast}}) {
    TempDir lib;
    CLzssFile stream;
    stream.SetEncoder(nLevel, 1);
    const Bytes expected = WriteStreamFile(stream, lib.File("s"), data);
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(flag) + " -T " + threads);
      KeltoScene scene;
      WriteWholeFile(scene.dir.File("in"), data);
      KeltoResult encode = scene.Run({"encode", flag, "-T", threads, "in", "-o", "s"});
      ASSERT_EQ(encode.status, 0) << encode.err;
      EXPECT_EQ(ReadWholeFile(scene.dir.File("s")), expected);
      KeltoResult decode = scene.Run({"decode", "s", "-o", "back"});
      ASSERT_EQ(decode.status, 0) << decode.err;
      EXPECT_EQ(ReadWholeFile(scene.dir.File("back")), data);
    }
  }
}

TEST(StreamVerbs, AppendAddsStreamsThatStreamSelects) {
  KeltoScene scene;
  const Bytes parts[] = {ToBytes("first part"), SkewedBytes(70000, 3), ToBytes("third")};
  for (int i = 0; i < 3; ++i) WriteWholeFile(scene.dir.File("p" + std::to_string(i)), parts[i]);
  ASSERT_EQ(scene.Run({"encode", "-z", "huffman", "p0", "-o", "multi"}).status, 0);
  // The later streams take the codec of the first; -z may repeat it.
  ASSERT_EQ(scene.Run({"encode", "--append", "p1", "-o", "multi"}).status, 0);
  KeltoResult third =
      scene.Run({"encode", "-v", "-z", "huffman", "--append", "-", "-o", "multi"}, scene.dir.File("p2"));
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(third.err.rfind("added a stream to multi: huffman, 5 -> ", 0), 0u) << third.err;

  Bytes before = ReadWholeFile(scene.dir.File("multi"));
  EXPECT_EQ(before, LibraryStreams("huffman", {parts[0], parts[1], parts[2]}));
  KeltoResult other = scene.Run({"encode", "-z", "lzw", "--append", "p0", "-o", "multi"});
  EXPECT_EQ(other.status, 2);
  EXPECT_NE(other.err.find("multi: holds huffman streams"), std::string::npos) << other.err;
  EXPECT_EQ(ReadWholeFile(scene.dir.File("multi")), before);

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    KeltoResult decode = scene.Run({"decode", "--stream", std::to_string(i), "multi"});
    EXPECT_EQ(decode.status, 0) << decode.err;
    EXPECT_EQ(ToBytes(decode.out), parts[i]);
  }
  KeltoResult missing = scene.Run({"decode", "--stream", "3", "multi"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "kelto: multi: has no stream 3; it holds 3 streams, 0 to 2\n");

  KeltoResult info = scene.Run({"info", "multi"});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.out.rfind(
                "multi: huffman stream file, 3 streams, " + std::to_string(before.size()) + " bytes\n", 0),
            0u)
      << info.out;
  EXPECT_NE(info.out.find("  stream 1: 70000 bytes, packed "), std::string::npos);
  EXPECT_EQ(Lines(info.out), 4u);

  WriteWholeFile(scene.dir.File("plain"), std::string("no magic here"));
  KeltoResult plain = scene.Run({"encode", "--append", "p0", "-o", "plain"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.err.find("plain: is not a stream file (no known magic)"), std::string::npos);
  scene.ExpectNoTemporaries();
}

TEST(StreamVerbs, InfoShowsEveryStreamAndWhichIsCut) {
  KeltoScene scene;
  Bytes stream = LibraryStream("lzss", SkewedBytes(5000, 1));
  WriteWholeFile(scene.dir.File("whole"), stream);
  WriteWholeFile(scene.dir.File("cut"), Bytes(stream.begin(), stream.end() - 10));
  WriteWholeFile(scene.dir.File("pair"), Bytes(stream.begin(), stream.begin() + 12));
  WriteWholeFile(scene.dir.File("text"), std::string("plain text"));
  Bytes near = stream;
  near[3] ^= 0x20;  // a magic one byte off is a damaged stream file, as decode has it
  WriteWholeFile(scene.dir.File("near"), near);
  const std::string packed = std::to_string(stream.size() - 16);
  const struct {
    const char* file;
    int status;
    std::string out;
  } cases[] = {
      {"whole", 0,
       "whole: lzss stream file, 1 stream, " + std::to_string(stream.size()) +
           " bytes\n  stream 0: 5000 bytes, packed " + packed},
      {"cut", 3, "  stream 0: 5000 bytes, packed " + packed + " ("},
      {"cut", 3,
       ", cut short: " + std::to_string(stream.size() - 26) + " of its " + packed + " packed bytes"},
      {"pair", 3,
       "pair: lzss stream file, 1 stream, 12 bytes\n  stream 0: cut short inside its length pair\n"},
      {"text", 0, "text: no stream header; read as the pass-through stream, 10 bytes\n"},
      {"near", 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    KeltoResult run = scene.Run({"info", c.file});
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
  }
  EXPECT_EQ(scene.Run({"info", "near"}).err,
            "kelto: near: is damaged: its first 8 bytes are one byte off the lzss magic\n");
  // Several files, one of them from a pipe: the worst status, every file shown.
  if (!kPosixShell) return;
  KeltoResult all = scene.Shell("cat cut | $KELTO info whole - text");
  EXPECT_EQ(all.status, 3);
  EXPECT_NE(all.out.find("standard input: lzss stream file"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("text: no stream header"), std::string::npos);
}

// A stream that gives fewer or more bytes than its header records, breaks off, or does not end
// at its end code (a byte after it inside the compressed length, a padding bit set) is damaged
// for every codec: status 3, and nothing stands at OUT afterwards.
TEST(StreamVerbs, DamagedStreamsExit3AndLeaveNoOutput) {
  for (const Codec& codec : kCodecs) {
    if (!codec.magic) continue;
    Bytes data = SkewedBytes(20000, 5);
    Bytes stream = LibraryStream(codec.name, data);
    Bytes shorter = stream, longer = stream;
    shorter[8] = static_cast<std::uint8_t>(shorter[8] - 1);  // one byte less than delivered
    longer[8] = static_cast<std::uint8_t>(longer[8] + 1);    // one byte more
    // The compressed length counts a zero byte after the end code: the records still fill
    // the file.
    Bytes trailing = WithField(Cat({stream, Hex("00")}), 12, static_cast<std::uint32_t>(stream.size() - 15));
    // "A" codes to fewer than 24 bits, so the lowest bit of the last byte is padding.
    Bytes padded = LibraryStream(codec.name, ToBytes("A"));
    padded.back() |= 1;
    const struct {
      const char* label;
      Bytes file;
    } cases[] = {{"shorter", shorter},
                 {"longer", longer},
                 {"cut", Bytes(stream.begin(), stream.end() - 40)},
                 {"byte after the end code", trailing},
                 {"padding bit set", padded}};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(codec.name) + " " + c.label);
      KeltoScene scene;
      WriteWholeFile(scene.dir.File("s"), c.file);
      KeltoResult run = scene.Run({"decode", "s", "-o", "out"});
      EXPECT_EQ(run.status, 3);
      EXPECT_EQ(run.err.rfind("kelto: s: stream 0 is damaged: it gave ", 0), 0u) << run.err;
      EXPECT_FALSE(FileExists(scene.dir.File("out")));
      // From a pipe the message names standard input, never a staged copy.
      if (!kPosixShell) continue;
      KeltoResult piped = scene.Shell("cat s | $KELTO decode - > /dev/null");
      EXPECT_EQ(piped.status, 3);
      EXPECT_EQ(piped.err.rfind("kelto: standard input: stream 0 is damaged", 0), 0u) << piped.err;
      scene.ExpectNoTemporaries();
    }
  }
}

// From a pipe, decode reads the stream as it comes: nothing is copied into the temporary
// folder, so one that cannot be written to (here: none at all) stops nothing.
TEST(StreamVerbs, DecodeFromAPipeCopiesNothingToTheTemporaryFolder) {
  KELTO_POSIX_ONLY("a pipe from a POSIX shell");
  for (const Codec& codec : kCodecs) {
    SCOPED_TRACE(codec.name);
    KeltoScene scene;
    const Bytes data = SkewedBytes(3000000, 11);
    WriteWholeFile(scene.dir.File("s"), LibraryStream(codec.name, data));
    KeltoResult piped = scene.Shell("cat s | TMPDIR=" + scene.dir.File("no-such-folder") + " $KELTO decode -q - > out");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(ReadWholeFile(scene.dir.File("out")), data);
    scene.ExpectNoTemporaries();
  }
}

// For each verb the refusal comes first and must leave the old file as it was; the same command
// with -f then replaces it. A folder is refused even with -f.
TEST(StreamVerbs, AnExistingOutputIsReplacedOnlyWithForce) {
  KeltoScene scene;
  WriteWholeFile(scene.dir.File("in"), std::string("new data"));
  ASSERT_EQ(scene.Run({"encode", "-q", "in", "-o", "s"}).status, 0);
  for (const char* verb : {"encode", "decode"}) {
    SCOPED_TRACE(verb);
    const std::string input = std::string(verb) == "encode" ? "in" : "s";
    // Written again for each verb, as the forced run of the round before has replaced it.
    WriteWholeFile(scene.dir.File("old"), std::string("earlier file"));
    KeltoResult refused = scene.Run({verb, input, "-o", "old"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "kelto: old: exists; use -f to replace it\n");
    EXPECT_EQ(ReadWholeFile(scene.dir.File("old")), ToBytes("earlier file"));

    KeltoResult forced = scene.Run({verb, "-f", input, "-o", "old"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(ReadWholeFile(scene.dir.File("old")), ToBytes("earlier file"));
  }
  // Holds because decode is the last verb in the loop: "old" now has the restored text, not the
  // stream that encode put there in the first round.
  EXPECT_EQ(ReadWholeFile(scene.dir.File("old")), ToBytes("new data"));
  fs::create_directories(scene.dir.File("folder"));
  KeltoResult folder = scene.Run({"decode", "-f", "s", "-o", "folder"});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "kelto: folder: is a folder\n");
  scene.ExpectNoTemporaries();
}

TEST(StreamVerbs, MessagesGoToStandardErrorWhileStandardOutputCarriesData) {
  KeltoScene scene;
  WriteWholeFile(scene.dir.File("in"), std::string("data"));
  KeltoResult encode = scene.Run({"encode", "-v", "in"});
  EXPECT_EQ(encode.status, 0);
  EXPECT_EQ(ToBytes(encode.out), LibraryStream("lzss", ToBytes("data")));
  EXPECT_EQ(encode.err.rfind("wrote standard output: lzss, 4 -> ", 0), 0u) << encode.err;
  WriteWholeFile(scene.dir.File("s"), ToBytes(encode.out));
  KeltoResult quiet = scene.Run({"decode", "-q", "s"});
  EXPECT_EQ(quiet.out, "data");
  EXPECT_EQ(quiet.err, "");
}

}  // namespace kelto_test
