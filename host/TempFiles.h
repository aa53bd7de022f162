// TempFiles.h - the temporary files of the kelto program.
//
// Every output kelto writes itself is made under a fresh name (kelto::kTempFilePrefix and
// random letters or digits) in the folder of the file it becomes, and renamed over that name
// only once complete; an earlier file of that name stays as it was until then. Each is made
// by CFolder::CreateUniqueFile, so the signal handler (kelto::RemoveTemporaryFiles) removes
// it from the moment it exists, and errors about it name the user's file instead.
#ifndef KELTO_HOST_TEMPFILES_H_
#define KELTO_HOST_TEMPFILES_H_

#include <kelto/platform/FileSystem.h>

#include <string>

namespace kelto {

// The folder for temporary files that belong to no output folder: $TMPDIR, else /tmp.
std::string TemporaryFolder();

// One temporary file, open for reading and writing through its descriptor until Commit.
// Removed with the object unless committed.
class CTempFile {
 public:
  CTempFile() = default;
  ~CTempFile();
  CTempFile(const CTempFile&) = delete;
  CTempFile& operator=(const CTempFile&) = delete;

  // Creates the file in strFolder (empty: TemporaryFolder()) with nMode (masked by the
  // umask). Errors about it name strShown. Throws CFileException naming strShown when it
  // cannot be made.
  void Create(const std::string& strFolder, const std::string& strShown, unsigned nMode = 0600);
  int Descriptor() const { return m_file.m_hFile; }

  // Closes the file, flushed to disk first with bSync, and renames it to strName in its
  // folder (the folder then flushed too). A file standing at strName is replaced only with
  // bReplace; otherwise the name is taken only where nothing stands, in one step, and the
  // result is false (the temporary file still there, until Remove) when something does.
  // Throws CFileException naming strShown.
  bool Commit(const std::string& strName, bool bReplace, bool bSync);
  void Remove();

 private:
  CFolder m_folder;
  CFile m_file;
  std::string m_strName, m_strShown;
};

}  // namespace kelto

#endif  // KELTO_HOST_TEMPFILES_H_
