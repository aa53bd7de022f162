// MakeFoldersTest.cpp - KeltoMakeFolders makes every missing level, takes folders and links to
// folders as they are, and says truly what stands in the way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "PosixOnly.h"
#include "TestSupport.h"
#include "kelto/KeltoCompress.h"
#include "kelto/platform/FileSystem.h"

namespace kelto_test {
namespace fs = std::filesystem;
namespace {

// One path to be refused. Both path and where are relative to the test's folder, and ExpectRefused
// joins each to it, so the whole expected message is the full path of where, a colon and what. The
// level named may be shorter than the path asked for: "file/sub" is refused at "file".
struct Refused {
  const char* path;
  const char* where;  // the level named
  int nErrno;
  std::string what;
};

// Passes only when KeltoMakeFolders throws a CFileException with this error and exactly this
// message; a normal return is recorded as a failure, and the remaining cases still run.
void ExpectRefused(const TempDir& dir, const Refused& r) {
  SCOPED_TRACE(r.path);
  try {
    KeltoMakeFolders(dir.File(r.path));
    ADD_FAILURE() << "made " << r.path;
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_lOsError, r.nErrno);
    EXPECT_EQ(std::string(e.what()), dir.File(r.where) + ": " + r.what);
  }
}

}  // namespace

TEST(MakeFolders, EveryMissingLevelIsMadeAndWhatStandsInTheWayIsNamed) {
  TempDir dir;
  WriteWholeFile(dir.File("file"), std::string("a file"));
  fs::create_directory(dir.File("real"));
  // The order matters: "a/b/c/" and "real" already stand when their turn comes, so they show that
  // a trailing slash and an existing folder are accepted.
  for (const char* made : {"new", "a/b/c", "a/b/c/", "real"}) {
    SCOPED_TRACE(made);
    KeltoMakeFolders(dir.File(made));
    EXPECT_TRUE(fs::is_directory(dir.File(made)));
  }
  // Here a/b already stands, and the doubled slash must count as one separator; the call passes by
  // not throwing.
  KeltoMakeFolders(dir.File("a//b"));
  const Refused refused[] = {
      {"file", "file", ENOTDIR, "is no folder"},
      {"file/sub", "file", ENOTDIR, "is no folder"},
  };
  for (const auto& r : refused) ExpectRefused(dir, r);
}

TEST(MakeFolders, ALinkToAFolderIsTakenAndADanglingOneIsNamedWithItsTarget) {
  KELTO_POSIX_ONLY("symbolic links made by the test");
  TempDir dir;
  fs::create_directory(dir.File("real"));
  fs::create_symlink(dir.File("real"), dir.File("to-real"));
  fs::create_symlink(dir.File("missing"), dir.File("dangling"));
  for (const char* made : {"to-real/x/y", "to-real"}) {
    SCOPED_TRACE(made);
    KeltoMakeFolders(dir.File(made));
    EXPECT_TRUE(fs::is_directory(dir.File(made)));
  }
  const Refused refused[] = {
      {"dangling", "dangling", ENOENT, "is a symbolic link to " + dir.File("missing") + ", which does not exist"},
      {"dangling/sub", "dangling", ENOENT, "is a symbolic link to " + dir.File("missing") + ", which does not exist"},
  };
  for (const auto& r : refused) ExpectRefused(dir, r);
  // The refusals must not have made the link's target on the way.
  EXPECT_FALSE(fs::exists(dir.File("missing")));
}

}  // namespace kelto_test
