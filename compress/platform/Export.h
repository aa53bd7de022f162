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

// A member of an exported class that stays inside its library: a private helper, or one
// that takes a type no caller has.
#if defined(KELTO_COMPRESS_BUILDING) || defined(KELTO_ZIP_BUILDING)
#define KELTO_HIDDEN __attribute__((visibility("hidden")))
#else
#define KELTO_HIDDEN
#endif

#endif  // KELTO_PLATFORM_EXPORT_H_
