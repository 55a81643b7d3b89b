// Compiled with hidden visibility: these definitions stand in for
// libcrypto's inside the executable only, and must never be what libcurl's
// TLS library, loaded beside it, binds its own calls to.
#include "update/crypto_library.h"

#include <openssl/evp.h>

#include "util/library.h"

namespace {

struct CryptoApi {
    EVP_MD_CTX* (*md_ctx_new)();
    void (*md_ctx_free)(EVP_MD_CTX*);
    const EVP_MD* (*sha256)();
    int (*digest_init_ex)(EVP_MD_CTX*, const EVP_MD*, ENGINE*);
    int (*digest_update)(EVP_MD_CTX*, const void*, size_t);
    int (*digest_final_ex)(EVP_MD_CTX*, unsigned char*, unsigned int*);
};

CryptoApi gApi;

const util::LibraryFunction kFunctions[] = {
    {"EVP_MD_CTX_new", &gApi.md_ctx_new},
    {"EVP_MD_CTX_free", &gApi.md_ctx_free},
    {"EVP_sha256", &gApi.sha256},
    {"EVP_DigestInit_ex", &gApi.digest_init_ex},
    {"EVP_DigestUpdate", &gApi.digest_update},
    {"EVP_DigestFinal_ex", &gApi.digest_final_ex},
};

util::OptionalLibrary& library() {
    static util::OptionalLibrary lib({"libcrypto.so.3", "libssl3", "checking a download needs the crypto library"},
                                     kFunctions);
    return lib;
}

// The table, or nullptr when libcrypto could not be loaded: every stand-in
// then fails as libcrypto does, and loadCryptoLibrary tells why.
const CryptoApi* api() { return library().load() ? &gApi : nullptr; }

}  // namespace

namespace update {

const util::Status& loadCryptoLibrary() { return library().load(); }

}  // namespace update

extern "C" {

EVP_MD_CTX* EVP_MD_CTX_new() {
    const CryptoApi* a = api();
    return a ? a->md_ctx_new() : nullptr;
}

void EVP_MD_CTX_free(EVP_MD_CTX* ctx) {
    if (const CryptoApi* a = api()) a->md_ctx_free(ctx);
}

const EVP_MD* EVP_sha256() {
    const CryptoApi* a = api();
    return a ? a->sha256() : nullptr;
}

int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) {
    const CryptoApi* a = api();
    return a ? a->digest_init_ex(ctx, type, impl) : 0;
}

int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t count) {
    const CryptoApi* a = api();
    return a ? a->digest_update(ctx, data, count) : 0;
}

int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* size) {
    const CryptoApi* a = api();
    return a ? a->digest_final_ex(ctx, md, size) : 0;
}

}  // extern "C"
