// Whole-file reads of design files, which may be hundreds of MiB (or GiB):
// a regular file is mapped read-only, so that its bytes are the page
// cache's and the upload sends from them without a copy of its own; other
// files (a pipe, a device) and small ones are read into one string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"

namespace fileio {

// The whole contents of one file: a read-only mapping of it, or its bytes
// in a string.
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
    // Whether the bytes are a mapping of the file (no copy in memory).
    bool isMapped() const { return map_ != nullptr; }
    // Fails with "read PATH: the file changed while it was read" when the
    // mapped file shrank under the mapping and a page past its new end was
    // touched: that page reads as zeros rather than ending the process, so
    // whatever read or sent these bytes since must not be trusted. Check it
    // after every pass over the bytes whose result is kept.
    util::Status unchanged() const;

    // The first size bytes of the open file fd at path, mapped read-only;
    // empty, with err set to errno, when the system refuses the mapping
    // (ENOMEM under an address-space limit).
    static FileData mapFile(int fd, const std::string& path, size_t size, int& err);

    struct Slot;  // the mapping's entry in the table the fault handler reads

private:
    void release();
    std::string str_;
    const char* map_ = nullptr;  // the mapping (mapped mode)
    size_t size_ = 0;            // its length
    Slot* slot_ = nullptr;       // its entry, while mapped
    std::string path_;           // the file mapped, for unchanged()'s error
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

// The whole contents of the file at path: a regular file of some size is
// mapped (a file that shrinks while it is mapped reads as zeros past its new
// end, which FileData::unchanged() reports), anything else read
// into one buffer sized from the file's length up front. With FileKinds::RegularOnly the file is opened
// without waiting (a named pipe with no writer, a device) and must then be a
// regular file, so that neither a pipe nor an endless device holds the
// caller up. Failures are PathError: "open PATH: reason", "read PATH:
// reason" (a folder: "read PATH: is a directory"; memory refused: "read
// PATH: cannot allocate memory"), "open PATH: not a regular file (KIND)".
util::Result<FileData> readWholeFile(const std::string& path, FileKinds kinds = FileKinds::RegularOnly);

}  // namespace fileio
