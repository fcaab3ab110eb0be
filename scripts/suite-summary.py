#!/usr/bin/env python3
"""The summary of a CTest run of `make check`, from the JUnit file that ctest
wrote (--output-junit) and the labels of the build's tests (ctest
--show-only=json-v1): how many cases passed, failed and were skipped, each
skipped case with the reason it gave (cases with the same reason on one line),
and every label whose cases all skipped.

A label whose every case skipped is a failure under `make check`
(LYSTREL_CHECK_REQUIRES_ALL=1): the tests of a whole area (a Wine, valgrind,
the end-to-end runs) did not run, although `make check` installs what they
need. The exit status is 1 then, else 0. In a developer's own run such a
label is noted, and only failed cases fail the summary.

    suite-summary.py JUNIT_XML TESTS_JSON
"""
import json
import os
import re
import sys
import xml.etree.ElementTree as ElementTree


# How ctest marks a case that said itself that it skipped: by its exit status
# (SKIP_RETURN_CODE) or by its output (SKIP_REGULAR_EXPRESSION). A case that
# ctest could not run at all is marked "notrun" too, with another message.
SKIPPED_BY_THE_CASE = ("SKIP_RETURN_CODE=77", "SKIP_REGULAR_EXPRESSION_MATCHED")


def reason_of(case):
    """What a skipped case said: the line after GoogleTest's "Skipped", or
    what a script printed after "SKIP: ", or the skip message of ctest."""
    output = case.findtext("system-out") or ""
    lines = output.splitlines()
    for index, line in enumerate(lines):
        if line.endswith(": Skipped") and index + 1 < len(lines):
            return lines[index + 1].strip()
        if line.startswith("SKIP: "):
            return line[len("SKIP: "):].strip()
    skipped = case.find("skipped")
    if skipped is not None and skipped.get("message"):
        return skipped.get("message").strip()
    return "no reason given"


def main():
    cases = ElementTree.parse(sys.argv[1]).getroot().iter("testcase")
    with open(sys.argv[2], encoding="utf-8") as stream:
        tests = json.load(stream)["tests"]
    labels = {}
    for test in tests:
        for prop in test.get("properties", []):
            if prop["name"] == "LABELS":
                labels[test["name"]] = prop["value"]

    passed, failed, skipped = [], [], {}
    for case in cases:
        name, status = case.get("name"), case.get("status")
        marker = case.find("skipped")
        if status == "run":
            passed.append(name)
        elif status == "notrun" and marker is not None and marker.get("message") in SKIPPED_BY_THE_CASE:
            skipped[name] = reason_of(case)
        else:
            # A failure, a case that could not run (its program missing, a
            # fixture it needs failed) or one disabled: none of them ran.
            failed.append(name)
    total = len(passed) + len(failed) + len(skipped)
    print()
    print(f"== Summary: {len(passed)} passed, {len(failed)} failed, {len(skipped)} skipped (of {total} cases)")
    if skipped:
        print("== Skipped, with the reason each gave:")
        by_reason = {}
        for name, reason in sorted(skipped.items()):
            by_reason.setdefault(reason, []).append(name)
        for reason, names in sorted(by_reason.items()):
            print(f"  {', '.join(names)}: {reason}")

    ran = set(passed) | set(failed) | set(skipped)
    members = {}
    for name in ran:
        for label in labels.get(name, []):
            members.setdefault(label, []).append(name)
    unrun = sorted(label for label, names in members.items() if all(n in skipped for n in names))
    # Under `make check` everything the tests need was made first, so a
    # whole area skipped is a fault; in a developer's own run it is said.
    required = os.environ.get("LYSTREL_CHECK_REQUIRES_ALL") == "1"
    for label in unrun:
        reasons = sorted({skipped[n] for n in members[label]})
        verdict = "FAILED: every" if required else "note: every"
        print(f"== {verdict} case of the label {label} skipped: {'; '.join(reasons)}")
    if failed:
        print(f"== FAILED: {len(failed)} case(s): {', '.join(sorted(failed))}")
    return 1 if (unrun and required) or failed else 0


if __name__ == "__main__":
    sys.exit(main())
