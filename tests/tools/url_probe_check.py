#!/usr/bin/env python3
"""Feeds the WPT URL test data through url-probe and checks every answer.

usage: url_probe_check.py URL_PROBE URLTESTDATA_JSON

The probe reads one "input<TAB>base" per line, so cases whose input or base contains a tab,
a line feed or a carriage return cannot be sent; they are skipped and counted (the unit test
url_test covers them). Every other case must agree.
"""
import json
import subprocess
import sys

FIELDS = ["href", "origin", "protocol", "username", "password", "host", "hostname", "port",
          "pathname", "search", "hash"]


def main():
    probe, data_path = sys.argv[1], sys.argv[2]
    with open(data_path, encoding="utf-8") as f:
        cases = [c for c in json.load(f) if isinstance(c, dict)]

    sendable, skipped = [], 0
    for case in cases:
        base = case.get("base") or ""
        if any(ch in case["input"] + base for ch in "\t\n\r"):
            skipped += 1
            continue
        sendable.append(case)

    lines = "".join(f"{c['input']}\t{c.get('base') or ''}\n" for c in sendable)
    result = subprocess.run([probe], input=lines.encode("utf-8"),
                            capture_output=True, timeout=120, check=True)
    # Split on "\n" only: str.splitlines() would also split on U+2028 and friends in a field.
    answers = result.stdout.decode("utf-8").split("\n")[:-1]
    if len(answers) != len(sendable):
        print(f"url-probe answered {len(answers)} lines for {len(sendable)} inputs")
        return 1

    passed = failed = 0
    for case, answer in zip(sendable, answers):
        got = json.loads(answer)
        if case.get("failure"):
            ok = got.get("failure") is True
        else:
            ok = "failure" not in got and all(
                got.get(k) == case[k] for k in FIELDS if k in case)
        name = case["input"]
        if not ok:
            print(f"mismatch: {json.dumps(name)} base {json.dumps(case.get('base'))}")
            print(f"  expected {json.dumps({k: case.get(k) for k in ['failure'] + FIELDS if k in case})}")
            print(f"  got      {answer}")
            failed += 1
        else:
            passed += 1
    print(f"{len(cases)} WPT cases; {skipped} not sendable (tab or newline in input or base)")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
