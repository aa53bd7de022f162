// SignalsTest.cpp - SIGINT, SIGTERM and SIGHUP in the middle of a run: status 128 + the
// signal, no temporary file left anywhere, and the earlier file of the same name untouched.
#ifdef _WIN32
#include "PosixOnly.h"

TEST(Signals, NeedsPosix) { KELTO_POSIX_ONLY("signals sent to a running kelto (Windows has console control events, which a test cannot send to a process without a console)"); }
#else
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <thread>

#include "KeltoRun.h"
#include "ZipTestSupport.h"

namespace kelto_test {

namespace {

// The write end of a FIFO that a kelto run reads as standard input: the run waits for more
// while the test holds it open.
class Feeder {
 public:
  explicit Feeder(const std::string& path) : m_path(path) { EXPECT_EQ(mkfifo(path.c_str(), 0600), 0); }
  // Opens the FIFO (once the run has opened it to read) and writes data, keeping it open.
  void Feed(const Bytes& data) {
    m_fd = open(m_path.c_str(), O_WRONLY);
    ASSERT_GE(m_fd, 0);
    ASSERT_EQ(write(m_fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  ~Feeder() {
    if (m_fd >= 0) close(m_fd);
  }

 private:
  std::string m_path;
  int m_fd = -1;
};

// Waits about 30 s for a temporary name in one of the folders; false when the run ended first.
bool WaitForTemporaryIn(const std::vector<std::string>& folders, const KeltoProcess& process) {
  for (int i = 0; i < 6000; ++i) {
    for (const std::string& folder : folders)
      if (!TemporaryNames(folder).empty()) return true;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(process.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid != 0)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

const struct {
  int signal;
  int status;
} kSignals[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};

}  // namespace

// Each run waits on standard input with its temporary file made: in the output's folder
// (encode, decode), or in $TMPDIR (extract stages each entry of a pipe there).
TEST(Signals, EverySignalRemovesTheTemporaryFilesAndExitsWith128PlusIt) {
  TempDir data;
  WriteWholeFile(data.File("earlier"), SkewedBytes(1 << 20, 4));
  ASSERT_EQ(RunKeltoIn(data.path(), {"pack", "-q", "a.qzr", "earlier"}).status, 0);
  const Bytes archive = ReadWholeFile(data.File("a.qzr"));
  const struct {
    std::vector<std::string> args;
    Bytes fed;  // the input the run waits after
  } runs[] = {
      {{"encode", "-f", "-", "-o", "earlier"}, SkewedBytes(100000, 4)},
      {{"decode", "-f", "-", "-o", "earlier"}, SkewedBytes(100000, 4)},
      // Half an archive: the extract waits inside its one entry, named as the earlier file.
      {{"extract", "-f", "-", "-d", "."}, Bytes(archive.begin(), archive.begin() + archive.size() / 2)},
  };
  for (const auto& run : runs) {
    for (const auto& s : kSignals) {
      SCOPED_TRACE(run.args[0] + " " + std::to_string(s.signal));
      TempDir dir, tmp;
      WriteWholeFile(dir.File("earlier"), std::string("earlier file"));
      Feeder feeder(dir.File("fifo"));
      KeltoProcess process(KeltoCall{run.args, dir.path(), dir.File("fifo"), {"TMPDIR=" + tmp.path()}});
      feeder.Feed(run.fed);
      ASSERT_TRUE(WaitForTemporaryIn({dir.path(), tmp.path()}, process));
      process.Signal(s.signal);
      KeltoResult result = process.Wait();
      EXPECT_EQ(result.status, s.status) << result.err;
      EXPECT_EQ(TemporaryNames(dir.path()), std::vector<std::string>{});
      EXPECT_EQ(tmp.List(), std::vector<std::string>{});
      EXPECT_EQ(ReadWholeFile(dir.File("earlier")), ToBytes("earlier file"));
    }
  }
}

// 50 MB take seconds to pack with the classic encoder: the signal comes while the job
// writes its temporary files.
TEST(Signals, SigintMidPackLeavesTheEarlierArchive) {
  TempDir data;
  WriteWholeFile(data.File("big"), SkewedBytes(50 << 20, 11));
  const struct {
    std::vector<std::string> args;
  } runs[] = {{{"pack", "--classic", "-f", "x.qzr", data.File("big")}},
              {{"pack", "--classic", "-", data.File("big")}}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.args[1]);
    TempDir dir, tmp;
    WriteWholeFile(dir.File("x.qzr"), std::string("earlier archive"));
    KeltoProcess process(KeltoCall{run.args, dir.path(), "", {"TMPDIR=" + tmp.path()}});
    ASSERT_TRUE(WaitForTemporaryIn({dir.path(), tmp.path()}, process));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    process.Signal(SIGINT);
    KeltoResult result = process.Wait();
    EXPECT_EQ(result.status, 130) << result.err;
    EXPECT_EQ(TemporaryNames(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(tmp.List(), std::vector<std::string>{});
    EXPECT_EQ(ReadWholeFile(dir.File("x.qzr")), ToBytes("earlier archive"));
  }
}

// The archive of a 50 MB file arrives through a pipe and stops halfway: the extract waits in
// the middle of the entry.
TEST(Signals, SigintMidExtractLeavesTheEarlierFile) {
  TempDir data;
  WriteWholeFile(data.File("big"), Bytes(50 << 20, 0));
  ASSERT_EQ(RunKeltoIn(data.path(), {"pack", "-q", "big.qzr", "big"}).status, 0);
  Bytes archive = ReadWholeFile(data.File("big.qzr"));

  TempDir dir, tmp;
  WriteWholeFile(dir.File("big"), std::string("earlier big"));
  Feeder feeder(dir.File("fifo"));
  KeltoProcess process(
      KeltoCall{{"extract", "-f", "-"}, dir.path(), dir.File("fifo"), {"TMPDIR=" + tmp.path()}});
  feeder.Feed(Bytes(archive.begin(), archive.begin() + static_cast<long>(archive.size() / 2)));
  ASSERT_TRUE(WaitForTemporaryIn({dir.path(), tmp.path()}, process));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  process.Signal(SIGINT);
  KeltoResult result = process.Wait();
  EXPECT_EQ(result.status, 130) << result.err;
  EXPECT_EQ(TemporaryNames(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(tmp.List(), std::vector<std::string>{});
  EXPECT_EQ(ReadWholeFile(dir.File("big")), ToBytes("earlier big"));
}

// A reader that stops early: kelto ends as a killed pipeline member does, with its staged
// stream removed and no message.
TEST(Signals, ABrokenPipeEndsTheRunSilentlyWithItsTemporaryFilesRemoved) {
  TempDir dir, tmp;
  WriteWholeFile(dir.File("big"), SkewedBytes(3 << 20, 8));
  KeltoResult run =
      RunShell(dir.path(), "export TMPDIR=" + tmp.path() +
                               "; ($KELTO encode big; echo $? > status) | head -c 1 > /dev/null");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadWholeFile(dir.File("status")), ToBytes("141\n"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(tmp.List(), std::vector<std::string>{});
}

// Threads encode entries ahead of their turn into closed stream files that wait for the
// archive: the signal cancels the job, which removes them, at any moment of the run from its
// first temporary file on (before it the handlers may not be in place yet).
TEST(Signals, ASignalCancelsAThreadedPackWithItsStagedEntries) {
  TempDir dir;
  std::vector<std::string> args{"pack", "-f", "-T", "8", "x.qzr"};
  for (int i = 0; i < 16; ++i) {
    WriteWholeFile(dir.File("f" + std::to_string(i)), SkewedBytes((1 << 20) + 1000 * i, 20 + i));
    args.push_back("f" + std::to_string(i));
  }
  WriteWholeFile(dir.File("x.qzr"), std::string("earlier archive"));
  int nSignalled = 0;
  for (int nDelay = 0; nDelay <= 450; nDelay += 50) {
    SCOPED_TRACE(nDelay);
    KeltoProcess process(KeltoCall{args, dir.path(), "", {}});
    WaitForTemporaryIn({dir.path()}, process);
    std::this_thread::sleep_for(std::chrono::milliseconds(nDelay));
    process.Signal(SIGTERM);
    KeltoResult result = process.Wait();
    // A run that ended before the signal replaced the archive whole.
    if (result.status == 0) break;
    EXPECT_EQ(result.status, 143) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(TemporaryNames(dir.path()), std::vector<std::string>{});
    if (ReadWholeFile(dir.File("x.qzr")) != ToBytes("earlier archive")) {
      // The signal came after the job had put the archive in place, as the program ended:
      // the archive is the whole new one.
      EXPECT_EQ(RunKeltoIn(dir.path(), {"test", "-q", "x.qzr"}).status, 0);
      break;
    }
    ++nSignalled;
  }
  EXPECT_GT(nSignalled, 0);
}

// A signal while the second of two archives is tested ends the run with 128 + it, though
// the first was damaged: status 3 would say the run went through.
TEST(Signals, ASignalDuringTestOutranksAnEarlierDamage) {
  TempDir data;
  WriteWholeFile(data.File("big"), Bytes(8 << 20, 0));
  ASSERT_EQ(RunKeltoIn(data.path(), {"pack", "-q", "big.qzr", "big"}).status, 0);
  const Bytes archive = ReadWholeFile(data.File("big.qzr"));
  TempDir dir;
  WriteWholeFile(dir.File("notes.qzr"), std::string("plain text, no archive"));
  Feeder feeder(dir.File("fifo"));
  KeltoProcess process(KeltoCall{{"test", "notes.qzr", "-"}, dir.path(), dir.File("fifo"), {}});
  // Half the archive, then the signal, then the rest: the job goes on and takes the signal
  // as it reports its progress, within the grace the handler gives it. It stops reading
  // then, so the rest is written with SIGPIPE ignored and its failure left unchecked.
  const std::size_t nHalf = archive.size() / 2;
  feeder.Feed(Bytes(archive.begin(), archive.begin() + static_cast<long>(nHalf)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  process.Signal(SIGINT);
  const int hFifo = open(dir.File("fifo").c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(hFifo, 0);
  void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
  for (std::size_t nAt = nHalf; nAt < archive.size();) {
    const ssize_t nPut = write(hFifo, archive.data() + nAt, archive.size() - nAt);
    if (nPut > 0) {
      nAt += static_cast<std::size_t>(nPut);
    } else if (nPut < 0 && errno == EAGAIN) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      break;
    }
  }
  signal(SIGPIPE, previous);
  close(hFifo);
  KeltoResult result = process.Wait();
  EXPECT_EQ(result.status, 130) << result.err;
}

// After its clean-up the run ends by the signal itself, as gzip does, so that a shell sees
// it killed by the signal (and a loop of runs stops) rather than exiting with 128 + it:
// outside a job (encode waits on its input) and inside one that stops at the signal (extract).
TEST(Signals, TheRunEndsByTheSignalItself) {
  TempDir data;
  WriteWholeFile(data.File("big"), SkewedBytes(1 << 20, 4));
  ASSERT_EQ(RunKeltoIn(data.path(), {"pack", "-q", "a.qzr", "big"}).status, 0);
  const Bytes archive = ReadWholeFile(data.File("a.qzr"));
  const struct {
    std::vector<std::string> args;
    Bytes fed;
  } runs[] = {
      {{"encode", "-", "-o", "out"}, SkewedBytes(100000, 4)},
      {{"extract", "-", "-d", "."}, Bytes(archive.begin(), archive.begin() + archive.size() / 2)},
  };
  for (const auto& run : runs) {
    for (const auto& s : kSignals) {
      SCOPED_TRACE(run.args[0] + " " + std::to_string(s.signal));
      TempDir dir, tmp;
      Feeder feeder(dir.File("fifo"));
      KeltoProcess process(KeltoCall{run.args, dir.path(), dir.File("fifo"), {"TMPDIR=" + tmp.path()}});
      feeder.Feed(run.fed);
      ASSERT_TRUE(WaitForTemporaryIn({dir.path(), tmp.path()}, process));
      process.Signal(s.signal);
      KeltoResult result = process.Wait();
      EXPECT_EQ(result.signal, s.signal) << result.err;
      EXPECT_EQ(result.status, s.status);
      EXPECT_EQ(TemporaryNames(dir.path()), std::vector<std::string>{});
      EXPECT_EQ(tmp.List(), std::vector<std::string>{});
    }
  }
}

}  // namespace kelto_test
#endif
