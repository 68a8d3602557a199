// Module loading on Windows: LoadLibraryExA by full path beside the DLL,
// then through the safe default search, which leaves out the current
// directory.
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/module_loader.h"

namespace zoduva {
namespace {

const char* ModuleFileName(CodecKind kind) {
    return kind == CodecKind::Undara ? "UDDEC_32.DLL" : "HXDEC_32.DLL";
}

// Directory of ZODUVA32.DLL itself, with its trailing backslash.
std::string LibraryDirectory() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&LibraryDirectory), &self)) {
        return {};
    }
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    std::string directory(path, length);
    const size_t slash = directory.find_last_of("\\/");
    if (slash == std::string::npos) return {};
    directory.resize(slash + 1);
    return directory;
}

}  // namespace

ModuleHandle LoadCodecModule(CodecKind kind) {
    const char* file = ModuleFileName(kind);
    const std::string directory = LibraryDirectory();
    if (!directory.empty()) {
        const std::string beside = directory + file;
        if (HMODULE module = LoadLibraryExA(beside.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
            return module;
        }
    }
    // The application directory, System32 and added directories; never the
    // current directory.
    return LoadLibraryExA(file, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

void* FindModuleEntryPoint(ModuleHandle module, const char* name) {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadCodecModule(ModuleHandle module) {
    if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

void ShowModuleLoadFailure(const char* caption, const char* text) {
    MessageBoxA(nullptr, text, caption, MB_OK);
}

}  // namespace zoduva
