#!/usr/bin/env python3
"""Picks a small replay corpus: the inputs of a merged corpus that together
cover the most edges, greedily, at most --limit of them.

    pick_corpus.py FUZZER MERGED_DIR OUT_DIR [--limit N]

Each input's own edges come from a libFuzzer merge of that input alone."""
import argparse
import os
import shutil
import subprocess
import tempfile


def edges_of(fuzzer, path, work):
    single = os.path.join(work, 'single')
    out = os.path.join(work, 'out')
    for d in (single, out):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    shutil.copy(path, single)
    control = os.path.join(work, 'control')
    if os.path.exists(control):
        os.remove(control)  # an old control file would resume that merge
    subprocess.run([fuzzer, '-merge=1', '-use_counters=0', '-merge_control_file=' + control, out, single],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    edges = set()
    with open(control) as f:
        for line in f:
            if line.startswith('COV '):
                edges.update(int(e) for e in line.split()[2:])
    return edges


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('fuzzer')
    parser.add_argument('merged')
    parser.add_argument('out')
    parser.add_argument('--limit', type=int, default=40)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        names = sorted(os.listdir(args.merged))
        cover = {n: edges_of(args.fuzzer, os.path.join(args.merged, n), work) for n in names}
    every = set().union(*cover.values()) if cover else set()
    chosen, covered = [], set()
    while len(chosen) < args.limit:
        best = max(cover, key=lambda n: (len(cover[n] - covered), -os.path.getsize(os.path.join(args.merged, n))),
                   default=None)
        if best is None or not cover[best] - covered:
            break
        chosen.append(best)
        covered |= cover.pop(best)
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    for n in chosen:
        shutil.copy(os.path.join(args.merged, n), args.out)
    print(f'{len(chosen)} inputs cover {len(covered)} of {len(every)} edges')


if __name__ == '__main__':
    main()
