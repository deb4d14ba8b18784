#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// An owning wrapper of one open file descriptor, with the few calls that keep takes durable and
// tell which takes a writer still holds. Closing it (or destroying it) releases its lock.
class FileHandle
{
public:
    FileHandle() = default;
    ~FileHandle();
    FileHandle (FileHandle&& other) noexcept;
    FileHandle& operator= (FileHandle&& other) noexcept;
    FileHandle (const FileHandle&) = delete;
    FileHandle& operator= (const FileHandle&) = delete;

    // A new file (mode 0644 less the umask), for reading and writing; never one that exists already:
    // then, or on any other failure, the handle is invalid (errno tells which).
    static FileHandle createNew (const std::string& path);

    // An existing file, for reading and writing, without following a symbolic link.
    static FileHandle openExisting (const std::string& path);

    bool isValid() const noexcept { return fd >= 0; }

    // An exclusive advisory lock, without waiting: false while another opening of the file holds one
    // (in this process or another).
    bool tryLock() const;

    // Exactly `size` bytes at `offset`, or false.
    bool readAt (std::int64_t offset, void* bytes, std::size_t size) const;
    bool writeAt (std::int64_t offset, const void* bytes, std::size_t size) const;

    bool sync() const;
    bool truncate (std::int64_t length) const;
    std::int64_t size() const;   // -1 when it can't be read

    // False when the descriptor could not be closed cleanly (a delayed write error).
    bool close();

    // Makes the folder's entries durable: a file created, renamed or deleted in it survives a power cut.
    static bool syncFolder (const std::string& folder);

private:
    explicit FileHandle (int descriptor) noexcept : fd (descriptor) {}

    int fd = -1;
};
