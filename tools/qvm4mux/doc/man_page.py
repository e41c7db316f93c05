#!/usr/bin/env python3
"""Writes the qvm4mux(1) manual page from the program's own --help, dump --help and --version, so that
the page and the program never disagree.

    man_page.py PROGRAM OUTPUT
"""
import re
import subprocess
import sys


def run(program, *args):
    return subprocess.run([program, *args], check=True, capture_output=True, text=True).stdout


def roff(text):
    text = text.replace("\\", "\\\\").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def breakable(text):
    """Long KEY=VALUE lists may break after a comma or a bar."""
    return roff(text).replace(",", ",\\:").replace("|", "|\\:")


def options(lines):
    """Option entries of a help section: the names, then the description (which may wrap)."""
    out = []
    for line in lines:
        if not line.strip():
            continue
        match = re.match(r"^  (\S.*?)(?:\s{2,}(\S.*))?$", line)
        if match and not line.startswith("   "):
            out.append(".TP")
            out.append(".B " + roff(match.group(1).strip()))
            if match.group(2):
                out.append(breakable(match.group(2)))
        else:
            out.append(breakable(line.strip()))
    return out


def split_help(lines):
    """The option sections [(title, lines)] and the footer's lines: a section title is a line ending in ':'
    at the left margin, its entries are indented, and the first other line at the margin starts the
    footer."""
    groups, footer = [], []
    for i, line in enumerate(lines):
        if re.match(r"^[A-Z0-9][^:]*:$", line) and not (groups and lines[i - 1].strip() and
                                                         not lines[i - 1].startswith(" ")):
            groups.append((line[:-1], []))
        elif line.startswith(" ") or not line.strip():
            if groups:
                groups[-1][1].append(line)
        else:
            footer = lines[i:]
            break
    return groups, footer


def main():
    program, output = sys.argv[1], sys.argv[2]
    version = run(program, "--version").strip()
    help_text = run(program, "--help")
    dump_help = run(program, "dump", "--help")

    lines = help_text.splitlines()
    description = lines[0]
    usage_at = next(i for i, l in enumerate(lines) if l.startswith("Usage:"))
    usage = [lines[usage_at][len("Usage:"):].strip()]
    rest = lines[usage_at + 1:]
    while rest and rest[0].startswith(" "):
        usage.append(rest.pop(0).strip())

    page = [
        '.TH QVM4MUX 1 "" "%s" "User Commands"' % roff(version),
        # Left-adjusted: the long KEY=VALUE lists leave too few spaces to justify.
        ".ad l",
        ".SH NAME",
        "qvm4mux \\- " + roff(description[0].lower() + description[1:]),
        ".SH SYNOPSIS",
    ]
    for u in usage:
        page += [".B " + roff(u), ".br"]
    page += [".SH DESCRIPTION", roff(description)]

    # The option sections, then the footer's paragraphs: formats and types, EXAMPLES, the dump command,
    # ENVIRONMENT, EXIT STATUS.
    groups, footer = split_help(rest)
    for title, body in groups:
        page += [".SS " + roff(title)] + options(body)
    for para in re.split(r"\n\s*\n", "\n".join(footer).strip()):
        if para.startswith("Examples:"):
            page += [".SH EXAMPLES", ".nf"] + [roff(l.strip()) for l in para.splitlines()[1:]] + [".fi"]
        elif para.startswith("Environment:"):
            page += [".SH ENVIRONMENT"] + options(para.splitlines()[1:])
        elif para.startswith("Exit status:"):
            page += [".SH EXIT STATUS", roff(" ".join(para[len("Exit status:"):].split()))]
        elif para:
            page += [".PP", roff(" ".join(para.split()))]

    page += [".SH DUMP", roff(dump_help.splitlines()[0])]
    dump_lines = dump_help.splitlines()
    dump_usage = next(i for i, l in enumerate(dump_lines) if l.startswith("Usage:"))
    dump_groups, dump_footer = split_help(dump_lines[dump_usage + 1:])
    for title, body in dump_groups:
        page += options(body)
    if dump_footer:
        page += [".PP", roff(" ".join(" ".join(dump_footer).split()))]
    page += [".SH SEE ALSO", ".BR ffprobe (1),", ".BR mediainfo (1)"]
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
