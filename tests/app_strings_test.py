#!/usr/bin/env python3
"""The application's strings files as PAPPL 1.3.1 reads them: every entry a
"key" = "text"; pair (PAPPL stops at anything else, a comment included, so
the build leaves comments out); each text takes the same printf conversions
as its key (PAPPL formats the translation with the key's arguments); and
each key one that PAPPL or the application looks up, so none is translated
in vain: the application's own (its settings, sizes and footer, or a text
the program itself looks up: its Add Printer page), or one the PAPPL the
application is built with (its patches applied) has as a key of its English
strings or as a text of its own (PAPPL looks up some texts its strings
lack: "Owner"), or ATTRIBUTE.VALUE for an attribute it has a key for.
Usage: app_strings_test.py STRINGS-DIRECTORY PAPPL-LIBRARY [APP]
(PAPPL-LIBRARY: the archive linked in; APP: the program)"""
import os
import re
import sys

ENTRY = re.compile(r'"((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)";')
CONVERSION = re.compile(r"%[-+ #0]*[0-9]*(?:\.[0-9]+)?[a-zA-Z%]")
# The application's own keys: its settings, its sizes, its footer.
OWN = re.compile(r"^(zebu-|media\.(om|custom)_|<style>div\.footer)")

failures = 0


def check(ok, message):
    global failures
    print(("ok   " if ok else "FAIL ") + message)
    failures += not ok


def entries(path):
    text = re.sub(r"/\*.*?\*/", "", open(path, encoding="utf-8").read(), flags=re.S)
    pairs, rest = [], text
    for m in ENTRY.finditer(text):
        pairs.append((m.group(1), m.group(2)))
    rest = ENTRY.sub("", text)
    return pairs, rest.strip()


def known(pappl, key):
    literal = key.replace('\\"', '"').encode()
    if ('"%s" =' % key).encode() in pappl or b"\0" + literal + b"\0" in pappl:
        return True
    attribute = key.split(".", 1)[0]
    return "." in key and ('"%s" =' % attribute).encode() in pappl


def key_literal(key):
    return key.replace('\\"', '"').encode()


def main():
    directory, library = sys.argv[1], sys.argv[2]
    pappl = open(library, "rb").read()
    check(b'"Printing Defaults" =' in pappl, "PAPPL's English strings are in %s" % library)
    # The program's own texts, as the linker keeps them (a text may be the
    # end of a longer one).
    program = open(sys.argv[3], "rb").read() if len(sys.argv) > 3 else b""
    english = {}
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".strings"):
            continue
        pairs, rest = entries(os.path.join(directory, name))
        check(not rest, "%s: nothing but entries and comments%s" % (name, "" if not rest else " (left: %r)" % rest[:60]))
        keys = [k for k, _ in pairs]
        check(len(keys) == len(set(keys)), "%s: each key once" % name)
        bad = [k for k, v in pairs if CONVERSION.findall(k) != CONVERSION.findall(v)]
        check(not bad, "%s: texts take their keys' conversions%s" % (name, "" if not bad else " (not: %s)" % bad))
        unknown = [k for k in keys if not OWN.match(k) and not known(pappl, k)
                   and key_literal(k) + b"\0" not in program]
        check(not unknown, "%s: every other key is one of PAPPL's%s" % (name, "" if not unknown else " (not: %s)" % unknown))
        if name == "en.strings":
            english = dict(pairs)
    for name in sorted(os.listdir(directory)):
        if name.endswith(".strings") and name != "en.strings":
            keys = {k for k, _ in entries(os.path.join(directory, name))[0]}
            missing = [k for k in english if k not in keys]
            check(not missing, "%s: translates every English label of the application%s"
                  % (name, "" if not missing else " (not: %s)" % missing))
    print("%d failure(s)" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
