// Standard output of a run: a buffered stream on a descriptor that keeps the
// reason of its first failed write. A full disk, a closed descriptor or
// /dev/full then ends the run with the system's reason instead of an exit 0
// over a truncated file.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <streambuf>

#include "util/error.h"

namespace util {

class FdOutput : public std::streambuf {
public:
    explicit FdOutput(int fd);
    ~FdOutput() override;
    FdOutput(const FdOutput&) = delete;
    FdOutput& operator=(const FdOutput&) = delete;

    // The errno of the first write that failed, else 0. Once a write has
    // failed nothing more is written: the output is incomplete either way.
    int error() const { return err_; }

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    bool writeOut(const char* data, size_t n);
    bool drain();

    static constexpr size_t kBuffer = 1 << 16;
    int fd_;
    int err_ = 0;
    std::unique_ptr<char[]> buf_;
};

// Flushes out; when out has failed, "writing output: REASON" (the system's
// reason when out writes through an FdOutput, else "write failed").
Status outputStatus(std::ostream& out);

}  // namespace util
