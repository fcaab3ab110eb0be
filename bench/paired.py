#!/usr/bin/env python3
"""Times whole commands in paired rounds: each round runs every command once,
in turn (the order rotates from round to round), so that a machine whose
speed drifts slows every command of a round alike. For each command it
prints the median wall time and the median, over the rounds, of its time
divided by each baseline's time in the same round.

    paired.py --rounds N --baseline 'ss -ltun' [--baseline ...] \
              --command 'LABEL=COMMAND' [--command ...]

A command is split as a shell splits words (no shell runs it); its output
goes to /dev/null. A baseline is also a command. The table is Markdown.
"""
import argparse
import shlex
import statistics
import subprocess
import sys
import time


def run(argv):
    start = time.perf_counter()
    completed = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    return elapsed, completed.returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--warmup", type=int, default=2)
    parser.add_argument("--baseline", action="append", default=[])
    parser.add_argument("--command", action="append", default=[])
    options = parser.parse_args()
    commands = []
    for baseline in options.baseline:
        commands.append((baseline, shlex.split(baseline)))
    for labelled in options.command:
        label, _, command = labelled.partition("=")
        commands.append((label, shlex.split(command)))
    times = {label: [] for label, _ in commands}
    statuses = {label: set() for label, _ in commands}
    for round_index in range(options.warmup + options.rounds):
        shift = round_index % len(commands)
        for label, argv in commands[shift:] + commands[:shift]:
            elapsed, status = run(argv)
            if round_index >= options.warmup:
                times[label].append(elapsed)
                statuses[label].add(status)
    header = "| command | median wall ms |" + "".join(" / `%s` |" % b for b in options.baseline)
    print(header)
    print("|---|---:|" + "---:|" * len(options.baseline))
    for label, _ in commands:
        row = "| %s | %.1f |" % (label, statistics.median(times[label]) * 1e3)
        for baseline in options.baseline:
            ratios = [a / b for a, b in zip(times[label], times[baseline])]
            row += " %.2f |" % statistics.median(ratios)
        if statuses[label] != {0}:
            row += " exit %s" % sorted(statuses[label])
        print(row)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
