#!/usr/bin/env python3
"""What a Windows program is made of: the bytes each library (or group of object files) puts
into the file, read from the GNU linker's map (-Wl,-Map). Sections the linker dropped and the
debug sections that stripping removes are not counted; .bss takes no room in the file.

usage: size_map.py PROGRAM.map [TOP]
"""
import collections
import os
import re
import sys

# Output sections that take room in the file.
KEPT = {".text", ".data", ".rdata", ".pdata", ".xdata", ".tls", ".CRT", ".idata", ".rsrc", ".eh_frame"}


def part_of(path):
    """A library's name; the project's own archives (given relative to the build) as "our code"."""
    archive = re.match(r"(.*?\.a)\(", path)
    if archive:
        name = os.path.basename(archive.group(1))
        return name if os.path.isabs(path) else "our code (" + name + ")"
    if path.endswith(".res"):
        return "resources (icon, manifest, version)"
    return "objects linked directly (Qt's plugin imports and resources, main)"


def main():
    lines = open(sys.argv[1], encoding="utf-8", errors="replace").read().splitlines()
    top = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    start = next(i for i, line in enumerate(lines) if line.startswith("Linker script and memory map"))
    sizes = collections.Counter()
    output = None
    pending = None
    for line in lines[start:]:
        head = re.match(r"^(\.\S+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)", line)
        if head:
            output = head.group(1)
            continue
        if re.match(r"^\S", line):
            output = None
            continue
        entry = re.match(r"^ (\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if entry and (entry.group(1) or pending) and output in KEPT:
            sizes[part_of(entry.group(4).strip())] += int(entry.group(3), 16)
            pending = None
            continue
        pending = re.match(r"^ (\S+)$", line)
    total = sum(sizes.values())
    print(f"{'part':<48} {'KiB':>8} {'share':>6}")
    for name, size in sizes.most_common(top):
        print(f"{name:<48} {size / 1024:8.0f} {100 * size / total:5.1f}%")
    rest = total - sum(size for _, size in sizes.most_common(top))
    print(f"{'the rest':<48} {rest / 1024:8.0f} {100 * rest / total:5.1f}%")
    print(f"{'sections in all (before headers and alignment)':<48} {total / 1024:8.0f}")


main()
