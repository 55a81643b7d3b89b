// A stand-in for the desktop's URL opener for the login tests.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "support/fixtures.h"

namespace stubopener {

// A stand-in for the desktop's URL opener: records its arguments, its
// standard streams and its process id, then plays the browser by requesting
// each path of TF_STUB_REQUESTS (relative to the redirect URI's host) with
// curl, recording status codes and bodies, optionally waits for the file
// TF_STUB_WAIT_FOR, writes to stdout/stderr, and finally creates "done".
constexpr const char* kStubOpener = R"(#!/bin/sh
d="$TF_STUB_DIR"
printf '%s\n' "$#" "$@" > "$d/args"
fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)
printf '%s\n' "$fds" > "$d/fds"
echo $$ > "$d/pid"
base="${1#*redirect_uri=}"
base="${base%/cb}"
i=0
for p in $TF_STUB_REQUESTS; do
  i=$((i+1))
  curl --noproxy '*' -s -m 30 -o "$d/body$i" -w '%{http_code}\n' "$base$p" >> "$d/codes"
done
if [ -n "$TF_STUB_WAIT_FOR" ]; then
  while [ ! -e "$TF_STUB_WAIT_FOR" ]; do sleep 0.05; done
fi
echo "opener output"
echo "opener error output" >&2
touch "$d/done"
)";

// Waits (generously) until path exists.
inline bool waitForFile(const std::string& path) {
    for (int i = 0; i < 600; ++i) {
        if (testsupport::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace stubopener
