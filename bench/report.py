#!/usr/bin/python3
"""Helpers for bench/run.sh.

  report.py envfile LINES PATH   writes a .env file of LINES lines with
                                 distinct keys, in the forms real files use
  report.py table RESULTS_DIR    prints the table of figures from the raw
                                 results run.sh left in RESULTS_DIR

Every figure is a ratio of two medians measured in the same run. The spread
beside each time is the fastest to the slowest of its runs.
"""

import json
import os
import statistics
import sys

MIB = 1 << 20


def hyperfine(path):
    """Command name -> list of run times in seconds."""
    with open(path) as f:
        data = json.load(f)
    return {r["command"]: r["times"] for r in data["results"]}


def gbench(path):
    """Benchmark name -> list of per-repetition real times in nanoseconds."""
    with open(path) as f:
        data = json.load(f)
    runs = {}
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        runs.setdefault(b["run_name"], []).append(b["real_time"] * scale[b["time_unit"]])
    return runs


def fmt_time(seconds):
    if seconds >= 1:
        return f"{seconds:.3f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.2f} ms"
    return f"{seconds * 1e6:.1f} us"


def with_spread(values, fmt=fmt_time):
    return f"{fmt(statistics.median(values))} [{fmt(min(values))}..{fmt(max(values))}]"


class Table:
    HEAD = ("figure", "case", "measured: median [min..max]", "against: median [min..max]", "ratio", "goal", "")

    def __init__(self, head=HEAD):
        self.head = head
        self.rows = []

    def add(self, *row):
        self.rows.append(row)

    def print(self):
        head = self.head
        widths = [max(len(str(r[i])) for r in [head] + self.rows) for i in range(len(head))]
        for row in [head, tuple("-" * w for w in widths)] + self.rows:
            print("  ".join(str(cell).ljust(w) for cell, w in zip(row, widths)).rstrip())


def verdict(ok):
    return "meets" if ok else "MISSES"


def median(values):
    return statistics.median(values)


def table(results):
    t = Table()
    path = lambda name: os.path.join(results, name)

    # Start-up.
    startup = hyperfine(path("startup.json")) if os.path.exists(path("startup.json")) else None
    if startup:
        own, true = startup["wendrake --version"], startup["/bin/true"]
        ratio = median(own) / median(true)
        t.add("start-up", "wendrake --version", with_spread(own), "/bin/true " + with_spread(true),
              f"{ratio:.2f}x", "<= 1.5x", verdict(ratio <= 1.5))

    # Capture: wendrake, the floor and tool | cat, as ratios against tool | cat.
    capture = Table(("capture", "wendrake: median [min..max]", "floor: median [min..max]",
                     "tool | cat: median [min..max]", "wendrake/cat", "floor/cat", "wendrake/floor",
                     "<= 1.0x cat", "~ floor"))
    cases = []
    for n in os.listdir(results):
        if n.startswith("capture_") and n.endswith(".json"):
            chunk, mib, state = n[len("capture_"):-len(".json")].split("_")
            cases.append((int(mib), -int(chunk), state, n))
    for mib, chunk, state, n in sorted(cases, key=lambda c: (c[0], c[2] == "cold", c[1])):
        runs = hyperfine(path(n))
        own, cat, floor = runs["wendrake"], runs["tool | cat"], runs["floor"]
        size = f"{mib // 1024} GiB" if mib >= 1024 else f"{mib} MiB"
        writes = -chunk
        writes = f"{writes // MIB} MiB" if writes >= MIB else f"{writes // 1024} KiB" if writes >= 1024 else f"{writes} B"
        capture.add(f"{size}, {writes} writes, {state}", with_spread(own), with_spread(floor), with_spread(cat),
                    f"{median(own) / median(cat):.2f}x", f"{median(floor) / median(cat):.2f}x",
                    f"{median(own) / median(floor):.2f}x", verdict(median(own) <= median(cat)),
                    # Within noise: the runs of the two overlap.
                    "meets" if min(own) <= max(floor) else "above")

    # Scaling with the output size at 8 KiB writes: the time above a run
    # without output, per byte.
    whole = {}
    if os.path.exists(path("scaling_0.json")):
        zero = median(hyperfine(path("scaling_0.json"))["wendrake"])
        for mib, name in [(64, "scaling_64.json"), (256, "capture_8192_256_warm.json"),
                          (1024, "capture_8192_1024_warm.json")]:
            if os.path.exists(path(name)):
                whole[mib] = hyperfine(path(name))["wendrake"]

    # Peak memory against the output size.
    for mib in (256, 1024):
        name = path(f"memory_{mib}.txt")
        if not os.path.exists(name):
            continue
        with open(name) as f:
            peaks = [int(line) / 1024 for line in f if line.strip()]
        # The helpers keep up to 16 MiB populated ahead of the reads.
        limit = 1.05 * mib + 8 + 16
        worst = max(peaks)
        t.add("memory", f"peak RSS, {mib} MiB of output",
              f"{worst:.0f} MiB [{min(peaks):.0f}..{worst:.0f}]",
              f"limit 1.05 x N + 8 MiB + 16 MiB lead = {limit:.0f} MiB",
              f"{worst / limit:.2f}", "<= 1.00", verdict(worst <= limit))

    # Scaling with the output size.
    ns = lambda v: f"{v * 1e9:.3f} ns"
    per_byte = {mib: [(s - zero) / (mib * MIB) for s in runs] for mib, runs in whole.items() if mib > 0}
    if len(per_byte) >= 2:
        for mib, values in sorted(per_byte.items()):
            t.add("scaling", f"time per byte, {mib} MiB, 8 KiB writes", with_spread(values, ns),
                  f"whole run {fmt_time(median(whole[mib]))}", "", "", "")
        medians = [median(v) for v in per_byte.values()]
        flat = max(medians) / min(medians)
        t.add("scaling", "per byte, slowest / fastest size", "", f"zero point {fmt_time(zero)}", f"{flat:.2f}x",
              "<= 1.2x", verdict(flat <= 1.2))

    # Scaling with the .env size: the time above a run without .env, per line.
    zero = median(startup["wendrake --version"]) if startup else 0.0
    counts = sorted(int(n[len("envlines_"):-len(".json")]) for n in os.listdir(results)
                    if n.startswith("envlines_") and n.endswith(".json"))
    per_line = {}
    us = lambda v: f"{v * 1e6:.3f} us"
    for lines in counts:
        runs = list(hyperfine(path(f"envlines_{lines}.json")).values())[0]
        per_line[lines] = [(s - zero) / lines for s in runs]
        t.add("scaling", f"time per .env line, {lines} lines", with_spread(per_line[lines], us),
              f"whole run {fmt_time(median(runs))}", "", "", "")
    for lines in sorted(int(n[len("envlines_"):-len(".timeout")]) for n in os.listdir(results)
                        if n.startswith("envlines_") and n.endswith(".timeout")):
        with open(path(f"envlines_{lines}.timeout")) as f:
            limit = f.read().strip()
        t.add("scaling", f"time per .env line, {lines} lines", f"did not finish in {limit} s", "", "", "", "MISSES")
    if len(per_line) >= 2:
        medians = {n: median(v) for n, v in per_line.items()}
        flat = max(medians.values()) / min(medians.values())
        t.add("scaling", "per .env line, slowest / fastest size", "", f"zero point {fmt_time(zero)}",
              f"{flat:.2f}x", "<= 1.2x",
              verdict(flat <= 1.2))

    # One hostile .env line against a plain one: the whole program, and the
    # parser alone.
    hostile = sorted(n[len("hostile_"):-len(".json")] for n in os.listdir(results) if n.startswith("hostile_"))
    if "plain" in hostile:
        plain = list(hyperfine(path("hostile_plain.json")).values())[0]
        for kind in hostile:
            if kind == "plain":
                continue
            runs = list(hyperfine(path(f"hostile_{kind}.json")).values())[0]
            ratio = median(runs) / median(plain)
            t.add("hostile line", f"wendrake --version, .env: {kind}", with_spread(runs),
                  "plain line " + with_spread(plain), f"{ratio:.2f}x", "<= 3x", verdict(ratio <= 3))

    parse = gbench(path("envparse.json")) if os.path.exists(path("envparse.json")) else {}
    if "line/plain" in parse:
        plain = [v / 1e9 for v in parse["line/plain"]]
        for name, runs in sorted(parse.items()):
            if not name.startswith("line/") or name == "line/plain":
                continue
            runs = [v / 1e9 for v in runs]
            ratio = median(runs) / median(plain)
            t.add("hostile line", f"parseEnvText alone: {name[5:]}", with_spread(runs),
                  "plain line " + with_spread(plain), f"{ratio:.1f}x", "(printed)", "")

    # Parsing throughput against wc -l on the same file.
    if "file/parse" in parse and os.path.exists(path("wc.json")):
        runs = [v / 1e9 for v in parse["file/parse"]]
        wc = list(hyperfine(path("wc.json")).values())[0]
        with open(path("envfile.size")) as f:
            size = int(f.read())
        rate = size / median(runs) / MIB
        t.add("throughput", f"parseEnvText, {size / MIB:.0f} MiB file ({rate:.0f} MiB/s)", with_spread(runs),
              "wc -l " + with_spread(wc), f"{median(runs) / median(wc):.1f}x", "(printed)", "")

    t.print()
    if capture.rows:
        print()
        capture.print()


def envfile(lines, path):
    # Distinct keys, so every line adds a variable; the forms of real files.
    forms = [
        "KEY_{i:07d}=plain value {i}\n",
        'export KEY_{i:07d}="quoted ${{KEY_0000000}} and \\n escape"\n',
        "KEY_{i:07d}='single # not a comment'\n",
        "KEY_{i:07d}=value # a comment\n",
        "KEY_{i:07d}: colon form\n",
    ]
    with open(path, "w") as f:
        for i in range(lines):
            f.write(forms[i % len(forms)].format(i=i))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "envfile":
        envfile(int(sys.argv[2]), sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "table":
        table(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
