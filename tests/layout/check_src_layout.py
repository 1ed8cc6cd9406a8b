#!/usr/bin/env python3
"""The program's logic (src/) stays on the platform interface: it includes no header of the HTTP
backend and names no concrete client or runtime, and its modules include each other without a
cycle. A module is a header with its sources: `commands_*.cpp` and `startup*.cpp` belong to
`commands` and `startup`. A feature's work lives in its own module, so a file of either family
has no header of its own (it would be a module under a borrowed name) and is not named after
another module of src/ (that module is where its work goes).

In platform/core, the URL parser (`url_*`) and the permission table (`acl_*`) live in folders of
their own, `url/` and `acl/`: a file of either family elsewhere in platform/core, or another file
in their folder, is a breach, and so is a folder the top-level build does not name.

The platform's interface, platform/include/platform/, holds what the program uses: each header there
is included by a file of src/, or says in its first lines why it stays ("In the interface: …").
What only the platform's own parts share lives in platform/internal/, which src/ never includes.

In platform/gtk, every file serves the toolkit: it, or its header or source of the same name,
includes a toolkit header, directly or through a header of the folder whose unit does. A file
without one says why it stays in its first lines ("Toolkit-free: …").

Prints each breach and exits 1 when there is one."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
SRC = ROOT / "src"
# Names whose files all belong to one module.
FAMILIES = ("commands", "startup")
CORE = ROOT / "platform" / "core"
# Folder of platform/core -> the name prefix of the files that live there and only there.
CORE_FOLDERS = {"url": "url_", "acl": "acl_"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
GTK = ROOT / "platform" / "gtk"
INTERFACE = ROOT / "platform" / "include" / "platform"
INTERNAL = ROOT / "platform" / "internal"
INTERFACE_NOTE = "In the interface:"
TOOLKIT_INCLUDE = re.compile(
    r'^\s*#\s*include\s+<(gtk|gdk|gio|glib|webkit2|libayatana-appindicator|libsecret|jsc)[-/.]', re.M)
TOOLKIT_FREE_NOTE = "Toolkit-free:"
# Names of the backend that the logic must reach only through the application handle.
FORBIDDEN = [
    (re.compile(r'#\s*include\s+"platform/(curl_http|net/[^"]*)\.hpp"'), "includes the HTTP backend"),
    (re.compile(r'#\s*include\s+"[^"]*\binternal/[^"]*"'), "includes a private header of the platform (platform/internal/)"),
    (re.compile(r"\bmake_curl_client\b|\bCurlClient\b"), "names the curl client"),
    (re.compile(r"\bplatform::runtime\s*\(|\bplatform::Runtime\b"), "names the process runtime"),
]


def module_of(path: pathlib.Path) -> str:
    rel = path.relative_to(SRC).with_suffix("")
    name = rel.name
    for family in FAMILIES:
        if name == family or name.startswith(family + "_"):
            name = family
    return str(rel.with_name(name))


def family_problems(files: list[pathlib.Path]) -> list[str]:
    problems = []
    for path in files:
        if path.parent != SRC or module_of(path) == path.stem:
            continue
        family = module_of(path)
        rest = path.stem[len(family):].lstrip("_")
        if path.suffix == ".hpp":
            problems.append(f"src/{path.name}: a header of its own makes a module; name it as one, "
                            f"outside the {family} family")
        elif rest and (SRC / rest).is_dir():
            problems.append(f"src/{path.name}: the work of {rest} belongs in its module, src/{rest}/")
        elif rest and (SRC / (rest + ".hpp")).exists():
            problems.append(f"src/{path.name}: the work of {rest} belongs in its module, src/{rest}.cpp")
    return problems


def core_problems() -> list[str]:
    problems = []
    build = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    for folder, prefix in CORE_FOLDERS.items():
        if not any((CORE / folder).glob(prefix + "*.cpp")):
            problems.append(f"platform/core/{folder}/ holds no {prefix}*.cpp")
    # The build names each folder of sources; a new one would otherwise not be compiled.
    for folder in sorted({p.parent for p in CORE.rglob("*.cpp")} - {CORE}):
        rel = folder.relative_to(ROOT).as_posix()
        if f"{rel}/*.cpp" not in build:
            problems.append(f"CMakeLists.txt does not build {rel}/")
    for path in sorted(CORE.rglob("*")):
        if path.suffix not in (".cpp", ".hpp"):
            continue
        rel = path.relative_to(CORE)
        home = next((f for f, prefix in CORE_FOLDERS.items() if path.name.startswith(prefix)), None)
        folder = rel.parts[0] if len(rel.parts) > 1 else None
        if home is not None and folder != home:
            problems.append(f"platform/core/{rel} belongs in platform/core/{home}/")
        elif home is None and folder in CORE_FOLDERS:
            problems.append(f"platform/core/{rel}: platform/core/{folder}/ holds only {CORE_FOLDERS[folder]}* files")
    return problems


def gtk_problems() -> list[str]:
    files = {p.name: p.read_text(encoding="utf-8") for p in GTK.iterdir() if p.suffix in (".cpp", ".hpp")}

    def family(name: str) -> list[str]:
        stem = pathlib.Path(name).stem
        return [n for n in (stem + ".cpp", stem + ".hpp") if n in files]

    # A header and its source are one unit; a unit uses the toolkit when one of its files includes
    # a toolkit header or a header of a unit that does.
    uses: dict[str, bool] = {}

    def uses_toolkit(stem: str, seen: frozenset = frozenset()) -> bool:
        if stem not in uses:
            texts = [files[n] for n in family(stem + ".cpp")]
            local = {pathlib.Path(i).stem for text in texts for i in INCLUDE.findall(text) if i in files}
            uses[stem] = any(TOOLKIT_INCLUDE.search(text) for text in texts) or any(
                uses_toolkit(s, seen | {stem}) for s in sorted(local - seen - {stem}))
        return uses[stem]

    problems = []
    for name in sorted(files):
        if uses_toolkit(pathlib.Path(name).stem):
            continue
        if not any(TOOLKIT_FREE_NOTE in "\n".join(files[n].splitlines()[:6]) for n in family(name)):
            problems.append(f"platform/gtk/{name} uses no toolkit and does not say why it stays "
                            f"(\"{TOOLKIT_FREE_NOTE} …\" in the first lines)")
    return problems


def interface_problems(sources: list[pathlib.Path]) -> list[str]:
    included = {i for path in sources for i in INCLUDE.findall(path.read_text(encoding="utf-8"))}
    problems = []
    if not any(INTERNAL.glob("*.hpp")):
        problems.append("platform/internal/ holds no header")
    for header in sorted(INTERFACE.glob("*.hpp")):
        if f"platform/{header.name}" in included:
            continue
        head = "\n".join(header.read_text(encoding="utf-8").splitlines()[:8])
        if INTERFACE_NOTE not in head:
            problems.append(f"platform/include/platform/{header.name} is included by no file of src/ and does "
                            f"not say why it stays (\"{INTERFACE_NOTE} …\" in the first lines); the platform's "
                            "own headers belong in platform/internal/")
    return problems


def main() -> int:
    problems = core_problems() + gtk_problems()
    edges: dict[str, set[str]] = {}
    files = sorted(p for p in SRC.rglob("*") if p.suffix in (".cpp", ".hpp"))
    if not files:
        print(f"no sources under {SRC}")
        return 1
    problems += interface_problems(files)
    problems += family_problems(files)
    for path in files:
        text = path.read_text(encoding="utf-8")
        for pattern, what in FORBIDDEN:
            if pattern.search(text):
                problems.append(f"{path.relative_to(ROOT)} {what}")
        source = module_of(path)
        for included in INCLUDE.findall(text):
            target = SRC / included
            if target.exists() and module_of(target) != source:
                edges.setdefault(source, set()).add(module_of(target))

    # Depth-first search; a grey node met again closes a cycle.
    state: dict[str, str] = {}
    stack: list[str] = []

    def visit(node: str) -> None:
        state[node] = "grey"
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "grey":
                cycle = stack[stack.index(nxt):] + [nxt]
                problems.append("include cycle: " + " -> ".join(cycle))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = "black"

    for node in sorted(edges):
        if node not in state:
            visit(node)

    for problem in problems:
        print(problem)
    print(f"{len(files)} files, {len(edges)} modules with includes, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
