"""Packages signed after they were built, with osslsigncode and a certificate
made for the test: the default self-check leaves out the headers that
signing changes, so a signed package still unzips; a package whose check
covers the whole stub is refused once signed."""
import filecmp
import os
import shutil
import subprocess

import pytest

import wine_harness as wh

HEADER_CORRUPT = "Kestra Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"


def same_tree(a, b):
    """Names, bytes and modification times (to the second) alike."""
    compared = filecmp.dircmp(a, b)
    if compared.left_only or compared.right_only or compared.funny_files:
        return False
    for name in compared.common_files:
        x, y = os.path.join(a, name), os.path.join(b, name)
        if not filecmp.cmp(x, y, shallow=False) or int(os.stat(x).st_mtime) != int(os.stat(y).st_mtime):
            return False
    return all(same_tree(os.path.join(a, d), os.path.join(b, d)) for d in compared.common_dirs)


pytestmark = [pytest.mark.skipif(not (shutil.which("osslsigncode") and shutil.which("openssl")),
                                 reason="osslsigncode or openssl is missing"),
              pytest.mark.usefixtures("wine")]


class TestSignedPackage(wh.WineTest):
    def signed_package(self, *options):
        src = self.path("src")
        os.makedirs(os.path.join(src, "docs"), exist_ok=True)
        with open(os.path.join(src, "readme.txt"), "w") as f:
            f.write("Kestra signed sample\n" * 200)
        with open(os.path.join(src, "docs", "notes.txt"), "w") as f:
            f.write("notes\n")
        exe = wh.pack(self.path("setup.exe"), "--from", src, *options)
        key, cert, signed = self.path("key.pem"), self.path("cert.pem"), self.path("signed.exe")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=Kestra test signer"], check=True, capture_output=True)
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", exe, "-out", signed],
                       check=True, capture_output=True)
        assert os.path.getsize(signed) > os.path.getsize(exe)
        return src, signed

    def test_a_signed_package_with_the_default_check_unzips(self):
        src, signed = self.signed_package()
        assert subprocess.run([wh.PACK, "inspect", signed], capture_output=True).returncode == 0
        out = self.path("out")
        run = wh.run(signed, ["-auto", wh.windows_path(out)])
        assert run.boxes == [], run.stderr[-2000:]
        assert run.code == 0
        assert same_tree(src, out)

    def test_a_signed_package_checked_whole_is_refused(self):
        _, signed = self.signed_package("--stub-crc", "whole")
        out = self.path("out")
        run = wh.run(signed, ["-auto", wh.windows_path(out)])
        assert run.boxes == [HEADER_CORRUPT], run.stderr[-2000:]
        assert run.code == 2
        assert not os.path.exists(out)
