// TempFiles.h - the temporary files and folders of the kelto program.
//
// Every output kelto writes itself is made under a fresh name (".kelto-tmp-" and 12 random
// letters or digits) in the folder of the file it becomes, and renamed over that name only
// once complete; an earlier file of that name stays as it was until then. Each temporary
// entry is registered with the signal handler from the moment it exists, and errors about it
// name the user's file instead.
#ifndef KELTO_HOST_TEMPFILES_H_
#define KELTO_HOST_TEMPFILES_H_

#include <string>

namespace kelto {

// The prefix of every temporary name of this program.
constexpr const char* kHostTempPrefix = ".kelto-tmp-";

// The folder for temporary files that belong to no output folder: $TMPDIR, else /tmp.
std::string TemporaryFolder();

// One temporary file. Removed with the object unless committed.
class CTempFile {
 public:
  CTempFile() = default;
  ~CTempFile();
  CTempFile(const CTempFile&) = delete;
  CTempFile& operator=(const CTempFile&) = delete;

  // Creates the file in strFolder, open for reading and writing, with nMode (masked by the
  // umask); strSuffix ends its name. Errors about it name strShown. Throws CFileException
  // naming strShown when it cannot be made.
  void Create(const std::string& strFolder, const std::string& strShown, unsigned nMode = 0600,
              const std::string& strSuffix = std::string());
  int Descriptor() const { return m_hFile; }
  // The file's path, as the program opens it.
  const std::string& Path() const { return m_strPath; }
  const std::string& Folder() const { return m_strFolder; }
  const std::string& Name() const { return m_strName; }

  // Closes the descriptor; the file stays until Commit or Remove.
  void Close();
  // Closes the file, flushed to disk first with bSync, and renames it to strName in its
  // folder (the folder then flushed too). A file standing at strName is replaced only with
  // bReplace; otherwise the result is false and the temporary file is still there. Throws
  // CFileException naming strShown.
  bool Commit(const std::string& strName, bool bReplace, bool bSync);
  void Remove();

 private:
  int m_hFolder = -1;
  int m_hFile = -1;
  int m_nSlot = -1;
  std::string m_strFolder, m_strName, m_strPath, m_strShown;
};

// One temporary folder; removed with the object, with the files in it (not below them).
class CTempFolder {
 public:
  CTempFolder() = default;
  ~CTempFolder();
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  // Creates the folder in strParent. Throws CFileException naming strShown.
  void Create(const std::string& strParent, const std::string& strShown);
  const std::string& Path() const { return m_strPath; }
  // The folder's descriptor while it exists.
  int Descriptor() const { return m_hSelf; }
  void Remove();

 private:
  int m_hParent = -1;
  int m_hSelf = -1;
  int m_nSlot = -1;
  std::string m_strName, m_strPath;
};

// Moves the entry strFrom of the folder hFrom to strTo of hTo. A file at strTo is replaced
// only with bReplace; without it, false when something stands there. Throws nothing: errno
// is left for the caller when the result is false for another reason (*pbExists false).
bool MoveEntry(int hFrom, const std::string& strFrom, int hTo, const std::string& strTo, bool bReplace,
               bool* pbExists);

// fsync of an open descriptor; throws CFileException naming strShown.
void SyncDescriptor(int hFile, const std::string& strShown);

}  // namespace kelto

#endif  // KELTO_HOST_TEMPFILES_H_
