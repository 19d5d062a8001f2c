"""The console echo image: the prompt, a line typed, its answer; line
editing at typing speed."""

import pytest

PROMPT = b"> "


def test_prompt_type_answer(board, echo_elf):
    b = board(echo_elf)
    b.run_until(PROMPT, timeout=1)
    assert b.uart(0).read() == b"Console echo\r\n" + PROMPT
    for text in ("hello", "a longer line of text", "x"):
        b.uart(0).write(text + "\r")
        b.run_until(b"line %d: %s\r\n" % (len(text), text.encode()), timeout=1)
        b.run_until(PROMPT, timeout=1)
    assert b.uart(0).read().count(PROMPT) == 3


def test_a_backspace_at_typing_speed_takes_back_the_last_key(board, echo_elf):
    b = board(echo_elf)
    b.run_until(PROMPT, timeout=1)
    for key in "helx\blo\r":  # a key every 80 ms, as fingers type
        b.uart(0).write(key)
        b.run(0.08)
    b.run_until(PROMPT, timeout=1)
    out = b.uart(0).output
    assert b"helx\b \blo" in out  # the console rubs the x out on the terminal
    assert b"line 5: hello\r\n" in out


def test_typing_goes_at_the_terminals_rate(board, echo_elf):
    b = board(echo_elf)
    b.run_until(PROMPT, timeout=1)
    start = b.time
    b.uart(0).write("abcdefghij\r")
    b.run_until(b"line 10: abcdefghij", timeout=1)
    # 11 frames of 10 bits at 115200 baud before the answer can start.
    assert b.time - start > 11 * 10 / 115200


def test_the_terminal_reads_what_its_settings_read(board, echo_elf):
    b = board(echo_elf, terminal="57600")
    b.run(0.05)
    assert b"Console echo" not in b.uart(0).output
    assert any("but the terminal reads 57600 baud 8N1" in m for m in b.messages)
