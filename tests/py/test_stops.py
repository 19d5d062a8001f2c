"""Firmware that stops: run() returns the stop, run_until raises Stopped,
the stop line is the command line's."""

import subprocess

import pytest

import tm4c_emu

# image, options, kind, words of the stop line
STOPS = [
    ("print_fault", {}, "handler", ["stopped in handler FaultISR", "fault address 0x40020000"]),
    ("abort_with_systick", {}, "abort", ["abort"]),
    ("stack_overflow", {"stack_check": "stop"}, "stack", ["stack"]),
]


@pytest.mark.parametrize("image, options, kind, words", STOPS, ids=[s[0] for s in STOPS])
def test_a_stop_is_returned_with_the_command_lines_stop_line(
    board, bare_image, tm4c_emu_program, image, options, kind, words
):
    b = board(bare_image(image), **options)
    stop = b.run(1)
    assert isinstance(stop, tm4c_emu.Stop)
    assert stop.kind == kind
    for word in words:
        assert word in stop.description
    assert b.stop is stop or b.stop.description == stop.description
    assert stop.description in b.messages

    args = [tm4c_emu_program, "--seconds", "1"]
    if "stack_check" in options:
        args += ["--stack-check", options["stack_check"]]
    cli = subprocess.run(args + [bare_image(image)], capture_output=True, check=False)
    assert ("tm4c-emu: " + stop.description).encode() in cli.stderr.splitlines()
    assert b.uart(0).output == cli.stdout


def test_the_last_words_of_a_faulting_image_are_kept(board, bare_image):
    b = board(bare_image("print_fault"))
    with pytest.raises(tm4c_emu.Stopped) as stopped:
        b.run_until("never sent", timeout=1)
    assert stopped.value.stop.kind == "handler"
    assert "FaultISR" in str(stopped.value)
    assert b.uart(0).output == b"hello\r\nafter\r\n"
    assert any(m.startswith("guest error: UART0: read of write-only") for m in b.messages)


def test_a_stopped_board_stays_stopped(board, bare_image):
    b = board(bare_image("print_fault"))
    first = b.run(1)
    t = b.time
    again = b.run(1)
    assert again.description == first.description
    assert b.time == t
    with pytest.raises(tm4c_emu.Stopped):
        b.run_until("x", timeout=1)
    # A text that came before the stop is still found.
    assert b.run_until("after", timeout=1) <= first.time


def test_a_fault_injected_into_the_reset_test_stops_it(board, reset_test_elf):
    b = board(reset_test_elf)
    b.run_until("RST MON 3\r\n", timeout=2)
    # The firmware's I2C0 accesses bus-fault once its clock gate is closed
    # behind its back (RCGCI2C, as a debugger would write it).
    rcgci2c = 0x400FE620
    b.write32(rcgci2c, 0)
    stop = b.run(2)
    assert stop is not None and stop.kind == "handler"
    assert "stopped in handler FaultISR" in stop.description
    assert "bus error on a load at 0x400200" in stop.description  # I2C0's registers
    assert stop.time < 1  # at the next bus reading, within the cycle
