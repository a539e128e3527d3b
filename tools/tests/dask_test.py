#!/usr/bin/python3
"""tools/pdfi_dask.py on a Dask cluster on this machine: a scheduler and two
workers on 127.0.0.1, no dashboard; one worker is killed while it runs a
shard.  The run still completes, and the merged manifest and the output
hold every image exactly once, nothing cut short, the same as one
pdfi-extract --batch over the same list.

    dask_test.py TOOL DRIVER

Exits 0 when it passes, 77 when Dask is missing (skipped), 1 when it fails.
PDFI_CORPUS_DIR: the shared corpus.
"""

import ctypes
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import batch_test as bt  # noqa: E402  (its PNG, manifest and corpus functions)

PYTHON = "/usr/bin/python3"
SHARDS = 4
# Seconds each shard's named pipe (which nobody writes to) holds the run
# that opens it, its --file-timeout: well past what the corpus's smaller
# files take, sanitizers and a loaded machine included.
STALL = 5


def die_with_test():
    # The cluster goes with the test, however the test ends.
    ctypes.CDLL("libc.so.6").prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    tool, driver = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    bt.TOOL = tool
    if subprocess.run([PYTHON, "-c", "import distributed"], capture_output=True).returncode != 0:
        print("skipped: python3-distributed is not installed")
        return bt.SKIP
    work = tempfile.mkdtemp(prefix="pdfi-dask-test-")
    processes = []
    try:
        return run_test(work, tool, driver, processes)
    except bt.Skip as why:
        print(f"skipped: {why}")
        return bt.SKIP
    except bt.Failure as why:
        print(f"FAILED: {why}")
        return 1
    finally:
        for p in processes:
            if p.poll() is None:
                p.kill()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


def run_test(work, tool, driver, processes):
    # The corpus without its largest files, which take most of its time
    # (seconds each under the sanitizers) and add nothing here.
    paths = bt.linked_corpus(work, max_size=200_000)
    # A named pipe in every shard: each shard's run lasts STALL seconds at
    # least, long enough to be caught mid-run, however fast the machine.
    stalls = {}
    n = 0
    while len(stalls) < SHARDS:
        name = f"stall-{n}.pdf"
        shard = int.from_bytes(hashlib.sha256(os.path.join(work, name).encode()).digest()[:8], "big") % SHARDS + 1
        if shard not in stalls:
            os.mkfifo(os.path.join(work, name))
            stalls[shard] = name
        n += 1
    listed = [os.path.join(work, p) for p in paths + list(stalls.values())]
    bt.write_list(os.path.join(work, "list"), listed)

    t0 = time.time()
    reference = subprocess.run([tool, "--batch", "list", "-o", "ref", "-j", "4", "-q", "--file-timeout", str(STALL)],
                               cwd=work, capture_output=True)
    print(f"dask: reference run {time.time() - t0:.1f} s", flush=True)
    bt.check(reference.returncode == 1, f"reference run: exit {reference.returncode}: {reference.stderr.decode()}")

    env = dict(os.environ, DASK_DISTRIBUTED__WORKER__DAEMON="False")
    scheduler_file = os.path.join(work, "scheduler.json")
    log = open(os.path.join(work, "dask.log"), "wb")
    processes.append(subprocess.Popen(
        [PYTHON, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
         "--no-dashboard", "--scheduler-file", scheduler_file], cwd=work, env=env, stdout=log, stderr=log,
        preexec_fn=die_with_test))
    deadline = time.time() + 60
    while not os.path.exists(scheduler_file) and time.time() < deadline:
        time.sleep(0.1)
    bt.check(os.path.exists(scheduler_file), "the scheduler did not start: " + open(log.name).read()[-2000:])
    workers = []
    for i in range(2):
        workers.append(subprocess.Popen(
            [PYTHON, "-m", "distributed.cli.dask_worker", "--scheduler-file", scheduler_file, "--host", "127.0.0.1",
             "--nworkers", "1", "--nthreads", "1", "--no-nanny", "--no-dashboard", "--name", f"w{i}"],
            cwd=work, env=env, stdout=log, stderr=log, preexec_fn=die_with_test))
        processes.append(workers[-1])
    # Both workers in before the tasks go out.
    ready = subprocess.run([PYTHON, "-c",
                            "import sys; from distributed import Client; c = Client(scheduler_file=sys.argv[1]);"
                            "c.wait_for_workers(2, timeout=60)", scheduler_file], capture_output=True, timeout=120)
    bt.check(ready.returncode == 0, "the workers did not join: " + ready.stderr.decode()[-2000:])

    run = subprocess.Popen([PYTHON, driver, "--scheduler-file", scheduler_file, "--list", "list", "-o", "out",
                            "--shards", str(SHARDS), "--tool", tool, "--", "--file-timeout", str(STALL)],
                           cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=die_with_test)
    processes.append(run)
    # Kill a worker once it runs a shard that has recorded a file.
    killed = None
    deadline = time.time() + 120
    while killed is None and time.time() < deadline and run.poll() is None:
        recorded = any(
            b'"record":"file"' in open(os.path.join(work, "out", name), "rb").read()
            for name in (os.listdir(os.path.join(work, "out")) if os.path.isdir(os.path.join(work, "out")) else [])
            if name.startswith("_manifest-"))
        if recorded:
            for worker in workers:
                if bt.children_of(worker.pid):
                    worker.send_signal(signal.SIGKILL)
                    killed = worker
                    break
        time.sleep(0.05)
    bt.check(killed is not None, "never caught a worker running a shard")
    print(f"dask: killed at {time.time() - t0:.1f} s", flush=True)
    out, err = run.communicate(timeout=300)
    print(f"dask: driver done at {time.time() - t0:.1f} s", flush=True)
    print(f"dask: killed worker {workers.index(killed)} mid-shard; the driver said: {err.decode().strip()[-300:]}")
    bt.check(run.returncode == 1, f"driver: exit {run.returncode}: {err.decode()[-2000:]}")

    merged = bt.records(os.path.join(work, "out", "_merged.jsonl"))
    files = bt.file_records(merged)
    bt.check(sorted(r["path"] for r in files) == sorted(listed), "the merged manifest does not hold each file once")
    images = bt.image_records(merged)
    keys = [(r["file"], r["page"], r["num"]) for r in images]
    bt.check(len(keys) == len(set(keys)), "an image recorded twice")
    ref = bt.records(os.path.join(work, "ref", "_manifest.jsonl"))

    bt.check(bt.comparable_images(merged, os.path.join(work, "out")) == bt.comparable_images(ref, os.path.join(work, "ref")),
             "the merged image records differ from one run's")
    pngs, leftovers = bt.tree_state(os.path.join(work, "out"))
    ref_pngs, _ = bt.tree_state(os.path.join(work, "ref"))
    bt.check(pngs == ref_pngs, "the PNG files differ from one run's")
    bt.check(sorted(pngs) == sorted(bt.expected_pngs(merged)), "PNG files against the merged manifest")
    bt.check(not leftovers, f"left over: {leftovers}")
    for png in pngs:
        bt.check(bt.png_is_whole(os.path.join(work, "out", png)), f"{png} cut short")
    failed = open(os.path.join(work, "out", "_merged-failed.txt"), "rb").read().split(b"\n")[:-1]
    ref_failed = open(os.path.join(work, "ref", "_failed.txt"), "rb").read().split(b"\n")[:-1]
    bt.check(sorted(failed) == sorted(ref_failed), f"merged failed list {failed}, not {ref_failed}")
    bt.check(all(os.path.join(work, s).encode() in failed for s in stalls.values()), "a timeout not listed")
    runs = [sum(1 for r in bt.records(os.path.join(work, "out", f"_manifest-{k}-of-{SHARDS}.jsonl"))
                if r.get("record") == "run") for k in range(1, SHARDS + 1)]
    bt.check(max(runs) >= 2, f"no shard was run again after the kill (runs per shard: {runs})")
    print(f"dask: {len(files)} files, {len(keys)} images, each once; runs per shard {runs}")
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
