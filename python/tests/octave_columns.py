"""Test-only: the Octave decoder's columns (quaverton.decodeLog; one Octave run for any number
of logs) in the form quaverton.read_log gives them (0-based rows, -1 for none, the clock as
datetime64[us]), for the tests of the transcript while read_log does not give them all."""
import os
import subprocess
import tempfile
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[2]

_NUMBERS = ["line", "time", "clock", "port", "unit", "device", "steps", "um", "umPerStep",
            "firmware", "flags", "speed", "routine", "wait", "frame", "reply", "late"]
_TEXTS = ["text", "kind", "meaning", "bytes", "status", "version", "opened"]
_WIDTH = {"steps": 3, "um": 3, "umPerStep": 3, "flags": 4}
_ORDER = ["line", "text", "kind", "time", "clock", "port", "unit", "direction", "letter",
          "meaning", "bytes", "device", "steps", "um", "um_per_step", "firmware", "flags",
          "speed", "status", "routine", "wait", "frame", "reply", "late", "version", "opened"]

_SCRIPT = """
addpath(getenv('QV_TOOLBOX'));
logs = strsplit(getenv('QV_LOGS'), "\\n");
for j = 1:numel(logs)
L = quaverton.decodeLog(logs{j});
out = fullfile(getenv('QV_OUT'), num2str(j));
mkdir(out);
for name = strsplit(getenv('QV_NUMBERS'), ',')
  f = fopen(fullfile(out, name{1}), 'w'); fwrite(f, double(L.(name{1})), 'double'); fclose(f);
end
for name = strsplit(getenv('QV_TEXTS'), ',')
  c = L.(name{1});
  f = fopen(fullfile(out, name{1}), 'w');
  fwrite(f, cellfun('numel', c), 'uint32'); fwrite(f, [c{:}], 'uint8'); fclose(f);
end
f = fopen(fullfile(out, 'chars'), 'w');
fwrite(f, [L.direction(:); L.letter(:)], 'uint8');
fclose(f);
end
"""


def decode_logs(paths) -> list:
    """The columns of quaverton.decodeLog(path) for each of `paths`, as read_log's dicts of
    NumPy columns."""
    with tempfile.TemporaryDirectory() as out:
        env = {**os.environ, "QV_TOOLBOX": str(ROOT / "toolbox"),
               "QV_LOGS": "\n".join(str(p) for p in paths), "QV_OUT": out,
               "QV_NUMBERS": ",".join(_NUMBERS), "QV_TEXTS": ",".join(_TEXTS)}
        run = subprocess.run(["octave-cli", "--no-gui", "--norc", "--quiet", "--eval", _SCRIPT],
                             env=env, capture_output=True, text=True, timeout=300)
        assert run.returncode == 0, run.stderr
        return [_read(Path(out) / str(j + 1)) for j in range(len(paths))]


def _read(folder: Path) -> dict:
    """One log's columns, from the files Octave wrote into `folder`."""
    numbers = {name: np.fromfile(folder / name, "<f8") for name in _NUMBERS}
    n = len(numbers["line"])
    texts = {}
    for name in _TEXTS:
        raw = (folder / name).read_bytes()
        lengths = np.frombuffer(raw[:4 * n], "<u4")
        ends = np.cumsum(lengths)
        body = raw[4 * n:]
        parts = [body[e - k:e] for k, e in zip(lengths.tolist(), ends.tolist())]
        values = np.empty(n, object)
        values[:] = parts if name == "bytes" else [p.decode() for p in parts]
        texts[name] = values
    chars = (folder / "chars").read_bytes()
    c = {}
    for name, values in numbers.items():
        if name in _WIDTH:
            values = values.reshape(_WIDTH[name], n).T
        c[name] = values
    rows = {name: (c[name] - 1).astype(np.int64) for name in ("frame", "reply", "late")}
    clock = np.full(n, np.datetime64("NaT"), "datetime64[us]")
    ok = np.isfinite(c["clock"])
    clock[ok] = np.round((c["clock"][ok] - 719529) * 86400e6).astype(np.int64)
    letters = [chr(b) for b in chars[n:]]
    columns = {
        "line": c["line"].astype(np.int64), "time": c["time"], "clock": clock,
        "port": np.nan_to_num(c["port"], nan=0).astype(np.int64),
        "unit": c["unit"].astype(np.int64),
        "direction": np.array([chr(b) for b in chars[:n]], object),
        "letter": np.array(["" if x == " " else x for x in letters], object),
        "device": c["device"], "steps": c["steps"], "um": c["um"],
        "um_per_step": c["umPerStep"], "firmware": c["firmware"], "flags": c["flags"],
        "speed": c["speed"], "routine": c["routine"] != 0, "wait": c["wait"], **rows,
        **texts,
    }
    return {name: columns[name] for name in _ORDER}
