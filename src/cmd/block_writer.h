// Output in blocks: the listings that can be long (a BOM of 100,000 lines)
// build their text piece by piece and write it about 64 KiB at a time, so
// memory stays bounded whatever the number of lines.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

namespace cmd {

class BlockWriter {
public:
    static constexpr size_t kBlock = 1 << 16;

    explicit BlockWriter(std::ostream& out) : out_(out) { buf_.reserve(2 * kBlock); }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // The pending text; append to it, then call lineDone().
    std::string& buffer() { return buf_; }
    void lineDone() {
        if (buf_.size() >= kBlock) flush();
    }
    // Writes what is pending and flushes the stream.
    void finish() {
        flush();
        out_.flush();
    }

private:
    void flush() {
        out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
        buf_.clear();
    }

    std::ostream& out_;
    std::string buf_;
};

}  // namespace cmd
