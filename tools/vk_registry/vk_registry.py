"""The project's one reader of the Vulkan registry (vk.xml).

The library's generator (brindok_core/codegen/generate_vk.py), the test
layer's generator (tests/layer/generate.py) and the check of the library's
error enumerations (brindok_core/tests/generate_registry_codes.py) all read
the registry through this module, so that aliases, extension enum values and
the Vulkan/Vulkan SC split are worked out in one place.

Only the Vulkan API is read: elements marked for another API (`api="vulkansc"`)
are left out everywhere.
"""

import xml.etree.ElementTree as ET


def is_vulkan(elem):
    api = elem.get("api")
    return api is None or "vulkan" in api.split(",")


class Member:
    """A command parameter or a structure member, as declared."""

    def __init__(self, elem):
        self.type = elem.find("type").text
        self.name = elem.find("name").text
        text = "".join(elem.itertext())
        # Some members carry a comment inside the element; it is no part of
        # the declaration.
        comment = elem.find("comment")
        if comment is not None and comment.text:
            text = text.replace(comment.text, "")
        self.decl = " ".join(text.split())
        self.const = "const" in (elem.text or "")
        self.pointers = (elem.find("type").tail or "").count("*")
        self.array = "[" in (elem.find("name").tail or "")
        self.len = elem.get("len")
        self.noautovalidity = elem.get("noautovalidity") == "true"

    def unnamed_decl(self):
        """The declaration with the name in a comment, for an unused parameter."""
        at = self.decl.rindex(self.name)
        return f"{self.decl[:at]}/*{self.name}*/{self.decl[at + len(self.name):]}"


class Command:
    """A command; an alias carries its target's signature and result codes."""

    def __init__(self, name, return_type, params, success_codes, error_codes, alias_of=None):
        self.name = name
        self.return_type = return_type
        self.params = params
        self.success_codes = success_codes
        self.error_codes = error_codes
        self.alias_of = alias_of


def _codes(elem, attribute):
    value = elem.get(attribute)
    return [code for code in value.split(",") if code] if value else []


class Registry:
    def __init__(self, path):
        self.root = ET.parse(path).getroot()

        self.handles = {}  # name -> VkObjectType enumerant (None for aliases)
        self.enums = set()
        self.bitmasks = set()
        self.structs = {}  # name -> [Member]
        for t in self.root.find("types").findall("type"):
            if not is_vulkan(t):
                continue
            category = t.get("category")
            name_elem = t.find("name")
            name = t.get("name") or (name_elem.text if name_elem is not None else None)
            if category == "handle":
                self.handles[name] = None if t.get("alias") else t.get("objtypeenum")
            elif category == "enum":
                self.enums.add(name)
            elif category == "bitmask":
                self.bitmasks.add(name)
            elif category == "struct" and t.get("alias") is None:
                self.structs[name] = [Member(m) for m in t.findall("member") if is_vulkan(m)]

        self.commands = {}
        aliases = {}
        for c in self.root.find("commands").findall("command"):
            if not is_vulkan(c):
                continue
            if c.get("alias"):
                aliases[c.get("name")] = c.get("alias")
                continue
            proto = c.find("proto")
            name = proto.find("name").text
            params = [Member(p) for p in c.findall("param") if is_vulkan(p)]
            self.commands[name] = Command(name, proto.find("type").text, params,
                                          _codes(c, "successcodes"), _codes(c, "errorcodes"))
        for alias, target in aliases.items():
            while target in aliases:
                target = aliases[target]
            t = self.commands[target]
            self.commands[alias] = Command(alias, t.return_type, t.params, t.success_codes,
                                           t.error_codes, alias_of=target)

        self.features = {f.get("name"): f for f in self.root.findall("feature") if is_vulkan(f)}
        self.extensions = {
            e.get("name"): e
            for e in self.root.find("extensions").findall("extension")
            if "vulkan" in e.get("supported", "").split(",")
        }

    # --- What features and extensions require ------------------------------

    @staticmethod
    def required(elem, tag, accept=None):
        """Names of the `tag` items (command, type, enum) that a feature or
        extension requires, in registry order, each once. `accept(require)`
        may leave out require blocks (those depending on something else)."""
        names = []
        for req in elem.findall("require"):
            if not is_vulkan(req) or (accept is not None and not accept(req)):
                continue
            for item in req.findall(tag):
                if item.get("name") not in names:
                    names.append(item.get("name"))
        return names

    # --- Commands ------------------------------------------------------------

    def error_codes(self, command):
        """The result codes the registry lists as the command's errors."""
        return self.commands[command].error_codes

    # --- Enumerations --------------------------------------------------------

    def _enum_extenders(self, provisional):
        """(require element, extension number) of every feature and extension
        whose enum values belong to the headers read."""
        for feature in self.features.values():
            for req in feature.findall("require"):
                yield req, None
        for ext in self.extensions.values():
            if ext.get("provisional") == "true" and not provisional:
                continue
            for req in ext.findall("require"):
                yield req, ext.get("number")

    def enum_values(self, enum_name, provisional=False):
        """(name, value) of every enumerant of `enum_name` that is not an
        alias, core ones first. Extension values are worked out from their
        offsets. Provisional extensions (vulkan_beta.h) only when asked."""
        values = []
        seen = set()

        def add(name, value):
            if name not in seen:
                seen.add(name)
                values.append((name, value))

        block = self.root.find(f"enums[@name='{enum_name}']")
        for e in block.findall("enum"):
            if e.get("alias") is None and is_vulkan(e):
                add(e.get("name"), int(e.get("value"), 0))
        for req, extnumber in self._enum_extenders(provisional):
            if not is_vulkan(req):
                continue
            for e in req.findall("enum"):
                if e.get("extends") != enum_name or e.get("alias") is not None or not is_vulkan(e):
                    continue
                if e.get("value") is not None:
                    add(e.get("name"), int(e.get("value"), 0))
                elif e.get("offset") is not None:
                    number = int(e.get("extnumber") or extnumber)
                    value = 1000000000 + (number - 1) * 1000 + int(e.get("offset"))
                    add(e.get("name"), -value if e.get("dir") == "-" else value)
        return values

    def enum_aliases(self, enum_name, provisional=False):
        """alias name -> the name it stands for, for the enumerants of `enum_name`."""
        aliases = {}
        block = self.root.find(f"enums[@name='{enum_name}']")
        for e in block.findall("enum"):
            if e.get("alias") is not None and is_vulkan(e):
                aliases[e.get("name")] = e.get("alias")
        for req, _ in self._enum_extenders(provisional):
            for e in req.findall("enum"):
                if e.get("extends") == enum_name and e.get("alias") is not None and is_vulkan(e):
                    aliases[e.get("name")] = e.get("alias")
        return aliases

    def result_values(self, provisional=False):
        """name -> value of every VkResult code, aliases included."""
        values = dict(self.enum_values("VkResult", provisional))
        aliases = self.enum_aliases("VkResult", provisional)
        for alias, target in aliases.items():
            while target not in values and target in aliases:
                target = aliases[target]
            if target in values:
                values[alias] = values[target]
        return values
