// Entry-point tables: one struct of function pointers per API level (loader,
// instance, device) and per extension the library uses, generated from the
// Vulkan registry by brindok_core/codegen/generate_vk.py at build time.
//
//   EntryTable::load(vkGetInstanceProcAddr)                loader level
//   InstanceTable::load(vkGetInstanceProcAddr, instance)   core 1.0-1.3
//   DeviceTable::load(vkGetDeviceProcAddr, device)         core 1.0-1.3
//   KhrSurfaceTable, ExtDebugReportTable, ExtDebugUtilsTable  (instance)
//   KhrSwapchainTable                                        (device)
//
// Members carry the Vulkan names (`table.vkCmdDraw(…)`), so a call is one
// indirect call. An entry point the loader did not provide is a stub that
// stops with "Vulkan entry point <name> is not loaded"; `missing()` lists
// those.
#pragma once

#include "brindok_core/generated/dispatch_tables.hpp"
