#!/usr/bin/env python3
"""Generates the Vulkan-derived sources of brindok_core from the registry.

Outputs, under <out>/brindok_core/generated/:
  dispatch_tables.hpp / .cpp  entry-point tables and their loaders
  object_types.hpp            handle type -> VkObjectType trait
  vk_names.cpp                names of VkResult and VkObjectType values

Usage: generate_vk.py <vk.xml> <out dir>
"""

import os
import sys
import xml.etree.ElementTree as ET

# Core versions whose commands go into the instance and device tables.
CORE_VERSIONS = ["VK_VERSION_1_0", "VK_VERSION_1_1", "VK_VERSION_1_2"]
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


def is_vulkan(elem):
    api = elem.get("api")
    return api is None or "vulkan" in api.split(",")


class Registry:
    def __init__(self, path):
        self.root = ET.parse(path).getroot()
        self.first_param = {}  # command -> type of its first parameter
        self.aliases = {}
        for cmd in self.root.find("commands"):
            if not is_vulkan(cmd):
                continue
            if cmd.get("alias"):
                self.aliases[cmd.get("name")] = cmd.get("alias")
                continue
            name = cmd.find("proto/name").text
            params = [p for p in cmd.findall("param") if is_vulkan(p)]
            self.first_param[name] = params[0].find("type").text if params else None
        self.features = {
            f.get("name"): f for f in self.root.findall("feature") if is_vulkan(f)
        }
        self.extensions = {
            e.get("name"): e
            for e in self.root.find("extensions")
            if "vulkan" in e.get("supported", "").split(",")
        }

    def first_param_of(self, command):
        while command in self.aliases:
            command = self.aliases[command]
        return self.first_param[command]

    @staticmethod
    def required(elem, tag):
        names = []
        for req in elem.findall("require"):
            if not is_vulkan(req):
                continue
            for item in req.findall(tag):
                if item.get("name") not in names:
                    names.append(item.get("name"))
        return names

    def is_device_level(self, command):
        if command == "vkGetDeviceProcAddr":
            return False
        return self.first_param_of(command) in DEVICE_HANDLES

    def core_commands(self):
        cmds = []
        for version in CORE_VERSIONS:
            for c in self.required(self.features[version], "command"):
                if c not in cmds and c not in GLOBAL_COMMANDS:
                    cmds.append(c)
        return cmds

    def header_extensions(self):
        """Extensions whose enum values appear in vulkan_core.h."""
        return [e for e in self.extensions.values() if e.get("provisional") != "true"]

    def enum_values(self, enum_name):
        """(name, value) of every non-alias enumerant of `enum_name` in the core header."""
        values = []
        block = self.root.find(f"enums[@name='{enum_name}']")
        for e in block.findall("enum"):
            if e.get("alias") is None:
                values.append((e.get("name"), int(e.get("value"))))

        def add(e, extnumber):
            if e.get("extends") != enum_name or e.get("alias") is not None or not is_vulkan(e):
                return
            if e.get("value") is not None:
                value = int(e.get("value"))
            elif e.get("offset") is not None:
                number = int(e.get("extnumber", extnumber))
                value = 1000000000 + (number - 1) * 1000 + int(e.get("offset"))
                if e.get("dir") == "-":
                    value = -value
            else:
                return
            if all(n != e.get("name") for n, _ in values):
                values.append((e.get("name"), value))

        for feature in self.features.values():
            for req in feature.findall("require"):
                for e in req.findall("enum"):
                    add(e, None)
        for ext in self.header_extensions():
            for req in ext.findall("require"):
                for e in req.findall("enum"):
                    add(e, ext.get("number"))
        return values

    def used_handles(self):
        """(handle type, VkObjectType enumerant) for core and used-extension handles."""
        wanted = set()
        for version in HANDLE_VERSIONS:
            wanted.update(self.required(self.features[version], "type"))
        for ext, _ in EXTENSIONS:
            wanted.update(self.required(self.extensions[ext], "type"))
        handles = []
        for t in self.root.find("types").findall("type"):
            if t.get("category") != "handle" or t.get("alias") or not is_vulkan(t):
                continue
            name = t.find("name").text
            if name in wanted:
                handles.append((name, t.get("objtypeenum")))
        return handles


def table_struct(name, comment, commands, loader_doc, load_signature):
    lines = [f"// {comment}", f"struct {name} {{"]
    for c in commands:
        lines.append(f"    PFN_{c} {c};")
    lines.append("")
    lines.append(f"    // {loader_doc}")
    lines.append(f"    static {name} {load_signature};")
    lines.append("    // Names of the entry points that were not provided (now stubs).")
    lines.append("    std::vector<std::string_view> missing() const;")
    lines.append("};")
    return "\n".join(lines)


def table_source(name, commands, load_signature, getter):
    lines = [f"{name} {name}::{load_signature} {{", f"    {name} table;"]
    for c in commands:
        lines.append(f'    table.{c} = resolve<PFN_{c}, "{c}">({getter}(handle, "{c}"));')
    lines.append("    return table;")
    lines.append("}")
    lines.append("")
    lines.append(f"std::vector<std::string_view> {name}::missing() const {{")
    lines.append("    std::vector<std::string_view> names;")
    for c in commands:
        lines.append(f'    if (is_stub<PFN_{c}, "{c}">({c})) names.emplace_back("{c}");')
    lines.append("    return names;")
    lines.append("}")
    return "\n".join(lines)


def generate_tables(reg):
    core = reg.core_commands()
    instance_cmds = [c for c in core if not reg.is_device_level(c)]
    device_cmds = [c for c in core if reg.is_device_level(c)]

    entry_sig = "load(PFN_vkGetInstanceProcAddr get_instance_proc_addr)"
    inst_sig = "load(PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance)"
    dev_sig = "load(PFN_vkGetDeviceProcAddr get_device_proc_addr, VkDevice device)"

    structs = [
        table_struct("EntryTable", "Loader-level entry points, fetched with a null instance.",
                     GLOBAL_COMMANDS, "`vkGetInstanceProcAddr` itself is kept as given.", entry_sig),
        table_struct("InstanceTable", "Core instance-level entry points (Vulkan 1.0 to 1.2).",
                     instance_cmds, "Fetched through vkGetInstanceProcAddr(instance, name).", inst_sig),
        table_struct("DeviceTable", "Core device-level entry points (Vulkan 1.0 to 1.2).",
                     device_cmds, "Fetched through vkGetDeviceProcAddr(device, name).", dev_sig),
    ]
    sources = []
    entry_src = table_source("EntryTable", GLOBAL_COMMANDS, entry_sig, "get_instance_proc_addr")
    entry_src = entry_src.replace(
        "    EntryTable table;",
        "    constexpr VkInstance handle = VK_NULL_HANDLE;\n    EntryTable table;")
    entry_src = entry_src.replace(
        'table.vkGetInstanceProcAddr = resolve<PFN_vkGetInstanceProcAddr, "vkGetInstanceProcAddr">'
        '(get_instance_proc_addr(handle, "vkGetInstanceProcAddr"));',
        "table.vkGetInstanceProcAddr = get_instance_proc_addr;")
    sources.append(entry_src)
    sources.append(table_source("InstanceTable", instance_cmds,
                                inst_sig.replace("VkInstance instance", "VkInstance handle"),
                                "get_instance_proc_addr"))
    sources.append(table_source("DeviceTable", device_cmds,
                                dev_sig.replace("VkDevice device", "VkDevice handle"),
                                "get_device_proc_addr"))

    for ext_name, table in EXTENSIONS:
        ext = reg.extensions[ext_name]
        cmds = reg.required(ext, "command")
        if ext.get("type") == "device":
            # Physical-device commands of a device extension cannot come
            # through vkGetDeviceProcAddr; they are not part of its table.
            cmds = [c for c in cmds if reg.is_device_level(c)]
            sig, getter, how = dev_sig, "get_device_proc_addr", "vkGetDeviceProcAddr(device, name)"
            src_sig = dev_sig.replace("VkDevice device", "VkDevice handle")
        else:
            sig, getter, how = inst_sig, "get_instance_proc_addr", "vkGetInstanceProcAddr(instance, name)"
            src_sig = inst_sig.replace("VkInstance instance", "VkInstance handle")
        structs.append(table_struct(table, f"Entry points of {ext_name}.", cmds,
                                    f"Fetched through {how}.", sig))
        sources.append(table_source(table, cmds, src_sig, getter))

    header = "\n".join([
        "// Generated by brindok_core/codegen/generate_vk.py from vk.xml; do not edit.",
        "#pragma once",
        "",
        "#include <string_view>",
        "#include <vector>",
        "",
        "#include <vulkan/vulkan.h>",
        "",
        "namespace brindok_core::dispatch {",
        "",
        "\n\n".join(structs),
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
        "\n\n".join(sources),
        "",
        "}  // namespace brindok_core::dispatch",
        "",
    ])
    return header, source


def generate_object_types(reg):
    lines = [
        "// Generated by brindok_core/codegen/generate_vk.py from vk.xml; do not edit.",
        "// Included by brindok_core/util/object_type.hpp only.",
        "#pragma once",
        "",
        "namespace brindok_core::util {",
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


if __name__ == "__main__":
    main()
