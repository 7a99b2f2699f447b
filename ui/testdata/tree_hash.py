#!/usr/bin/python3
"""Prints the SHA-256 of a skills tree, written apart from the C++ so that
both cannot share a mistake: every file's relative path, a zero byte, its
bytes and a zero byte, the paths in byte order."""
import hashlib
import os
import sys

root = sys.argv[1].encode()
paths = []
for folder, dirs, files in os.walk(root):
    for name in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
        full = os.path.join(folder, name)
        if os.path.exists(full) and not os.path.isdir(full):
            paths.append(os.path.relpath(full, root))
digest = hashlib.sha256()
for path in sorted(paths):
    digest.update(path + b"\0")
    with open(os.path.join(root, path), "rb") as f:
        digest.update(f.read())
    digest.update(b"\0")
print(digest.hexdigest())
