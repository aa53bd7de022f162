// UncompressedFile.h - CUncompressedFile: the pass-through stream of type index -1.
//
// No codec and no header: the bytes move through the stream's buffer unchanged, and a file
// of any content can be read with it. Open takes the stream's 32000-byte buffer, Close gives
// it back.
#ifndef KELTO_UNCOMPRESSEDFILE_H_
#define KELTO_UNCOMPRESSEDFILE_H_

#include "CompressedFile.h"

class KELTO_COMPRESS_API CUncompressedFile : public CCompressedFile {
 public:
  CUncompressedFile();
  // Write of const data, as CCompressedFile declares it.
  using CCompressedFile::Write;
  // The base Open with type -1; GetLength then starts at the disk file's length.
  kelto::BOOL Open(const char* pszPath, kelto::UINT nOpenFlags, CFileException* pError = nullptr) override;
  kelto::UINT Read(void* pBuf, kelto::UINT nCount) override;
  void Write(void* pBuf, kelto::UINT nCount) override;
};

#endif  // KELTO_UNCOMPRESSEDFILE_H_
