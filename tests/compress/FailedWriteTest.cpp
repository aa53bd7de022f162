// FailedWriteTest.cpp - a writing stream whose disk file refuses bytes under a real file-size
// limit (RLIMIT_FSIZE, SIGXFSZ ignored), for every codec and LZSS level, failing at Open, in
// the middle of the Writes or at Close: the failing call reports it, every later Write and
// the Close throw the same error, Close returns and closes the file, and nothing loops.
#ifdef _WIN32
#include "PosixOnly.h"

TEST(FailedWrite, NeedsPosix) { KELTO_POSIX_ONLY("a real file-size limit (RLIMIT_FSIZE) in a forked child"); }
#else
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "StreamTestSupport.h"
#include "TestSupport.h"
#include "kelto/KeltoCompress.h"

namespace kelto_test {

namespace {

// Runs body in a child process, so that the file-size limit never reaches the test runner,
// and returns what body found wrong ("" for nothing). A child that does not end within
// nSeconds is killed: it hangs.
std::string InChild(const std::function<std::string()>& body, int nSeconds) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    close(fds[0]);
    std::string strReport;
    try {
      strReport = body();
    } catch (const std::exception& e) {
      strReport = std::string("unexpected exception: ") + e.what();
    } catch (...) {
      strReport = "unexpected exception";
    }
    for (std::size_t nDone = 0; nDone < strReport.size();) {
      const ssize_t n = write(fds[1], strReport.data() + nDone, strReport.size() - nDone);
      if (n <= 0) break;
      nDone += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string strReport;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
  for (;;) {
    const auto nLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd pfd = {fds[0], POLLIN, 0};
    if (nLeft <= 0 || poll(&pfd, 1, static_cast<int>(nLeft)) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(fds[0]);
      return "did not end within " + std::to_string(nSeconds) + " s: it hangs";
    }
    char buffer[512];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    strReport.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int nStatus = 0;
  waitpid(pid, &nStatus, 0);
  if (!WIFEXITED(nStatus)) return "the child ended by signal " + std::to_string(WTERMSIG(nStatus));
  return strReport;
}

// The descriptors the process holds.
int OpenDescriptors() {
  int n = 0;
  if (DIR* pDir = opendir("/proc/self/fd")) {
    while (readdir(pDir) != nullptr) ++n;
    closedir(pDir);
  }
  return n;
}

std::string Describe(const CFileException& e) {
  return std::string(e.what()) + " (cause " + std::to_string(e.m_cause) + ", errno " +
         std::to_string(e.m_lOsError) + ")";
}

// What a file-size limit reports for the stream file at path.
std::string CheckLimitError(const CFileException& e, const std::string& path) {
  if (e.m_cause != CFileException::diskFull || e.m_lOsError != EFBIG || e.m_strFileName != path)
    return "not the file-size limit's error: " + Describe(e);
  return "";
}

// A codec, and for LZSS the encoder level.
struct Coder {
  const char* name;
  int nType;
  int nLevel;  // CLzssFile::Level; ignored for the other codecs
};

const Coder kCoders[] = {
    {"Huffman", kelto::TypeIndexOf(kelto::Codec::huffman), 0},
    {"LzssClassic", kelto::TypeIndexOf(kelto::Codec::lzss), CLzssFile::levelClassic},
    {"LzssFast", kelto::TypeIndexOf(kelto::Codec::lzss), CLzssFile::levelFast},
    {"LzssBest", kelto::TypeIndexOf(kelto::Codec::lzss), CLzssFile::levelBest},
    {"Lzw", kelto::TypeIndexOf(kelto::Codec::lzw), 0},
};

void PrintTo(const Coder& coder, std::ostream* os) { *os << coder.name; }

std::unique_ptr<CCompressedFile> MakeCoder(const Coder& coder) {
  std::unique_ptr<CCompressedFile> stream(CCompressedFile::MakeNewFile(nullptr, coder.nType));
  if (auto* pLzss = dynamic_cast<CLzssFile*>(stream.get())) pLzss->SetEncoder(coder.nLevel, 2);
  return stream;
}

enum class FailsAt { kOpen, kWrite, kClose };

// The limit and the data that make the disk refuse bytes at that point. Under 10 bytes the
// header cannot be written; 10000 random bytes stay in the buffer (or, for the fast and best
// levels, in the segment being gathered) until Close; 2.5 MiB reach the disk in the Writes.
struct Fault {
  FailsAt at;
  const char* name;
  rlim_t nLimit;
  std::size_t nData;
};

const Fault kFaults[] = {
    {FailsAt::kOpen, "AtOpen", 10, 1000},
    {FailsAt::kWrite, "MidWrite", 100000, 5 * std::size_t{1 << 19}},
    {FailsAt::kClose, "AtClose", 1000, 10000},
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

// The checks of one row, in the child under the limit.
std::string RunRow(const Coder& coder, const Fault& fault, const std::string& path) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  limit.rlim_cur = fault.nLimit;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";

  Bytes data = RandomBytes(fault.nData, 17);
  const int nDescriptors = OpenDescriptors();
  std::unique_ptr<CCompressedFile> stream = MakeCoder(coder);
  CFileException openError;
  const BOOL bOpened = stream->Open(path.c_str(), kModeCreate, &openError);
  if (fault.at == FailsAt::kOpen) {
    if (bOpened) return "Open succeeded with no room for the header";
    if (std::string why = CheckLimitError(openError, path); !why.empty()) return "Open: " + why;
    if (stream->m_bOpen) return "open after a failed Open";
    stream->Close();
  } else {
    if (!bOpened) return "Open failed: " + Describe(openError);
    std::string strFirst;
    constexpr std::size_t kPiece = 65536;
    for (std::size_t nDone = 0; nDone < data.size() && strFirst.empty(); nDone += kPiece) {
      try {
        stream->Write(data.data() + nDone, static_cast<UINT>(std::min(kPiece, data.size() - nDone)));
      } catch (const CFileException& e) {
        if (std::string why = CheckLimitError(e, path); !why.empty()) return "Write: " + why;
        strFirst = Describe(e);
      }
    }
    if (fault.at == FailsAt::kWrite && strFirst.empty()) return "no Write failed";
    if (fault.at == FailsAt::kClose && !strFirst.empty()) return "a Write failed: " + strFirst;
    // Every call after the failing one tells the same error.
    for (int i = 0; !strFirst.empty() && i < 3; ++i) {
      try {
        stream->Write(data.data(), 1000);
        return "a Write after the failed one returned";
      } catch (const CFileException& e) {
        if (Describe(e) != strFirst) return "a later Write threw " + Describe(e) + ", not " + strFirst;
      }
    }
    try {
      stream->Close();
      return "Close returned without the error";
    } catch (const CFileException& e) {
      if (strFirst.empty()) {
        if (std::string why = CheckLimitError(e, path); !why.empty()) return "Close: " + why;
      } else if (Describe(e) != strFirst) {
        return "Close threw " + Describe(e) + ", not " + strFirst;
      }
    }
    if (stream->m_bOpen) return "open after Close threw";
    try {
      stream->Close();
    } catch (const CFileException& e) {
      return "a second Close threw " + Describe(e);
    }
  }
  if (OpenDescriptors() != nDescriptors) return "a descriptor was left open";

  // What the failure left never reads as a whole stream.
  setrlimit(RLIMIT_FSIZE, &saved);
  {
    std::unique_ptr<CCompressedFile> reader = MakeCoder(coder);
    if (reader->Open(path.c_str(), kModeRead)) {
      const Bytes back = ReadInPieces(*reader, [] { return std::size_t{65536}; });
      if (!reader->IsDamaged() && back.size() == reader->GetLength()) return "the failed stream reads as whole";
      reader->Close();
    }
  }
  // The object writes its next stream whole.
  const Bytes small(data.begin(), data.begin() + 1000);
  WriteThrough(*stream, path, kModeCreate, small);
  std::unique_ptr<CCompressedFile> reader = MakeCoder(coder);
  const Decoded back = ReadStreamFile(*reader, path, 4096);
  if (back.damaged || back.data != small) return "the next stream of the object does not read back";
  return "";
}

class FailedWrite : public ::testing::TestWithParam<std::tuple<Coder, Fault>> {};

}  // namespace

TEST_P(FailedWrite, ThrowsFromTheFailingCallEveryLaterWriteAndCloseWhichReturns) {
  const Coder& coder = std::get<0>(GetParam());
  const Fault& fault = std::get<1>(GetParam());
  TempDir dir;
  const std::string path = dir.File("stream");
  EXPECT_EQ(InChild([&] { return RunRow(coder, fault, path); }, 120), "");
}

INSTANTIATE_TEST_SUITE_P(
    CodersAndFaults, FailedWrite, ::testing::Combine(::testing::ValuesIn(kCoders), ::testing::ValuesIn(kFaults)),
    [](const ::testing::TestParamInfo<FailedWrite::ParamType>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace kelto_test
#endif
