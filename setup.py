"""Builds the Python package quaverton: python/quaverton and its native part quaverton._core,
compiled from the module's own sources (the core, the command table, the Python gateway) for
the system at hand. `pip install .` (or, without the package index,
`pip install --no-build-isolation .` with setuptools and pybind11 installed)."""
import re
import sys
from glob import glob
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

ROOT = Path(__file__).resolve().parent
VERSION = re.search(r"project\(QuavertonMex VERSION (\S+)",
                    (ROOT / "CMakeLists.txt").read_text()).group(1)


def sources():
    """The Python gateway, the command table and the core, with this system's platform half."""
    found = ["src/gateway/python/quaverton_python.cpp"]
    for pattern in ("gateway/command_table*.cpp", "gateway/unit_registry*.cpp",
                    "gateway/argument*.cpp", "numbers/*.cpp", "protocol/*.cpp", "serial/*.cpp",
                    "transport/*.cpp", "unit/*.cpp", "motion/*.cpp", "coordination/*.cpp",
                    "platform/*.cpp"):
        found += sorted(glob(f"src/{pattern}"))
    if sys.platform == "win32":
        return found + sorted(glob("src/platform/win32/*.cpp"))
    line_speed = {"linux": "line_speed_linux.cpp", "darwin": "line_speed_apple.cpp"}.get(
        sys.platform, "line_speed_bsd.cpp")
    for path in sorted(glob("src/platform/posix/*.cpp")):
        name = Path(path).name
        if not name.startswith("line_speed_") or name == line_speed:
            found.append(path)
    return found


macros = [("QUAVERTON_VERSION", f'"{VERSION}"')]
libraries = []
if sys.platform == "win32":
    macros += [("WIN32_LEAN_AND_MEAN", None), ("NOMINMAX", None)]
    libraries = ["winmm"]

setup(
    version=VERSION,
    package_dir={"": "python"},
    packages=["quaverton"],
    # The package's type annotations are its own (PEP 561).
    package_data={"quaverton": ["py.typed"]},
    ext_modules=[Pybind11Extension("quaverton._core", sources(), include_dirs=["src"],
                                   define_macros=macros, libraries=libraries, cxx_std=17)],
    cmdclass={"build_ext": build_ext},
    zip_safe=False,
    # Beside CMake's build folder, not in it.
    options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}},
)
