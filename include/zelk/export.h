/* Which declarations of the zelk libraries are their interface.
 *
 * ZELK_EXPORT marks what the decoder library (zelkdec) exports and
 * ZELK_ENC_EXPORT what the encoder library (zelkenc) exports; nothing else
 * leaves either library. On Windows each is dllexport while its own library
 * is built (ZELK_BUILDING_DECODER, ZELK_BUILDING_ENCODER) and dllimport for
 * its users; on ELF systems it gives default visibility to symbols that are
 * otherwise compiled hidden. Users of the static libraries define
 * ZELK_STATIC (the CMake targets do), which leaves both empty. Plain C, so
 * that the C interface can include it. */
#ifndef ZELK_EXPORT_H_
#define ZELK_EXPORT_H_

#if defined(_WIN32)
#define ZELK_EXPORTED_ __declspec(dllexport)
#define ZELK_IMPORTED_ __declspec(dllimport)
#else
#define ZELK_EXPORTED_ __attribute__((visibility("default")))
#define ZELK_IMPORTED_ __attribute__((visibility("default")))
#endif

#if defined(ZELK_BUILDING_DECODER)
#define ZELK_EXPORT ZELK_EXPORTED_
#elif defined(ZELK_STATIC)
#define ZELK_EXPORT
#else
#define ZELK_EXPORT ZELK_IMPORTED_
#endif

#if defined(ZELK_BUILDING_ENCODER)
#define ZELK_ENC_EXPORT ZELK_EXPORTED_
#elif defined(ZELK_STATIC)
#define ZELK_ENC_EXPORT
#else
#define ZELK_ENC_EXPORT ZELK_IMPORTED_
#endif

/* A private member of an exported class that is no part of the interface
 * (members would otherwise leave the library with their class). */
#if defined(_WIN32)
#define ZELK_HIDDEN
#else
#define ZELK_HIDDEN __attribute__((visibility("hidden")))
#endif

/* The names of the first releases, for the legacy header and code written
 * against them. */
#define ZELKDEC_EXPORT ZELK_EXPORT
#define ZELKENC_EXPORT ZELK_ENC_EXPORT

#endif /* ZELK_EXPORT_H_ */
