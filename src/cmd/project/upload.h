// The upload session: one upload-URL request, then each file's bytes PUT to
// its storage URL with up to three attempts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/project.h"
#include "client/client.h"
#include "cmd/env.h"
#include "cmd/files.h"
#include "util/error.h"

namespace cmd::project {

inline constexpr int kUploadAttempts = 3;

// The live line of a file being uploaded, shown on a terminal:
// "  uploading NAME  SENT / SIZE  RATE/s" with sizes in binary units; the
// rate is left out until time has passed and bytes have gone out, and a
// name longer than 40 characters is cut to 37 and "...".
std::string uploadProgressText(std::string_view name, uint64_t sent, uint64_t size, std::chrono::nanoseconds elapsed);

// Uploads files (not empty) and returns the stored keys in slot order. A
// workspace of nullopt leaves "workspace" out of the upload-URL request.
// Progress lines and pauses go through env; on a terminal each file also
// gets a live line while it uploads.
util::Result<std::vector<api::createProjectFile>> uploadFiles(Env& env, client::Client& c,
                                                              const std::vector<fileEntry>& files,
                                                              const std::optional<std::string>& workspace);

// Creates the revision (with a new project, or for an existing one) from
// the stored files, and says on standard error what it created.
using CreateFromStored =
    std::function<util::Result<api::createProjectResponse>(std::vector<api::createProjectFile> stored)>;

// --dry-run of both upload commands: the files at path collected as the
// real run would (design as --design), then on standard output one line
// per file to upload with its size and why it is in, and the files left
// out; with json the same as a record. Nothing is sent. Fails where the
// real run would stop before uploading.
util::Status dryRunUpload(Env& env, const std::string& path, const std::string& design, bool json);

// The flow of both upload commands: the design files at path are collected
// ("reading files: %w", "no EDA files found at %s"), announce(count) is
// written, the files are uploaded (workspace as in uploadFiles), create
// makes the revision, and the import is followed (followImport).
util::Status uploadThenCreate(Env& env, client::Client& c, const std::string& path, const std::string& design,
                              const std::optional<std::string>& workspace,
                              const std::function<std::string(size_t count)>& announce, const CreateFromStored& create,
                              bool wait, bool json);

}  // namespace cmd::project
