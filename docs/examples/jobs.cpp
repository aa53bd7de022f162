// jobs.cpp - the archive jobs: pack with progress, list, extract chosen members beside files
// that are already there, test, cancel from the progress callback, and a tree with tails.
#include <kelto/KeltoZip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Expect.h"

using kelto_example::Expect;

namespace {

std::string ReadFile(const std::string& strPath) {
  std::ifstream in(strPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True when the folder holds no file of a job's temporary names.
bool NoTemporaryFileIn(const char* pszFolder) {
  for (const auto& entry : std::filesystem::directory_iterator(pszFolder))
    if (entry.path().filename().string().rfind(".kelto-tmp-", 0) == 0) return false;
  return true;
}

}  // namespace

int main() {
  std::filesystem::create_directory("files");
  std::ofstream("files/a.txt") << "alpha\n";
  std::ofstream("files/b.txt") << "bravo\n";
  {
    std::ofstream log("files/c.log");
    for (int i = 0; i < 20000; ++i) log << "entry " << i % 1000 << ": all quiet\n";
  }
  const std::vector<std::string> sources = {"files/a.txt", "files/b.txt", "files/c.log"};

  try {
    //! [pack]
    CPackJobOptions options;
    options.nThreads = 0;  // one per core; the archive's bytes are the same for any count
    CJobProgress last;
    options.progress = [&last](const CJobProgress& progress) {
      last = progress;  // nBytesDone of nBytesTotal, nEntriesDone of nEntriesTotal, strCurrent
      return true;      // false cancels the job
    };
    CPackReport report;
    KeltoPackArchive(sources, "notes.qzr", options, &report);
    std::printf("%s: %u files, %llu -> %llu bytes\n", report.strArchivePath.c_str(), report.nEntries,
                static_cast<unsigned long long>(report.nBytesIn),
                static_cast<unsigned long long>(report.nBytesOut));
    //! [pack]
    Expect(report.nEntries == 3 && last.nEntriesDone == 3 && last.nBytesDone == last.nBytesTotal,
           "the last progress call to count every entry and byte");
    Expect(report.entries[2].strName == "c.log", "each entry stored under its bare name");

    //! [list]
    std::vector<CEntryInfo> entries;
    CExtractReport listing;
    KeltoListArchive({"notes.qzr"}, &entries, &listing);
    for (const CEntryInfo& entry : entries)
      std::printf("%10u %10u  %s\n", entry.dwLength, entry.dwDataLength, entry.strName.c_str());
    //! [list]
    Expect(entries.size() == 3 && entries[0].strName == "a.txt" && entries[0].dwLength == 6,
           "the listing to show the entries in order with their lengths");
  } catch (const CFileException& e) {
    Expect(false, e.what());
  }

  // b.txt is already in the destination; a.txt is not.
  std::filesystem::create_directory("restored");
  std::ofstream("restored/b.txt") << "my own b\n";

  //! [extract]
  CExtractJobOptions options;
  options.members = {"a.txt", "b.txt"};  // stored names; empty: every entry
  options.existing = keltoKeep;          // skip an entry whose file is there (keltoRefuse, keltoReplace)
  CExtractReport report;
  try {
    KeltoExtractArchiveEx({"notes.qzr"}, "restored", options, &report);
  } catch (const CFileException& e) {
    // The report is filled before the job throws: report.refused, report.missing and the others
    // name every entry that was not restored; IsDamaged() tells damage from other failures.
    std::fprintf(stderr, "%s%s\n", e.what(), report.IsDamaged() ? " (damaged archive)" : "");
  }
  // report.restored is {"a.txt"}, report.kept is {"b.txt"}
  //! [extract]
  Expect(report.restored == std::vector<std::string>{"a.txt"}, "a.txt to be restored");
  Expect(report.kept == std::vector<std::string>{"b.txt"}, "b.txt to be kept");
  Expect(ReadFile("restored/b.txt") == "my own b\n", "the file that was there to stay as it was");
  Expect(ReadFile("restored/a.txt") == "alpha\n", "a.txt to hold its bytes");
  Expect(!std::filesystem::exists("restored/c.log"), "no member that was not asked for");

  //! [refuse]
  CExtractJobOptions strict;
  strict.existing = keltoRefuse;
  CExtractReport refused;
  try {
    KeltoExtractArchiveEx({"notes.qzr"}, "restored", strict, &refused);
  } catch (const CFileException& e) {
    // "notes.qzr: 2 of 3 entries not restored: entry 1 "a.txt": restored/a.txt exists; ..."
    std::fprintf(stderr, "%s\n", e.what());
  }
  // refused.existing names a.txt and b.txt; c.log was restored all the same
  //! [refuse]
  Expect(refused.existing.size() == 2 && refused.restored == std::vector<std::string>{"c.log"},
         "the refused files to be named and the others restored");
  Expect(!refused.IsDamaged(), "a refusal not to be damage");

  //! [test]
  CExtractJobOptions test;
  test.bTestOnly = true;  // decode every entry to nowhere; nothing is written
  CExtractReport tested;
  try {
    KeltoExtractArchiveEx({"notes.qzr"}, "", test, &tested);  // "": names checked in the archive's folder
    std::printf("notes.qzr: %zu entries, no damage found\n", tested.restored.size());
  } catch (const CFileException& e) {
    std::fprintf(stderr, "%s\n", e.what());  // tested.IsDamaged(): the archive is at fault
  }
  //! [test]
  Expect(tested.restored.size() == 3 && !tested.IsDamaged(), "the archive to pass its test");

  //! [cancel]
  const std::string strBefore = ReadFile("notes.qzr");
  CPackJobOptions cancelling;
  cancelling.progress = [](const CJobProgress& progress) { return progress.nEntriesDone < 1; };
  try {
    KeltoPackArchive({"files/c.log", "files/a.txt"}, "notes.qzr", cancelling);
  } catch (const CFileException& e) {
    // A cancel: cause CFileException::none, GetErrorMessage() "cancelled".
    Expect(e.m_cause == CFileException::none && e.GetErrorMessage() == "cancelled",
           "the job to say cancelled");
  }
  // notes.qzr is the archive it was, and no temporary file is left
  //! [cancel]
  Expect(ReadFile("notes.qzr") == strBefore, "a cancelled pack to leave the earlier archive");
  Expect(NoTemporaryFileIn("."), "no temporary file after a cancel");

  std::filesystem::create_directories("project/docs");
  std::filesystem::create_directories("project/empty");
  std::ofstream("project/README.md") << "# project\n";
  std::ofstream("project/docs/README.md") << "# docs\n";
  //! [tree]
  CPackJobOptions trees;
  trees.bTails = true;                   // tails, folders and the folder record
  trees.nLevel = CLzssFile::levelFast;   // any level: every reader decodes them all
  CPackReport packed;
  KeltoPackArchive({"project"}, "project.qzr", trees, &packed);
  // Stored names project/README.md -> "README.md", project/docs/README.md -> "README~2.md";
  // packed.entries[i].strPath holds the paths, packed.folders {"project/empty"}.

  std::filesystem::create_directory("copy");
  CExtractReport tree;
  KeltoExtractArchive("project.qzr", "copy", &tree);
  // copy/project/docs/README.md with its time and permission bits, checked against its
  // checksums before its rename; copy/project/empty made too.
  //! [tree]
  Expect(packed.entries.size() == 2 && packed.entries[1].strName == "README~2.md" &&
             packed.entries[1].strPath == "project/docs/README.md",
         "the second README to be stored as README~2.md at its path");
  Expect(ReadFile("copy/project/docs/README.md") == "# docs\n" && std::filesystem::is_directory("copy/project/empty"),
         "the tree to come back whole");
  Expect(tree.restored == std::vector<std::string>{"project/README.md", "project/docs/README.md"} &&
             tree.folders == std::vector<std::string>{"project/empty"},
         "the report to give paths");

  return kelto_example::Failures();
}
