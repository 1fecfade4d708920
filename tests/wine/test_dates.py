"""File and folder times under the real stub, in time zones with daylight
saving: a DOS time is local time of its own date, as Info-ZIP unzip takes it
under the same TZ; the UTC times of the NTFS and extended timestamp fields
are exact whatever the zone; a folder entry keeps its own time."""
import calendar
import os
import struct
import subprocess
import zipfile

import pytest

import wine_harness as wh

# 2023-06-01 03:04:05.5 UTC, written where it was 12:04 (Tokyo): the DOS
# time says 12:04:04, the UTC fields say what happened.
MADE = calendar.timegm((2023, 6, 1, 3, 4, 5))
TOKYO_DOS = (2023, 6, 1, 12, 4, 4)


def ntfs_field(unix_time, fraction_ticks=0):
    ticks = (unix_time + 11644473600) * 10000000 + fraction_ticks
    times = struct.pack("<QQQ", ticks, ticks, ticks)
    return struct.pack("<HHIHH", 0x000A, 32, 0, 1, 24) + times


def timestamp_field(unix_time):
    return struct.pack("<HHBi", 0x5455, 5, 1, unix_time)


def make_archive(path):
    def add(z, name, date_time, data=b"", extra=b""):
        info = zipfile.ZipInfo(name, date_time)
        info.extra = extra
        info.external_attr = (0o40755 << 16) | 0x10 if name.endswith("/") else 0o644 << 16
        z.writestr(info, data)

    with zipfile.ZipFile(path, "w") as z:
        add(z, "docs/", (2024, 7, 1, 8, 0, 0))
        add(z, "docs/winter.txt", (2024, 1, 15, 12, 30, 0), b"January\n")
        add(z, "docs/summer.txt", (2024, 7, 15, 12, 30, 0), b"July\n")
        add(z, "ntfs.txt", TOKYO_DOS, b"NTFS field\n", ntfs_field(MADE, 5000000))
        add(z, "timestamp.txt", TOKYO_DOS, b"extended timestamp\n", timestamp_field(MADE))
        add(z, "both.txt", TOKYO_DOS, b"both\n", timestamp_field(MADE + 3600) + ntfs_field(MADE))


def times(root):
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = os.stat(path).st_mtime_ns
    return found


pytestmark = pytest.mark.usefixtures("wine")


class TestDates(wh.WineTest):
    def setup_method(self):
        super().setup_method()
        self.saved_tz = os.environ.get("TZ")

    def teardown_method(self):
        if self.saved_tz is None:
            os.environ.pop("TZ", None)
        else:
            os.environ["TZ"] = self.saved_tz
        super().teardown_method()

    @pytest.mark.parametrize("zone", ["Europe/Berlin", "Australia/Sydney"])
    def test_times_under_zones_with_daylight_saving(self, zone):
        archive = self.path("dates.zip")
        make_archive(archive)
        package = self.path("dates.exe")
        wh.pack(package, "--zip", archive)
        os.environ["TZ"] = zone
        reference = self.path("unzip-" + zone.replace("/", "-"))
        subprocess.run(["unzip", "-q", archive, "-d", reference], check=True, env=dict(os.environ))
        out = self.path("out-" + zone.replace("/", "-"))
        run = wh.run(package, ["-auto", wh.windows_path(out)])
        assert run.code == 0, (run.boxes, run.stderr[-3000:])
        ours, theirs = times(out), times(reference)
        assert sorted(ours) == sorted(theirs)
        # DOS times, files and the folder: what unzip gives in the same zone.
        for name in ("docs", os.path.join("docs", "winter.txt"), os.path.join("docs", "summer.txt")):
            assert ours[name] == theirs[name], name
        # UTC fields: exact, the NTFS field's fraction of a second included.
        assert ours["ntfs.txt"] == MADE * 10**9 + 500000000
        assert ours["timestamp.txt"] == MADE * 10**9
        assert ours["both.txt"] == MADE * 10**9
