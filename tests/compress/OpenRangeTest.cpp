// OpenRangeTest.cpp - streams on a byte range of an open descriptor, for every kind: a record
// read within its range and never beyond, a pipe read strictly forward, a stream created at
// an offset whose length pair is patched through the descriptor alone, many ranges of one
// descriptor decoded at once, and the refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "PipeSupport.h"
#include "PosixOnly.h"
#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_test {

namespace {

constexpr const char* kName = "entry.txt";  // what the caller calls the range

class OpenRange : public ::testing::TestWithParam<StreamKind> {
 protected:
  std::unique_ptr<CCompressedFile> New() const { return GetParam().make(); }
  bool IsCodec() const { return GetParam().magic != nullptr; }
  Bytes StreamFile(const Bytes& data) { return WriteStreamFile(*New(), m_dir.File("stream"), data); }
  // Reads an open stream through in calls of nPiece bytes.
  static Decoded ReadAll(CCompressedFile& stream, std::size_t nPiece = 1000) {
    Decoded out;
    out.data = ReadInPieces(stream, [nPiece] { return nPiece; });
    out.damaged = stream.IsDamaged() != FALSE;
    return out;
  }

  TempDir m_dir;
};

// The record lies between other bytes: before it, junk; after it, another whole stream.
// A range cut short of the record's end is damage for a codec (the bytes after the range
// would have completed it) and the data up to the cut for the pass-through stream.
TEST_P(OpenRange, ReadsTheRecordWithinItsRangeOnly) {
  const Bytes data = SkewedBytes(20000, 1);
  const Bytes stream = StreamFile(data);
  const Bytes prefix = RandomBytes(333, 2);
  WriteWholeFile(m_dir.File("archive"), Concat(Concat(prefix, stream), StreamFile(SkewedBytes(5000, 3))));
  Descriptor archive(m_dir.File("archive"), O_RDONLY);

  auto reader = New();
  ASSERT_TRUE(reader->OpenRange(archive.Fd(), kName, prefix.size(), stream.size(), kModeRead));
  EXPECT_EQ(reader->GetLength(), IsCodec() ? data.size() : stream.size());
  Decoded back = ReadAll(*reader);
  EXPECT_EQ(back.data, IsCodec() ? data : stream);
  EXPECT_FALSE(back.damaged);
  reader->Close();

  const std::size_t nCut = stream.size() - 40;
  ASSERT_TRUE(reader->OpenRange(archive.Fd(), kName, prefix.size(), nCut, kModeRead));
  back = ReadAll(*reader);
  if (IsCodec()) {
    EXPECT_TRUE(back.damaged);
    EXPECT_LT(back.data.size(), data.size());
    EXPECT_EQ(back.data, Bytes(data.begin(), data.begin() + back.data.size()));
  } else {
    EXPECT_EQ(back.data, Bytes(stream.begin(), stream.begin() + nCut));
  }
  reader->Close();
  EXPECT_EQ(fcntl(archive.Fd(), F_GETFD), FD_CLOEXEC) << "the descriptor stays open";
}

// Pass-through records have no length pair to be found by.
class CodecOpenRange : public OpenRange {};

// Several records of one stream file inside a range are found by number, relative to it.
TEST_P(CodecOpenRange, FindsRecordsInsideTheRange) {
  const std::string path = m_dir.File("multi");
  const Bytes records[] = {ToBytes("first"), SkewedBytes(3000, 4), ToBytes("third")};
  for (int i = 0; i < 3; ++i) WriteThrough(*New(), path, i == 0 ? kModeCreate : kModeAppend, records[i]);
  const Bytes multi = ReadWholeFile(path);
  WriteWholeFile(m_dir.File("archive"), Concat(Bytes(100, 'x'), Concat(multi, Bytes(50, 'y'))));
  Descriptor archive(m_dir.File("archive"), O_RDONLY);

  auto reader = New();
  ASSERT_TRUE(reader->OpenRange(archive.Fd(), kName, 100, multi.size(), kModeRead));
  for (int i : {2, 0, 1}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(reader->FindFileInArchive(i));
    EXPECT_EQ(ReadAll(*reader).data, records[i]);
  }
  EXPECT_FALSE(reader->FindFileInArchive(3));
}

// From a pipe the record is read strictly forward and no byte past the range is taken: what
// follows in the pipe is there for the caller.
TEST_P(OpenRange, ReadsAPipeForwardUpToTheRangesEnd) {
  const Bytes data = SkewedBytes(9000, 5);
  const Bytes stream = StreamFile(data);
  const Bytes after = ToBytes("the next entry");
  FedPipe pipe(Concat(stream, after));

  auto reader = New();
  ASSERT_TRUE(reader->OpenRange(pipe.Fd(), kName, 0, stream.size(), kModeRead));
  EXPECT_FALSE(reader->FindFileInArchive(0)) << "a pipe cannot go back";
  Decoded back = ReadAll(*reader, 777);
  EXPECT_EQ(back.data, IsCodec() ? data : stream);
  EXPECT_FALSE(back.damaged);
  reader->Close();
  EXPECT_EQ(pipe.Rest(), after);
}

// A stream created at an offset of a descriptor whose path is gone: the header, payload and
// patched length pair all go through the descriptor, the bytes before the offset stay, and
// the result is the stream a plain Open writes.
TEST_P(OpenRange, CreatesAtAnOffsetThroughTheDescriptorAlone) {
  KELTO_POSIX_ONLY("a name removed while its file stays open");
  const Bytes data = SkewedBytes(70000, 6);
  const Bytes prefix = ToBytes("entries before");
  const std::string path = m_dir.File("archive.tmp");
  WriteWholeFile(path, prefix);
  Descriptor archive(path, O_RDWR);
  ASSERT_EQ(unlink(path.c_str()), 0);

  auto writer = New();
  ASSERT_TRUE(writer->OpenRange(archive.Fd(), kName, prefix.size(), CFile::kToEnd, kModeCreate));
  Bytes copy = data;
  writer->Write(copy.data(), 1000);
  writer->Write(copy.data() + 1000, static_cast<UINT>(copy.size() - 1000));
  writer->Close();
  EXPECT_EQ(archive.All(), Concat(prefix, StreamFile(data)));
  EXPECT_FALSE(FileExists(path)) << "nothing was opened by path";
  EXPECT_EQ(fcntl(archive.Fd(), F_GETFD), FD_CLOEXEC) << "the descriptor stays open";
}

// Errors of a range carry the caller's name: here a descriptor open for reading only.
TEST_P(OpenRange, ErrorsNameTheRange) {
  WriteWholeFile(m_dir.File("ro"), std::string());
  Descriptor readOnly(m_dir.File("ro"), O_RDONLY);
  auto writer = New();
  CFileException error;
  if (IsCodec()) {
    // The header cannot be written.
    EXPECT_FALSE(writer->OpenRange(readOnly.Fd(), kName, 0, CFile::kToEnd, kModeCreate, &error));
    EXPECT_EQ(writer->m_bOpen, FALSE);
  } else {
    ASSERT_TRUE(writer->OpenRange(readOnly.Fd(), kName, 0, CFile::kToEnd, kModeCreate, &error));
    Bytes copy = ToBytes("data");
    writer->Write(copy.data(), 4);
    try {
      writer->Close();
      ADD_FAILURE() << "the buffer could not be written";
    } catch (const CFileException& e) {
      error = e;
    }
  }
  EXPECT_EQ(error.m_strFileName, kName);
  EXPECT_EQ(error.m_lOsError, EBADF);
}

// Refused before anything changes: append and unknown modes, create on a pipe, a folder, a
// descriptor that is not open, and a stream already open, whose file stays its own.
TEST_P(OpenRange, RefusedRangesChangeNothing) {
  const Bytes data = SkewedBytes(3000, 7);
  WriteWholeFile(m_dir.File("s"), StreamFile(data));
  Descriptor file(m_dir.File("s"), O_RDWR);
  Descriptor folder(m_dir.path(), O_RDONLY | O_DIRECTORY);
  FedPipe pipe(ToBytes("piped"));
  const struct {
    const char* name;
    int fd;
    UINT nMode;
    int nErrno;
  } cases[] = {
      {"append", file.Fd(), kModeAppend, EINVAL},
      {"read-write", file.Fd(), 0x0002, EINVAL},
      {"create on a pipe", pipe.Fd(), kModeCreate, ESPIPE},
      {"a folder", folder.Fd(), kModeRead, EISDIR},
      {"no descriptor", -1, kModeRead, EBADF},
      {"a closed descriptor", 1000, kModeRead, EBADF},
  };
  auto stream = New();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFileException error;
    EXPECT_FALSE(stream->OpenRange(c.fd, kName, 0, CFile::kToEnd, c.nMode, &error));
    EXPECT_EQ(error.m_lOsError, c.nErrno);
    EXPECT_EQ(stream->m_bOpen, FALSE);
    EXPECT_FALSE(static_cast<CFile&>(*stream).IsOpen());
  }
  EXPECT_EQ(pipe.Rest(), ToBytes("piped"));

  ASSERT_TRUE(stream->Open(m_dir.File("s").c_str(), kModeRead));
  BYTE first[10];
  ASSERT_EQ(stream->Read(first, 10), 10u);
  EXPECT_FALSE(stream->OpenRange(file.Fd(), kName, 0, CFile::kToEnd, kModeCreate));
  EXPECT_EQ(Concat(Bytes(first, first + 10), ReadAll(*stream).data), data);
  stream->Close();
  EXPECT_EQ(ReadWholeFile(m_dir.File("s")), StreamFile(data));
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpenRange, ::testing::ValuesIn(kStreamKinds), KindName);
INSTANTIATE_TEST_SUITE_P(Codecs, CodecOpenRange, ::testing::ValuesIn(CodecKinds()), KindName);

// Entries of one archive decoded at once, each thread on its own range of the one descriptor.
TEST(OpenRangeThreads, ManyRangesOfOneDescriptorAtOnce) {
  TempDir dir;
  std::vector<Bytes> datas;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  Bytes archive = ToBytes("head");
  for (std::uint32_t i = 0; i < 8; ++i) {
    datas.push_back(SkewedBytes(40000 + 1000 * i, 10 + i));
    const Bytes stream = WriteStreamFile<CLzssFile>(dir.File("s"), datas.back());
    ranges.emplace_back(archive.size(), stream.size());
    archive = Concat(Concat(archive, stream), ToBytes("gap"));
  }
  WriteWholeFile(dir.File("archive"), archive);
  Descriptor file(dir.File("archive"), O_RDONLY);

  std::vector<Bytes> backs(datas.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < datas.size(); ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 4; ++round) {
        CLzssFile reader;
        if (!reader.OpenRange(file.Fd(), kName, ranges[i].first, ranges[i].second, kModeRead)) return;
        Bytes back(datas[i].size() + 1);
        back.resize(reader.Read(back.data(), static_cast<UINT>(back.size())));
        if (reader.IsDamaged()) back.clear();
        backs[i] = back;
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < datas.size(); ++i) EXPECT_TRUE(backs[i] == datas[i]) << i;
}

}  // namespace

}  // namespace kelto_test
