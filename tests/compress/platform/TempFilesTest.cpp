// TempFilesTest.cpp - the temporary-file registry and its signal-safe remover.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PosixOnly.h"
#include "TestSupport.h"
#include "kelto/platform/FileSystem.h"
#include "kelto/platform/TempFiles.h"

namespace kelto_test {

namespace {

// The remover unlinks exactly the files made and not yet renamed, removed or let go with
// their folder; everything else stays.
TEST(TempFiles, RemoverTakesOnlyFilesStillTemporary) {
  TempDir dir;
  WriteWholeFile(dir.File(std::string(kelto::kTempFilePrefix) + "not-ours"), std::string("theirs"));
  CFolder folder;
  ASSERT_TRUE(folder.Open(dir.path().c_str()));
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    CFile file;
    names.push_back(folder.CreateUniqueFile(file));
    file.Close();
  }
  folder.Rename(names[0], "renamed");
  WriteWholeFile(dir.File("taken"), std::string("x"));
  EXPECT_TRUE(folder.RenameNoReplace(names[1], "kept"));
  EXPECT_TRUE(folder.Remove(names[2]));
  // A new file at a removed temporary name is another's: never touched.
  WriteWholeFile(dir.File(names[2]), std::string("another's"));
  {
    CFolder other;
    ASSERT_TRUE(other.Open(dir.path().c_str()));
    CFile file;
    const std::string released = other.CreateUniqueFile(file);
    file.Close();
    other.Close();
    names.push_back(released);
  }
  kelto::RemoveTemporaryFiles();
  std::vector<std::string> expected = {
      std::string(kelto::kTempFilePrefix) + "not-ours", names[2], names[5], "kept", "renamed", "taken"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.List(), expected);
  kelto::RemoveTemporaryFiles();
  EXPECT_EQ(dir.List(), expected) << "a second call finds nothing more";
}

// The remover in a signal handler: a child makes temporary files, is sent SIGTERM and
// exits from its handler; only its temporary files go.
TEST(TempFiles, RemoverRunsInASignalHandler) {
  KELTO_POSIX_ONLY("fork and signals");
  TempDir dir;
  WriteWholeFile(dir.File("user-file"), std::string("keep"));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction action = {};
    action.sa_handler = [](int nSignal) {
      kelto::RemoveTemporaryFiles();
      _exit(128 + nSignal);
    };
    sigaction(SIGTERM, &action, nullptr);
    CFolder folder;
    if (!folder.Open(dir.path().c_str())) _exit(1);
    CFile files[3];
    for (CFile& file : files) folder.CreateUniqueFile(file);
    if (write(ready[1], "r", 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_EQ(dir.List().size(), 4u);
  kill(child, SIGTERM);
  int nStatus = 0;
  ASSERT_EQ(waitpid(child, &nStatus, 0), child);
  EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 128 + SIGTERM);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"user-file"});
}

}  // namespace

}  // namespace kelto_test
