// TreesTest.cpp - kelto pack, extract, list and test of folder trees: the default archive
// restores a tree identical by diff -r with times and modes, and every file flat for a reader
// without tails; --classic writes the classic writer's bytes; --files-from, FIFO operands,
// skipped kinds, --salvage and repeated names as a user meets them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "KeltoRun.h"
#include "TreeTestSupport.h"
#include "ZipTestSupport.h"

namespace kelto_test {
namespace fs = std::filesystem;

// The default pack of a tree, extracted into a fresh folder, is the tree again: diff -r finds
// nothing, and every file has its mode and its time to the nanosecond. The reader without
// tails restores every file of the same archive flat, each one of the sources.
TEST(Trees, DefaultPackOfATreeComesBackIdenticalByDiff) {
  KeltoScene scene;
  MakeSampleTree(scene.dir.path());
  KeltoResult pack = scene.Run({"pack", "-v", "a.qzr", "src"});
  ASSERT_EQ(pack.status, 0) << pack.err;
  EXPECT_NE(pack.err.find("\nwrote a.qzr: 7 files, 1 folder without files, "), std::string::npos) << pack.err;
  KeltoResult extract = scene.Run({"extract", "a.qzr", "-d", "fresh"});
  ASSERT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(extract.err, "");
  if (kPosixShell) {
    KeltoResult diff = scene.Shell("diff -r src fresh/src");
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
  }
  EXPECT_EQ(TreeState(scene.dir.File("fresh/src")), TreeState(scene.dir.File("src")));
  KeltoResult test = scene.Run({"test", "a.qzr"});
  EXPECT_EQ(test.status, 0) << test.err;

  const auto flat = ReadAsTheClassicReader(ReadWholeFile(scene.dir.File("a.qzr")));
  EXPECT_EQ(flat.size(), 7u);
  std::multiset<Bytes> sources, restored;
  for (const auto& [path, node] : TreeState(scene.dir.File("src")))
    if (!node.bFolder) sources.insert(node.bytes);
  for (const auto& [name, bytes] : flat) restored.insert(bytes);
  EXPECT_EQ(restored, sources);
  scene.ExpectNoTemporaries();
}

// --classic writes what the classic writer writes, byte for byte (the count, then each
// file's bare name and the library's classic stream of it), to a file and to standard output.
TEST(Trees, ClassicPackWritesTheClassicWritersBytes) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> files;
  } cases[] = {
      {"a.txt of abc", {{"a.txt", ToBytes("abc")}}},
      {"an empty file", {{"empty", Bytes{}}}},
      {"several of several sizes",
       {{"one", ToBytes("1")}, {"skewed.log", SkewedBytes(1024 * 1024 + 4321, 11)}, {"random.bin", RandomBytes(70000, 12)}}},
      {"a long name", {{std::string(60, 'n') + ".txt", SkewedBytes(3000, 13)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeltoScene scene;
    std::vector<std::string> args{"pack", "-q", "--classic", "x.qzr"};
    std::vector<Bytes> entries;
    for (const auto& [name, data] : c.files) {
      WriteWholeFile(scene.dir.File(name), data);
      args.push_back(name);
      entries.push_back(EntryOf(name, StreamOf(data)));
    }
    const Bytes classic = ArchiveOf(static_cast<std::int32_t>(entries.size()), entries);
    ASSERT_EQ(scene.Run(args).status, 0);
    EXPECT_EQ(ReadWholeFile(scene.dir.File("x.qzr")), classic);
    if (!kPosixShell) continue;
    args[3] = "-";
    std::string command = "$KELTO";
    for (const std::string& arg : args) command += " '" + arg + "'";
    KeltoResult piped = scene.Shell(command + " > piped.qzr");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(ReadWholeFile(scene.dir.File("piped.qzr")), classic);
    if (c.files.size() == 1 && c.files[0].first == "a.txt") {
      EXPECT_EQ(ReadWholeFile(scene.dir.File("x.qzr")), ReadTestData("golden/archive-a-txt-abc.qzr"));
    }
  }
}

// --files-from takes the operands from a list, a line each or NUL-separated with --null,
// from a file or standard input; empty names are passed over, and the operands on the command
// line come first.
TEST(Trees, FilesFromTakesTheOperandsFromAList) {
  KELTO_POSIX_ONLY("lists and pipes from a POSIX shell");
  KeltoScene scene;
  WriteWholeFile(scene.dir.File("a.txt"), std::string("alpha"));
  WriteWholeFile(scene.dir.File("with space"), std::string("space"));
  fs::create_directories(scene.dir.File("dir"));
  WriteWholeFile(scene.dir.File("dir/in.txt"), std::string("inside"));
  WriteWholeFile(scene.dir.File("list"), std::string("with space\n\ndir\n"));
  WriteWholeFile(scene.dir.File("list0"), std::string("with space\0dir\0", 15));
  const struct {
    const char* command;
  } cases[] = {
      {"$KELTO pack -q x.qzr a.txt --files-from list"},
      {"$KELTO pack -q --null --files-from list0 x.qzr a.txt"},
      {"$KELTO pack -q --files-from - x.qzr a.txt < list"},
      {"printf \"with space\\0dir\\0\" | $KELTO pack -q --null --files-from - x.qzr a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove(scene.dir.File("x.qzr"));
    KeltoResult run = scene.Shell(c.command);
    ASSERT_EQ(run.status, 0) << run.err;
    KeltoResult list = scene.Run({"list", "--machine", "x.qzr"});
    std::vector<std::string> paths;
    for (std::size_t at = 0; at < list.out.size();) {
      const std::size_t end = list.out.find('\n', at);
      const std::string line = list.out.substr(at, end - at);
      std::size_t field = 0, start = 0;
      for (int i = 0; i < 4; ++i) start = line.find('\t', start) + 1;
      field = line.find('\t', start);
      paths.push_back(line.substr(start, field - start));
      at = end + 1;
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "with space", "dir/in.txt"}));
  }
  KeltoResult none = scene.Shell("$KELTO pack x.qzr --files-from /dev/null");
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "kelto: pack: /dev/null names no file\n");
  KeltoResult missing = scene.Run({"pack", "x.qzr", "--files-from", "nowhere"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("kelto: nowhere: ", 0), 0u) << missing.err;
}

// Standard input (the FILE operand "-") packs beside a list's names and a folder: a "-" in the
// list is the file of that name, and the folder's files keep their paths.
TEST(Trees, StandardInputPacksBesideAListAndAFolder) {
  KELTO_POSIX_ONLY("a pipe from a POSIX shell");
  KeltoScene scene;
  WriteWholeFile(scene.dir.File("-"), std::string("the file named -"));
  fs::create_directories(scene.dir.File("dir"));
  WriteWholeFile(scene.dir.File("dir/in.txt"), std::string("inside"));
  WriteWholeFile(scene.dir.File("list"), std::string("-\n"));
  KeltoResult run = scene.Shell("printf piped | $KELTO pack -v x.qzr - dir --files-from list");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.rfind("packed standard input\npacked dir/in.txt\npacked ./-\nwrote x.qzr: 3 files, ", 0), 0u)
      << run.err;
  KeltoResult list = scene.Run({"list", "--machine", "x.qzr"});
  EXPECT_NE(list.out.find("\tstdin\tstdin\t"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\tin.txt\tdir/in.txt\t"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\t-\t-\t"), std::string::npos) << list.out;
  EXPECT_EQ(scene.Run({"extract", "-c", "x.qzr", "stdin"}).out, "piped");
  EXPECT_EQ(scene.Run({"extract", "-c", "x.qzr", "-"}).out, "the file named -");
}

// A FIFO named as an operand is read like a file once its writer comes, however late; one
// below a folder is skipped, as a link is, each with a warning and status 0.
TEST(Trees, AFifoOperandWaitsForItsWriterAndOneBelowAFolderIsSkipped) {
  KELTO_POSIX_ONLY("FIFOs and symbolic links");
  KeltoScene scene;
  ASSERT_EQ(mkfifo(scene.dir.File("fifo").c_str(), 0600), 0);
  fs::create_directories(scene.dir.File("tree"));
  WriteWholeFile(scene.dir.File("tree/a.txt"), std::string("a"));
  ASSERT_EQ(mkfifo(scene.dir.File("tree/pipe").c_str(), 0600), 0);
  fs::create_symlink("a.txt", scene.dir.File("tree/link"));
  KeltoResult run = scene.Shell("(sleep 0.3; echo late > fifo) & $KELTO pack x.qzr fifo tree; wait");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "kelto: warning: tree/link: a symbolic link, skipped\n"
                     "kelto: warning: tree/pipe: a FIFO, skipped\n");
  KeltoResult data = scene.Run({"extract", "-c", "x.qzr", "fifo"});
  EXPECT_EQ(data.out, "late\n");
}

// list shows paths and the record's folders; -v the mode and time as tar -tv does (in the
// local time zone); --machine the path, the time in nanoseconds and the mode in octal.
TEST(Trees, ListShowsPathsModesAndTimes) {
  KELTO_POSIX_ONLY("the set-user-id bit and nanosecond times, which Windows files cannot hold");
  KeltoScene scene;
  fs::create_directories(scene.dir.File("t/empty"));
  WriteWholeFile(scene.dir.File("t/run.sh"), std::string("#!/bin/sh\n"));
  ASSERT_EQ(chmod(scene.dir.File("t/run.sh").c_str(), 04755), 0);
  SetTime(scene.dir.File("t/run.sh"), 1700000000123456789LL);
  ASSERT_EQ(scene.Run({"pack", "-q", "x.qzr", "t"}).status, 0);
  KeltoResult verbose = RunKelto(KeltoCall{{"list", "-v", "x.qzr"}, scene.dir.path(), "", {"TZ=UTC"}});
  EXPECT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_NE(verbose.out.find("-rwsr-xr-x  2023-11-14 22:13  "), std::string::npos) << verbose.out;
  EXPECT_NE(verbose.out.find("  t/run.sh\n"), std::string::npos) << verbose.out;
  EXPECT_NE(verbose.out.find("  t/empty/\n"), std::string::npos) << verbose.out;
  EXPECT_NE(verbose.out.find("1 file, 1 folder\n"), std::string::npos) << verbose.out;
  KeltoResult machine = scene.Run({"list", "--machine", "x.qzr"});
  EXPECT_NE(machine.out.find("\trun.sh\tt/run.sh\t1700000000123456789\t4755\n"), std::string::npos) << machine.out;
  EXPECT_NE(machine.out.find("-\t-\t-\t\tt/empty/\t\t\n"), std::string::npos) << machine.out;
  // The set-user-id bit is listed, never restored.
  ASSERT_EQ(scene.Run({"extract", "-q", "x.qzr", "-d", "out"}).status, 0);
  struct stat st;
  ASSERT_EQ(stat(scene.dir.File("out/t/run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// An archive whose writer stopped before it stored its count (count 0): extract restores
// nothing and says it is damaged; with --salvage it restores every whole entry with its path
// and says so, with status 3 all the same; test --salvage checks them.
TEST(Trees, SalvageRestoresTheEntriesOfAnArchiveWithCount0) {
  KeltoScene scene;
  MakeSampleTree(scene.dir.path());
  ASSERT_EQ(scene.Run({"pack", "-q", "a.qzr", "src"}).status, 0);
  Bytes archive = ReadWholeFile(scene.dir.File("a.qzr"));
  std::fill(archive.begin(), archive.begin() + 4, 0);
  WriteWholeFile(scene.dir.File("a.qzr"), archive);
  KeltoResult plain = scene.Run({"extract", "a.qzr", "-d", "plain"});
  EXPECT_EQ(plain.status, 3);
  EXPECT_EQ(ListFolder(scene.dir.File("plain")), std::vector<std::string>{});
  KeltoResult salvaged = scene.Run({"extract", "--salvage", "a.qzr", "-d", "saved"});
  EXPECT_EQ(salvaged.status, 3);
  EXPECT_NE(salvaged.err.find("the archive records 0 entries, and 7 more follow them"), std::string::npos)
      << salvaged.err;
  EXPECT_EQ(TreeState(scene.dir.File("saved/src")), TreeState(scene.dir.File("src")));
  KeltoResult test = scene.Run({"test", "--salvage", "a.qzr"});
  EXPECT_EQ(test.status, 3);
  // Cut inside the last entry: what it decodes comes back under its name, with a warning.
  archive.resize(archive.size() - 300);
  WriteWholeFile(scene.dir.File("cut.qzr"), archive);
  KeltoResult cut = scene.Run({"extract", "--salvage", "-v", "cut.qzr", "-d", "cut"});
  EXPECT_EQ(cut.status, 3);
  EXPECT_NE(cut.err.find("recovered"), std::string::npos) << cut.err;
  scene.ExpectNoTemporaries("saved");
}

// Two entries of one name in one archive: both come back, the second under a derived name
// that a warning names; the run ends with status 0, without -f and with it.
TEST(Trees, ARepeatedNameIsRestoredUnderADerivedName) {
  for (const char* force : {"-k", "-f"}) {
    SCOPED_TRACE(force);
    KeltoScene scene;
    WriteWholeFile(scene.dir.File("x.qzr"), ArchiveOf(2, {EntryOf("a", StreamOf(ToBytes("first"))),
                                                         EntryOf("a", StreamOf(ToBytes("second")))}));
    KeltoResult run = scene.Run({"extract", "-v", force, "x.qzr", "-d", "out"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "restored out/a\nrestored out/a~2\n"
              "kelto: warning: x.qzr: entry 2 \"a\": an earlier entry went to out/a; restored as out/a~2\n"
              "restored 2 files (11 bytes) into out\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadWholeFile(scene.dir.File("out/a")), ToBytes("first"));
    EXPECT_EQ(ReadWholeFile(scene.dir.File("out/a~2")), ToBytes("second"));
  }
}

// Entries whose data did not compress are named in one warning.
TEST(Trees, EntriesThatGrewAreNamedInOneWarning) {
  KeltoScene scene;
  WriteWholeFile(scene.dir.File("r1"), RandomBytes(5000, 31));
  WriteWholeFile(scene.dir.File("r2"), RandomBytes(5000, 32));
  WriteWholeFile(scene.dir.File("text"), SkewedBytes(5000, 33));
  KeltoResult run = scene.Run({"pack", "x.qzr", "r1", "text", "r2"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "kelto: warning: r1, r2: their streams are larger than the data (data that does not "
                     "compress grows by up to 12.5 %, and the format has no stored mode)\n");
}

}  // namespace kelto_test
