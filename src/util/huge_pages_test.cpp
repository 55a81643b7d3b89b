#include "util/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Whether the mapping that holds addr carries the huge-page advice ("hg" in
// its VmFlags line of /proc/self/smaps).
bool advised(const void* addr) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(addr);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t lo = 0, hi = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> lo >> dash >> hi && dash == '-' && line.find(':') > line.find(' ')) {
            inside = lo <= at && at < hi;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.find(" hg") != std::string::npos;
        }
    }
    return false;
}

TEST(HugePages, OnlyWholeHugePagesInsideTheBlockAreAdvised) {
    constexpr std::size_t H = util::kHugePageBytes;
    const std::size_t span = 8 * H;
    void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    char* base = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(p) + H - 1) & ~(H - 1));
    // From one byte past a boundary to one byte before the boundary three
    // huge pages on: only the whole pages in between.
    util::adviseHugePages(base + 1, 3 * H - 2);
    EXPECT_FALSE(advised(base));
    EXPECT_TRUE(advised(base + H));
    EXPECT_TRUE(advised(base + 2 * H - 1));
    EXPECT_FALSE(advised(base + 2 * H));
    // Too small a block, and one with no whole huge page in it: nothing.
    util::adviseHugePages(base + 4 * H, H - 1);
    util::adviseHugePages(base + 5 * H + 1, H + 2);
    EXPECT_FALSE(advised(base + 4 * H));
    EXPECT_FALSE(advised(base + 5 * H));
    EXPECT_FALSE(advised(base + 6 * H));
    ::munmap(p, span);
}

}  // namespace
