"""The pytest plugin: boards closed after each test, UART0 output and the
stop line in a failed test's report, traces of failed tests kept."""

def test_a_failed_tests_report_shows_uart0_and_the_stop(pytester, bare_image, echo_elf, tmp_path):
    pytester.makepyfile(
        """
        import tm4c_emu

        def test_passes(board):
            board(%(echo)r).run_until("> ", timeout=1)

        def test_fails_on_the_stop(board):
            b = board(%(fault)r)
            b.run_until("never", timeout=1)
        """
        % {"echo": echo_elf, "fault": bare_image("print_fault")}
    )
    traces = tmp_path / "traces"
    result = pytester.runpytest("-p", "tm4c_emu.pytest_plugin", "--tm4c-vcd", str(traces))
    result.assert_outcomes(passed=1, failed=1)
    result.stdout.fnmatch_lines(
        [
            "*tm4c-emu board UART0 output*",
            "hello",
            "after",
            "*tm4c-emu board stop*",
            "*print_fault.elf: t=0.* s: stopped in handler FaultISR*",
        ]
    )
    kept = sorted(p.name for p in traces.iterdir())
    assert kept == ["test_a_failed_tests_report_shows_uart0_and_the_stop.py_test_fails_on_the_stop.vcd"]
    assert "$var wire 1" in (traces / kept[0]).read_text()


def test_boards_are_closed_after_the_test(pytester, echo_elf):
    pytester.makepyfile(
        """
        made = []

        def test_make(board):
            made.append(board(%(echo)r))

        def test_it_was_closed():
            assert made[0].closed
        """
        % {"echo": echo_elf}
    )
    result = pytester.runpytest("-p", "tm4c_emu.pytest_plugin")
    result.assert_outcomes(passed=2)
