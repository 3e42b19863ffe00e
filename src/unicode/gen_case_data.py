#!/usr/bin/python3
"""Writes src/unicode/case_data.cpp, the case-mapping tables of case_map.cpp.

    /usr/bin/python3 src/unicode/gen_case_data.py > src/unicode/case_data.cpp

The tables are read off the two reference engines themselves rather than off
the Unicode data files, so that each engine's filters give exactly what its
reference gives:
  - Python rules (the Jinja engine): this interpreter's str.upper(),
    str.lower() and str.title() of every code point, and its str.islower(),
    str.isupper() and str.istitle();
  - Ruby rules (the Liquid engine): String#upcase, #downcase and #capitalize
    of every code point, asked of `ruby` (which may know another Unicode
    version than Python).
Case_Ignorable, which only the final-sigma rule of str.lower() needs, has no
accessor in Python; it is read off that rule itself (see case_ignorable).
"""

import subprocess
import sys
import unicodedata

MAX_CP = 0x110000
BLOCK_SHIFT = 7
BLOCK = 1 << BLOCK_SHIFT

# Flag bits of a record; keep in step with case_map.cpp.
CASED, CASE_IGNORABLE, LOWERCASE, UPPERCASE, TITLECASE = 1, 2, 4, 8, 16
UPPER_SPECIAL, LOWER_SPECIAL, TITLE_SPECIAL = 32, 64, 128

RUBY_DUMP = r"""
STDOUT.binmode
(0...0x110000).each do |cp|
  next if cp >= 0xD800 && cp <= 0xDFFF
  c = cp.chr(Encoding::UTF_8)
  m = [c.upcase, c.downcase, c.capitalize]
  next if m.all? { |s| s == c }
  STDOUT.write(([cp.to_s(16)] + m.map { |s| s.codepoints.map { |x| x.to_s(16) }.join(",") }).join(" ") + "\n")
end
"""


def scalars():
    for cp in range(MAX_CP):
        if not 0xD800 <= cp <= 0xDFFF:
            yield cp


def case_ignorable(c, cased):
    """Whether `c` is Case_Ignorable, as Python's final-sigma rule sees it.

    A capital sigma lowers to the final form when a cased letter precedes it
    and none follows, case-ignorable characters being skipped both ways.
    """
    if cased:
        # Skipped after the sigma: the sigma still ends the word.
        return ("\u0391\u03a3" + c).lower()[1] == "\u03c2"
    # Skipped between the cased letter and the sigma.
    return ("\u0391" + c + "\u03a3").lower()[-1] == "\u03c2"


def python_rows():
    rows = {}
    for cp in scalars():
        c = chr(cp)
        lower_flag, upper_flag = c.islower(), c.isupper()
        title_flag = c.istitle() and not upper_flag
        cased = lower_flag or upper_flag or title_flag
        ignorable = case_ignorable(c, cased)
        if not ignorable and (c + "\u03a3").lower().endswith("\u03c2") != cased:
            sys.exit("U+%04X: Cased disagrees with the final-sigma rule" % cp)
        flags = ((CASED if cased else 0) | (CASE_IGNORABLE if ignorable else 0) |
                 (LOWERCASE if lower_flag else 0) | (UPPERCASE if upper_flag else 0) |
                 (TITLECASE if title_flag else 0))
        rows[cp] = (c.upper(), c.lower(), c.title(), flags)
    return rows


def ruby_rows(python):
    dump = subprocess.run(["ruby", "-e", RUBY_DUMP], check=True, capture_output=True).stdout
    mapped = {}
    for line in dump.decode("ascii").splitlines():
        cp, *maps = line.split(" ")
        mapped[int(cp, 16)] = tuple("".join(chr(int(x, 16)) for x in m.split(",")) for m in maps)
    rows = {}
    for cp in scalars():
        c = chr(cp)
        up, lo, ti = mapped.get(cp, (c, c, c))
        # Ruby's String has no counterpart of the properties Liquid would use:
        # they stay Python's.
        rows[cp] = (up, lo, ti, python[cp][3])
    return rows


def write_array(out, declaration, values, per_line):
    out.write(declaration + " = {")
    for i, v in enumerate(values):
        out.write(("\n  " if i % per_line == 0 else " ") + "%d," % v)
    out.write("\n};\n\n")


def main():
    python = python_rows()
    ruby = ruby_rows(python)
    ruby_version = subprocess.run(["ruby", "-e", "print RUBY_VERSION, ' ', RbConfig::CONFIG['UNICODE_VERSION']"],
                                  check=True, capture_output=True, text=True).stdout.split()

    specials, special_index = [], {}
    records, record_index = [], {}

    def field(cp, mapped, special_bit):
        if len(mapped) == 1:
            return ord(mapped) - cp, 0
        if mapped not in special_index:
            special_index[mapped] = len(specials)
            specials.append(mapped)
        return special_index[mapped], special_bit

    def record_of(cp, row):
        up, lo, ti, flags = row
        u, fu = field(cp, up, UPPER_SPECIAL)
        l, fl = field(cp, lo, LOWER_SPECIAL)
        t, ft = field(cp, ti, TITLE_SPECIAL)
        rec = (u, l, t, flags | fu | fl | ft)
        if rec not in record_index:
            record_index[rec] = len(records)
            records.append(rec)
        return record_index[rec]

    record_of(0, ("\0", "\0", "\0", 0))  # record 0: no case, no mapping

    # Blocks are numbered by their Python content; a Ruby block is always the
    # same for the same Python block, so kRubyBlock turns one into the other.
    contents, content_index = [], {}

    def content_of(rows, start):
        block = tuple(record_of(cp, rows[cp]) if cp in rows else 0 for cp in range(start, start + BLOCK))
        if block not in content_index:
            content_index[block] = len(contents)
            contents.append(block)
        return content_index[block]

    block_of, ruby_block = [], {}
    for start in range(0, MAX_CP, BLOCK):
        py, rb = content_of(python, start), content_of(ruby, start)
        if ruby_block.setdefault(py, rb) != rb:
            sys.exit("block U+%04X: the Ruby block is not a function of the Python block" % start)
        block_of.append(py)
    python_blocks = max(block_of) + 1
    ruby_of = [ruby_block.get(b, b) for b in range(python_blocks)]

    assert len(contents) < 256 and len(records) < 65536
    differ = sum(1 for cp in python if python[cp][:3] != ruby[cp][:3])

    out = sys.stdout
    out.write("// Generated by src/unicode/gen_case_data.py; do not edit. Regenerate with\n"
              "//   /usr/bin/python3 src/unicode/gen_case_data.py > src/unicode/case_data.cpp\n"
              "// Python %s (Unicode %s), Ruby %s (Unicode %s): %d code points map\n"
              "// differently under the two rules.\n"
              % (sys.version.split()[0], unicodedata.unidata_version, ruby_version[0], ruby_version[1], differ))
    out.write('#include "unicode/case_data.hpp"\n\n#include <array>\n#include <cstddef>\n\n'
              'namespace tessil::unicode::case_data {\n\n')
    write_array(out, "const std::uint8_t kBlockOf[%d]" % len(block_of), block_of, 32)
    # Ruby's block is Python's but for a few.
    out.write("namespace {\n\nconstexpr std::uint8_t kRubyDiffers[][2] = {")
    differs = [(b, r) for b, r in enumerate(ruby_of) if b != r]
    for i, (b, r) in enumerate(differs):
        out.write(("\n  " if i % 8 == 0 else " ") + "{%d, %d}," % (b, r))
    out.write("\n};\n\n"
              "constexpr auto kRubyBlockTable = [] {\n"
              "  std::array<std::uint8_t, %d> table{};\n"
              "  for (std::size_t b = 0; b < table.size(); ++b) table[b] = static_cast<std::uint8_t>(b);\n"
              "  for (const auto& d : kRubyDiffers) table[d[0]] = d[1];\n"
              "  return table;\n"
              "}();\n\n"
              "}  // namespace\n\n"
              "const std::uint8_t* const kRubyBlock = kRubyBlockTable.data();\n\n" % len(ruby_of))
    out.write("const std::uint16_t kRecordOf[%d][%d] = {\n" % (len(contents), BLOCK))
    for block in contents:
        out.write("  {%s},\n" % ", ".join(str(r) for r in block))
    out.write("};\n\n")
    out.write("const Record kRecords[%d] = {" % len(records))
    for i, rec in enumerate(records):
        out.write(("\n  " if i % 8 == 0 else " ") + "{%d, %d, %d, %d}," % rec)
    out.write("\n};\n\n")
    # The longer results, as UTF-8 (the first one: U+0053 U+0053, "SS").
    out.write("const std::string_view kSpecial[%d] = {" % len(specials))
    for i, mapped in enumerate(specials):
        literal = "".join("\\x%02X" % b for b in mapped.encode("utf-8"))
        out.write(("\n  " if i % 6 == 0 else " ") + '"%s",' % literal)
    out.write("\n")
    out.write("};\n\n}  // namespace tessil::unicode::case_data\n")


if __name__ == "__main__":
    main()
