// TempFile.h - CTempFile: a file written under a temporary name in the folder of the file it
// becomes, and put in place by one rename once complete.
//
// The life of every output the jobs and the program write: Create makes the file in the
// target's folder (CFolder::CreateUniqueFile, so RemoveTemporaryFiles takes it from the moment
// it exists), the caller writes through File() or the descriptor, Commit flushes, closes and
// renames it into place, and anything else (a failure, an early return) removes it with the
// object. An earlier file at the target's name stays as it was until the rename. Every error
// about the file, from its creation to its rename, names the user's file given to Create,
// never the temporary name. An object serves one thread at a time; objects in one folder may
// be used on several threads at once.
#ifndef KELTO_PLATFORM_TEMPFILE_H_
#define KELTO_PLATFORM_TEMPFILE_H_

#include <string>

#include "Export.h"
#include "File.h"
#include "FileSystem.h"
#include "WinTypes.h"

class KELTO_COMPRESS_API CTempFile {
 public:
  CTempFile();
  // Remove().
  ~CTempFile();
  CTempFile(const CTempFile&) = delete;
  CTempFile& operator=(const CTempFile&) = delete;

  // Creates the file in folder, which must stay open while this object holds the file, open
  // for reading and writing with nMode (masked by the umask). Throws CFileException naming
  // strShown.
  void Create(CFolder& folder, const std::string& strShown, kelto::UINT nMode = 0600);
  // The same in the folder at strFolder, which the object opens and holds; "" stands for
  // kelto::TemporaryFolder(). A folder that cannot be opened is named itself.
  void Create(const std::string& strFolder, const std::string& strShown, kelto::UINT nMode = 0600);

  // The file, open from Create to Close; its errors name the user's file.
  CFile& File() { return m_file; }
  int Descriptor() const { return m_file.m_hFile; }
  const std::string& Shown() const { return m_strShown; }

  // Ends the writing: the file is sent to the disk first with bFlush, then closed, keeping its
  // temporary name. Nothing to do once closed. Throws CFileException.
  void Close(kelto::BOOL bFlush);
  // Gives the file the name strName in its folder: Close(bDurable) first, the rename, then
  // with bDurable the folder's sync, so that a crash leaves the old file or the whole new
  // one. With bReplace a file or a link standing at strName is replaced itself (never
  // written through); without, the name is taken only where nothing stands, in one step no
  // other process can come between: FALSE when something does, the file then still
  // temporary (removed with the object). Throws CFileException naming the user's file, or
  // the folder when its sync fails.
  kelto::BOOL Commit(const std::string& strName, kelto::BOOL bReplace, kelto::BOOL bDurable);
  // Closes the file and unlinks it unless it was committed; raises nothing.
  void Remove() noexcept;

 private:
  KELTO_HIDDEN void CreateIn(CFolder& folder, const std::string& strShown, kelto::UINT nMode);

  CFolder m_ownFolder;  // the folder when Create opened it
  CFolder* m_pFolder;   // the file's folder while it holds a temporary name
  CFile m_file;
  std::string m_strName;  // the temporary name until Commit or Remove
  std::string m_strShown;
};

namespace kelto {

// The folder for temporary files that belong to no output's folder: $TMPDIR, else /tmp (on
// Windows $TMPDIR, $TMP, $TEMP, else the current folder).
KELTO_COMPRESS_API std::string TemporaryFolder();

}  // namespace kelto

#endif  // KELTO_PLATFORM_TEMPFILE_H_
