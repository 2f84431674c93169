#!/usr/bin/env python3
# stage-summary.py -- the short block that scripts/test.sh prints for one stage: how many tests
# passed, failed and were skipped, the reasons of the skips (grouped) and the failed names. Reads
# a CTest JUnit file (--junit) or the output of a shell test that follows the ok/FAIL/skip line
# convention of tests/package_test.sh (--text). Appends "passed failed skipped" to --counts. A
# stage whose command failed (--status) with no failed test to show for it counts as one failure,
# so that a build that breaks before any test runs is never a pass.
import argparse
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

INDENT = "   "
MAX_NAMES = 3  # names shown per skip reason; the rest are counted


def short_names(names):
    """The names for one line: a prefix they all share, up to a "/" or ".", is written once
    ("Table/Scenario.{A, B} and 3 more")."""
    shown = names[:MAX_NAMES]
    prefix = os.path.commonprefix(names) if len(names) > 1 else ""
    cut = max(prefix.rfind("/"), prefix.rfind("."))
    text = ", ".join(name[cut + 1:] for name in shown)
    if cut >= 0:
        text = "%s{%s}" % (prefix[:cut + 1], text)
    if len(names) > MAX_NAMES:
        text += " and %d more" % (len(names) - MAX_NAMES)
    return text


def gtest_skip_reason(output):
    """The message of a GTEST_SKIP: the line after "file:line: Skipped" in the test's output."""
    lines = (output or "").splitlines()
    for i, line in enumerate(lines):
        if re.search(r":\d+: Skipped$", line):
            for following in lines[i + 1:]:
                if following.strip() and not following.startswith("[  SKIPPED ]"):
                    return following.strip()
            break
    return "no reason given"


def read_junit(path):
    """Answers (passed names, failed names, [(name, skip reason)])."""
    passed, failed, skipped = [], [], []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        name = case.get("name")
        skip = case.find("skipped")
        if case.find("failure") is not None or case.find("error") is not None:
            failed.append(name)
        elif skip is not None:
            message = skip.get("message") or ""
            if message == "SKIP_REGULAR_EXPRESSION_MATCHED":
                message = gtest_skip_reason(case.findtext("system-out"))
            skipped.append((name, message or "not run"))
        else:
            passed.append(name)
    return passed, failed, skipped


def read_text(path):
    """Lines "ok   NAME", "FAIL NAME" and "skip NAME -- REASON"; anything else is detail."""
    passed, failed, skipped = [], [], []
    with open(path, errors="replace") as log:
        for line in log:
            line = line.rstrip("\n")
            if line.startswith("ok   "):
                passed.append(line[5:])
            elif line.startswith("FAIL "):
                failed.append(line[5:])
            elif line.startswith("skip "):
                name, _, reason = line[5:].partition(" -- ")
                skipped.append((name, reason or "no reason given"))
    return passed, failed, skipped


def main():
    parser = argparse.ArgumentParser(description="Summarises one test stage.")
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--junit", help="JUnit file written by ctest --output-junit")
    source.add_argument("--text", help="output of a shell test")
    parser.add_argument("--log", required=True, help="the stage's full log, named in the block")
    parser.add_argument("--counts", required=True, help="file that collects every stage's counts")
    parser.add_argument("--status", type=int, default=0, help="exit status of the stage's command")
    args = parser.parse_args()

    try:
        passed, failed, skipped = read_junit(args.junit) if args.junit else read_text(args.text)
    except (OSError, ElementTree.ParseError) as error:
        print("%sno results (%s): counted as 1 failed" % (INDENT, error))
        passed, failed, skipped = [], ["the stage itself"], []
    if args.status != 0 and not failed:
        failed.append("the stage itself (exit status %d)" % args.status)

    total = len(passed) + len(failed) + len(skipped)
    print("%s%d test%s: %d passed, %d failed, %d skipped" %
          (INDENT, total, "" if total == 1 else "s", len(passed), len(failed), len(skipped)))
    reasons = {}
    for name, reason in skipped:
        reasons.setdefault(reason, []).append(name)
    for reason, names in sorted(reasons.items(), key=lambda item: -len(item[1])):
        print("%sskipped %d, %s: %s" % (INDENT, len(names), reason, short_names(names)))
    if failed:
        print("%sFAILED: %s" % (INDENT, ", ".join(failed)))
    print("%slog: %s" % (INDENT, args.log))
    with open(args.counts, "a") as counts:
        counts.write("%d %d %d\n" % (len(passed), len(failed), len(skipped)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
