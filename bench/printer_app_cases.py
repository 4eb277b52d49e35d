"""The printer application's cases of the whole-path benchmark (filter_bench.py).

A server of the application runs pinned with taskset to one core and another
to four, each on 127.0.0.1 at a free port with its own folders and a CMYK
printer on a file device.  A job is the photograph page as a JPEG and as PWG
raster (Ghostscript renders both from bench/documents/photo.ps at 600 dpi on
A4), sent with ipptool (Print-Job, print-quality normal, 600 dpi) and timed
from the submission to its output file's completion: the file device names
the output once the job has ended well.  The servers' folders are in memory
(/dev/shm where there is one), so that the output's fsync and the spooled
document time no disk.  The outputs of every server are compared byte for
byte.
"""
import os
import shutil
import socket
import subprocess
import tempfile
import time

# name, MIME type, Ghostscript device and arguments
DOCUMENTS = [
    ('photo-jpeg', 'image/jpeg', ['-sDEVICE=jpeg', '-dJPEGQ=90']),
    ('photo-pwg', 'image/pwg-raster', ['-sDEVICE=pwgraster', '-dcupsColorSpace=19', '-dcupsBitsPerColor=8']),
]

# CUPS's print-job.test with the job's name, quality and resolution.
PRINT_JOB_TEST = '/usr/share/cups/ipptool/print-job.test'
ADDED = {'ATTR mimeMediaType document-format $filetype': ['ATTR name job-name $jobname'],
         'ATTR integer copies 1': ['ATTR enum print-quality 4', 'ATTR resolution printer-resolution 600dpi']}


def print_test():
    lines = []
    with open(PRINT_JOB_TEST) as f:
        for line in f:
            lines.append(line)
            for after, added in ADDED.items():
                if line.strip() == after:
                    lines += ['\t' + a + '\n' for a in added]
    if len(lines) != sum(1 for _ in open(PRINT_JOB_TEST)) + 3:
        raise RuntimeError(PRINT_JOB_TEST + ' has changed')
    return ''.join(lines)


def render_documents(work, photo):
    """The photograph as each document of DOCUMENTS: {name: (path, MIME type)}."""
    documents = {}
    for name, mime, args in DOCUMENTS:
        out = os.path.join(work, name)
        if not os.path.exists(out):
            subprocess.run(['gs', '-q', '-dBATCH', '-dNOPAUSE', '-dSAFER', '-sPAPERSIZE=a4', '-dFIXEDMEDIA', '-r600',
                            *args, '-sOutputFile=' + out + '.part', photo], check=True, stdout=subprocess.DEVNULL)
            os.replace(out + '.part', out)
        documents[name] = (out, mime)
    return documents


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Server:
    """One server of the application, pinned to `cores`, with printer `photo`."""

    def __init__(self, binary, label, cores):
        self.dir = tempfile.mkdtemp(prefix=f'inkband-bench-{label}-',
                                    dir='/dev/shm' if os.path.isdir('/dev/shm') else None)
        self.out = os.path.join(self.dir, 'out', 'photo')
        os.makedirs(self.out)
        os.makedirs(os.path.join(self.dir, 'spool'))
        os.makedirs(os.path.join(self.dir, 'bin'))
        # Its own name: its own control socket.
        self.app = os.path.join(self.dir, 'bin', f'inkband-bench-{os.getpid()}-{label}')
        os.symlink(os.path.abspath(binary), self.app)
        self.test = os.path.join(self.dir, 'print.test')
        with open(self.test, 'w') as f:
            f.write(print_test())
        self.port = free_port()
        options = [f'listen-hostname=127.0.0.1', f'server-port={self.port}',
                   f'spool-directory={self.dir}/spool', f'log-file={self.dir}/server.log', 'log-level=info',
                   f'state-file={self.dir}/state', 'server-options=no-web-interface',
                   f'file-directories={self.dir}/out']
        command = ['taskset', '-c', cores, self.app, 'server']
        for option in options:
            command += ['-o', option]
        self.process = subprocess.Popen(command, cwd=self.dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not self._listening():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f'the printer application ({label}) did not start')
            time.sleep(0.1)
        subprocess.run([self.app, 'add', '-d', 'photo', '-v', 'file://' + self.out, '-m', 'inkband_cmyk'],
                       check=True, timeout=60, stdout=subprocess.DEVNULL)
        self.jobs = 0

    def _listening(self):
        try:
            with socket.create_connection(('127.0.0.1', self.port), timeout=1):
                return True
        except OSError:
            return False

    def print(self, path, mime):
        """Milliseconds from the submission to the output's completion, and the output."""
        self.jobs += 1
        name = f'job{self.jobs}'
        for old in os.listdir(self.out):
            if old.endswith('.prn'):  # the outputs before; partial ones are the server's
                os.remove(os.path.join(self.out, old))
        start = time.perf_counter()
        subprocess.run(['ipptool', '-f', path, '-d', 'filetype=' + mime, '-d', 'jobname=' + name,
                        f'ipp://127.0.0.1:{self.port}/ipp/print/photo', self.test],
                       check=True, timeout=120, stdout=subprocess.DEVNULL)
        deadline = start + 120
        suffix = f'-{name}.prn'
        while True:
            done = [f for f in os.listdir(self.out) if f.endswith(suffix)]
            if done:
                return (time.perf_counter() - start) * 1000, os.path.join(self.out, done[0])
            if self.process.poll() is not None or time.perf_counter() > deadline:
                raise RuntimeError(f'the job on {self.dir} did not complete')
            time.sleep(0.001)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        if os.environ.get('INKBAND_KEEP'):
            print(f'kept {self.dir}')
        else:
            shutil.rmtree(self.dir, ignore_errors=True)
