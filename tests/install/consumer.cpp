// consumer.cpp - a program built against an installed Kelto as a user's would be, through the
// CMake package or through pkg-config: catches a tree whose headers, libraries, exports or
// version do not fit together. Usage: consumer FOLDER (a writable folder for its files).
//
// The build defines KELTO_PACKAGE_VERSION (the version the CMake package or the .pc file
// names) and KELTO_ZIP_LIBRARY (the installed libkeltozip.so.1, as that package locates it),
// or KELTO_STATIC when it links the static libraries, which no host loads with dlopen.
#include <dlfcn.h>
#include <kelto/Buffer.h>
#include <kelto/Iostream.h>
#include <kelto/KeltoCompress.h>
#include <kelto/KeltoZip.h>
#include <kelto/Version.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

int g_nFailures = 0;

void Fail(const std::string& strWhat) {
  std::fprintf(stderr, "consumer: %s\n", strWhat.c_str());
  ++g_nFailures;
}

// Text with repeats, then bytes of every value: work for each codec, over several buffers.
std::vector<char> MakeSample() {
  std::vector<char> sample;
  const std::string strLine = "installed streams behave like files; ";
  for (int i = 0; i < 2000; ++i) sample.insert(sample.end(), strLine.begin(), strLine.end());
  unsigned nSeed = 12345;
  for (int i = 0; i < 30000; ++i) {
    nSeed = nSeed * 1103515245u + 12345u;
    sample.push_back(static_cast<char>(nSeed >> 16));
  }
  return sample;
}

std::vector<char> ReadWholeFile(const std::string& strPath) {
  std::ifstream in(strPath, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each stream kind writes the sample in uneven pieces, and the factory picks the reader
// from the file: the same bytes must come back, behind the codec's magic.
void CheckStreams(const std::string& strFolder) {
  struct CStreamKind {
    const char* pszName;
    int nType;
  };
  const CStreamKind kinds[] = {{"huffman", kelto::TypeIndexOf(kelto::Codec::huffman)},
                               {"lzss", kelto::TypeIndexOf(kelto::Codec::lzss)},
                               {"lzw", kelto::TypeIndexOf(kelto::Codec::lzw)},
                               {"pass-through", kelto::TypeIndexOf(kelto::Codec::none)}};
  std::vector<char> sample = MakeSample();
  for (const CStreamKind& kind : kinds) {
    const std::string strPath = strFolder + "/stream-" + kind.pszName;
    const std::string strWhat = std::string(kind.pszName) + " stream: ";
    {
      std::unique_ptr<CCompressedFile> pOut(CCompressedFile::MakeNewFile(nullptr, kind.nType));
      if (!pOut || !pOut->Open(strPath.c_str(), kelto::FlagsOf(kelto::OpenMode::create))) {
        Fail(strWhat + "cannot create " + strPath);
        continue;
      }
      for (size_t nDone = 0; nDone < sample.size();) {
        const size_t nPiece = std::min<size_t>(7001, sample.size() - nDone);
        pOut->Write(sample.data() + nDone, static_cast<UINT>(nPiece));
        nDone += nPiece;
      }
      pOut->Close();
    }
    if (CCompressedFile::FileType(strPath.c_str()) != kind.nType)
      Fail(strWhat + "the file names another type");
    const std::vector<char> file = ReadWholeFile(strPath);
    // One call in memory writes the very bytes the class wrote to the file.
    const std::vector<unsigned char> buffer =
        kelto::EncodeBuffer(kelto::CodecOfType(kind.nType), sample.data(), sample.size());
    if (buffer.size() != file.size() || std::memcmp(buffer.data(), file.data(), file.size()) != 0)
      Fail(strWhat + "EncodeBuffer wrote other bytes than the class");
    const std::vector<unsigned char> decoded = kelto::DecodeBuffer(buffer.data(), buffer.size());
    if (decoded.size() != sample.size() || std::memcmp(decoded.data(), sample.data(), sample.size()) != 0)
      Fail(strWhat + "DecodeBuffer did not give the sample back");
    if (kind.nType != kelto::TypeIndexOf(kelto::Codec::none) &&
        (file.size() < kelto::kStreamHeaderSize ||
         std::memcmp(file.data(), kelto::kStreamMagic[kind.nType], kelto::kStreamMagicSize) != 0)) {
      Fail(strWhat + "the file does not start with the codec's magic");
    }

    std::unique_ptr<CCompressedFile> pIn(CCompressedFile::MakeNewFile(strPath.c_str(), 99));
    if (!pIn || !pIn->Open(strPath.c_str(), kelto::FlagsOf(kelto::OpenMode::read))) {
      Fail(strWhat + "cannot open " + strPath + " for reading");
      continue;
    }
    if (pIn->GetLength() != sample.size()) Fail(strWhat + "GetLength is not the length written");
    // Room for one piece more than was written: a stream that delivers too much shows it.
    const UINT nPiece = 5003;
    std::vector<char> back(sample.size() + nPiece);
    size_t nGot = 0;
    while (nGot <= sample.size()) {
      const UINT nRead = pIn->Read(back.data() + nGot, nPiece);
      if (nRead == 0) break;
      nGot += nRead;
    }
    pIn->Close();
    if (nGot != sample.size() || std::memcmp(back.data(), sample.data(), sample.size()) != 0) {
      Fail(strWhat + "read " + std::to_string(nGot) + " bytes, not the " + std::to_string(sample.size()) +
           " written");
    }
    if (pIn->IsDamaged()) Fail(strWhat + "reported damage");
    std::remove(strPath.c_str());
  }
}

// A stream cut short is damage: DecodeBuffer throws DamagedStream, saying where it stopped.
void CheckCutStream() {
  const std::vector<char> sample = MakeSample();
  const std::vector<unsigned char> stream = kelto::EncodeBuffer(kelto::Codec::lzss, sample.data(), sample.size());
  const std::size_t nCut = stream.size() / 2;
  try {
    (void)kelto::DecodeBuffer(stream.data(), nCut);
    Fail("a cut stream decoded as whole");
  } catch (const kelto::DamagedStream& e) {
    if (e.GetOffset() != nCut || e.GetDelivered() >= sample.size())
      Fail(std::string("DamagedStream says ") + e.what());
  }
}

// Lines through kelto::ofstream come back with std::getline from kelto::ifstream, and a
// stream file in a std::istringstream decodes through kelto::istream.
void CheckCppStreams(const std::string& strFolder) {
  const std::string strPath = strFolder + "/lines.lzs";
  std::vector<std::string> lines;
  for (int i = 0; i < 5000; ++i) lines.push_back("line " + std::to_string(i) + " of the installed streams");
  {
    kelto::ofstream out(strPath.c_str(), kelto::Codec::lzss, kelto::Level::fast);
    for (const std::string& strLine : lines) out << strLine << '\n';
    out.close();
    if (!out) Fail("kelto::ofstream failed");
  }
  kelto::ifstream in(strPath.c_str());
  std::vector<std::string> back;
  for (std::string strLine; std::getline(in, strLine);) back.push_back(strLine);
  if (back != lines || in.bad()) Fail("kelto::ifstream gave other lines back");

  const std::vector<char> file = ReadWholeFile(strPath);
  std::istringstream source(std::string(file.begin(), file.end()));
  kelto::istream decoded(source);
  std::ostringstream text;
  text << decoded.rdbuf();
  std::string strExpected;
  for (const std::string& strLine : lines) strExpected += strLine + "\n";
  if (text.str() != strExpected) Fail("kelto::istream decoded other bytes");
  std::remove(strPath.c_str());
}

// Handles from kelto::OpenStream move into a container; a failure throws CFileException.
void CheckHandles(const std::string& strFolder) {
  std::vector<std::unique_ptr<CCompressedFile>> streams;
  const std::string strText = "a const string goes in without a cast";
  for (kelto::Codec codec : {kelto::Codec::huffman, kelto::Codec::lzss, kelto::Codec::lzw}) {
    const std::string strPath = strFolder + "/handle-" + std::to_string(kelto::TypeIndexOf(codec));
    streams.push_back(kelto::OpenStream(strPath.c_str(), codec, kelto::OpenMode::create));
    streams.back()->Write(strText.data(), static_cast<UINT>(strText.size()));
  }
  for (auto& pStream : streams) {
    const CCompressedFile& view = *pStream;
    if (view.GetLength() != strText.size()) Fail("a handle counts another length");
    pStream->Close();
    std::unique_ptr<CCompressedFile> pIn = kelto::OpenStreamForReading(pStream->m_szPath.c_str());
    char back[64] = {};
    if (pIn->Read(back, sizeof back) != strText.size() || strText != back) Fail("a handle read other bytes");
    pIn->Close();
    std::remove(pStream->m_szPath.c_str());
  }
  try {
    (void)kelto::OpenStreamForReading((strFolder + "/no-such-stream").c_str());
    Fail("OpenStreamForReading opened a missing file");
  } catch (const CFileException& e) {
    if (e.m_cause != CFileException::fileNotFound) Fail(std::string("OpenStreamForReading: ") + e.what());
  }
}

// The header, the library and the package that found them name one version.
void CheckVersion() {
  char szFromParts[32];
  std::snprintf(szFromParts, sizeof szFromParts, "%d.%d.%d", KELTO_VERSION_MAJOR, KELTO_VERSION_MINOR,
                KELTO_VERSION_PATCH);
  if (std::strcmp(szFromParts, KELTO_VERSION_STRING) != 0)
    Fail("Version.h: the parts do not make the string");
  if (std::strcmp(KeltoVersion(), KELTO_VERSION_STRING) != 0) {
    Fail(std::string("KeltoVersion() is ") + KeltoVersion() + ", the header " KELTO_VERSION_STRING);
  }
  if (std::strcmp(KELTO_PACKAGE_VERSION, KELTO_VERSION_STRING) != 0) {
    Fail("the package names version " KELTO_PACKAGE_VERSION ", the header " KELTO_VERSION_STRING);
  }
}

// The archive library links and runs: the naming rule of the compress command.
void CheckArchiveNaming() {
  const std::string strArchive = KeltoArchivePathFor("letters/notes.txt", "txt");
  if (strArchive != "letters/notes.qzr") Fail("KeltoArchivePathFor gave " + strArchive);
}

// The jobs through the installed library: two files packed with KeltoPackArchive, on two
// threads and with progress, come back from KeltoListArchive in order, under their bare
// names, with their lengths; the progress saw both entries.
void CheckArchiveJobs(const std::string& strFolder) {
  const std::vector<char> sample = MakeSample();
  const std::string strNotes = "notes in a file\n";
  const std::string strBig = strFolder + "/sample.bin";
  const std::string strSmall = strFolder + "/notes.txt";
  std::ofstream(strBig, std::ios::binary).write(sample.data(), static_cast<std::streamsize>(sample.size()));
  std::ofstream(strSmall, std::ios::binary) << strNotes;

  const std::string strArchive = strFolder + "/jobs.qzr";
  CPackJobOptions options;
  options.nThreads = 2;
  DWORD nEntriesSeen = 0;
  options.progress = [&nEntriesSeen](const CJobProgress& progress) {
    nEntriesSeen = progress.nEntriesDone;
    return true;
  };
  std::vector<CEntryInfo> entries;
  CExtractReport report;
  try {
    CPackReport packed;
    KeltoPackArchive({strBig, strSmall}, strArchive, options, &packed);
    if (packed.strArchivePath != strArchive || packed.nEntries != 2)
      Fail("KeltoPackArchive reported " + std::to_string(packed.nEntries) + " entries in " +
           packed.strArchivePath);
    if (nEntriesSeen != 2)
      Fail("the pack job's progress saw " + std::to_string(nEntriesSeen) + " of 2 entries");
    KeltoListArchive({strArchive, -1}, &entries, &report);
  } catch (const CFileException& e) {
    Fail(std::string("archive jobs: ") + e.what());
    return;
  }
  const struct {
    const char* pszName;
    size_t nLength;
  } expected[] = {{"sample.bin", sample.size()}, {"notes.txt", strNotes.size()}};
  if (entries.size() != 2) {
    Fail("KeltoListArchive listed " + std::to_string(entries.size()) + " entries, not 2");
    return;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].strName != expected[i].pszName || entries[i].dwLength != expected[i].nLength ||
        !entries[i].bHeader)
      Fail("KeltoListArchive: entry " + std::to_string(i) + " is " + entries[i].strName + " of " +
           std::to_string(entries[i].dwLength) + " bytes");
  }
  if (report.IsDamaged() || report.nEntryCount != 2)
    Fail("KeltoListArchive reported damage or another count");
  std::remove(strArchive.c_str());
  std::remove(strBig.c_str());
  std::remove(strSmall.c_str());
}

// Whether the stream file at strPath reads back as sample through the class its magic names.
bool ReadsBackAs(const std::string& strPath, const std::vector<char>& sample) {
  std::unique_ptr<CCompressedFile> in(CCompressedFile::MakeNewFile(strPath.c_str(), kelto::TypeIndexOf(kelto::Codec::none)));
  if (!in || !in->Open(strPath.c_str(), kelto::FlagsOf(kelto::OpenMode::read))) return false;
  std::vector<char> back(sample.size() + 1);
  const UINT nGot = in->Read(back.data(), static_cast<UINT>(back.size()));
  const bool bWhole = !in->IsDamaged() && nGot == sample.size() && std::equal(sample.begin(), sample.end(), back.begin());
  in->Close();
  return bWhole;
}

// A writing stream of codec nType (for LZSS, at nLevel) under a real file-size limit, in a
// child process that a hang cannot hold: with no room for the header Open returns FALSE
// with the cause; with room for some of the stream a Write or the Close throws, every later
// Write and the Close throw that error again, and Close returns with the file closed.
void CheckFailingDisk(const std::string& strFolder) {
  const struct {
    const char* pszName;
    int nType;
    int nLevel;
  } coders[] = {{"huffman", kelto::TypeIndexOf(kelto::Codec::huffman), CLzssFile::levelClassic},
                {"lzss", kelto::TypeIndexOf(kelto::Codec::lzss), CLzssFile::levelClassic},
                {"lzss fast", kelto::TypeIndexOf(kelto::Codec::lzss), CLzssFile::levelFast},
                {"lzss best", kelto::TypeIndexOf(kelto::Codec::lzss), CLzssFile::levelBest},
                {"lzw", kelto::TypeIndexOf(kelto::Codec::lzw), CLzssFile::levelClassic}};
  std::vector<char> sample = MakeSample();
  for (const auto& coder : coders) {
    for (rlim_t nLimit : {rlim_t{10}, rlim_t{20000}}) {
      const std::string strPath = strFolder + "/full-" + std::to_string(coder.nType);
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(60);  // a hang ends the child by SIGALRM
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {nLimit, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::unique_ptr<CCompressedFile> stream(CCompressedFile::MakeNewFile(nullptr, coder.nType));
        if (auto* pLzss = dynamic_cast<CLzssFile*>(stream.get())) pLzss->SetEncoder(coder.nLevel, 2);
        CFileException error;
        try {
          const BOOL bOpened = stream->Open(strPath.c_str(), kelto::FlagsOf(kelto::OpenMode::create), &error);
          if (nLimit < 16) _exit(!bOpened && error.m_cause == CFileException::diskFull ? 0 : 1);
          if (!bOpened) _exit(2);
        } catch (...) {
          _exit(3);  // Open threw
        }
        std::string strFirst;
        for (std::size_t nDone = 0; nDone < sample.size(); nDone += 1000) {
          try {
            stream->Write(sample.data() + nDone, static_cast<UINT>(std::min<std::size_t>(1000, sample.size() - nDone)));
            if (!strFirst.empty()) _exit(4);  // a Write after the failure returned
          } catch (const CFileException& e) {
            if (strFirst.empty()) strFirst = e.what();
            if (strFirst != e.what()) _exit(5);
          }
        }
        try {
          stream->Close();
          _exit(6);  // the stream lost bytes, and Close did not say so
        } catch (const CFileException& e) {
          if (!strFirst.empty() && strFirst != e.what()) _exit(7);
        }
        _exit(stream->m_bOpen ? 8 : 0);
      }
      int nStatus = 0;
      waitpid(pid, &nStatus, 0);
      if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0)
        Fail(std::string(coder.pszName) + " stream under a " + std::to_string(nLimit) + "-byte file-size limit: " +
             (WIFEXITED(nStatus) ? "check " + std::to_string(WEXITSTATUS(nStatus)) + " failed"
                                 : "ended by signal " + std::to_string(WTERMSIG(nStatus))));
    }
  }
}

// The length pair goes into the file the stream wrote, through its descriptor: a chdir after
// an Open by a relative path, or a rename of the open stream, leaves every other file as it
// was and the stream whole.
void CheckCloseAfterMove(const std::string& strFolder) {
  std::vector<char> sample = MakeSample();
  const std::string strA = strFolder + "/move-a", strB = strFolder + "/move-b";
  mkdir(strA.c_str(), 0755);
  mkdir(strB.c_str(), 0755);
  const std::string strOther = "another file of the same name, 16 bytes and more";
  for (int nType = 0; nType < kelto::kCodecCount; ++nType) {
    const std::string strWhat = "stream of type " + std::to_string(nType) + " closed after ";
    std::ofstream(strB + "/s", std::ios::binary) << strOther;
    char szSaved[4096];
    if (getcwd(szSaved, sizeof szSaved) == nullptr || chdir(strA.c_str()) != 0) {
      Fail("cannot change the working folder");
      return;
    }
    {
      std::unique_ptr<CCompressedFile> stream(CCompressedFile::MakeNewFile(nullptr, nType));
      if (!stream->Open("s", kelto::FlagsOf(kelto::OpenMode::create))) Fail(strWhat + "a chdir: Open failed");
      stream->Write(sample.data(), static_cast<UINT>(sample.size()));
      if (chdir(strB.c_str()) != 0) Fail("cannot change the working folder");
      stream->Close();
    }
    if (chdir(szSaved) != 0) Fail("cannot change the working folder back");
    const std::vector<char> other = ReadWholeFile(strB + "/s");
    if (std::string(other.begin(), other.end()) != strOther) Fail(strWhat + "a chdir wrote into another file");
    if (!ReadsBackAs(strA + "/s", sample)) Fail(strWhat + "a chdir is not whole");

    {
      std::unique_ptr<CCompressedFile> stream(CCompressedFile::MakeNewFile(nullptr, nType));
      if (!stream->Open((strA + "/r").c_str(), kelto::FlagsOf(kelto::OpenMode::create))) Fail(strWhat + "a rename: Open failed");
      stream->Write(sample.data(), static_cast<UINT>(sample.size()));
      std::rename((strA + "/r").c_str(), (strA + "/renamed").c_str());
      std::ofstream(strA + "/r", std::ios::binary) << strOther;
      try {
        stream->Close();
      } catch (const CFileException& e) {
        Fail(strWhat + "a rename: " + e.what());
      }
    }
    const std::vector<char> taken = ReadWholeFile(strA + "/r");
    if (std::string(taken.begin(), taken.end()) != strOther) Fail(strWhat + "a rename wrote into another file");
    if (!ReadsBackAs(strA + "/renamed", sample)) Fail(strWhat + "a rename is not whole");
  }
}

#if !defined(KELTO_STATIC)
// A host that loads the archive library by its file finds the commands and the version
// function by their plain names; and the file the package names is the one this program
// was linked with and runs with.
void CheckNamesForDlsym() {
  if (void* pLinked = dlopen(KELTO_ZIP_LIBRARY, RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(pLinked);
  } else {
    Fail(std::string("the program runs with another libkeltozip than ") + KELTO_ZIP_LIBRARY);
  }
  void* pLibrary = dlopen(KELTO_ZIP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (pLibrary == nullptr) {
    Fail(std::string("dlopen ") + KELTO_ZIP_LIBRARY + ": " + dlerror());
    return;
  }
  // KeltoVersion comes through libkeltozip's dependency on libkeltocompress.
  for (const char* pszName : {"KeltoCompressFile", "KeltoUnCompressFile", "KeltoVersion"}) {
    if (dlsym(pLibrary, pszName) == nullptr)
      Fail(std::string("dlsym ") + pszName + ": not exported unmangled");
  }
  dlclose(pLibrary);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer FOLDER\n");
    return 2;
  }
  CheckStreams(argv[1]);
  CheckCutStream();
  CheckCppStreams(argv[1]);
  CheckHandles(argv[1]);
  CheckFailingDisk(argv[1]);
  CheckCloseAfterMove(argv[1]);
  CheckVersion();
  CheckArchiveNaming();
  CheckArchiveJobs(argv[1]);
#if !defined(KELTO_STATIC)
  CheckNamesForDlsym();
#endif
  if (g_nFailures == 0)
    std::printf("consumer: streams, buffers, C++ streams, handles, a failing disk, moves before Close, version, "
                "archive naming and jobs, exported names: ok\n");
  return g_nFailures == 0 ? 0 : 1;
}
