// Declarations and reads that must not compile, one per CHECK value; run.sh compiles each and
// expects the compiler's message to contain the text it lists.
#include <tessera/fractal/fractalized.h>
#include <tessera/framework/generator.h>

using namespace tessera;

struct Node {
    static constexpr auto kSeed = uniformInt("seed", 0);
    static constexpr auto kFrequency = varyingFloat("frequency", 1.f);
    static constexpr auto kParams = params(outFloat("resultF"), kSeed, kFrequency);
    static constexpr auto kStray = uniformInt("stray", 0);
};

int read(const InputView<Node>& in) {
#if CHECK == 1  // a per-batch input read per point
    return *in.varying<Node::kSeed>();
#elif CHECK == 2  // a per-point input read once
    return static_cast<int>(in.uniform<Node::kFrequency>());
#elif CHECK == 3  // an entry the node does not declare
    return in.uniform<Node::kStray>();
#else
    return in.uniform<Node::kSeed>();
#endif
}

#if CHECK == 4  // two parameters of one name
struct Twice {
    static constexpr auto kParams =
        params(outFloat("resultF"), uniformInt("seed", 0), varyingFloat("seed", 1.f));
    static constexpr std::array<RixInterfaceId, 0> kServices{};
};
class TwiceNode : public Pattern<Twice> {
    int compute(const RixShadingContext*, int*, OutputSpec**) const override { return 0; }
};
TwiceNode twice;
#elif CHECK == 5  // an output after an input
struct Late {
    static constexpr auto kParams = params(uniformInt("seed", 0), outFloat("resultF"));
    static constexpr std::array<RixInterfaceId, 0> kServices{};
};
class LateNode : public Pattern<Late> {
    int compute(const RixShadingContext*, int*, OutputSpec**) const override { return 0; }
};
LateNode late;
#elif CHECK == 6  // a generator adapter without its run
struct NoRun {
    using Value = float;
    static constexpr auto kParams = params(uniformInt("seed", 0));
    static constexpr std::array<RixInterfaceId, 0> kServices{};
    struct Batch {
        explicit Batch(const InputView<NoRun>&) {}
    };
};
GeneratorPattern<NoRun>* noRun = nullptr;
int touch = sizeof(GeneratorDeclaration<NoRun>);
#elif CHECK == 7  // a block whose declaration differs from the table
struct Other {
    static constexpr auto kSeed = uniformInt("seed", 5);
    static constexpr auto kParams = params(kSeed);
};
int other(const InputView<Node>& in) { return in.block<Other>().uniform<Other::kSeed>(); }
#endif
