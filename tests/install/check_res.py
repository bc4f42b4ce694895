#!/usr/bin/env python3
"""Reads compiled Windows resources and checks the executable's resources in them.

    check_res.py FILE.res|FILE.o tavirel.ico VERSION

Two containers are read: a .res file and a COFF object (what the linker gets). The .res
format: after an empty 32-byte entry, one entry per resource, each a header
(DataSize, HeaderSize, TYPE, NAME, DataVersion, MemoryFlags, LanguageId, Version,
Characteristics; TYPE and NAME either 0xFFFF plus a number or a NUL-terminated UTF-16
string) followed by the data, both padded to 4 bytes. The version resource is a tree of
nodes (wLength, wValueLength, wType, szKey, padding, value, padding, children). In a COFF
object the resources sit in the .rsrc section as a three-level directory (type, name,
language) whose leaves give each resource's offset in the section and its size.
"""

import struct
import sys

RT_ICON, RT_VERSION, RT_GROUP_ICON = 3, 16, 14
LANG_ZH_CN = 0x0804
PRODUCT = "Tavirel网络收音机1.0 迷你免安装版"
MAKER = "Tavirel工作室"
WEB = "www.tavirel.example"
EXPECTED_STRINGS = {
    "Comments": PRODUCT,
    "FileDescription": PRODUCT,
    "ProductName": PRODUCT,
    "InternalName": "Tavirel网络收音机1.0",
    "OriginalFilename": "Tavirel网络收音机1.0.exe",
}
# Set from the version given on the command line (1.0.0.50: numbers 1, 0, 0, 50, text
# "1.00.0050").
VERSION_NUMBERS = ()
MAKER_STRINGS = ("CompanyName", "LegalCopyright", "LegalTrademarks")

errors = []


def check(cond, what):
    if not cond:
        errors.append(what)
    return cond


def align4(n):
    return (n + 3) & ~3


def read_id(data, off):
    """A TYPE or NAME field: (number or string, offset after it)."""
    (first,) = struct.unpack_from("<H", data, off)
    if first == 0xFFFF:
        (number,) = struct.unpack_from("<H", data, off + 2)
        return number, off + 4
    return read_sz(data, off)


def read_sz(data, off):
    """A NUL-terminated UTF-16LE string: (text, offset after the NUL)."""
    end = off
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[off:end].decode("utf-16-le"), end + 2


def read_res(data):
    entries = []
    off = 0
    while off < len(data):
        data_size, header_size = struct.unpack_from("<II", data, off)
        rtype, p = read_id(data, off + 8)
        name, p = read_id(data, p)
        p = align4(p)
        _, flags, lang, _, _ = struct.unpack_from("<IHHII", data, p)
        body = data[off + header_size:off + header_size + data_size]
        if check(len(body) == data_size, f"resource {rtype}/{name} is cut short"):
            entries.append({"type": rtype, "name": name, "lang": lang, "flags": flags,
                            "data": body})
        off = align4(off + header_size + data_size)
    # The first entry is the empty marker that starts every .res file.
    check(entries and entries[0]["type"] == 0 and not entries[0]["data"], "no .res marker")
    return entries[1:]


def read_coff(data):
    machine, sections, _, _, _, opt_size, _ = struct.unpack_from("<HHIIIHH", data, 0)
    check(machine == 0x8664, f"COFF machine {machine:#x}, not x86-64")
    rsrc = None
    for i in range(sections):
        h = 20 + opt_size + 40 * i
        name = data[h:h + 8].rstrip(b"\0")
        size, raw = struct.unpack_from("<II", data, h + 16)
        if name == b".rsrc":
            rsrc = data[raw:raw + size]
    if not check(rsrc is not None, "no .rsrc section"):
        return []

    def entries_of(off):
        named, ids = struct.unpack_from("<HH", rsrc, off + 12)
        for i in range(named + ids):
            key, target = struct.unpack_from("<II", rsrc, off + 16 + 8 * i)
            if key & 0x80000000:
                (n,) = struct.unpack_from("<H", rsrc, key & 0x7FFFFFFF)
                p = (key & 0x7FFFFFFF) + 2
                key = rsrc[p:p + 2 * n].decode("utf-16-le")
            yield key, target

    found = []
    for rtype, t in entries_of(0):
        check(t & 0x80000000, f"type {rtype} is no directory")
        for name, n in entries_of(t & 0x7FFFFFFF):
            check(n & 0x80000000, f"name {name} is no directory")
            for lang, leaf in entries_of(n & 0x7FFFFFFF):
                check(not leaf & 0x80000000, f"language {lang} is no data entry")
                # In an object the data offset is relative to the section (the linker adds
                # the section's address through a relocation).
                where, size = struct.unpack_from("<II", rsrc, leaf)
                found.append({"type": rtype, "name": name, "lang": lang, "flags": None,
                              "data": rsrc[where:where + size]})
    return found


def read_node(data, off):
    """One version node at off: (key, type, value bytes, value length, children, end)."""
    length, value_length, vtype = struct.unpack_from("<HHH", data, off)
    end = off + length
    key, p = read_sz(data, off + 6)
    p = align4(p)
    size = value_length * 2 if vtype == 1 else value_length  # text counts characters
    value = data[p:p + size]
    p = align4(p + size)
    children = []
    while p < end:
        child = read_node(data, p)
        children.append(child)
        p = align4(child["end"])
    return {"key": key, "type": vtype, "value": value, "value_length": value_length,
            "children": children, "end": end}


def check_version(data):
    root = read_node(data, 0)
    check(root["key"] == "VS_VERSION_INFO", f"root key {root['key']!r}")
    check(root["end"] == len(data) or align4(root["end"]) == align4(len(data)),
          "version block length")
    fixed = root["value"]
    if not check(len(fixed) == 52, f"VS_FIXEDFILEINFO of {len(fixed)} bytes"):
        return
    (sig, _, file_ms, file_ls, prod_ms, prod_ls, mask, flags, os_, ftype, _, _, _) = \
        struct.unpack("<13I", fixed)
    check(sig == 0xFEEF04BD, "VS_FIXEDFILEINFO signature")
    version = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    check(version(file_ms, file_ls) == VERSION_NUMBERS,
          f"FILEVERSION {version(file_ms, file_ls)}")
    check(version(prod_ms, prod_ls) == VERSION_NUMBERS,
          f"PRODUCTVERSION {version(prod_ms, prod_ls)}")
    check(flags & mask == 0, "file flags set (debug, prerelease ...)")
    check(os_ == 0x40004 and ftype == 1, f"file OS {os_:#x}, type {ftype}")

    by_key = {c["key"]: c for c in root["children"]}
    check(sorted(by_key) == ["StringFileInfo", "VarFileInfo"], f"blocks {sorted(by_key)}")

    sfi = by_key.get("StringFileInfo")
    if sfi and check([t["key"] for t in sfi["children"]] == ["080404B0"],
                     f"string tables {[t['key'] for t in sfi['children']]}"):
        strings = {}
        for s in sfi["children"][0]["children"]:
            check(s["type"] == 1, f"{s['key']} is not text")
            text = s["value"].decode("utf-16-le")
            check(text.endswith("\0"), f"{s['key']} is not NUL-terminated")
            strings[s["key"]] = text.rstrip("\0")
        for key, want in EXPECTED_STRINGS.items():
            check(strings.get(key) == want, f"{key}: {strings.get(key)!r}, want {want!r}")
        for key in MAKER_STRINGS:
            got = strings.get(key, "")
            check(MAKER in got and WEB in got, f"{key} {got!r} lacks the maker or its address")
        extra = set(strings) - set(EXPECTED_STRINGS) - set(MAKER_STRINGS)
        check(not extra, f"unexpected strings {sorted(extra)}")

    vfi = by_key.get("VarFileInfo")
    if vfi:
        var = {v["key"]: v["value"] for v in vfi["children"]}
        check(var.get("Translation") == struct.pack("<HH", 0x0804, 1200),
              f"Translation {var.get('Translation')!r}")


def check_icons(entries, ico):
    groups = [e for e in entries if e["type"] == RT_GROUP_ICON]
    icons = [e for e in entries if e["type"] == RT_ICON]
    check([g["name"] for g in groups] == [1], f"icon groups {[g['name'] for g in groups]}")
    check([i["name"] for i in icons] == [30001], f"icons {[i['name'] for i in icons]}")
    image = ico[22:]
    check(len(ico) == 2238 and len(image) == 2216, f".ico of {len(ico)} bytes")
    for icon in icons:
        check(icon["data"] == image, "icon 30001 differs from the .ico's image")
    for group in groups:
        d = group["data"]
        if not check(len(d) == 6 + 14, f"group of {len(d)} bytes"):
            continue
        reserved, gtype, count = struct.unpack_from("<HHH", d, 0)
        check((reserved, gtype, count) == (0, 1, 1), f"GRPICONDIR {reserved, gtype, count}")
        w, h, colours, _, planes, bits, size, nid = struct.unpack_from("<BBBBHHIH", d, 6)
        check((w, h, colours, planes, bits) == (32, 32, 0, 1, 8),
              f"group entry {w}x{h}, {colours} colours, {planes} planes, {bits} bpp")
        check(size == 2216, f"group entry says {size} bytes")
        check(nid == 30001, f"group entry points at icon {nid}")
        # The group's entry repeats the .ico directory entry's description of the image.
        check(d[6:14] == ico[6:14], "group entry differs from the .ico directory entry")


def main():
    global VERSION_NUMBERS
    res_path, ico_path, version = sys.argv[1], sys.argv[2], sys.argv[3]
    VERSION_NUMBERS = tuple(int(n) for n in version.split("."))
    major, minor, patch, tweak = VERSION_NUMBERS
    text = f"{major}.{minor:02d}.{patch:02d}{tweak:02d}"
    EXPECTED_STRINGS["FileVersion"] = text
    EXPECTED_STRINGS["ProductVersion"] = text
    with open(res_path, "rb") as f:
        raw = f.read()
    entries = read_res(raw) if raw[:8] == struct.pack("<II", 0, 32) else read_coff(raw)
    with open(ico_path, "rb") as f:
        ico = f.read()

    for e in entries:
        check(e["lang"] == LANG_ZH_CN, f"resource {e['type']}/{e['name']} in language "
              f"{e['lang']:#06x}")
    kinds = sorted((e["type"], e["name"]) for e in entries)
    check(kinds == [(RT_ICON, 30001), (RT_GROUP_ICON, 1), (RT_VERSION, 1)],
          f"resources {kinds}")
    versions = [e for e in entries if e["type"] == RT_VERSION]
    if versions:
        check_version(versions[0]["data"])
    check_icons(entries, ico)

    for e in errors:
        print(f"{res_path}: {e}", file=sys.stderr)
    if errors:
        sys.exit(1)
    print(f"{res_path}: version block and icon group 1 / icon 30001 as expected")


if __name__ == "__main__":
    main()
