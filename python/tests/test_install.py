"""pip builds and installs the package from the repository, without the package index (Debian's
setuptools and pybind11): the installed package is the module of this version, says that it is
typed (py.typed) and brings the console script quaverton-log."""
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
    assert (target / "quaverton" / "py.typed").is_file()

    # The console script prints the transcript, under its own name.
    env = {**os.environ, "PYTHONPATH": str(target)}
    script = str(target / "bin" / "quaverton-log")
    sample = ROOT / "tests" / "octave" / "data" / "serial_log_sample.txt"
    printed = subprocess.run([script, str(sample)], capture_output=True, text=True, timeout=60,
                             cwd=tmp_path, env=env)
    lines = sample.with_suffix(".transcript.txt").read_text().split("\n")
    assert (printed.returncode, printed.stdout) == (0, "\n".join(
        line for line in lines if not line.startswith("% ") and line != "%")), printed.stderr
    for argv, code, says in [(["--help"], 0, "usage: quaverton-log [--previous | --session N]"),
                             (["--from", "25:99", str(sample)], 1, "quaverton-log: '25:99'")]:
        run = subprocess.run([script] + argv, capture_output=True, text=True, timeout=60,
                             cwd=tmp_path, env=env)
        assert run.returncode == code and (run.stdout + run.stderr).startswith(says), run
