// Export.h - symbol export of libkeltocompress and libkeltozip: everything else stays hidden.
//
// Each library compiles with its KELTO_*_BUILDING macro defined and marks what it exports
// with its macro; users of the headers see the plain declarations.
#ifndef KELTO_PLATFORM_EXPORT_H_
#define KELTO_PLATFORM_EXPORT_H_

#if defined(KELTO_COMPRESS_BUILDING)
#define KELTO_COMPRESS_API __attribute__((visibility("default")))
#else
#define KELTO_COMPRESS_API
#endif

#if defined(KELTO_ZIP_BUILDING)
#define KELTO_ZIP_API __attribute__((visibility("default")))
#else
#define KELTO_ZIP_API
#endif

#endif  // KELTO_PLATFORM_EXPORT_H_
