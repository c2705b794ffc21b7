#!/usr/bin/python3
"""Checks the quoted #include lines of the program's sources.

1. No include reaches a layer above the including file's own. The layers, bottom to top, and their include
   prefixes are those of cmake/layers.txt (cmake/layers.cmake builds one library each). The per-layer include
   roots already make such an include fail to compile; this check also catches what a compiler would still
   find next to the including file ("../x.h", "objects/x.h" from js/).
2. The include graph of the components has no circle. A component is a header and its source of the same name
   (x.h and x.cpp in one folder; any other file is one of its own); it depends on every component whose header
   one of its files includes. Code below calls code above only through an interface that the lower side
   declares.

Run from the top of the tree; exits 1 when anything is listed, 0 otherwise.
"""
import os
import re
import sys

LAYER_LIST = os.path.join("cmake", "layers.txt")
# The engine's headers: from the plug-in interface upwards.
EXTERNAL = {"duktape.h": "pluginapi", "dukext.h": "pluginapi"}
FOLDERS = ["base", "satellites", "sampledata", "services", "vmbase", "main"]


def read_layers(path=LAYER_LIST):
    """[(layer, include prefix, set of names or None)], bottom to top."""
    layers = []
    with open(path, encoding="utf-8") as text:
        for line in text:
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            layers.append((words[0], words[1], set(words[2:]) or None))
    return layers


LAYERS = read_layers()
RANK = {name: i for i, (name, _, _) in enumerate(LAYERS)}


def layer(path):
    """The layer of an include path or of a file path (vmbase/ stripped), or None when unknown."""
    p = path[len("vmbase/"):] if path.startswith("vmbase/") else path
    if p in EXTERNAL:
        return EXTERNAL[p]
    best, best_len = None, -1
    for name, prefix, names in LAYERS:
        if not p.startswith(prefix + "/") or len(prefix) < best_len:
            continue
        rest = p[len(prefix) + 1:]
        if names is not None and rest not in names:
            continue
        if len(prefix) > best_len or names is not None:
            best, best_len = name, len(prefix)
    return best


def sources():
    for top in FOLDERS:
        for folder, _, names in os.walk(top):
            for name in sorted(names):
                if name.endswith((".h", ".cpp")):
                    yield os.path.join(folder, name)


def includes(f):
    """[(line number, quoted include)] of a file."""
    out = []
    with open(f, encoding="utf-8", errors="replace") as text:
        for n, line in enumerate(text, 1):
            m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if m:
                out.append((n, m.group(1)))
    return out


def check_layers(files):
    bad = 0
    for f in files:
        own = layer(f)
        for n, inc in includes(f):
            lay = layer(inc)
            if inc.startswith("../") or lay is None:
                print(f"{f}:{n}: include \"{inc}\" does not name a layer folder")
                bad += 1
            elif RANK[lay] > RANK[own]:
                print(f"{f}:{n}: [{own}] includes \"{inc}\" [{lay}]")
                bad += 1
    return bad


def component(f):
    """x.h and x.cpp are the component x."""
    return f.rsplit(".", 1)[0]


def circles(files):
    """The strongly connected sets (more than one component) of the component graph, each sorted."""
    present = set(files)
    graph = {}
    for f in files:
        own = component(f)
        deps = graph.setdefault(own, set())
        for _, inc in includes(f):
            for target in (inc, "vmbase/" + inc):
                if target in present:
                    dep = component(target)
                    if dep != own:
                        deps.add(dep)
                    break
    # Tarjan's algorithm, iterative.
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, iter(sorted(graph[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    found.append(sorted(group))
    return sorted(found)


def check_circles(files):
    bad = 0
    for group in circles(files):
        print("include circle: " + " -> ".join(group))
        bad += 1
    return bad


def main():
    files = sorted(sources())
    across = check_layers(files)
    print(f"{across} include(s) across layers" if across else "no include across layers")
    circled = check_circles(files)
    print(f"{circled} include circle(s)" if circled else "no include circle")
    return 1 if across or circled else 0


if __name__ == "__main__":
    sys.exit(main())
