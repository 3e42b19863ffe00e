"""PEP 517 build backend that builds orvane_tessil with the project's CMake.

Used by `pip install --no-build-isolation .` from the source tree. It needs
nothing beyond the standard library: the wheel is assembled by hand.

Config settings (pip --config-settings KEY=VALUE):
  build-dir  reuse this CMake build directory (default: a fresh temporary one)
  jobs       parallel build jobs (default: $CMAKE_BUILD_PARALLEL_LEVEL or 2)
"""

import base64
import hashlib
import io
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import tomllib
import zipfile

SOURCE = pathlib.Path(__file__).resolve().parents[2]
PACKAGE = "orvane_tessil"


def _project():
    with open(SOURCE / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def _dist_name():
    return _project()["name"].replace("-", "_")


def _wheel_tag():
    interpreter = f"cp{sys.version_info.major}{sys.version_info.minor}"
    abi = interpreter + sys.abiflags
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{interpreter}-{abi}-{platform}"


def _metadata():
    """Core metadata (METADATA / PKG-INFO) from the [project] table: every field
    the table fills, so that pip show and indexes see what pyproject.toml says."""
    project = _project()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
        f"Summary: {project.get('description', '')}",
    ]
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    if project.get("keywords"):
        lines.append("Keywords: " + ",".join(project["keywords"]))
    license_ = project.get("license")
    if isinstance(license_, dict) and "text" in license_:
        lines.append(f"License: {license_['text']}")
    elif isinstance(license_, str):
        lines.append(f"License: {license_}")
    for person in project.get("authors", []):
        if "email" in person:
            lines.append(f"Author-email: {person.get('name', '')} <{person['email']}>".strip())
        elif "name" in person:
            lines.append(f"Author: {person['name']}")
    for label, url in project.get("urls", {}).items():
        lines.append(f"Project-URL: {label}, {url}")
    lines += [f"Classifier: {c}" for c in project.get("classifiers", [])]
    body = ""
    readme = project.get("readme")
    if isinstance(readme, str):
        lines.append("Description-Content-Type: " +
                     ("text/markdown" if readme.endswith(".md") else "text/plain"))
        body = "\n" + (SOURCE / readme).read_text(encoding="utf-8")
    return "\n".join(lines) + "\n" + body


def _setting(config_settings, key, default=None):
    return (config_settings or {}).get(key, default)


def _build_extension(build_dir, jobs):
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    subprocess.run(
        ["cmake", "-S", str(SOURCE), "-B", str(build_dir), *generator,
         "-DCMAKE_BUILD_TYPE=Release", f"-DPython3_EXECUTABLE={sys.executable}",
         "-DTESSIL_BUILD_PYTHON=ON", "-DTESSIL_BUILD_TESTS=OFF", "-DTESSIL_BUILD_BENCH=OFF",
         "-DTESSIL_BUILD_CLI=OFF"],
        check=True, stdout=sys.stderr)
    subprocess.run(
        ["cmake", "--build", str(build_dir), "--target", PACKAGE, "-j", str(jobs)],
        check=True, stdout=sys.stderr)
    package_dir = pathlib.Path(build_dir) / "python" / PACKAGE
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    binary = package_dir / f"__init__{suffix}"
    if not binary.is_file():
        raise RuntimeError(f"the build did not produce {binary}")
    return {
        f"{PACKAGE}/__init__{suffix}": binary,
        f"{PACKAGE}/__init__.pyi": SOURCE / "python" / "orvane_tessil.pyi",
        f"{PACKAGE}/py.typed": SOURCE / "python" / "py.typed",
    }


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def _write_wheel(wheel_directory, files):
    project = _project()
    dist_info = f"{_dist_name()}-{project['version']}.dist-info"
    wheel_name = f"{_dist_name()}-{project['version']}-{_wheel_tag()}.whl"
    meta = {
        f"{dist_info}/METADATA": _metadata().encode(),
        f"{dist_info}/WHEEL": (
            "Wheel-Version: 1.0\nGenerator: tessil_pep517\nRoot-Is-Purelib: false\n"
            f"Tag: {_wheel_tag()}\n").encode(),
    }
    record = ""
    with zipfile.ZipFile(pathlib.Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, path in files.items():
            data = pathlib.Path(path).read_bytes()
            info = zipfile.ZipInfo(name)
            # The extension must stay executable once unpacked.
            info.external_attr = (0o755 if name.endswith(".so") else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
            record += _record_line(name, data)
        for name, data in meta.items():
            wheel.writestr(name, data)
            record += _record_line(name, data)
        record += f"{dist_info}/RECORD,,\n"
        wheel.writestr(f"{dist_info}/RECORD", record)
    return wheel_name


# ---------------------------------------------------------------------------
# PEP 517 hooks.
# ---------------------------------------------------------------------------


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    # Lets pip read the metadata without compiling anything first.
    project = _project()
    dist_info = pathlib.Path(metadata_directory) / f"{_dist_name()}-{project['version']}.dist-info"
    dist_info.mkdir(parents=True, exist_ok=True)
    (dist_info / "METADATA").write_text(_metadata())
    return dist_info.name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    jobs = _setting(config_settings, "jobs", os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2"))
    build_dir = _setting(config_settings, "build-dir")
    if build_dir:
        return _write_wheel(wheel_directory, _build_extension(pathlib.Path(build_dir).resolve(), jobs))
    with tempfile.TemporaryDirectory(prefix="tessil-wheel-") as tmp:
        return _write_wheel(wheel_directory, _build_extension(pathlib.Path(tmp), jobs))


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    base = f"{_dist_name()}-{project['version']}"
    skipped = {".git", ".ci", "__pycache__"}

    def keep(info):
        parts = pathlib.PurePosixPath(info.name).parts
        if any(p in skipped or p.startswith("build") and p != "build_backend" for p in parts[1:]):
            return None
        return info

    with tarfile.open(pathlib.Path(sdist_directory) / f"{base}.tar.gz", "w:gz") as sdist:
        sdist.add(SOURCE, arcname=base, filter=keep)
        data = _metadata().encode()
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return f"{base}.tar.gz"
