"""The transcript of the serial log (quaverton.transcript's print_log, and python -m quaverton.log,
quaverton.log_cli's command line) against scripts/quaverton-log, which prints it through Octave
(quaverton.printLog), on the same logs and options: a recorded sample, a simulated session of two
controllers and a small hand-written log of the rarer lines."""
import datetime
import io
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

import quaverton
import quaverton.log
from quaverton import log_cli
from quaverton import transcript as tr
from quaverton.sim import Simulator

from conftest import ROOT

OCTAVE = shutil.which("octave-cli")
pytestmark = pytest.mark.skipif(OCTAVE is None, reason="octave-cli is not there")

SCRIPT = ROOT / "scripts" / "quaverton-log"
SAMPLE = ROOT / "tests" / "octave" / "data" / "serial_log_sample.txt"
# A move of 1500 µm at 500 µm/s, recorded against the simulator: its acknowledgement came 3.1 s
# after the frame, when the module's 2 s wait had run out, between two position queries.
SLOW_MOVE = ROOT / "tests" / "octave" / "data" / "serial_log_slow_move.txt"

# Lines a session rarely writes: an open that sent nothing and one that found no controller,
# lines of no frame (a time-out, a target, an unknown line, a reply nobody waited for), a move
# and a home acknowledged only after the wait (on a late line; ahead of the next reply, 10 s
# allowed before the pause counts, with that reply's last byte late), bytes after a reply, a
# shifted position, a device list too
# long, an unknown frame, an interrupt, a select with no number, a serial error, an incomplete
# reply, a move frame too short, a line too long to show whole, and the log ending mid-exchange.
# Its first position query is at 10:00:00 to the millisecond (a date number just below the second:
# a second early, 09:59:59, before).
ODD = """\
Version: v1.4.4, Time: Thu Dec 31 09:59:58 2026
Version: v1.4.4, Time: Thu Dec 31 10:00:00 2026
$ Timeout
X=1.00 Y=2.00 Z=3.00
a line the module does not write
#5: 0.000 > 43
#5: 0.092 < 01 00 71 02 00 00 71 02 00 80 38 01 00 0D
#5: 0.150 > 49
#5: 0.260 < 01 0D
#5: 0.300 > 4D 00 EE 02 00 80 AF 02 00 80 38 01 00
X=12000.00 Y=11000.00 Z=5000.00
$ Timeout
#5: 4.100 < 0D (late, for the frame at 0.300)
#5: 4.200 > 43
#5: 4.292 < 01 00 EE 02 00 80 AF 02 00 80 38 01 00 0D
#5: 4.400 < 0D (late, for the frame at 4.200)
#5: 4.500 < 0D
#5: 4.600 > 48
$ Timeout
#5: 13.000 > 43
#5: 13.092 < 0D 01 00 EE 02 00 80 AF 02 00 80 38 01 00
#5: 13.100 < 0D (late, for the frame at 13.000)
#5: 16.200 > 55
#5: 16.290 < 02 01 01 00 00 0D 0D
#5: 16.400 > 4B
#5: 16.490 < 01 30 03 0D
#5: 16.600 > 7A 01
#5: 16.700 > 03
#5: 16.790 < 0D
#5: 16.900 > 49
#5: 17.000 > 49 02
$ Serial Error
#5: 17.200 > 43
#5: 17.250 < 01 00 71
$ Timeout
Version: v1.4.4, Time: Thu Dec 31 10:01:00 2026
#6: 0.000 > 43
$ Timeout
#6: 2.100 > 55
$ Timeout
#5: 19.300 > 59
#5: 19.400 < 0D
#5: 19.500 > 4D 00 EE 02
#5: 19.600 < 0D
""" + "0123456789" * 13 + """
#5: 20.000 > 43
"""

# (log, the script's options, the same for print_log). {t4}: 4.4567 s after COM91's open, as
# '14:05:30.4567'; {d9}: 9.4567 s after, as '2026-12-31 14:05:35.4567'; {dt4}: {t4} as a
# datetime. (No line is ever at such a time: no rounding decides what a range keeps.)
CASES = [
    ("sample", [], {}),
    ("odd", [], {}),
    ("slow move", [], {}),
    ("odd", ["--queries", "hide", "--from", "4.4", "--to", "17.1"],
     {"queries": "hide", "start": 4.4, "end": 17.1}),
    ("odd", ["--from", "10:00:04.8", "--to", "2026-12-31 10:00:17.1"],
     {"start": "10:00:04.8", "end": datetime.datetime(2026, 12, 31, 10, 0, 17, 100000)}),
    ("session", [], {}),
    ("session", ["--port", "92"], {"port": 92}),
    ("session", ["--port", "91", "--port", "7", "--queries", "show"],
     {"port": [91, 7], "queries": "show"}),
    ("session", ["--from", "3.3", "--to", "9.15"], {"start": 3.3, "end": 9.15}),
    ("session", ["--from", "{t4}", "--to", "{d9}"], {"start": "{dt4}", "end": "{d9}"}),
    ("session", ["--queries", "hide"], {"queries": "hide"}),
]


@pytest.fixture(scope="module")
def session(tmp_path_factory) -> Path:
    """A log of two controllers: moves (one straight), changed step sizes, a hand move and one
    past a device's box, a reply cut short and one too long, routine queries, a controller
    fallen silent for a while, a line pulled and back, and both closed."""
    with Simulator(91) as a, Simulator(92, devices=(1,)) as b, \
            quaverton.Controller(91) as ca, quaverton.Controller(92) as cb:
        ca.move_by(1, [100, 0, 0])
        ca.wait_for_move(1)
        ca.set_straight_line(True, 12)
        ca.move_by(1, [-50, 0, 0])
        ca.set_straight_line(False)
        ca.set_device_type(2, 1, 1)
        ca.move_to(2, [10000, 10000, 5000])
        ca.wait_for_move(2)
        a.knob(1, 6400, 0, 0)
        cb.set_limits(1, [float("nan")] * 4 + [4000, float("nan")])
        b.knob(1, 0, 0, -32000)
        time.sleep(0.4)
        a.for_frames(1)
        a.truncate(5)
        time.sleep(0.4)
        a.for_frames(1)
        a.extra(2)
        time.sleep(0.4)
        b.silent(True)
        time.sleep(2.5)
        b.silent(False)
        a.drop()
        time.sleep(1.0)
        a.restore()
        time.sleep(1.5)
    copy = tmp_path_factory.mktemp("session") / "log.txt"
    shutil.copy(Path(os.environ["HOME"]) / "Quaverton_SerialLog.txt", copy)
    return copy


@pytest.fixture(scope="module")
def logs(session, tmp_path_factory) -> dict:
    odd = tmp_path_factory.mktemp("odd") / "log.txt"
    odd.write_text(ODD)
    return {"sample": SAMPLE, "session": session, "odd": odd, "slow move": SLOW_MOVE}


@pytest.fixture(scope="module")
def columns(logs) -> dict:
    """Each log's columns, as read_log gives them."""
    return {name: quaverton.log.read_log(path, as_frame=False) for name, path in logs.items()}


@pytest.fixture(scope="module")
def clocks(session) -> dict:
    """The wall-clock texts of the cases, from the header of COM91's open."""
    text = session.read_text()
    header = re.findall(r"Version: [^,]*, Time: (.*)\n(?:\n)*#91: ", text)[0]
    opened = datetime.datetime.strptime(" ".join(header.split()), "%a %b %d %H:%M:%S %Y")
    t4, t9 = (opened + datetime.timedelta(seconds=s) for s in (4, 9))
    return {"{t4}": f"{t4:%H:%M:%S}.4567", "{d9}": f"{t9:%Y-%m-%d %H:%M:%S}.4567",
            "{dt4}": t4 + datetime.timedelta(seconds=0.4567)}


def _resolved(value, clocks):
    return clocks.get(value, value) if isinstance(value, str) else value


@pytest.fixture(scope="module")
def expected(logs, clocks, tmp_path_factory) -> list:
    """What quaverton.printLog prints for every case, with the options made as
    scripts/quaverton-log makes them (a --from or --to that reads as a number is seconds, else
    a wall-clock text), all in one Octave run."""
    out = tmp_path_factory.mktemp("expected")
    case_lines = []
    for j, (log, argv, _) in enumerate(CASES):
        options = {"port": "", "from": "", "to": "", "queries": "collapse"}
        for name, value in zip(argv[::2], argv[1::2]):
            value = _resolved(value, clocks)
            options[name[2:]] = (options["port"] + " " + value) if name == "--port" else value
        case_lines.append("\t".join([str(logs[log]), options["port"], options["from"],
                                     options["to"], options["queries"], str(out / f"{j}.txt")]))
    (out / "cases").write_text("\n".join(case_lines) + "\n")
    script = f"""
addpath('{ROOT / "toolbox"}');
f = fopen('{out / "cases"}');
while ischar(entry = fgetl(f))
  c = strsplit(entry, "\\t", "CollapseDelimiters", false);
  args = {{"queries", c{{5}}}};
  ports = str2num(c{{2}});
  if !isempty(ports)
    args(end + 1:end + 2) = {{"port", ports}};
  end
  names = {{"from", "to"}};
  for k = 1:2
    value = c{{2 + k}};
    if !isempty(value)
      seconds = str2double(value);
      if !isnan(seconds)
        value = seconds;
      end
      args(end + 1:end + 2) = {{names{{k}}, value}};
    end
  end
  g = fopen(c{{6}}, 'w');
  fwrite(g, quaverton.printLog(c{{1}}, args{{:}}));
  fclose(g);
end
fclose(f);
"""
    run = subprocess.run([OCTAVE, "--no-gui", "--norc", "--quiet", "--eval", script],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    return [(out / f"{j}.txt").read_bytes().decode() for j in range(len(CASES))]


@pytest.mark.parametrize("case", range(len(CASES)),
                         ids=[f"{log} {' '.join(argv)}".strip() for log, argv, _ in CASES])
def test_transcript_is_the_scripts(case, logs, columns, expected, clocks, capsys):
    log, argv, kwargs = CASES[case]
    want = expected[case]
    assert want.count("\n") > 5
    code = log_cli.main([_resolved(a, clocks) for a in argv] + [str(logs[log])])
    printed = capsys.readouterr()
    assert (code, printed.err) == (0, "")
    assert printed.out == want
    given = io.StringIO()
    tr.print_log(columns[log], file=given, **{k: _resolved(v, clocks) for k, v in kwargs.items()})
    assert given.getvalue() == want


def test_a_line_on_the_second_shows_that_second(expected):
    lines = expected[CASES.index(("odd", [], {}))].splitlines()
    assert [k for k in lines if "COM5    0.000 s" in k][0].startswith("10:00:00  ")


def test_a_late_acknowledgement_is_the_moves(expected):
    # Both readers show it on the move (test_transcript_is_the_scripts: the same lines), not as
    # bytes of the position query it came after.
    text = expected[CASES.index(("slow move", [], {}))]
    move = [line for line in text.splitlines() if "  move device 1 " in line]
    assert len(move) == 1 and move[0].endswith(
        "-> acknowledged only after the module's 2 s wait (the move took longer; the "
        "acknowledgement was read at 4.572 s)"), text
    assert "no reply" not in text and "came after" not in text


def test_sample_transcript_is_the_checked_in_one(logs, capsys):
    lines = SAMPLE.with_suffix(".transcript.txt").read_text().split("\n")
    want = "\n".join(line for line in lines if not line.startswith("% ") and line != "%")
    assert log_cli.main([str(SAMPLE)]) == 0
    assert capsys.readouterr().out == want


def test_a_dataframe_gives_the_same_lines(columns, expected):
    pandas = pytest.importorskip("pandas")
    c = columns["session"]
    frame = pandas.DataFrame({name: list(v) if v.ndim > 1 else v for name, v in c.items()})
    assert tr.transcript(frame) == tr.transcript(c) == expected[CASES.index(
        ("session", [], {}))].splitlines()


# (arguments, exit code). {sample}: the sample log; HOME holds the sample as this session's log
# and no previous one.
EXITS = [
    ([], 0),
    (["--help"], 0),
    (["--previous"], 1),
    (["{missing}"], 1),
    (["--from", "soon", "{sample}"], 1),
    (["--from", "25:99", "{sample}"], 1),
    (["--to", "2026-02-30 10:00", "{sample}"], 1),
    (["--port"], 2),
    (["--port", "3a", "{sample}"], 2),
    (["--to", "", "{sample}"], 2),
    (["--queries", "all", "{sample}"], 2),
    (["--verbose", "{sample}"], 2),
    (["{sample}", "{sample}"], 2),
    (["--previous", "{sample}"], 2),
    (["--session", "0"], 0),
    (["--session", "-1"], 1),
    (["--session", "-2", "--port", "3"], 1),
    (["--session", "1"], 2),
    (["--session", "-1", "{sample}"], 2),
    (["--previous", "--session", "-1"], 2),
]


@pytest.mark.parametrize("argv, code", EXITS, ids=[" ".join(a) or "(none)" for a, _ in EXITS])
def test_exit_codes_and_errors_are_the_scripts(argv, code, tmp_path, monkeypatch,
                                                capsys):
    (tmp_path / "Quaverton_SerialLog.txt").symlink_to(SAMPLE)
    names = {"{sample}": str(SAMPLE), "{missing}": str(tmp_path / "none.txt")}
    argv = [names.get(a, a) for a in argv]
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("USERPROFILE", str(tmp_path))
    script = subprocess.run(["bash", str(SCRIPT)] + argv, capture_output=True, text=True,
                            timeout=120, env=dict(os.environ))
    got = log_cli.main(argv)
    printed = capsys.readouterr()
    assert script.returncode == got == code, script.stderr
    if code:
        assert printed.out == script.stdout == ""
        assert printed.err.startswith("quaverton.log: ") and script.stderr
    elif argv == ["--help"]:
        options = set(re.findall(r"--\w+", script.stdout))
        assert printed.out.startswith("usage: ") and options <= set(re.findall(r"--\w+",
                                                                             printed.out))
    else:
        assert printed.out == script.stdout and script.stdout.count("\n") > 20


# quaverton.log and quaverton.transcript hand over to quaverton.log_cli's command line; runpy warns
# (an error here) when the module it runs was imported already, as by the package's __init__.
@pytest.mark.parametrize("module", ["quaverton.log", "quaverton.log_cli", "quaverton.transcript"])
def test_runs_from_the_shell(module, logs, expected, tmp_path):
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    case = CASES.index(("session", ["--port", "92"], {"port": 92}))
    run = subprocess.run([sys.executable, "-W", "error::RuntimeWarning", "-m", module,
                          "--port", "92", str(logs["session"])], capture_output=True, text=True,
                         timeout=60, env=env)
    assert (run.returncode, run.stderr, run.stdout) == (0, "", expected[case])
    run = subprocess.run([sys.executable, "-m", module, str(tmp_path / "none")],
                         capture_output=True, text=True, timeout=60, env=env)
    assert run.returncode == 1 and "cannot read" in run.stderr and run.stdout == ""


def test_an_earlier_session_by_its_number(tmp_path, monkeypatch, capsys):
    # The profile folder as the module leaves it: this session's log, the one before, and older
    # ones named by when they began (the newest sorts last), beside a file of another name.
    older = "Quaverton_SerialLog_previous_{}.txt"
    sessions = {0: ("Quaverton_SerialLog.txt", SAMPLE),
                -1: ("Quaverton_SerialLog_previous.txt", SLOW_MOVE),
                -2: (older.format("2026-12-31_14-06-00_2"), ROOT / "python" / "tests" / "data" /
                     "serial_log_edges.txt"),
                -3: (older.format("2026-12-31_14-06-00"), None),
                -4: (older.format("2026-12-30_09-00-00"), None)}
    for k, (name, source) in sessions.items():
        (tmp_path / name).write_bytes(source.read_bytes() if source else ODD.replace(
            "#5:", f"#{10 - k}:").encode())
    (tmp_path / older.format("notes")).write_text("not a log\n")
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("USERPROFILE", str(tmp_path))
    for k, (name, _) in sessions.items():
        assert quaverton.log.session_log(k) == tmp_path / name
        want = io.StringIO()
        tr.print_log(tmp_path / name, port=[3, 4, 91, 10 - k], file=want)
        given = io.StringIO()
        tr.print_log(session=k, port=[3, 4, 91, 10 - k], file=given)
        assert given.getvalue() == want.getvalue() and want.getvalue().count("\n") > 10, k
        assert log_cli.main(["--session", str(k)]) == 0
        assert capsys.readouterr().out == tr_text(tmp_path / name)
    with pytest.raises(FileNotFoundError, match="it keeps the logs of 4 sessions before this one"):
        quaverton.read_log(session=-5)
    assert log_cli.main(["--session", "-5"]) == 1
    assert "no log of session -5" in capsys.readouterr().err
    for bad in [1, -1.5, True, "-1"]:
        with pytest.raises(ValueError, match="session is 0"):
            quaverton.read_log(session=bad)
    with pytest.raises(ValueError, match="not both"):
        tr.print_log(SAMPLE, session=-1)


def tr_text(path) -> str:
    out = io.StringIO()
    tr.print_log(path, file=out)
    return out.getvalue()
