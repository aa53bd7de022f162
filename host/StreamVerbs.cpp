// StreamVerbs.cpp - encode, decode and info: stream files of the four codecs.
//
// A stream's length pair is patched once the payload is complete, so every encode writes
// into a temporary file, through its descriptor: in the output's folder, renamed over the
// output at the end, or in the temporary folder when the output is standard output, copied
// there at the end.
#include <kelto/Iostream.h>
#include <kelto/KeltoCompress.h>
#include <kelto/platform/Endian.h>
#include <kelto/platform/FileSystem.h>
#include <kelto/platform/InputFile.h>
#include <kelto/platform/TempFile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <memory>
#include <new>
#include <streambuf>
#include <vector>

#include "Report.h"
#include "Verbs.h"

namespace kelto {
namespace {

constexpr UINT kChunk = 1 << 20;
// Every length of a stream file is 32-bit, its offsets too.
constexpr ULONGLONG kMaxStreamFile = 0xFFFFFFFFull;
// The type index of no codec: the pass-through stream, and a file without a known magic.
constexpr int kNoCodec = TypeIndexOf(Codec::none);
bool HasCodec(int nType) { return CodecOfType(nType) != Codec::none; }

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

// The type whose magic the first nGot bytes of a file miss by exactly one byte: a stream
// file with a damaged magic rather than a file without one. -1 for none.
int TypeOfNearMagic(const BYTE* pMagic, std::size_t nGot) {
  if (nGot < kStreamMagicSize) return kNoCodec;
  for (int nType = 0; nType < kCodecCount; ++nType) {
    int nDiffer = 0;
    for (std::size_t i = 0; i < kStreamMagicSize; ++i) nDiffer += pMagic[i] != kStreamMagic[nType][i];
    if (nDiffer == 1) return nType;
  }
  return kNoCodec;
}

// A stream file whose magic is one byte off nType's: damaged, not a file without a magic.
int ReportNearMagic(const std::string& strShown, int nType) {
  ReportError(strShown + ": is damaged: its first 8 bytes are one byte off the " + CodecName(nType) + " magic");
  return kExitDamaged;
}

bool IsStandardStream(const std::string& strOperand) { return strOperand.empty() || strOperand == "-"; }

// A stream file is never read from a terminal (its bytes cannot be typed). False, having said so.
bool MayReadStreamFile(const std::string& strVerb, const std::string& strInput) {
  if (strInput != "-" || !KeltoIsTerminal(STDIN_FILENO)) return true;
  ReportError(strVerb + ": will not read a stream file from a terminal; name the file or redirect standard input");
  return false;
}

// An output written into as it stands, as a shell's redirection writes: standard output, or a
// device or a FIFO that -o names (links followed). Any other output is a file, written under a
// temporary name and renamed over the name at the end; a device is never replaced by one.
bool IsWrittenInto(const std::string& strOutput) {
  return IsStandardStream(strOutput) || KeltoTypeOfPath(strOutput) == CFolder::entryOther;
}

// The output file named on the command line, before anything is written: false (reported)
// when it stands in the way. A device or a FIFO is written into only with -f.
bool CheckOutput(const std::string& strOutput, bool bReplace) {
  const CFolder::EntryType type = KeltoTypeOfPath(strOutput);
  if (type == CFolder::entryFolder) {
    ReportError(strOutput + ": is a folder");
    return false;
  }
  if (type != CFolder::entryNone && !bReplace) {
    ReportError(strOutput + (type == CFolder::entryOther ? ": is a device or a FIFO; use -f to write into it"
                                                         : ": exists; use -f to replace it"));
    return false;
  }
  return true;
}

std::unique_ptr<CCompressedFile> MakeStream(const char* pszPath, int nType) {
  std::unique_ptr<CCompressedFile> pStream(CCompressedFile::MakeNewFile(pszPath, nType));
  if (!pStream) throw std::bad_alloc();
  return pStream;
}

// An output written into (IsWrittenInto) as a file object: standard output used as it
// stands, or the device or FIFO opened for writing (a FIFO waits for its reader).
void OpenWrittenInto(CFile& file, const std::string& strOutput) {
  if (!IsStandardStream(strOutput)) {
    CFileException error;
    if (!KeltoOpenForWriting(file, strOutput.c_str(), &error)) throw error;
    return;
  }
  if (!file.AttachShared(STDOUT_FILENO, kStandardOutput))
    AfxThrowFileException(CFileException::OsErrorToException(errno), errno, kStandardOutput);
}

// Where the temporary file of strOutput is made: in its folder, or, for an output written
// into, in the temporary folder, whose name errors about the staged file then carry.
void CreateTemporary(CTempFile& temp, const std::string& strOutput) {
  if (IsWrittenInto(strOutput))
    temp.Create(std::string(), TemporaryFolder());
  else
    temp.Create(KeltoFolderOf(strOutput), strOutput, 0666);
}

// Puts a finished temporary file in place as strOutput, or copies it into an output written
// into.
void DeliverOutput(CTempFile& temp, const std::string& strOutput, bool bReplace, bool bSync) {
  if (IsWrittenInto(strOutput)) {
    CFile output;
    OpenWrittenInto(output, strOutput);
    std::vector<BYTE> buffer(kChunk);
    temp.File().Seek64(0, CFile::begin);
    KeltoCopyToEnd(temp.File(), output, buffer.data(), kChunk);
    temp.Remove();
    return;
  }
  if (!temp.Commit(KeltoNameOf(strOutput), bReplace, bSync))
    AfxThrowFileException(CFileException::accessDenied, EEXIST, strOutput.c_str(),
                          "exists; use -f to replace it");
}

// What an encode writes into its temporary file: a new stream file, or (--append to a file)
// a copy of the file with one more stream.
struct CEncodePlan {
  int nType = TypeIndexOf(Codec::lzss);
  bool bAppend = false;
  ULONGLONG nBytesBefore = 0;           // the copied bytes of the earlier streams
  ULONGLONG nStart = 0;                 // where the new stream is created
  BYTE covered[kStreamMagicSize] = {};  // the copy's bytes that the new stream's magic covers
};

// The output before anything is read: false (reported) when it may not be written.
bool CheckEncodeOutput(const CEncodeArgs& args, bool bToStdout) {
  if (bToStdout && KeltoIsTerminal(STDOUT_FILENO)) {
    ReportError("encode: will not write a stream file to a terminal; use -o OUT or redirect standard output");
    return false;
  }
  if (bToStdout) return true;
  if (args.bAppend && IsWrittenInto(args.strOutput)) {
    ReportError(args.strOutput + ": is a device or a FIFO; --append adds a stream to the streams of a file");
    return false;
  }
  return CheckOutput(args.strOutput, args.bForce || args.bAppend);
}

// The codec: as named, or for --append that of the file's magic (later records carry none),
// read from the file then opened in old. kExitSuccess, or the status of the refusal reported.
int PlanEncode(const CEncodeArgs& args, CFile& old, CEncodePlan& plan) {
  plan.bAppend = args.bAppend && KeltoTypeOfPath(args.strOutput) == CFolder::entryFile;
  plan.nType = args.strCodec.empty() ? TypeIndexOf(Codec::lzss) : CodecType(args.strCodec);
  if (!plan.bAppend) return kExitSuccess;
  CFileException error;
  if (!old.Open(args.strOutput.c_str(), CFile::modeRead, &error)) throw error;
  BYTE magic[kStreamMagicSize];
  const int nFileType = CCompressedFile::TypeOfMagic(magic, old.Read(magic, sizeof magic));
  if (!HasCodec(nFileType)) {
    ReportError(args.strOutput + ": is not a stream file (no known magic); --append adds a stream to one");
    return kExitFailure;
  }
  if (!args.strCodec.empty() && nFileType != plan.nType) {
    ReportError(args.strOutput + ": holds " + CodecName(nFileType) + " streams; its later streams are read as " +
                CodecName(nFileType) + ", so --append adds only " + CodecName(nFileType));
    return kExitUsage;
  }
  plan.nType = nFileType;
  return kExitSuccess;
}

// The earlier streams are copied, and the new one is added to the copy: the file of that
// name changes only once the record is complete. An appended record is a stream header
// without its magic: the new stream is created that many bytes before the end of the copy,
// so that its length pair and payload lie where the record's go, and the bytes its magic
// covers are written back once it is closed (RestoreCovered).
void CopyEarlierStreams(CFile& old, CTempFile& temp, CEncodePlan& plan) {
  CFile& copy = temp.File();
  KeltoCopyMode(old, copy);
  std::vector<BYTE> buffer(kChunk);
  old.Seek64(0, CFile::begin);
  KeltoCopyToEnd(old, copy, buffer.data(), kChunk);
  old.Close();
  plan.nBytesBefore = copy.GetLength64();
  plan.nStart = plan.nBytesBefore - kStreamMagicSize;
  copy.Seek64(static_cast<long long>(plan.nStart), CFile::begin);
  if (copy.Read(plan.covered, sizeof plan.covered) != sizeof plan.covered)
    AfxThrowFileException(CFileException::endOfFile, -1, copy.GetFilePath().c_str());
}

void RestoreCovered(CTempFile& temp, const CEncodePlan& plan) {
  temp.File().Seek64(static_cast<long long>(plan.nStart), CFile::begin);
  temp.File().Write(plan.covered, sizeof plan.covered);
}

// Compresses the whole input into a stream created at plan.nStart of the temporary file.
// False (reported) when the input reaches 4 GiB; *pnIn gets the bytes read.
bool WriteStream(const CEncodeArgs& args, CInputFile& input, CTempFile& temp, const CEncodePlan& plan,
                 ULONGLONG* pnIn) {
  std::unique_ptr<CCompressedFile> pStream = MakeStream(nullptr, plan.nType);
  // The LZSS levels other than the classic one code 1 MiB segments on up to -T threads.
  if (auto* pLzss = dynamic_cast<CLzssFile*>(pStream.get())) pLzss->SetEncoder(args.nLevel, args.common.nThreads);
  CFileException error;
  if (!pStream->OpenRange(temp.Descriptor(), temp.Shown().c_str(), plan.nStart, CFile::kToEnd,
                          FlagsOf(OpenMode::create), &error))
    throw error;
  // The size of a regular file, for the progress line; 0 (unknown) for a pipe.
  const ULONGLONG nTotal = input.File().GetLength64();
  CProgress progress(args.common.nProgress);
  std::vector<BYTE> buffer(kChunk);
  ULONGLONG& nIn = *pnIn;
  // A short read is the end: from a terminal, one Ctrl-D ends the input.
  for (UINT nGot = kChunk; nGot == kChunk;) {
    nGot = input.File().Read(buffer.data(), kChunk);
    nIn += nGot;
    if (nIn > kMaxStreamFile) {
      ReportError(input.Shown() + ": 4 GiB or larger; stream lengths are 32-bit");
      return false;
    }
    if (nGot != 0) pStream->Write(buffer.data(), nGot);
    progress.Update(nIn, nTotal);
  }
  pStream->Close();
  progress.Finish();
  return true;
}

int EncodeOne(const CEncodeArgs& args) {
  const bool bToStdout = IsStandardStream(args.strOutput);
  if (!CheckEncodeOutput(args, bToStdout)) return kExitFailure;
  // The input: standard input or a file, read strictly forward.
  CInputFile input;
  input.Open(args.strInput, CInputFile::accessForward);
  CEncodePlan plan;
  CFile old;
  const int nStatus = PlanEncode(args, old, plan);
  if (nStatus != kExitSuccess) return nStatus;

  const std::string strShownOut = bToStdout ? kStandardOutput : args.strOutput;
  CTempFile temp;
  CreateTemporary(temp, args.strOutput);
  if (plan.bAppend) CopyEarlierStreams(old, temp, plan);
  ULONGLONG nIn = 0;
  if (!WriteStream(args, input, temp, plan, &nIn)) return kExitFailure;
  if (plan.bAppend) RestoreCovered(temp, plan);

  const ULONGLONG nBytesAfter = temp.File().GetLength64();
  if (nBytesAfter > kMaxStreamFile) {
    ReportError(strShownOut + ": the stream file would be 4 GiB or larger; its lengths and offsets are 32-bit");
    return kExitFailure;
  }
  // A file that came to the name while the stream was written is replaced only with -f.
  DeliverOutput(temp, args.strOutput, args.bForce || plan.bAppend, args.common.bSync);
  ReportNote(std::string(plan.bAppend ? "added a stream to " : "wrote ") + strShownOut + ": " +
             CodecName(plan.nType) + ", " + FormatSizes(nIn, nBytesAfter - plan.nBytesBefore));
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
  int nType = kNoCodec;
  int nNearType = kNoCodec;  // without a magic: the type whose magic is one byte off, or none
  ULONGLONG nSize = 0;
  std::vector<CRecord> records;
  bool IsCut() const {
    return !records.empty() &&
           (records.back().bPairCut || records.back().nPresent < records.back().dwCompressed);
  }
};

// The payload bytes of a record present in the file, read or skipped past: with a seek
// where the file can (nEnd its length), else by reading them.
ULONGLONG PassPayload(CFile& file, DWORD dwCompressed, bool bSeekable, ULONGLONG nEnd,
                      std::vector<BYTE>& buffer) {
  if (bSeekable) {
    const ULONGLONG nAt = file.Seek64(0, CFile::current);
    const ULONGLONG nPresent = nEnd > nAt ? std::min<ULONGLONG>(dwCompressed, nEnd - nAt) : 0;
    file.Seek64(static_cast<long long>(nAt + nPresent), CFile::begin);
    return nPresent;
  }
  ULONGLONG nPresent = 0;
  while (nPresent < dwCompressed) {
    const UINT nAsk = static_cast<UINT>(std::min<ULONGLONG>(buffer.size(), dwCompressed - nPresent));
    const UINT nGot = file.Read(buffer.data(), nAsk);
    nPresent += nGot;
    if (nGot < nAsk) break;
  }
  return nPresent;
}

// Reads the magic and walks the length pairs from the file's position on, strictly forward
// where it cannot seek (standard input may be a pipe).
CStreamLayout ReadLayout(CFile& file) {
  CStreamLayout layout;
  BYTE magic[kStreamMagicSize];
  UINT nGot = file.Read(magic, sizeof magic);
  layout.nSize = nGot;
  layout.nType = CCompressedFile::TypeOfMagic(magic, nGot);
  layout.nNearType = HasCodec(layout.nType) ? kNoCodec : TypeOfNearMagic(magic, nGot);
  std::vector<BYTE> buffer(kChunk);
  if (!HasCodec(layout.nType)) {
    while ((nGot = file.Read(buffer.data(), kChunk)) != 0) layout.nSize += nGot;
    return layout;
  }
  const bool bSeekable = file.IsSeekable() != FALSE;
  const ULONGLONG nEnd = bSeekable ? file.GetLength64() : 0;
  for (;;) {
    BYTE pair[8];
    nGot = file.Read(pair, sizeof pair);
    layout.nSize += nGot;
    if (nGot == 0) break;
    CRecord record;
    if (nGot < sizeof pair) {
      record.bPairCut = true;
      layout.records.push_back(record);
      break;
    }
    record.dwLength = LoadLE32(pair);
    record.dwCompressed = LoadLE32(pair + 4);
    record.nPresent = PassPayload(file, record.dwCompressed, bSeekable, nEnd, buffer);
    layout.nSize += record.nPresent;
    layout.records.push_back(record);
    if (record.nPresent < record.dwCompressed) break;
  }
  return layout;
}

// The input's type by its magic; kExitSuccess, or the status of the refusal reported. A file
// without a known magic is the pass-through stream, which holds stream 0 only.
int CheckDecodeInput(const CDecodeArgs& args, CInputFile& input, int* pnType) {
  const std::string& strShownIn = input.Shown();
  BYTE magic[kStreamMagicSize];
  const UINT nMagic = input.File().Read(magic, sizeof magic);
  *pnType = CCompressedFile::TypeOfMagic(magic, nMagic);
  if (HasCodec(*pnType)) return kExitSuccess;
  const int nNear = TypeOfNearMagic(magic, nMagic);
  if (nNear >= 0) return ReportNearMagic(strShownIn, nNear);
  if (args.nStream != 0) {
    ReportError(strShownIn + ": is not a stream file (no known magic), so it holds no stream " +
                std::to_string(args.nStream));
    return kExitDamaged;
  }
  ReportWarning(strShownIn + ": no known magic; its bytes are copied unchanged (the pass-through stream)");
  return kExitSuccess;
}

// The stream asked for is not in the file: says which the file holds.
int ReportNoSuchStream(const CDecodeArgs& args, CInputFile& input) {
  input.File().Seek64(0, CFile::begin);
  const std::size_t nRecords = ReadLayout(input.File()).records.size();
  ReportError(input.Shown() + ": has no stream " + std::to_string(args.nStream) + "; it holds " +
              std::to_string(nRecords) +
              (nRecords == 1 ? " stream (stream 0)"
                             : " streams, 0 to " + std::to_string(nRecords == 0 ? 0 : nRecords - 1)));
  return kExitFailure;
}

// Decodes the stream into output. One byte more than the header promises is asked for, so
// that a stream delivering too much is caught as well as one delivering too little. Returns
// the bytes delivered; *pbDamaged tells whether they are not exactly the stream's.
ULONGLONG DecodeInto(CCompressedFile& stream, CFile& output, int nProgress, bool* pbDamaged) {
  const ULONGLONG nLength = stream.GetLength();
  CProgress progress(nProgress);
  std::vector<BYTE> buffer(kChunk);
  ULONGLONG nDelivered = 0;
  for (;;) {
    ULONGLONG nWanted = nLength >= nDelivered ? nLength - nDelivered + 1 : 1;
    UINT nAsk = static_cast<UINT>(std::min<ULONGLONG>(buffer.size(), nWanted));
    UINT nGot = stream.Read(buffer.data(), nAsk);
    if (nGot > 0) output.Write(buffer.data(), nGot);
    nDelivered += nGot;
    progress.Update(nDelivered, nLength);
    if (nGot < nAsk || stream.IsDamaged() || nDelivered > nLength) break;
  }
  *pbDamaged = stream.IsDamaged() || nDelivered != nLength;
  progress.Finish();
  return nDelivered;
}

// The decoder stops at the end code, wherever the compressed length says the record ends: a
// damaged compressed length shows only as records that do not fill the file exactly. False
// (reported) when they do not.
bool RecordsFillTheFile(CInputFile& input) {
  input.File().Seek64(0, CFile::begin);
  const CStreamLayout layout = ReadLayout(input.File());
  if (!layout.IsCut()) return true;
  ReportError(input.Shown() + ": is damaged: the compressed lengths of its streams do not fit its " +
              CountOf(layout.nSize, "byte", "bytes") + " (kelto info shows them)");
  return false;
}

// An input read strictly forward as a C++ stream buffer, counting the bytes taken from it;
// its first bytes can be looked at before anything takes them.
class CForwardInput : public std::streambuf {
 public:
  explicit CForwardInput(CFile& file) : m_file(file), m_buffer(kChunk) { setg(nullptr, nullptr, nullptr); }
  // Up to nCount of the first bytes, which stay to be read: fewer only when the input is
  // shorter.
  UINT Look(BYTE* pData, UINT nCount) {
    if (gptr() == egptr()) underflow();
    const UINT nHave = static_cast<UINT>(std::min<std::ptrdiff_t>(nCount, egptr() - gptr()));
    std::memcpy(pData, gptr(), nHave);
    return nHave;
  }
  // The bytes taken so far.
  ULONGLONG Taken() const { return m_nRead - static_cast<ULONGLONG>(egptr() - gptr()); }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // What has come: a pipe's writer may wait for its output before it writes more.
    const UINT nGot = KeltoReadSome(m_file, m_buffer.data(), static_cast<UINT>(m_buffer.size()));
    m_nRead += nGot;
    char* pBegin = reinterpret_cast<char*>(m_buffer.data());
    setg(pBegin, pBegin, pBegin + nGot);
    return nGot == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
  }

 private:
  CFile& m_file;
  std::vector<BYTE> m_buffer;
  ULONGLONG m_nRead = 0;
};

// After stream 0 of a forward input: the records after it, read as they come, must fill the
// input exactly (a damaged compressed length shows only so). False (reported) when they do not.
bool ForwardRecordsFill(const std::string& strShown, std::istream& source) {
  std::vector<char> skip(kChunk);
  for (;;) {
    char pair[8];
    source.read(pair, sizeof pair);
    if (source.gcount() == 0) return true;
    bool bCut = source.gcount() < static_cast<std::streamsize>(sizeof pair);
    for (ULONGLONG nLeft = LoadLE32(reinterpret_cast<BYTE*>(pair) + 4); !bCut && nLeft != 0;) {
      source.read(skip.data(), static_cast<std::streamsize>(std::min<ULONGLONG>(nLeft, skip.size())));
      if (source.gcount() == 0) bCut = true;
      nLeft -= static_cast<ULONGLONG>(source.gcount());
    }
    if (!bCut) continue;
    ReportError(strShown + ": is damaged: the compressed lengths of its streams do not fit its bytes (kelto info shows them)");
    return false;
  }
}

// Decodes stream 0 of an input that cannot seek as it comes (a pipe, a FIFO, a terminal):
// nothing is copied aside. Its type is read from its first bytes before the decoder takes
// them.
int DecodeForward(const CDecodeArgs& args, CInputFile& input, const std::string& strShownOut) {
  CForwardInput forward(input.File());
  BYTE head[kStreamHeaderSize] = {};
  const UINT nHead = forward.Look(head, sizeof head);
  const int nType = CCompressedFile::TypeOfMagic(head, nHead);
  if (!HasCodec(nType)) {
    const int nNear = TypeOfNearMagic(head, std::min<UINT>(nHead, kStreamMagicSize));
    if (nNear >= 0) return ReportNearMagic(input.Shown(), nNear);
    ReportWarning(input.Shown() + ": no known magic; its bytes are copied unchanged (the pass-through stream)");
  }
  const ULONGLONG nLength = HasCodec(nType) && nHead >= kStreamHeaderSize ? LoadLE32(head + kStreamMagicSize) : 0;
  std::istream source(&forward);
  kelto::istream decoder(source);
  const bool bDirect = IsWrittenInto(args.strOutput);
  CTempFile temp;
  CFile direct;
  if (bDirect)
    OpenWrittenInto(direct, args.strOutput);
  else
    CreateTemporary(temp, args.strOutput);
  CFile& output = bDirect ? direct : temp.File();
  CProgress progress(args.common.nProgress);
  std::vector<char> buffer(kChunk);
  ULONGLONG nDelivered = 0;
  while (decoder.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || decoder.gcount() > 0) {
    output.Write(buffer.data(), static_cast<UINT>(decoder.gcount()));
    nDelivered += static_cast<ULONGLONG>(decoder.gcount());
    progress.Update(nDelivered, nLength);
    if (decoder.bad()) break;
  }
  const bool bDamaged = decoder.bad() || (HasCodec(nType) && nDelivered != nLength);
  progress.Finish();
  if (bDamaged) {
    ReportError(input.Shown() + ": stream 0 is damaged: it gave " +
                (nDelivered > nLength ? "more than" : std::to_string(nDelivered) + " of") + " the " +
                CountOf(nLength, "byte", "bytes") + " its header records");
    return kExitDamaged;
  }
  if (HasCodec(nType) && !ForwardRecordsFill(input.Shown(), source)) return kExitDamaged;
  if (!bDirect) DeliverOutput(temp, args.strOutput, args.bForce, args.common.bSync);
  ReportNote("wrote " + strShownOut + ": " + CountOf(nDelivered, "byte", "bytes") + " from " + CodecName(nType) +
             " stream 0 of " + input.Shown());
  return kExitSuccess;
}

int DecodeOne(const CDecodeArgs& args) {
  const bool bToStdout = IsStandardStream(args.strOutput);
  const std::string strShownOut = bToStdout ? kStandardOutput : args.strOutput;
  if (!bToStdout && !CheckOutput(args.strOutput, args.bForce)) return kExitFailure;

  if (!MayReadStreamFile("decode", args.strInput)) return kExitFailure;
  // Stream 0 of an input that cannot seek is decoded as it comes; another stream is found
  // in a copy of it.
  if (args.nStream == 0) {
    CInputFile forward;
    forward.Open(args.strInput, CInputFile::accessForward);
    if (!forward.File().IsSeekable()) return DecodeForward(args, forward, strShownOut);
  }
  CInputFile input;
  input.Open(args.strInput, CInputFile::accessSeekable);
  int nType = kNoCodec;
  const int nStatus = CheckDecodeInput(args, input, &nType);
  if (nStatus != kExitSuccess) return nStatus;
  std::unique_ptr<CCompressedFile> pStream = MakeStream(nullptr, nType);
  CFileException error;
  if (!pStream->OpenRange(input.Descriptor(), input.Shown().c_str(), input.Start(), CFile::kToEnd,
                          CFile::modeRead, &error))
    throw error;
  if (args.nStream != 0 && !pStream->FindFileInArchive(static_cast<int>(args.nStream))) {
    pStream->Close();
    return ReportNoSuchStream(args, input);
  }

  // Data goes straight into an output written into, else into a temporary file.
  const bool bDirect = IsWrittenInto(args.strOutput);
  CTempFile temp;
  CFile direct;
  if (bDirect)
    OpenWrittenInto(direct, args.strOutput);
  else
    CreateTemporary(temp, args.strOutput);
  bool bDamaged = false;
  const ULONGLONG nLength = pStream->GetLength();
  const ULONGLONG nDelivered = DecodeInto(*pStream, bDirect ? direct : temp.File(), args.common.nProgress, &bDamaged);
  pStream->Close();
  pStream.reset();
  const std::string strWhich = "stream " + std::to_string(args.nStream);
  if (bDamaged) {
    ReportError(input.Shown() + ": " + strWhich + " is damaged: it gave " +
                (nDelivered > nLength ? "more than" : std::to_string(nDelivered) + " of") + " the " +
                CountOf(nLength, "byte", "bytes") + " its header records");
    return kExitDamaged;
  }
  if (HasCodec(nType) && !RecordsFillTheFile(input)) return kExitDamaged;
  if (!bDirect) DeliverOutput(temp, args.strOutput, args.bForce, args.common.bSync);
  ReportNote("wrote " + strShownOut + ": " + CountOf(nDelivered, "byte", "bytes") + " from " + CodecName(nType) +
             " " + strWhich + " of " + input.Shown());
  return kExitSuccess;
}

int InfoOne(const std::string& strFile) {
  if (!MayReadStreamFile("info", strFile)) return kExitFailure;
  CInputFile input;
  input.Open(strFile, CInputFile::accessForward);
  const std::string& strShown = input.Shown();
  const CStreamLayout layout = ReadLayout(input.File());
  if (HasCodec(layout.nNearType)) return ReportNearMagic(strShown, layout.nNearType);
  if (!HasCodec(layout.nType)) {
    PrintListing(Printable(strShown) + ": no stream header; read as the pass-through stream, " +
                 CountOf(layout.nSize, "byte", "bytes"));
    return kExitSuccess;
  }
  const std::size_t nRecords = layout.records.size();
  PrintListing(Printable(strShown) + ": " + CodecName(layout.nType) + " stream file, " +
               CountOf(nRecords, "stream", "streams") + ", " + CountOf(layout.nSize, "byte", "bytes"));
  for (std::size_t i = 0; i < nRecords; ++i) {
    const CRecord& record = layout.records[i];
    std::string strLine = "  stream " + std::to_string(i) + ": ";
    if (record.bPairCut) {
      strLine += "cut short inside its length pair";
    } else {
      strLine += CountOf(record.dwLength, "byte", "bytes") + ", packed " + std::to_string(record.dwCompressed);
      if (record.dwLength != 0) strLine += " (" + FormatChange(record.dwLength, record.dwCompressed) + ")";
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

using kelto::DecodeOne;
using kelto::EncodeOne;
using kelto::Guarded;
using kelto::InfoOne;

int RunEncodeVerb(const CEncodeArgs& args) {
  return Guarded([&] { return EncodeOne(args); });
}

int RunDecodeVerb(const CDecodeArgs& args) {
  return Guarded([&] { return DecodeOne(args); });
}

int RunInfoVerb(const CInfoArgs& args) {
  int nStatus = kExitSuccess;
  for (const std::string& strFile : args.files) {
    nStatus = WorseStatus(nStatus, Guarded([&] { return InfoOne(strFile); }));
  }
  return nStatus;
}
