"""The table of process-wide state in docs/architecture.md is complete.

Every `thread_local` and every static variable that is not constant in
src/, python/ and cli/ has a row, and every variable a row names still
exists. A variable is matched by its name and the basename of its file, not
the whole path, so that moving a file to another folder does not fail the
check (the row's path should still follow the file).

What counts as a static variable that is not constant:
  - a declaration with `static` (in a function, a class or a namespace) that
    is not a function and has no `const` or `constexpr` in its type outside
    template arguments (so `static const char* names[]`, a table of texts,
    counts as constant, and `std::vector<const T*>` does not);
  - any `thread_local` declaration, `constinit thread_local` included;
  - a namespace-scope variable written without `static`, found as a
    declaration starting in column 0 (namespaces are not indented here).
    The Python C API's method and attribute tables are left out: the API
    takes them non-const, but nothing writes them.
A static initialised with parentheses (`static T x(1);`) reads as a function
here; initialise with `=` or braces.
"""
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCANNED = ("src", "python", "cli")
SUFFIXES = {".cpp", ".hpp", ".h", ".c", ".cc"}
TABLE_DOC = ROOT / "docs" / "architecture.md"
TABLE_HEADING = "## Threads and process-wide state"

# Tables of the Python C API: non-const for the API's sake only.
C_API_TABLES = {"PyMethodDef", "PyGetSetDef", "PyMemberDef", "PyType_Slot", "PyModuleDef"}
# First words of column-0 lines that the namespace-scope search passes over:
# they start no variable, or one the search for static and thread_local finds.
NOT_A_VARIABLE = {
    "using", "typedef", "namespace", "template", "class", "struct", "enum", "union", "extern", "friend",
    "return", "static", "thread_local", "operator", "__extension__",
}
IDENT = r"[A-Za-z_]\w*"


def strip(text):
    """`text` with comments, string and character literals and preprocessor
    lines blanked out; line breaks (and so line numbers and columns) stay."""
    out = list(text)
    n = len(text)

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    i = 0
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            j = i
            while j < n and not (text[j] == "\n" and text[j - 1] != "\\"):
                j += 1
            blank(i, j)
            i = j
            continue
        if c == "\n":
            at_line_start = True
            i += 1
            continue
        if not c.isspace():
            at_line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c in "\"'":
            # The identifier or number this quote follows: a raw-string
            # prefix, a digit separator (1'000) or nothing of interest.
            k = i
            while k > 0 and (text[k - 1].isalnum() or text[k - 1] == "_"):
                k -= 1
            word = text[k:i]
            if c == "'" and word[:1].isdigit():
                i += 1
                continue
            if c == '"' and word in ("R", "u8R", "uR", "UR", "LR"):
                open_paren = text.index("(", i)
                delimiter = text[i + 1 : open_paren]
                end = text.index(")" + delimiter + '"', open_paren) + len(delimiter) + 2
                blank(i + 1, end - 1)
                i = end
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            blank(i + 1, j)
            i = j + 1
        else:
            i += 1
    return "".join(out)


def declaration_head(text, start):
    """The text from `start` to the first `;`, `=`, `{`, `(` or `[` outside
    template brackets, and that character."""
    depth = 0
    for j in range(start, len(text)):
        c = text[j]
        if c == "o" and text.startswith("operator", j) and not re.match(r"\w", text[j - 1 : j] + text[j + 8 : j + 9]):
            return text[start:j], "("  # an operator: a function, and its `<` is no bracket
        if c == "<":
            depth += 1
        elif c == ">":
            depth = max(depth - 1, 0)
        elif depth == 0 and c in ";={([":
            return text[start:j], c
    return text[start:], ""


def declared_variable(head, end):
    """(name, constant) of the variable a declaration head (without
    `static`/`thread_local`) declares, or None when it is no variable."""
    if end in ("(", ""):
        return None  # a function (or something this scan does not read)
    head = re.sub(r"\[\[.*?\]\]|\balignas\s*\(.*?\)", " ", head)
    names = re.findall(IDENT, re.sub(r"<.*>", " ", head))
    if len(names) < 2:
        return None  # no type before the name: not a declaration
    name = names[-1]
    outer = re.sub(r"<.*>", " ", head[: head.rindex(name)])  # const inside template arguments is not the variable's
    words = set(re.findall(IDENT, outer))
    return name, bool(words & {"const", "constexpr"} or words & C_API_TABLES)


def declarations(code):
    """(name, line, constant) of every static, thread_local and
    namespace-scope variable declared in the stripped source `code`."""
    found = []

    def add(declared, pos):
        if declared:
            found.append((declared[0], code.count("\n", 0, pos) + 1, declared[1]))

    for m in re.finditer(r"\b(static|thread_local)\b", code):
        head, end = declaration_head(code, m.end())
        head = re.sub(r"\b(static|thread_local|constinit|inline|mutable)\b", " ", head)
        add(declared_variable(head, end), m.start())
    for m in re.finditer(r"^(?=[A-Za-z_])", code, re.M):
        first = re.match(IDENT, code[m.start() :]).group(0)
        if first in NOT_A_VARIABLE or re.match(r"(constinit\s+)?thread_local\b", code[m.start() :]):
            continue
        head, end = declaration_head(code, m.start())
        head = re.sub(r"\b(constinit|inline)\b", " ", head)
        add(declared_variable(head, end), m.start())
    # `static thread_local` is found twice, once by each word.
    return sorted(set(found), key=found.index)


def scan(text):
    """(name, line) of every thread_local and not-constant static variable
    declared in the C++ source `text`."""
    return [(name, line) for name, line, constant in declarations(strip(text)) if not constant]


def declares(code, name):
    """Whether the stripped source `code` declares `name`: as a static or
    namespace-scope variable of any kind, or as a data member (`T name;`,
    `T name{0};`)."""
    if any(found == name for found, _, _ in declarations(code)):
        return True
    for m in re.finditer(rf"(\w+)[\s*&>]*\s\b{name}\s*(\{{[^{{}};]*\}})?\s*;", code):
        if m.group(1) not in ("return", "delete", "throw", "case", "goto", "co_return"):
            return True
    return False


def source_files():
    for top in SCANNED:
        for path in sorted((ROOT / top).rglob("*")):
            if path.suffix in SUFFIXES and path.is_file():
                yield path


def table_rows():
    """(variable names, file basenames) of each row of the table."""
    text = TABLE_DOC.read_text(encoding="utf-8")
    section = text.split(TABLE_HEADING, 1)[1].split("\n## ", 1)[0]
    lines = [line for line in section.splitlines() if line.startswith("|")]
    header = [cell.strip() for cell in lines[0].strip("|").split("|")]
    var_col, file_col = header.index("Variable"), header.index("File")
    rows = []
    for line in lines[2:]:
        cells = line.strip("|").split("|")
        names = re.findall(r"`(" + IDENT + r")`", cells[var_col])
        files = {pathlib.PurePosixPath(f).name for f in re.findall(r"`([^`]+)`", cells[file_col])}
        if names:
            rows.append((names, files))
    return rows


def test_every_state_variable_has_a_row():
    listed = {(name, f) for names, files in table_rows() for name in names for f in files}
    missing = [
        f"{path.relative_to(ROOT)}:{line}: {name}"
        for path in source_files()
        for name, line in scan(path.read_text(encoding="utf-8"))
        if (name, path.name) not in listed
    ]
    assert not missing, f"not in the table of {TABLE_DOC.name} ({TABLE_HEADING[3:]}):\n" + "\n".join(missing)


def test_every_row_names_a_variable_that_exists():
    code_by_name = {}
    for path in source_files():
        code_by_name.setdefault(path.name, []).append(strip(path.read_text(encoding="utf-8")))
    stale = [
        f"{name} in {', '.join(sorted(files))}"
        for names, files in table_rows()
        for name in names
        if not any(declares(code, name) for f in files for code in code_by_name.get(f, []))
    ]
    assert not stale, f"rows of {TABLE_DOC.name} name variables that no longer exist:\n" + "\n".join(stale)


# The scan itself, on declarations of each kind: (source, names it must find).
SCAN_CASES = [
    ("int f() {\n  static int counter = 0;\n  return ++counter;\n}\n", ["counter"]),
    ("void f() {\n  static std::mutex lock;\n  static std::atomic<int> n{0};\n}\n", ["lock", "n"]),
    ("void f() {\n  static const Json kNone = nullptr;\n  static constexpr int k = 1;\n}\n", []),
    ("void f() {\n  static PyObject* const kName = interned(\"x\");\n}\n", []),
    ("void f() {\n  static const char* names[] = {\"a\", nullptr};\n}\n", []),
    ("void f() {\n  static std::vector<const Item*> seen;\n}\n", ["seen"]),
    ("void f() {\n  static std::function<void(int)> callback;\n}\n", ["callback"]),
    ("void f() {\n  static int counts[4] = {};\n}\n", ["counts"]),
    ("struct S {\n  static Value none() { return {}; }\n  [[noreturn]] static void fail(int line);\n"
     "  static Result<int, std::string> bound(const Value& v);\n  static inline int made = 0;\n"
     "  static constexpr std::size_t kKeep = 4;\n};\n", ["made"]),
    ("static int helper(int x) { return static_cast<int>(x); }\nstatic_assert(sizeof(int) == 4);\n", []),
    ("static std::size_t g_calls = 0;\nint Counter::total = 0;\n", ["g_calls", "total"]),
    ("thread_local SpareTokens t_spare;\nconstinit thread_local State t_state;\n", ["t_spare", "t_state"]),
    ("Stacks& f() {\n  thread_local ItemStack<PyObject*> kept;\n  return kept;\n}\n", ["kept"]),
    ("PyObject* g_error = nullptr;\nResultTypes g_types;\nPyMethodDef g_defs[] = {\n    {nullptr},\n};\n",
     ["g_error", "g_types"]),
    ("const char* const kHelp = R\"(static int x = 0;)\";\nconstexpr std::int64_t kMax = 10'000'000;\n"
     "inline constexpr std::string_view kName = \"static int y;\";\n", []),
    ("// static int commented = 0;\n/* thread_local int t; */\nusing Int = int;\n"
     "Result<X, Y> parse(std::string_view s,\n                   int n) {\n  return {};\n}\n", []),
    ("#define SLOT static int slot = 0\nnamespace a {\nstd::size_t Foo::find(int) const;\nbool operator<(const A& a, const A& b) { return a.x < b.x; }\n}\n", []),
]


@pytest.mark.parametrize("source,names", SCAN_CASES)
def test_scan_finds_state_declarations(source, names):
    assert [name for name, _ in scan(source)] == names


# Which names the row check takes as declared.
DECLARES_CASES = [
    ("struct T {\n  mutable std::atomic<std::size_t> last_output_size{0};\n};\n", "last_output_size", True),
    ("Value f() {\n  static RangeFn range;\n  return range;\n}\n", "range", True),
    ("Value f(const Value& range) {\n  return range;\n}\n", "range", False),
    ("int f() {\n  return cache.size() + g(cache);\n}\n", "cache", False),
]


@pytest.mark.parametrize("source,name,declared", DECLARES_CASES)
def test_row_check_finds_declarations(source, name, declared):
    assert declares(strip(source), name) == declared
