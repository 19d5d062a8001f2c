"""Tests of the project's firmware driven through the tm4c_emu module.

ctest runs them with the images' paths in the environment (tests/py/CMakeLists.txt);
by hand, from the source tree after a build:

    PYTHONPATH=build/python TM4C_BUILD=build python3 -m pytest tests/py -n 4
"""

import os
import pathlib

import pytest

pytest_plugins = ["tm4c_emu.pytest_plugin", "pytester"]


def _built(variable, default):
    """The file that the environment variable names, else default in the build tree."""
    path = os.environ.get(variable)
    if path is None:
        path = pathlib.Path(os.environ.get("TM4C_BUILD", "build")) / default
    return pathlib.Path(path)


def _existing(path, variable):
    if not path.is_file():
        pytest.fail("no file %s (build the project first, or set %s)" % (path, variable))
    return str(path.resolve())


def _image(variable, default):
    return _existing(_built(variable, default), variable)


@pytest.fixture(scope="session")
def reset_test_elf():
    return _image("TM4C_RESET_TEST_ELF", "firmware-build/firmware/reset_test.elf")


@pytest.fixture(scope="session")
def echo_elf():
    return _image("TM4C_ECHO_ELF", "firmware-build/firmware/echo.elf")


@pytest.fixture(scope="session")
def bare_image():
    """The command-line tests' bare images (tests/emu/cli/bare_images.S) by name."""
    folder = _built("TM4C_BARE_IMAGES", "tests/emu/cli").resolve()

    def find(name):
        return _existing(folder / (name + ".elf"), "TM4C_BARE_IMAGES")

    return find


@pytest.fixture(scope="session")
def tm4c_emu_program():
    """The command-line program, to compare the module with it."""
    return _image("TM4C_EMU", "tm4c-emu")


@pytest.fixture(scope="session")
def timer_eeprom_elf():
    return _image("TM4C_TIMER_EEPROM_ELF", "firmware-build/firmware/timer_eeprom.elf")
