"""The reset test image: its banner, its report lines, and what it reads
while an external device holds an I2C0 line low."""

import pytest

CLEAR_SCREEN = b"\x1b[2J\x1b[H"
BANNER = b"I2C0 Reset Test\r\n"
DISABLE_ENABLE = b"I2C0 MON 3 | D/E MON 3\r\n"
# The three probe lines before the endless cycle.
PROBES = b"I2C0 MON 3\r\nI2C0 RST MON 3\r\n" + DISABLE_ENABLE
RESET = b"I2C0 MON 3 | RST MON 3\r\n"


def test_banner_then_the_probe_lines_then_alternating_reports(board, reset_test_elf):
    b = board(reset_test_elf)
    t_banner = b.run_until(BANNER, timeout=1)
    assert b.uart(0).read() == CLEAR_SCREEN + BANNER
    assert 0 <= b.time - t_banner < 1e-6  # the board stops with the text's last byte

    b.run_until(PROBES, timeout=1)
    t_first = b.run_until(DISABLE_ENABLE, timeout=2)
    t_second = b.run_until(RESET, timeout=2)
    assert b.uart(0).read() == PROBES + DISABLE_ENABLE + RESET
    # One experiment per half second, timed by the marker pin.
    assert t_second - t_first == pytest.approx(0.5, abs=0.01)

    for _ in range(6):
        b.run_until(b"\n", timeout=1)
    lines = b.uart(0).read().splitlines(keepends=True)
    assert lines == [DISABLE_ENABLE, RESET] * 3


def test_the_marker_pin_toggles_every_half_second(board, reset_test_elf):
    b = board(reset_test_elf)
    b.run(3.2)
    edges = b.pin("PF0").edges
    assert edges[0][0] < 0.01 and edges[0][1] == 1  # set at start-up
    times = [t for t, _ in edges]
    assert [level for _, level in edges] == [1, 0] * 3 + [1]
    assert all(later - earlier == pytest.approx(0.5, abs=0.001) for earlier, later in zip(times, times[1:]))
    assert b.pin("PF0").level == edges[-1][1]


@pytest.mark.parametrize("line, reading", [("sda", b"1"), ("scl", b"2")])
def test_a_line_held_low_reads_in_the_reports_inside_the_hold_only(board, reset_test_elf, line, reading):
    b = board(reset_test_elf)
    b.run_until(RESET, timeout=2)  # the first cycle is under way
    start = b.time
    b.hold(line, start, start + 1.2)
    b.uart(0).read()

    held = b"I2C0 MON %s | D/E MON %s\r\n" % (reading, reading)
    b.run_until(held, timeout=1)
    b.run_until(held.replace(b"D/E", b"RST"), timeout=1)
    assert b.time < start + 1.2
    # After the hold, the firmware reads both lines high again.
    b.run_until(DISABLE_ENABLE, timeout=2)
    b.run_until(RESET, timeout=1)
    assert b.time > start + 1.2
    assert b.pin("I2C0_" + line.upper()).edges[-1][1] == 1


def test_a_hold_cannot_start_in_the_past(board, reset_test_elf):
    b = board(reset_test_elf)
    b.run(1)
    with pytest.raises(ValueError, match=r"before the board's time t=1\.0"):
        b.hold("sda", 0.5, 2)
    with pytest.raises(ValueError, match=r"unknown line 'sdb' \(scl or sda\)"):
        b.hold("sdb", 1, 2)
