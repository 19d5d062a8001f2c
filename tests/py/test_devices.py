"""I2C devices on the board's bus and pins driven from outside, through the module."""

import pytest

import tm4c_emu

# Register addresses the tests set up by hand, as a debugger writes them.
RCGCTIMER = 0x400FE604
RCGCGPIO = 0x400FE608
GPIO_PORTD = 0x40007000
GPIO_PORTJ = 0x4003D000
GPIO_DATA_ALL, GPIO_AFSEL, GPIO_PUR, GPIO_DEN, GPIO_PCTL = 0x3FC, 0x420, 0x510, 0x51C, 0x52C
TIMER0 = 0x40030000
TIMER_CFG, TIMER_TAMR, TIMER_CTL, TIMER_RIS, TIMER_TAILR, TIMER_TAMATCHR, TIMER_TAR = (
    0x00, 0x04, 0x0C, 0x1C, 0x28, 0x30, 0x48)

EXAMPLE_OUTPUT = "timer and eeprom\r\neeprom ok\r\ntick 1\r\ntick 2\r\ntick 3\r\ntick 4\r\ntick 5\r\ndone\r\n"


def _attached_at_construction(elf):
    return tm4c_emu.Board(elf, i2c0=["eeprom:0x50"])


def _attached_later(elf):
    b = tm4c_emu.Board(elf)
    b.attach_i2c0("eeprom:0x50")
    return b


@pytest.mark.parametrize("make", [_attached_at_construction, _attached_later], ids=["i2c0", "attach_i2c0"])
def test_the_example_firmware_reads_back_its_bytes_from_an_attached_eeprom(timer_eeprom_elf, make):
    with make(timer_eeprom_elf) as b:
        b.run_until("done\r\n", timeout=2)
        assert b.uart(0).output == EXAMPLE_OUTPUT.encode()


def test_without_a_device_the_example_firmware_sees_no_ack(board, timer_eeprom_elf):
    b = board(timer_eeprom_elf)
    b.run_until("done\r\n", timeout=2)
    assert b"eeprom: no ACK\r\n" in b.uart(0).output


@pytest.mark.parametrize("call, message", [
    (lambda b: b.attach_i2c0("flash:0x50"), "--i2c0"),
    (lambda b: b.attach_i2c0("eeprom:0x50"), "two devices at address 0x50"),
    (lambda b: b.drive("PZ9", 0), "--drive"),
    (lambda b: b.drive("PJ0", 2), "0, 1 or None"),
    (lambda b: b.drive("PJ0", 0, at=-1), "--drive"),
], ids=["unknown_device", "same_address", "unknown_pin", "bad_level", "negative_time"])
def test_bad_devices_and_drives_are_value_errors(echo_elf, call, message):
    with tm4c_emu.Board(echo_elf, i2c0=["sensor:0x50"]) as b:
        with pytest.raises(ValueError, match=message):
            call(b)


def test_a_drive_before_the_boards_time_is_refused(board, echo_elf):
    b = board(echo_elf)
    b.run(0.001)
    with pytest.raises(ValueError, match="before the board's time"):
        b.drive("PJ0", 0, at=0.0005)


def test_a_driven_pin_reads_its_level_and_let_go_its_pull(board, echo_elf):
    b = board(echo_elf)
    b.write32(RCGCGPIO, b.read32(RCGCGPIO) | 1 << 8)  # port J
    b.run(0.0001)
    b.write32(GPIO_PORTJ + GPIO_DEN, 0x01)
    b.write32(GPIO_PORTJ + GPIO_PUR, 0x01)
    assert b.read32(GPIO_PORTJ + GPIO_DATA_ALL) & 1 == 1
    b.drive("PJ0", 0)
    assert b.read32(GPIO_PORTJ + GPIO_DATA_ALL) & 1 == 0
    b.drive("PJ0", None, at=b.time + 0.001)
    b.run(0.0009)
    assert b.read32(GPIO_PORTJ + GPIO_DATA_ALL) & 1 == 0
    b.run(0.0002)
    assert b.read32(GPIO_PORTJ + GPIO_DATA_ALL) & 1 == 1


def test_edges_driven_on_a_ccp_pin_are_counted_by_its_timer(board, echo_elf):
    b = board(echo_elf)
    b.write32(RCGCGPIO, b.read32(RCGCGPIO) | 1 << 3)  # port D
    b.write32(RCGCTIMER, 1)
    b.run(0.0001)
    b.write32(GPIO_PORTD + GPIO_DEN, 0x01)
    b.write32(GPIO_PORTD + GPIO_AFSEL, 0x01)
    b.write32(GPIO_PORTD + GPIO_PCTL, 0x3)  # PD0: T0CCP0
    b.write32(TIMER0 + TIMER_CFG, 0x4)      # 16-bit
    b.write32(TIMER0 + TIMER_TAMR, 0x3)     # edge count
    b.write32(TIMER0 + TIMER_TAILR, 5)
    b.write32(TIMER0 + TIMER_TAMATCHR, 2)
    b.write32(TIMER0 + TIMER_CTL, 1)        # TAEN, rising edges
    start = b.time
    for i in range(3):
        b.drive("PD0", 1, at=start + 0.0001 * (2 * i + 1))
        b.drive("PD0", 0, at=start + 0.0001 * (2 * i + 2))
    b.run(0.00035)
    assert b.read32(TIMER0 + TIMER_TAR) == 3
    assert b.read32(TIMER0 + TIMER_RIS) == 0
    b.run(0.0003)
    assert b.read32(TIMER0 + TIMER_RIS) == 0x2   # CAMRIS: the count met the match
    assert b.read32(TIMER0 + TIMER_TAR) == 5     # loaded again, and stopped
    assert b.read32(TIMER0 + TIMER_CTL) & 1 == 0


def test_a_bad_device_at_construction_is_a_value_error(echo_elf):
    with pytest.raises(ValueError, match="two devices at address 0x50"):
        tm4c_emu.Board(echo_elf, i2c0=["eeprom:0x50", "sensor:0x50"])
