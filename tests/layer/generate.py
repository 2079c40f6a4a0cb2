#!/usr/bin/env python3
"""Writes the test layer's per-command wrappers from the Vulkan registry.

usage: generate.py <vk.xml> <output header> <output source> <output fields source>

Every command of the covered versions and extensions gets a wrapper that
counts the call, applies an injected result, calls down the chain and writes
one record line. The line holds every handle, scalar, enumeration and flags
parameter, the same members of each structure a parameter points to (and
their integer and handle arrays), the created handles and the single values
written through output pointers; the fields source lists
those keys per command for the client, which rejects a key no line can have. Chain set-up (instance and device creation, the proc-address
queries) is written by hand in dispatch.cpp; a few commands call a hand-written
hook instead of calling down directly (memory.cpp).
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "vk_registry"))
import vk_registry  # noqa: E402

FEATURES = ["VK_VERSION_1_0", "VK_VERSION_1_1", "VK_VERSION_1_2", "VK_VERSION_1_3"]
EXTENSIONS = [
    "VK_KHR_surface",
    "VK_KHR_swapchain",
    "VK_KHR_xlib_surface",
    "VK_KHR_xcb_surface",
    "VK_KHR_wayland_surface",
    "VK_EXT_debug_report",
    "VK_EXT_debug_utils",
]

# Chain set-up: the wrapper is written by hand, the record function is still
# generated so that every line has one format.
MANUAL = {
    "vkCreateInstance",
    "vkDestroyInstance",
    "vkCreateDevice",
    "vkDestroyDevice",
    "vkGetInstanceProcAddr",
    "vkGetDeviceProcAddr",
}

# Global commands the loader answers from the manifest; the layer does not
# intercept them.
NOT_INTERCEPTED = {
    "vkEnumerateInstanceVersion",
    "vkEnumerateInstanceExtensionProperties",
    "vkEnumerateInstanceLayerProperties",
}

# Commands whose call down goes through hook_<name>(next, args...).
HOOKED = {
    "vkGetPhysicalDeviceMemoryProperties",
    "vkGetPhysicalDeviceMemoryProperties2",
    "vkGetBufferMemoryRequirements",
    "vkGetBufferMemoryRequirements2",
    "vkGetImageMemoryRequirements",
    "vkGetImageMemoryRequirements2",
    "vkAllocateMemory",
    "vkEnumerateDeviceExtensionProperties",
}

# Structures whose pNext chain is recorded as the structure types it holds
# (the loader's own links left out), so a test sees which records reached
# the driver.
PNEXT_CHAINS = {"VkDeviceCreateInfo"}

# Pointer members the registry marks as conditionally valid, with the
# condition under which they may be read (others of that kind are skipped).
CONDITIONAL_MEMBERS = {
    ("VkFramebufferCreateInfo", "pAttachments"): "!({s}.flags & VK_FRAMEBUFFER_CREATE_IMAGELESS_BIT)",
}

# Code run after an injected result replaced the driver's, so that the
# per-swapchain results agree with the returned one.
AFTER_REPLACE = {
    "vkQueuePresentKHR": (
        "if (pPresentInfo != nullptr && pPresentInfo->pResults != nullptr)\n"
        "            for (uint32_t i = 0; i < pPresentInfo->swapchainCount; ++i) pPresentInfo->pResults[i] = result;"
    ),
}

INTEGER_TYPES = {
    "uint8_t", "int8_t", "uint16_t", "int16_t", "uint32_t", "int32_t", "uint64_t", "int64_t",
    "size_t", "int", "float", "double", "VkBool32", "VkDeviceSize", "VkDeviceAddress", "VkSampleMask",
}
DISPATCHABLE_INSTANCE = {"VkInstance", "VkPhysicalDevice"}
DISPATCHABLE_DEVICE = {"VkDevice", "VkQueue", "VkCommandBuffer"}


class Registry(vk_registry.Registry):
    """The commands the layer wraps, with what their records need."""

    def __init__(self, path):
        super().__init__(path)
        self.wanted = []

        def covered(require):
            dep = require.get("feature") or require.get("depends")
            return dep is None or all(d in FEATURES or d in EXTENSIONS for d in re.split(r"[,+()]", dep) if d)

        for name in FEATURES:
            self.wanted += [c for c in self.required(self.features[name], "command") if c not in self.wanted]
        for name, extension in self.extensions.items():
            if name in EXTENSIONS:
                self.wanted += [c for c in self.required(extension, "command", covered) if c not in self.wanted]
        # Every code a test may name, provisional extensions' included.
        self.results = self.enum_values("VkResult", provisional=True)
        self.result_aliases = self.enum_aliases("VkResult", provisional=True)


def level_of(params):
    first = params[0].type if params and params[0].pointers == 0 else None
    if first in DISPATCHABLE_INSTANCE:
        return "instance"
    if first in DISPATCHABLE_DEVICE:
        return "device"
    return "global"


class Emitter:
    def __init__(self, reg):
        self.reg = reg
        # The keys of the command being emitted: arguments, outputs.
        self.arguments = []
        self.outputs = []

    def argument(self, key):
        if key not in self.arguments:
            self.arguments.append(key)

    def is_handle(self, t):
        return t in self.reg.handles

    def scalar_call(self, key, t, expr):
        """The Line call recording one scalar value, or None when t is no scalar."""
        if t in self.reg.enums:
            return f'line.value({key}, static_cast<int64_t>({expr}));'
        if t in self.reg.bitmasks or t in ("VkFlags", "VkFlags64"):
            return f'line.flags({key}, static_cast<uint64_t>({expr}));'
        if t in INTEGER_TYPES:
            return f'line.value({key}, {expr});'
        return None

    def count_expr(self, lenattr, params, guard):
        """C expression for a parameter's element count, with its null guards."""
        if lenattr is None:
            return None
        first = lenattr.split(",")[0]
        by_name = {p.name: p for p in params}
        if first in by_name:
            p = by_name[first]
            if p.pointers == 1:
                guard.append(f"{first} != nullptr")
                return f"*{first}"
            if p.pointers == 0:
                return first
            return None
        m = re.fullmatch(r"(\w+)->(\w+)", first)
        if m and m.group(1) in by_name:
            guard.append(f"{m.group(1)} != nullptr")
            return first
        return None

    def struct_lines(self, struct, access, param, indexed):
        """Record lines for the members of one input structure."""
        out = []
        members = self.reg.structs.get(struct, [])
        names = {m.name: m for m in members}
        if struct in PNEXT_CHAINS and not indexed:
            out.append(f'line.chain("{param}.pNext", {access}.pNext);')
            self.argument(f"{param}.pNext")
        for m in members:
            if m.name in ("sType", "pNext"):
                continue
            k = f'Key{{"{param}", i, "{m.name}"}}' if indexed else f'"{param}.{m.name}"'
            key = f"{param}[].{m.name}" if indexed else f"{param}.{m.name}"
            if m.pointers == 0 and not m.array and self.is_handle(m.type):
                out.append(f'line.handle({k}, {access}.{m.name});')
                self.argument(key)
                continue
            if m.pointers == 1 and m.const and m.len and m.len.split(",")[0] in names:
                count = f"{access}.{m.len.split(',')[0]}"
                condition = f"{access}.{m.name} != nullptr"
                if m.noautovalidity:
                    extra = CONDITIONAL_MEMBERS.get((struct, m.name))
                    if extra is None:
                        continue
                    condition += " && " + extra.format(s=access)
                if self.is_handle(m.type):
                    out.append(f'if ({condition}) line.handles({k}, {access}.{m.name}, {count});')
                    self.argument(key)
                    continue
                if m.type in INTEGER_TYPES:
                    out.append(f'if ({condition}) line.values({k}, {access}.{m.name}, {count});')
                    self.argument(key)
                    continue
            if m.pointers == 0 and not m.array:
                call = self.scalar_call(k, m.type, f"{access}.{m.name}")
                if call:
                    out.append(call)
                    self.argument(key)
        return out

    def input_lines(self, params):
        out = []
        for p in params:
            if p.array:
                continue
            if p.pointers == 0:
                if self.is_handle(p.type):
                    out.append(f'line.handle("{p.name}", {p.name});')
                    self.argument(p.name)
                else:
                    call = self.scalar_call(f'"{p.name}"', p.type, p.name)
                    if call:
                        out.append(call)
                        self.argument(p.name)
                continue
            if p.pointers != 1 or not p.const:
                continue
            if self.is_handle(p.type):
                guard = [f"{p.name} != nullptr"]
                count = self.count_expr(p.len, params, guard)
                if count is None:
                    out.append(f'if ({p.name} != nullptr) line.handle("{p.name}", *{p.name});')
                else:
                    out.append(f'if ({" && ".join(guard)}) line.handles("{p.name}", {p.name}, {count});')
                self.argument(p.name)
                continue
            if p.type in self.reg.structs:
                guard = [f"{p.name} != nullptr"]
                count = self.count_expr(p.len, params, guard)
                if p.len is not None and count is None:
                    continue
                if count is None:
                    body = self.struct_lines(p.type, f"(*{p.name})", p.name, False)
                    if body:
                        out.append(f'if ({p.name} != nullptr) {{')
                        out += ["    " + b for b in body]
                        out.append("}")
                else:
                    body = self.struct_lines(p.type, f"{p.name}[i]", p.name, True)
                    if body:
                        out.append(f'if ({" && ".join(guard)}) {{')
                        out.append(f"    for (uint32_t i = 0; i < static_cast<uint32_t>({count}); ++i) {{")
                        out += ["        " + b for b in body]
                        out.append("    }")
                        out.append("}")
        return out

    def created_handles(self, params):
        """(parameter, count expression or None, guard) of created handles."""
        found = []
        for p in params:
            if p.pointers == 1 and not p.const and self.is_handle(p.type):
                guard = [f"{p.name} != nullptr"]
                count = self.count_expr(p.len, params, guard)
                if p.len is not None and count is None:
                    continue
                found.append((p, count, guard))
        return found

    def output_lines(self, name, params):
        out = []
        created = self.created_handles(params)
        for p, count, guard in created:
            key = '"out"' if len(created) == 1 else f'"{p.name}"'
            self.outputs.append(key.strip('"'))
            if count is None:
                out.append(f'if ({p.name} != nullptr) line.handle({key}, *{p.name});')
            else:
                out.append(f'if ({" && ".join(guard)}) line.handles({key}, {p.name}, {count});')
        # Single values written through a pointer: a scalar, or the scalar
        # members of one structure (arrays of outputs are left out).
        for p in params:
            if p.pointers != 1 or p.const or p.len is not None or self.is_handle(p.type):
                continue
            if p.type in self.reg.structs:
                values = [(f"{p.name}.{m.name}", m.type, f"{p.name}->{m.name}") for m in self.reg.structs[p.type]
                          if m.name not in ("sType", "pNext") and m.pointers == 0 and not m.array]
            else:
                values = [(p.name, p.type, f"*{p.name}")]
            for key, t, expr in values:
                call = self.scalar_call(f'"{key}"', t, expr)
                if call:
                    out.append(f"if ({p.name} != nullptr) " + call)
                    self.outputs.append(key)
        return out

    def clear_created(self, params):
        out = []
        for p, count, guard in self.created_handles(params):
            if p.len is not None and p.len.split(",")[0] in {q.name for q in params if q.pointers == 1}:
                continue  # enumeration output: left as the caller gave it
            if count is None:
                out.append(f"if ({p.name} != nullptr) *{p.name} = VK_NULL_HANDLE;")
            else:
                out.append(f"if ({' && '.join(guard)}) for (uint32_t i = 0; i < static_cast<uint32_t>({count}); ++i) {p.name}[i] = VK_NULL_HANDLE;")
        return out


def fields_source(keys):
    """The client's table of the keys each command's line may hold."""
    s = ["// Generated by tests/layer/generate.py from the Vulkan registry. Do not edit.",
         '#include "tests/layer/record_fields.hpp"',
         "",
         "namespace gorlet::test::layer {",
         "",
         "namespace {",
         ""]
    for name, (arguments, outputs) in keys.items():
        s.append(f"constexpr std::string_view {name}_arguments[] = {{{', '.join(chr(34) + k + chr(34) for k in arguments)}}};"
                 if arguments else f"constexpr std::span<const std::string_view> {name}_arguments;")
        s.append(f"constexpr std::string_view {name}_outputs[] = {{{', '.join(chr(34) + k + chr(34) for k in outputs)}}};"
                 if outputs else f"constexpr std::span<const std::string_view> {name}_outputs;")
    s += ["", "// Sorted by command.", "constexpr RecordFields fields[] = {"]
    for name in sorted(keys):
        s.append(f'    {{"{name}", {name}_arguments, {name}_outputs}},')
    s += ["};", "", "}  // namespace", "",
          "const RecordFields* record_fields(std::string_view command) {",
          "    const auto* it = std::lower_bound(std::begin(fields), std::end(fields), command,",
          "                                      [](const RecordFields& f, std::string_view c) { return f.command < c; });",
          "    return it != std::end(fields) && it->command == command ? it : nullptr;",
          "}", "", "}  // namespace gorlet::test::layer", ""]
    return "\n".join(s)


def main():
    xml_path, header_path, source_path, fields_path = sys.argv[1:5]
    reg = Registry(xml_path)
    em = Emitter(reg)
    instance_slots, device_slots = [], []
    commands = []
    for name in reg.wanted:
        if name in NOT_INTERCEPTED:
            continue
        command = reg.commands[name]
        ret, params = command.return_type, command.params
        level = level_of(params)
        if level == "global" and name != "vkCreateInstance":
            continue
        if name in ("vkGetInstanceProcAddr",):
            slot = None
        elif level == "instance":
            slot = len(instance_slots)
            instance_slots.append(name)
        elif level == "device":
            slot = len(device_slots)
            device_slots.append(name)
        else:
            slot = None
        commands.append((name, ret, params, level, slot))

    record_keys = {}
    h = []
    h.append("// Generated by tests/layer/generate.py from the Vulkan registry. Do not edit.")
    h.append("#pragma once")
    h.append("")
    h.append('#include "tests/layer/src/vulkan.hpp"')
    h.append("")
    h.append("#include <cstddef>")
    h.append("#include <cstdint>")
    h.append("#include <optional>")
    h.append("#include <string_view>")
    h.append("")
    h.append("namespace gorlet::test::layer {")
    h.append("")
    h.append("enum class Command : uint32_t {")
    for name, *_ in commands:
        h.append(f"    {name},")
    h.append("};")
    h.append(f"inline constexpr size_t command_count = {len(commands)};")
    h.append(f"inline constexpr size_t instance_slot_count = {len(instance_slots)};")
    h.append(f"inline constexpr size_t device_slot_count = {len(device_slots)};")
    h.append("")
    h.append("enum class Level : uint8_t { global, instance, device };")
    h.append("")
    h.append("struct CommandInfo {")
    h.append("    std::string_view name;")
    h.append("    PFN_vkVoidFunction wrapper;")
    h.append("    Level level;")
    h.append("    // Index into the instance or device table; -1 for commands without one.")
    h.append("    int32_t slot;")
    h.append("    bool returns_result;")
    h.append("};")
    h.append("")
    h.append("extern const CommandInfo command_infos[command_count];")
    h.append("extern const std::string_view instance_slot_names[instance_slot_count];")
    h.append("extern const std::string_view device_slot_names[device_slot_count];")
    h.append("")
    h.append("const CommandInfo* find_command(std::string_view name);")
    h.append("// Registry name of a result code, or nullptr for codes it does not list.")
    h.append("const char* result_name(VkResult result);")
    h.append("std::optional<VkResult> result_from_name(std::string_view name);")
    h.append("")
    h.append("// Hand-written wrappers (dispatch.cpp) and the generated record functions they use.")
    h.append("struct Decision;")
    for name, ret, params, level, slot in commands:
        decl = ", ".join(p.decl for p in params)
        if name in MANUAL:
            h.append(f"VKAPI_ATTR {ret} VKAPI_CALL layer_{name}({decl});")
        prefix = "const Decision& decision, VkResult driver, VkResult result, " if ret == "VkResult" else (
            f"{ret} returned, " if ret != "void" else "")
        h.append(f"void record_{name}({prefix}{decl});")
    h.append("")
    h.append("// Hooks (memory.cpp): called instead of the next layer's entry point.")
    for name, ret, params, level, slot in commands:
        if name in HOOKED:
            decl = ", ".join(p.decl for p in params)
            h.append(f"{ret} hook_{name}(PFN_{name} next, {decl});")
    h.append("")
    h.append("}  // namespace gorlet::test::layer")
    h.append("")

    s = []
    s.append("// Generated by tests/layer/generate.py from the Vulkan registry. Do not edit.")
    s.append('#include "tests/layer/src/commands.hpp"')
    s.append("")
    s.append('#include "tests/layer/src/control.hpp"')
    s.append('#include "tests/layer/src/dispatch.hpp"')
    s.append('#include "tests/layer/src/record.hpp"')
    s.append("")
    s.append("#include <fmt/format.h>")
    s.append("")
    s.append("#include <algorithm>")
    s.append("#include <array>")
    s.append("")
    s.append("namespace gorlet::test::layer {")
    s.append("")
    for name, ret, params, level, slot in commands:
        decl = ", ".join(p.decl for p in params)
        args = ", ".join(p.name for p in params)
        prefix = "const Decision& decision, VkResult driver, VkResult result, " if ret == "VkResult" else (
            f"{ret} returned, " if ret != "void" else "")
        body = []
        em.arguments, em.outputs = [], []
        for l in em.input_lines(params):
            body.append("    " + l)
        outs = em.output_lines(name, params)
        if ret == "VkResult":
            body.append("    line.result(result);")
            if outs:
                body.append("    if (result >= 0) {")
                body += ["        " + o for o in outs]
                body.append("    }")
            body.append("    line.injection(decision, driver);")
        else:
            if ret != "void" or outs:
                body.append("    line.arrow();")
            if ret != "void":
                body.append(f'    line.value("returned", reinterpret_cast<uint64_t>(returned));' if ret.startswith("PFN")
                         else f'    line.value("returned", returned);')
                em.outputs.insert(0, "returned")
            body += ["    " + o for o in outs]
        body.append("    line.commit();")
        record_keys[name] = (list(em.arguments), list(em.outputs))
        # Parameters the record does not read keep their names in comments.
        used = "\n".join(body)
        named = ", ".join(p.decl if re.search(rf"\b{p.name}\b", used) else p.unnamed_decl() for p in params)
        s.append(f"void record_{name}({prefix}{named}) {{")
        s.append(f'    Line line("{name}");')
        s += body
        s.append("}")
        s.append("")
        if name in MANUAL:
            continue
        table = "instance_commands" if level == "instance" else "device_commands"
        first = params[0].name
        s.append(f"static VKAPI_ATTR {ret} VKAPI_CALL layer_{name}({decl}) {{")
        s.append(f"    const auto next = reinterpret_cast<PFN_{name}>({table}({first})[{slot}]);")
        down = f"hook_{name}(next, {args})" if name in HOOKED else f"next({args})"
        if ret == "VkResult":
            s.append(f"    const Decision decision = decide(Command::{name});")
            s.append("    VkResult driver = VK_SUCCESS;")
            s.append("    VkResult result = decision.code;")
            s.append("    if (decision.call_down) {")
            s.append(f"        driver = {down};")
            s.append("        result = decision.replace(driver);")
            if name in AFTER_REPLACE:
                s.append("        if (result != driver) {")
                s.append("            " + AFTER_REPLACE[name])
                s.append("        }")
            skipped = ["        " + c for c in em.clear_created(params)]
            if name in AFTER_REPLACE:
                skipped.append("        " + AFTER_REPLACE[name])
            if skipped:
                s.append("    } else {")
                s += skipped
            s.append("    }")
            s.append(f"    if (recording()) record_{name}(decision, driver, result, {args});")
            s.append("    return result;")
        elif ret == "void":
            s.append(f"    count_call(Command::{name});")
            s.append(f"    {down};")
            s.append(f"    if (recording()) record_{name}({args});")
        else:
            s.append(f"    count_call(Command::{name});")
            s.append(f"    const {ret} returned = {down};")
            s.append(f"    if (recording()) record_{name}(returned, {args});")
            s.append("    return returned;")
        s.append("}")
        s.append("")

    s.append("const CommandInfo command_infos[command_count] = {")
    for name, ret, params, level, slot in commands:
        s.append(f'    {{"{name}", reinterpret_cast<PFN_vkVoidFunction>(&layer_{name}), Level::{level}, '
                 f'{-1 if slot is None else slot}, {"true" if ret == "VkResult" else "false"}}},')
    s.append("};")
    s.append("")
    s.append("const std::string_view instance_slot_names[instance_slot_count] = {")
    s += [f'    "{n}",' for n in instance_slots]
    s.append("};")
    s.append("")
    s.append("const std::string_view device_slot_names[device_slot_count] = {")
    s += [f'    "{n}",' for n in device_slots]
    s.append("};")
    s.append("")
    s.append("namespace {")
    s.append("// Command indices sorted by name, for the proc-address queries.")
    s.append("const std::array<uint32_t, command_count> commands_by_name = [] {")
    s.append("    std::array<uint32_t, command_count> order{};")
    s.append("    for (uint32_t i = 0; i < command_count; ++i) order[i] = i;")
    s.append("    std::sort(order.begin(), order.end(), [](uint32_t a, uint32_t b) { return command_infos[a].name < command_infos[b].name; });")
    s.append("    return order;")
    s.append("}();")
    s.append("}  // namespace")
    s.append("")
    s.append("const CommandInfo* find_command(std::string_view name) {")
    s.append("    const auto it = std::lower_bound(commands_by_name.begin(), commands_by_name.end(), name,")
    s.append("                                     [](uint32_t i, std::string_view n) { return command_infos[i].name < n; });")
    s.append("    if (it == commands_by_name.end() || command_infos[*it].name != name) return nullptr;")
    s.append("    return &command_infos[*it];")
    s.append("}")
    s.append("")
    values, aliases = dict(reg.results), reg.result_aliases
    s.append("const char* result_name(VkResult result) {")
    s.append("    switch (static_cast<int64_t>(result)) {")
    for n, v in values.items():
        s.append(f'        case {v}: return "{n}";')
    s.append("        default: return nullptr;")
    s.append("    }")
    s.append("}")
    s.append("")
    s.append("std::optional<VkResult> result_from_name(std::string_view name) {")
    s.append("    static constexpr std::pair<std::string_view, int64_t> names[] = {")
    for n, v in values.items():
        s.append(f'        {{"{n}", {v}}},')
    for n, target in aliases.items():
        if target in values:
            s.append(f'        {{"{n}", {values[target]}}},')
    s.append("    };")
    s.append("    for (const auto& [n, v] : names)")
    s.append("        if (n == name) return static_cast<VkResult>(v);")
    s.append("    return std::nullopt;")
    s.append("}")
    s.append("")
    s.append("}  // namespace gorlet::test::layer")
    s.append("")

    with open(header_path, "w") as f:
        f.write("\n".join(h))
    with open(source_path, "w") as f:
        f.write("\n".join(s))
    with open(fields_path, "w") as f:
        f.write(fields_source(record_keys))


if __name__ == "__main__":
    main()
