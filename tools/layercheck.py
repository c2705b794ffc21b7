#!/usr/bin/python3
"""Lists every quoted #include that reaches a layer above the including file's own.

Layers, bottom to top (cmake/layers.cmake builds one library each): base, satellites, sampledata, dsp, radio,
pluginapi, host, services, objects, plugins, program. The per-layer include roots already make such an include fail to
compile; this check also catches what a compiler would still find next to the including file ("../x.h",
"objects/x.h" from js/). Run from the top of the tree; exits 1 when anything is listed, 0 otherwise.
"""
import os
import re
import sys

LAYERS = ["base", "satellites", "sampledata", "dsp", "radio", "pluginapi", "host", "services", "objects", "plugins", "program"]
RANK = {n: i for i, n in enumerate(LAYERS)}
# What plug-in libraries compile against: the plug-in interface, below the script host.
PLUGIN_API = {"pluginapi.h", "ipobaltineenv.h", "pluginbuffer.h", "pluginclass.h", "pluginfactory.h",
              "plugin.h", "plugin.cpp", "stacktools.h", "pluginqueue.h", "pluginqueue.cpp"}
# The engine's headers: from the plug-in interface upwards.
EXTERNAL = {"duktape.h": "pluginapi", "dukext.h": "pluginapi"}
FOLDERS = ["base", "satellites", "sampledata", "services", "vmbase", "main"]


def layer(path):
    """The layer of an include path or of a file path (vmbase/ stripped), or None when unknown."""
    p = path[len("vmbase/"):] if path.startswith("vmbase/") else path
    if p in EXTERNAL:
        return EXTERNAL[p]
    head, _, rest = p.partition("/")
    if head == "plugins":
        return "pluginapi" if rest in PLUGIN_API else "plugins"
    if head == "js":
        return "objects" if rest.startswith("objects/") else "host"
    if head == "main":
        return "program"
    return head if head in RANK else None


def sources():
    for top in FOLDERS:
        for folder, _, names in os.walk(top):
            for name in sorted(names):
                if name.endswith((".h", ".cpp")):
                    yield os.path.join(folder, name)


def main():
    bad = 0
    for f in sorted(sources()):
        own = layer(f)
        with open(f, encoding="utf-8", errors="replace") as text:
            for n, line in enumerate(text, 1):
                m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                if not m:
                    continue
                inc = m.group(1)
                lay = layer(inc)
                if inc.startswith("../") or lay is None:
                    print(f"{f}:{n}: include \"{inc}\" does not name a layer folder")
                    bad += 1
                elif RANK[lay] > RANK[own]:
                    print(f"{f}:{n}: [{own}] includes \"{inc}\" [{lay}]")
                    bad += 1
    print(f"{bad} include(s) across layers" if bad else "no include across layers")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
