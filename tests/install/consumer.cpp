// consumer.cpp - a program built against an installed Kelto as a user's would be, through the
// CMake package or through pkg-config: catches a tree whose headers, libraries, exports or
// version do not fit together. Usage: consumer FOLDER (a writable folder for its files).
//
// The build defines KELTO_PACKAGE_VERSION (the version the CMake package or the .pc file
// names) and KELTO_ZIP_LIBRARY (the installed libkeltozip.so.1, as that package locates it).
#include <dlfcn.h>
#include <kelto/KeltoCompress.h>
#include <kelto/KeltoZip.h>
#include <kelto/Version.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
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
    int nType;  // the type index; -1 the pass-through stream
  };
  const CStreamKind kinds[] = {{"huffman", 0}, {"lzss", 1}, {"lzw", 2}, {"pass-through", -1}};
  std::vector<char> sample = MakeSample();
  for (const CStreamKind& kind : kinds) {
    const std::string strPath = strFolder + "/stream-" + kind.pszName;
    const std::string strWhat = std::string(kind.pszName) + " stream: ";
    {
      std::unique_ptr<CCompressedFile> pOut(CCompressedFile::MakeNewFile(nullptr, kind.nType));
      if (!pOut || !pOut->Open(strPath.c_str(), CFile::modeCreate | CFile::modeWrite)) {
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
    if (kind.nType >= 0 &&
        (file.size() < kelto::kStreamHeaderSize ||
         std::memcmp(file.data(), kelto::kStreamMagic[kind.nType], kelto::kStreamMagicSize) != 0)) {
      Fail(strWhat + "the file does not start with the codec's magic");
    }

    std::unique_ptr<CCompressedFile> pIn(CCompressedFile::MakeNewFile(strPath.c_str(), 99));
    if (!pIn || !pIn->Open(strPath.c_str(), CFile::modeRead)) {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer FOLDER\n");
    return 2;
  }
  CheckStreams(argv[1]);
  CheckVersion();
  CheckArchiveNaming();
  CheckNamesForDlsym();
  // Archives through the job API: pack a folder and list the archive, here, once the jobs
  // offer a listing.
  if (g_nFailures == 0) std::printf("consumer: streams, version, archive naming and exported names: ok\n");
  return g_nFailures == 0 ? 0 : 1;
}
