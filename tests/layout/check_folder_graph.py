#!/usr/bin/env python3
"""The program's folders and the platform layer's rooms must include one another one way only.

The one arrow back is the window's own door: the parts reach the window through Form1, declared in
app/Unit1.h, which therefore may include nothing of the program but the platform's window layer.
Usage: check_folder_graph.py SOURCE_DIR [--print]
"""
import re
import sys
from pathlib import Path

PROGRAM = ["app", "chaos", "visualizer", "sonifier", "session", "export", "poster", "platform"]
WINDOW_DOOR = "app/Unit1.h"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path: str) -> str:
    parts = path.split("/")
    return "/".join(parts[:2]) if parts[0] == "platform" and len(parts) > 2 else parts[0]


def main() -> int:
    root = Path(sys.argv[1])
    arrows: dict[tuple[str, str], str] = {}
    problems = []
    for top in PROGRAM:
        for source in sorted((root / top).rglob("*")):
            if source.suffix not in (".h", ".cpp"):
                continue
            name = source.relative_to(root).as_posix()
            for included in INCLUDE.findall(source.read_text(encoding="utf-8")):
                if included.split("/")[0] not in PROGRAM:
                    continue
                if name == WINDOW_DOOR and not included.startswith("platform/ui/"):
                    problems.append(f"{WINDOW_DOOR} includes {included}: the window's door must stay bare")
                if included == WINDOW_DOOR:
                    continue
                here, there = folder_of(name), folder_of(included)
                if here != there:
                    arrows.setdefault((here, there), f"{name} -> {included}")

    graph: dict[str, set[str]] = {}
    for here, there in arrows:
        graph.setdefault(here, set()).add(there)
    # A circle shows as a path back to where it started.
    def circle_from(start: str):
        stack = [(start, [start])]
        seen = set()
        while stack:
            node, path = stack.pop()
            for nxt in sorted(graph.get(node, ())):
                if nxt == start:
                    return path + [start]
                if nxt not in seen:
                    seen.add(nxt)
                    stack.append((nxt, path + [nxt]))
        return None
    for node in sorted(graph):
        circle = circle_from(node)
        if circle:
            steps = [arrows[(a, b)] for a, b in zip(circle, circle[1:])]
            problems.append("a circle: " + " -> ".join(circle) + " (" + "; ".join(steps) + ")")
            break

    if "--print" in sys.argv:
        for here in sorted(graph):
            print(f"{here} -> {', '.join(sorted(graph[here]))}")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
