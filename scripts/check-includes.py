#!/usr/bin/env python3
"""scripts/check-includes.py: includes of ours run only downwards.

Floors: gui may include photo and core, photo may include core, core neither.
The photo engine's rooms are ordered (src/photo/CMakeLists.txt lists them in
that order); a room includes only from itself and the rooms before it. Every
include of a src/ header is written from src/."""
import pathlib
import re
import subprocess
import sys

root = pathlib.Path(__file__).resolve().parent.parent
floors = ['core', 'photo', 'gui']
cmake = (root / 'src/photo/CMakeLists.txt').read_text(encoding='utf-8')
rooms = re.findall(r'^add_subdirectory\((\w+)\)', cmake, re.M)

files = subprocess.run(['git', '-C', str(root), '-c', f'safe.directory={root}', 'ls-files',
                        '--', '*.h', '*.cpp'], check=True, capture_output=True, text=True).stdout.split()
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
problems = []
for name in files:
    text = (root / name).read_text(encoding='utf-8')
    parts = name.split('/')
    for target in include.findall(text):
        target_parts = target.split('/')
        if target_parts[0] not in floors:
            # A file beside this one (tests' own helpers, generated headers)
            # must not be a src/ header spelled without its path.
            if parts[0] == 'src' and (root / 'src' / target).exists() is False and \
                    (root / pathlib.Path(name).parent / target).exists():
                problems.append(f'{name}: "{target}" is not written from src/')
            continue
        if parts[0] != 'src' or len(parts) < 3:
            continue
        floor, target_floor = parts[1], target_parts[0]
        if floors.index(target_floor) > floors.index(floor):
            problems.append(f'{name}: the {floor} floor includes "{target}" from above')
        elif floor == target_floor == 'photo' and len(parts) > 3 and len(target_parts) > 2:
            room, target_room = parts[2], target_parts[1]
            if rooms.index(target_room) > rooms.index(room):
                problems.append(f'{name}: the photo room {room} includes "{target}" from a later room')

for problem in problems:
    print(problem, file=sys.stderr)
sys.exit(1 if problems else 0)
