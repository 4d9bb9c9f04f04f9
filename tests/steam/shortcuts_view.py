"""Prints the entries of a Steam shortcuts file as an independent reader
(python3-vdf) sees them: one line per entry of its "shortcuts" list,
"<key>\t<1 when it carries the launcher's mark, else 0>\t<the entry as JSON>".
Exits 2 when the file is not a whole binary key-value document.

usage: shortcuts_view.py FILE MARK"""
import json
import sys

import vdf


def main():
    path, mark = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        data = f.read()
    try:
        doc = vdf.binary_loads(data, raise_on_remaining=True) if data else {}
    except (SyntaxError, ValueError, UnicodeDecodeError, IndexError) as e:
        print("not readable: %s" % e, file=sys.stderr)
        return 2
    shortcuts = doc.get("shortcuts", {})
    for key, entry in shortcuts.items():
        tags = entry.get("tags", {}) if isinstance(entry, dict) else {}
        ours = isinstance(tags, dict) and mark in tags.values()
        print("%s\t%d\t%s" % (key, 1 if ours else 0, json.dumps(entry, ensure_ascii=False, default=str)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
