// HuffmanFileTest.cpp - the adaptive Huffman stream: exact payloads, the full node table,
// the rebuild at a root weight of 0x8000, pinned payloads of larger inputs, and damaged
// payloads. What every stream kind shares is in StreamPropertiesTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_test {

namespace {

Bytes Encode(const std::string& path, const Bytes& data) { return WriteStreamFile<CHuffmanFile>(path, data); }

Decoded Decode(const std::string& path, std::size_t nLimit, std::size_t nPiece) {
  return ReadStreamFile<CHuffmanFile>(path, nPiece, nLimit);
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

// The smallest streams, worked out by hand from the coding steps: the golden files.
TEST(HuffmanPayload, SmallStreamsAreTheHandWorkedBytes) {
  const struct {
    std::string data;
    const char* file;
  } cases[] = {
      {"", "golden/huffman-empty.huf"},
      {"A", "golden/huffman-A.huf"},
      {"a", "golden/huffman-lowercase-a.huf"},
      {"x", "golden/huffman-x.huf"},
      {"abc", "golden/huffman-abc.huf"},
      // a, a (01), a (1), then a's own one-bit code 0; end code 11.
      {"aaaa", "golden/huffman-aaaa.huf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    EXPECT_EQ(ToHex(Encode(dir.File("s"), ToBytes(c.data))), ToHex(ReadTestData(c.file)));
    Decoded back = Decode(TestDataPath(c.file), c.data.size() + 10, 4096);
    EXPECT_EQ(back.data, ToBytes(c.data));
    EXPECT_FALSE(back.damaged);
  }
}

// An appended record gets its own tree, its own end code and its own patched length pair.
TEST(HuffmanPayload, AppendedRecordGetsItsOwnTreeEndCodeAndLengths) {
  TempDir dir;
  std::string path = dir.File("multi");
  Encode(path, ToBytes("abc"));
  {
    CHuffmanFile stream;
    ASSERT_TRUE(stream.Open(path.c_str(), kModeAppend, nullptr));
    char a[] = "A";
    stream.Write(a, 1);
    stream.Close();
  }
  EXPECT_EQ(ToHex(ReadWholeFile(path)), ToHex(ReadTestData("golden/huffman-abc-then-A.huf")));
}

// A stream destroyed while open for writing keeps its bits but gets no end code and no
// length pair.
TEST(HuffmanPayload, DestroyedWhileWritingHasNoEndCode) {
  TempDir dir;
  {
    CHuffmanFile stream;
    ASSERT_TRUE(stream.Open(dir.File("s").c_str(), kModeCreate, nullptr));
    char a[] = "A";
    stream.Write(a, 1);
  }
  EXPECT_EQ(ToHex(ReadWholeFile(dir.File("s"))), ToHex(ReadTestData("golden/huffman-A-unclosed.huf")));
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
  ASSERT_TRUE(writer.Open(dir.File("s").c_str(), kModeCreate, nullptr));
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
  ASSERT_TRUE(reader.Open(dir.File("s").c_str(), kModeRead, nullptr));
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
TEST(HuffmanModel, LargeInputsRoundTripWithPinnedPayloads) {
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

// Damaged payloads (tests/data/bad/, the abc stream cut short, escapes that cannot be): a
// Read stops early and the stream reports damage, instead of handing out bytes decoded from
// the 1 bits that follow the end of the data or from impossible codes. Once damage is seen
// the stream stays stopped.
TEST(HuffmanDamage, CutAndImpossiblePayloadsStopWithDamage) {
  const struct {
    const char* file;
    const char* delivered;
    bool damaged;
  } cases[] = {
      {"bad/huffman-no-payload.huf", "", true},
      // abc is B0 8C 43 1A; its first byte with 1 bits after it would spell 'a'.
      {"bad/huffman-abc-cut-to-1-byte.huf", "", true},
      {"bad/huffman-abc-cut-to-2-bytes.huf", "a", true},
      {"bad/huffman-abc-cut-to-3-bytes.huf", "ab", true},
      {"golden/huffman-abc.huf", "abc", false},
      // Escape 1 and A, then the escape (now 00) naming A again.
      {"bad/huffman-escape-for-a-byte-with-a-leaf.huf", "A", true},
      // A, then an escape cut inside its 8 bits.
      {"bad/huffman-escape-cut-inside-its-byte.huf", "A", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CHuffmanFile stream;
    ASSERT_TRUE(stream.Open(TestDataPath(c.file).c_str(), kModeRead, nullptr));
    EXPECT_EQ(ReadInPieces(stream, [] { return 4096; }), ToBytes(c.delivered));
    EXPECT_EQ(stream.IsDamaged() != FALSE, c.damaged);
    char buf[8];
    EXPECT_EQ(stream.Read(buf, 8), 0u);
    EXPECT_EQ(stream.IsDamaged() != FALSE, c.damaged);
  }
}

// With all 256 byte values present the table is full: an escape there would need two nodes
// past its end. The reader stops with damage and the table keeps its 515 nodes.
TEST(HuffmanDamage, EscapeWithAFullTableStopsInsideTheTable) {
  TempDir dir;
  Bytes values(256);
  for (int i = 0; i < 256; ++i) values[i] = static_cast<std::uint8_t>(255 - i);
  CHuffmanFile writer;
  ASSERT_TRUE(writer.Open(dir.File("full").c_str(), kModeCreate, nullptr));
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
  ASSERT_TRUE(reader.Open(dir.File("s").c_str(), kModeRead, nullptr));
  Bytes out(300);
  EXPECT_EQ(reader.Read(out.data(), 300), 256u);
  out.resize(256);
  EXPECT_EQ(out, values);
  EXPECT_TRUE(reader.IsDamaged());
  EXPECT_EQ(reader.m_nNextFreeNode, 515);
}

// A claimed length far beyond the payload is not trusted: Read stores at most the count
// asked and stops at the end code, which came after other than the claimed length.
TEST(HuffmanDamage, ClaimedLengthIsNotTrusted) {
  CHuffmanFile stream;
  ASSERT_TRUE(
      stream.Open(TestDataPath("bad/huffman-abc-claims-length-ffffffff.huf").c_str(), kModeRead, nullptr));
  EXPECT_EQ(stream.GetLength(), 0xFFFFFFFFu);
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(stream.Read(buf, 2), 2u);
  EXPECT_EQ(std::string(buf, 8), "ab######");
  EXPECT_EQ(stream.Read(buf, 8), 1u);
  EXPECT_TRUE(stream.IsDamaged());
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

}  // namespace kelto_test
