"""The TM4C1294NCPDT board of tm4c-emu, driven from Python.

A Board runs the exact firmware image that tm4c-emu runs, in board time:
it moves only inside run() and run_until(), and a run is deterministic, so
a test that waits for a prompt, types a command and checks the answer
waits in board time and never flakes::

    import tm4c_emu

    with tm4c_emu.Board("build/firmware-build/firmware/echo.elf") as board:
        board.run_until("> ", timeout=1)
        board.uart(0).write("hello\\r")
        board.run_until("hello\\r\\n", timeout=1)

Several boards may run at once in threads: a run releases the GIL. The
pytest plugin (tm4c_emu.pytest_plugin) gives tests a ``board`` fixture.
"""

from ._native import Board, Error, Pin, Stop, Stopped, Timeout, Uart

__all__ = ["Board", "Error", "Pin", "Stop", "Stopped", "Timeout", "Uart"]
