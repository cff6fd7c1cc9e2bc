"""walk(): the name of the pixel walk that snap() uses, and the environment
variable SNAPPHOTO_WALK that forces one this processor runs."""

import os
import platform
import tkinter

import pytest

import snapphoto

# The walks compiled in for this architecture, in the order in which each
# needs more of the processor: the ones a processor runs are the first few.
COMPILED = {"x86_64": ["reference", "ssse3", "avx2", "avx512vbmi"],
            "aarch64": ["reference", "neon"]}.get(platform.machine(), ["reference"])


@pytest.fixture
def best(root, monkeypatch) -> str:
    monkeypatch.delenv("SNAPPHOTO_WALK", raising=False)
    return snapphoto.walk(root)


def test_walk_names_the_best_walk_of_this_processor(root, best) -> None:
    assert best in COMPILED
    assert snapphoto.walk() == best  # tkinter's default root
    assert root.tk.call("snapPhoto::walk") == best


@pytest.mark.parametrize("name", COMPILED)
def test_environment_forces_a_walk_this_processor_runs(root, best, monkeypatch,
                                                        name: str) -> None:
    runs = COMPILED[:COMPILED.index(best) + 1]
    monkeypatch.setenv("SNAPPHOTO_WALK", name)
    assert snapphoto.walk(root) == (name if name in runs else best)
    photo = tkinter.PhotoImage(master=root, width=19, height=7)
    photo.put("#102030", to=(0, 0, 19, 7))
    photo.put("#a0b0c0", to=(3, 2, 11, 5))
    expected = b"".join(
        bytes([0xa0, 0xb0, 0xc0] if 3 <= x < 11 and 2 <= y < 5 else [0x10, 0x20, 0x30])[::-1]
        for y in reversed(range(7)) for x in range(19))
    assert snapphoto.snap(photo, "bgr", reverse=True) == expected


@pytest.mark.parametrize("name", ["", "bogus", "AVX2", "reference "])
def test_environment_naming_no_walk_is_ignored(root, best, monkeypatch, name: str) -> None:
    monkeypatch.setenv("SNAPPHOTO_WALK", name)
    assert snapphoto.walk(root) == best


def test_walk_loads_the_command_in_a_fresh_interpreter(monkeypatch) -> None:
    if not os.environ.get("SNAPPHOTO_LIBRARY"):
        pytest.skip("SNAPPHOTO_LIBRARY names no library under test")
    monkeypatch.setenv("SNAPPHOTO_WALK", "reference")
    fresh = tkinter.Tk()
    try:
        assert not fresh.tk.call("info", "commands", "snapPhoto::walk")
        assert snapphoto.walk(fresh) == "reference"
        assert fresh.tk.call("info", "commands", "snapPhoto::put")
    finally:
        fresh.destroy()
