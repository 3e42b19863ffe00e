"""Fixtures shared by the gateway's process tests."""
import os
import subprocess

import pytest

from hostile import GUARD


@pytest.fixture(scope="module")
def backend():
    """The replaying backend over tests/serve/data (a test module may put a
    backend of its own in its place), as its base URL."""
    data = os.path.join(os.environ["TESSIL_SOURCE_DIR"], "tests", "serve", "data")
    proc = subprocess.Popen([os.environ["TESSIL_REPLAY_BACKEND"], data], stdout=subprocess.PIPE, text=True)
    port = int(proc.stdout.readline().split()[1])
    yield f"http://127.0.0.1:{port}"
    proc.terminate()
    proc.wait(timeout=GUARD)
