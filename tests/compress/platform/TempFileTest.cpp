// TempFileTest.cpp - CTempFile: made in its folder under a temporary name, put in place by
// one rename that replaces or never replaces, removed otherwise; errors name the user's file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "PosixOnly.h"
#include "TestSupport.h"
#include "kelto/platform/Faults.h"
#include "kelto/platform/TempFile.h"
#include "kelto/platform/TempFiles.h"

namespace kelto_test {
using kelto::FaultPlan;

namespace {

bool IsTemporaryName(const std::string& name) { return name.rfind(kelto::kTempFilePrefix, 0) == 0; }

// What stands at the target's name before the commit, and what the commit must make of it.
TEST(TempFile, CommitReplacesOnlyWhenAskedAndNeverAFolder) {
  enum Before { kNothing, kFile, kLink, kFolder };
  const struct {
    const char* name;
    Before before;
    BOOL bReplace;
    BOOL bTaken;  // Commit's result: the new file has the name
  } cases[] = {
      {"a free name", kNothing, FALSE, TRUE},   {"a free name, replacing", kNothing, TRUE, TRUE},
      {"a file kept", kFile, FALSE, FALSE},     {"a file replaced", kFile, TRUE, TRUE},
      {"a link kept", kLink, FALSE, FALSE},     {"a link replaced itself", kLink, TRUE, TRUE},
      {"a folder kept", kFolder, FALSE, FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    if (c.before == kLink) continue;  // no symbolic links
#endif
    TempDir dir;
    WriteWholeFile(dir.File("linked"), std::string("linked"));
    if (c.before == kFile) WriteWholeFile(dir.File("out"), std::string("old"));
    if (c.before == kLink) {
      ASSERT_EQ(symlink("linked", dir.File("out").c_str()), 0);
    }
    if (c.before == kFolder) {
      ASSERT_EQ(mkdir(dir.File("out").c_str(), 0700), 0);
    }
    CFolder folder;
    ASSERT_TRUE(folder.Open(dir.path().c_str()));
    {
      CTempFile temp;
      temp.Create(folder, dir.File("out"));
      temp.File().Write("new", 3);
      EXPECT_EQ(temp.Commit("out", c.bReplace, TRUE), c.bTaken);
      EXPECT_FALSE(temp.File().IsOpen());
    }
    EXPECT_EQ(ReadWholeFile(dir.File("linked")), ToBytes("linked")) << "a link is never written through";
    if (c.bTaken) {
      EXPECT_EQ(folder.TypeOf("out"), CFolder::entryFile);
      EXPECT_EQ(ReadWholeFile(dir.File("out")), ToBytes("new"));
    } else if (c.before == kFile) {
      EXPECT_EQ(ReadWholeFile(dir.File("out")), ToBytes("old"));
    }
    for (const std::string& name : dir.List()) EXPECT_FALSE(IsTemporaryName(name)) << name;
  }
}

// A file not committed goes with the object, and with the remover while it lives; one
// committed is no longer the remover's.
TEST(TempFile, AnUncommittedFileIsRemovedAndACommittedOneKept) {
  TempDir dir;
  CFolder folder;
  ASSERT_TRUE(folder.Open(dir.path().c_str()));
  {
    CTempFile temp;
    temp.Create(folder, "shown", 0644);
    temp.File().Write("x", 1);
    ASSERT_EQ(dir.List().size(), 1u);
    EXPECT_TRUE(IsTemporaryName(dir.List()[0]));
  }
  EXPECT_TRUE(dir.List().empty()) << "removed with the object";
  CTempFile signalled;
  signalled.Create(folder, "shown");
  kelto::RemoveTemporaryFiles();
#ifdef _WIN32
  // Windows deletes a file still open once its last handle is closed.
  signalled.File().Close();
#endif
  EXPECT_TRUE(dir.List().empty()) << "registered for the remover from its creation";
  signalled.Remove();
  CTempFile committed;
  committed.Create(folder, "shown");
  ASSERT_TRUE(committed.Commit("done", FALSE, FALSE));
  kelto::RemoveTemporaryFiles();
  committed.Remove();
  EXPECT_EQ(dir.List(), std::vector<std::string>{"done"});
}

// Every step that can fail, failing: the error names the user's file, and no temporary file
// stays once the object is gone.
TEST(TempFile, ErrorsNameTheUsersFileNeverTheTemporaryOne) {
  const struct {
    const char* name;
    FaultPlan::Op op;
    int nAt;  // the failing operation of its kind, counted from Create
  } cases[] = {
      {"create", FaultPlan::kOpen, 1},   {"write", FaultPlan::kWrite, 1}, {"flush", FaultPlan::kFsync, 1},
      {"close", FaultPlan::kClose, 1},   {"rename", FaultPlan::kRename, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CFolder folder;
    ASSERT_TRUE(folder.Open(dir.path().c_str()));
    const std::string shown = "the user's output";
    FaultPlan plan = {};
    plan.nFailAt[c.op] = c.nAt;
    kelto::SetFaultPlan(&plan);
    try {
      CTempFile temp;
      temp.Create(folder, shown);
      temp.File().Write("data", 4);
      temp.Commit("out", FALSE, TRUE);
      ADD_FAILURE() << "no step failed";
    } catch (const CFileException& e) {
      EXPECT_EQ(e.m_strFileName, shown);
      EXPECT_EQ(std::string(e.what()).find(kelto::kTempFilePrefix), std::string::npos) << e.what();
      EXPECT_EQ(e.m_lOsError, EIO);
    }
    kelto::SetFaultPlan(nullptr);
    EXPECT_TRUE(dir.List().empty());
  }
}

// A durable commit flushes the file before its rename and the folder after; a fast one
// neither; Close(TRUE) ahead of the commit takes the file's flush away from it.
TEST(TempFile, DurableCommitFlushesTheFileAndThenItsFolder) {
  const struct {
    const char* name;
    bool bCloseFirst;
    BOOL bFlushOnClose, bDurable;
    int nFsyncs;
  } cases[] = {
      {"durable", false, FALSE, TRUE, 2},
      {"fast", false, FALSE, FALSE, 0},
      {"flushed on its own thread, folder synced later", true, TRUE, FALSE, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CFolder folder;
    ASSERT_TRUE(folder.Open(dir.path().c_str()));
    CTempFile temp;
    temp.Create(folder, dir.File("out"));
    temp.File().Write("data", 4);
    FaultPlan counting = {};
    kelto::SetFaultPlan(&counting);
    if (c.bCloseFirst) temp.Close(c.bFlushOnClose);
    EXPECT_TRUE(temp.Commit("out", FALSE, c.bDurable));
    EXPECT_EQ(kelto::FaultCount(FaultPlan::kFsync), c.nFsyncs);
    kelto::SetFaultPlan(nullptr);
    EXPECT_EQ(ReadWholeFile(dir.File("out")), ToBytes("data"));
  }
}

// Created by path, the object opens the folder itself: "" is the temporary folder ($TMPDIR),
// and a folder that cannot be opened is named in the error.
TEST(TempFile, CreateByPathOpensTheFolderOrTheTemporaryOne) {
  TempDir dir, tmp;
  const char* pszOld = std::getenv("TMPDIR");
  const std::string old = pszOld ? pszOld : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  EXPECT_EQ(kelto::TemporaryFolder(), tmp.path());
  {
    CTempFile staged;
    staged.Create(std::string(), "standard output");
    EXPECT_EQ(tmp.List().size(), 1u);
    CTempFile placed;
    placed.Create(dir.path(), dir.File("out"), 0644);
    placed.File().Write("x", 1);
    EXPECT_TRUE(placed.Commit("out", FALSE, TRUE));
  }
  EXPECT_TRUE(tmp.List().empty());
  EXPECT_EQ(dir.List(), std::vector<std::string>{"out"});
  try {
    CTempFile missing;
    missing.Create(dir.File("no-such-folder"), dir.File("no-such-folder/out"));
    ADD_FAILURE() << "a missing folder";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_strFileName, dir.File("no-such-folder"));
    EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
  }
  unsetenv("TMPDIR");
#ifdef _WIN32
  // Windows' own, then.
  const char* pszTmp = std::getenv("TMP");
  EXPECT_EQ(kelto::TemporaryFolder(), pszTmp && *pszTmp ? pszTmp : std::getenv("TEMP"));
#else
  EXPECT_EQ(kelto::TemporaryFolder(), "/tmp");
#endif
  if (pszOld) setenv("TMPDIR", old.c_str(), 1);
}

}  // namespace

}  // namespace kelto_test
