// The unpacking of a block's inputs into a generator's parameter struct, driven by the bindings
// of its declaration.
#include <gtest/gtest.h>

#include "params_batch.h"

using namespace tessera;

namespace {

struct Inner {
    float gain = 7.f;
};
struct Params {
    bool on = false;
    float seed = 0.f;
    float width = 9.f;
    Inner inner;
    int untouched = 42;  // no entry fills it: it keeps its default
};

// An output first, so that the bound ids are not their positions among the inputs.
struct Block {
    static constexpr auto kParams = params(
        outFloat("result"), uniformInt("on", 0).into(&Params::on),
        uniformInt("seed", 0).into(&Params::seed), varyingFloat("width", 1.f).into(&Params::width),
        varyingFloat("gain", 1.f).into(&Params::inner, &Inner::gain));
};

}  // namespace

TEST(ParamsBatch, BindingsCarryTheirIdsInTheWholeTable) {
    // Ids 1 to 4: after the output. A block placed after three more entries shifts them by 3.
    static_assert(std::get<0>(Block::kParams.bindings).id == 1);
    static_assert(std::get<3>(Block::kParams.bindings).id == 4);
    static constexpr auto kOuter =
        params(outFloat("a"), outFloat("b"), uniformInt("c", 0), Block::kParams);
    static_assert(std::get<0>(kOuter.bindings).id == 4);
    static_assert(std::get<3>(kOuter.bindings).id == 7);
    static_assert(std::tuple_size<decltype(kOuter.bindings)>::value == 4);
}

TEST(ParamsBatch, PerBatchOnceAndPerPointAtEachPoint) {
    // The per-batch ints convert as assignments would: 3 is true, -5 is -5.f. The per-point
    // arrays give point 1's width 0.25 and gain -2, point 0's 0.5 and 4.
    const int on[] = {3, 0}, seed[] = {-5, 99};
    const float width[] = {0.5f, 0.25f}, gain[] = {4.f, -2.f};
    const void* values[] = {nullptr, on, seed, width, gain};
    const ParamsBatch<Block, Params> batch(InputView<Block>(nullptr, values));
    const Params p1 = batch.at(1);
    EXPECT_TRUE(p1.on);
    EXPECT_EQ(p1.seed, -5.f);
    EXPECT_EQ(p1.width, 0.25f);
    EXPECT_EQ(p1.inner.gain, -2.f);
    EXPECT_EQ(p1.untouched, 42);
    const Params p0 = batch.at(0);
    EXPECT_EQ(p0.width, 0.5f);
    EXPECT_EQ(p0.inner.gain, 4.f);
    // What all points share holds the per-batch values and the defaults of the rest.
    EXPECT_TRUE(batch.uniform().on);
    EXPECT_EQ(batch.uniform().width, 9.f);
}
