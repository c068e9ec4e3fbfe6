"""pip builds and installs the package from the repository, without the package index (Debian's
setuptools and pybind11), and the installed package is the module of this version."""
import importlib.util
import os
import subprocess
import sys

import pytest

import quaverton

from conftest import ROOT


def test_pip_install_without_the_index(tmp_path):
    for needed in ("pip", "setuptools", "pybind11"):  # looked for, not imported here
        if importlib.util.find_spec(needed) is None:
            pytest.skip(f"{needed} is not installed")
    target = tmp_path / "site"
    run = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation",
                          "--no-deps", "--no-index", "--quiet", "--target", str(target),
                          str(ROOT)], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stdout + run.stderr
    check = subprocess.run(
        [sys.executable, "-c", "import quaverton; print(quaverton.__version__, "
         "quaverton.__file__, len(quaverton.commands()))"],
        capture_output=True, text=True, timeout=60, cwd=tmp_path,
        env={**os.environ, "PYTHONPATH": str(target)})
    assert check.returncode == 0, check.stderr
    version, where, count = check.stdout.split()
    assert version == quaverton.__version__
    assert where.startswith(str(target))
    assert int(count) == len(quaverton.commands())
