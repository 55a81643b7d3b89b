#include "update/elf.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "update/update.h"
#include "util/os_error.h"

namespace update {

namespace {

#if defined(__x86_64__)
constexpr Elf64_Half kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kMachine = EM_AARCH64;
#else
#error "no ELF machine number for this processor"
#endif

}  // namespace

std::string notAnExecutableReason(std::string_view bytes) {
    if (bytes.empty()) return "the file is empty";
    if (bytes.size() < SELFMAG || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) return "it has no ELF header";
    if (bytes.size() < sizeof(Elf64_Ehdr)) return "its ELF header is cut short";
    Elf64_Ehdr h;
    std::memcpy(&h, bytes.data(), sizeof h);
    if (h.e_ident[EI_CLASS] != ELFCLASS64 || h.e_ident[EI_DATA] != ELFDATA2LSB)
        return "it is not a 64-bit little-endian ELF file";
    if (h.e_ident[EI_VERSION] != EV_CURRENT || h.e_version != EV_CURRENT) return "its ELF version is unknown";
    if (h.e_type != ET_EXEC && h.e_type != ET_DYN) return "it is an ELF file but no executable";
    if (h.e_machine != kMachine) return "it is built for another processor (ELF machine " + std::to_string(h.e_machine) + ")";
    if (h.e_phnum == 0) return "it has no program to load";
    return "";
}

util::Status checkExecutable(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return util::fail(util::errorf("open {}: {}", path, util::osErrorText(errno)));
    char head[sizeof(Elf64_Ehdr)];
    size_t got = 0;
    int err = 0;
    while (got < sizeof head) {
        ssize_t n = ::pread(fd, head + got, sizeof head - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (err != 0) return util::fail(util::errorf("read {}: {}", path, util::osErrorText(err)));
    if (std::string why = notAnExecutableReason(std::string_view(head, got)); !why.empty())
        return util::fail(util::errorf("the download is not an executable for {}/{}: {}", kTargetOS, kTargetArch, why));
    return {};
}

}  // namespace update
