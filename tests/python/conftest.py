"""Fixtures of the Python package's tests."""

import os

import pytest


@pytest.fixture
def conf(tmp_path):
    """The path of a parameter file that does not exist yet, in a fresh directory."""
    return str(tmp_path / "device.conf")


def write(path, text):
    """Replaces @path with @text (set-up only, not under test)."""
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


def read(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


def mode_of(path):
    return os.stat(path).st_mode & 0o7777
