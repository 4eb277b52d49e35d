#!/usr/bin/env python3
"""The CUPS filter's whole path, timed side by side with its peers.

Real documents are rendered once by Ghostscript's cups device to CUPS raster
at 600 dpi (a Debian manual's first eight pages and the project's photograph
page, RGB 8-bit; the manual again as CMYK 1-bit, halftoned by Ghostscript).
Then, in every round and in turn, each raster is read (cat), repacked by
CUPS's rastertopwg, and printed by rastertoinkband, each pinned with taskset
to one core (the filter, and the baseline filter if given, also to four).
Medians over the rounds, and each target with "holds" or the figure measured.
With --printer-app, the same rounds time the printer application on the
photograph, a JPEG and PWG raster through its server on one core and on four
(printer_app_cases.py).

    filter_bench.py --filter build/.../rastertoinkband [--work DIR] [--rounds 5]
                    [--cores 2,3,4,5] [--baseline OTHER_FILTER]
                    [--printer-app build/.../inkband-printer-app [--baseline-app OTHER_APP]]
"""
import argparse
import filecmp
import glob
import os
import statistics
import subprocess
import sys
import time

import printer_app_cases

# The manual: the one PDF that Debian's shared-mime-info package ships.
MANUAL = next(iter(sorted(glob.glob('/usr/share/doc/shared-mime-info/*.pdf'))), '')
PHOTO = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'documents', 'photo.ps')
RASTERTOPWG = '/usr/lib/cups/filter/rastertopwg'

# name, document, Ghostscript arguments
CASES = [
    ('manual-rgb8', MANUAL, ['-dFirstPage=1', '-dLastPage=8', '-dcupsColorSpace=1', '-dcupsBitsPerColor=8']),
    ('photo-rgb8', PHOTO, ['-dcupsColorSpace=1', '-dcupsBitsPerColor=8']),
    ('manual-cmyk1', MANUAL, ['-dFirstPage=1', '-dLastPage=8', '-dcupsColorSpace=6', '-dcupsBitsPerColor=1']),
]


def render(work, name, document, args):
    out = os.path.join(work, name + '.ras')
    if not os.path.exists(out):
        print(f'rendering {name} from {document}', file=sys.stderr)
        subprocess.run(['gs', '-q', '-dBATCH', '-dNOPAUSE', '-dSAFER', '-sDEVICE=cups', '-sPAPERSIZE=a4',
                        '-dFIXEDMEDIA', '-r600', '-dcupsColorOrder=0', *args, '-sOutputFile=' + out + '.part',
                        document], check=True, stdout=subprocess.DEVNULL)
        os.replace(out + '.part', out)
    return out


def timed(command):
    """Milliseconds of one run, output to /dev/null; None when it fails."""
    with open(os.devnull, 'wb') as sink:
        start = time.perf_counter()
        done = subprocess.run(command, stdout=sink, stderr=subprocess.DEVNULL)
        elapsed = (time.perf_counter() - start) * 1000
    return elapsed if done.returncode == 0 else None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--filter', required=True)
    parser.add_argument('--baseline', help='another rastertoinkband, timed alongside')
    parser.add_argument('--work', default='/tmp/inkband-filter-bench')
    parser.add_argument('--printer-app', help='the printer application, timed on the photograph')
    parser.add_argument('--baseline-app', help='another printer application, timed alongside')
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--cores', help='four cores to pin to, the first alone for one core (default: the last '
                        'four this process may run on)')
    opts = parser.parse_args()
    allowed = sorted(os.sched_getaffinity(0))
    cores = [int(c) for c in opts.cores.split(',')] if opts.cores else allowed[-4:]
    if len(cores) < 4:
        sys.exit('four cores are needed (--cores)')
    one, four = str(cores[0]), ','.join(str(c) for c in cores[:4])
    os.makedirs(opts.work, exist_ok=True)
    rasters = {name: render(opts.work, name, doc, args) for name, doc, args in CASES}

    def runs(name):
        raster = rasters[name]
        job = ['1', 'bench', name, '1', '']
        peers = {'read': ['taskset', '-c', one, 'cat', raster],
                 'filter': ['taskset', '-c', one, opts.filter, *job, raster],
                 'filter-4': ['taskset', '-c', four, opts.filter, *job, raster]}
        if not name.endswith('cmyk1'):  # rastertopwg takes no 1-bit raster
            peers['rastertopwg'] = ['taskset', '-c', one, RASTERTOPWG, *job, raster]
        if opts.baseline:
            peers['baseline'] = ['taskset', '-c', one, opts.baseline, *job, raster]
            peers['baseline-4'] = ['taskset', '-c', four, opts.baseline, *job, raster]
        return peers

    servers, documents = {}, {}
    try:
        if opts.printer_app:
            documents = printer_app_cases.render_documents(opts.work, PHOTO)
            apps = {'app': opts.printer_app}
            if opts.baseline_app:
                apps['baseline-app'] = opts.baseline_app
            for label, binary in apps.items():
                servers[label] = printer_app_cases.Server(binary, label, one)
                servers[label + '-4'] = printer_app_cases.Server(binary, label + '-4', four)
        times = {}
        for _ in range(opts.rounds):
            for name, _, _ in CASES:
                for peer, command in runs(name).items():
                    times.setdefault((name, peer), []).append(timed(command))
            for name, (path, mime) in documents.items():
                first = None
                for peer, server in servers.items():
                    elapsed, output = server.print(path, mime)
                    times.setdefault((name, peer), []).append(elapsed)
                    if first is None:
                        first = (peer, output)
                    elif not filecmp.cmp(first[1], output, shallow=False):
                        sys.exit(f'{name}: the stream of {peer} differs from that of {first[0]}')
    finally:
        for server in servers.values():
            server.stop()
    median = {}
    print(f'{opts.rounds} rounds, one core: {one}, four cores: {four}; milliseconds, median (min-max)')
    for (name, peer), values in times.items():
        good = [v for v in values if v is not None]
        if len(good) != len(values):
            sys.exit(f'{peer} failed on {name}')
        median[(name, peer)] = statistics.median(good)
        size = os.path.getsize(rasters[name] if name in rasters else documents[name][0]) / 1e6
        print(f'  {name:13} {peer:12} {median[(name, peer)]:8.0f}  ({min(good):.0f}-{max(good):.0f})'
              f'  {size:.0f} MB of ' + ('raster' if name in rasters else 'document'))

    def target(text, value, limit, at_least=False):
        ok = value >= limit if at_least else value <= limit
        print(f'  {text}: ' + ('holds' if ok else 'measured') + f' ({value:.2f} x)')

    print('targets:')
    m = median
    target('RGB 8-bit text pages, filter at most 1.0 x rastertopwg',
           m[('manual-rgb8', 'filter')] / m[('manual-rgb8', 'rastertopwg')], 1.0)
    target('RGB 8-bit text pages, filter at most 2.5 x the read',
           m[('manual-rgb8', 'filter')] / m[('manual-rgb8', 'read')], 2.5)
    target('photo, filter at most 3.0 x rastertopwg',
           m[('photo-rgb8', 'filter')] / m[('photo-rgb8', 'rastertopwg')], 3.0)
    target('CMYK 1-bit pages, filter at most 2.5 x the read',
           m[('manual-cmyk1', 'filter')] / m[('manual-cmyk1', 'read')], 2.5)
    target('photo on four cores at least 2.5 x faster than on one',
           m[('photo-rgb8', 'filter')] / m[('photo-rgb8', 'filter-4')], 2.5, at_least=True)
    print(f'  (text pages on four cores: {m[("manual-rgb8", "filter")] / m[("manual-rgb8", "filter-4")]:.2f} x '
          'faster than on one)')
    if opts.baseline:
        print(f'  (the baseline\'s photo on four cores: '
              f'{m[("photo-rgb8", "baseline")] / m[("photo-rgb8", "baseline-4")]:.2f} x faster than on one)')

    for name in documents:
        target(f'printer application, photo ({name}) on four cores at least 2.5 x faster than on one',
               m[(name, 'app')] / m[(name, 'app-4')], 2.5, at_least=True)


if __name__ == '__main__':
    main()
