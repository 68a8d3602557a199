// What every DLL of the project (ZODUVA32.DLL and its codec modules) does
// when Windows unloads it. Each links the C++ runtime in, and that runtime
// allocates a pool for exceptions when the DLL loads and never gives it
// back: the library unloads a module at every stream close, so each stream
// would leave about 4 KB behind. The runtime's own release call frees it.
#include <windows.h>

namespace __gnu_cxx {
void __freeres();
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID processEnds) {
    // At process exit (processEnds non-null) nothing needs giving back.
    if (reason == DLL_PROCESS_DETACH && processEnds == nullptr) __gnu_cxx::__freeres();
    return TRUE;
}
