#!/usr/bin/env python3
"""check_docs.py links|words SOURCE_DIR: two checks of the documents.

links: every relative link and picture in README.md, docs/*.md,
ARCHITECTURE.md and bench/README.md leads to a file or folder of the tree,
and a link to a heading (#...) of a Markdown file to one that file has.
words: the paragraph on what Adjust PC Time needs on Linux, marked in
README.md, stands word for word in the manual page, the AppStream entry and
the Debian package's description.
"""

import html
import pathlib
import re
import sys

DOCUMENTS = ["README.md", "ARCHITECTURE.md", "bench/README.md", "docs/*.md"]

FENCE = re.compile(r"^ {0,3}(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(.+?)\1", re.S)
INLINE_LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)", re.M)
HTML_LINK = re.compile(r"<(?:a|img)\s[^>]*\b(?:href|src)=\"([^\"]*)\"", re.I)
HEADING = re.compile(r"^ {0,3}#{1,6}\s+(.*?)\s*#*\s*$")
SCHEME = re.compile(r"^([a-z][a-z0-9+.-]*:|//)", re.I)


def prose_lines(text):
    """The lines outside fenced code blocks."""
    inside = False
    for line in text.splitlines():
        if FENCE.match(line):
            inside = not inside
            continue
        if not inside:
            yield line


def anchors(path):
    """The anchors GitHub gives a Markdown file's headings."""
    seen = {}
    result = set()
    for line in prose_lines(path.read_text(encoding="utf-8")):
        match = HEADING.match(line)
        if not match:
            continue
        title = CODE_SPAN.sub(lambda m: m.group(2), match.group(1))
        title = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", title)
        slug = re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


def check_links(root):
    problems = []
    files = sorted({p for pattern in DOCUMENTS for p in root.glob(pattern)})
    missing = [d for d in DOCUMENTS if "*" not in d and not (root / d).is_file()]
    problems += [f"{d}: no such document" for d in missing]
    count = 0
    for path in files:
        text = CODE_SPAN.sub("", "\n".join(prose_lines(path.read_text(encoding="utf-8"))))
        targets = INLINE_LINK.findall(text) + REFERENCE.findall(text) + HTML_LINK.findall(text)
        for target in targets:
            if not target or SCHEME.match(target):
                continue
            count += 1
            file_part, _, fragment = target.partition("#")
            if not file_part:
                linked = path
            elif file_part.startswith("/"):
                linked = root / file_part.lstrip("/")
            else:
                linked = path.parent / file_part
            name = path.relative_to(root)
            if not linked.exists():
                problems.append(f"{name}: the link {target} points at no file ({linked.relative_to(root) if linked.is_relative_to(root) else linked})")
            elif fragment and linked.suffix == ".md" and fragment not in anchors(linked):
                problems.append(f"{name}: the link {target} points at no heading of {linked.relative_to(root)}")
    for problem in problems:
        print(f"FAIL: {problem}")
    if not problems:
        print(f"{count} relative links in {len(files)} documents, each to a file that is there")
    return not problems


def words(text):
    return " ".join(text.split())


def from_markdown(text):
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    return words(text.replace("`", "").replace("**", ""))


def from_troff(text):
    lines = []
    for line in text.splitlines():
        if line.startswith('.\\"'):
            continue
        macro = re.match(r"^\.(B|I|BR|RB|IR|RI|BI|IB)\s+(.*)$", line)
        if macro:
            parts = re.findall(r'"[^"]*"|\S+', macro.group(2))
            parts = [p.strip('"') for p in parts]
            line = " ".join(parts) if len(macro.group(1)) == 1 else "".join(parts)
        elif line.startswith("."):
            line = "\n"
        lines.append(line)
    text = "\n".join(lines)
    for escape, plain in (("\\fB", ""), ("\\fI", ""), ("\\fR", ""), ("\\fP", ""), ("\\-", "-"),
                          ("\\(aq", "'"), ("\\&", ""), ("\\e", "\\")):
        text = text.replace(escape, plain)
    return words(text)


def from_xml(text):
    return words(html.unescape(re.sub(r"<[^>]*>", " ", text)))


def from_cmake_string(text, variable):
    match = re.search(r"set\(" + variable + r'\s+"((?:[^"\\]|\\.)*)"', text)
    return words(match.group(1).replace('\\"', '"')) if match else ""


def check_words(root):
    readme = (root / "README.md").read_text(encoding="utf-8")
    marked = re.search(r"<!-- adjust-pc-time\b[^>]*-->\n(.*?)\n<!-- /adjust-pc-time -->", readme, re.S)
    if not marked:
        print("FAIL: README.md has no paragraph marked <!-- adjust-pc-time --> ... <!-- /adjust-pc-time -->")
        return False
    paragraph = from_markdown(marked.group(1))
    places = {
        "package/kelvor.1.in": from_troff((root / "package/kelvor.1.in").read_text(encoding="utf-8")),
        "package/kelvor.metainfo.xml.in": from_xml((root / "package/kelvor.metainfo.xml.in").read_text(encoding="utf-8")),
        "package/CMakeLists.txt (CPACK_DEBIAN_PACKAGE_DESCRIPTION)": from_cmake_string(
            (root / "package/CMakeLists.txt").read_text(encoding="utf-8"), "CPACK_DEBIAN_PACKAGE_DESCRIPTION"),
    }
    good = True
    for place, text in places.items():
        if paragraph in text:
            continue
        good = False
        # Where the two part: the longest run of the paragraph's words found.
        said = paragraph.split()
        have = 0
        while have < len(said) and " ".join(said[: have + 1]) in text:
            have += 1
        print(f"FAIL: {place} does not say, word for word, what README.md says on Adjust PC Time;")
        print(f"  it agrees up to: ...{' '.join(said[max(0, have - 6):have])}")
        print(f"  and README.md goes on: {' '.join(said[have:have + 12])}...")
    if good:
        print(f"the paragraph on Adjust PC Time ({len(paragraph.split())} words) stands in README.md and in "
              + ", ".join(places))
    return good


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("links", "words"):
        print(__doc__, file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[2]).resolve()
    return 0 if (check_links if sys.argv[1] == "links" else check_words)(root) else 1


if __name__ == "__main__":
    sys.exit(main())
