// Export.h - symbol export of libkeltocompress and libkeltozip: everything else stays hidden.
//
// Each library compiles with its KELTO_*_BUILDING macro defined and marks what it exports
// with its macro; users of the headers see the plain declarations, or on Windows the
// declarations imported from KeltoCompress.dll and KeltoZip.dll.
#ifndef KELTO_PLATFORM_EXPORT_H_
#define KELTO_PLATFORM_EXPORT_H_

// KELTO_STATIC: the libraries are linked in statically (the tests' KeltoCompressTesting, a
// Windows build with BUILD_SHARED_LIBS off), so on Windows nothing is exported or imported.
#if defined(_WIN32) && defined(KELTO_STATIC)
#define KELTO_EXPORT_
#define KELTO_IMPORT_
#elif defined(_WIN32)
#define KELTO_EXPORT_ __declspec(dllexport)
#define KELTO_IMPORT_ __declspec(dllimport)
#else
#define KELTO_EXPORT_ __attribute__((visibility("default")))
#define KELTO_IMPORT_
#endif

#if defined(KELTO_COMPRESS_BUILDING)
#define KELTO_COMPRESS_API KELTO_EXPORT_
#else
#define KELTO_COMPRESS_API KELTO_IMPORT_
#endif

#if defined(KELTO_ZIP_BUILDING)
#define KELTO_ZIP_API KELTO_EXPORT_
#else
#define KELTO_ZIP_API KELTO_IMPORT_
#endif

// A member of an exported class that stays inside its library: a private helper, or one
// that takes a type no caller has. A DLL exports every member of a class it exports: on
// Windows the mark says only that no caller may use it.
#if defined(_WIN32)
#define KELTO_HIDDEN
#elif defined(KELTO_COMPRESS_BUILDING) || defined(KELTO_ZIP_BUILDING)
#define KELTO_HIDDEN __attribute__((visibility("hidden")))
#else
#define KELTO_HIDDEN
#endif

#endif  // KELTO_PLATFORM_EXPORT_H_
