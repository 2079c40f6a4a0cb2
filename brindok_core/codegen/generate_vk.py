#!/usr/bin/env python3
"""Generates the Vulkan-derived sources of brindok_core from the registry.

Outputs, under <out>/brindok_core/generated/:
  dispatch_tables.hpp / .cpp  entry-point tables and their loaders
  object_types.hpp            handle type -> VkObjectType trait
  vk_names.cpp                names of VkResult and VkObjectType values
  device_features.cpp         the feature members of the core feature records

Usage: generate_vk.py <vk.xml> <out dir>
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "vk_registry"))
import vk_registry  # noqa: E402

# Core versions whose commands go into the instance and device tables.
CORE_VERSIONS = ["VK_VERSION_1_0", "VK_VERSION_1_1", "VK_VERSION_1_2", "VK_VERSION_1_3"]
# Versions whose handles get an object-type trait (every core handle).
HANDLE_VERSIONS = ["VK_VERSION_1_0", "VK_VERSION_1_1", "VK_VERSION_1_2", "VK_VERSION_1_3"]
# Extensions the library uses: table name and how the table is loaded.
EXTENSIONS = [
    ("VK_KHR_surface", "KhrSurfaceTable"),
    ("VK_KHR_swapchain", "KhrSwapchainTable"),
    ("VK_EXT_debug_report", "ExtDebugReportTable"),
    ("VK_EXT_debug_utils", "ExtDebugUtilsTable"),
]
# Loader-level commands: fetched with a null instance, kept in EntryTable.
GLOBAL_COMMANDS = [
    "vkGetInstanceProcAddr",
    "vkCreateInstance",
    "vkEnumerateInstanceExtensionProperties",
    "vkEnumerateInstanceLayerProperties",
    "vkEnumerateInstanceVersion",
]
DEVICE_HANDLES = {"VkDevice", "VkQueue", "VkCommandBuffer"}
# The feature records of DeviceFeatures: (record, its name there).
FEATURE_RECORDS = [
    ("VkPhysicalDeviceFeatures", "core"),
    ("VkPhysicalDeviceVulkan11Features", "vulkan11"),
    ("VkPhysicalDeviceVulkan12Features", "vulkan12"),
    ("VkPhysicalDeviceVulkan13Features", "vulkan13"),
]


class Registry(vk_registry.Registry):
    """What the library's tables and names need from the registry."""

    def is_device_level(self, command):
        if command == "vkGetDeviceProcAddr":
            return False
        params = self.commands[command].params
        return bool(params) and params[0].type in DEVICE_HANDLES

    def core_commands(self):
        """(command, the VK_API_VERSION_1_x macro of the version that adds it)."""
        cmds = {}
        for version in CORE_VERSIONS:
            macro = version.replace("VK_VERSION_", "VK_API_VERSION_")
            for c in self.required(self.features[version], "command"):
                if c not in cmds and c not in GLOBAL_COMMANDS:
                    cmds[c] = macro
        return cmds

    def used_handles(self):
        """(handle type, VkObjectType enumerant) for core and used-extension handles."""
        wanted = set()
        for version in HANDLE_VERSIONS:
            wanted.update(self.required(self.features[version], "type"))
        for ext, _ in EXTENSIONS:
            wanted.update(self.required(self.extensions[ext], "type"))
        return [(name, objtype) for name, objtype in self.handles.items()
                if objtype is not None and name in wanted]


class Table:
    """One entry-point table: its commands and how its loader fetches them.

    `params` is the loader's parameter list, `getter` the parameter that
    fetches an entry point, `handle` the handle it is asked with, and `given`
    the members set straight from an expression instead of being fetched."""

    def __init__(self, name, comment, commands, how, params, getter, handle, given=None, versions=None):
        self.name = name
        self.comment = comment
        self.commands = commands
        self.how = how
        self.params = params
        self.getter = getter
        self.handle = handle
        self.given = given or {}
        # command -> version macro, for a core table: commands above 1.0 are
        # fetched only when `api_version` reaches their version.
        self.versions = versions
        if versions is not None:
            self.params = self.params + ["std::uint32_t api_version"]

    def signature(self):
        return f"load({', '.join(self.params)})"

    def declaration(self):
        lines = [f"// {self.comment}", f"struct {self.name} {{"]
        for c in self.commands:
            lines.append(f"    PFN_{c} {c};")
        lines.append("")
        lines.append(f"    // {self.how}")
        lines.append(f"    static {self.name} {self.signature()};")
        lines.append("    // Names of the entry points that were not provided (now stubs).")
        lines.append("    std::vector<std::string_view> missing() const;")
        lines.append("};")
        return "\n".join(lines)

    def definition(self):
        lines = [f"{self.name} {self.name}::{self.signature()} {{", f"    {self.name} table;"]
        if self.versions is not None:
            lines.append("    // The loader gives a core command only to an instance created for its")
            lines.append("    // version; above it the slot stays a stub without a lookup.")
            lines.append("    const auto fetch = [&](std::uint32_t version, const char* name) {")
            lines.append(f"        return api_version >= version ? {self.getter}({self.handle}, name) : nullptr;")
            lines.append("    };")
        for c in self.commands:
            if c in self.given:
                lines.append(f"    table.{c} = {self.given[c]};")
            elif self.versions is not None and self.versions[c] != "VK_API_VERSION_1_0":
                lines.append(f'    table.{c} = resolve<PFN_{c}, "{c}">(fetch({self.versions[c]}, "{c}"));')
            else:
                lines.append(f'    table.{c} = resolve<PFN_{c}, "{c}">({self.getter}({self.handle}, "{c}"));')
        lines.append("    return table;")
        lines.append("}")
        lines.append("")
        lines.append(f"std::vector<std::string_view> {self.name}::missing() const {{")
        lines.append("    std::vector<std::string_view> names;")
        for c in self.commands:
            lines.append(f'    if (is_stub<PFN_{c}, "{c}">({c})) names.emplace_back("{c}");')
        lines.append("    return names;")
        lines.append("}")
        return "\n".join(lines)


GIPA = "PFN_vkGetInstanceProcAddr get_instance_proc_addr"
GDPA = "PFN_vkGetDeviceProcAddr get_device_proc_addr"


def instance_table(name, comment, commands, versions=None):
    how = "Fetched through vkGetInstanceProcAddr(instance, name)"
    return Table(name, comment, commands, how + (VERSION_RULE if versions else "."),
                 [GIPA, "VkInstance instance"], "get_instance_proc_addr", "instance", versions=versions)


def device_table(name, comment, commands, versions=None):
    how = "Fetched through vkGetDeviceProcAddr(device, name)"
    return Table(name, comment, commands, how + (VERSION_RULE if versions else "."),
                 [GDPA, "VkDevice device"], "get_device_proc_addr", "device", versions=versions)


VERSION_RULE = ("; the commands of versions above `api_version`\n"
                "    // (the instance's, as VK_MAKE_API_VERSION packs it) are stubs, not looked up.")


def generate_tables(reg):
    core = reg.core_commands()
    tables = [
        Table("EntryTable", "Loader-level entry points, fetched with a null instance.", GLOBAL_COMMANDS,
              "`vkGetInstanceProcAddr` itself is kept as given.", [GIPA], "get_instance_proc_addr",
              "VK_NULL_HANDLE", given={"vkGetInstanceProcAddr": "get_instance_proc_addr"}),
        instance_table("InstanceTable", "Core instance-level entry points (Vulkan 1.0 to 1.3).",
                       [c for c in core if not reg.is_device_level(c)], core),
        device_table("DeviceTable", "Core device-level entry points (Vulkan 1.0 to 1.3).",
                     [c for c in core if reg.is_device_level(c)], core),
    ]
    for ext_name, table in EXTENSIONS:
        ext = reg.extensions[ext_name]
        cmds = reg.required(ext, "command")
        if ext.get("type") == "device":
            # Physical-device commands of a device extension cannot come
            # through vkGetDeviceProcAddr; they are not part of its table.
            tables.append(device_table(table, f"Entry points of {ext_name}.",
                                       [c for c in cmds if reg.is_device_level(c)]))
        else:
            tables.append(instance_table(table, f"Entry points of {ext_name}.", cmds))

    header = "\n".join([
        "// Generated by brindok_core/codegen/generate_vk.py from vk.xml; do not edit.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "#include <string_view>",
        "#include <vector>",
        "",
        "#include <vulkan/vulkan.h>",
        "",
        "namespace brindok_core::dispatch {",
        "",
        "\n\n".join(t.declaration() for t in tables),
        "",
        "}  // namespace brindok_core::dispatch",
        "",
    ])
    source = "\n".join([
        "// Generated by brindok_core/codegen/generate_vk.py from vk.xml; do not edit.",
        '#include "brindok_core/generated/dispatch_tables.hpp"',
        "",
        '#include "brindok_core/dispatch/stub.hpp"',
        "",
        "namespace brindok_core::dispatch {",
        "",
        "\n\n".join(t.definition() for t in tables),
        "",
        "}  // namespace brindok_core::dispatch",
        "",
    ])
    return header, source


def generate_object_types(reg):
    lines = [
        "// Generated by brindok_core/codegen/generate_vk.py from vk.xml; do not edit.",
        "// The VkObjectType of each handle type, for the trait of",
        "// brindok_core/util/object_type.hpp, which includes this header.",
        "#pragma once",
        "",
        "#include <vulkan/vulkan.h>",
        "",
        "namespace brindok_core::util {",
        "",
        "template <class Handle>",
        "struct ObjectTypeOf;",
        "",
    ]
    for handle, objtype in reg.used_handles():
        lines.append(f"template <> struct ObjectTypeOf<{handle}> {{")
        lines.append(f"    static constexpr VkObjectType value = {objtype};")
        lines.append("};")
    lines += ["", "}  // namespace brindok_core::util", ""]
    return "\n".join(lines)


def name_switch(function, enum_type, prefix, values):
    lines = [f"std::optional<std::string_view> {function}({enum_type} value) {{",
             "    switch (value) {"]
    for name, _ in values:
        lines.append(f'        case {name}: return "{name[len(prefix):]}";')
    lines += ["        default: return std::nullopt;", "    }", "}"]
    return "\n".join(lines)


def generate_names(reg):
    results = [(n, v) for n, v in reg.enum_values("VkResult") if not n.endswith("_MAX_ENUM")]
    objects = [(n, v) for n, v in reg.enum_values("VkObjectType") if not n.endswith("_MAX_ENUM")]
    return "\n".join([
        "// Generated by brindok_core/codegen/generate_vk.py from vk.xml; do not edit.",
        '#include "brindok_core/util/object_type.hpp"',
        '#include "brindok_core/util/vk_result.hpp"',
        "",
        "namespace brindok_core::util {",
        "",
        name_switch("vk_result_name", "VkResult", "VK_", results),
        "",
        name_switch("object_type_name", "VkObjectType", "VK_OBJECT_TYPE_", objects),
        "",
        "}  // namespace brindok_core::util",
        "",
    ])


def generate_features(reg):
    lines = [
        "// Generated by brindok_core/codegen/generate_vk.py from vk.xml; do not edit.",
        '#include "brindok_core/physical_device/features.hpp"',
        "",
        "namespace brindok_core::physical_device::features::detail {",
        "",
    ]
    for record, _ in FEATURE_RECORDS:
        members = [m.name for m in reg.structs[record] if m.type == "VkBool32"]
        lines.append(f"std::span<const FeatureMember<{record}>> members(const {record}*) noexcept {{")
        lines.append(f"    static constexpr FeatureMember<{record}> list[] = {{")
        for name in members:
            lines.append(f'        {{"{name}", &{record}::{name}}},')
        lines.append("    };")
        lines.append("    return list;")
        lines.append("}")
        lines.append("")
    lines += ["}  // namespace brindok_core::physical_device::features::detail", ""]
    return "\n".join(lines)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    reg = Registry(sys.argv[1])
    out = os.path.join(sys.argv[2], "brindok_core", "generated")
    header, source = generate_tables(reg)
    write(os.path.join(out, "dispatch_tables.hpp"), header)
    write(os.path.join(out, "dispatch_tables.cpp"), source)
    write(os.path.join(out, "object_types.hpp"), generate_object_types(reg))
    write(os.path.join(out, "vk_names.cpp"), generate_names(reg))
    write(os.path.join(out, "device_features.cpp"), generate_features(reg))


if __name__ == "__main__":
    main()
