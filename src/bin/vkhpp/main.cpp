// vkhpp: the scene drawn through Vulkan-Hpp's RAII layer, in the harness's
// frame.
#include "src/bin/vkhpp/run.hpp"

int main() { return vkhpp::run(); }
