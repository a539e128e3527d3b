#!/usr/bin/python3
"""Runs pdfi-extract --batch over a Dask cluster: one task a shard, then one
merged manifest.

Each task runs `pdfi-extract --batch LIST --shard K/N -o DIR --resume` on a
worker, so the list, the files and DIR must be where every worker sees them
(a shared file system).  A task whose worker dies is run again by Dask on
another worker, and --resume makes it go on from the shard's manifest; each
shard's manifest is locked while a run holds it.  When every shard is done,
DIR/_merged.jsonl holds the records of all shards (every file once, its image
records before it) and a summary; DIR/_merged-failed.txt the files that
could not be read, ready to be a list again.

    pdfi_dask.py --scheduler tcp://host:8786 --list LIST -o DIR --shards 64
    pdfi_dask.py --local 8 --list LIST -o DIR          # a cluster on this machine
    pdfi_dask.py ... -- --file-timeout 120 --memory-limit 4G   # to pdfi-extract

Exit status: 0 every file ok; 1 some files or images failed; 3 a shard could
not finish (run again to go on); 2 or 64 as pdfi-extract's own.
"""

import argparse
import collections
import ctypes
import json
import os
import signal
import subprocess
import sys


def _die_with_parent():
    # The extraction ends with the worker that started it: a run left
    # behind would hold the shard's manifest.
    try:
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except OSError:
        pass


def run_shard(tool, listing, outdir, shard, shards, extra):
    """One shard on a worker; raises when it stopped early, so Dask retries."""
    command = [tool, "--batch", listing, "--shard", f"{shard}/{shards}", "-o", outdir, "--resume", "-q"]
    command += extra
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, preexec_fn=_die_with_parent, check=False)
    if done.returncode == 3:
        raise RuntimeError(f"shard {shard}/{shards} stopped early: "
                           + done.stderr.decode(errors="replace")[-2000:])
    return shard, done.returncode, done.stderr.decode(errors="replace")[-2000:]


def records_of(path):
    """The final file records of one manifest with their image records."""
    files = collections.OrderedDict()
    images = []
    try:
        stream = open(path, "rb")
    except FileNotFoundError:
        return files
    with stream:
        for line in stream:
            if not line.endswith(b"\n"):
                break  # torn tail of a killed run
            try:
                record = json.loads(line)
            except ValueError:
                break
            kind = record.get("record", "image")
            if kind == "file":
                key = record.get("path_hex") or record.get("path")
                files.pop(key, None)
                files[key] = (record, images)
                images = []
            elif kind == "image":
                images.append(line)
            elif kind in ("run", "summary"):
                images = []
    return files


def raw_path(record):
    if "path_hex" in record:
        return bytes.fromhex(record["path_hex"])
    return record["path"].encode()


def merge(outdir, shards, nul):
    merged = os.path.join(outdir, "_merged.jsonl")
    failed = os.path.join(outdir, "_merged-failed.txt")
    by_status = collections.Counter()
    by_reason = collections.Counter()
    totals = collections.Counter()
    failed_paths = []
    with open(merged + ".tmp", "wb") as out:
        for shard in range(1, shards + 1):
            name = os.path.join(outdir, f"_manifest-{shard}-of-{shards}.jsonl")
            for record, images in records_of(name).values():
                out.writelines(images)
                out.write(json.dumps(record, ensure_ascii=False).encode() + b"\n")
                by_status[record["status"]] += 1
                if record.get("reason"):
                    by_reason[record["reason"]] += 1
                for key in ("written", "partial", "not_written"):
                    totals[key] += record.get(key, 0)
                if record["status"] == "failed":
                    failed_paths.append(raw_path(record))
        summary = {"schema": 1, "record": "summary", "shards": shards,
                   "recorded": sum(by_status.values()), "by_status": dict(by_status),
                   "by_reason": dict(by_reason), **totals}
        out.write(json.dumps(summary).encode() + b"\n")
        out.flush()
        os.fsync(out.fileno())
    os.replace(merged + ".tmp", merged)
    with open(failed + ".tmp", "wb") as out:
        for path in failed_paths:
            out.write(path + (b"\0" if nul else b"\n"))
    os.replace(failed + ".tmp", failed)
    return summary


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--scheduler", help="the scheduler's address, e.g. tcp://host:8786")
    where.add_argument("--scheduler-file", help="the scheduler's file (dask scheduler --scheduler-file)")
    where.add_argument("--local", type=int, metavar="N", help="start a cluster of N workers on this machine")
    parser.add_argument("--list", required=True, help="the list of PDF files (one path a line)")
    parser.add_argument("-o", dest="outdir", required=True, help="the output folder (shared by the workers)")
    parser.add_argument("--shards", type=int, help="tasks to split the list into (default: 4 per worker)")
    parser.add_argument("--tool", default="pdfi-extract", help="pdfi-extract as the workers find it")
    parser.add_argument("--retries", type=int, default=3, help="runs of a shard after the first (default 3)")
    parser.add_argument("-0", dest="nul", action="store_true", help="the list's paths end with NUL")
    parser.add_argument("extra", nargs="*", help="after --: more options for pdfi-extract")
    args = parser.parse_args()

    from dask.distributed import Client, LocalCluster, as_completed

    cluster = None
    if args.local:
        cluster = LocalCluster(n_workers=args.local, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
    elif args.scheduler_file:
        client = Client(scheduler_file=args.scheduler_file)
    else:
        client = Client(args.scheduler)
    workers = max(1, len(client.scheduler_info()["workers"]))
    shards = args.shards or 4 * workers
    listing = os.path.abspath(args.list)
    outdir = os.path.abspath(args.outdir)
    os.makedirs(outdir, exist_ok=True)
    extra = (["-0"] if args.nul else []) + args.extra

    futures = [client.submit(run_shard, args.tool, listing, outdir, k, shards, extra,
                             key=f"pdfi-shard-{k}-of-{shards}-{os.getpid()}", pure=False,
                             retries=args.retries)
               for k in range(1, shards + 1)]
    status = 0
    for future in as_completed(futures):
        try:
            shard, code, tail = future.result()
        except Exception as error:  # the retries ran out
            print(f"pdfi_dask: {error}", file=sys.stderr)
            status = 3
            continue
        if code in (2, 64):
            print(f"pdfi_dask: shard {shard}/{shards}: {tail.strip()}", file=sys.stderr)
            status = code if status in (0, 1) else status
        elif code == 1 and status == 0:
            status = 1
    client.close()
    if cluster is not None:
        cluster.close()

    summary = merge(outdir, shards, args.nul)
    print(f"pdfi_dask: {summary['recorded']} files in {shards} shards: {summary['by_status']}; "
          f"{summary.get('written', 0) + summary.get('partial', 0)} PNG files; "
          f"records in {os.path.join(outdir, '_merged.jsonl')}", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
