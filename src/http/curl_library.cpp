// Compiled with hidden visibility: these definitions stand in for libcurl's
// inside the executable only, and must never be what the loaded library (or
// any other) binds its own calls to.
#include "http/curl_library.h"

#include <curl/curl.h>

#include <cstdarg>

#include "util/library.h"

namespace {

struct CurlApi {
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easy_perform)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    void (*free)(void*);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLU* (*url)();
    void (*url_cleanup)(CURLU*);
    CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
};

CurlApi gApi;

const util::LibraryFunction kFunctions[] = {
    {"curl_global_init", &gApi.global_init},
    {"curl_easy_init", &gApi.easy_init},
    {"curl_easy_cleanup", &gApi.easy_cleanup},
    {"curl_easy_setopt", &gApi.easy_setopt},
    {"curl_easy_getinfo", &gApi.easy_getinfo},
    {"curl_easy_perform", &gApi.easy_perform},
    {"curl_easy_strerror", &gApi.easy_strerror},
    {"curl_free", &gApi.free},
    {"curl_slist_append", &gApi.slist_append},
    {"curl_slist_free_all", &gApi.slist_free_all},
    {"curl_url", &gApi.url},
    {"curl_url_cleanup", &gApi.url_cleanup},
    {"curl_url_get", &gApi.url_get},
    {"curl_url_set", &gApi.url_set},
};

util::OptionalLibrary& library() {
    static util::OptionalLibrary lib({"libcurl.so.4", "libcurl4", "network access needs the curl library"}, kFunctions);
    return lib;
}

// The table, or nullptr when libcurl could not be loaded: every stand-in
// then fails the way libcurl fails without memory, and loadCurlLibrary
// tells why.
const CurlApi* api() { return library().load() ? &gApi : nullptr; }

}  // namespace

namespace http {

const util::Status& loadCurlLibrary() { return library().load(); }

}  // namespace http

extern "C" {

CURLcode curl_global_init(long flags) {
    const CurlApi* a = api();
    return a ? a->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
    const CurlApi* a = api();
    return a ? a->easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* curl) {
    if (const CurlApi* a = api()) a->easy_cleanup(curl);
}

// The option's number says the type of its one argument, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    const CurlApi* a = api();
    if (!a) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        rc = a->easy_setopt(curl, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        rc = a->easy_setopt(curl, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        rc = a->easy_setopt(curl, option, va_arg(args, void (*)()));
    } else if (option < CURLOPTTYPE_BLOB) {
        rc = a->easy_setopt(curl, option, va_arg(args, curl_off_t));
    } else {
        rc = a->easy_setopt(curl, option, va_arg(args, void*));
    }
    va_end(args);
    return rc;
}

// Every CURLINFO takes a pointer to where the value goes.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    const CurlApi* a = api();
    if (!a) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    CURLcode rc = a->easy_getinfo(curl, info, va_arg(args, void*));
    va_end(args);
    return rc;
}

CURLcode curl_easy_perform(CURL* curl) {
    const CurlApi* a = api();
    return a ? a->easy_perform(curl) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
    const CurlApi* a = api();
    return a ? a->easy_strerror(code) : "the curl library could not be loaded";
}

void curl_free(void* p) {
    if (const CurlApi* a = api()) a->free(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    const CurlApi* a = api();
    return a ? a->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (const CurlApi* a = api()) a->slist_free_all(list);
}

CURLU* curl_url() {
    const CurlApi* a = api();
    return a ? a->url() : nullptr;
}

void curl_url_cleanup(CURLU* u) {
    if (const CurlApi* a = api()) a->url_cleanup(u);
}

CURLUcode curl_url_get(CURLU* u, CURLUPart part, char** out, unsigned int flags) {
    const CurlApi* a = api();
    return a ? a->url_get(u, part, out, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_set(CURLU* u, CURLUPart part, const char* text, unsigned int flags) {
    const CurlApi* a = api();
    return a ? a->url_set(u, part, text, flags) : CURLUE_BAD_HANDLE;
}

}  // extern "C"
