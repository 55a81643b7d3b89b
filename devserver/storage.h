// Object storage of the development platform: uploaded design files kept in
// memory or in a folder, written through presigned URLs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace devserver {

// The only content type that upload URLs are signed for.
inline constexpr std::string_view kUploadContentType = "application/octet-stream";

// An object key is one or more segments joined by "/"; each segment holds
// only ASCII letters, digits, ".", "-" and "_", and is not "." or "..".
bool validObjectKey(std::string_view key);

// A file name turned into one safe key segment (other characters become
// "_"; an empty or dot-only name becomes "file").
std::string safeKeySegment(std::string_view name);

// Signs and checks storage requests: HMAC-SHA256 over
// method "\n" key "\n" expires "\n" content type.
class UrlSigner {
public:
    explicit UrlSigner(std::string key) : key_(std::move(key)) {}
    std::string Sign(std::string_view method, std::string_view objectKey, int64_t expires,
                     std::string_view contentType) const;

    // Why a storage request was refused: a code for the error document and
    // a message. Empty code = accepted.
    struct Verdict {
        std::string code;
        std::string message;
        bool ok() const { return code.empty(); }
    };
    // expiresText and sig are the raw query values (absent = nullopt).
    Verdict Check(std::string_view method, std::string_view objectKey, const std::optional<std::string>& expiresText,
                  const std::optional<std::string>& sig, std::string_view contentType, int64_t nowSeconds) const;

private:
    std::string key_;
};

// The error document a refused storage request gets.
std::string storageErrorDocument(std::string_view code, std::string_view message);

class ObjectStore {
public:
    // In memory when dir is empty, else below dir (created when missing).
    static util::Result<std::unique_ptr<ObjectStore>> Open(const std::string& dir);
    ~ObjectStore();

    // One upload in progress. Nothing is visible under the key before
    // Commit; a writer dropped without Commit leaves the old object alone.
    class Writer {
    public:
        virtual ~Writer() = default;
        virtual util::Status Append(const char* data, size_t n) = 0;
        virtual util::Status Commit() = 0;
    };
    // sizeHint: the expected size, used to reserve memory (0 = unknown).
    util::Result<std::unique_ptr<Writer>> Begin(const std::string& key, uint64_t sizeHint);

    bool Exists(const std::string& key) const;
    // Size in bytes, or nullopt when there is no such object.
    std::optional<uint64_t> Size(const std::string& key) const;
    // The whole object (shared, never copied in memory mode).
    util::Result<std::shared_ptr<const std::string>> Get(const std::string& key) const;

    bool inMemory() const { return dir_.empty(); }

private:
    explicit ObjectStore(std::string dir) : dir_(std::move(dir)) {}
    std::string pathOf(const std::string& key) const;
    void put(const std::string& key, std::shared_ptr<const std::string> data);

    class MemoryWriter;
    class FileWriter;

    std::string dir_;
    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<const std::string>> objects_;
};

}  // namespace devserver
