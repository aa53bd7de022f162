// PipeSupport.h - pipes and FIFOs fed or drained by a thread, read or written strictly
// forward as standard input and output are.
#ifndef KELTO_TESTS_PIPESUPPORT_H_
#define KELTO_TESTS_PIPESUPPORT_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "TestSupport.h"

namespace kelto_test {

// A pipe whose write end a thread fills with the bytes, then closes: Fd() reads them strictly
// forward, as standard input would.
class FedPipe {
 public:
  explicit FedPipe(Bytes bytes) {
    // A reader that stops early makes the writer's next write fail, not kill the process.
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(pipe2(m_fds, O_CLOEXEC), 0);
    m_writer = std::thread([this, data = std::move(bytes)] {
      std::size_t nDone = 0;
      while (nDone < data.size()) {
        ssize_t n = write(m_fds[1], data.data() + nDone, data.size() - nDone);
        if (n <= 0) break;
        nDone += static_cast<std::size_t>(n);
      }
      close(m_fds[1]);
    });
  }
  ~FedPipe() {
    close(m_fds[0]);
    m_writer.join();
  }
  FedPipe(const FedPipe&) = delete;
  FedPipe& operator=(const FedPipe&) = delete;
  int Fd() const { return m_fds[0]; }
  // What is left in the pipe.
  Bytes Rest() const {
    Bytes out;
    std::uint8_t buffer[4096];
    for (ssize_t n; (n = read(m_fds[0], buffer, sizeof buffer)) > 0;)
      out.insert(out.end(), buffer, buffer + n);
    return out;
  }

 private:
  int m_fds[2] = {-1, -1};
  std::thread m_writer;
};

// A pipe whose read end a thread drains: Fd() takes writes, Take() closes it and returns
// every byte written.
class DrainedPipe {
 public:
  DrainedPipe() {
    EXPECT_EQ(pipe2(m_fds, O_CLOEXEC), 0);
    m_reader = std::thread([this] {
      std::uint8_t buffer[4096];
      for (ssize_t n; (n = read(m_fds[0], buffer, sizeof buffer)) > 0;)
        m_bytes.insert(m_bytes.end(), buffer, buffer + n);
      close(m_fds[0]);
    });
  }
  ~DrainedPipe() { Take(); }
  DrainedPipe(const DrainedPipe&) = delete;
  DrainedPipe& operator=(const DrainedPipe&) = delete;
  int Fd() const { return m_fds[1]; }
  const Bytes& Take() {
    if (m_fds[1] >= 0) {
      close(m_fds[1]);
      m_fds[1] = -1;
      m_reader.join();
    }
    return m_bytes;
  }

 private:
  int m_fds[2] = {-1, -1};
  std::thread m_reader;
  Bytes m_bytes;
};

// A FIFO whose writer opens it only after a delay, writes the bytes and closes it. The writer
// never blocks: it gives up after 20 s without a reader.
class LateWriter {
 public:
  LateWriter(const std::string& path, Bytes bytes) : m_path(path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    m_writer = std::thread([this, data = std::move(bytes)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      int fd = -1;
      while ((fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (fd < 0) return;
      fcntl(fd, F_SETFL, 0);
      for (std::size_t nDone = 0; nDone < data.size();) {
        const ssize_t n = write(fd, data.data() + nDone, data.size() - nDone);
        if (n <= 0) break;
        nDone += static_cast<std::size_t>(n);
      }
      close(fd);
      m_bWritten = true;
    });
  }
  ~LateWriter() { Join(); }
  LateWriter(const LateWriter&) = delete;
  LateWriter& operator=(const LateWriter&) = delete;
  // Whether a reader came and took every byte.
  bool Join() {
    if (m_writer.joinable()) m_writer.join();
    return m_bWritten;
  }

 private:
  std::string m_path;
  std::thread m_writer;
  bool m_bWritten = false;
};

// The read end of a FIFO, made at path, drained by a thread from the start. Take(), called
// once the writers are done, returns every byte written and whether any writer came.
class DrainedFifo {
 public:
  explicit DrainedFifo(const std::string& path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    m_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(m_fd, 0);
    m_reader = std::thread([this] {
      std::uint8_t buffer[4096];
      for (;;) {
        pollfd poll{m_fd, POLLIN, 0};
        ::poll(&poll, 1, 50);
        ssize_t n;
        while ((n = read(m_fd, buffer, sizeof buffer)) > 0) m_bytes.insert(m_bytes.end(), buffer, buffer + n);
        // POLLHUP: a writer came and closed its end.
        if (poll.revents & POLLHUP) {
          m_bWriter = true;
          return;
        }
        if (m_bStop) return;
      }
    });
  }
  ~DrainedFifo() { Take(); }
  DrainedFifo(const DrainedFifo&) = delete;
  DrainedFifo& operator=(const DrainedFifo&) = delete;
  const Bytes& Take() {
    m_bStop = true;
    if (m_reader.joinable()) m_reader.join();
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    return m_bytes;
  }
  // After Take: whether a writer opened the FIFO and closed it.
  bool WriterCame() const { return m_bWriter; }

 private:
  int m_fd = -1;
  std::thread m_reader;
  std::atomic<bool> m_bStop{false};
  bool m_bWriter = false;
  Bytes m_bytes;
};

}  // namespace kelto_test

#endif  // KELTO_TESTS_PIPESUPPORT_H_
