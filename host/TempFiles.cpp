// TempFiles.cpp - temporary files made in a folder through its descriptor.
#include "TempFiles.h"

#include <cstdlib>

#include "Report.h"
#include "Signals.h"

namespace kelto {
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

std::string TemporaryFolder() {
  const char* pszTmp = std::getenv("TMPDIR");
  return pszTmp && *pszTmp ? pszTmp : "/tmp";
}

CTempFile::~CTempFile() { Remove(); }

void CTempFile::Create(const std::string& strFolder, const std::string& strShown, unsigned nMode) {
  Remove();
  m_strShown = strShown;
  const std::string strIn = strFolder.empty() ? TemporaryFolder() : strFolder;
  CFileException error;
  if (!m_folder.Open(strIn.c_str(), &error))
    AfxThrowFileException(error.m_cause, error.m_lOsError, KeltoFolderOf(strShown).c_str());
  Naming(strShown, [&] {
    // Made and registered as one step for the signal handler.
    CSignalBlock block;
    m_strName = m_folder.CreateUniqueFile(m_file, kTempFilePrefix, nMode);
  });
  ShowFileAs(m_folder.PathOf(m_strName), strShown);
}

bool CTempFile::Commit(const std::string& strName, bool bReplace, bool bSync) {
  bool bDone = true;
  Naming(m_strShown, [&] {
    if (bSync) m_file.Flush();
    m_file.Close();
    if (bReplace)
      m_folder.Rename(m_strName, strName);
    else
      bDone = m_folder.RenameNoReplace(m_strName, strName) != FALSE;
  });
  if (!bDone) return false;
  m_strName.clear();
  if (bSync) Naming(KeltoFolderOf(m_strShown), [&] { m_folder.Sync(); });
  m_folder.Close();
  return true;
}

void CTempFile::Remove() {
  try {
    m_file.Close();
  } catch (const CFileException&) {
    // The file goes all the same.
  }
  if (!m_strName.empty()) m_folder.Remove(m_strName);
  m_strName.clear();
  m_folder.Close();
}

}  // namespace kelto
