// Win32PlatformTest.cpp - what the Win32 platform layer must add to the POSIX one: sharing
// and lock violations as causes of their own, views that never move their descriptor's
// position, names that Windows would take for another entry, temporary files renamed and
// removed while open, and folders past MAX_PATH; operands that are named pipes, and the
// descriptor table the jobs size their threads by.
#define KELTO_NO_GLOBAL_TYPES
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "kelto/platform/File.h"
#include "kelto/platform/FileSystem.h"
#include "kelto/platform/TempFiles.h"

namespace kelto_test {

namespace {

// A handle of the test's own, closed at the end.
struct Handle {
  explicit Handle(HANDLE h) : h(h) {}
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE h;
};

Bytes Pattern(std::size_t nSize) {
  Bytes bytes(nSize);
  for (std::size_t i = 0; i < nSize; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

}  // namespace

// Windows tells a file held without sharing from a plain refusal: the cause says so, with
// the system's text, while m_lOsError stays the errno callers know. (Wine does not enforce
// byte-range locks on reads, so the lock violation is not tried here.)
TEST(Win32File, SharingViolationIsACauseOfItsOwn) {
  TempDir dir;
  const std::string path = dir.File("held");
  WriteWholeFile(path, std::string("held data"));
  {
    Handle held(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(held.h, INVALID_HANDLE_VALUE);
    CFile file;
    CFileException error;
    EXPECT_FALSE(file.Open(path.c_str(), CFile::modeRead, &error));
    EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
    EXPECT_EQ(error.m_lOsError, EACCES);
    EXPECT_EQ(error.m_strFileName, path);
    EXPECT_FALSE(error.m_strDescription.empty()) << "the system's text";
    EXPECT_FALSE(file.IsOpen());
  }
  // Where the errno says all, the message is worded as on POSIX.
  CFile file;
  CFileException missing;
  EXPECT_FALSE(file.Open(dir.File("missing").c_str(), CFile::modeRead, &missing));
  EXPECT_EQ(missing.m_cause, CFileException::fileNotFound);
  EXPECT_EQ(missing.m_lOsError, ENOENT);
  EXPECT_EQ(missing.GetErrorMessage(), std::strerror(ENOENT));
}

// A positioned ReadFile or WriteFile moves a synchronous handle's position: views reading
// and writing from other threads must put it back before the owner uses it again, or the
// owner's next read comes from where a view stopped.
TEST(Win32File, ViewsNeverMoveTheOwnersPosition) {
  TempDir dir;
  const std::string path = dir.File("shared");
  const Bytes data = Pattern(1 << 16);
  WriteWholeFile(path, data);
  CFile owner;
  ASSERT_TRUE(owner.Open(path.c_str(), CFile::modeReadWrite));

  constexpr int kViews = 4;
  constexpr kelto::ULONGLONG kViewLength = 4096;
  std::atomic<bool> bStop{false};
  std::atomic<int> nWrongViewReads{0};
  std::vector<std::thread> views;
  for (int i = 0; i < kViews; ++i) {
    views.emplace_back([&, i] {
      const kelto::ULONGLONG nStart = 8192 * static_cast<kelto::ULONGLONG>(i + 1);
      Bytes got(kViewLength);
      while (!bStop.load()) {
        CFile view;
        if (!view.Attach(owner.m_hFile, "view", nStart, kViewLength)) {
          ++nWrongViewReads;
          return;
        }
        if (view.Read(got.data(), static_cast<kelto::UINT>(kViewLength)) != kViewLength ||
            std::memcmp(got.data(), data.data() + nStart, kViewLength) != 0)
          ++nWrongViewReads;
      }
    });
  }
  // The owner reads its file through, front to back, many times over.
  Bytes chunk(1000);
  int nWrongOwnerReads = 0;
  for (int nRound = 0; nRound < 20; ++nRound) {
    owner.Seek(0, CFile::begin);
    for (std::size_t nPos = 0; nPos + chunk.size() <= data.size(); nPos += chunk.size()) {
      if (owner.Read(chunk.data(), static_cast<kelto::UINT>(chunk.size())) != chunk.size() ||
          std::memcmp(chunk.data(), data.data() + nPos, chunk.size()) != 0 ||
          owner.GetPosition() != nPos + chunk.size())
        ++nWrongOwnerReads;
    }
  }
  bStop.store(true);
  for (std::thread& view : views) view.join();
  EXPECT_EQ(nWrongOwnerReads, 0);
  EXPECT_EQ(nWrongViewReads, 0);

  // A view's write lands at its offset and leaves the owner where it stood.
  owner.Seek(100, CFile::begin);
  CFile view;
  ASSERT_TRUE(view.Attach(owner.m_hFile, "view", 10, 3));
  view.Write("abc", 3);
  EXPECT_EQ(owner.GetPosition(), 100u);
  owner.Close();
  const Bytes after = ReadWholeFile(path);
  EXPECT_EQ(Bytes(after.begin() + 10, after.begin() + 13), ToBytes("abc"));
}

// Win32 reads "a\b", "..\x", "c:x" (a stream), "x." (the dot dropped) and device names as
// other entries than the folder's own: such names are refused before anything changes.
TEST(Win32Folder, NamesThatAreNotOneEntryOfTheFolderAreRefused) {
  TempDir root;
  const std::string folderPath = root.File("folder");
  std::filesystem::create_directory(folderPath);
  WriteWholeFile(root.File("x"), std::string("outside"));
  CFolder folder;
  ASSERT_TRUE(folder.Open(folderPath.c_str()));
  CFile file;
  const std::string temp = folder.CreateUniqueFile(file);
  file.Close();
  for (const char* name : {"..\\x", "../x", "a\\b", "a/b", "c:x", "x:stream", "x.", "x ", "..", "", "CON",
                           "nul", "Nul.txt", "aux.tar.gz", "COM1", "lpt9.log", "conin$"}) {
    SCOPED_TRACE(name);
    try {
      folder.Rename(temp, name);
      ADD_FAILURE() << "renamed";
    } catch (const CFileException& e) {
      EXPECT_EQ(e.m_cause, CFileException::badPath);
      EXPECT_EQ(e.m_lOsError, EINVAL);
    }
    EXPECT_THROW(folder.RenameNoReplace(temp, name), CFileException);
    EXPECT_THROW(folder.TypeOf(name), CFileException);
    EXPECT_FALSE(folder.Remove(name));
  }
  EXPECT_THROW(folder.CreateUniqueFile(file, "..\\"), CFileException);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ReadWholeFile(root.File("x")), ToBytes("outside"));
  EXPECT_EQ(root.List(), (std::vector<std::string>{"folder", "x"}));
  EXPECT_EQ(kelto_test::ListFolder(folderPath), std::vector<std::string>{temp});

  // Names that only look like those are names like any other.
  for (const char* name : {"COM0", "CONSOLE", "nul_", "a.b", ".hidden"}) {
    SCOPED_TRACE(name);
    folder.Rename(folder.CreateUniqueFile(file), name);
    file.Close();
    EXPECT_EQ(folder.TypeOf(name), CFolder::entryFile);
  }
  EXPECT_EQ(folder.TypeOf("."), CFolder::entryFolder);
}

// A temporary file is renamed into place, or removed by the remover, while it is still
// open: both need the file shared for deletion. A folder past MAX_PATH works the same (the
// test looks at it through CFolder: the C++ library's folder walk does not reach it).
TEST(Win32Folder, OpenTemporaryFilesAreRenamedAndRemoved) {
  TempDir root;
  std::string folderPath = root.path();
  for (int i = 0; i < 3; ++i) {
    folderPath += "/" + std::string(90, static_cast<char>('a' + i));
    std::filesystem::create_directory(folderPath);
  }
  ASSERT_GT(folderPath.size(), static_cast<std::size_t>(MAX_PATH));
  CFolder folder;
  ASSERT_TRUE(folder.Open(folderPath.c_str()));
  WriteWholeFile(folderPath + "/user", std::string("keep"));

  CFile kept;
  const std::string keptName = folder.CreateUniqueFile(kept);
  kept.Write("first ", 6);
  folder.Rename(keptName, "final");
  kept.Write("second", 6);
  kept.Close();
  EXPECT_EQ(ReadWholeFile(folderPath + "/final"), ToBytes("first second"));

  CFile open1, open2;
  const std::string removed1 = folder.CreateUniqueFile(open1);
  const std::string removed2 = folder.CreateUniqueFile(open2);
  open1.Write("x", 1);
  kelto::RemoveTemporaryFiles();
  // The files go when their last handle is closed, at the latest.
  open1.Close();
  open2.Close();
  for (const std::string& name : {removed1, removed2})
    EXPECT_EQ(folder.TypeOf(name), CFolder::entryNone) << name;
  EXPECT_EQ(folder.TypeOf(keptName), CFolder::entryNone);
  EXPECT_EQ(ReadWholeFile(folderPath + "/user"), ToBytes("keep"));
  EXPECT_EQ(ReadWholeFile(folderPath + "/final"), ToBytes("first second"));
}

// A named pipe whose one instance is taken is opened once its server offers the next one,
// for reading and for writing, as a FIFO waits for its other end; CFile::Open would fail at
// once (ERROR_PIPE_BUSY).
TEST(Win32Operands, ANamedPipeThatIsBusyIsWaitedFor) {
  for (const bool bWriting : {false, true}) {
    SCOPED_TRACE(bWriting ? "writing" : "reading");
    const std::wstring wstrName = L"\\\\.\\pipe\\kelto-test-" + std::to_wstring(GetCurrentProcessId()) +
                                  (bWriting ? L"-w" : L"-r");
    const std::string strName(wstrName.begin(), wstrName.end());
    Handle server(CreateNamedPipeW(wstrName.c_str(), bWriting ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
    ASSERT_NE(server.h, INVALID_HANDLE_VALUE) << GetLastError();
    // The first client takes the one instance.
    Handle first(CreateFileW(wstrName.c_str(), bWriting ? GENERIC_WRITE : GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             0, nullptr));
    ASSERT_NE(first.h, INVALID_HANDLE_VALUE) << GetLastError();
    ConnectNamedPipe(server.h, nullptr);
    std::atomic<bool> bOpened{false};
    std::string strGot;
    std::thread client([&] {
      CFile file;
      CFileException error;
      const BOOL bOpen = bWriting ? KeltoOpenForWriting(file, strName.c_str(), &error)
                                  : KeltoOpenForReading(file, strName.c_str(), &error);
      bOpened = true;
      if (!bOpen) {
        strGot = std::string("refused: ") + error.what();
        return;
      }
      try {
        if (bWriting) {
          file.Write("data", 4);
        } else {
          char buffer[8] = {};
          strGot.assign(buffer, file.Read(buffer, sizeof buffer));
        }
        file.Close();
      } catch (const CFileException& e) {
        strGot = std::string("failed: ") + e.what();
      }
    });
    Sleep(300);
    EXPECT_FALSE(bOpened) << "did not wait: " << strGot;
    // The first client goes; the server offers the instance again and serves the waiting one.
    CloseHandle(first.h);
    first.h = INVALID_HANDLE_VALUE;
    DisconnectNamedPipe(server.h);
    ConnectNamedPipe(server.h, nullptr);
    DWORD nDone = 0;
    char buffer[8] = {};
    if (bWriting) {
      ReadFile(server.h, buffer, 4, &nDone, nullptr);
    } else {
      WriteFile(server.h, "data", 4, &nDone, nullptr);
      FlushFileBuffers(server.h);
    }
    // The server goes: the client's read ends there.
    CloseHandle(server.h);
    server.h = INVALID_HANDLE_VALUE;
    client.join();
    EXPECT_EQ(bWriting ? std::string(buffer, nDone) : strGot, "data");
  }
}

// A replacing rename waits out another holder of the name's file, as a concurrent reader or
// replacer of the same archive holds it for a moment: Windows replaces no open file.
TEST(Win32Folder, AReplacingRenameWaitsForTheNamesFileToBeClosed) {
  TempDir dir;
  WriteWholeFile(dir.File("target"), std::string("earlier"));
  std::wstring wstrTarget;
  for (char c : dir.File("target")) wstrTarget += static_cast<wchar_t>(c);
  Handle held(CreateFileW(wstrTarget.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(held.h, INVALID_HANDLE_VALUE) << GetLastError();
  CFolder folder;
  ASSERT_TRUE(folder.Open(dir.path().c_str()));
  CFile file;
  const std::string temp = folder.CreateUniqueFile(file);
  file.Write("later", 5);
  file.Close();
  std::thread closer([&] {
    Sleep(200);
    CloseHandle(held.h);
    held.h = INVALID_HANDLE_VALUE;
  });
  EXPECT_NO_THROW(folder.Rename(temp, "target"));
  closer.join();
  EXPECT_EQ(ReadWholeFile(dir.File("target")), ToBytes("later"));
}

// The free slots of the C runtime's descriptor table: each descriptor opened takes one.
TEST(Win32Operands, FreeDescriptorsCountTheOpenOnes) {
  TempDir dir;
  WriteWholeFile(dir.File("f"), std::string("x"));
  EXPECT_EQ(KeltoFreeDescriptors(3), 3u);
  const unsigned nBefore = KeltoFreeDescriptors(100000);
  std::vector<CFile> files(10);
  for (CFile& file : files) ASSERT_TRUE(file.Open(dir.File("f").c_str(), CFile::modeRead));
  EXPECT_EQ(KeltoFreeDescriptors(100000), nBefore - 10);
  for (CFile& file : files) file.Close();
  EXPECT_EQ(KeltoFreeDescriptors(100000), nBefore);
}

}  // namespace kelto_test
