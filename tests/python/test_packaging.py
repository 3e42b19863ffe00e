"""The package metadata the build backend writes for pip, and the module's
version."""
import email.parser
import pathlib
import sys
import tomllib

import orvane_tessil as ot

SOURCE = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "python" / "build_backend"))
import tessil_pep517  # noqa: E402


def test_metadata_carries_the_project_table(tmp_path):
    project = tomllib.loads((SOURCE / "pyproject.toml").read_text())["project"]
    dist_info = tessil_pep517.prepare_metadata_for_build_wheel(str(tmp_path))
    meta = email.parser.Parser().parsestr((tmp_path / dist_info / "METADATA").read_text())
    assert (meta["Name"], meta["Version"], meta["Summary"]) == (
        project["name"], project["version"], project["description"])
    assert meta.get_all("Classifier") == project["classifiers"]
    assert meta["Keywords"].split(",") == project["keywords"]
    assert meta["Description-Content-Type"] == "text/markdown"
    assert meta.get_payload().startswith("# tessil")
    # The backend itself must run on every interpreter the package accepts.
    minimum = tuple(int(x) for x in meta["Requires-Python"].removeprefix(">=").split("."))
    assert minimum >= (3, 11)  # tomllib


def test_version_matches_the_package_metadata():
    project = tomllib.loads((SOURCE / "pyproject.toml").read_text())["project"]
    assert ot.__version__ == project["version"]
