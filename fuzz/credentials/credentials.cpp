// The credentials file with untrusted content: loaded, its single fields
// read the forgiving way, shown by `auth status`, and, when it loads, saved
// and loaded again unchanged (nothing may be lost on the way).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "auth/status.h"
#include "credentials/credentials.h"
#include "fuzz_support.h"
#include "json/record.h"

using fuzzsupport::check;

namespace {

std::string configDir() { return fuzzsupport::scratchDir() + "/trellisfab"; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "UTC", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string dir = configDir();
    const std::string path = credentials::Path(dir);
    {
        // The folder is created by the first save; make it now.
        mkdir(dir.c_str(), 0700);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        check(fd >= 0, "creating the credentials file", path);
        for (size_t off = 0; off < size;) {
            ssize_t n = write(fd, data + off, size - off);
            check(n > 0, "writing the credentials file");
            off += static_cast<size_t>(n);
        }
        close(fd);
    }

    auto loaded = credentials::Load(dir);
    for (const char* key : {"token", "api_url", "login_url", "workspace", "version"}) (void)credentials::storedField(dir, key);
    std::ostringstream out;
    (void)auth::Status(out, dir);
    if (!loaded || !*loaded) return 0;

    const std::string before = json::encode(**loaded);
    auto saved = credentials::Save(dir, **loaded);
    check(saved.has_value(), "saving loaded credentials failed");
    auto again = credentials::Load(dir);
    check(again && *again, "saved credentials do not load");
    check(json::encode(**again) == before, "credentials changed on the way through a save", before);
    return 0;
}
