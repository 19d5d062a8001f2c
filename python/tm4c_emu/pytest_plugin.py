"""pytest plugin for tests that drive tm4c-emu boards.

Enable it with ``-p tm4c_emu.pytest_plugin`` or, in a conftest.py,
``pytest_plugins = ["tm4c_emu.pytest_plugin"]``. It gives tests the
``board`` fixture, a factory::

    def test_prompt(board):
        b = board("build/firmware-build/firmware/echo.elf")
        b.run_until("> ", timeout=1)

Boards made by the factory are closed after the test. When a test fails,
its report shows each board's UART0 output and its stop line (or how far
the board ran). With ``--tm4c-vcd DIR`` every board also records a trace,
kept as DIR/<test>.vcd for a failed test and deleted for a passed one.
Boards are never shared between tests, so tests may run in any order and
spread over pytest-xdist workers.
"""

import os
import re
import tempfile

import pytest

import tm4c_emu

_BOARDS = pytest.StashKey()  # the item's boards, with their trace files
_FAILED = pytest.StashKey()  # the item's test call failed
_MAX_SHOWN = 4000  # bytes of UART0 output shown in a report, the last ones


def pytest_addoption(parser):
    """Adds --tm4c-vcd DIR."""
    group = parser.getgroup("tm4c-emu")
    group.addoption(
        "--tm4c-vcd",
        metavar="DIR",
        default=None,
        help="keep a VCD trace of every board of each failed test in DIR",
    )


def _boards_of(item):
    """The (board, trace path) pairs made for a test item."""
    return item.stash.setdefault(_BOARDS, [])


def _trace_name(item, index):
    """A file name for a failed test's trace: its node id, made safe."""
    name = re.sub(r"[^A-Za-z0-9_.-]+", "_", item.nodeid).strip("_")
    return name + ("" if index == 0 else "-%d" % index) + ".vcd"


def _uart0_text(b):
    """A board's UART0 output for a report: the last bytes of a long one."""
    out = b.uart(0).output
    shown = out[-_MAX_SHOWN:]
    text = shown.decode("latin-1")
    if len(out) > len(shown):
        text = "[... %d earlier bytes]\n" % (len(out) - len(shown)) + text
    return text


def _board_summary(b):
    """The board's stop line, or how far it ran."""
    try:
        where = "t=%.9f s" % b.time
    except ValueError:
        where = "closed"
    stop = b.stop
    return "%s: %s" % (b.image, stop.description if stop is not None else "running, " + where)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """Adds each board's output, stop line and messages to a failed test's report."""
    outcome = yield
    report = outcome.get_result()
    if report.when != "call":
        return
    item.stash[_FAILED] = report.failed
    if not report.failed:
        return
    for index, (b, _) in enumerate(item.stash.get(_BOARDS, [])):
        label = "tm4c-emu board %d" % index if index else "tm4c-emu board"
        report.sections.append((label + " UART0 output", _uart0_text(b)))
        report.sections.append((label + " stop", _board_summary(b)))
        if b.messages:
            report.sections.append((label + " messages", "\n".join(b.messages)))


@pytest.fixture
def board(request):
    """A factory of boards: ``board(image, **options)`` takes what
    tm4c_emu.Board takes and returns a Board that is closed after the test."""
    vcd_dir = request.config.getoption("--tm4c-vcd")
    made = _boards_of(request.node)

    def make(image, **options):
        b = tm4c_emu.Board(image, **options)
        trace = None
        if vcd_dir is not None:
            fd, trace = tempfile.mkstemp(suffix=".vcd", prefix="tm4c-")
            os.close(fd)
            b.vcd(trace)
        made.append((b, trace))
        return b

    yield make

    failed = request.node.stash.get(_FAILED, True)  # no call report: set-up failed
    for index, (b, trace) in enumerate(made):
        b.close()
        if trace is None:
            continue
        if failed:
            os.makedirs(vcd_dir, exist_ok=True)
            os.replace(trace, os.path.join(vcd_dir, _trace_name(request.node, index)))
        else:
            os.remove(trace)

