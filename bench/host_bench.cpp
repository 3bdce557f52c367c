// The host's own costs that grow with the input: compiling a long custom condition, and building a
// network of many nodes. Both must stay linear in the size of what the user gave.
#include <benchmark/benchmark.h>

#include <string>

#include <tessera/nodes/switches/condition.h>
#include "network.h"
#include "support.h"

namespace {

// "(<0.5)" and then n groups "||(>k)": each group is a separate alternative.
std::string manyGroups(int n) {
    std::string text = "(<0.5)";
    for (int k = 0; k < n; ++k) text += "||(>" + std::to_string(k) + ")";
    return text;
}

void conditionCompile(benchmark::State& state) {
    const std::string text = manyGroups(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tessera::Condition::compile(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["KB"] = static_cast<double>(text.size()) / 1024.0;
}
// 32,000 groups are about 300 KB; 100,000 about 1 MB.
BENCHMARK(conditionCompile)->Arg(1000)->Arg(32000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A chain of n gray-cell nodes, each connected to the one before: parse-free network building,
// handles resolved and the whole checked.
void networkBuild(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::vector<tessera::host::ParamAssignment>> params(static_cast<std::size_t>(n));
    for (int k = 1; k < n; ++k) {
        tessera::host::ParamAssignment a;
        a.type = "float";
        a.name = "frequency";
        a.reference = true;
        a.strings = {"n" + std::to_string(k - 1) + ":resultF"};
        params[static_cast<std::size_t>(k)] = {a};
    }
    for (auto _ : state) {
        tessera::host::Network net(tessera::bench::benchHost());
        for (int k = 0; k < n; ++k)
            net.addNode("qnGrayCells", "n" + std::to_string(k),
                        params[static_cast<std::size_t>(k)]);
        try {
            net.finalize();
        } catch (const tessera::host::Error&) {
            // Deeper than the host evaluates: refused after the whole check, as a user would see.
        }
        benchmark::DoNotOptimize(net.size());
    }
    state.counters["nodes"] = n;
}
BENCHMARK(networkBuild)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
