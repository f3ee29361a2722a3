#!/usr/bin/python3
"""Checks the links between the README and the files of docs/.

    checklinks.py ROOT

Every relative link of README.md and docs/*.md must name a file or folder
of the repository, and its "#anchor", if any, a heading of that file (as
GitHub makes anchors of headings) or an <a id="..."> in it. Prints each
broken link with its place and exits 1 when there is one.
"""
import os
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#+\s+(.*)$")
EXPLICIT = re.compile(r'<a id="([^"]+)"></a>')


def anchor_of(heading):
    """GitHub's anchor for a heading: lower case, markup and punctuation
    dropped, blanks made hyphens."""
    text = EXPLICIT.sub("", heading).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found = set()
    in_code = False
    for line in open(path, encoding="utf-8"):
        if line.startswith("```"):
            in_code = not in_code
            continue
        if in_code:
            continue
        found.update(EXPLICIT.findall(line))
        heading = HEADING.match(line)
        if heading:
            found.add(anchor_of(heading.group(1)))
    return found


def main(root):
    files = [os.path.join(root, "README.md")]
    files += sorted(os.path.join(root, "docs", name) for name in os.listdir(os.path.join(root, "docs"))
                    if name.endswith(".md"))
    broken = []
    for path in files:
        in_code = False
        for number, line in enumerate(open(path, encoding="utf-8"), 1):
            if line.startswith("```"):
                in_code = not in_code
            if in_code:
                continue
            for target in LINK.findall(line):
                if re.match(r"^[a-z]+:", target):
                    continue
                name, _, anchor = target.partition("#")
                linked = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
                where = f"{os.path.relpath(path, root)}:{number}"
                if not os.path.exists(linked):
                    broken.append(f"{where}: {target}: no such file")
                elif anchor and (not linked.endswith(".md") or anchor not in anchors(linked)):
                    broken.append(f"{where}: {target}: no such heading")
    for line in broken:
        print(line)
    return 1 if broken else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
