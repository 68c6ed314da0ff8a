#!/usr/bin/env python3
"""What a Windows program is made of: the bytes each library (or group of object files) puts
into the file, read from LLD's map (-Wl,-Map). Debug sections, which stripping removes, and
uninitialised data, which takes no room in the file, are not counted.

LLD names an archive's member without its archive, so the archives the program was linked from
are read to tell whose a member is.

usage: size_map.py PROGRAM.map TOP FOLDER_OR_ARCHIVE...
"""
import collections
import os
import re
import sys

LINE = re.compile(r"^[0-9a-f]+ ([0-9a-f]+) +\d+ ( *)(\S.*)$")


def archive_members(path):
    """The member names of a GNU (or MinGW) ar archive."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(b"!<arch>\n"):
        return []
    names, long_names, at = [], b"", 8
    while at + 60 <= len(data):
        header = data[at:at + 60]
        name, size = header[:16].decode("latin-1").rstrip(), int(header[48:58])
        body = data[at + 60:at + 60 + size]
        if name == "//":
            long_names = body
        elif name.startswith("/") and name[1:].isdigit():
            start = int(name[1:])
            names.append(long_names[start:long_names.index(b"/\n", start)].decode("latin-1"))
        elif name not in ("/", "/SYM64/", "__.SYMDEF"):
            names.append(name.rstrip("/"))
        at += 60 + size + (size & 1)
    return names


def member_index(places):
    """The archives that have a member of each name."""
    index = collections.defaultdict(set)
    for place in places:
        archives = [place] if os.path.isfile(place) else (
            os.path.join(folder, name) for folder, _, files in os.walk(place) for name in files
            if name.endswith(".a"))
        for archive in archives:
            for member in archive_members(archive):
                index[member].add(os.path.abspath(archive))
    return index


def part_of(source, index, ours):
    """The part an input section belongs to: its archive's name, the project's own marked."""
    if "/" in source or source.startswith("<"):
        if source.endswith(".res") or ".rc." in source:
            return "resources (icon, manifest, version)"
        return "objects linked directly (Qt's plugin imports and resources, main)"
    archives = index.get(source, set())
    if len(archives) != 1:
        return "members no single archive has (" + ("unknown" if not archives else "shared names") + ")"
    archive = next(iter(archives))
    name = os.path.basename(archive)
    return "our code (" + name + ")" if archive.startswith(ours) else name


def main():
    map_file, top, places = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    index = member_index(places)
    # The project's own archives lie in the build folder the map was written in.
    ours = os.path.abspath(os.path.join(os.path.dirname(map_file), "..", "..")) + os.sep
    lines = open(map_file, encoding="utf-8", errors="replace").read().splitlines()
    header = lines[0]
    in_column = header.index("In") - header.index("Out")
    sizes = collections.Counter()
    output = None
    for line in lines[1:]:
        entry = LINE.match(line)
        if not entry:
            continue
        size, indent, text = int(entry.group(1), 16), len(entry.group(2)), entry.group(3)
        if indent == 0:
            output = text
        elif indent == in_column and not output.startswith(".debug"):
            source, _, section = text.rpartition(":(")
            if not section.startswith((".bss", ".tbss")):
                sizes[part_of(source or text, index, ours)] += size
    total = sum(sizes.values())
    print(f"{'part':<48} {'KiB':>8} {'share':>6}")
    for name, size in sizes.most_common(top):
        print(f"{name:<48} {size / 1024:8.0f} {100 * size / total:5.1f}%")
    rest = total - sum(size for _, size in sizes.most_common(top))
    print(f"{'the rest':<48} {rest / 1024:8.0f} {100 * rest / total:5.1f}%")
    print(f"{'sections in all (before headers and alignment)':<48} {total / 1024:8.0f}")


main()
