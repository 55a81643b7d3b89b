// The BOM decoder against simdjson, in one process on one file: the file is
// read once, then each is timed over RUNS rounds (best round kept):
//   - simdjson's DOM parse of the whole text (the yardstick: a parse into its
//     own tape, no record),
//   - the client's decoding of the text into api::bomResponse, from a shared
//     body as the client does (texts as views),
//   - the same, followed by walking every line's texts (so that nothing is
//     left lazy on either side).
// Prints one line per decoder: best time and throughput in MB/s.
//
// Usage: trellisfab_bench_decode_speed FILE [RUNS]
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "api/bom.h"
#include "json/record.h"

namespace {

template <class F>
double best(int runs, F&& f) {
    double bestSeconds = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        bestSeconds = std::min(bestSeconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return bestSeconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    std::ifstream in(argv[1], std::ios::binary);
    auto body = std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const double mb = static_cast<double>(body->size()) / 1e6;

    simdjson::dom::parser parser;
    const simdjson::padded_string padded(*body);
    size_t simdLines = 0;
    const double simd = best(runs, [&] {
        simdjson::dom::element doc;
        if (parser.parse(padded).get(doc)) std::abort();
        simdLines = simdjson::dom::array(doc["bomLines"]).size();
    });

    size_t lines = 0;
    const double ours = best(runs, [&] {
        api::bomResponse bom;
        if (!json::decodeInto(body, bom)) std::abort();
        lines = bom.BomLines->size();
    });
    size_t bytes = 0;
    const double walked = best(runs, [&] {
        api::bomResponse bom;
        if (!json::decodeInto(body, bom)) std::abort();
        for (const auto& l : *bom.BomLines) bytes += l.Status.size() + (l.Value ? l.Value->size() : 0);
    });
    if (lines != simdLines) std::abort();
    std::printf("body %.1f MB, %zu lines, best of %d\n", mb, lines, runs);
    std::printf("simdjson DOM parse      %7.1f ms %8.0f MB/s\n", simd * 1e3, mb / simd);
    std::printf("record decode           %7.1f ms %8.0f MB/s  (%.2fx simdjson's time)\n", ours * 1e3, mb / ours, ours / simd);
    std::printf("record decode and walk  %7.1f ms %8.0f MB/s  (%zu)\n", walked * 1e3, mb / walked, bytes % 10);
    std::printf("BENCHLINE|%.3f|%.3f\n", simd, ours);
    return 0;
}
