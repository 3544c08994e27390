#!/usr/bin/env python3
"""Checks that src/ reads from the top down, and prints what breaks it; exits 1 when anything does.

1. Includes point to the same floor or down. The floors, from the bottom: base (the file layer,
   the program folder, the registry store, text helpers), engine, platform (our layers over the
   desktop's facilities), and the programs with their front ends (every other top folder). Within
   a floor no file includes from a folder that holds its own: a library's top folder is its
   exports, which the modules below it never reach.
2. Each module links only what its folder includes: a kelvra_module's kelvra_* dependencies are
   modules whose headers some file of its folder names.
3. Each folder builds one library: one kelvra_module or add_library (a program may sit beside the
   library it is built over).

Usage: check_layers.py [source folder]   (default: src beside this script's folder)
"""
import os
import re
import sys

FLOORS = {"base": 0, "engine": 1, "platform": 2}
PROGRAM_FLOOR = 3
SKIPPED = {"node_modules", "web"}  # the page is TypeScript, checked by its own tools
SOURCES = (".h", ".cpp", ".c", ".in")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
MODULE = re.compile(r"kelvra_module\(\s*(\w+)(.*?)\)\s*$", re.S | re.M)
LIBRARY = re.compile(r"^\s*(?:kelvra_module|add_library)\(\s*([\w.+-]+)", re.M)


def floor_of(folder):
    return FLOORS.get(folder.split("/", 1)[0], PROGRAM_FLOOR)


def walk(root):
    """Source files as (folder, name) relative to root, and the folders holding each file name."""
    files, places = [], {}
    for folder, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED)
        relative = os.path.relpath(folder, root)
        for name in sorted(names):
            if name.endswith(SOURCES):
                files.append((relative, name))
                places.setdefault(name, []).append(relative)
    return files, places


def included_folders(root, files, places):
    """For each source file, the folders of the headers of src/ it includes."""
    result = {}
    for folder, name in files:
        with open(os.path.join(root, folder, name), encoding="utf-8", errors="replace") as f:
            text = f.read()
        found = []
        for included in INCLUDE.findall(text):
            base = os.path.basename(included)
            candidates = [p for p in places.get(base, []) if os.path.join(p, base).endswith(included)]
            if candidates:  # else a generated header or a library's outside src/
                found.append((included, folder if folder in candidates else candidates[0]))
        result[(folder, name)] = found
    return result


def upward_includes(includes):
    for (folder, name), found in includes.items():
        for included, place in found:
            if floor_of(place) > floor_of(folder):
                yield f"src/{folder}/{name}: includes {included} from src/{place}, a floor above"
            elif place != folder and (folder + "/").startswith(place + "/"):
                yield f"src/{folder}/{name}: includes {included} from src/{place}, a folder above its own"


def cmake_lists(root):
    """(folder relative to root, text) of each CMakeLists.txt outside the skipped folders."""
    for folder, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED)
        if "CMakeLists.txt" in names:
            with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as f:
                yield os.path.relpath(folder, root), f.read()


def unused_links(root, includes):
    modules = {}  # module -> (folder, kelvra_* dependencies)
    for folder, text in cmake_lists(root):
        for match in MODULE.finditer(text):
            modules[match.group(1)] = (folder, re.findall(r"\bkelvra_\w+", match.group(2)))
    reached = {}
    for (folder, _name), found in includes.items():
        reached.setdefault(folder, set()).update(place for _inc, place in found)
    for module, (folder, deps) in sorted(modules.items()):
        for dep in deps:
            if dep in modules and modules[dep][0] != folder and modules[dep][0] not in reached.get(folder, ()):
                yield f"{module} (src/{folder}) links {dep} (src/{modules[dep][0]}), whose headers it never includes"


def shared_folders(root):
    for folder, text in cmake_lists(root):
        libraries = LIBRARY.findall(text)
        if len(libraries) > 1:
            yield f"src/{folder} builds {len(libraries)} libraries ({', '.join(libraries)}); a folder builds one"


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src"))
    files, places = walk(root)
    includes = included_folders(root, files, places)
    problems = (list(upward_includes(includes)) + list(unused_links(root, includes)) +
                list(shared_folders(root)))
    for problem in problems:
        print(problem)
    print(f"{len(files)} files checked: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
