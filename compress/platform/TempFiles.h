// TempFiles.h - the prefix of every temporary file, and their removal when the process is
// stopped.
//
// CFolder::CreateUniqueFile registers each file it makes until CFolder::Rename,
// RenameNoReplace or Remove takes it out, or its folder is closed. A killed process cannot
// remove anything; the prefix lets a person tell what it left behind.
#ifndef KELTO_PLATFORM_TEMPFILES_H_
#define KELTO_PLATFORM_TEMPFILES_H_

#include "Export.h"

namespace kelto {

// Every temporary file of the library and the jobs begins so; the rest of its name is random.
constexpr const char kTempFilePrefix[] = ".kelto-tmp-";

// Unlinks every registered file: those this process created and has not yet renamed or
// removed. Async-signal-safe (no allocation, no lock), for a signal handler that then
// exits. A file only registered after it was created is never one this process did not make.
KELTO_COMPRESS_API void RemoveTemporaryFiles() noexcept;

}  // namespace kelto

#endif  // KELTO_PLATFORM_TEMPFILES_H_
