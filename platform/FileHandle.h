#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

    // A new file that appears under its name already locked (it is made under a hidden name in the
    // same folder, locked, then linked into place): nobody can take or delete it before its owner
    // holds it. Never over a file that exists: then the handle is invalid and errno is EEXIST.
    static FileHandle createLocked (const std::string& path);

    // createLocked, or, when a file of that name exists, its replacement: only once its lock is
    // taken (waiting up to `waitMs` for a holder that lets go soon, such as the start-up repair),
    // and in one step (the new file, already locked, is renamed over it while the old one's lock is
    // held). Invalid when the existing file stays locked or anything fails.
    static FileHandle createReplacing (const std::string& path, int waitMs);

    // An existing file, for reading and writing, without following a symbolic link.
    static FileHandle openExisting (const std::string& path);

    // A second descriptor on the same open file: it shares the lock, which lasts until both close.
    FileHandle duplicate() const;

    bool isValid() const noexcept { return fd >= 0; }

    // An exclusive advisory lock, without waiting: false while another opening of the file holds one
    // (in this process or another).
    bool tryLock() const;
    // tryLock, tried again for up to `waitMs` while another holder has the lock.
    bool lockWithin (int waitMs) const;

    // The file at `path` (not following a symbolic link) is this open file: nobody replaced or
    // moved it since it was opened.
    bool isAt (const std::string& path) const;

    // The file's device and inode, to recognise it later; {0, 0} when unknown.
    struct Identity
    {
        std::uint64_t device = 0, inode = 0;
        bool operator== (const Identity& other) const noexcept { return device == other.device && inode == other.inode; }
        bool operator!= (const Identity& other) const noexcept { return ! (*this == other); }
    };

    Identity identity() const;

    // Deletes the file at `path` (not following a symbolic link) only once its lock is taken
    // (waiting up to `waitMs` for a holder that lets go soon), and only while the name still holds
    // the file that `expected` names, or, when `expected` is {0, 0}, the file found there: a file
    // another writer holds, or one that took the name since, stays. True when it was deleted.
    static bool removeLocked (const std::string& path, Identity expected, int waitMs = 0);

    // The name createLocked and createReplacing give a new file in its folder until it takes its own
    // (".<name>.<pid>-<n>.new"): a process that ended in between leaves a file of this name behind.
    static bool isPrivateName (const std::string& fileName);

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

    // Tests see every folder sync here, and fail it by returning false (as a failing disk would).
    static std::function<bool (const std::string& folder)> onSyncFolderForTesting;
    // Tests run code where lockWithin found the lock held and is about to try again.
    static std::function<void()> onLockBusyForTesting;

private:
    explicit FileHandle (int descriptor) noexcept : fd (descriptor) {}

    int fd = -1;
};
