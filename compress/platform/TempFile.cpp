// TempFile.cpp - CTempFile: CFolder's unique file, its rename into place, its removal.
#include "TempFile.h"

#include <cstdlib>

namespace {

// Runs fn; a CFileException it raises is raised again naming strShown.
template <typename Fn>
void Naming(const std::string& strShown, Fn fn) {
  try {
    fn();
  } catch (const CFileException& e) {
    AfxThrowFileException(e.m_cause, e.m_lOsError, strShown.c_str(),
                          e.m_strDescription.empty() ? nullptr : e.m_strDescription.c_str());
  }
}

}  // namespace

std::string kelto::TemporaryFolder() {
  const char* pszTmp = std::getenv("TMPDIR");
#ifdef _WIN32
  // Windows names its folder for temporary files in TMP and TEMP.
  if (!pszTmp || !*pszTmp) pszTmp = std::getenv("TMP");
  if (!pszTmp || !*pszTmp) pszTmp = std::getenv("TEMP");
  return pszTmp && *pszTmp ? pszTmp : ".";
#else
  return pszTmp && *pszTmp ? pszTmp : "/tmp";
#endif
}

CTempFile::CTempFile() : m_pFolder(nullptr) {}

CTempFile::~CTempFile() { Remove(); }

void CTempFile::Create(CFolder& folder, const std::string& strShown, UINT nMode) {
  Remove();
  CreateIn(folder, strShown, nMode);
}

void CTempFile::Create(const std::string& strFolder, const std::string& strShown, UINT nMode) {
  Remove();
  CFileException error;
  if (!m_ownFolder.Open(strFolder.empty() ? kelto::TemporaryFolder().c_str() : strFolder.c_str(), &error))
    throw error;
  CreateIn(m_ownFolder, strShown, nMode);
}

void CTempFile::CreateIn(CFolder& folder, const std::string& strShown, UINT nMode) {
  // What allocates comes first: from the file's creation on, the object holds its name, so
  // that it goes with the object whatever fails.
  m_strShown = strShown;
  std::string strFileName = strShown;
  Naming(strShown, [&] { m_strName = folder.CreateUniqueFile(m_file, kelto::kTempFilePrefix, nMode); });
  m_pFolder = &folder;
  m_file.m_strFileName.swap(strFileName);
}

void CTempFile::Close(BOOL bFlush) {
  if (!m_file.IsOpen()) return;
  if (bFlush) m_file.Flush();
  m_file.Close();
}

BOOL CTempFile::Commit(const std::string& strName, BOOL bReplace, BOOL bDurable) {
  BOOL bDone = TRUE;
  Naming(m_strShown, [&] {
    Close(bDurable);
    if (bReplace)
      m_pFolder->Rename(m_strName, strName);
    else
      bDone = m_pFolder->RenameNoReplace(m_strName, strName);
  });
  if (!bDone) return FALSE;
  m_strName.clear();
  CFolder& folder = *m_pFolder;
  m_pFolder = nullptr;
  if (bDurable) folder.Sync();
  m_ownFolder.Close();
  return TRUE;
}

void CTempFile::Remove() noexcept {
  try {
    m_file.Close();
  } catch (const CFileException&) {
    // The file goes all the same.
  }
  if (m_pFolder && !m_strName.empty()) m_pFolder->Remove(m_strName);
  m_strName.clear();
  m_pFolder = nullptr;
  m_ownFolder.Close();
}
