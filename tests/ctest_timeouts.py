#!/usr/bin/env python3
"""Fails when a test registered with CTest has no TIMEOUT of its own.

Without one CTest waits 1,500 s before it gives up on a hung test.
Usage: ctest_timeouts.py CTEST BUILD_DIR
"""
import json
import subprocess
import sys


def main():
    ctest, build_dir = sys.argv[1], sys.argv[2]
    listing = subprocess.run([ctest, "--show-only=json-v1", "--test-dir", build_dir],
                             check=True, capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    missing = []
    for test in tests:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        timeout = props.get("TIMEOUT")
        if timeout is None or float(timeout) <= 0:
            missing.append(test["name"])
    if missing:
        print(f"{len(missing)} of {len(tests)} tests have no TIMEOUT:")
        for name in missing:
            print("  " + name)
        return 1
    print(f"all {len(tests)} tests have a TIMEOUT")
    return 0


if __name__ == "__main__":
    sys.exit(main())
