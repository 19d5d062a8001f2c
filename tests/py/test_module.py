"""The module's interface and its faults: each a clear exception, with the
command line's messages where the command line has one."""

import signal
import subprocess
import threading

import pytest

import tm4c_emu

# Board options and the command-line option that takes the same value.
BAD_OPTIONS = [
    ({"terminal": "9"}, ["--terminal", "9"]),
    ({"terminal": "115200,9N1"}, ["--terminal", "115200,9N1"]),
    ({"stack_check": "sometimes"}, ["--stack-check", "sometimes"]),
]


def cli_message(program, args):
    """The command line's one-line message, without its name and help hint."""
    run = subprocess.run([program] + args, capture_output=True, text=True, check=False)
    assert run.returncode == 2, run.stderr
    line = run.stderr.strip()
    assert line.startswith("tm4c-emu: ")
    return line[len("tm4c-emu: ") :].removesuffix(" (see tm4c-emu --help)")


@pytest.mark.parametrize("options, args", BAD_OPTIONS, ids=[" ".join(a[1]) for a in BAD_OPTIONS])
def test_a_bad_option_is_a_value_error_with_the_command_lines_text(tm4c_emu_program, echo_elf, options, args):
    with pytest.raises(ValueError) as error:
        tm4c_emu.Board(echo_elf, **options)
    assert str(error.value) == cli_message(tm4c_emu_program, args + [echo_elf])


@pytest.mark.parametrize("image", ["no/such/image.elf", __file__], ids=["missing", "not an ELF file"])
def test_a_wrong_image_is_a_value_error_with_the_command_lines_text(tm4c_emu_program, image):
    with pytest.raises(ValueError) as error:
        tm4c_emu.Board(image)
    assert str(error.value) == cli_message(tm4c_emu_program, ["--seconds", "0", image])


def test_a_hex_image_runs_and_says_what_it_lacks(board, reset_test_elf):
    b = board(reset_test_elf.replace(".elf", ".hex"))
    b.run_until("I2C0 Reset Test\r\n", timeout=1)
    assert any("a HEX image has no symbols" in m for m in b.messages)
    with pytest.raises(ValueError, match="--load-address"):
        board(reset_test_elf.replace(".elf", ".hex"), load_address=0)


def test_a_text_that_never_comes_times_out_in_board_time(board, echo_elf):
    b = board(echo_elf)
    b.run_until("> ", timeout=1)
    with pytest.raises(tm4c_emu.Timeout) as timeout:
        b.run_until("never", timeout=0.25)
    e = timeout.value
    assert isinstance(e, TimeoutError)
    assert e.text == b"never" and e.output == b"" and e.time == pytest.approx(b.time)
    assert "text 'never' not seen in 0.25 s" in str(e) and "UART0 sent nothing" in str(e)
    # The board goes on from where the wait gave up.
    b.uart(0).write("hi\r")
    b.run_until("line 2: hi", timeout=1)


def test_a_timeout_shows_the_last_of_what_came_instead(board, reset_test_elf):
    b = board(reset_test_elf)
    with pytest.raises(tm4c_emu.Timeout) as timeout:
        b.run_until("I2C0 MON 7", timeout=5)
    e = timeout.value
    assert e.output.startswith(b"\x1b[2J\x1b[HI2C0 Reset Test\r\n") and len(e.output) > 300
    assert "(the last 300 of %d bytes) '" % len(e.output) in str(e)
    assert str(e).endswith("RST MON 3\\r\\n' since the last match")
    assert e.time == pytest.approx(5, abs=1e-6)


def test_waits_match_one_after_the_other(board, echo_elf):
    b = board(echo_elf)
    b.run_until("> ", timeout=1)
    b.uart(0).write("a\rb\r")
    first = b.run_until("> ", timeout=1)
    second = b.run_until("> ", timeout=1)
    assert first < second
    with pytest.raises(tm4c_emu.Timeout) as timeout:
        b.run_until("> ", timeout=0.1)
    assert timeout.value.output == b""


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda b: b.run(-1), "run: time '-1' is negative"),
        (lambda b: b.run("soon"), "run: time 'soon' is not a decimal number of seconds"),
        (lambda b: b.run_until("", 1), "run_until: needs a text to wait for"),
        (lambda b: b.uart(8), "uart: no UART8 (0 to 7)"),
        (lambda b: b.pin("PZ9"), "pin: 'PZ9' is not recorded"),
        (lambda b: b.read32(0x60000000), "0x60000000 cannot be read"),
        (lambda b: b.write32(0x60000000, 1), "write32: 0x60000000 cannot be written"),
        (lambda b: b.read(0xFFFFFFF0, 32), "read: 32 bytes from 0xfffffff0 run past the end of the address space"),
    ],
)
def test_bad_arguments_are_value_errors(board, echo_elf, call, message):
    b = board(echo_elf)
    with pytest.raises(ValueError, match="^" + message.replace("(", r"\(").replace(")", r"\)")):
        call(b)


def test_a_trace_that_cannot_be_written_is_an_os_error(board, echo_elf):
    with pytest.raises(OSError, match="cannot open /no/such/folder/x.vcd"):
        board(echo_elf).vcd("/no/such/folder/x.vcd")


def test_a_board_used_after_close_raises_and_keeps_its_records(echo_elf):
    b = tm4c_emu.Board(echo_elf)
    b.run_until("> ", timeout=1)
    b.close()
    b.close()
    assert b.closed
    for use in (lambda: b.run(1), lambda: b.time, lambda: b.read32(0), lambda: b.uart(0).write("x")):
        with pytest.raises(ValueError, match="the board is closed"):
            use()
    assert b.uart(0).output.endswith(b"> ")
    with tm4c_emu.Board(echo_elf) as c:
        c.run(0.01)
    assert c.closed


def test_symbols_and_memory_as_a_debugger_sees_them(board, echo_elf):
    b = board(echo_elf)
    with pytest.raises(KeyError):
        b.symbol("no_such_symbol")
    main = b.symbol("main")
    assert main % 2 == 0  # the first byte, no Thumb bit
    assert b.read(0, 8)[4:] == b.read32(4).to_bytes(4, "little")
    sram = 0x20000000
    b.write32(sram, 0xCAFEF00D)
    assert b.read32(sram) == 0xCAFEF00D
    assert b.read(sram, 4) == bytes.fromhex("0df0feca")


def test_boards_run_in_threads_each_as_it_runs_alone(reset_test_elf):
    def output_of(board):
        board.run(20)
        return board.uart(0).output

    with tm4c_emu.Board(reset_test_elf) as alone:
        expected = output_of(alone)
    boards = [tm4c_emu.Board(reset_test_elf) for _ in range(4)]
    results = [None] * len(boards)

    def work(i):
        results[i] = output_of(boards[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(boards))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for b in boards:
        b.close()
    assert results == [expected] * len(boards)


def test_cycles_follow_board_time(board, echo_elf):
    b = board(echo_elf)
    assert (b.time, b.cycles) == (0.0, 0)
    b.run(0.5)
    assert b.time == pytest.approx(0.5)
    assert b.cycles > 0.5 * 16e6  # at least the reset clock's


def test_a_trace_is_the_command_lines_trace(board, reset_test_elf, tm4c_emu_program, tmp_path):
    cli_trace = tmp_path / "cli.vcd"
    subprocess.run([tm4c_emu_program, "--seconds", "2", "--vcd", str(cli_trace), reset_test_elf],
                   capture_output=True, check=True)
    b = board(reset_test_elf)
    b.run(0.7)  # a trace started late holds the run from its start
    trace = tmp_path / "module.vcd"
    b.vcd(str(trace))
    b.run(1.3)
    b.close()
    assert trace.read_text() == cli_trace.read_text()


def test_ctrl_c_ends_a_run_between_slices(echo_elf):
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")
    with tm4c_emu.Board(echo_elf, idle_skip=False) as b:
        timer = threading.Timer(0.2, signal.raise_signal, args=(signal.SIGINT,))
        timer.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                b.run(100000)  # hours of wall time without the interrupt
        finally:
            timer.cancel()
        stopped_at = b.time
        assert 0 < stopped_at < 100000
        b.run(0.1)  # the board goes on
        assert b.time > stopped_at


def test_a_board_running_in_one_thread_is_refused_to_another(echo_elf):
    with tm4c_emu.Board(echo_elf, idle_skip=False) as b:
        runner = threading.Thread(target=b.run, args=(1,))  # about a second of wall time, busy
        runner.start()
        refused = None
        while runner.is_alive() and refused is None:
            try:
                b.uart(0).write("x")
            except RuntimeError as e:
                refused = e
        runner.join()
        assert refused is not None and str(refused) == "the board is in use by another thread"
        assert b.time == pytest.approx(1, abs=1e-6)
