#!/usr/bin/env python3
"""Checks which way the project's includes run, and that they form no cycle.

  check-includes.py [source-root]   (default: src next to this script)

- core includes nothing from a program's folder; a program's folder
  includes the core and itself, never another program;
- a few modules stay ignorant of what they must not know (the transport of
  settings and options, the CSV reader of the service);
- no cycle among modules, a module being a .hpp and its .cpp (or its
  platform siblings) taken together.
Prints each finding and exits 1 when there is any.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
CORE = "core"
# Modules that must not know of others, though both are in the core.
FORBIDDEN = {
    "core/transport": {"core/settings", "core/options", "core/apikey"},
    "core/gzip": {"core/settings", "core/options"},
    "core/csv": {"core/service", "core/responses"},
    "core/request_policy": {"core/transport", "core/settings"},
}
# The transport's own parts know no more than the transport does.
for part in ("callbacks", "handle", "exchange", "single", "multi"):
    FORBIDDEN[f"core/transport_{part}"] = FORBIDDEN["core/transport"]
    FORBIDDEN["core/request_policy"].add(f"core/transport_{part}")


def module_of(path):
    """core/files_posix.cpp and core/files.hpp are one module: core/files."""
    stem = os.path.splitext(path)[0]
    return re.sub(r"_(posix|win32)$", "", stem)


def read_includes(root):
    edges = {}
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".hpp", ".cpp", ".inc")):
                continue
            full = os.path.join(folder, name)
            path = os.path.relpath(full, root).replace(os.sep, "/")
            with open(full, encoding="utf-8") as source:
                targets = INCLUDE.findall(source.read())
            edges.setdefault(path, []).extend(targets)
    return edges


def direction_findings(edges):
    findings = []
    for path, targets in sorted(edges.items()):
        folder = path.split("/")[0]
        for target in targets:
            if "/" not in target:
                continue  # a file beside this one, such as a generated table
            other = target.split("/")[0]
            if other != CORE and other != folder:
                findings.append(f"{path}: includes {target}: {folder} may include only "
                                f"{CORE}/" + ("" if folder == CORE else f" and {folder}/"))
            banned = FORBIDDEN.get(module_of(path), set())
            if module_of(target) in banned:
                findings.append(f"{path}: includes {target}, which {module_of(path)} must not know")
    return findings


def cycle_findings(edges):
    graph = {}
    for path, targets in edges.items():
        node = module_of(path)
        graph.setdefault(node, set())
        for target in targets:
            if "/" in target and module_of(target) != node:
                graph[node].add(module_of(target))
    findings, state, stack = [], {}, []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                cycle = stack[stack.index(nxt):] + [nxt]
                findings.append("include cycle: " + " -> ".join(cycle))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node)
    return findings


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    edges = read_includes(root)
    findings = direction_findings(edges) + cycle_findings(edges)
    for finding in findings:
        print(finding)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
