#!/usr/bin/env python3
"""Extraction benchmark: the host runner (the stub's own code over the host
platform) against Info-ZIP unzip and 7-Zip, on the same archives, in one run.

The data sets are made from fixed seeds, so every run sees the same bytes:
  text    text-like files, deflated by Info-ZIP zip
  stored  incompressible files, stored (zip -0)
  large   the same kind of files, 2 GiB of them, stored: offsets past 2 GiB
  small   many small text-like files in many folders, deflated

Each tool extracts each set into an empty folder, several rounds, the order of
the tools turning from round to round; the output is deleted (and the disk
synced) between runs, outside the timed part. Reported per tool: the median
and best wall time, the median CPU time (user + system), the ratio of the
median against the faster peer's, and the peak resident memory (GNU time,
from getrusage of the child). Every tool's tree is checked against unzip's:
names, kinds, bytes and file times. A floor row per set shows what bounds
the host runner: the archive copied in 32 KiB reads and writes (stored),
or zlib's decoding alone (deflated).

    bench/run.py                 default sizes (256 MiB, 128 MiB, 2 GiB, 20,000 files)
    bench/run.py --quick         a fast look at small sizes
    bench/run.py --help          the sizes, rounds and paths as options

Needs the host build (kestra-host-run, kestra-pack) and the stub from the
win32 build. Writes the table to bench/results.md (or --markdown FILE).
"""
import argparse
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1 << 20
# An even number of seconds: DOS times have two-second steps.
STAMP = 1700000000
SEED = 20260101

GOALS = {"text": 0.8, "stored": 2.0, "large": 2.0, "small": 0.8}
# The encrypted set's password (Info-ZIP unzip reads no AES, so 7-Zip is its
# only peer and its reference).
PASSWORD = "Kestra bench"
FLOOR_COPY = "floor: dd 32K"
FLOOR_INFLATE = "floor: zlib alone"
FLOORS = (FLOOR_COPY, FLOOR_INFLATE)
RSS_GOAL_MIB = 8


# ---- data sets ------------------------------------------------------------

def word_pool(rng, size):
    """About `size` bytes of text-like lines: words of a fixed vocabulary,
    drawn with a skewed frequency as in prose, some numbers and punctuation."""
    letters = "etaoinshrdlcumwfgypbvkjxqz"
    weights = [12, 9, 8, 8, 7, 7, 6, 6, 6, 4, 4, 3, 3, 2, 2, 2, 2, 2, 2, 1.5, 1, 0.8, 0.2, 0.2, 0.1, 0.1]
    vocabulary = []
    for _ in range(6000):
        length = min(2 + int(rng.expovariate(0.3)), 14)
        vocabulary.append("".join(rng.choices(letters, weights, k=length)))
    frequency = [1.0 / (rank + 1) for rank in range(len(vocabulary))]
    words = rng.choices(vocabulary, frequency, k=size // 5)
    lines = []
    i = 0
    while i < len(words):
        n = rng.randint(6, 16)
        line = " ".join(words[i:i + n])
        if rng.random() < 0.2:
            line += " %d" % rng.randint(0, 99999)
        lines.append(line.capitalize() + ("." if rng.random() < 0.7 else ","))
        i += n
    return ("\n".join(lines) + "\n").encode()[:size]


def pool_bytes(rng, pool, size):
    """`size` bytes made of slices of the pool at random places."""
    parts = []
    left = size
    while left > 0:
        n = min(left, rng.randint(4096, 65536))
        start = rng.randrange(0, len(pool) - n)
        parts.append(pool[start:start + n])
        left -= n
    return b"".join(parts)


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (STAMP, STAMP))


def make_text(root, mib, pool, rng):
    total = mib * MIB
    file_size = 4 * MIB
    index = 0
    while total > 0:
        n = min(total, file_size)
        write_file(os.path.join(root, "part%02d" % (index // 16), "text%03d.txt" % index), pool_bytes(rng, pool, n))
        total -= n
        index += 1


def make_stored(root, mib, rng, file_mib=8):
    total = mib * MIB
    index = 0
    while total > 0:
        n = min(total, file_mib * MIB)
        path = os.path.join(root, "data%03d.bin" % index)
        os.makedirs(root, exist_ok=True)
        with open(path, "wb") as f:
            for at in range(0, n, 8 * MIB):
                f.write(rng.randbytes(min(8 * MIB, n - at)))
        os.utime(path, (STAMP, STAMP))
        total -= n
        index += 1


def make_small(root, files, folders, pool, rng):
    for i in range(files):
        size = rng.randint(200, 4000)
        start = rng.randrange(0, len(pool) - size)
        write_file(os.path.join(root, "folder%03d" % (i % folders), "file%05d.txt" % i), pool[start:start + size])


def set_folder_times(root):
    for folder, _, _ in os.walk(root, topdown=False):
        os.utime(folder, (STAMP, STAMP))


def make_sets(work, args):
    """The three archives, made once per set of sizes and kept in `work`."""
    key = "text%d-stored%d-small%dx%d-v2" % (args.text_mib, args.stored_mib, args.small_files, args.folders)
    sets_dir = os.path.join(work, "sets", key)
    names = ["text", "stored", "small"]
    archives = {name: os.path.join(sets_dir, name + ".zip") for name in names + ["encrypted"]}
    # The large set is kept apart and made only when asked for: 2 GiB of
    # source, archive and output each.
    large_dir = os.path.join(work, "sets", "large%d" % args.large_mib)
    archives["large"] = os.path.join(large_dir, "large.zip")
    if "large" in args.sets.split(",") and not os.path.exists(os.path.join(large_dir, "done")):
        shutil.rmtree(large_dir, ignore_errors=True)
        os.makedirs(large_dir)
        print("making the large set in %s ..." % large_dir, flush=True)
        source = os.path.join(large_dir, "large-source")
        make_stored(source, args.large_mib, random.Random(SEED + 4), file_mib=256)
        set_folder_times(source)
        subprocess.run(["zip", "-q", "-r", "-X", "-0", archives["large"], "."], cwd=source,
                       env=dict(os.environ, TZ="UTC"), check=True)
        shutil.rmtree(source)
        open(os.path.join(large_dir, "done"), "w").close()
    if all(os.path.exists(archives[n]) for n in names + ["encrypted"]) and os.path.exists(os.path.join(sets_dir, "done")):
        return archives
    shutil.rmtree(sets_dir, ignore_errors=True)
    os.makedirs(sets_dir)
    print("making the data sets in %s ..." % sets_dir, flush=True)
    pool = word_pool(random.Random(SEED), 8 * MIB)
    makers = {
        "text": (lambda root: make_text(root, args.text_mib, pool, random.Random(SEED + 1)), []),
        "stored": (lambda root: make_stored(root, args.stored_mib, random.Random(SEED + 2)), ["-0"]),
        "small": (lambda root: make_small(root, args.small_files, args.folders, pool, random.Random(SEED + 3)), []),
    }
    env = dict(os.environ, TZ="UTC")
    for name in names:
        make, options = makers[name]
        source = os.path.join(sets_dir, name + "-source")
        make(source)
        set_folder_times(source)
        # -X: no extra fields, so every tool takes the times from the DOS fields.
        subprocess.run(["zip", "-q", "-r", "-X"] + options + [archives[name], "."], cwd=source, env=env, check=True)
        if name == "text":
            # The same files under AES-256, as 7-Zip writes it.
            subprocess.run(["7z", "a", "-tzip", "-mem=AES256", "-p" + PASSWORD, "-bd", archives["encrypted"], "."],
                           cwd=source, env=env, check=True, stdout=subprocess.DEVNULL)
        shutil.rmtree(source)
    open(os.path.join(sets_dir, "done"), "w").close()
    return archives


# ---- running and measuring -------------------------------------------------

def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def tool_commands(args, name):
    if name == "encrypted":
        return {
            "7z": lambda archive, package, out: ["7z", "x", "-y", "-bd", "-p" + PASSWORD, "-o" + out, archive],
            "host runner": lambda archive, package, out: [args.runner, "--quiet", "--password", PASSWORD, package,
                                                          "-auto", windows_path(out)],
        }
    commands = {
        "unzip": lambda archive, package, out: ["unzip", "-q", "-o", archive, "-d", out],
        "7z": lambda archive, package, out: ["7z", "x", "-y", "-bd", "-o" + out, archive],
        "host runner": lambda archive, package, out: [args.runner, "--quiet", package, "-auto", windows_path(out)],
    }
    # A floor under the host runner, for what bounds it: for stored data the
    # archive copied in the stub's 32 KiB reads and writes; for deflated
    # data zlib's decoding alone (inflateBack from memory, output dropped).
    if name in ("stored", "large"):
        commands[FLOOR_COPY] = lambda archive, package, out: [
            "sh", "-c", 'mkdir -p "$2" && exec dd if="$1" of="$2/copy" bs=32768 status=none', "dd", archive, out]
    else:
        commands[FLOOR_INFLATE] = lambda archive, package, out: [args.inflate_alone, archive]
    return commands


def run_once(command, work):
    """Wall seconds, CPU seconds and peak RSS (KiB) of one run of command.
    GNU time measures the child: a child forked from this interpreter would
    count the interpreter's own pages as its peak."""
    env = dict(os.environ, TZ="UTC")
    measures = os.path.join(work, "time.txt")
    start = time.perf_counter()
    run = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", measures] + command, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, env=env)
    wall = time.perf_counter() - start
    if run.returncode != 0:
        raise SystemExit("%s failed with %d: %s" % (" ".join(command), run.returncode,
                                                    run.stderr.decode(errors="replace")))
    with open(measures) as f:
        user, system, rss = f.read().split()[-3:]
    return wall, float(user) + float(system), int(rss)


def tree_of(root):
    tree = {}
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            tree[os.path.relpath(os.path.join(folder, d), root)] = ("folder",)
        for f in files:
            path = os.path.join(folder, f)
            digest = hashlib.sha1()
            with open(path, "rb") as stream:
                while chunk := stream.read(MIB):
                    digest.update(chunk)
            tree[os.path.relpath(path, root)] = ("file", digest.hexdigest(), int(os.stat(path).st_mtime))
    return tree


def compare_trees(mine, reference):
    """'same' or a short description of the first differences."""
    if mine == reference:
        return "same"
    missing = sorted(set(reference) - set(mine))
    extra = sorted(set(mine) - set(reference))
    differing = sorted(n for n in set(mine) & set(reference) if mine[n] != reference[n])
    parts = []
    if missing:
        parts.append("%d missing (%s)" % (len(missing), missing[0]))
    if extra:
        parts.append("%d extra (%s)" % (len(extra), extra[0]))
    if differing:
        parts.append("%d differ (%s)" % (len(differing), differing[0]))
    return "; ".join(parts)


def remove(path):
    shutil.rmtree(path, ignore_errors=True)
    os.sync()


def bench_set(name, archive, package, args, work):
    commands = tool_commands(args, name)
    tools = list(commands)
    out = os.path.join(work, "out")
    remove(out)

    # A first, untimed run of each tool warms the caches and gives the trees.
    checks = {}
    reference = None
    first = "unzip" if "unzip" in tools else "7z"
    for tool in tools:
        run_once(commands[tool](archive, package, out), work)
        tree = tree_of(out)
        if tool == first:
            reference = tree
        checks[tool] = tree
        remove(out)
    for tool in tools:
        if tool in FLOORS:
            checks[tool] = "-"
        else:
            checks[tool] = compare_trees(checks[tool], reference) if tool != first else "reference"

    samples = {tool: [] for tool in tools}
    for round_index in range(args.rounds):
        order = tools[round_index % len(tools):] + tools[:round_index % len(tools)]
        for tool in order:
            samples[tool].append(run_once(commands[tool](archive, package, out), work))
            remove(out)
        print("  %s: round %d of %d" % (name, round_index + 1, args.rounds), flush=True)

    rows = {}
    for tool in tools:
        walls = [s[0] for s in samples[tool]]
        cpus = [s[1] for s in samples[tool]]
        rows[tool] = {
            "median": statistics.median(walls),
            "best": min(walls),
            "cpu": statistics.median(cpus),
            "rss": max(s[2] for s in samples[tool]) / 1024.0,
            "tree": checks[tool],
        }
    peers = [tool for tool in ("unzip", "7z") if tool in rows]
    best_peer = min(rows[tool]["median"] for tool in peers)
    best_peer_cpu = min(rows[tool]["cpu"] for tool in peers)
    for tool in tools:
        rows[tool]["ratio"] = rows[tool]["median"] / best_peer
        rows[tool]["cpu_ratio"] = rows[tool]["cpu"] / best_peer_cpu
    return rows


# ---- report ----------------------------------------------------------------

def describe_sets(args, archives):
    return {
        "text": "%d MiB text-like, deflated (%.0f MiB archive)" % (args.text_mib, os.path.getsize(archives["text"]) / MIB),
        "stored": "%d MiB incompressible, stored" % args.stored_mib,
        "large": "%d MiB incompressible in files of 256 MiB, stored" % args.large_mib,
        "small": "%d small files in %d folders, deflated (%.0f MiB archive)"
                 % (args.small_files, args.folders, os.path.getsize(archives["small"]) / MIB),
        "encrypted": "the text set under AES-256, written by 7-Zip (%.0f MiB archive)"
                     % (os.path.getsize(archives["encrypted"]) / MIB),
    }


def load_average():
    return "%.2f %.2f %.2f" % os.getloadavg()


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def commit():
    try:
        return subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def make_report(results, descriptions, args, context):
    lines = []
    lines.append("# Extraction benchmark")
    lines.append("")
    lines.append("Made by `bench/run.py%s` on %s (commit %s)." % (" --quick" if args.quick else "", context["date"],
                                                                  context["commit"]))
    lines.append("%s, %d cores; load average before %s, after %s. %d timed rounds per tool and set, "
                 "after one untimed run; output deleted and synced between runs." %
                 (context["cpu"], os.cpu_count(), context["load_before"], context["load_after"], args.rounds))
    lines.append("Stub: %s bytes." % context["stub_size"])
    lines.append("")
    lines.append("Times are medians in seconds (wall clock; CPU = user + system). The ratio is the median wall "
                 "time over the faster peer's (unzip or 7z); CPU ratio likewise. Peak RSS from GNU time "
                 "(getrusage of the child). "
                 "Tree: the extracted tree against unzip's (names, bytes, file times). "
                 "The floor rows bound the host runner from below: *dd 32K* copies the archive in 32 KiB "
                 "reads and writes, the stub's own unit of I/O; *zlib alone* inflates every entry from memory "
                 "with zlib's inflateBack and drops the output (`kestra-inflate-alone`).")
    lines.append("")
    lines.append("| Set | Tool | Median s | Best s | CPU s | Ratio | CPU ratio | Peak RSS MiB | Tree |")
    lines.append("|---|---|---:|---:|---:|---:|---:|---:|---|")
    for name, rows in results.items():
        for tool, r in rows.items():
            lines.append("| %s | %s | %.3f | %.3f | %.3f | %.2f | %.2f | %.1f | %s |" %
                         (name, tool, r["median"], r["best"], r["cpu"], r["ratio"], r["cpu_ratio"], r["rss"],
                          r["tree"]))
    lines.append("")
    lines.append("Sets: " + "; ".join("**%s**: %s" % (n, d) for n, d in descriptions.items()) + ".")
    lines.append("")
    lines.append("## Goals for the host runner")
    lines.append("")
    lines.append("| Goal | Measured | Met |")
    lines.append("|---|---:|---|")
    for name, rows in results.items():
        if name not in GOALS:
            continue  # measured and reported, with no goal set
        r = rows["host runner"]
        lines.append("| %s: ratio at most %.1f | %.2f | %s |" % (name, GOALS[name], r["ratio"],
                                                             "yes" if r["ratio"] <= GOALS[name] else "no"))
    peak = max(rows["host runner"]["rss"] for rows in results.values())
    lines.append("| peak RSS at most %d MiB, on every set | %.1f MiB | %s |" %
                 (RSS_GOAL_MIB, peak, "yes" if peak <= RSS_GOAL_MIB else "no"))
    trees = all(r["tree"] in ("same", "reference", "-") for rows in results.values() for r in rows.values())
    lines.append("| every tree equal to the reference's (unzip's; 7-Zip's for AES) | %s | %s |" % ("all equal" if trees else "differences",
                                                              "yes" if trees else "no"))
    return "\n".join(lines) + "\n"


def print_table(results):
    print()
    print("%-7s %-17s %9s %9s %9s %7s %7s %9s  %s" %
          ("set", "tool", "median s", "best s", "CPU s", "ratio", "CPU r.", "RSS MiB", "tree"))
    for name, rows in results.items():
        for tool, r in rows.items():
            print("%-7s %-17s %9.3f %9.3f %9.3f %7.2f %7.2f %9.1f  %s" %
                  (name, tool, r["median"], r["best"], r["cpu"], r["ratio"], r["cpu_ratio"], r["rss"], r["tree"]))
    print()


# The heading under which earlier measurements are kept.
EARLIER = "# Earlier measurements"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true",
                        help="small sets and 3 rounds: 16 MiB, 16 MiB, 64 MiB, 2000 files")
    parser.add_argument("--text-mib", type=int, default=256)
    parser.add_argument("--stored-mib", type=int, default=128)
    parser.add_argument("--large-mib", type=int, default=2048)
    parser.add_argument("--small-files", type=int, default=20000)
    parser.add_argument("--folders", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sets", default="text,stored,large,small,encrypted",
                        help="comma-separated subset of text,stored,large,small,encrypted")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench"),
                        help="where the data sets are kept and the tools extract (default build/bench)")
    parser.add_argument("--markdown", default=None, help="the Markdown file to write (default bench/results.md, "
                        "bench/results-quick.md with --quick)")
    parser.add_argument("--stub", default=os.path.join(ROOT, "build", "win32", "kestra-sfx.exe"))
    parser.add_argument("--host-build", default=os.path.join(ROOT, "build", "host"))
    args = parser.parse_args()
    if args.quick:
        args.text_mib, args.stored_mib, args.large_mib, args.small_files, args.folders = 16, 16, 64, 2000, 20
        args.rounds = min(args.rounds, 3)
    if args.markdown is None:
        args.markdown = os.path.join(ROOT, "bench", "results-quick.md" if args.quick else "results.md")
    args.runner = os.path.join(args.host_build, "kestra-host-run")
    args.inflate_alone = os.path.join(args.host_build, "kestra-inflate-alone")
    pack = os.path.join(args.host_build, "builder", "kestra-pack")
    for path in (args.runner, args.inflate_alone, pack, args.stub):
        if not os.path.exists(path):
            raise SystemExit("missing %s: build the host and win32 presets first" % path)
    for tool in ("zip", "unzip", "7z", "/usr/bin/time"):
        if not shutil.which(tool):
            raise SystemExit("missing %s (scripts/setup.sh installs it)" % tool)

    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    context = {"load_before": load_average(), "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
               "commit": commit(), "cpu": cpu_model(), "stub_size": "{:,}".format(os.path.getsize(args.stub))}
    archives = make_sets(work, args)
    descriptions = describe_sets(args, archives)
    wanted = [s for s in ("text", "stored", "large", "small", "encrypted") if s in args.sets.split(",")]

    results = {}
    for name in wanted:
        package = os.path.join(work, name + ".exe")
        subprocess.run([pack, "build", "--stub", args.stub, "--zip", archives[name], "-o", package],
                       check=True, stdout=subprocess.DEVNULL)
        print("%s: %s" % (name, descriptions[name]), flush=True)
        results[name] = bench_set(name, archives[name], package, args, work)
        os.remove(package)
    context["load_after"] = load_average()

    print_table(results)
    report = make_report(results, {n: descriptions[n] for n in wanted}, args, context)
    # Measurements kept by hand below EARLIER survive a new run.
    kept = ""
    if os.path.exists(args.markdown):
        with open(args.markdown) as f:
            old = f.read()
        at = old.find(EARLIER)
        if at >= 0:
            kept = "\n" + old[at:]
    with open(args.markdown, "w") as f:
        f.write(report + kept)
    print("load average before %s, after %s; written to %s" % (context["load_before"], context["load_after"],
                                                                os.path.relpath(args.markdown)))


if __name__ == "__main__":
    sys.exit(main())
