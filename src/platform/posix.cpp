// Module loading on POSIX systems: dlopen by absolute path beside the
// library, then in the module directory under it (zoduva/, where an
// installation puts the modules), then by bare file name through the
// dynamic loader's own search (which does not look in the working
// directory).
#include <dlfcn.h>
#include <limits.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/module_loader.h"

namespace zoduva {
namespace {

const char* ModuleFileName(CodecKind kind) {
    return kind == CodecKind::Undara ? "uddec_32.so" : "hxdec_32.so";
}

// The absolute directory the library was loaded from. The loader records
// it ($ORIGIN) when the library is mapped, so a relative load path and a
// later change of working directory do not move it.
std::string LibraryDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LibraryDirectory), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    void* self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (self == nullptr) return {};
    char origin[PATH_MAX] = {};
    const bool known = dlinfo(self, RTLD_DI_ORIGIN, origin) == 0 && origin[0] == '/';
    dlclose(self);
    return known ? std::string(origin) : std::string();
}

}  // namespace

ModuleHandle LoadCodecModule(CodecKind kind) {
    const char* file = ModuleFileName(kind);
    const std::string directory = LibraryDirectory();
    if (!directory.empty()) {
        for (const char* place : {"/", "/zoduva/"}) {
            const std::string path = directory + place + file;
            if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
        }
    }
    // A name without a slash is looked up on the loader's path only.
    return dlopen(file, RTLD_NOW | RTLD_LOCAL);
}

void* FindModuleEntryPoint(ModuleHandle module, const char* name) {
    if (module == nullptr) return nullptr;
    return dlsym(module, name);
}

void UnloadCodecModule(ModuleHandle module) {
    if (module != nullptr) dlclose(module);
}

void ShowModuleLoadFailure(const char* caption, const char* text) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
}

}  // namespace zoduva
