// TempRegistry.h - the table of registered temporary files behind TempFiles.h (internal).
#ifndef KELTO_PLATFORM_TEMPREGISTRY_H_
#define KELTO_PLATFORM_TEMPREGISTRY_H_

#include "TempFiles.h"

namespace kelto {
namespace temp {

// Registers the file pszName, which exists in the folder of descriptor hFolder. A name too
// long for a slot, or a full table, leaves the file unregistered.
void Register(int hFolder, const char* pszName) noexcept;
// Takes the file out of the table, if it is there.
void Release(int hFolder, const char* pszName) noexcept;
// Takes every file of the folder out, before its descriptor is closed.
void ReleaseFolder(int hFolder) noexcept;

}  // namespace temp
}  // namespace kelto

#endif  // KELTO_PLATFORM_TEMPREGISTRY_H_
