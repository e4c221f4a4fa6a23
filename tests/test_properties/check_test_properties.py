#!/usr/bin/env python3
"""check_test_properties.py CTEST BUILD_DIR

Reads every test of the build tree back from CTest and checks, for test
programs registered with tarq_add_gtests in different ways, that each of
their cases carries exactly the labels of its registration (none for those
given none), and the timeout and environment it was given. A program of the
table without any case is a failure too.
"""
import json
import os
import subprocess
import sys

# program: (labels, TIMEOUT, ENVIRONMENT_MODIFICATION); None: not set.
EXPECTED = {
    "mqtt_broker_tests": (["e2e", "mqtt"], 120, None),
    "mqtt_tests": ([], None, None),
    "console_signal_mask_tests": ([], 60, None),
    "tarqsim_default_device_tests": (["library"], 120, ["TARQ_SIM_DEVICE=unset:"]),
    "trace_parser_tests": (["library"], 60, None),
    "lifecycle_e2e_tests": (["e2e"], 120, None),
}


def main():
    ctest, build = sys.argv[1], sys.argv[2]
    listing = json.loads(subprocess.run(
        [ctest, "--test-dir", build, "-N", "--show-only=json-v1"],
        check=True, capture_output=True, text=True).stdout)
    cases = {program: 0 for program in EXPECTED}
    faults = 0
    for test in listing["tests"]:
        program = os.path.basename((test.get("command") or [""])[0])
        if program not in EXPECTED:
            continue
        cases[program] += 1
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        labels, timeout, environment = EXPECTED[program]
        found = (sorted(properties.get("LABELS", [])), properties.get("TIMEOUT"),
                 properties.get("ENVIRONMENT_MODIFICATION"))
        if found != (labels, timeout, environment):
            print(f"{test['name']}: labels, timeout, environment {found}, "
                  f"registered with {(labels, timeout, environment)}")
            faults += 1
    for program, count in cases.items():
        if count == 0:
            print(f"{program}: no test case found")
            faults += 1
        else:
            print(f"{program}: {count} cases checked")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
