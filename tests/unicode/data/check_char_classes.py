#!/usr/bin/python3
"""Checks what char_class_test.cpp wrote against this Python's str methods.

    check_char_classes.py DUMP

DUMP has a line per code point: the code point, its classes (char_class.hpp
bits), then, as hex UTF-8, its casefold() and swapcase() and whether it is
istitle(). Prints the first disagreements; exits 1 when there is any.
"""

import sys

ALPHA, DECIMAL, DIGIT, NUMERIC, SPACE, PRINTABLE, ID_START, ID_CONTINUE = 1, 2, 4, 8, 16, 32, 64, 128


def classes(c):
    return ((ALPHA if c.isalpha() else 0) | (DECIMAL if c.isdecimal() else 0) | (DIGIT if c.isdigit() else 0) |
            (NUMERIC if c.isnumeric() else 0) | (SPACE if c.isspace() else 0) |
            (PRINTABLE if c.isprintable() else 0) | (ID_START if c.isidentifier() and c != "_" else 0) |
            (ID_CONTINUE if ("a" + c).isidentifier() else 0))


def main():
    seen, bad = set(), 0
    with open(sys.argv[1], encoding="ascii") as dump:
        for line in dump:
            cp, flags, folded, swapped, title = line.split()
            c = chr(int(cp, 16))
            seen.add(ord(c))
            got = (int(flags), bytes.fromhex(folded).decode(), bytes.fromhex(swapped).decode(), title == "1")
            want = (classes(c), c.casefold(), c.swapcase(), c.istitle())
            if got != want:
                bad += 1
                if bad <= 10:
                    print("U+%04X: got %r, Python gives %r" % (ord(c), got, want))
    missing = 0x110000 - 0x800 - len(seen)
    if missing:
        print("%d code points missing" % missing)
    sys.exit(1 if bad or missing else 0)


if __name__ == "__main__":
    main()
