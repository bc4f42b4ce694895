#!/usr/bin/env python3
"""Checks the installed AppStream metadata holds what the player's listing needs.

    check_metainfo.py FILE APP_ID VERSION
"""
import sys
import xml.etree.ElementTree as ET

LANG = "{http://www.w3.org/XML/1998/namespace}lang"
path, appid, version = sys.argv[1], sys.argv[2], sys.argv[3]
root = ET.parse(path).getroot()
errors = []


def check(cond, what):
    if not cond:
        errors.append(what)


def texts(tag):
    """{language or None: text} of the direct children named tag."""
    return {e.get(LANG): "".join(e.itertext()).strip() for e in root.findall(tag)}


def has_cjk(s):
    return any("\u4e00" <= ch <= "\u9fff" for ch in s)


check(root.tag == "component" and root.get("type") == "desktop-application", "component type")
check(root.findtext("id") == appid, f"id {root.findtext('id')!r}")
check(root.findtext("metadata_license"), "no metadata_license")
check(root.findtext("project_license"), "no project_license")
names = texts("name")
check(names.get(None) == "Tavirel网络收音机", f"name {names.get(None)!r}")
summaries = texts("summary")
check(has_cjk(summaries.get(None, "")), "summary is not Chinese")
check(summaries.get("en") and not has_cjk(summaries["en"]), "no English summary")
paragraphs = root.findall("description/p")
zh = [p for p in paragraphs if p.get(LANG) is None]
en = [p for p in paragraphs if p.get(LANG) == "en"]
check(zh and all(has_cjk("".join(p.itertext())) for p in zh), "description is not Chinese")
check(len(en) == len(zh), f"{len(zh)} Chinese paragraphs, {len(en)} English")
launch = root.find("launchable")
check(launch is not None and launch.get("type") == "desktop-id"
      and launch.text == appid + ".desktop", "launchable")
versions = [r.get("version") for r in root.findall("releases/release")]
check(versions and versions[0] == version, f"releases {versions}")
check(root.find("screenshots") is None, "screenshots without an address")
check("tavirel-radio" in [b.text for b in root.findall("provides/binary")], "provides binary")

for e in errors:
    print("metainfo:", e, file=sys.stderr)
sys.exit(1 if errors else 0)
