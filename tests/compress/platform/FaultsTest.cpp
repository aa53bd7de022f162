// FaultsTest.cpp - the fault plan: the k-th operation of a kind fails with the plan's errno,
// the counts, and the write quota.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "TestSupport.h"
#include "kelto/KeltoCompress.h"
#include "kelto/platform/Faults.h"
#include "kelto/platform/FileSystem.h"

namespace kelto_test {

namespace {

// The fault plan fails the k-th operation of a kind with the chosen errno, counts what it
// sees, and cuts writes at a quota with ENOSPC.
TEST(Faults, PlanFailsTheKthOperationOfItsKind) {
  using kelto::FaultPlan;
  TempDir dir;
  WriteWholeFile(dir.File("f"), std::string("x"));
  CFolder folder;
  ASSERT_TRUE(folder.Open(dir.path().c_str()));
  // One operation of each kind; true when it failed with the plan's error.
  const struct {
    const char* name;
    FaultPlan::Op op;
    std::function<bool()> run;
  } cases[] = {
      {"open", FaultPlan::kOpen,
       [&] {
         CFile file;
         CFileException error;
         return !file.Open(dir.File("f").c_str(), CFile::modeRead, &error) && error.m_lOsError == EROFS;
       }},
      {"write", FaultPlan::kWrite,
       [&] {
         CFile file;
         if (!file.Open(dir.File("w").c_str(), CFile::modeCreate | CFile::modeWrite)) return false;
         try {
           file.Write("abc", 3);
         } catch (const CFileException& e) {
           return e.m_lOsError == EROFS && ReadWholeFile(dir.File("w")).empty();
         }
         return false;
       }},
      {"fsync", FaultPlan::kFsync,
       [&] {
         try {
           folder.Sync();
         } catch (const CFileException& e) {
           return e.m_lOsError == EROFS;
         }
         return false;
       }},
      {"close", FaultPlan::kClose,
       [&] {
         CFile file;
         if (!file.Open(dir.File("f").c_str(), CFile::modeRead)) return false;
         const int fd = file.m_hFile;
         try {
           file.Close();
         } catch (const CFileException& e) {
           return e.m_lOsError == EROFS && !file.IsOpen() && !IsOpenDescriptor(fd);
         }
         return false;
       }},
      {"rename", FaultPlan::kRename,
       [&] {
         try {
           folder.Rename("f", "g");
         } catch (const CFileException& e) {
           return e.m_lOsError == EROFS && FileExists(dir.File("f"));
         }
         folder.Rename("g", "f");
         return false;
       }},
      {"stat", FaultPlan::kStat,
       [&] {
         CFile file;
         CFileException error;
         return !file.Open(dir.File("f").c_str(), CFile::modeRead, &error) && error.m_lOsError == EROFS;
       }},
      {"allocation", FaultPlan::kAlloc,
       [&] {
         CLzssFile stream;
         CFileException error;
         return !stream.Open(dir.File("f").c_str(), CFile::modeRead, &error) && error.m_lOsError == ENOMEM;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted only: the operations of one run.
    FaultPlan plan = {};
    kelto::SetFaultPlan(&plan);
    EXPECT_FALSE(c.run());
    const int nPerRun = kelto::FaultCount(c.op);
    EXPECT_GE(nPerRun, 1);
    // The first operation of the second run fails, and only that one.
    plan.nFailAt[c.op] = nPerRun + 1;
    plan.nErrno = EROFS;
    kelto::SetFaultPlan(&plan);
    EXPECT_FALSE(c.run());
    EXPECT_TRUE(c.run());
    EXPECT_FALSE(c.run());
    kelto::SetFaultPlan(nullptr);
  }
  folder.Close();

  FaultPlan quota = {};
  quota.nWriteQuota = 10;
  kelto::SetFaultPlan(&quota);
  CFile file;
  ASSERT_TRUE(file.Open(dir.File("q").c_str(), CFile::modeCreate | CFile::modeWrite));
  file.Write("123456", 6);
  try {
    file.Write("789abc", 6);
    ADD_FAILURE() << "past the quota";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_cause, CFileException::diskFull);
    EXPECT_EQ(e.m_lOsError, ENOSPC);
  }
  EXPECT_EQ(kelto::FaultCount(kelto::FaultPlan::kWrite), 3) << "two writes, then the one refused";
  kelto::SetFaultPlan(nullptr);
  file.Close();
  EXPECT_EQ(ReadWholeFile(dir.File("q")), ToBytes("123456789a"));
}

}  // namespace

}  // namespace kelto_test
