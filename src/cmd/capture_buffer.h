#pragma once

#include <cstddef>
#include <streambuf>
#include <string>
#include <string_view>

namespace cmd {

// Collects what a command writes, for a filter to read once the command is
// done. The text grows in one mapping that the kernel moves rather than
// copies: a string that doubles as it grows would hold the old and the new
// text at once, beside the answer the output is made from (for a long
// answer written through, three times its size at the peak).
class CaptureBuffer : public std::streambuf {
public:
    CaptureBuffer() = default;
    ~CaptureBuffer() override;
    CaptureBuffer(const CaptureBuffer&) = delete;
    CaptureBuffer& operator=(const CaptureBuffer&) = delete;

    // Everything written so far; valid until the next write.
    std::string_view text() const;
    // Takes text as what was written, when nothing was written before it;
    // false, with text untouched, otherwise.
    bool adopt(std::string&& text);

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    // Room for at least more bytes past what is written; false when the
    // system has no more.
    bool grow(std::size_t more);
    // Moves the write position on by bytes.
    void advance(std::size_t bytes);
    std::size_t used() const;
    std::string adopted_;
    char* map_ = nullptr;
    std::size_t mapBytes_ = 0;
};

}  // namespace cmd
