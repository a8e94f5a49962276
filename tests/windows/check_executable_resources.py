#!/usr/bin/env python3
"""Checks a built Windows executable's resources as Windows reads them, with icoutils' wrestool
as the reader (not the toolchain that wrote them):

    check_executable_resources.py EXECUTABLE "PRODUCT NAME"

the version record (file and product version 1.0.7.0, company, product name and description,
English (United States)), the icon groups IDI_ICON1 and IDI_ICON2 (16, 32 and 48 pixel images
and a 256 pixel PNG), and the manifest (runs as the invoking user without UI access, Windows 10
and 11, common controls 6, no DPI setting of its own: the framework sets that at run time).
Prints each fault and exits 1 when there is any.
"""

import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

EXPECTED_VERSION = (1, 0, 7, 0)
ENGLISH_US = 0x0409
ICON_SIZES = [16, 32, 48, 256]
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"

faults = []


def check(condition, fault):
    if not condition:
        faults.append(fault)
    return condition


def wrestool(executable, *selection):
    return subprocess.run(["wrestool", "-x", "--raw", *selection, executable],
                          check=True, capture_output=True).stdout


def listed_resources(executable):
    listing = subprocess.run(["wrestool", "-l", executable], check=True, capture_output=True, text=True).stdout
    return [dict(re.findall(r"--(\w+)=('[^']*'|\S+)", line)) for line in listing.splitlines()]


# --- version record (VS_VERSIONINFO: nested blocks of length, value length, type, key, value, children)

def read_block(data, offset):
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    value_start = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if value_type == 1 else value_length
    value = data[value_start:value_start + value_size]
    children = []
    child = (value_start + value_size + 3) & ~3
    while child < offset + length:
        block = read_block(data, child)
        children.append(block)
        child = (child + block["length"] + 3) & ~3
    return {"length": length, "key": key, "type": value_type, "value": value, "children": children}


def text_of(block):
    return block["value"].decode("utf-16-le").rstrip("\0")


def check_version_record(executable, product_name):
    versions = [r for r in listed_resources(executable) if r.get("type") == "16"]
    if not check(len(versions) == 1, f"expected one version record, found {len(versions)}"):
        return
    check(versions[0].get("language") == str(ENGLISH_US),
          f"version record's resource language is {versions[0].get('language')}, not English (United States)")

    root = read_block(wrestool(executable, "--type=16"), 0)
    check(root["key"] == "VS_VERSION_INFO", f"version record's key is {root['key']!r}")

    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", root["value"])
    check(signature == 0xFEEF04BD, "version record has no fixed file information")
    split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    check(split(file_ms, file_ls) == EXPECTED_VERSION, f"file version is {split(file_ms, file_ls)}")
    check(split(product_ms, product_ls) == EXPECTED_VERSION, f"product version is {split(product_ms, product_ls)}")

    children = {child["key"]: child for child in root["children"]}
    tables = children.get("StringFileInfo", {"children": []})["children"]
    if not check(len(tables) == 1, f"expected one string table, found {len(tables)}"):
        return
    check(int(tables[0]["key"][:4], 16) == ENGLISH_US, f"string table {tables[0]['key']} is not English (United States)")

    strings = {entry["key"]: text_of(entry) for entry in tables[0]["children"]}
    expected = {"CompanyName": "Tarvik", "FileDescription": product_name, "ProductName": product_name,
                "FileVersion": "1.0.7", "ProductVersion": "1.0.7"}
    for key, value in expected.items():
        check(strings.get(key) == value, f"{key} is {strings.get(key)!r}, expected {value!r}")

    translations = [child for child in children.get("VarFileInfo", {"children": []})["children"]
                    if child["key"] == "Translation"]
    if check(len(translations) == 1, "version record has no translation"):
        language, _ = struct.unpack_from("<HH", translations[0]["value"])
        check(language == ENGLISH_US, f"translation's language is {language:#06x}")


# --- icon groups (GRPICONDIR with its entries, each naming an RT_ICON resource)

def check_icon_group(executable, name):
    group = wrestool(executable, "--type=14", f"--name={name}")
    if not check(len(group) >= 6, f"{name} is missing"):
        return
    _, kind, count = struct.unpack_from("<HHH", group)
    check(kind == 1, f"{name} is not an icon group")

    sizes = []
    for index in range(count):
        width, height, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
        width, height = width or 256, height or 256
        sizes.append(width)
        image = wrestool(executable, "--type=3", f"--name={icon_id}")
        if image.startswith(b"\x89PNG\r\n\x1a\n"):
            png_width, png_height = struct.unpack_from(">II", image, 16)
            check((png_width, png_height) == (width, height), f"{name}'s {width} px PNG is {png_width} x {png_height}")
            check(width == 256, f"{name}'s {width} px image is a PNG; only the 256 px one should be")
        else:
            header_size, dib_width, dib_height, _, dib_bits = struct.unpack_from("<IiiHH", image)
            check(header_size == 40 and dib_width == width and dib_height == 2 * height,
                  f"{name}'s {width} px image is not a {width} px bitmap")
            check(dib_bits == bits == 32, f"{name}'s {width} px image has {dib_bits} bits a pixel")
            check(width != 256, f"{name}'s 256 px image is not a PNG")

    check(sorted(sizes) == ICON_SIZES, f"{name} has images of {sorted(sizes)} px, expected {ICON_SIZES}")


# --- manifest

def check_manifest(executable):
    manifests = [r for r in listed_resources(executable) if r.get("type") == "24"]
    if not check([m.get("name") for m in manifests] == ["1"], "expected one manifest, resource 1 (the program's own)"):
        return

    root = ElementTree.fromstring(wrestool(executable, "--type=24", "--name=1"))
    def all_named(tag):
        return [e for e in root.iter() if e.tag.split("}")[-1] == tag]

    levels = all_named("requestedExecutionLevel")
    if check(len(levels) == 1, "manifest has no requested execution level"):
        check(levels[0].get("level") == "asInvoker", f"execution level is {levels[0].get('level')!r}")
        check(levels[0].get("uiAccess") == "false", f"uiAccess is {levels[0].get('uiAccess')!r}")

    systems = [e.get("Id").lower() for e in all_named("supportedOS")]
    check(WINDOWS_10_AND_11 in systems, "manifest does not declare Windows 10 and 11 as supported")

    controls = [e for e in all_named("assemblyIdentity") if e.get("name") == "Microsoft.Windows.Common-Controls"]
    check(len(controls) == 1 and controls[0].get("version", "").startswith("6."),
          "manifest does not ask for common controls 6")

    check(not all_named("dpiAware") and not all_named("dpiAwareness"),
          "manifest sets DPI awareness, which the framework sets itself at run time")


def main():
    executable, product_name = sys.argv[1], sys.argv[2]
    check_version_record(executable, product_name)
    check_icon_group(executable, "IDI_ICON1")
    check_icon_group(executable, "IDI_ICON2")
    check_manifest(executable)

    for fault in faults:
        print(f"{executable}: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
