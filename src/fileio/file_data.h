// Whole-file reads of design files, which may be hundreds of MiB: one
// buffer per file, filled straight from the file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"

namespace fileio {

// The whole contents of one file, held in one buffer. A large file gets a
// mapping of its own, backed by huge pages where the system offers them and
// populated in one go, so that reading hundreds of MiB into memory costs a
// few page faults instead of one per 4 KiB; small contents live in a string.
class FileData {
public:
    FileData() = default;
    FileData(std::string bytes) : str_(std::move(bytes)) {}  // NOLINT: implicit on purpose
    FileData(FileData&& o) noexcept;
    FileData& operator=(FileData&& o) noexcept;
    FileData(const FileData&) = delete;
    FileData& operator=(const FileData&) = delete;
    ~FileData();

    std::string_view view() const { return map_ ? std::string_view(map_, size_) : std::string_view(str_); }
    operator std::string_view() const { return view(); }  // NOLINT
    size_t size() const { return view().size(); }
    bool empty() const { return size() == 0; }
    friend bool operator==(const FileData& a, std::string_view b) { return a.view() == b; }

    // A mapped buffer of capacity bytes, not yet filled, with huge pages
    // asked for over the first `expected` bytes and memory committed up
    // front for the first `populated`; mappedBytes() is nullptr when the
    // system refuses the mapping.
    static FileData mapped(size_t capacity, size_t populated, size_t expected);
    // Commits memory for [from, from + n) of a mapped buffer in one go (a
    // hint: without it the same memory comes one page fault at a time).
    void populate(size_t from, size_t n);
    char* mappedBytes() { return map_; }
    size_t mappedCapacity() const { return capacity_; }
    void setSize(size_t n) { size_ = n; }

private:
    void release();
    std::string str_;
    char* map_ = nullptr;   // start of the bytes inside the mapping
    size_t size_ = 0;       // bytes in use (mapped mode)
    size_t capacity_ = 0;   // usable bytes from map_ (mapped mode)
    void* base_ = nullptr;  // the whole mapping
    size_t baseLen_ = 0;
};

// A failure on a path: "OP PATH: reason", the path's control characters
// made visible (util::displayText). The reason is the operating system's, in
// lower case ("no such file or directory"), or one of ours (Errno 0) such as
// "not a regular file (named pipe)".
class PathError : public util::ErrorNode {
public:
    PathError(std::string op, std::string path, int err) : Op(std::move(op)), Path(std::move(path)), Errno(err) {}
    PathError(std::string op, std::string path, std::string reason)
        : Op(std::move(op)), Path(std::move(path)), Errno(0), Reason(std::move(reason)) {}
    std::string text() const override;

    std::string Op;
    std::string Path;
    int Errno;
    std::string Reason;  // used when Errno is 0
};

inline util::Error makePathError(std::string op, std::string path, int err) {
    return util::make<PathError>(std::move(op), std::move(path), err);
}

// Which kinds of file readWholeFile reads.
enum class FileKinds {
    // Regular files only: a named pipe or a device met inside a folder may
    // block or never end, so it is refused without waiting.
    RegularOnly,
    // Whatever the path names but a folder, read to its end: a path the user
    // names directly (a pipe from the shell, /dev/stdin, /dev/null) is read
    // as the user asked, waiting for a pipe's writer as any reader would.
    Any,
};

// The whole contents of the file at path, read into one buffer sized from
// the file's length up front. With FileKinds::RegularOnly the file is opened
// without waiting (a named pipe with no writer, a device) and must then be a
// regular file, so that neither a pipe nor an endless device holds the
// caller up. Failures are PathError: "open PATH: reason", "read PATH:
// reason" (a folder: "read PATH: is a directory"), "open PATH: not a regular
// file (KIND)".
util::Result<FileData> readWholeFile(const std::string& path, FileKinds kinds = FileKinds::RegularOnly);

}  // namespace fileio
