// MisuseTest.cpp - calls a caller should not make, on every stream kind. Each row states the
// exact result; none may crash, hang, touch another file or report what was not done, and a
// Write or Read the stream cannot take is refused, never silently ignored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "PosixOnly.h"
#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_test {

namespace {

// The device that reads as empty and takes every write.
#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

// Unblocks a FIFO open or read that should never have waited, so that a fault shows as a
// failure rather than a hung test: after a grace period it opens the FIFO's other ends
// until the test is done, and remembers that it had to.
class FifoWatchdog {
 public:
  // The thread starts in the body, once all the members it uses have been constructed. It holds
  // m_mutex except while it waits on m_done, so Stop can set m_bDone only during one of those
  // waits.
  explicit FifoWatchdog(std::string path) : m_path(std::move(path)) {
    m_thread = std::thread([this] {
      std::unique_lock<std::mutex> lock(m_mutex);
      // True when Stop came within the five seconds; the thread then ends without having touched
      // the FIFO.
      if (m_done.wait_for(lock, std::chrono::seconds(5), [this] { return m_bDone; })) return;
      m_bFired = true;
      while (!m_bDone) {
        // O_NONBLOCK keeps the watchdog from getting stuck itself. A write-only open of a FIFO
        // that has no reader then fails at once with ENXIO, which is why fd is tested before
        // close.
        for (int nFlags : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK}) {
          int fd = open(m_path.c_str(), nFlags);
          if (fd >= 0) close(fd);
        }
        // This wait gives up the mutex for up to 20 ms, so Stop can get in. The loop then opens
        // both ends again, because a test may block a second time after the first release.
        m_done.wait_for(lock, std::chrono::milliseconds(20));
      }
    });
  }
  // A failed ASSERT leaves a row before its own call of Stop. Destroying a std::thread that is
  // still joinable would end the whole process.
  ~FifoWatchdog() { Stop(); }
  // True when something waited on the FIFO.
  bool Stop() {
    {
      // The inner block releases the mutex before the join below. The thread needs it to leave its
      // wait, so joining with the lock held would deadlock.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bDone = true;
    }
    m_done.notify_all();
    // The test makes the destructor's call harmless after an explicit Stop has already joined the
    // thread.
    if (m_thread.joinable()) m_thread.join();
    // Read without the lock: the thread that writes it has been joined by now.
    return m_bFired;
  }

 private:
  std::string m_path;
  // Guards m_bDone and m_bFired while the thread runs.
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_bDone = false;
  bool m_bFired = false;
  std::thread m_thread;
};

// Declared ahead because Row's function takes a Misuse&, while Misuse's parameter type contains
// Row.
class Misuse;

// One misuse and the checks of its result.
struct Row {
  const char* name;
  // A plain function pointer, so a lambda in the table must have no captures. It returns void, as
  // the ASSERT macros require of the function they leave.
  void (*run)(Misuse& t);
};

// GoogleTest finds this by argument type and prints the row's name in its messages instead of the
// raw bytes of the struct.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The rows reach the fixture's state through their argument.
class Misuse : public ::testing::TestWithParam<std::tuple<StreamKind, Row>> {
 public:
  void SetUp() override {
    // With SIGPIPE ignored, a write to a pipe that nobody reads fails with EPIPE instead of
    // killing the test program. The setting holds for the whole process.
    signal(SIGPIPE, SIG_IGN);
    m_data = SkewedBytes(5000, 3);
    m_good = m_dir.File("good");
    // The reference for the rows that write m_data themselves: their files must match it byte for
    // byte, so the same data has to give the same file however the Writes are split.
    m_goodBytes = WriteStreamFile(*New(), m_good, m_data);
  }

  const StreamKind& Kind() const { return std::get<0>(GetParam()); }
  std::unique_ptr<CCompressedFile> New() const { return Kind().make(); }
  bool IsCodec() const { return Kind().magic != nullptr; }
  // The rest of an open stream, in one Read.
  Bytes ReadRest(CCompressedFile& stream) {
    // The 100 spare bytes let a stream that returns too much show up as a mismatch, and make the
    // Read ask past the end of the data.
    Bytes out(m_data.size() + 100);
    out.resize(stream.Read(out.data(), static_cast<UINT>(out.size())));
    return out;
  }
  // The data is taken by value because Write wants a pointer to non-const bytes.
  void WriteAll(CCompressedFile& stream, Bytes data) {
    stream.Write(data.data(), static_cast<UINT>(data.size()));
  }

  TempDir m_dir;
  Bytes m_data;
  std::string m_good;  // a stream file of this kind holding m_data
  Bytes m_goodBytes;
};

// Every row runs on a fixture of its own, with a fresh folder and a fresh good file, so rows can
// reuse names such as "w" and "other".
const Row kRows[] = {
    {"Read on a write stream",
     [](Misuse& t) {
       auto stream = t.New();
       ASSERT_TRUE(stream->Open(t.m_dir.File("w").c_str(), kModeCreate));
       BYTE buf[16];
       // A known fill shows whether the refused Read touched the caller's buffer.
       std::memset(buf, 0xEE, sizeof buf);
       EXPECT_REFUSED(stream->Read(buf, sizeof buf));
       EXPECT_EQ(Bytes(buf, buf + sizeof buf), Bytes(16, 0xEE));
       // The stream must still work after the refusal, and the finished file must show no trace of
       // it.
       t.WriteAll(*stream, t.m_data);
       stream->Close();
       EXPECT_EQ(ReadWholeFile(t.m_dir.File("w")), t.m_goodBytes);
     }},
    {"Write on a read stream",
     [](Misuse& t) {
       auto stream = t.New();
       ASSERT_TRUE(stream->Open(t.m_good.c_str(), kModeRead));
       EXPECT_REFUSED(t.WriteAll(*stream, ToBytes("not written")));
       // All of m_data must still come back, so the refused Write has not moved the read position.
       EXPECT_EQ(t.ReadRest(*stream), t.m_data);
       stream->Close();
       EXPECT_EQ(ReadWholeFile(t.m_good), t.m_goodBytes);
     }},
    {"Write and Read after Close",
     [](Misuse& t) {
       auto stream = t.New();
       ASSERT_TRUE(stream->Open(t.m_good.c_str(), kModeRead));
       EXPECT_EQ(t.ReadRest(*stream), t.m_data);
       stream->Close();
       BYTE buf[16];
       EXPECT_REFUSED(stream->Read(buf, sizeof buf));
       EXPECT_REFUSED(t.WriteAll(*stream, ToBytes("not written")));
       EXPECT_EQ(ReadWholeFile(t.m_good), t.m_goodBytes);
     }},
    {"Close twice",
     [](Misuse& t) {
       auto stream = t.New();
       ASSERT_TRUE(stream->Open(t.m_dir.File("w").c_str(), kModeCreate));
       t.WriteAll(*stream, t.m_data);
       stream->Close();
       EXPECT_NO_THROW(stream->Close());
       EXPECT_EQ(ReadWholeFile(t.m_dir.File("w")), t.m_goodBytes);
     }},
    {"Open twice: writing, then create another file",
     [](Misuse& t) {
       auto stream = t.New();
       const std::string other = t.m_dir.File("other");
       ASSERT_TRUE(stream->Open(t.m_dir.File("w").c_str(), kModeCreate));
       // The refused Open falls between 1000 and 4000 bytes of the same record. The file can match
       // the reference only if the pending state of the first part survived.
       t.WriteAll(*stream, Bytes(t.m_data.begin(), t.m_data.begin() + 1000));
       CFileException error;
       EXPECT_FALSE(stream->Open(other.c_str(), kModeCreate, &error));
       EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
       EXPECT_FALSE(FileExists(other));
       t.WriteAll(*stream, Bytes(t.m_data.begin() + 1000, t.m_data.end()));
       stream->Close();
       EXPECT_EQ(ReadWholeFile(t.m_dir.File("w")), t.m_goodBytes);
       EXPECT_FALSE(FileExists(other));
     }},
    {"Open twice: writing, then read another file",
     [](Misuse& t) {
       auto stream = t.New();
       ASSERT_TRUE(stream->Open(t.m_dir.File("w").c_str(), kModeCreate));
       EXPECT_FALSE(stream->Open(t.m_good.c_str(), kModeRead));
       t.WriteAll(*stream, t.m_data);
       stream->Close();
       EXPECT_EQ(ReadWholeFile(t.m_dir.File("w")), t.m_goodBytes);
       EXPECT_EQ(ReadWholeFile(t.m_good), t.m_goodBytes);
     }},
    {"Open twice: reading, then create another file",
     [](Misuse& t) {
       auto stream = t.New();
       const std::string other = t.m_dir.File("other");
       // Existing content makes a truncating open visible, even one that is refused afterwards.
       WriteWholeFile(other, std::string("keep me"));
       ASSERT_TRUE(stream->Open(t.m_good.c_str(), kModeRead));
       BYTE first[10];
       // Ten bytes are taken first so that the refused Opens meet a stream in mid-record; those
       // ten and the rest must join up to m_data.
       ASSERT_EQ(stream->Read(first, sizeof first), 10u);
       EXPECT_FALSE(stream->Open(other.c_str(), kModeCreate));
       EXPECT_FALSE(stream->Open(other.c_str(), kModeAppend));
       EXPECT_EQ(Concat(Bytes(first, first + 10), t.ReadRest(*stream)), t.m_data);
       EXPECT_EQ(stream->IsDamaged(), FALSE);
       stream->Close();
       EXPECT_EQ(ReadWholeFile(other), ToBytes("keep me"));
     }},
    {"Unknown mode bits",
     [](Misuse& t) {
       auto stream = t.New();
       // The accepted values are 0x0000, 0x0001 and 0x1001. These are near misses, such as 0x1000,
       // which is create without its lowest bit, and 0x0003, which is append with one bit more,
       // and values with unrelated bits.
       for (UINT nMode : {0x0002u, 0x0003u, 0x1000u, 0x1002u, 0x1003u, 0x8000u, 0x8001u, 0xFFFFFFFFu}) {
         SCOPED_TRACE(nMode);
         const std::string path = t.m_dir.File("mode");
         EXPECT_FALSE(stream->Open(path.c_str(), nMode));
         // Tried on an existing file too, since a mode wrongly taken for create would empty it;
         // the comparison after the loop would show that.
         EXPECT_FALSE(stream->Open(t.m_good.c_str(), nMode));
         EXPECT_FALSE(FileExists(path));
         EXPECT_EQ(stream->m_bOpen, FALSE);
       }
       EXPECT_EQ(ReadWholeFile(t.m_good), t.m_goodBytes);
       ASSERT_TRUE(stream->Open(t.m_good.c_str(), kModeRead)) << "the object stays usable";
       EXPECT_EQ(t.ReadRest(*stream), t.m_data);
     }},
    {"Open of a folder",
     [](Misuse& t) {
       const std::string folder = t.m_dir.File("folder");
       ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
       // POSIX lets a folder be opened for reading but not for writing, so the two modes fail at
       // different steps. Both must still report the same cause and error number.
       for (UINT nMode : {kModeRead, kModeCreate}) {
         SCOPED_TRACE(nMode);
         auto stream = t.New();
         CFileException error;
         EXPECT_FALSE(stream->Open(folder.c_str(), nMode, &error));
         EXPECT_EQ(error.m_cause, CFileException::accessDenied);
         EXPECT_EQ(error.m_lOsError, EISDIR);
         EXPECT_EQ(stream->m_bOpen, FALSE);
       }
       EXPECT_FALSE(t.New()->Open(folder.c_str(), kModeAppend));
       EXPECT_TRUE(ListFolder(folder).empty());
     }},
    {"Open of /dev/null",
     [](Misuse& t) {
       auto stream = t.New();
       ASSERT_TRUE(stream->Open(kNullDevice, kModeRead));
       EXPECT_EQ(stream->GetLength(), 0u);
       EXPECT_EQ(t.ReadRest(*stream), Bytes());
       // No magic: a codec stream has no header to go by; raw bytes need none.
       EXPECT_EQ(stream->IsDamaged(), t.IsCodec() ? TRUE : FALSE);
       stream->Close();
       ASSERT_TRUE(stream->Open(kNullDevice, kModeCreate));
       t.WriteAll(*stream, t.m_data);
       EXPECT_NO_THROW(stream->Close());
     }},
    {"Open of a FIFO with a writer",
     [](Misuse& t) {
       KELTO_POSIX_ONLY("FIFOs");
       // The writer holds the FIFO open with the whole stream in it; the stream must read it
       // from its first byte, through one open.
       const std::string fifo = t.m_dir.File("fifo");
       ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
       // On Linux, opening a FIFO with O_RDWR does not wait for another end, so this one thread
       // can fill it before the stream opens it.
       int writer = open(fifo.c_str(), O_RDWR);
       ASSERT_GE(writer, 0);
       // Nothing reads yet, so the whole stream file must fit in the pipe's buffer. If m_data grew
       // beyond that capacity, this write would block forever.
       ASSERT_EQ(write(writer, t.m_goodBytes.data(), t.m_goodBytes.size()),
                 static_cast<ssize_t>(t.m_goodBytes.size()));
       auto stream = t.New();
       EXPECT_TRUE(stream->Open(fifo.c_str(), kModeRead));
       // Closed only after the stream has opened the FIFO, because the bytes in it are lost when
       // its last descriptor closes. It must also come before ReadRest, which asks for more than
       // there is and would otherwise wait for a writer instead of seeing the end.
       close(writer);
       EXPECT_EQ(t.ReadRest(*stream), t.m_data);
       EXPECT_EQ(stream->IsDamaged(), FALSE);
       EXPECT_EQ(stream->FindFileInArchive(0), FALSE) << "a FIFO cannot go back to its first record";
       stream->Close();
     }},
    {"Open of a FIFO without a writer or reader",
     [](Misuse& t) {
       KELTO_POSIX_ONLY("FIFOs");
       const std::string fifo = t.m_dir.File("fifo");
       ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
       FifoWatchdog watchdog(fifo);
       auto stream = t.New();
       EXPECT_TRUE(stream->Open(fifo.c_str(), kModeRead));
       // With no writer, a read of the FIFO reports the end at once, so the stream looks empty.
       EXPECT_EQ(t.ReadRest(*stream), Bytes());
       EXPECT_EQ(stream->IsDamaged(), t.IsCodec() ? TRUE : FALSE);
       stream->Close();
       CFileException error;
       // A non-blocking open for writing gives ENXIO when there is no reader. The Close above
       // matters here, since the stream's own read end would count as one.
       EXPECT_FALSE(stream->Open(fifo.c_str(), kModeCreate, &error)) << "nobody reads it";
       EXPECT_EQ(error.m_lOsError, ENXIO);
       EXPECT_FALSE(watchdog.Stop()) << "an Open waited on the FIFO";
     }},
    {"FindFileInArchive with a negative or too large index",
     [](Misuse& t) {
       auto stream = t.New();
       ASSERT_TRUE(stream->Open(t.m_good.c_str(), kModeRead));
       BYTE first[100];
       ASSERT_EQ(stream->Read(first, sizeof first), 100u);
       const DWORD dwLength = stream->GetLength(), dwPos = stream->GetPosition();
       const UINT nBufferCount = stream->m_nBufferCount;
       // The cast reaches the base class's GetPosition, the place in the file on disk, which
       // differs from the stream's own position in the unpacked data.
       const DWORD dwDiskPos = static_cast<CFile&>(*stream).GetPosition();
       // The file holds one record, so 0 is the only valid index and 1 is the first one too large.
       // INT_MAX and INT_MIN would expose overflow in arithmetic on the index.
       for (int nIndex : {-1, 1, 2, INT_MAX, INT_MIN}) {
         SCOPED_TRACE(nIndex);
         EXPECT_EQ(stream->FindFileInArchive(nIndex), FALSE);
         EXPECT_EQ(stream->GetLength(), dwLength);
         EXPECT_EQ(stream->GetPosition(), dwPos);
         EXPECT_EQ(stream->m_nBufferCount, nBufferCount);
         EXPECT_EQ(static_cast<CFile&>(*stream).GetPosition(), dwDiskPos);
       }
       EXPECT_EQ(Concat(Bytes(first, first + 100), t.ReadRest(*stream)), t.m_data) << "the Reads go on";
       EXPECT_EQ(stream->IsDamaged(), FALSE);
     }},
    {"A null or zero-length buffer",
     [](Misuse& t) {
       auto reader = t.New();
       ASSERT_TRUE(reader->Open(t.m_good.c_str(), kModeRead));
       BYTE buf[4];
       EXPECT_EQ(reader->Read(nullptr, 0), 0u);
       // A null buffer with a count takes nothing and returns 0, which the full ReadRest below
       // confirms.
       EXPECT_EQ(reader->Read(nullptr, 100), 0u);
       EXPECT_EQ(reader->Read(buf, 0), 0u);
       EXPECT_EQ(reader->ReadBytes(nullptr, 100), 0u);
       EXPECT_EQ(t.ReadRest(*reader), t.m_data) << "nothing was taken";
       auto writer = t.New();
       ASSERT_TRUE(writer->Open(t.m_dir.File("w").c_str(), kModeCreate));
       writer->Write(nullptr, 0);
       writer->Write(nullptr, 100);
       // buf was never filled, which does no harm here because a count of zero means no byte of it
       // is needed.
       writer->Write(buf, 0);
       writer->WriteBytes(nullptr, 100);
       t.WriteAll(*writer, t.m_data);
       writer->Close();
       EXPECT_EQ(ReadWholeFile(t.m_dir.File("w")), t.m_goodBytes) << "nothing was written for them";
     }},
};

TEST_P(Misuse, HasItsExactResult) {
  // A failed ASSERT in the row returns only from its lambda, so the check of the good file below
  // still runs.
  std::get<1>(GetParam()).run(*this);
  EXPECT_EQ(ReadWholeFile(m_good), m_goodBytes) << "the other stream file is untouched";
}

// GoogleTest accepts only letters, digits and underscores here and needs unique names. "Open of
// /dev/null" becomes "Openofdevnull" after the kind's name, so two rows must differ in more than
// spaces and punctuation.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<StreamKind, Row>>& info) {
  std::string strName = std::string(std::get<0>(info.param).name) + "_";
  for (const char* p = std::get<1>(info.param).name; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) strName += *p;
  return strName;
}

// Combine pairs each stream kind with each row, so a new row in kRows runs for all kinds without
// further registration.
INSTANTIATE_TEST_SUITE_P(Rows, Misuse,
                         ::testing::Combine(::testing::ValuesIn(kStreamKinds), ::testing::ValuesIn(kRows)),
                         CaseName);

}  // namespace

}  // namespace kelto_test
