#include "util/fd_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/os_error.h"

namespace util {

FdOutput::FdOutput(int fd) : fd_(fd), buf_(new char[kBuffer]) { setp(buf_.get(), buf_.get() + kBuffer); }

FdOutput::~FdOutput() { drain(); }

bool FdOutput::writeOut(const char* data, size_t n) {
    while (n > 0 && err_ == 0) {
        ssize_t w = ::write(fd_, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            err_ = errno;
            break;
        }
        // A device that takes nothing and reports no error would loop
        // forever; call it out of space, as a full disk is.
        if (w == 0) err_ = ENOSPC;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return err_ == 0;
}

bool FdOutput::drain() {
    const size_t n = static_cast<size_t>(pptr() - pbase());
    setp(buf_.get(), buf_.get() + kBuffer);
    if (n == 0) return err_ == 0;
    return writeOut(buf_.get(), n);
}

FdOutput::int_type FdOutput::overflow(int_type ch) {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
}

std::streamsize FdOutput::xsputn(const char* s, std::streamsize n) {
    if (err_ != 0) return 0;
    const auto len = static_cast<size_t>(n);
    if (len <= static_cast<size_t>(epptr() - pptr())) {
        std::memcpy(pptr(), s, len);
        pbump(static_cast<int>(len));
        return n;
    }
    if (!drain()) return 0;
    if (len < kBuffer) {
        std::memcpy(pptr(), s, len);
        pbump(static_cast<int>(len));
        return n;
    }
    // Large pieces (a table's 64 KiB block, a JSON document) go out as
    // they are, after what was pending.
    if (!writeOut(s, len)) return 0;
    return n;
}

int FdOutput::sync() { return drain() ? 0 : -1; }

Status outputStatus(std::ostream& out) {
    out.flush();
    if (out) return {};
    const auto* fd = dynamic_cast<const FdOutput*>(out.rdbuf());
    if (fd != nullptr && fd->error() != 0) return fail(errorf("writing output: {}", osErrorText(fd->error())));
    return fail("writing output: write failed");
}

}  // namespace util
