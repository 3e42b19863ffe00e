"""The README's quick starts run as written."""
import os
import re
import shutil
import subprocess
import sys

import pytest

SOURCE_DIR = os.environ.get("TESSIL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
TESSIL = os.environ.get("TESSIL_BIN", "tessil")
BUILD_DIR = os.path.dirname(os.path.dirname(os.path.abspath(TESSIL)))
LINK_FLAGS = os.environ.get("TESSIL_LINK_FLAGS", "").split()


def readme_block(heading, language):
    """The blocks of `language` in the section under `heading` (up to the next
    heading), as one program."""
    text = open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8").read()
    section = re.split(r"\n##+ ", text.split("\n### " + heading + "\n", 1)[1], maxsplit=1)[0]
    blocks = re.findall(r"```" + language + r"\n(.*?)```", section, re.S)
    assert blocks, f"no {language} block under {heading}"
    return "\n".join(blocks)


@pytest.mark.skipif(os.environ.get("TESSIL_WITH_PYTHON") == "OFF", reason="this build has no Python module")
def test_python_quick_start():
    module_dir = os.path.join(BUILD_DIR, "python")
    if not os.path.isdir(os.path.join(module_dir, "orvane_tessil")):
        pytest.fail("the Python module is not built in " + module_dir)
    proc = subprocess.run([sys.executable, "-c", readme_block("Python", "python")], capture_output=True,
                          text=True, env={**os.environ, "PYTHONPATH": module_dir}, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert "Expect rain." in proc.stdout



def test_c_quick_start(tmp_path):
    compiler = shutil.which("cc") or shutil.which("gcc")
    source = tmp_path / "quick.c"
    source.write_text(readme_block("C", "c"))
    program = tmp_path / "quick"
    subprocess.run([compiler, "-std=c99", "-o", str(program), str(source), "-I", os.path.join(SOURCE_DIR, "include"),
                    os.path.join(BUILD_DIR, "libtessil.a"), "-lstdc++", "-lm", *LINK_FLAGS], check=True, timeout=120)
    assert subprocess.run([str(program)], capture_output=True, text=True, timeout=30).stdout == "Hello world\n"


def test_cpp_quick_start(tmp_path):
    compiler = shutil.which("c++") or shutil.which("g++")
    source = tmp_path / "quick.cpp"
    source.write_text(readme_block("C++", "cpp"))
    program = tmp_path / "quick"
    subprocess.run([compiler, "-std=c++20", "-o", str(program), str(source), "-I", os.path.join(SOURCE_DIR, "include"),
                    os.path.join(BUILD_DIR, "libtessil.a"), *LINK_FLAGS], check=True, timeout=300)
    out = subprocess.run([str(program)], capture_output=True, text=True, timeout=30).stdout
    assert out == "reasoning: Greet back.\ncontent:   Hello\ncontent:    there!\n"


def test_command_line_quick_start(tmp_path):
    script = readme_block("Command line", "sh")
    bin_dir = os.path.dirname(os.path.abspath(TESSIL))
    proc = subprocess.run(["bash", "-euo", "pipefail", "-c", script], capture_output=True, text=True, cwd=tmp_path,
                          env={**os.environ, "PATH": bin_dir + os.pathsep + os.environ["PATH"]}, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert '"content":"It is sunny."' in proc.stdout
    assert '"element"' in proc.stdout and "== Prompt rendered by render_qrn5" in proc.stdout
