/*
 * pyconfig.h for building stable-ABI extension modules for Windows with
 * mingw-w64 against a POSIX host's CPython headers (e.g. Debian's
 * /usr/include/python3.11), linked to python3.dll through an import library
 * made from python3.def.
 *
 * It describes the target (i686 or x86_64 Windows, as the official CPython
 * builds see it) only as far as the public headers need. It is not enough
 * to build CPython or an extension that uses the full (non-limited) C API:
 * those depend on private structure layouts and on the MSVC build's options.
 *
 * Must be found before the host's own pyconfig.h. Python.h includes it as
 * "pyconfig.h", which looks in Python.h's own directory first, so the host
 * headers are used from a copy without their pyconfig.h (see
 * python3-import.cmake), not straight from /usr/include/python3.X.
 */
#ifndef Py_CONFIG_H
#define Py_CONFIG_H

#if !defined(_WIN32)
#  error "cmake/windows/pyconfig.h is for Windows targets only"
#endif
#if !defined(Py_LIMITED_API)
#  error "cmake/windows/pyconfig.h supports the limited API only: define Py_LIMITED_API"
#endif

/* Platform. MS_WIN32 is defined for 64-bit Windows too, as CPython does. */
#define MS_WINDOWS 1
#define MS_WIN32 1
#if defined(_WIN64)
#  define MS_WIN64 1
#endif
#define NT_THREADS 1
#define WITH_THREAD 1
#define PLATFORM "win32"

/* The interpreter is a DLL (python3.dll forwarding to python3X.dll):
   PyAPI_FUNC/PyAPI_DATA become __declspec(dllimport) and PyMODINIT_FUNC
   becomes __declspec(dllexport) (extern "C" in C++). */
#define Py_ENABLE_SHARED 1
#define HAVE_DECLSPEC_DLL 1

/* No "#pragma comment(lib, ...)" auto-linking: that is an MSVC feature and
   the import library is passed to the linker explicitly. */

/* Type sizes (LLP64 on x86_64, ILP32 on i686). */
#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_FLOAT 4
#define SIZEOF_DOUBLE 8
#define SIZEOF__BOOL 1
#define SIZEOF_WCHAR_T 2
/* time_t and off_t as this compiler's C runtime headers have them (no
   public stable-ABI function takes either): mingw-w64 for msvcrt.dll makes
   time_t 32-bit on i686 (_USE_32BIT_TIME_T, set in <_mingw.h>), 64-bit on
   x86_64; off_t is 32-bit unless _FILE_OFFSET_BITS is 64. */
#if defined(__MINGW32__)
#  include <_mingw.h>
#endif
#if defined(_USE_32BIT_TIME_T)
#  define SIZEOF_TIME_T 4
#else
#  define SIZEOF_TIME_T 8
#endif
#if defined(_FILE_OFFSET_BITS) && _FILE_OFFSET_BITS == 64
#  define SIZEOF_OFF_T 8
#else
#  define SIZEOF_OFF_T 4
#endif
#define SIZEOF_FPOS_T 8
#if defined(_WIN64)
#  define SIZEOF_VOID_P 8
#  define SIZEOF_SIZE_T 8
#  define SIZEOF_UINTPTR_T 8
#  define SIZEOF_HKEY 8
#  define ALIGNOF_SIZE_T 8
#else
#  define SIZEOF_VOID_P 4
#  define SIZEOF_SIZE_T 4
#  define SIZEOF_UINTPTR_T 4
#  define SIZEOF_HKEY 4
#  define ALIGNOF_SIZE_T 4
#endif
#define HAVE_LONG_LONG 1

/* Py_ssize_t: pyport.h falls back to Py_intptr_t when pointers and size_t
   have the same size, which is int on i686 and long long on x86_64, the
   same sizes as CPython's own typedefs. */

/* Byte order and floating point. */
#undef WORDS_BIGENDIAN
#define DOUBLE_IS_LITTLE_ENDIAN_IEEE754 1

/* Headers the public API headers may include. mingw-w64 has all of them. */
#define HAVE_STDDEF_H 1
#define HAVE_WCHAR_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TYPES_H 1

/* Deliberately absent: HAVE_FORK, HAVE_UNISTD_H, HAVE_SYS_TIME_H,
   HAVE_SYS_SELECT_H, HAVE_PTHREAD_H, Py_DEBUG, Py_REF_DEBUG, Py_TRACE_REFS
   (a debug interpreter has another ABI and python3_d.dll). */

#endif /* Py_CONFIG_H */
