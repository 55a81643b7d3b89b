/*
 * Converts bytes to base64url text and back by shifting them through a bit accumulator: encoding
 * takes in 8 bits and gives out 6, decoding the reverse. Both directions rest on one alphabet,
 * from which the decode table is built at compile time.
 */
#include "util/base64url.h"

#include <array>
#include <cstdint>

namespace util {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int8_t, 256> makeDecodeTable() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr auto kDecode = makeDecodeTable();

Error illegalAt(size_t i) { return errorf("illegal base64 data at input byte {}", i); }

}  // namespace

std::string base64urlEncode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char b : bytes) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(acc >> bits) & 63];
        }
    }
    // Zero bits fill up the last character: "a" (01100001) gives Y from 011000, then 01 becomes
    // 010000, Q.
    if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
    return out;
}

Result<std::string> base64urlDecode(std::string_view text, LeftoverBits leftover) {
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        int8_t v = kDecode[static_cast<unsigned char>(text[i])];
        if (v < 0) return fail(illegalAt(i));
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // A single character left over cannot encode a byte.
    if (text.size() % 4 == 1) return fail(illegalAt(text.size() - 1));
    // For "e31", 18 bits yield two bytes and leave the low two bits of '1' (value 53), 01, so
    // strict decoding refuses it.
    if (leftover == LeftoverBits::MustBeZero && bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        return fail(illegalAt(text.size() - 1));
    return out;
}

}  // namespace util
