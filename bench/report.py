#!/usr/bin/python3
"""Helpers for bench/run.sh.

  report.py envfile LINES PATH   writes a .env file of LINES lines with
                                 distinct keys, in the forms real files use
  report.py table RESULTS_DIR    prints the table of figures from the raw
                                 results run.sh left in RESULTS_DIR

Every figure is a ratio of two medians measured in the same run. The spread
is the interquartile range (first to third quartile) of the runs.
"""

import json
import os
import statistics
import sys

MIB = 1 << 20


def quartiles(values):
    values = sorted(values)
    if len(values) < 2:
        return values[0], values[0], values[0]
    q1, median, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q1, median, q3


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
    q1, median, q3 = quartiles(values)
    return f"{fmt(median)} [{fmt(q1)}..{fmt(q3)}]"


class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, case, measured, baseline, ratio, goal, verdict):
        self.rows.append((figure, case, measured, baseline, ratio, goal, verdict))

    def print(self):
        head = ("figure", "case", "measured: median [q1..q3]", "against: median [q1..q3]", "ratio", "goal", "")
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
    startup = hyperfine(path("startup.json"))
    own, true = startup["wendrake --version"], startup["/bin/true"]
    ratio = median(own) / median(true)
    t.add("start-up", "wendrake --version", with_spread(own), "/bin/true " + with_spread(true),
          f"{ratio:.2f}x", "<= 1.5x", verdict(ratio <= 1.5))

    # Capture, and time per byte: the time above a run without output.
    sizes = sorted(int(n[len("capture_"):-len(".json")]) for n in os.listdir(results)
                   if n.startswith("capture_"))
    zero = median(hyperfine(path("capture_0.json"))["wendrake"]) if 0 in sizes else 0.0
    whole = {}
    for mib in sizes:
        runs = hyperfine(path(f"capture_{mib}.json"))
        own, cat = runs["wendrake"], runs["tool | cat"]
        ratio = median(own) / median(cat)
        if mib >= 256:
            t.add("capture", f"{mib} MiB of output", with_spread(own), "tool | cat " + with_spread(cat),
                  f"{ratio:.2f}x", "<= 1.0x", verdict(ratio <= 1.0))
        whole[mib] = own

    # Peak memory against the output size.
    for mib in sizes:
        name = path(f"memory_{mib}.txt")
        if not os.path.exists(name):
            continue
        with open(name) as f:
            peaks = [int(line) / 1024 for line in f if line.strip()]
        limit = 1.05 * mib + 8
        worst = max(peaks)
        t.add("memory", f"peak RSS, {mib} MiB of output",
              f"{worst:.0f} MiB [{min(peaks):.0f}..{worst:.0f}]", f"limit 1.05 x N + 8 MiB = {limit:.0f} MiB",
              f"{worst / limit:.2f}", "<= 1.00", verdict(worst <= limit))

    # Scaling with the output size.
    ns = lambda v: f"{v * 1e9:.3f} ns"
    per_byte = {mib: [(s - zero) / (mib * MIB) for s in runs] for mib, runs in whole.items() if mib > 0}
    if len(per_byte) >= 2:
        for mib, values in sorted(per_byte.items()):
            t.add("scaling", f"time per byte, {mib} MiB", with_spread(values, ns),
                  f"whole run {fmt_time(median(whole[mib]))}", "", "", "")
        medians = [median(v) for v in per_byte.values()]
        flat = max(medians) / min(medians)
        t.add("scaling", "per byte, slowest / fastest size", "", f"zero point {fmt_time(zero)}", f"{flat:.2f}x",
              "<= 1.2x", verdict(flat <= 1.2))

    # Scaling with the .env size: the time above a run without .env, per line.
    zero = median(startup["wendrake --version"])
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

    parse = gbench(path("envparse.json"))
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
