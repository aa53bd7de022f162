// Export.h - symbol export of libkeltocompress and libkeltozip: everything else stays hidden.
//
// Each library compiles with its KELTO_*_BUILDING macro defined and marks what it exports
// with its macro; users of the headers see the plain declarations, or on Windows the
// declarations imported from KeltoCompress.dll and KeltoZip.dll.
#ifndef KELTO_PLATFORM_EXPORT_H_
#define KELTO_PLATFORM_EXPORT_H_

#if defined(_WIN32)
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

#endif  // KELTO_PLATFORM_EXPORT_H_
