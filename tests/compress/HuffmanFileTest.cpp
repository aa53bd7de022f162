// HuffmanFileTest.cpp - the adaptive Huffman stream: exact payloads, the full node table,
// the rebuild at a root weight of 0x8000, split and chunk invariance, and damaged payloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

using namespace kelto_test;

namespace {

constexpr UINT kRead = 0x0000;
constexpr UINT kAppend = 0x0001;
constexpr UINT kCreate = 0x1001;

// Writes data in pieces of the given sizes (the rest in one piece) and returns the file.
Bytes Encode(const std::string& path, const Bytes& data, const std::vector<std::size_t>& pieces = {}) {
  CHuffmanFile stream;
  EXPECT_TRUE(stream.Open(path.c_str(), kCreate, nullptr));
  std::size_t at = 0;
  for (std::size_t n : pieces) {
    n = std::min(n, data.size() - at);
    stream.Write(const_cast<std::uint8_t*>(data.data()) + at, static_cast<UINT>(n));
    at += n;
  }
  stream.Write(const_cast<std::uint8_t*>(data.data()) + at, static_cast<UINT>(data.size() - at));
  stream.Close();
  return ReadWholeFile(path);
}

struct Decoded {
  Bytes data;
  bool damaged;
};

// Reads up to limit bytes in pieces of the given size; stops at the first short Read.
Decoded Decode(const std::string& path, std::size_t limit, std::size_t piece) {
  CHuffmanFile stream;
  EXPECT_TRUE(stream.Open(path.c_str(), kRead, nullptr));
  Bytes out(limit);
  std::size_t done = 0;
  while (done < limit) {
    UINT want = static_cast<UINT>(std::min(piece, limit - done));
    UINT got = stream.Read(out.data() + done, want);
    EXPECT_LE(got, want);
    done += got;
    if (got < want) break;
  }
  out.resize(done);
  Decoded result{out, stream.IsDamaged() != FALSE};
  stream.Close();
  return result;
}

// Builds a payload from codes written as strings of '0' and '1'.
class Bits {
 public:
  Bits& Add(const std::string& code, std::size_t times = 1) {
    for (std::size_t i = 0; i < times; ++i) m_bits += code;
    return *this;
  }
  Bits& Byte(std::uint8_t value) {
    for (int i = 7; i >= 0; --i) m_bits += (value >> i) & 1 ? '1' : '0';
    return *this;
  }
  Bytes Packed() const {
    Bytes out((m_bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < m_bits.size(); ++i)
      if (m_bits[i] == '1') out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    return out;
  }

 private:
  std::string m_bits;
};

std::uint64_t Fnv1a(const Bytes& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

}  // namespace

// The payloads of the smallest streams, worked out by hand from the coding steps.
TEST(HuffmanPayload, SmallStreams) {
  struct Case {
    std::string data;
    const char* payload;
  };
  const Case cases[] = {
      {"", "00"},
      {"A", "A0 C0"},
      {"abc", "B0 8C 43 1A"},
      // a, a (01), a (1), then a's own one-bit code 0; end code 11.
      {"aaaa", "B0 B6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("data \"" + c.data + "\"");
    TempDir dir;
    Bytes payload = Hex(c.payload);
    Bytes file = Encode(dir.File("s"), ToBytes(c.data));
    EXPECT_EQ(ToHex(file), ToHex(Concat(StreamHeader("**++HUFF", static_cast<std::uint32_t>(c.data.size()),
                                                     static_cast<std::uint32_t>(payload.size())),
                                        payload)));
    Decoded back = Decode(dir.File("s"), c.data.size() + 10, 4096);
    EXPECT_EQ(back.data, ToBytes(c.data));
    EXPECT_FALSE(back.damaged);
  }
}

// Open builds the starting tree every time, so one object codes one stream after another.
TEST(HuffmanPayload, ReopenedObjectStartsAfresh) {
  TempDir dir;
  CHuffmanFile stream;
  char abc[] = "abc";
  ASSERT_TRUE(stream.Open(dir.File("one").c_str(), kCreate, nullptr));
  stream.Write(abc, 3);
  stream.Close();
  ASSERT_TRUE(stream.Open(dir.File("two").c_str(), kCreate, nullptr));
  stream.Write(abc, 1);
  stream.Close();
  EXPECT_EQ(ToHex(PayloadOf(ReadWholeFile(dir.File("two")))), ToHex(Hex("B0 C0")));
}

// An appended record gets its own tree, its own end code and its own patched length pair.
TEST(HuffmanPayload, AppendedRecord) {
  TempDir dir;
  std::string path = dir.File("multi");
  Encode(path, ToBytes("abc"));
  {
    CHuffmanFile stream;
    ASSERT_TRUE(stream.Open(path.c_str(), kAppend, nullptr));
    char a[] = "A";
    stream.Write(a, 1);
    stream.Close();
  }
  Bytes expected = Concat(StreamHeader("**++HUFF", 3, 4), Hex("B0 8C 43 1A 01000000 02000000 A0 C0"));
  EXPECT_EQ(ToHex(ReadWholeFile(path)), ToHex(expected));

  CHuffmanFile reader;
  ASSERT_TRUE(reader.Open(path.c_str(), kRead, nullptr));
  ASSERT_TRUE(reader.FindFileInArchive(1));
  char buf[8] = {};
  EXPECT_EQ(reader.Read(buf, sizeof buf), 1u);
  EXPECT_EQ(buf[0], 'A');
  EXPECT_FALSE(reader.IsDamaged());
}

// A stream destroyed while open for writing keeps its bits but gets no end code and no
// length pair.
TEST(HuffmanPayload, DestroyedWhileWritingHasNoEndCode) {
  TempDir dir;
  {
    CHuffmanFile stream;
    ASSERT_TRUE(stream.Open(dir.File("s").c_str(), kCreate, nullptr));
    char a[] = "A";
    stream.Write(a, 1);
  }
  EXPECT_EQ(ToHex(ReadWholeFile(dir.File("s"))), ToHex(Concat(StreamHeader("**++HUFF", 0, 0), Hex("A0 80"))));
}

// A stream that is not open for the operation changes nothing: no bytes, no end code, no
// length pair.
TEST(HuffmanPayload, OperationsOutsideTheirMode) {
  TempDir dir;
  char buf[4] = {'x', 'y', 'z', 0};
  CHuffmanFile never;
  EXPECT_EQ(never.Read(buf, 4), 0u);
  never.Write(buf, 3);
  never.Close();

  CHuffmanFile missing;
  EXPECT_FALSE(missing.Open(dir.File("missing").c_str(), kRead, nullptr));
  missing.Close();
  EXPECT_FALSE(FileExists(dir.File("missing")));

  Encode(dir.File("s"), ToBytes("abc"));
  Bytes before = ReadWholeFile(dir.File("s"));
  CHuffmanFile reader;
  ASSERT_TRUE(reader.Open(dir.File("s").c_str(), kRead, nullptr));
  reader.Write(buf, 3);
  EXPECT_EQ(reader.GetLength(), 3u);
  reader.Close();
  reader.Close();
  EXPECT_EQ(ReadWholeFile(dir.File("s")), before);

  CHuffmanFile writer;
  ASSERT_TRUE(writer.Open(dir.File("w").c_str(), kCreate, nullptr));
  writer.Write(buf, 1);
  EXPECT_EQ(writer.Read(buf, 4), 0u);
  writer.Close();
  writer.Close();
  EXPECT_EQ(ToHex(ReadWholeFile(dir.File("w"))), ToHex(Concat(StreamHeader("**++HUFF", 1, 2), Hex("BC 40"))));
}

// Asking for exactly the bytes held leaves the end code unread; asking for more consumes
// it and returns the short count without damage. A Read of 0 takes no bits.
TEST(HuffmanRead, EndCodeIsConsumedOnlyWhenAskedPast) {
  TempDir dir;
  Encode(dir.File("s"), ToBytes("abc"));
  CHuffmanFile stream;
  ASSERT_TRUE(stream.Open(dir.File("s").c_str(), kRead, nullptr));
  EXPECT_EQ(stream.GetLength(), 3u);
  char buf[8] = {};
  EXPECT_EQ(stream.Read(buf, 0), 0u);
  EXPECT_EQ(stream.m_nMask, 0x80);
  EXPECT_EQ(stream.m_nBufferCount, 0u) << "no byte fetched";
  EXPECT_EQ(stream.Read(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(stream.Read(buf, 5), 0u) << "the end code";
  EXPECT_FALSE(stream.IsDamaged());
  EXPECT_FALSE(stream.IsEndOfData());
  // The padding after the end code is no data: further reads give nothing and no damage.
  EXPECT_EQ(stream.Read(buf, 5), 0u);
  EXPECT_FALSE(stream.IsDamaged());
}

// Bits after the end code (here a second record's length pair and payload) are never
// decoded as data of the stream that ended.
TEST(HuffmanRead, NothingIsDecodedAfterTheEndCode) {
  TempDir dir;
  Encode(dir.File("s"), ToBytes("abc"));
  std::vector<BYTE> file = ReadWholeFile(dir.File("s"));
  const std::vector<BYTE> tail = Hex("05 00 00 00 04 00 00 00 A0 C0 FF FF");
  file.insert(file.end(), tail.begin(), tail.end());
  WriteWholeFile(dir.File("s"), file);
  CHuffmanFile stream;
  ASSERT_TRUE(stream.Open(dir.File("s").c_str(), kRead, nullptr));
  char buf[64] = {};
  EXPECT_EQ(stream.Read(buf, sizeof buf), 3u);
  EXPECT_EQ(stream.Read(buf, sizeof buf), 0u);
  EXPECT_FALSE(stream.IsDamaged());
}

// All 256 byte values fill the table exactly; later occurrences use their own leaves (an
// escape for a byte value with a leaf would make the reader report damage).
TEST(HuffmanModel, AllByteValuesFillTheTable) {
  TempDir dir;
  Bytes values(256);
  for (int i = 0; i < 256; ++i) values[i] = static_cast<std::uint8_t>(i);
  std::shuffle(values.begin(), values.end(), std::mt19937(7));
  Bytes again = RandomBytes(5000, 8);

  CHuffmanFile writer;
  ASSERT_TRUE(writer.Open(dir.File("s").c_str(), kCreate, nullptr));
  writer.Write(values.data(), 255);
  EXPECT_EQ(writer.m_nNextFreeNode, 513);
  writer.Write(values.data() + 255, 1);
  EXPECT_EQ(writer.m_nNextFreeNode, 515);
  for (int i = 0; i < 256; ++i) EXPECT_NE(writer.m_nLeaf[i], -1) << i;
  writer.Write(again.data(), static_cast<UINT>(again.size()));
  EXPECT_EQ(writer.m_nNextFreeNode, 515);
  writer.Close();

  Bytes data = Concat(values, again);
  CHuffmanFile reader;
  ASSERT_TRUE(reader.Open(dir.File("s").c_str(), kRead, nullptr));
  Bytes out(data.size() + 1);
  EXPECT_EQ(reader.Read(out.data(), static_cast<UINT>(out.size())), data.size());
  out.resize(data.size());
  EXPECT_EQ(out, data);
  EXPECT_FALSE(reader.IsDamaged());
  EXPECT_EQ(reader.m_nNextFreeNode, 515);
}

// The first rebuild comes in the update of the 32767th byte. Worked by hand: after a, b, b,
// b the tree is a | (b | (EOS | ESC)); the 32767th byte (a) halves the counts (a 32763 to
// 16382, b 3 to 2) and rebuilds, and the new (EOS, ESC) node of weight 2 lands ahead of b,
// so b's code turns from 10 to 11. Counting b once more puts it back at 10; with b rounded
// down to 1 it would stay at 11.
TEST(HuffmanModel, RebuildAtRootWeight8000) {
  Bytes data = ToBytes(std::string(32763, 'a') + "bbbabb");
  Bits bits;
  bits.Add("1").Byte('a');   // escape, new a
  bits.Add("01");            // a: second child of the (ESC, a) node
  bits.Add("1");             // a: second child of the root
  bits.Add("0", 32763 - 3);  // a: first child of the root from now on
  bits.Add("10").Byte('b');  // escape, new b
  bits.Add("101");           // b under (EOS, b)
  bits.Add("11");            // b
  bits.Add("0");             // the 32767th byte, a, coded before the rebuild
  bits.Add("11");            // b behind the (EOS, ESC) node
  bits.Add("10");            // b moved ahead again
  bits.Add("110");           // end code
  Bytes payload = bits.Packed();

  TempDir dir;
  Bytes file = Encode(dir.File("s"), data);
  EXPECT_EQ(ToHex(Bytes(file.begin(), file.begin() + 16)),
            ToHex(StreamHeader("**++HUFF", static_cast<std::uint32_t>(data.size()),
                               static_cast<std::uint32_t>(payload.size()))));
  ASSERT_EQ(file.size(), 16 + payload.size());
  EXPECT_EQ(ToHex(Bytes(file.end() - 8, file.end())), ToHex(Bytes(payload.end() - 8, payload.end())));
  EXPECT_EQ(PayloadOf(file), payload);

  Decoded back = Decode(dir.File("s"), data.size() + 1, 1 << 20);
  EXPECT_EQ(back.data, data);
  EXPECT_FALSE(back.damaged);
}

// Sizeable inputs round-trip through several rebuilds. The payload hashes pin every byte,
// so that faster internals of the coder cannot change the output.
TEST(HuffmanModel, LargeRoundTrips) {
  struct Case {
    const char* name;
    Bytes data;
    std::size_t payloadSize;
    std::uint64_t payloadHash;
  };
  Bytes sawtooth(150000);
  for (std::size_t i = 0; i < sawtooth.size(); ++i) sawtooth[i] = static_cast<std::uint8_t>(i % 251);
  Bytes pair(200000);
  for (std::size_t i = 0; i < pair.size(); ++i) pair[i] = (i * 7919) % 13 < 3 ? 'x' : 'y';
  const Case cases[] = {
      {"random", RandomBytes(300000, 11), 300441, 0xe4760cf2c6fcd6eaull},
      {"skewed", SkewedBytes(300000, 12), 177112, 0x3169b3c191087eb5ull},
      {"one value", Bytes(100000, 0x5A), 12502, 0xbfc56b60ce977bd8ull},
      {"two values", pair, 30773, 0x7734c19751123e2cull},
      {"sawtooth", sawtooth, 149907, 0xe63059b4a20d4da4ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Bytes file = Encode(dir.File("s"), c.data);
    Bytes payload = PayloadOf(file);
    EXPECT_EQ(payload.size(), c.payloadSize);
    EXPECT_EQ(Fnv1a(payload), c.payloadHash);
    Decoded back = Decode(dir.File("s"), c.data.size() + 1, 1 << 20);
    EXPECT_EQ(back.data.size(), c.data.size());
    EXPECT_TRUE(back.data == c.data);
    EXPECT_FALSE(back.damaged);
  }
}

// The payload does not depend on how the data is divided among Write calls, empty ones
// included, and Read in any piece size delivers the same bytes as one large Read.
TEST(HuffmanModel, SplitAndChunkInvariance) {
  TempDir dir;
  Bytes data = Concat(SkewedBytes(70000, 21), RandomBytes(40000, 22));
  Bytes whole = Encode(dir.File("whole"), data);

  std::mt19937 rng(23);
  std::vector<std::size_t> randomPieces;
  for (std::size_t at = 0; at < data.size();) {
    std::size_t n = rng() % 3 == 0 ? 0 : rng() % 5000;
    randomPieces.push_back(n);
    at += n;
  }
  const std::vector<std::vector<std::size_t>> splits = {std::vector<std::size_t>(3000, 1),
                                                        std::vector<std::size_t>(2000, 7),
                                                        {0, 0, 1, 0, 32767, 0, 2},
                                                        randomPieces};
  for (std::size_t s = 0; s < splits.size(); ++s) {
    SCOPED_TRACE("split " + std::to_string(s));
    EXPECT_TRUE(Encode(dir.File("split"), data, splits[s]) == whole);
  }

  for (std::size_t piece : {1, 2, 3, 7, 16, 17, 4096, 32000}) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    Decoded back = Decode(dir.File("whole"), data.size() + 1, piece);
    EXPECT_TRUE(back.data == data);
    EXPECT_FALSE(back.damaged);
  }

  CHuffmanFile stream;
  ASSERT_TRUE(stream.Open(dir.File("whole").c_str(), kRead, nullptr));
  Bytes out;
  for (;;) {
    UINT want = rng() % 3 == 0 ? 0 : rng() % 3000;
    std::size_t at = out.size();
    out.resize(at + want);
    UINT got = stream.Read(out.data() + at, want);
    out.resize(at + got);
    if (want != 0 && got < want) break;
  }
  EXPECT_TRUE(out == data);
  EXPECT_FALSE(stream.IsDamaged());
}

// Damaged payloads: a Read stops early and the stream reports damage, instead of handing out
// bytes decoded from the 1 bits that follow the end of the data or from impossible codes.
TEST(HuffmanDamage, HandMadePayloads) {
  struct Case {
    const char* name;
    const char* payload;
    const char* delivered;
    bool damaged;
  };
  const Case cases[] = {
      {"no payload", "", "", true},
      // abc is B0 8C 43 1A; its first byte with 1 bits after it would spell 'a'.
      {"abc cut to 1 byte", "B0", "", true},
      {"abc cut to 2 bytes", "B0 8C", "a", true},
      {"abc cut to 3 bytes", "B0 8C 43", "ab", true},
      {"abc whole", "B0 8C 43 1A", "abc", false},
      // Escape 1 and A, then the escape (now 00) naming A again.
      {"escape for a byte with a leaf", "A0 88 20", "A", true},
      // A, then an escape cut inside its 8 bits.
      {"escape cut inside its byte", "A0 88", "A", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Bytes payload = Hex(c.payload);
    WriteWholeFile(dir.File("s"),
                   Concat(StreamHeader("**++HUFF", 3, static_cast<std::uint32_t>(payload.size())), payload));
    Decoded back = Decode(dir.File("s"), 100, 4096);
    EXPECT_EQ(back.data, ToBytes(c.delivered));
    EXPECT_EQ(back.damaged, c.damaged);
  }
}

// Once damage is seen the stream stays stopped; a header cut short is damage too.
TEST(HuffmanDamage, DamageIsSticky) {
  TempDir dir;
  WriteWholeFile(dir.File("s"), Concat(StreamHeader("**++HUFF", 3, 4), Hex("A0 88 20")));
  CHuffmanFile stream;
  ASSERT_TRUE(stream.Open(dir.File("s").c_str(), kRead, nullptr));
  char buf[8];
  EXPECT_EQ(stream.Read(buf, 8), 1u);
  EXPECT_TRUE(stream.IsDamaged());
  EXPECT_EQ(stream.Read(buf, 8), 0u);
  stream.Close();

  Bytes header = StreamHeader("**++HUFF", 3, 4);
  header.resize(12);
  WriteWholeFile(dir.File("cut"), header);
  ASSERT_TRUE(stream.Open(dir.File("cut").c_str(), kRead, nullptr));
  EXPECT_EQ(stream.Read(buf, 8), 0u);
  EXPECT_TRUE(stream.IsDamaged());
}

// With all 256 byte values present the table is full: an escape there would need two nodes
// past its end. The reader stops with damage and the table keeps its 515 nodes.
TEST(HuffmanDamage, EscapeWithFullTable) {
  TempDir dir;
  Bytes values(256);
  for (int i = 0; i < 256; ++i) values[i] = static_cast<std::uint8_t>(255 - i);
  CHuffmanFile writer;
  ASSERT_TRUE(writer.Open(dir.File("full").c_str(), kCreate, nullptr));
  writer.Write(values.data(), 256);
  // The escape's code in the writer's tree, and the bits written so far.
  std::string escape;
  for (int n = writer.m_nLeaf[257]; n != 0; n = writer.m_Nodes[n].nParent)
    escape.insert(0, n % 2 ? "0" : "1");
  std::size_t nBits = 8 * writer.m_dwCompressedLength;
  for (int mask = 0x80; mask != writer.m_nMask; mask >>= 1) ++nBits;
  writer.Close();

  Bytes payload = PayloadOf(ReadWholeFile(dir.File("full")));
  Bits bits;
  for (std::size_t i = 0; i < nBits; ++i) bits.Add((payload[i / 8] >> (7 - i % 8)) & 1 ? "1" : "0");
  bits.Add(escape).Byte('?');
  Bytes damaged = bits.Packed();
  WriteWholeFile(dir.File("s"),
                 Concat(StreamHeader("**++HUFF", 257, static_cast<std::uint32_t>(damaged.size())), damaged));

  CHuffmanFile reader;
  ASSERT_TRUE(reader.Open(dir.File("s").c_str(), kRead, nullptr));
  Bytes out(300);
  EXPECT_EQ(reader.Read(out.data(), 300), 256u);
  out.resize(256);
  EXPECT_EQ(out, values);
  EXPECT_TRUE(reader.IsDamaged());
  EXPECT_EQ(reader.m_nNextFreeNode, 515);
}

// A claimed length far beyond the payload changes nothing: Read stores at most the count
// asked and stops at the end code.
TEST(HuffmanDamage, ClaimedLengthIsNotTrusted) {
  TempDir dir;
  WriteWholeFile(dir.File("s"), Concat(StreamHeader("**++HUFF", 0xFFFFFFFF, 0xFFFFFFFF), Hex("B0 8C 43 1A")));
  CHuffmanFile stream;
  ASSERT_TRUE(stream.Open(dir.File("s").c_str(), kRead, nullptr));
  EXPECT_EQ(stream.GetLength(), 0xFFFFFFFFu);
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(stream.Read(buf, 2), 2u);
  EXPECT_EQ(std::string(buf, 8), "ab######");
  EXPECT_EQ(stream.Read(buf, 8), 1u);
  EXPECT_FALSE(stream.IsDamaged());
}

// Random bytes under the Huffman magic decode to something or stop with damage; they never
// take the reader outside its buffer or its table (checked under the sanitizers).
TEST(HuffmanDamage, RandomPayloadsAreSafe) {
  TempDir dir;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    Bytes payload = RandomBytes(seed * 37, seed);
    WriteWholeFile(
        dir.File("s"),
        Concat(StreamHeader("**++HUFF", 1000, static_cast<std::uint32_t>(payload.size())), payload));
    Decoded back = Decode(dir.File("s"), 20000, 1 + seed % 9);
    EXPECT_LE(back.data.size(), 8 * payload.size()) << "a code is at least one bit";
  }
}
