#!/usr/bin/env bash
# Code size of the portable firmware on the device: .text + .rodata + .data of each module's objects
# from the device compile (arm-none-eabi-size), beside the same module's objects in the host build
# (x86-64, -O2) as the reference measured in the same run, with the ratio. Checks that every module
# of the device compile has objects and that the per-module figures add up to the totals.
# Usage: bench/arm_size.sh [HOST_BUILD]   (default build/; compiles for the device first)
set -euo pipefail
cd "$(dirname "$0")/.."
host=${1:-build}
tests/device/compile.sh . "$host" "$(nproc)" >/dev/null
python3 - "$host" <<'PY'
import json, os, subprocess, sys

host = sys.argv[1]
device = os.path.join(host, "device")
SECTIONS = (".text", ".rodata", ".data")

def sizes(tool, objects):
    """.text, .rodata and .data bytes (each with its -ffunction-sections children) of `objects`."""
    totals = dict.fromkeys(SECTIONS, 0)
    if not objects:
        return totals
    output = subprocess.run([tool, "-A"] + objects, check=True, capture_output=True, text=True).stdout
    for line in output.splitlines():
        fields = line.split()
        if len(fields) < 2 or not fields[1].isdigit():
            continue
        for section in SECTIONS:
            if fields[0] == section or fields[0].startswith(section + "."):
                totals[section] += int(fields[1])
    return totals

def compiled_objects(build):
    """Object files each target of `build` compiles now (stale objects of removed sources left out)."""
    by_target = {}
    with open(os.path.join(build, "compile_commands.json")) as commands:
        for entry in json.load(commands):
            output = entry.get("output") or entry["command"].split(" -o ")[1].split()[0]
            target = output.split("CMakeFiles/")[1].split(".dir/")[0]
            by_target.setdefault(target, []).append(os.path.join(entry["directory"], output))
    return by_target

with open(os.path.join(device, "korvex_device_modules.txt")) as listing:
    modules = listing.read().split(";")
device_objects_of = compiled_objects(device)
host_objects_of = compiled_objects(host)
rows = []
problems = []
for module in modules:
    device_objects = device_objects_of.get(module, [])
    if not device_objects:
        problems.append(f"{module}: no device objects")
        continue
    arm = sizes("arm-none-eabi-size", device_objects)
    x86 = sizes("size", host_objects_of.get(module, []))
    rows.append((module, arm, sum(arm.values()), sum(x86.values()), len(device_objects)))

rows.sort(key=lambda row: -row[2])
total_arm = sum(row[2] for row in rows)
total_x86 = sum(row[3] for row in rows)
if total_arm != sum(sum(row[1].values()) for row in rows):
    problems.append("per-module figures do not add up")
print(f"{'module':24} {'objects':>7} {'.text':>9} {'.rodata':>9} {'.data':>7} {'device':>9} {'host':>9} {'dev/host':>8} {'share':>6}")
for module, arm, arm_total, x86_total, count in rows:
    ratio = f"{arm_total / x86_total:8.2f}" if x86_total else f"{'-':>8}"
    print(f"{module:24} {count:7} {arm['.text']:9} {arm['.rodata']:9} {arm['.data']:7} {arm_total:9} "
          f"{x86_total:9} {ratio} {100 * arm_total / total_arm:5.1f}%")
print(f"{'total':24} {sum(r[4] for r in rows):7} {sum(r[1]['.text'] for r in rows):9} "
      f"{sum(r[1]['.rodata'] for r in rows):9} {sum(r[1]['.data'] for r in rows):7} {total_arm:9} {total_x86:9} "
      f"{total_arm / total_x86:8.2f} 100.0%")
print("device: Cortex-M4F, -Os, no exceptions or RTTI (unlinked objects: unused functions still counted);"
      " host: x86-64 -O2 objects of the same module")
for problem in problems:
    print("error:", problem)
sys.exit(1 if problems else 0)
PY
