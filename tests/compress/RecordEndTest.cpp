// RecordEndTest.cpp - the end code must end its record: bytes after it inside the recorded
// compressed length, bits other than zero after it in its byte, and a recorded length that
// ends before it are damage for every codec, however the stream is read (by path, from a
// range of a descriptor, from a pipe, from a FIFO, as a later record of the file), while a
// whole stream, a later record behind it included, is not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "PipeSupport.h"
#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_test {

namespace {

enum class Fault { kNone, kByteAfterEndCode, kPaddingBitSet, kLengthShortOfEndCode };

struct FaultRow {
  Fault fault;
  const char* name;
};

const FaultRow kFaultRows[] = {
    {Fault::kNone, "Whole"},
    {Fault::kByteAfterEndCode, "ByteAfterEndCode"},
    {Fault::kPaddingBitSet, "PaddingBitSet"},
    {Fault::kLengthShortOfEndCode, "LengthShortOfEndCode"},
};

void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

void StoreLe32(Bytes& file, std::size_t nOffset, std::uint32_t nValue) {
  for (int i = 0; i < 4; ++i) file[nOffset + i] = static_cast<std::uint8_t>(nValue >> (8 * i));
}

std::uint32_t LoadLe32(const Bytes& file, std::size_t nOffset) {
  std::uint32_t n = 0;
  for (int i = 3; i >= 0; --i) n = n << 8 | file[nOffset + i];
  return n;
}

// The file with its last record (its length pair at nPair, its payload to the end) damaged.
// The streams used leave padding bits in their last byte, whose lowest bit is one of them.
Bytes Damage(Bytes file, std::size_t nPair, Fault fault) {
  const std::uint32_t nCompressed = LoadLe32(file, nPair + 4);
  switch (fault) {
    case Fault::kNone:
      break;
    case Fault::kByteAfterEndCode:
      // A zero byte: only its place, not its bits, gives it away.
      file.push_back(0);
      StoreLe32(file, nPair + 4, nCompressed + 1);
      break;
    case Fault::kPaddingBitSet:
      file.back() |= 1;
      break;
    case Fault::kLengthShortOfEndCode:
      StoreLe32(file, nPair + 4, nCompressed - 1);
      break;
  }
  return file;
}

// One way of reading the first record of a stream file (or, with bLater, the second).
struct Reader {
  const char* name;
  bool bLater;  // the damaged record is record 1, behind a whole record 0
  Decoded (*read)(const StreamKind& kind, const TempDir& dir, const Bytes& file);
};

Decoded ReadOpen(CCompressedFile& stream, int nRecord) {
  Decoded out;
  if (nRecord != 0 && !stream.FindFileInArchive(nRecord)) {
    ADD_FAILURE() << "no record " << nRecord;
    return out;
  }
  out.data = ReadInPieces(stream, [] { return std::size_t{3000}; });
  out.damaged = stream.IsDamaged() != FALSE;
  stream.Close();
  return out;
}

Decoded ByPath(const StreamKind& kind, const TempDir& dir, const Bytes& file, int nRecord) {
  WriteWholeFile(dir.File("read"), file);
  std::unique_ptr<CCompressedFile> stream = kind.make();
  if (!stream->Open(dir.File("read").c_str(), kModeRead)) return {};
  return ReadOpen(*stream, nRecord);
}

const Reader kReaders[] = {
    {"ByPath", false, [](const StreamKind& kind, const TempDir& dir, const Bytes& file) { return ByPath(kind, dir, file, 0); }},
    {"LaterRecord", true, [](const StreamKind& kind, const TempDir& dir, const Bytes& file) { return ByPath(kind, dir, file, 1); }},
    {"Range", false,
     [](const StreamKind& kind, const TempDir& dir, const Bytes& file) {
       // Junk before the record, and after the range's end.
       WriteWholeFile(dir.File("read"), Concat(Concat(ToBytes("junk"), file), ToBytes("more junk")));
       const int fd = open(dir.File("read").c_str(), O_RDONLY | O_CLOEXEC);
       std::unique_ptr<CCompressedFile> stream = kind.make();
       Decoded out;
       if (stream->OpenRange(fd, "read", 4, file.size(), kModeRead)) out = ReadOpen(*stream, 0);
       close(fd);
       return out;
     }},
    {"Pipe", false,
     [](const StreamKind& kind, const TempDir&, const Bytes& file) {
       FedPipe pipe(file);
       std::unique_ptr<CCompressedFile> stream = kind.make();
       if (!stream->OpenRange(pipe.Fd(), "pipe", 0, file.size(), kModeRead)) return Decoded{};
       return ReadOpen(*stream, 0);
     }},
#ifndef _WIN32
    // FIFOs are POSIX's.
    {"FifoByPath", false,
     [](const StreamKind& kind, const TempDir& dir, const Bytes& file) {
       const std::string fifo = dir.File("fifo");
       unlink(fifo.c_str());
       mkfifo(fifo.c_str(), 0600);
       // Opened both ways, the FIFO has a writer before the stream opens it; the thread
       // closes it once everything is written and the stream holds the FIFO open.
       const int fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
       std::promise<void> opened;
       std::thread writer([fd, &file, ready = opened.get_future()]() mutable {
         for (std::size_t nDone = 0; nDone < file.size();) {
           const ssize_t n = write(fd, file.data() + nDone, file.size() - nDone);
           if (n <= 0) break;
           nDone += static_cast<std::size_t>(n);
         }
         ready.wait();
         close(fd);
       });
       std::unique_ptr<CCompressedFile> stream = kind.make();
       const BOOL bOpened = stream->Open(fifo.c_str(), kModeRead);
       opened.set_value();
       Decoded out;
       if (bOpened) out = ReadOpen(*stream, 0);
       writer.join();
       return out;
     }},
#endif
};

class RecordEnd : public ::testing::TestWithParam<std::tuple<StreamKind, FaultRow>> {};

}  // namespace

TEST_P(RecordEnd, AnEndCodeThatDoesNotEndItsRecordIsDamage) {
  const StreamKind& kind = std::get<0>(GetParam());
  const Fault fault = std::get<1>(GetParam()).fault;
  TempDir dir;
  // Streams of 2 and 3 payload bytes whose last byte holds padding, and one of several
  // buffers' worth, read through more than one refill.
  const Bytes inputs[] = {Bytes(), ToBytes("A"), SkewedBytes(150000, 3)};
  for (const Bytes& data : inputs) {
    if (fault == Fault::kPaddingBitSet && data.size() > 1) continue;
    const Bytes stream = WriteStreamFile(*kind.make(), dir.File("w"), data);
    const Bytes before = WriteStreamFile(*kind.make(), dir.File("w"), ToBytes("record 0, whole"));
    for (const Reader& reader : kReaders) {
      SCOPED_TRACE(std::string(reader.name) + ", " + std::to_string(data.size()) + " bytes");
      Bytes file;
      if (reader.bLater) {
        // The record: the stream's length pair and payload, behind a whole record 0.
        file = Concat(before, Bytes(stream.begin() + 8, stream.end()));
        file = Damage(file, before.size(), fault);
      } else {
        file = Damage(stream, 8, fault);
      }
      const Decoded back = reader.read(kind, dir, file);
      EXPECT_EQ(back.damaged, fault != Fault::kNone);
      // The data itself comes whole all the same: the damage is in how the record ends.
      EXPECT_TRUE(back.data == data) << back.data.size() << " of " << data.size() << " bytes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CodecsAndFaults, RecordEnd,
                         ::testing::Combine(::testing::ValuesIn(CodecKinds()), ::testing::ValuesIn(kFaultRows)),
                         [](const ::testing::TestParamInfo<RecordEnd::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace kelto_test
