#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "interrupts.h"

namespace zoduva_tool {

std::string WriteError(const std::string& path, const std::string& reason) {
    return "cannot write " + path + ": " + reason;
}

std::string WriteErrorFromErrno(const std::string& path, int errnum) {
    return WriteError(path, std::generic_category().message(errnum));
}

namespace {

// Distinguishes temporaries of one process, for writers that overlap.
std::atomic<unsigned> temporarySerial{0};

bool gKeepExisting = false;

// The directories an output names are made as needed, as "mkdir -p" would.
bool CreateParentDirectories(const std::string& path, std::string& error) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) return true;
    std::error_code code;
    std::filesystem::create_directories(parent, code);
    if (code) {
        error = WriteError(path, code.message());
        return false;
    }
    return true;
}

bool Exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The file path names once symbolic links are followed (a link to a file
// not there yet included); path itself when it is no link.
std::string LinkTarget(const std::string& path) {
    std::filesystem::path at = path;
    for (int hops = 0; hops < 40; ++hops) {  // as the kernel limits chains
        std::error_code code;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, code)) || code) break;
        const std::filesystem::path next = std::filesystem::read_symlink(at, code);
        if (code) break;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return at.string();
}

}  // namespace

void KeepExistingFiles(bool keep) { gKeepExisting = keep; }

std::string ExistsError(const std::string& path) { return WriteError(path, "it exists (-n keeps existing files)"); }

AtomicFile::~AtomicFile() { Abandon(); }

bool AtomicFile::Open(const std::string& path, std::string& error) {
    Abandon();
    path_ = path;
    published_ = path;
    if (gKeepExisting && Exists(path)) {
        error = ExistsError(path);
        return false;
    }
    if (!CreateParentDirectories(path, error)) return false;
    // A symbolic link is followed: the file it names is the one replaced,
    // and the link stays.
    published_ = LinkTarget(path);
    // An output that is no regular file (a device, a FIFO) is written into
    // as it is: there is nothing there to replace whole, and a rename would
    // put a regular file in its place.
    struct stat status {};
    // (A directory is left to the rename, which refuses it.)
    if (::stat(published_.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        const int fd = ::open(published_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            error = WriteErrorFromErrno(path, errno);
            return false;
        }
        descriptor_ = fd;
        temporary_ = published_;
        direct_ = true;
        return true;
    }
    InstallInterruptHandlers();
    // The name keeps the final name as a prefix so that a leftover from a
    // killed process is easy to recognise, and a suffix after the extension
    // so that it never matches a glob for the finished files. open with
    // O_EXCL rather than mkstemp: the file gets the usual umask-derived mode.
    const std::string stem = published_ + ".partial-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = stem + std::to_string(temporarySerial.fetch_add(1));
        // Known to the interrupt handler before it exists, so that no
        // moment leaves it behind.
        const int ticket = RememberTemporary(candidate);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            descriptor_ = fd;
            temporary_ = candidate;
            ticket_ = ticket;
            return true;
        }
        ForgetTemporary(ticket);
        if (errno != EEXIST) {
            error = WriteErrorFromErrno(path, errno);
            return false;
        }
    }
    error = WriteError(path, "no free temporary name beside it");
    return false;
}

std::unique_ptr<AtomicFile> AtomicFile::Create(const std::string& path, std::string& error) {
    auto file = std::make_unique<AtomicFile>();
    if (!file->Open(path, error)) return nullptr;
    return file;
}

bool AtomicFile::Write(const void* data, size_t size, std::string& error) {
    if (!IsOpen()) {
        error = WriteError(path_, "file is not open");
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor_, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            error = WriteErrorFromErrno(path_, errno);
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool AtomicFile::Commit(std::string& error) {
    if (!IsOpen()) {
        error = WriteError(path_, "file is not open");
        return false;
    }
    // close can report a deferred write error (NFS, quotas): a file that
    // failed there must not be published.
    const int fd = descriptor_;
    descriptor_ = -1;
    if (direct_) {
        // Written in place: nothing to move; close can still report an error.
        direct_ = false;
        temporary_.clear();
        if (::close(fd) != 0) {
            error = WriteErrorFromErrno(path_, errno);
            return false;
        }
        return true;
    }
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temporary_.c_str());
        Forget();
        error = WriteErrorFromErrno(path_, saved);
        return false;
    }
    // With -n a file that appeared meanwhile is kept: link fails on an
    // existing name where rename would replace it.
    const bool published = gKeepExisting ? ::link(temporary_.c_str(), published_.c_str()) == 0
                                         : ::rename(temporary_.c_str(), published_.c_str()) == 0;
    if (!published) {
        const int saved = errno;
        ::unlink(temporary_.c_str());
        Forget();
        error = saved == EEXIST ? ExistsError(path_) : WriteErrorFromErrno(path_, saved);
        return false;
    }
    if (gKeepExisting) ::unlink(temporary_.c_str());
    Forget();
    return true;
}

void AtomicFile::Forget() {
    temporary_.clear();
    ForgetTemporary(ticket_);
    ticket_ = -1;
}

void AtomicFile::Abandon() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    if (direct_) {
        // A device or FIFO written in place is never removed.
        direct_ = false;
        temporary_.clear();
        return;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        Forget();
    }
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string& error) {
    AtomicFile file;
    return file.Open(path, error) && file.Write(data, size, error) && file.Commit(error);
}

}  // namespace zoduva_tool
