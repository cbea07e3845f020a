#!/usr/bin/env python3
"""scripts/tidy-cache.py: which translation units clang-tidy must check again.

  tidy-cache.py pending BUILD_DIR ROOT LIST   writes to LIST the units of ROOT's
                                              src/, tests/, bench/ and fuzz/
                                              whose key has no passing stamp
  tidy-cache.py record LIST                   stamps the units of LIST as passed

A unit's key is the hash of its preprocessed text with comments (so a header,
a define or a NOLINT that changes anything it sees changes the key), its path
in the tree, .clang-tidy and the clang-tidy version. Only clean runs are
stamped, so a finding is reported again on every run until it is fixed. The
stamps live outside the clone (TESSAVO_CACHE_DIR, else ~/.cache/tessavo);
TESSAVO_TIDY_CACHE=off checks every unit."""
import concurrent.futures
import hashlib
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys

UNIT = re.compile(r'^(src|tests|bench|fuzz)/.*\.cpp$')


def cache_dir():
    base = os.environ.get('TESSAVO_CACHE_DIR') or os.path.expanduser('~/.cache/tessavo')
    return pathlib.Path(base) / 'clang-tidy-passed'


def preprocess_command(command):
    """The compile command turned into one that prints the preprocessed text."""
    words = shlex.split(command)
    out = []
    skip = False
    for word in words:
        if skip:
            skip = False
            continue
        if word in ('-o', '-MF', '-MT', '-MQ'):
            skip = True
            continue
        if word in ('-c', '-MD', '-MMD'):
            continue
        out.append(word)
    return out + ['-E', '-P', '-C', '-o', '-']


def unit_key(entry, root, salt):
    path = pathlib.Path(entry['file']).resolve()
    relative = path.relative_to(root).as_posix()
    text = subprocess.run(preprocess_command(entry['command']), cwd=entry['directory'],
                          check=True, capture_output=True).stdout
    digest = hashlib.sha256(salt)
    digest.update(relative.encode() + b'\0')
    # The clone's own path appears in defines and __FILE__; leave it out so a
    # fresh clone elsewhere on the machine finds the stamps of the last one.
    digest.update(text.replace(str(root).encode(), b'<root>'))
    return str(path), digest.hexdigest()


def pending(build_dir, root, list_file):
    root = pathlib.Path(root).resolve()
    entries = json.loads((pathlib.Path(build_dir) / 'compile_commands.json').read_text())
    units = [e for e in entries if pathlib.Path(e['file']).resolve().is_relative_to(root)
             and UNIT.match(pathlib.Path(e['file']).resolve().relative_to(root).as_posix())]
    version = subprocess.run(['clang-tidy', '--version'], check=True, capture_output=True).stdout
    salt = version + (root / '.clang-tidy').read_bytes()
    use_cache = os.environ.get('TESSAVO_TIDY_CACHE', 'on') != 'off'
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        keys = list(pool.map(lambda e: unit_key(e, root, salt), units))
    stamps = cache_dir()
    todo = [(path, key) for path, key in keys if not (use_cache and (stamps / key).exists())]
    with open(list_file, 'w', encoding='utf-8') as out:
        for path, key in todo:
            out.write(f'{key} {path}\n')
    # A file built into several targets has several entries; clang-tidy
    # checks it once, so files are counted, not entries.
    print(f'{len({path for path, _ in todo})} {len({path for path, _ in keys})}')


def record(list_file):
    stamps = cache_dir()
    stamps.mkdir(parents=True, exist_ok=True)
    for line in pathlib.Path(list_file).read_text(encoding='utf-8').splitlines():
        (stamps / line.split(' ', 1)[0]).touch()


if __name__ == '__main__':
    if len(sys.argv) == 5 and sys.argv[1] == 'pending':
        pending(*sys.argv[2:])
    elif len(sys.argv) == 3 and sys.argv[1] == 'record':
        record(sys.argv[2])
    else:
        sys.exit(__doc__)
