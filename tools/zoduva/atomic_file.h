// Output files that appear under their final name only once complete.
//
// A frame dump that is interrupted (an error, a full disk, a killed process)
// must not leave a truncated 00042.png that later looks like a good frame,
// nor clobber the good file that was there before. So the bytes go to a
// temporary file beside the final one, and a rename, which replaces the
// name in one step, publishes them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace zoduva_tool {

// Never replace a file that exists (-n): opening or publishing over one
// fails with ExistsError. Off by default: outputs are overwritten.
void KeepExistingFiles(bool keep);
std::string ExistsError(const std::string& path);

// "cannot write <path>: <reason>", the one shape of every output error.
std::string WriteError(const std::string& path, const std::string& reason);
// The same with the reason of a failed system call.
std::string WriteErrorFromErrno(const std::string& path, int errnum);

class AtomicFile {
public:
    AtomicFile() = default;
    // Removes the temporary unless Commit succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates an empty temporary in the directory of path (making the
    // directory first when it is missing); path itself is not touched until
    // Commit. The temporary is removed if the process is interrupted. A
    // symbolic link is followed (the file it names is replaced, the link
    // stays); a path that is no regular file (a device, a FIFO) is opened and
    // written in place, and TemporaryPath() is the path itself.
    bool Open(const std::string& path, std::string& error);
    // The same for a file kept across calls: null, with error, on failure.
    static std::unique_ptr<AtomicFile> Create(const std::string& path, std::string& error);
    bool Write(const void* data, size_t size, std::string& error);
    // Moves the temporary over path. Other writers (such as libavformat)
    // may have filled the temporary through TemporaryPath() meanwhile.
    bool Commit(std::string& error);
    // Drops the temporary; path keeps whatever it had.
    void Abandon();

    bool IsOpen() const { return descriptor_ >= 0; }
    const std::string& Path() const { return path_; }
    const std::string& TemporaryPath() const { return temporary_; }

private:
    void Forget();

    std::string path_;       // as the user named it, for messages
    std::string published_;  // what Commit replaces: path_, or the file a link names
    std::string temporary_;
    int descriptor_ = -1;
    bool direct_ = false;    // a device or FIFO written in place: no temporary
    int ticket_ = -1;  // with the interrupt handler
};

// Writes a whole file in one go through an AtomicFile.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string& error);

}  // namespace zoduva_tool
