#!/usr/bin/env bash
# Installs what the project needs on a Debian machine, when it is missing,
# and makes sure 32-bit Windows programs can run under Wine.
set -euo pipefail

# The archive URI of the first configured apt source (one-line or deb822
# format) whose suites include bookworm.
debian_archive_uri() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -r "$f" ] || continue
        sed -E 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }'
    done | head -n 1 | grep . && return 0
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -r "$f" ] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
             { uri = ""; ok = 0
               for (i = 1; i <= NF; i++) {
                   if ($i ~ /^URIs:/) { split($i, w, /[ \t]+/); uri = w[2] }
                   if ($i ~ /^Suites:/ && $i ~ /[ \t]bookworm([ \t]|$)/) ok = 1
               }
               if (ok && uri != "") { print uri; exit } }' "$f"
    done | head -n 1
}

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

packages=(cmake make ninja-build g++ zlib1g-dev googletest libgtest-dev g++-mingw-w64-i686 libz-mingw-w64-dev
          wine wine32:i386 wine64 xvfb xdotool x11-utils zip unzip p7zip-full imagemagick python3 python3-pytest
          osslsigncode openssl libssl-dev libgnutls30:i386 python3-cryptography time clang libclang-rt-14-dev
          locales)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
    fi
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A Japanese locale gives Wine programs the ANSI code page 932, under which
# the stub uses its Asian dialog font (the Wine dialog layout test).
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
    $SUDO localedef -i ja_JP -f UTF-8 ja_JP.UTF-8 || echo "warning: no ja_JP.UTF-8 locale; the Asian-font case is skipped" >&2
fi
# German, Simplified Chinese and Dutch (a language the stub has no
# translation for) for the Wine tests of the user's language.
for lang in de_DE zh_CN nl_NL; do
    if ! locale -a 2>/dev/null | grep -qix "$lang.utf8"; then
        $SUDO localedef -i $lang -f UTF-8 $lang.UTF-8 || echo "warning: no $lang.UTF-8 locale; its language tests are skipped" >&2
    fi
done

# Wine's 32-bit loader is itself a 32-bit Linux program. Some kernels do not
# run those; there it runs through qemu's user-mode emulator, registered for
# i386 programs. Wine needs qemu 8 or later (MAP_FIXED_NOREPLACE), which
# Debian 12 has in its backports.
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    qemu_major=$(qemu-i386-static --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\).*/\1/p' || true)
    if [ -z "$qemu_major" ] || [ "$qemu_major" -lt 8 ]; then
        . /etc/os-release
        if [ "${VERSION_CODENAME:-}" = bookworm ]; then
            # Backports come from the same archive that already serves bookworm here.
            mirror=$(debian_archive_uri)
            if [ -z "$mirror" ]; then
                echo "error: no configured apt source serves bookworm; cannot add its backports" >&2
                exit 1
            fi
            echo "deb $mirror bookworm-backports main" |
                $SUDO tee /etc/apt/sources.list.d/bookworm-backports.list >/dev/null
            $SUDO apt-get update -q
            DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q -t bookworm-backports qemu-user-static
        else
            DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q qemu-user-static
        fi
    fi
    binfmt=/proc/sys/fs/binfmt_misc
    [ -e "$binfmt/register" ] || $SUDO mount -t binfmt_misc binfmt_misc "$binfmt"
    if [ ! -e "$binfmt/qemu-i386" ]; then
        printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' |
            $SUDO tee "$binfmt/register" >/dev/null
    fi
    /lib/ld-linux.so.2 --version >/dev/null 2>&1 || echo "warning: 32-bit programs still do not run; the Wine tests will be skipped" >&2
fi
