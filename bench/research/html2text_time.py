"""Median milliseconds of html2text over each page named on the command
line, as JSON: {"<path>": ms, ...}. Used by research_bench beside our own
converter, so both measure conversion only, not a process start."""
import json
import sys
import time

import html2text

rounds = int(sys.argv[1])
result = {}
for path in sys.argv[2:]:
    with open(path, encoding="utf-8") as f:
        page = f.read()
    samples = []
    for _ in range(rounds):
        start = time.perf_counter()
        html2text.html2text(page)
        samples.append((time.perf_counter() - start) * 1000)
    samples.sort()
    result[path] = samples[len(samples) // 2]
print(json.dumps(result))
