// JobErrors.cpp - the exception types by which the jobs signal a cancel and a name taken.
#include <cerrno>

#include "KeltoZip.h"

CJobCancelled::CJobCancelled() : CFileException(CFileException::none, -1, nullptr, "cancelled") {}

CJobCancelled::~CJobCancelled() = default;

CFileExists::CFileExists(const std::string& strPath)
    : CFileException(CFileException::accessDenied, EEXIST, strPath.c_str(), "exists") {}

CFileExists::~CFileExists() = default;
