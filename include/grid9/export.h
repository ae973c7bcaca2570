// Symbol visibility for the grid9 shared library.
#pragma once

// The library is built with -fvisibility=hidden; only what carries this
// macro is part of its binary interface.
#if defined(__GNUC__) || defined(__clang__)
#define GRID9_EXPORT __attribute__((visibility("default")))
#else
#define GRID9_EXPORT
#endif
