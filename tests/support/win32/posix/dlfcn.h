// dlfcn.h - for the Windows build of the tests: a library loaded and its symbols found by
// LoadLibraryA and GetProcAddress; no lookup through the next library (RTLD_NEXT).
#ifndef KELTO_TESTS_WIN32_DLFCN_H_
#define KELTO_TESTS_WIN32_DLFCN_H_

// The calls of PosixForTests.h (included before every test source) do the work.

#define RTLD_LAZY 0x1
#define RTLD_NOW 0x2
#define RTLD_LOCAL 0x0
#define RTLD_NEXT (reinterpret_cast<void*>(-1))

inline void* dlopen(const char* pszName, int) { return kelto_test_win32::OpenLibrary(pszName); }
inline void* dlsym(void* hModule, const char* pszName) {
  return hModule == RTLD_NEXT ? nullptr : kelto_test_win32::FindSymbol(hModule, pszName);
}
inline int dlclose(void* hModule) { return kelto_test_win32::CloseLibrary(hModule); }
inline const char* dlerror() { return "the library cannot be loaded"; }

#endif  // KELTO_TESTS_WIN32_DLFCN_H_
