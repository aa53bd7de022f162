// dlfcn.h - for the Windows build of the tests: a library loaded and its symbols found by
// LoadLibraryA and GetProcAddress; no lookup through the next library (RTLD_NEXT).
#ifndef KELTO_TESTS_WIN32_DLFCN_H_
#define KELTO_TESTS_WIN32_DLFCN_H_

#define RTLD_LAZY 0x1
#define RTLD_NOW 0x2
#define RTLD_LOCAL 0x0
#define RTLD_NEXT (reinterpret_cast<void*>(-1))

namespace kelto_test_win32 {
extern "C" __declspec(dllimport) void* __stdcall LoadLibraryA(const char* pszName);
extern "C" __declspec(dllimport) void* __stdcall GetProcAddress(void* hModule, const char* pszName);
extern "C" __declspec(dllimport) int __stdcall FreeLibrary(void* hModule);
}  // namespace kelto_test_win32

inline void* dlopen(const char* pszName, int) { return kelto_test_win32::LoadLibraryA(pszName); }
inline void* dlsym(void* hModule, const char* pszName) {
  return hModule == RTLD_NEXT ? nullptr : kelto_test_win32::GetProcAddress(hModule, pszName);
}
inline int dlclose(void* hModule) { return kelto_test_win32::FreeLibrary(hModule) ? 0 : -1; }
inline const char* dlerror() { return "the library cannot be loaded"; }

#endif  // KELTO_TESTS_WIN32_DLFCN_H_
