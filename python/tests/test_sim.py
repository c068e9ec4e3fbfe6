"""quaverton.sim.Simulator's own port folder: made when QUAVERTON_PORT_DIR is unset, gone with the
last simulator of the process and at exit, made anew for a simulator after that."""
import json
import os
import subprocess
import sys

# Run in a process of its own, without QUAVERTON_PORT_DIR (the tests' conftest sets it) and with
# a temporary folder of its own. After each step: the folders there, the links in the port
# folder and the count of ports the module lists.
SCRIPT = """
import json, os, quaverton
from quaverton.sim import Simulator

def show():
    folders = sorted(os.listdir(os.environ["TMPDIR"]))
    links = sorted(os.listdir(os.environ["QUAVERTON_PORT_DIR"])) if folders else []
    print(json.dumps([folders, links, int(quaverton.call("GetAvailablePorts")[0])]))

a, b = Simulator(41), Simulator(42)
show()
a.close()
show()
b.close()
show()
with Simulator(43):
    show()
show()
c = Simulator(44)
show()
"""


def test_the_port_folder_goes_with_the_last_simulator(tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "QUAVERTON_PORT_DIR"}
    env.update(PYTHONPATH=os.pathsep.join(sys.path), TMPDIR=str(tmp_path))
    run = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True,
                         timeout=60, env=env)
    assert run.returncode == 0, run.stderr
    steps = [json.loads(line) for line in run.stdout.splitlines()]
    name = steps[0][0][0]
    assert name.startswith("quaverton-ports-")
    # One folder under one name (the module has it), with the links of the simulators running;
    # none once the last one stopped, nor after the exit with one left running.
    assert steps == [[[name], ["COM41", "COM42"], 2], [[name], ["COM42"], 1], [[], [], 0],
                     [[name], ["COM43"], 1], [[], [], 0], [[name], ["COM44"], 1]]
    assert os.listdir(tmp_path) == []
