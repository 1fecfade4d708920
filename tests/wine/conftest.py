"""The fixtures of the Wine tests: the built stub, and one Wine session
(prefix, server, display) for the tests of each file."""
import pytest

import wine_harness as wh


@pytest.fixture(scope="module")
def stub():
    """The stub and the helpers of the win32 build: a missing one is an
    error, not a reason to skip."""
    missing = wh.stub_missing()
    if missing:
        pytest.fail(missing)
    return wh.STUB


@pytest.fixture(scope="module")
def wine(stub):
    """Skips the file's tests, with the reason, where Wine cannot run 32-bit
    programs; else starts one session for them and stops it after the last,
    with nothing it started left running."""
    ok, why = wh.can_run_32bit_windows_programs()
    if not ok:
        pytest.skip(why)
    wh.ensure_prefix()
    yield
    wh.stop()
    left = wh.leftovers()
    assert not left, "still running after the tests: " + "; ".join("%d %s" % p for p in left)
