// Reading scene RIB: the time to pass over a polygon mesh of n points, and how much the
// process's peak memory grows meanwhile. Geometry is dropped as it is read, so the growth stays
// flat as n grows by a hundred times.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "network_file.h"

namespace {

namespace fs = std::filesystem;

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

fs::path writeScene(long points) {
    const fs::path path =
        fs::temp_directory_path() / ("tessera-bench-scene-" + std::to_string(points) + ".rib");
    std::ofstream out(path, std::ios::binary);
    out << "##RenderMan RIB\nversion 3.04\nWorldBegin\nAttributeBegin\n"
           "Pattern \"qnGrayCells\" \"tex\"\nBxdf \"PxrDiffuse\" \"m\" \"reference color c\" "
           "[\"tex:resultRGB\"]\nPointsPolygons [";
    for (long k = 0; k < points / 4; ++k) out << " 4";
    out << "]\n[";
    for (long k = 0; k < points; ++k) out << ' ' << k;
    out << "]\n\"P\" [";
    for (long k = 0; k < points; ++k) out << "\n " << k % 101 << " 0.25 -" << k << ".5";
    out << "]\nAttributeEnd\nWorldEnd\n";
    return path;
}

void BM_SkipMesh(benchmark::State& state) {
    const fs::path path = writeScene(state.range(0));
    const long before = peakKilobytes();
    for (auto _ : state) {
        const tessera::host::NetworkFile file = tessera::host::readNetworkFile(path.string());
        benchmark::DoNotOptimize(file.networks.size());
    }
    state.counters["peak_growth_kB"] = static_cast<double>(peakKilobytes() - before);
    state.SetBytesProcessed(static_cast<long>(state.iterations() * fs::file_size(path)));
    fs::remove(path);
}
BENCHMARK(BM_SkipMesh)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
