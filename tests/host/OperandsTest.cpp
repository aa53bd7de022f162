// OperandsTest.cpp - words of the command line that must never be taken for what their
// spelling suggests: an operand named like a verb, an option -N of a level that does not
// exist, a stream number below 0.
#include <gtest/gtest.h>

#include "KeltoRun.h"
#include "ZipTestSupport.h"

namespace kelto_test {

// Only the first word that is no option names the verb: a file called list, test or info
// (as a shell's * hands them over) is packed like any other, and an entry so named is
// extracted.
TEST(Operands, AnOperandSpelledLikeAVerbIsAnOperand) {
  const std::vector<std::string> verbs = {"list", "test", "info", "pack", "extract", "encode", "decode"};
  KeltoScene scene;
  std::vector<std::string> pack = {"pack", "-q", "x.qzr", "a.txt"};
  for (const std::string& verb : verbs) {
    WriteWholeFile(scene.dir.File(verb), "the file " + verb);
    pack.push_back(verb);
  }
  WriteWholeFile(scene.dir.File("a.txt"), std::string("a"));
  KeltoResult packed = scene.Run(pack);
  ASSERT_EQ(packed.status, 0) << packed.err;
  KeltoResult listed = scene.Run({"list", "--machine", "x.qzr"});
  EXPECT_EQ(Lines(listed.out), verbs.size() + 1) << listed.out;
  // Each as its name and as its path.
  for (const std::string& verb : verbs)
    EXPECT_NE(listed.out.find("\t" + verb + "\t" + verb + "\t"), std::string::npos) << verb;

  KeltoResult extracted = scene.Run({"extract", "-q", "-d", "out", "x.qzr", "test", "list"});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(ListFolder(scene.dir.File("out")), (std::vector<std::string>{"list", "test"}));
  EXPECT_EQ(ReadWholeFile(scene.dir.File("out/list")), ToBytes("the file list"));
}

// -1 and -9 are the levels; -0 and -2 to -8 (gzip's habits) are refused with status 2
// before anything is written, never taken for the archive's name.
TEST(Operands, ALevelOptionThatNamesNoLevelIsRefusedNeverAnArchive) {
  const std::vector<std::vector<std::string>> refused = {
      {"pack", "-6", "-f", "notes.qzr", "a.txt"}, {"pack", "-0", "notes.qzr", "a.txt"},
      {"pack", "-2", "notes.qzr", "a.txt"},       {"pack", "notes.qzr", "a.txt", "-8"},
      {"-5", "pack", "notes.qzr", "a.txt"},       {"pack", "-6f", "notes.qzr", "a.txt"},
      {"pack", "-q3", "notes.qzr", "a.txt"},      {"encode", "-7", "a.txt", "-o", "a.lzs"},
      {"pack", "-16", "notes.qzr", "a.txt"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(Label(args));
    TempDir dir;
    WriteWholeFile(dir.File("a.txt"), std::string("some text"));
    KeltoResult run = RunKeltoIn(dir.path(), args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("names no level; the LZSS encoder levels are -1 (--fast) and -9 (--best)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"a.txt"});
  }
  // The two levels keep their meaning, and a value of -T that is a digit is no level.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"pack", "-1", "-q", "n1", "a.txt"},
                                               {"pack", "-9", "-q", "n9", "a.txt"},
                                               {"pack", "-qT2", "n2", "a.txt"},
                                               {"pack", "-q", "-T", "6", "n6", "a.txt"}}) {
    SCOPED_TRACE(Label(args));
    TempDir dir;
    WriteWholeFile(dir.File("a.txt"), std::string("some text"));
    KeltoResult run = RunKeltoIn(dir.path(), args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.txt", args[args.size() - 2] + ".qzr"}));
  }
}

// A stream number is refused in words the user can act on, not as a range of doubles.
TEST(Operands, AStreamNumberBelowZeroIsRefusedInWords) {
  TempDir dir;
  const struct {
    const char* value;
    const char* error;
  } cases[] = {
      {"-1", "kelto: decode: --stream: N must be 0 or more (see kelto decode --help)\n"},
      {"-20", "kelto: decode: --stream: N must be 0 or more (see kelto decode --help)\n"},
      {"two", "kelto: decode: --stream: N must be a number, 0 or more (see kelto decode --help)\n"},
      {"4294967296", "kelto: decode: --stream: N must be at most 2147483647 (see kelto decode --help)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    KeltoResult run = RunKeltoIn(dir.path(), {"decode", "--stream", c.value, "in.lzs"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.error);
  }
}

}  // namespace kelto_test
