// StreamVerbs.cpp - encode, decode and info: stream files of the four codecs.
//
// A stream's length pair is patched once the payload is complete, so every encode writes
// into a temporary file, through its descriptor: in the output's folder, renamed over the
// output at the end, or in the temporary folder when the output is standard output, copied
// there at the end.
#include <fcntl.h>
#include <kelto/KeltoCompress.h>
#include <kelto/platform/FileSystem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Files.h"
#include "Report.h"
#include "TempFiles.h"
#include "Verbs.h"

namespace kelto {
namespace {

constexpr UINT kChunk = 1 << 20;
// Every length of a stream file is 32-bit, its offsets too.
constexpr ULONGLONG kMaxStreamFile = 0xFFFFFFFFull;

struct CCodecName {
  const char* pszName;
  int nType;
};
const CCodecName kCodecs[] = {{"huffman", TypeIndexOf(Codec::huffman)},
                              {"lzss", TypeIndexOf(Codec::lzss)},
                              {"lzw", TypeIndexOf(Codec::lzw)},
                              {"none", TypeIndexOf(Codec::none)}};

const char* CodecName(int nType) {
  for (const CCodecName& codec : kCodecs)
    if (codec.nType == nType) return codec.pszName;
  return "none";
}

int CodecType(const std::string& strName) {
  for (const CCodecName& codec : kCodecs)
    if (strName == codec.pszName) return codec.nType;
  return -2;
}

// The type named by the first 8 bytes of a file; -1 for none.
int TypeOfMagic(const BYTE* pMagic, std::size_t nGot) {
  if (nGot < kStreamMagicSize) return -1;
  for (int nType = 0; nType < kCodecCount; ++nType)
    if (std::memcmp(pMagic, kStreamMagic[nType], kStreamMagicSize) == 0) return nType;
  return -1;
}

// The type whose magic the first nGot bytes of a file miss by exactly one byte: a stream
// file with a damaged magic rather than a file without one. -1 for none.
int TypeOfNearMagic(const BYTE* pMagic, std::size_t nGot) {
  if (nGot < kStreamMagicSize) return -1;
  for (int nType = 0; nType < kCodecCount; ++nType) {
    int nDiffer = 0;
    for (std::size_t i = 0; i < kStreamMagicSize; ++i) nDiffer += pMagic[i] != kStreamMagic[nType][i];
    if (nDiffer == 1) return nType;
  }
  return -1;
}

// A stream file whose magic is one byte off nType's: damaged, not a file without a magic.
int ReportNearMagic(const std::string& strShown, int nType) {
  ReportError(strShown + ": is damaged: its first 8 bytes are one byte off the " + CodecName(nType) + " magic");
  return kExitDamaged;
}

DWORD Le32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

bool IsStandardStream(const std::string& strOperand) { return strOperand.empty() || strOperand == "-"; }

// The output file named on the command line, before anything is written: false (reported)
// when it stands in the way.
bool CheckOutput(const std::string& strOutput, bool bReplace) {
  EntryKind kind = KindOf(strOutput);
  if (kind == EntryKind::kFolder) {
    ReportError(strOutput + ": is a folder");
    return false;
  }
  if (kind != EntryKind::kNone && !bReplace) {
    ReportError(strOutput + ": exists; use -f to replace it");
    return false;
  }
  return true;
}

std::unique_ptr<CCompressedFile> MakeStream(const char* pszPath, int nType) {
  std::unique_ptr<CCompressedFile> pStream(CCompressedFile::MakeNewFile(pszPath, nType));
  if (!pStream) throw std::bad_alloc();
  return pStream;
}

// Puts a finished temporary file in place as strOutput, or copies it to standard output.
void DeliverOutput(CTempFile& temp, const std::string& strOutput, bool bReplace, bool bSync) {
  if (IsStandardStream(strOutput)) {
    CopyWholeFile(temp.Descriptor(), kStandardOutput, STDOUT_FILENO, kStandardOutput);
    temp.Remove();
    return;
  }
  if (!temp.Commit(KeltoNameOf(strOutput), bReplace, bSync))
    AfxThrowFileException(CFileException::accessDenied, EEXIST, strOutput.c_str(),
                          "exists; use -f to replace it");
}

int EncodeOne(const CEncodeArgs& args) {
  const bool bToStdout = IsStandardStream(args.strOutput);
  const std::string strShownOut = bToStdout ? kStandardOutput : args.strOutput;
  if (bToStdout && IsTerminal(STDOUT_FILENO)) {
    ReportError("encode: will not write a stream file to a terminal; use -o OUT or redirect standard output");
    return kExitFailure;
  }
  if (!bToStdout && !CheckOutput(args.strOutput, args.bForce || args.bAppend)) return kExitFailure;

  // The input: standard input or a file, read strictly forward.
  const bool bFromStdin = args.strInput == "-";
  const std::string strShownIn = bFromStdin ? kStandardInput : args.strInput;
  int hInput = STDIN_FILENO;
  if (!bFromStdin) {
    if (KindOf(args.strInput) == EntryKind::kFolder) {
      ReportError(args.strInput + ": is a folder");
      return kExitFailure;
    }
    hInput = ::open(args.strInput.c_str(), O_RDONLY | O_CLOEXEC);
    if (hInput < 0)
      AfxThrowFileException(CFileException::OsErrorToException(errno), errno, args.strInput.c_str());
  }
  struct CloseInput {
    int h;
    ~CloseInput() {
      if (h != STDIN_FILENO) ::close(h);
    }
  } closeInput{hInput};
  struct stat inputStat;
  ULONGLONG nTotal = ::fstat(hInput, &inputStat) == 0 && S_ISREG(inputStat.st_mode)
                         ? static_cast<ULONGLONG>(inputStat.st_size)
                         : 0;

  // The codec: as named, or for --append that of the file's magic (later records carry none).
  const bool bAppendToFile = args.bAppend && KindOf(args.strOutput) == EntryKind::kFile;
  int nType = args.strCodec.empty() ? TypeIndexOf(Codec::lzss) : CodecType(args.strCodec);
  int hOld = -1;
  struct CloseOld {
    const int& h;
    ~CloseOld() {
      if (h >= 0) ::close(h);
    }
  } closeOld{hOld};
  if (bAppendToFile) {
    hOld = ::open(args.strOutput.c_str(), O_RDONLY | O_CLOEXEC);
    if (hOld < 0)
      AfxThrowFileException(CFileException::OsErrorToException(errno), errno, args.strOutput.c_str());
    BYTE magic[kStreamMagicSize];
    const int nFileType = TypeOfMagic(magic, ReadFullAt(hOld, magic, sizeof magic, 0, args.strOutput));
    if (nFileType < 0) {
      ReportError(args.strOutput + ": is not a stream file (no known magic); --append adds a stream to one");
      return kExitFailure;
    }
    if (!args.strCodec.empty() && nFileType != nType) {
      ReportError(args.strOutput + ": holds " + CodecName(nFileType) +
                  " streams; its later streams are read as " + CodecName(nFileType) +
                  ", so --append adds only " + CodecName(nFileType));
      return kExitUsage;
    }
    nType = nFileType;
  }

  CTempFile temp;
  temp.Create(bToStdout ? std::string() : KeltoFolderOf(args.strOutput), strShownOut, 0666);
  std::unique_ptr<CCompressedFile> pStream = MakeStream(nullptr, nType);
  // The LZSS levels other than the classic one code 1 MiB segments on up to -T threads.
  if (auto* pLzss = dynamic_cast<CLzssFile*>(pStream.get()))
    pLzss->SetEncoder(args.nLevel, args.common.nThreads);
  ULONGLONG nBytesBefore = 0, nStart = 0;
  BYTE covered[kStreamMagicSize] = {};
  if (bAppendToFile) {
    // The earlier streams are copied, and the new one is added to the copy: the file of that
    // name changes only once the record is complete. An appended record is a stream header
    // without its magic: the new stream is created that many bytes before the end of the
    // copy, so that its length pair and payload lie where the record's go, and the bytes its
    // magic covers are written back once it is closed.
    struct stat oldStat;
    if (::fstat(hOld, &oldStat) == 0) ::fchmod(temp.Descriptor(), oldStat.st_mode & 07777);
    CopyWholeFile(hOld, args.strOutput, temp.Descriptor(), args.strOutput);
    nBytesBefore = static_cast<ULONGLONG>(::lseek(temp.Descriptor(), 0, SEEK_END));
    nStart = nBytesBefore - kStreamMagicSize;
    if (ReadFullAt(temp.Descriptor(), covered, sizeof covered, nStart, strShownOut) != sizeof covered)
      AfxThrowFileException(CFileException::endOfFile, -1, args.strOutput.c_str());
  }
  CFileException error;
  if (!pStream->OpenRange(temp.Descriptor(), strShownOut.c_str(), nStart, CFile::kToEnd,
                          CFile::modeCreate | CFile::modeWrite, &error))
    throw error;

  CProgress progress(args.common.nProgress);
  std::vector<BYTE> buffer(kChunk);
  ULONGLONG nIn = 0;
  for (;;) {
    std::size_t nGot = ReadFull(hInput, buffer.data(), buffer.size(), strShownIn);
    if (nGot == 0) break;
    nIn += nGot;
    if (nIn > kMaxStreamFile) {
      ReportError(strShownIn + ": 4 GiB or larger; stream lengths are 32-bit");
      return kExitFailure;
    }
    pStream->Write(buffer.data(), static_cast<UINT>(nGot));
    progress.Update(nIn, nTotal);
  }
  pStream->Close();
  pStream.reset();
  if (bAppendToFile) WriteAllAt(temp.Descriptor(), covered, sizeof covered, nStart, strShownOut);
  progress.Finish();

  const ULONGLONG nBytesAfter = static_cast<ULONGLONG>(::lseek(temp.Descriptor(), 0, SEEK_END));
  if (nBytesAfter > kMaxStreamFile) {
    ReportError(strShownOut +
                ": the stream file would be 4 GiB or larger; its lengths and offsets are 32-bit");
    return kExitFailure;
  }
  // A file that came to the name while the stream was written is replaced only with -f.
  DeliverOutput(temp, args.strOutput, args.bForce || bAppendToFile, args.common.bSync);
  const ULONGLONG nOut = nBytesAfter - nBytesBefore;
  ReportNote(std::string(bAppendToFile ? "added a stream to " : "wrote ") + strShownOut + ": " +
             CodecName(nType) + ", " + FormatSizes(nIn, nOut));
  return kExitSuccess;
}

// The records of a stream file as its length pairs lay them out.
struct CRecord {
  DWORD dwLength = 0;
  DWORD dwCompressed = 0;
  ULONGLONG nPresent = 0;  // payload bytes present in the file
  bool bPairCut = false;   // fewer than 8 bytes of its length pair
};

struct CStreamLayout {
  int nType = -1;
  int nNearType = -1;  // without a magic: the type whose magic is one byte off, or -1
  ULONGLONG nSize = 0;
  std::vector<CRecord> records;
  bool IsCut() const {
    return !records.empty() &&
           (records.back().bPairCut || records.back().nPresent < records.back().dwCompressed);
  }
};

// Reads the magic and walks the length pairs, strictly forward (standard input may be a pipe).
CStreamLayout ReadLayout(int hFile, const std::string& strShown) {
  CStreamLayout layout;
  BYTE magic[kStreamMagicSize];
  std::size_t nGot = ReadFull(hFile, magic, sizeof magic, strShown);
  layout.nSize = nGot;
  layout.nType = TypeOfMagic(magic, nGot);
  layout.nNearType = layout.nType < 0 ? TypeOfNearMagic(magic, nGot) : -1;
  std::vector<BYTE> buffer(kChunk);
  if (layout.nType < 0) {
    while ((nGot = ReadFull(hFile, buffer.data(), buffer.size(), strShown)) != 0) layout.nSize += nGot;
    return layout;
  }
  struct stat st;
  const bool bSeekable = ::fstat(hFile, &st) == 0 && S_ISREG(st.st_mode);
  for (;;) {
    BYTE pair[8];
    nGot = ReadFull(hFile, pair, sizeof pair, strShown);
    layout.nSize += nGot;
    if (nGot == 0) break;
    CRecord record;
    if (nGot < sizeof pair) {
      record.bPairCut = true;
      layout.records.push_back(record);
      break;
    }
    record.dwLength = Le32(pair);
    record.dwCompressed = Le32(pair + 4);
    if (bSeekable) {
      ULONGLONG nAt = static_cast<ULONGLONG>(::lseek(hFile, 0, SEEK_CUR));
      ULONGLONG nEnd = static_cast<ULONGLONG>(st.st_size);
      record.nPresent = nEnd > nAt ? std::min<ULONGLONG>(record.dwCompressed, nEnd - nAt) : 0;
      ::lseek(hFile, static_cast<off_t>(nAt + record.nPresent), SEEK_SET);
    } else {
      while (record.nPresent < record.dwCompressed) {
        std::size_t nAsk = static_cast<std::size_t>(
            std::min<ULONGLONG>(buffer.size(), record.dwCompressed - record.nPresent));
        nGot = ReadFull(hFile, buffer.data(), nAsk, strShown);
        record.nPresent += nGot;
        if (nGot < nAsk) break;
      }
    }
    layout.nSize += record.nPresent;
    layout.records.push_back(record);
    if (record.nPresent < record.dwCompressed) break;
  }
  return layout;
}

int DecodeOne(const CDecodeArgs& args) {
  const bool bToStdout = IsStandardStream(args.strOutput);
  const std::string strShownOut = bToStdout ? kStandardOutput : args.strOutput;
  if (!bToStdout && !CheckOutput(args.strOutput, args.bForce)) return kExitFailure;

  CInputFile input;
  input.Open(args.strInput);
  const std::string& strShownIn = input.Shown();
  BYTE magic[kStreamMagicSize];
  const std::size_t nMagic = ReadFullAt(input.Descriptor(), magic, sizeof magic, input.Start(), strShownIn);
  const int nType = TypeOfMagic(magic, nMagic);
  if (nType < 0) {
    const int nNear = TypeOfNearMagic(magic, nMagic);
    if (nNear >= 0) return ReportNearMagic(strShownIn, nNear);
    if (args.nStream != 0) {
      ReportError(strShownIn + ": is not a stream file (no known magic), so it holds no stream " +
                  std::to_string(args.nStream));
      return kExitDamaged;
    }
    ReportWarning(strShownIn + ": no known magic; its bytes are copied unchanged (the pass-through stream)");
  }
  std::unique_ptr<CCompressedFile> pStream = MakeStream(nullptr, nType);
  CFileException error;
  if (!pStream->OpenRange(input.Descriptor(), strShownIn.c_str(), input.Start(), CFile::kToEnd,
                          CFile::modeRead, &error))
    throw error;
  if (args.nStream != 0 && !pStream->FindFileInArchive(static_cast<int>(args.nStream))) {
    pStream->Close();
    std::size_t nRecords = 0;
    if (::lseek(input.Descriptor(), static_cast<off_t>(input.Start()), SEEK_SET) >= 0)
      nRecords = ReadLayout(input.Descriptor(), strShownIn).records.size();
    ReportError(strShownIn + ": has no stream " + std::to_string(args.nStream) + "; it holds " +
                std::to_string(nRecords) +
                (nRecords == 1 ? " stream (stream 0)"
                               : " streams, 0 to " + std::to_string(nRecords == 0 ? 0 : nRecords - 1)));
    return kExitFailure;
  }

  CTempFile temp;
  int hOutput = STDOUT_FILENO;
  if (!bToStdout) {
    temp.Create(KeltoFolderOf(args.strOutput), args.strOutput, 0666);
    hOutput = temp.Descriptor();
  }

  // One byte more than the header promises is asked for, so that a stream delivering too
  // much is caught as well as one delivering too little.
  const ULONGLONG nLength = pStream->GetLength();
  CProgress progress(args.common.nProgress);
  std::vector<BYTE> buffer(kChunk);
  ULONGLONG nDelivered = 0;
  for (;;) {
    ULONGLONG nWanted = nLength >= nDelivered ? nLength - nDelivered + 1 : 1;
    UINT nAsk = static_cast<UINT>(std::min<ULONGLONG>(buffer.size(), nWanted));
    UINT nGot = pStream->Read(buffer.data(), nAsk);
    if (nGot > 0) WriteAll(hOutput, buffer.data(), nGot, strShownOut);
    nDelivered += nGot;
    progress.Update(nDelivered, nLength);
    if (nGot < nAsk || pStream->IsDamaged() || nDelivered > nLength) break;
  }
  const bool bDamaged = pStream->IsDamaged() || nDelivered != nLength;
  pStream->Close();
  pStream.reset();
  progress.Finish();
  const std::string strWhich = "stream " + std::to_string(args.nStream);
  if (bDamaged) {
    ReportError(strShownIn + ": " + strWhich + " is damaged: it gave " +
                (nDelivered > nLength ? "more than" : std::to_string(nDelivered) + " of") + " the " +
                std::to_string(nLength) + " bytes its header records");
    return kExitDamaged;
  }
  // The decoder stops at the end code, wherever the compressed length says the record ends:
  // a damaged compressed length shows only as records that do not fill the file exactly.
  if (nType >= 0) {
    if (::lseek(input.Descriptor(), static_cast<off_t>(input.Start()), SEEK_SET) < 0)
      AfxThrowFileException(CFileException::OsErrorToException(errno), errno, strShownIn.c_str());
    const CStreamLayout layout = ReadLayout(input.Descriptor(), strShownIn);
    if (layout.IsCut()) {
      ReportError(strShownIn + ": is damaged: the compressed lengths of its streams do not fit its " +
                  std::to_string(layout.nSize) + " bytes (kelto info shows them)");
      return kExitDamaged;
    }
  }
  if (!bToStdout) DeliverOutput(temp, args.strOutput, args.bForce, args.common.bSync);
  ReportNote("wrote " + strShownOut + ": " + std::to_string(nDelivered) + " bytes from " + CodecName(nType) +
             " " + strWhich + " of " + strShownIn);
  return kExitSuccess;
}

int InfoOne(const std::string& strFile) {
  const bool bStdin = strFile == "-";
  const std::string strShown = bStdin ? kStandardInput : strFile;
  if (!bStdin && KindOf(strFile) == EntryKind::kFolder) {
    ReportError(strFile + ": is a folder");
    return kExitFailure;
  }
  int hFile = bStdin ? STDIN_FILENO : ::open(strFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (hFile < 0) AfxThrowFileException(CFileException::OsErrorToException(errno), errno, strFile.c_str());
  struct CloseFile {
    int h;
    ~CloseFile() {
      if (h != STDIN_FILENO) ::close(h);
    }
  } closeFile{hFile};
  CStreamLayout layout = ReadLayout(hFile, strShown);
  if (layout.nNearType >= 0) return ReportNearMagic(strShown, layout.nNearType);
  if (layout.nType < 0) {
    PrintListing(Printable(strShown) + ": no stream header; read as the pass-through stream, " +
                 std::to_string(layout.nSize) + " bytes");
    return kExitSuccess;
  }
  const std::size_t nRecords = layout.records.size();
  PrintListing(Printable(strShown) + ": " + CodecName(layout.nType) + " stream file, " +
               std::to_string(nRecords) + (nRecords == 1 ? " stream, " : " streams, ") +
               std::to_string(layout.nSize) + " bytes");
  for (std::size_t i = 0; i < nRecords; ++i) {
    const CRecord& record = layout.records[i];
    std::string strLine = "  stream " + std::to_string(i) + ": ";
    if (record.bPairCut) {
      strLine += "cut short inside its length pair";
    } else {
      strLine += std::to_string(record.dwLength) + " bytes, packed " + std::to_string(record.dwCompressed) +
                 " (" + FormatSaving(record.dwLength, record.dwCompressed) + " saved)";
      if (record.nPresent < record.dwCompressed)
        strLine += ", cut short: " + std::to_string(record.nPresent) + " of its " +
                   std::to_string(record.dwCompressed) + " packed bytes are present";
    }
    PrintListing(strLine);
  }
  return layout.IsCut() ? kExitDamaged : kExitSuccess;
}


}  // namespace
}  // namespace kelto

using namespace kelto;

int RunEncodeVerb(const CEncodeArgs& args) {
  ReportSettings().bNotesToStderr = IsStandardStream(args.strOutput);
  return Guarded([&] { return EncodeOne(args); });
}

int RunDecodeVerb(const CDecodeArgs& args) {
  ReportSettings().bNotesToStderr = IsStandardStream(args.strOutput);
  return Guarded([&] { return DecodeOne(args); });
}

int RunInfoVerb(const CInfoArgs& args) {
  int nStatus = kExitSuccess;
  for (const std::string& strFile : args.files) {
    nStatus = WorseStatus(nStatus, Guarded([&] { return InfoOne(strFile); }));
  }
  return nStatus;
}
