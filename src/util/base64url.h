// Base64url (RFC 4648 section 5) without padding, as tokens carry it.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

// The unpadded base64url text of bytes.
std::string base64urlEncode(std::string_view bytes);

// What decoding does with the bits of the last character that carry no
// byte: a canonical encoding leaves them zero.
enum class LeftoverBits { Ignore, MustBeZero };

// Decodes unpadded base64url. Refused, with the error "illegal base64 data at
// input byte N" (N counted from 0): "=" and every other character outside the
// alphabet (at its position), a length that leaves a single character over
// (at the last byte), and with LeftoverBits::MustBeZero a last character
// whose unused bits are not zero (at the last byte).
Result<std::string> base64urlDecode(std::string_view text, LeftoverBits leftover = LeftoverBits::Ignore);

}  // namespace util
