#!/usr/bin/env python3
"""Writes a program's manual page from what its --help prints, so the two never disagree.

Usage: manpage.py <program> <command name> <summary> <version> <output.1.gz> [<folder> <installed folder>]
The help is read with English messages and a throw-away configuration folder; where it names the
folder the program runs from, the installed folder is written instead. Characters that the C
locale cannot show are written in ASCII, and documents of the source tree are not cited.
"""
import gzip
import os
import re
import subprocess
import sys
import tempfile


# Characters the terminal devices of groff cannot draw in the C locale, as ASCII.
ASCII_FORMS = {"\u2026": "..."}


def page_line(line):
    """A line of --help as the manual page says it: characters the C locale lacks in ASCII, and
    without citing documents of the source tree ("(docs/...)"), which are not installed."""
    for character, ascii_form in ASCII_FORMS.items():
        line = line.replace(character, ascii_form)
    return re.sub(r" \(docs/[^)]*\)", "", line)


def roff_line(line):
    line = page_line(line).replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + line if line.startswith((".", "'")) else line


def main():
    program, name, summary, version, output = sys.argv[1:6]
    folder, installed = (sys.argv[6], sys.argv[7]) if len(sys.argv) > 7 else (None, None)
    with tempfile.TemporaryDirectory() as scratch:
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": scratch, "LANG": "C.UTF-8",
               "KELVRA_CONFIG_DIR": scratch, "XDG_CONFIG_HOME": scratch, "XDG_CACHE_HOME": scratch}
        help_text = subprocess.run([program, "--help"], env=env, stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True, check=False).stdout
    if not help_text.strip():
        sys.exit(f"{program} --help printed nothing")
    if folder:
        help_text = help_text.replace(folder, installed)
    page = [f'.TH {name.upper()} 1 "" "Kelvra {version}" "User Commands"',
            ".SH NAME", f"{name} \\- {summary}",
            ".SH DESCRIPTION",
            f"What \\fB{name} \\-\\-help\\fR prints:",
            ".PP", ".nf"]
    page += [roff_line(line) for line in help_text.rstrip("\n").split("\n")]
    page += [".fi", ".SH SEE ALSO",
             ", ".join(f"\\fB{other}\\fR(1)" for other in ("kelvra", "kelvrac", "morvelc", "kelvra-mcp")
                       if other != name)]
    data = ("\n".join(page) + "\n").encode("utf-8")
    os.makedirs(os.path.dirname(output) or ".", exist_ok=True)
    with open(output, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=0, compresslevel=9) as z:
            z.write(data)


if __name__ == "__main__":
    main()
