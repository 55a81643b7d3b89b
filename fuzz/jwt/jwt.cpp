// The access token's payload from untrusted bytes (a token comes from the
// credentials file, which anyone able to write it may have crafted), and the
// expiry shown from whatever number it holds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/jwt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view token(reinterpret_cast<const char*>(data), size);
    auto p = auth::DecodeJWTPayload(token);
    if (!p) return 0;
    (void)p->ExpiresAt();
    (void)p->IsExpiredAt(std::chrono::system_clock::time_point{});
    (void)p->IsExpired();
    return 0;
}
