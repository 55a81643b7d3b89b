// Takes the given amount of memory, writes to every page of it and gives it
// back, for benchmarks that start a memory-hungry run right after.
//
//   trellisfab_bench_touch_memory MIB
//
// Why: on a virtual machine with free page reporting, memory that has been
// free for about a second is handed back to the host, and the next program
// to take it waits while the host backs it again (seen here: 1.5-1.9 s for
// 512 MiB, against 0.07-0.2 s for memory freed a moment before). That cost
// falls on whichever program comes next; running this first, with no clock
// running, leaves backed memory for the run that is timed.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    char* end = nullptr;
    unsigned long mib = argc == 2 ? std::strtoul(argv[1], &end, 10) : 0;
    if (argc != 2 || *end != '\0' || mib == 0 || mib > (1UL << 20)) {
        std::fprintf(stderr, "usage: %s MIB\n", argv[0]);
        return 2;
    }
    const std::size_t bytes = static_cast<std::size_t>(mib) << 20;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    // Huge pages, as the client's file buffers use, where the system allows.
    ::madvise(p, bytes, MADV_HUGEPAGE);
    const long page = ::sysconf(_SC_PAGESIZE);
    auto* bytesOf = static_cast<volatile char*>(p);
    for (std::size_t i = 0; i < bytes; i += static_cast<std::size_t>(page)) bytesOf[i] = 1;
    return 0;
}
