// CliTest.cpp - the command line of kelto: verbs, options on either side of the verb, "--",
// help and version, and the usage errors that must stop a run before it writes anything.
#include <gtest/gtest.h>

#include <regex>

#include "KeltoRun.h"
#include "ZipTestSupport.h"

namespace kelto_test {

// An option by itself is no verb, so the run with just -q must end the same way as the run without
// arguments: status 2, the usage on standard error, and nothing on standard output, where a pipe
// could take it for data.
TEST(Cli, NoVerbPrintsAShortUsageAndExits2) {
  TempDir dir;
  // The first element spells out its type because the list's element type is deduced from it; a
  // bare {"-q"} has none to offer.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-q"}}) {
    SCOPED_TRACE(Label(args));
    KeltoResult run = RunKeltoIn(dir.path(), args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("usage: kelto pack ARCHIVE FILE..."), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("kelto --help"), std::string::npos);
  }
}

TEST(Cli, VersionFromEitherOptionWithOrWithoutAVerb) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"-V"}, {"pack", "-V"}, {"--version", "extract"}}) {
    SCOPED_TRACE(Label(args));
    KeltoResult run = RunKeltoIn(dir.path(), args);
    EXPECT_EQ(run.status, 0);
    // regex_match must cover the whole output, so a second line or a missing final newline fails
    // the test; regex_search would let both through.
    EXPECT_TRUE(std::regex_match(run.out, std::regex("kelto [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

// Every option name the verbs agree on, in every verb's help, which the parser itself fills.
TEST(Cli, EachVerbsHelpListsItsOptionsAndExamples) {
  TempDir dir;
  const struct {
    const char* verb;
    // Each entry is looked up as a plain substring, so a short form such as "-v" is also satisfied
    // by "-v, --verbose". The order of the options in the help is not checked.
    std::vector<const char*> options;
  } verbs[] = {
      {"pack",
       {"-f, --force", "-1, --fast", "-9, --best", "-T, --threads N", "-v, --verbose", "-q, --quiet",
        "--progress", "--no-progress", "--names CHARSET", "--no-sync"}},
      {"extract",
       {"-d, --directory DIR", "-f, --force", "-k, --keep", "-c, --stdout", "-T, --threads N", "-v", "-q",
        "--progress", "--names CHARSET", "--no-sync"}},
      {"list", {"--machine", "--names CHARSET", "-q"}},
      {"test", {"-T, --threads N", "-v", "-q", "--progress", "--names CHARSET"}},
      {"encode",
       {"-z, --codec CODEC", "-1, --fast", "-9, --best", "-o, --output OUT", "--append", "-f, --force"}},
      {"decode", {"-o, --output OUT", "--stream N", "-f, --force"}},
      {"info", {}},
  };
  for (const auto& verb : verbs) {
    SCOPED_TRACE(verb.verb);
    KeltoResult run = RunKeltoIn(dir.path(), {verb.verb, "--help"});
    EXPECT_EQ(run.status, 0);
    // rfind with position 0 can match just at the start, which makes this a prefix test. The other
    // checks use find, as their texts may stand anywhere in the help.
    EXPECT_EQ(run.out.rfind(std::string("Usage: kelto ") + verb.verb, 0), 0u) << run.out;
    EXPECT_NE(run.out.find("Examples:\n  kelto " + std::string(verb.verb)), std::string::npos);
    EXPECT_NE(run.out.find("Exit status: 0 success; 1 "), std::string::npos);
    for (const char* option : verb.options) EXPECT_NE(run.out.find(option), std::string::npos) << option;
    // -h before the verb asks for the same text.
    EXPECT_EQ(RunKeltoIn(dir.path(), {"-h", verb.verb}).out, run.out);
  }
}

// The same limits must appear in two texts, the program's help and that of the test verb, so a
// change to one must keep the other in step.
TEST(Cli, HelpStatesTheFormatsLimits) {
  TempDir dir;
  KeltoResult program = RunKeltoIn(dir.path(), {"--help"});
  KeltoResult test = RunKeltoIn(dir.path(), {"test", "--help"});
  for (const KeltoResult* run : {&program, &test}) {
    EXPECT_EQ(run->status, 0);
    for (const char* limit :
         {"no checksum", "no links, devices or", "no stored mode", "stored as bytes", "32-bit", "4 GiB"})
      EXPECT_NE(run->out.find(limit), std::string::npos) << limit;
    EXPECT_NE(run->out.find("130, 143, 129"), std::string::npos);
  }
  // Just the test verb's help has to carry this warning, as a passing test is where a reader might
  // otherwise conclude too much.
  EXPECT_NE(test.out.find("a flipped bit inside compressed data can go unnoticed"), std::string::npos)
      << test.out;
}

// Each row is wrong before any file is touched: status 2, one line naming the problem.
TEST(Cli, UsageErrorsStopBeforeAnythingIsWritten) {
  TempDir dir;
  WriteWholeFile(dir.File("a.txt"), std::string("a"));
  const struct {
    std::vector<std::string> args;
    // A prefix of the message. Rows that end after the verb, such as "kelto: pack: ", leave the
    // rest of the wording open, and the line count below still holds them to a single line.
    const char* error;
  } cases[] = {
      {{"frobnicate", "x"}, "kelto: no verb \"frobnicate\"; the verbs are pack, extract, list"},
      {{"pack", "x"}, "kelto: pack: missing FILE operand"},
      {{"pack", "-1", "-9", "x", "a.txt"}, "kelto: pack: --fast and --best exclude each other"},
      {{"pack", "--bogus", "x", "a.txt"}, "kelto: pack: "},
      {{"pack", "--progress=yes", "x", "a.txt"}, "kelto: pack: "},
      {{"pack", "-T", "-1", "x", "a.txt"}, "kelto: pack: "},
      {{"pack", "--names=no-such-charset", "x", "a.txt"}, "kelto: --names=no-such-charset: no conversion"},
      {{"pack", "--classic", "--fast", "x", "a.txt"}, "kelto: pack: --classic and --fast exclude each other"},
      {{"pack", "-9", "--classic", "x", "a.txt"}, "kelto: pack: --classic and --best exclude each other"},
      {{"pack", "--null", "x", "a.txt"}, "kelto: pack: --null needs --files-from"},
      {{"pack", "--files-from"}, "kelto: pack: "},
      {{"pack", "--files-from", "-", "x", "-"}, "kelto: pack: --files-from - and FILE - both read standard input"},
      {{"encode", "--classic", "-1", "a.txt", "-o", "a.s"}, "kelto: encode: --classic and --fast exclude each other"},
      {{"extract", "-d", "out"}, "kelto: extract: -d needs an ARCHIVE operand"},
      {{"extract", "x.qzr", "-f", "-k"}, "kelto: extract: -f and -k exclude each other"},
      {{"extract", "x.qzr", "-c", "-d", "out"}, "kelto: extract: -c and -d exclude each other"},
      {{"list"}, "kelto: list: missing ARCHIVE operand"},
      {{"list", "x.qzr", "y.qzr"}, "kelto: list: one ARCHIVE at a time"},
      {{"list", "-f", "x.qzr"}, "kelto: list: "},
      {{"test"}, "kelto: test: missing ARCHIVE operand"},
      {{"encode"}, "kelto: encode: missing IN operand"},
      {{"encode", "a.txt", "b.txt"}, "kelto: encode: one IN at a time"},
      {{"encode", "-z", "zip", "a.txt", "-o", "a.s"}, "kelto: encode: "},
      {{"encode", "-z", "lzw", "-9", "a.txt", "-o", "a.s"},
       "kelto: encode: --fast and --best are levels of the lzss"},
      {{"encode", "--append", "a.txt"}, "kelto: encode: --append needs -o OUT, a file"},
      {{"encode", "--append", "a.txt", "-o", "-"}, "kelto: encode: --append needs -o OUT, a file"},
      {{"decode", "--stream", "-1", "a.txt", "-o", "a.out"}, "kelto: decode: "},
      {{"decode"}, "kelto: decode: missing IN operand"},
      {{"info"}, "kelto: info: missing FILE operand"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Label(c.args));
    KeltoResult run = RunKeltoIn(dir.path(), c.args);
    // Status 2 sets a wrong command line apart from a run that was understood but failed, which
    // ends with 1 in the tests of failed writes.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    // The rows share one folder, because none may add to it. An x.qzr, a.s or out left by one row
    // would fail that row and the ones after it.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"a.txt"});
  }
}

// Options may stand before the verb, after it, between operands, or clustered; an option that
// takes a value takes it before the verb too (else "raw" or "out" would be taken for the verb).
TEST(Cli, OptionsOnEitherSideOfTheVerb) {
  // The rows differ in where the options stand, but each must be read as the archive x and the one
  // file a.txt. In "-qf" two options share a dash, and in "-T2" the value is attached to its
  // option.
  const std::vector<std::vector<std::string>> packs = {
      {"-q", "pack", "x", "a.txt"},
      {"pack", "-q", "x", "a.txt"},
      {"pack", "x", "-q", "a.txt"},
      {"pack", "x", "a.txt", "-q"},
      {"-qf", "pack", "x", "a.txt"},
      {"--names", "raw", "-q", "pack", "x", "a.txt"},
      {"-T", "2", "pack", "-q", "x", "a.txt"},
      {"-T2", "--quiet", "pack", "x", "a.txt"},
  };
  for (const auto& args : packs) {
    SCOPED_TRACE(Label(args));
    // A new folder for each row, since most rows lack -f and pack would refuse an x.qzr left by
    // the row before.
    TempDir dir;
    WriteWholeFile(dir.File("a.txt"), std::string("some text"));
    KeltoResult run = RunKeltoIn(dir.path(), args);
    EXPECT_EQ(run.status, 0) << run.err;
    // Joining the two outputs checks in one step that both are empty.
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_TRUE(FileExists(dir.File("x.qzr")));

    // Here -d and its value come before the verb as well. Getting the text back shows that the
    // row's operands were read as intended, beyond pack having ended with 0.
    KeltoResult extract = RunKeltoIn(dir.path(), {"-d", "out", "-q", "extract", "x.qzr"});
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(ReadWholeFile(dir.File("out/a.txt")), ToBytes("some text"));
  }
}

// After "--" every argument is an operand, also when operands came before it.
TEST(Cli, DoubleDashEndsTheOptions) {
  TempDir dir;
  WriteWholeFile(dir.File("a.txt"), std::string("a"));
  // The name starts like the option -v, so it can reach the verbs as an operand only behind "--".
  WriteWholeFile(dir.File("-v.txt"), std::string("dash"));
  KeltoResult run = RunKeltoIn(dir.path(), {"pack", "-q", "x", "a.txt", "--", "-v.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Here "--" comes before the first operand, so the archive name y is read after it too.
  KeltoResult first = RunKeltoIn(dir.path(), {"pack", "-q", "--", "y", "-v.txt"});
  EXPECT_EQ(first.status, 0) << first.err;

  // After "--" the name -v.txt has to select a member. Were it read as an option, no member would
  // be named.
  KeltoResult extract = RunKeltoIn(dir.path(), {"extract", "-q", "-d", "out", "--", "x.qzr", "-v.txt"});
  EXPECT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(ReadWholeFile(dir.File("out/-v.txt")), ToBytes("dash"));
  // The archive holds a.txt as well, so its absence shows that the operand really narrowed the
  // extraction.
  EXPECT_FALSE(FileExists(dir.File("out/a.txt")));
}

// A terminal gets no archive or stream bytes, and gets the progress line that a file or pipe
// gets only on request. `script` gives the run a terminal.
TEST(Cli, TerminalsGetProgressButNoBinaryData) {
  KELTO_POSIX_ONLY("a terminal (script) for the program");
  TempDir dir;
  // The size fixes the figures expected below: 3 << 20 bytes are 3.0 MiB, so the line drawn at 1.0
  // MiB says 33%.
  WriteWholeFile(dir.File("a.txt"), SkewedBytes(3 << 20, 2));
  const auto onTerminal = [&](const std::string& command) {
    // With -q script adds no messages of its own, -e passes on the command's exit status, and its
    // log goes to /dev/null. The terminal merges both output streams, so the program's errors are
    // looked for in out, not in err.
    return RunShell(dir.path(), "script -qec \"$KELTO " + command + "\" /dev/null");
  };
  KeltoResult pack = onTerminal("pack - a.txt");
  EXPECT_NE(pack.out.find("kelto: pack: will not write an archive to a terminal"), std::string::npos)
      << pack.out;
  KeltoResult encode = onTerminal("encode a.txt");
  EXPECT_NE(encode.out.find("kelto: encode: will not write a stream file to a terminal"), std::string::npos);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"a.txt"});

  // The leading \r is part of the expected text: the line is redrawn in place from the first
  // column. Each run that encodes has its own output, s1 to s4, so none has to replace an earlier
  // one.
  KeltoResult shown = onTerminal("encode a.txt -o s1");
  EXPECT_NE(shown.out.find("\r1.0 MiB of 3.0 MiB, 33%"), std::string::npos) << shown.out;
  KeltoResult hidden = onTerminal("encode -q --no-progress a.txt -o s2");
  EXPECT_EQ(hidden.out, "");

  KeltoResult plain = RunKeltoIn(dir.path(), {"encode", "-q", "a.txt", "-o", "s3"});
  EXPECT_EQ(plain.err, "");
  // --progress takes effect in spite of -q, while the run before it, with -q alone, printed
  // nothing.
  KeltoResult forced = RunKeltoIn(dir.path(), {"encode", "-q", "--progress", "a.txt", "-o", "s4"});
  EXPECT_NE(forced.err.find("\r1.0 MiB of 3.0 MiB, 33%"), std::string::npos) << forced.err;
}

// The manual page and the completion script are written by hand: every option the parser
// accepts must be in both.
TEST(Cli, TheManualPageAndTheCompletionKnowEveryOption) {
  const std::string host = std::string(KELTO_SOURCE_DIR) + "/host";
  const std::string manual = Text(ReadWholeFile(host + "/kelto.1"));
  const std::string completion = Text(ReadWholeFile(host + "/kelto.bash-completion"));
  TempDir dir;
  for (const char* verb : {"pack", "extract", "list", "test", "encode", "decode", "info"}) {
    SCOPED_TRACE(verb);
    EXPECT_NE(manual.find(std::string(".BI ") + verb), std::string::npos);
    // This is the verb's label in a shell case statement, so the four spaces of indentation in the
    // completion script matter here.
    EXPECT_NE(completion.find(std::string("    ") + verb + ")"), std::string::npos);
    // The help is kept in a named string because the regex iterators below point into it for the
    // whole loop.
    const std::string help = RunKeltoIn(dir.path(), {verb, "--help"}).out;
    // An option counts after a line's two-space indent or after ", ". From "\n  -T, --threads N"
    // the loop takes -T and then --threads; the value name N is left out.
    std::regex option("(?:\n  |, )(--?[A-Za-z0-9][a-z-]*)");
    std::size_t found = 0;
    for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) {
      const std::string name = (*it)[1];
      if (name == "-h" || name == "--help") continue;
      ++found;
      std::string roff;
      // Roff source writes an option's hyphen as \-, so --no-sync is searched for as \-\-no\-sync.
      for (char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_NE(manual.find(roff), std::string::npos) << name;
      // The name must be delimited on both sides, so a longer option that merely starts with it
      // does not count. The "=" allows for options completed together with a value.
      EXPECT_TRUE(std::regex_search(completion, std::regex("[ \"]" + name + "[ =\"]"))) << name;
    }
    // Guards against a loop that checks nothing: if the help's layout changed and the pattern
    // stopped matching, found would be 0 for verbs other than info, and this line would fail.
    EXPECT_EQ(found == 0, std::string(verb) == "info");
  }
}

// A write that fails (here past RLIMIT_FSIZE, as on a full disk) is reported against the file
// the user named, for every output, never against the temporary file it was going to; a
// staged copy for standard output fails in the staging folder ($TMPDIR), which is named.
TEST(Cli, AFailedWriteNamesTheUsersFileNeverATemporaryOne) {
  KELTO_POSIX_ONLY("a file size limit (RLIMIT_FSIZE)");
  // The staging folder is separate from the working folder, so that leftovers can be looked for in
  // each and the messages can tell them apart.
  TempDir dir, tmp;
  WriteWholeFile(dir.File("big"), SkewedBytes(3 << 20, 9));
  // The inputs for decode and extract have to be made before the limit is set, as they are
  // themselves larger than a limited run should manage to write.
  ASSERT_EQ(RunKeltoIn(dir.path(), {"encode", "-q", "big", "-o", "big.lzs"}).status, 0);
  ASSERT_EQ(RunKeltoIn(dir.path(), {"pack", "-q", "big.qzr", "big"}).status, 0);
  const struct {
    std::vector<std::string> args;
    // The last row stops at "kelto: o", so the message may name the folder o or the file inside
    // it, and the reason is left open.
    std::string error;
  } cases[] = {
      {{"pack", "q.qzr", "big"}, "kelto: q.qzr: File too large\n"},
      {{"pack", "-", "big"}, "kelto: " + tmp.path() + ": File too large\n"},
      {{"encode", "big", "-o", "out.s"}, "kelto: out.s: File too large\n"},
      {{"encode", "big"}, "kelto: " + tmp.path() + ": File too large\n"},
      {{"decode", "big.lzs", "-o", "out.d"}, "kelto: out.d: File too large\n"},
      {{"extract", "big.qzr", "-d", "o"}, "kelto: o"},
  };
  // The kelto runs inherit this limit as child processes. Decoding needs 3,145,728 bytes against
  // the 200,000 allowed, so the write fails partway, after a temporary file has been started.
  FileSizeLimit limit(200000);
  for (const auto& c : cases) {
    SCOPED_TRACE(Label(c.args));
    KeltoResult run = RunKelto(KeltoCall{c.args, dir.path(), "", {"TMPDIR=" + tmp.path()}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find(".kelto"), std::string::npos) << run.err;
    // The working folder still holds the inputs, and extract may have made o, so it is searched
    // for temporary names; the staging folder has to be entirely empty.
    EXPECT_EQ(TemporaryNames(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(tmp.List(), std::vector<std::string>{});
  }
}

}  // namespace kelto_test
