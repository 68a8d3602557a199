// The only door to the operating system: loading a codec module, finding
// its entry points, unloading it, and telling the user that it could not be
// loaded. One implementation per platform (posix.cpp, win32.cpp).
#pragma once

#include <cstdint>

namespace zoduva {

// The codec families, one module file each.
enum class CodecKind : uint8_t { H263, Undara };

using ModuleHandle = void*;

// Loads the module file of the given codec. The directory that holds the
// zoduva32 library itself is searched first, then the platform's default
// search path; the current working directory never is, so a module planted
// there is not run. Returns null when no file loads.
ModuleHandle LoadCodecModule(CodecKind kind);

// The address of an exported entry point, or null.
void* FindModuleEntryPoint(ModuleHandle module, const char* name);

void UnloadCodecModule(ModuleHandle module);

// Shows the load-failure message to the user: a message box on Windows, one
// line on stderr elsewhere. The texts are the system's own.
void ShowModuleLoadFailure(const char* caption, const char* text);

}  // namespace zoduva
