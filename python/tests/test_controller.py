"""quaverton.Controller against simulated controllers: the main paths, the errors and the truth
rules (relative moves from where the device really is, honest waits, offline refusals), Ctrl-C
in a wait, and a second thread reading while the first waits on the line."""
import _thread
import math
import re
import threading
import warnings
import time

import numpy as np
import pytest

import quaverton
from quaverton import Controller
from quaverton.sim import Simulator

STEP = 0.0625  # µm per microstep of the simulator's devices
START = np.array([10000.0, 10000.0, 5000.0])  # the simulator's start position, µm


def um(counts):
    return np.asarray(counts, dtype=float) * STEP


def move_frames(sim):
    return [f for _, _, f in sim.frames() if f[:1] == b"M"]


def sent(sim):
    """Every frame since the records were cleared but the poller's position queries."""
    return [f for _, _, f in sim.frames() if f[:1] != b"C"]


def test_open_read_move_wait_close(sim):
    with Controller(f"COM{sim.port}") as c:
        assert c.firmware == pytest.approx(3.3)
        assert c.connected_devices == [1, 2] and c.active_device == 1 and c.online
        np.testing.assert_array_equal(c.position(1), START)
        c.move_to(1, [10100, 10000, 5000.03])  # rounded to whole microsteps
        np.testing.assert_array_equal(c.target(1), [10100, 10000, 5000])
        p = c.wait_for_move(1)
        np.testing.assert_array_equal(p, [10100, 10000, 5000])
        np.testing.assert_array_equal(um(sim.position(1)), p)
        assert c.travel_state(1).name == "arrived"
        assert isinstance(p, np.ndarray) and p.dtype == float
        # The step sizes and angle are the module's, as it made them of the arguments (none for
        # a device the controller does not have).
        c.set_device_type(2, 1, 1, 2.0, -1)
        c.set_device_angle(2, 30)
        np.testing.assert_array_equal(c.step_sizes, [[STEP, STEP], [0.15625, STEP], [0, 0],
                                                     [0, 0]])
        assert c.device_angle(2) == 30 and c.device_angle(1) == 0
    assert not c.is_open
    with pytest.raises(quaverton.Closed) as err:
        c.position(1)
    assert err.value.status == "closed"


def test_two_relative_moves_add_up_and_follow_a_hand(sim, controller):
    c = controller
    c.move_by(1, [100, 0, 0])
    c.move_by(1, [100, 0, 0])  # from the first move's target while it is on its way
    np.testing.assert_array_equal(c.wait_for_move(1), START + [200, 0, 0])
    # A hand on the knob after the move: the next relative move starts from where it is read.
    sim.knob(1, 1600, 0, 0)
    assert sim.wait_until(lambda s: um(s.position(1))[0] == START[0] + 300)
    time.sleep(0.5)  # the poller reads the active device several times a second
    c.move_by(1, [0, 50, 0])
    np.testing.assert_array_equal(c.wait_for_move(1), START + [300, 50, 0])


def test_relative_move_of_a_device_not_active_starts_from_a_fresh_reading(sim, controller):
    c = controller
    assert c.active_device == 1
    np.testing.assert_array_equal(c.position(2), START)  # read when the unit opened
    sim.knob(2, 0, 3200, 0)  # device 2 turned by hand; the poller reads only device 1
    assert sim.wait_until(lambda s: um(s.position(2))[1] == START[1] + 200)
    time.sleep(0.3)
    np.testing.assert_array_equal(c.position(2), START)  # the cached reading is old
    c.move_by(2, [10, 0, 0])
    np.testing.assert_array_equal(c.wait_for_move(2), START + [10, 200, 0])


# (call, status, exception): each refused with nothing sent, not even a select.
REFUSALS = [
    (lambda c: c.move_to(1, [30000, 0, 0]), "beyondTravel", quaverton.BeyondTravel),
    (lambda c: c.move_by(1, [0, 0, 30000]), "beyondTravel", quaverton.BeyondTravel),
    (lambda c: c.move_by(1, [0, -10100, 0]), "negativeTarget", quaverton.QuavertonError),
    (lambda c: c.move_to(1, [-1, 0, 0]), "negativeTarget", quaverton.QuavertonError),
    (lambda c: c.move_to(2, [-1, 0, 0]), "negativeTarget", quaverton.QuavertonError),
    (lambda c: c.move_to(1, [np.nan, 0, 0]), "notANumber", quaverton.QuavertonError),
    (lambda c: c.move_by(2, [0, np.inf, 0]), "notANumber", quaverton.QuavertonError),
    (lambda c: c.move_to(3, [10, 10, 10]), "notConnected", quaverton.NotConnected),
    (lambda c: c.move_by(4, [10, 10, 10]), "notConnected", quaverton.NotConnected),
    (lambda c: c.link([2, 3]), "notConnected", quaverton.NotConnected),
    (lambda c: c.move_to(5, [10, 10, 10]), "badArgument", quaverton.BadArgument),
    (lambda c: c.move_to(1, [10, 10]), "badArgument", quaverton.BadArgument),
    # NumPy would read the text as a number.
    (lambda c: c.move_by(1, ["100", 0, 0]), "badArgument", quaverton.BadArgument),
    (lambda c: c.move_real_to(2, np.array(["1", "2", "3"])), "badArgument",
     quaverton.BadArgument),
    (lambda c: c.link(["1", 2]), "badArgument", quaverton.BadArgument),
    (lambda c: c.set_limits(1, ["0", 1, 0, 1, 0, 1]), "badArgument", quaverton.BadArgument),
    (lambda c: c.wait_for_move(1, 0), "badArgument", quaverton.BadArgument),
    (lambda c: c.wait_for_move(1, progress="print"), "badArgument", quaverton.BadArgument),
]


def test_refusals_send_nothing(sim, controller):
    """One controller for the whole table: a refusal leaves it as it was."""
    wrong = []
    for k, (call, status, error) in enumerate(REFUSALS):
        sim.clear()
        try:
            call(controller)
            wrong.append(f"row {k}: no error")
        except quaverton.QuavertonError as err:
            if err.status != status or not isinstance(err, error):
                wrong.append(f"row {k}: {type(err).__name__} {err.status}, expected {status}")
        if sent(sim) or sim.position(1) != (160000, 160000, 80000) or \
                controller.active_device != 1:
            wrong.append(f"row {k}: sent {sent(sim)}, device 1 at {sim.position(1)}, active "
                         f"{controller.active_device}")
    assert not wrong, "\n".join(wrong)


def test_messages_name_the_class_not_the_module(sim, controller):
    c = controller
    with pytest.raises(quaverton.NotConnected) as err:
        c.link([3, 4])
    assert "devices [3, 4] are not connected" in str(err.value)
    assert "(connected: [1, 2])" in str(err.value)
    with pytest.raises(quaverton.QuavertonError) as err:
        Controller(254)
    assert "quaverton.Controller.available_ports() lists the ports" in str(err.value)
    for raw in ("GetAvailablePorts", "InitializeUnit"):
        assert raw not in str(err.value)
    sim.silent_letter("0x03")  # the stop goes out and finds no reply
    with pytest.raises(quaverton.NoReply) as err:
        c.stop()
    assert str(err.value).startswith("stop: the controller on COM")
    assert "c.online is False while it is offline" in str(err.value)
    assert "GetDeviceStatus" not in str(err.value) and "CommandInterrupt" not in str(err.value)


def test_offline_controller_refuses_moves(sim, controller):
    c = controller
    sim.silent(True)
    deadline = time.monotonic() + 10
    while c.online and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not c.online
    for call in (lambda: c.move_by(1, [10, 0, 0]), lambda: c.home(), lambda: c.stop()):
        with pytest.raises(quaverton.Offline) as err:
            call()
        assert err.value.status == "offline"
    assert move_frames(sim) == []
    sim.silent(False)
    deadline = time.monotonic() + 10
    while not c.online and time.monotonic() < deadline:
        time.sleep(0.05)
    c.move_by(1, [10, 0, 0])  # back: from a reading
    np.testing.assert_array_equal(c.wait_for_move(1), START + [10, 0, 0])


def test_line_down_during_a_move_raises(sim, controller):
    sim.drop()
    with pytest.raises((quaverton.LineDown, quaverton.Offline, quaverton.NoReply)) as err:
        # The first write after the cable went finds the line down; until the poller has
        # noticed, the controller may still count as online, and a relative move that waits for
        # a reading to start from gets none.
        for _ in range(40):
            controller.move_by(1, [10, 0, 0])
            time.sleep(0.05)
    assert err.value.status in ("lineDown", "offline", "noReply")
    assert move_frames(sim) == []


def test_wait_runs_out_of_time_and_tells_its_progress(port):
    # Acknowledged at once, so that the move call returns while the device travels.
    with Simulator(port, ack_immediate=True) as sim, Controller(port) as c:
        c.move_to(1, [20000, 10000, 5000])  # 3.3 s of travel at 3 mm/s
        steps = []
        start = time.monotonic()
        with pytest.raises(quaverton.MoveTimeout) as err:
            c.wait_for_move(1, timeout=0.5, progress=lambda *a: steps.append(a))
        assert 0.5 <= time.monotonic() - start < 1.5
        assert err.value.status == "moveTimeout"
        assert sim.state()["devices"][1]["moving"]
        c.stop()
    # A step every 0.05 s: the distance left shrinks as the readings go towards the target.
    assert len(steps) >= 5 and all(d == 1 for d, _, _ in steps)
    left = [distance for _, distance, _ in steps]
    assert left[0] <= 10000 and left[-1] < left[0] - 300
    assert all(b <= a for a, b in zip(left, left[1:]))
    for _, distance, reading in steps:
        assert distance == pytest.approx(np.linalg.norm([20000, 10000, 5000] - reading))


def test_work_position_waits_for_home_and_tells_its_progress(port):
    # Home acknowledged at once: the wait near the origin is the class's.
    with Simulator(port, ack_immediate=True) as sim, Controller(port) as c:
        steps = []
        c.work_position(progress=lambda *a: steps.append(a))
        assert [f for _, _, f in sim.frames() if f[:1] in b"HY"] == [b"H", b"H", b"Y"]
    assert len(steps) >= 10
    assert steps[0][1] > 1000 and steps[-1][1] <= 16  # the nearest axis to the origin
    assert np.min(steps[-1][2]) == steps[-1][1]


def test_home_centre_and_stop_are_waited_for_at_rest(sim, controller):
    c = controller
    c.move_to(1, [10300, 10000, 5000])
    c.centre()
    p = c.wait_for_move(1)
    np.testing.assert_array_equal(p, um((200000, 200000, 200000)))
    assert np.all(np.isnan(c.target(1)))  # the controller chose where it went
    assert c.travel_state(1).name == "came to rest"


def test_ctrl_c_ends_a_wait_at_once(port):
    with Simulator(port, ack_immediate=True) as sim, Controller(port) as c:
        c.move_to(1, [20000, 20000, 5000])
        timer = threading.Timer(0.3, _thread.interrupt_main)
        start = time.monotonic()
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            c.wait_for_move(1, timeout=30)
        assert time.monotonic() - start < 0.3 + 0.2
        assert sim.state()["devices"][1]["moving"]  # the device goes on
        c.stop()
        p = c.wait_for_move(1)  # stopped where it was: at rest, short of the target
        assert 10000 < p[0] < 20000


def test_another_thread_reads_while_a_call_waits_on_the_line(sim, controller):
    """A move that blocks for the controller's acknowledgement (the end of the move) and a wait
    leave the positions readable from a second thread at once."""
    c = controller
    latencies, positions = [], []
    stop = threading.Event()

    def read():
        while not stop.is_set():
            t = time.monotonic()
            positions.append(c.position(1))
            latencies.append(time.monotonic() - t)
            time.sleep(0.01)

    reader = threading.Thread(target=read)
    reader.start()
    try:
        t = time.monotonic()
        c.move_by(1, [2400, 0, 0])  # 0.8 s of travel: the call returns with the ack at its end
        blocked = time.monotonic() - t
        c.wait_for_move(1)
    finally:
        stop.set()
        reader.join()
    assert blocked > 0.5
    # Each read costs microseconds; the bound leaves room for a loaded machine's scheduling and
    # is still far below the move's blocking.
    assert len(latencies) > 50 and max(latencies) < 0.25 and np.median(latencies) < 0.005
    assert positions[0][0] == START[0] and positions[-1][0] == START[0] + 2400


def test_linked_devices_move_together(sim, controller):
    c = controller
    c.link([1, 2])
    c.link_z(True)
    c.move_by(1, [100, 0, 0])
    c.wait_for_move(1)
    assert sim.wait_until(lambda s: um(s.position(2))[0] == START[0] + 100)
    # A linked follower is waited for on fresh readings, never selected: selected, its travel
    # would look like a hand move, to be passed on.
    sim.clear()
    np.testing.assert_array_equal(c.wait_for_move(2), START + [100, 0, 0])
    assert b"I\x02" not in [f[:2] for f in sent(sim)] and c.active_device == 1
    shown = repr(c)
    assert "linking: devices [1, 2], Z too" in shown
    assert "sent to [10100.00 10000.00 5000.00] µm (there)" in shown
    assert re.search(r"device 1 active at \[10100.00 10000.00 5000.00\] µm, real .* "
                     r"\(read \d+\.\d s ago\)", shown), shown
    c.unlink()
    assert "linking: off" in repr(c)
    c.move_by(1, [100, 0, 0])
    c.wait_for_move(1)
    assert um(sim.position(2))[0] == START[0] + 100
    np.testing.assert_array_equal(c.wait_for_move(2), START + [100, 0, 0])


def test_two_objects_share_a_unit(sim):
    a = Controller(sim.port)
    b = Controller(sim.port)
    assert a.handle == b.handle
    a.close()
    np.testing.assert_array_equal(b.position(1), START)  # still open for b
    b.close()
    assert quaverton.call("GetUnitPort", a.handle) == -1


def test_a_handle_given_to_another_port_reads_nothing_of_it(port):
    """After quaverton.shutdown() the handle goes to the next unit opened: an old object's
    reads, which take a single call, must not answer with that unit's positions."""
    with Simulator(port) as first, Simulator(port + 100, positions={1: (0, 0, 0)}):
        old = Controller(first.port)
        quaverton.shutdown()
        with Controller(port + 100) as other, Controller(port + 100) as same:
            assert other.handle == old.handle
            # A box around another place: the next reading of device 1 is a notice of that unit.
            other.set_limits(1, [np.nan, np.nan, np.nan, np.nan, 10, np.nan])
            time.sleep(0.5)
            for read in (lambda: old.position(1), lambda: old.reading(1),
                         lambda: old.real_position(2), lambda: old.online,
                         lambda: old.select(1)):
                with pytest.raises(quaverton.Closed):
                    read()
            with pytest.warns(quaverton.Notice, match=f"COM{port + 100}"):
                other.update()  # the notice is still the other unit's
            old.close()  # counts for no unit now
            np.testing.assert_array_equal(same.position(1), [0, 0, 0])
            handle = same.handle
        assert quaverton.call("GetUnitPort", handle) == -1  # the last of the two closed it


def test_no_such_port():
    with pytest.raises(quaverton.QuavertonError) as err:
        Controller(254)
    assert err.value.status == "noSuchPort"
    assert err.value.identifier == "QuavertonMex:noSuchPort"


def test_help_reads_as_the_matlab_help():
    text = Controller.__doc__
    for word in ("move_by", "wait_for_move", "Offline", "NumPy", "Ctrl-C"):
        assert word in text
    for name in ("move_to", "move_by", "move_real_by", "wait_for_move", "position", "target",
                 "home", "centre", "stop", "link", "unlink", "set_diagonal_mode",
                 "calibrate_set", "calibrate_goto", "calibrate_calc"):
        method = getattr(Controller, name)
        assert method.__doc__ and len(method.__doc__) > 40, name
        assert "return" in method.__annotations__, name


def test_a_safe_box_refuses_a_move_outside_and_keeps_the_device(sim, controller):
    nan = float("nan")
    controller.set_limits(1, [nan, 10050, nan, nan, nan, nan])
    box = controller.limits(1)
    assert box[1] == 10050 and all(map(math.isnan, box[[0, 2, 3, 4, 5]]))
    sim.clear()
    with pytest.raises(quaverton.OutsideLimits) as raised:
        controller.move_by(1, [100, 0, 0])
    assert raised.value.status == "outsideLimits"
    assert "X = 10100.00" in str(raised.value) and "10050.00" in str(raised.value)
    assert "c.set_limits" in str(raised.value) and "SetTravelLimits" not in str(raised.value)
    with pytest.raises(quaverton.OutsideLimits) as raised:
        controller.centre()
    assert "clear the box first with c.clear_limits(1) if" in str(raised.value)
    assert not [f for _, _, f in sim.frames() if f[:1] in b"MN"]
    controller.move_by(1, [50, 0, 0])  # the boundary
    controller.wait_for_move(1)
    # A hand is free to take it outside: the next command tells it, once, as a warning.
    sim.knob(1, 1600, 0, 0)
    assert sim.wait_until(lambda s: um(s.position(1))[0] == 10150)
    time.sleep(0.5)  # the poller reads it
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        controller.update()
        controller.update()
    notices = [w for w in seen if issubclass(w.category, quaverton.Notice)]
    assert len(notices) == 1, [str(w.message) for w in seen]
    notice = notices[0].message
    assert notice.status == "outsideLimits" and notice.device == 1 and notice.port == sim.port
    assert notice.position[0] == 10150 and 0 <= notice.age < 5
    assert notices[0].filename == __file__  # told where the user called
    assert "SetTravelLimits" not in str(notice)
    # Notices made errors do not hide the error of a command that failed.
    sim.knob(1, -1600, 0, 0)
    time.sleep(0.5)
    sim.knob(1, 1600, 0, 0)
    time.sleep(0.5)
    with warnings.catch_warnings():
        warnings.simplefilter("error", quaverton.Notice)
        with pytest.raises(quaverton.NotConnected) as raised:
            controller.select(3)
    assert len(raised.value.__notes__) == 1 and "10150" in raised.value.__notes__[0]
    controller.clear_limits(1)
    assert all(map(math.isnan, controller.limits(1)))
