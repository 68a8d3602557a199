// libavcodec stays loaded for the life of the process once this module has
// been loaded, while the module itself still comes and goes with each
// stream.
//
// The library unloads the module at every stream close. Without this, that
// takes libavcodec and the hundred or so libraries it needs out with it, and
// the next H.263 stream loads them all again; every such reload leaves about
// 12 KB of their memory behind (still reachable, so no leak checker reports
// it), and a host that opens many streams grows without bound. Holding
// libavcodec with RTLD_NODELETE keeps it, and through it all of its own
// dependencies, resident: a reload of the module then maps only the module.
#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

__attribute__((constructor)) void KeepLibavcodecResident() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&avcodec_find_decoder), &info) == 0 || info.dli_fname == nullptr) return;
    // Already loaded (the module needs it), so NOLOAD only finds it: the
    // handle is never closed, as NODELETE makes a close do nothing anyway.
    (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace
