// What copying and dropping an owner costs: the library's shared owner
// (plain counts beside the object) against std::shared_ptr (atomic counts
// in a control block) and a raw pointer (nothing).
#include <memory>

#include <benchmark/benchmark.h>

#include "brindok_core/util/shared.hpp"

namespace {

struct Object {
    int value = 7;
};

void copy_and_drop_shared(benchmark::State& state) {
    const auto owner = brindok_core::util::Shared<Object>::make();
    for (auto _ : state) {
        auto copy = owner;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(copy_and_drop_shared);

void copy_and_drop_std_shared_ptr(benchmark::State& state) {
    const auto owner = std::make_shared<Object>();
    for (auto _ : state) {
        auto copy = owner;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(copy_and_drop_std_shared_ptr);

void copy_raw_pointer(benchmark::State& state) {
    Object object;
    Object* const pointer = &object;
    for (auto _ : state) {
        Object* copy = pointer;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(copy_raw_pointer);

}  // namespace

BENCHMARK_MAIN();
