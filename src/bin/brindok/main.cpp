// brindok: the wrapper benchmark, the scene drawn through brindok_core in
// the harness's frame.
#include "gorlet_benches/src/lib.hpp"
#include "src/bin/brindok/brindok.hpp"

int main() {
    return gorlet_benches::run_benchmark<brindok::Brindok>("Gorlet - Brindok");
}
