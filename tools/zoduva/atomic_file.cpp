#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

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

}  // namespace

AtomicFile::~AtomicFile() { Abandon(); }

bool AtomicFile::Open(const std::string& path, std::string& error) {
    Abandon();
    path_ = path;
    // The name keeps the final name as a prefix so that a leftover from a
    // killed process is easy to recognise, and a suffix after the extension
    // so that it never matches a glob for the finished files. open with
    // O_EXCL rather than mkstemp: the file gets the usual umask-derived mode.
    const std::string stem = path + ".partial-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = stem + std::to_string(temporarySerial.fetch_add(1));
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            descriptor_ = fd;
            temporary_ = candidate;
            return true;
        }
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
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temporary_.c_str());
        temporary_.clear();
        error = WriteErrorFromErrno(path_, saved);
        return false;
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary_.c_str());
        temporary_.clear();
        error = WriteErrorFromErrno(path_, saved);
        return false;
    }
    temporary_.clear();
    return true;
}

void AtomicFile::Abandon() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string& error) {
    AtomicFile file;
    return file.Open(path, error) && file.Write(data, size, error) && file.Commit(error);
}

}  // namespace zoduva_tool
