// What an interrupted run leaves behind: nothing. SIGINT and SIGTERM remove
// every temporary output file still open, end a progress line that is
// drawn, and end the process with the shell's status for the signal (130,
// 143). The handler does only what is safe in a signal handler: unlink,
// write and _exit on names registered beforehand.
#pragma once

#include <string>

namespace zoduva_tool {

// Installs the handlers (once; later calls do nothing).
void InstallInterruptHandlers();

// A temporary file to remove if the process is interrupted. Returns a
// ticket for ForgetTemporary, or -1 when every slot is taken (the file is
// then only removed on the normal paths).
int RememberTemporary(const std::string& path);
void ForgetTemporary(int ticket);

// Whether a progress line is on the terminal, to be ended by the handler.
void SetProgressLineDrawn(bool drawn);

}  // namespace zoduva_tool
