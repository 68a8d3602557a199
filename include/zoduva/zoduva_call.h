/*
 * Calling convention and export markers shared by the zoduva32 library and
 * the codec modules it loads.
 *
 * The hosts of this interface are 32-bit Windows programs that call with the
 * standard (callee-cleans) convention, so every export and every codec entry
 * point is declared ZODUVA_CALL. Elsewhere there is one convention and the
 * macro is empty.
 */
#ifndef ZODUVA_ZODUVA_CALL_H
#define ZODUVA_ZODUVA_CALL_H

#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define ZODUVA_CALL __stdcall
#else
#define ZODUVA_CALL
#endif

/* Marks a function that a shared object makes visible to its loader. The
 * library builds with hidden visibility, so only what carries this is seen. */
#if defined(_WIN32)
#define ZODUVA_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define ZODUVA_EXPORT __attribute__((visibility("default")))
#else
#define ZODUVA_EXPORT
#endif

/* Marks the library's own exports in its public header. ELF builds need the
 * default visibility on them; the Windows DLL exports by its .def file. */
#if !defined(_WIN32) && defined(__GNUC__)
#define ZODUVA_API __attribute__((visibility("default")))
#else
#define ZODUVA_API
#endif

#endif /* ZODUVA_ZODUVA_CALL_H */
