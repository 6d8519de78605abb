#!/usr/bin/env python3
"""Checks that doc/THIRD-PARTY-NOTICES.txt holds the licence of every piece
of third-party code linked into the Windows programs.

  check-notices.py [build-dir]   (default: build/mingw)

Each .exe is linked with a map (-Wl,-Map=<exe>.map) that names every object
file and archive member the linker took in. Each of those must match a rule
below, which names the licences its code is under; the project's own objects
need none. A member that matches no rule fails the check, as does a licence
whose text is not in the notices file. The symbols Debian's copyright files
single out (gdtoa's __gdtoa and __strtodg, __mingw_pformat, strtok_r) are
also looked for in the unstripped .exe with nm, so that a rule that stopped
matching their members cannot pass unseen.
Prints each finding and exits 1 when there is any.

  check-notices.py --deb-copyright <copyright file>

checks instead that the copyright file of the .deb (Debian's
machine-readable format) holds every licence of the notices that applies
to the Linux programs: the licence's text, and its copyright holder in a
Copyright field.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NOTICES = os.path.join(ROOT, "doc", "THIRD-PARTY-NOTICES.txt")
PROGRAMS = ("nomira", "nomira-batch", "nomira-summary")

# Each licence, by a phrase of its text that the notices file must hold
# (compared with runs of white space made one blank).
LICENCES = {
    "curl": "Copyright (c) 1997-2022, Daniel Stenberg",
    "zlib": "Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler",
    "SQLite": "SQLite is in the public domain",
    "MinGW-w64 ZPL 2.1": "Copyright (c) 2009-2016 the mingw-w64 project Redistribution",
    "winpthreads (expat and Lockless BSD)": "Copyright (c) 2010 Lockless Inc.",
    "gdtoa (Lucent)": "Copyright (C) 1997-2001 Lucent Technologies",
    "gdtoa (David M. Gay)": "Copyright (C) 2004, 2005 David M. Gay",
    "Keith Marshall": "Copyright Keith Marshall This is free software.",
    "BSD-3-Clause (University of California)":
        "Copyright (c) 1988, 1993 The Regents of the University of California.",
    "Sun (fdlibm)": "Copyright (C) 1993 by Sun Microsystems, Inc.",
    "getopt (NetBSD and ISC)": "Copyright (c) 2000 The NetBSD Foundation",
    "GCC Runtime Library Exception": "GCC Runtime Library Exception",
    "Ryu (Boost 1.0)": "Copyright 2018 Ulf Adams Boost Software License - Version 1.0",
    "fast_float (MIT)": "Copyright (c) 2021 The fast_float authors",
}

# The licences of the code the Linux release build links in itself
# (-static-libstdc++ -static-libgcc): libcurl, zlib and SQLite are shared
# libraries of their own Debian packages there, and the MinGW-w64 runtime is
# in the Windows programs only. Each by the heading of its text in the
# notices, which runs to the next of these headings or the file's end; the
# GCC Runtime Library Exception, which asks for no notice, is named.
LINUX_LICENCES = {
    "GCC Runtime Library Exception": None,
    "Ryu (Boost 1.0)": "Ryu, by Ulf Adams, in std::to_chars:",
    "fast_float (MIT)": "fast_float, in std::from_chars:",
}

# An import library's member: a stub naming a Windows DLL's function, made
# from mingw-w64's .def files (libkernel32.a(libkernel32s00012.o)).
IMPORT_STUB = r"lib\w+?(_def)?(h|t|s\d+)\.o"
GDTOA = (r"arithchk|dmisc|dtoa|g__fmt|g_dfmt|g_ffmt|g_xfmt|gdtoa|gethex|gmisc|hd_init|"
         r"hexnan|misc|qnan|smisc|strtodg|strtodnrp|strtof|strtopx|sum|ulp")
MINGWEX = r"lib(32|64)_libmingwex_a-"

# (archive, member, licences): every rule that matches an object adds its
# licences; the archive is the file name ("" for an object linked by
# itself), and both patterns match whole names. The split of mingw-w64's
# runtime follows Debian's copyright file of mingw-w64-x86-64-dev.
RULES = [
    # The project's own code.
    (r"libnomira_\w+\.a", r".+\.obj", []),
    ("", r"CMakeFiles/.+\.(obj|res)", []),
    # The import tables the linker makes itself.
    ("", r"dll stuff", []),
    # The libraries the programs are built against.
    (r"libcurl\.a", r".+", ["curl"]),
    (r"libz\.a", r".+", ["zlib"]),
    (r"libsqlite3\.a", r".+", ["SQLite"]),
    # mingw-w64's runtime: ZPL 2.1 or public domain, but for what follows.
    (r"lib(mingw32|mingwex|msvcrt|ucrt|ucrtbase|moldname)\.a", r".+", ["MinGW-w64 ZPL 2.1"]),
    ("", r".*/crt2u?\.o", ["MinGW-w64 ZPL 2.1"]),
    (r"lib\w+\.a", IMPORT_STUB, ["MinGW-w64 ZPL 2.1"]),
    (r"libmingwex\.a", MINGWEX + r"(" + GDTOA + r")\.o", ["gdtoa (Lucent)"]),
    (r"libmingwex\.a", MINGWEX + r"(qnan|strtodnrp)\.o", ["gdtoa (David M. Gay)"]),
    (r"libmingwex\.a", MINGWEX + r"mingw_pformat\.o", ["gdtoa (Lucent)", "Keith Marshall"]),
    (r"libmingwex\.a", MINGWEX + r"(mingw_v?(f|s|sn)?w?printf|basename|dirname)\.o",
     ["Keith Marshall"]),
    (r"libmingwex\.a", MINGWEX + r"(strtok_r|gmon|mcount)\.o",
     ["BSD-3-Clause (University of California)"]),
    (r"libmingwex\.a", MINGWEX + r"(s_erf|sf_erf|e_fmodf?|e_powf?|e_remainderf?)\.o",
     ["Sun (fdlibm)"]),
    (r"libmingwex\.a", MINGWEX + r"getopt\.o", ["getopt (NetBSD and ISC)"]),
    (r"lib(win)?pthread\.a", r"libwinpthread_la-.+\.o", ["winpthreads (expat and Lockless BSD)"]),
    (r"lib(win)?pthread\.a", r"libwinpthread_la-dll_math\.o",
     ["BSD-3-Clause (University of California)"]),
    # GCC's runtime, and what libstdc++'s number conversions carry.
    (r"lib(gcc|gcc_eh|stdc\+\+|supc\+\+|ssp)\.a", r".+\.o", ["GCC Runtime Library Exception"]),
    ("", r".*/crt(begin|end)\.o", ["GCC Runtime Library Exception"]),
    (r"libstdc\+\+\.a", r"floating_to_chars\.o", ["Ryu (Boost 1.0)"]),
    (r"libstdc\+\+\.a", r"floating_from_chars\.o", ["fast_float (MIT)"]),
]

# Symbols whose licence is easy to lose: the member that defines them is
# named after another file, or the rules above might stop matching it.
SYMBOLS = {
    "__gdtoa": "gdtoa (Lucent)",
    "__strtodg": "gdtoa (Lucent)",
    "__mingw_pformat": "Keith Marshall",
    "strtok_r": "BSD-3-Clause (University of California)",
}

MEMBER = re.compile(r"^(\S+)\(([^()]+)\)$")


def linked_objects(map_text):
    """(archive file name or "", object) for every archive member the map
    says was taken in and every object file loaded by itself."""
    objects = set()
    lines = map_text.splitlines()
    if "Archive member included to satisfy reference by file (symbol)" in lines:
        start = lines.index("Archive member included to satisfy reference by file (symbol)")
        for line in lines[start + 1:]:
            if line.startswith(("Discarded input sections", "Allocating common symbols",
                                "Memory Configuration")):
                break
            match = MEMBER.match(line.strip()) if line and not line[0].isspace() else None
            if match:
                objects.add((os.path.basename(match.group(1)), match.group(2)))
    for line in lines:
        if line.startswith("LOAD ") and not line.endswith(".a"):
            objects.add(("", line[5:].strip()))
    return objects


def licences_of(archive, member):
    """The licences of one object, or None when no rule matches it."""
    found = None
    for archive_pattern, member_pattern, licences in RULES:
        if re.fullmatch(archive_pattern, archive) and re.fullmatch(member_pattern, member):
            found = (found or set()) | set(licences)
    return found


def defined_symbols(executable):
    nm = os.environ.get("NM", "x86_64-w64-mingw32-nm")
    listing = subprocess.run([nm, executable], check=True, capture_output=True, text=True).stdout
    return {fields[-1] for fields in (line.split() for line in listing.splitlines())
            if len(fields) == 3 and fields[1] in "TtDdRrBb"}


def normalised(text):
    return " ".join(text.split())


def notice_text(notices, heading):
    """(copyright holder, licence text) of the notices' text under heading."""
    start = notices.index("\n" + heading + "\n") + len(heading) + 2
    ends = [notices.find("\n" + other + "\n", start)
            for other in LINUX_LICENCES.values() if other and other != heading]
    text = notices[start:min([end for end in ends if end != -1] or [len(notices)])].strip()
    first, _, rest = text.partition("\n")
    holder = re.fullmatch(r"Copyright (\(c\) )?(.*)", first)
    if not holder:
        raise SystemExit(f"{heading!r} in the notices does not begin with its copyright line")
    return holder.group(2), rest


def check_deb_copyright(path):
    """The findings about the .deb's copyright file."""
    with open(NOTICES, encoding="utf-8") as file:
        notices = file.read()
    with open(path, encoding="utf-8") as file:
        copyright_lines = file.read().splitlines()
    holders = {line[len("Copyright: "):] for line in copyright_lines
               if line.startswith("Copyright: ")}
    # The continuation lines one blank in, " ." an empty line.
    text = normalised("\n".join(line[1:] if line.startswith(" ") else line
                                 for line in copyright_lines if line != " ."))
    findings = []
    for licence, heading in LINUX_LICENCES.items():
        if heading is None:
            if normalised(LICENCES[licence]) not in text:
                findings.append(f"{path}: does not name the {licence}")
            continue
        holder, licence_text = notice_text(notices, heading)
        if holder not in holders:
            findings.append(f"{path}: no Copyright field names {holder!r} ({licence})")
        if normalised(licence_text) not in text:
            findings.append(f"{path}: the text of {licence} is not in the file")
    return findings


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--deb-copyright":
        findings = check_deb_copyright(sys.argv[2])
        for finding in findings:
            print(finding)
        return 1 if findings else 0
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "mingw")
    with open(NOTICES, encoding="utf-8") as file:
        notices = normalised(file.read())
    findings = []
    needed = {}
    for program in PROGRAMS:
        executable = os.path.join(build, program + ".exe")
        map_path = executable + ".map"
        if not os.path.exists(map_path):
            findings.append(f"{map_path}: no link map: link {program}.exe with -Wl,-Map")
            continue
        with open(map_path, encoding="utf-8", errors="replace") as file:
            objects = linked_objects(file.read())
        if not objects:
            findings.append(f"{map_path}: names no object")
        for archive, member in sorted(objects):
            licences = licences_of(archive, member)
            if licences is None:
                where = f"{archive}({member})" if archive else member
                findings.append(f"{program}.exe: {where}: linked in, but no rule names its "
                                "licence")
                continue
            for licence in licences:
                needed.setdefault(licence, set()).add(program + ".exe")
        symbols = defined_symbols(executable)
        for symbol, licence in SYMBOLS.items():
            if symbol in symbols and program + ".exe" not in needed.get(licence, set()):
                findings.append(f"{program}.exe: defines {symbol}, but no object linked in "
                                f"was found to be under {licence}")
    for licence, programs in sorted(needed.items()):
        if normalised(LICENCES[licence]) not in notices:
            findings.append(f"{os.path.relpath(NOTICES, ROOT)}: the licence {licence} of code in "
                            f"{', '.join(sorted(programs))} is not in the file "
                            f"(looked for: {LICENCES[licence]!r})")
    for finding in findings:
        print(finding)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
