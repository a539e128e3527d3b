#!/usr/bin/python3
"""pdfi-extract --batch as its users run it: files that fail in every way a
file can, a run killed at a random point and resumed, shards, a full disk.

    batch_test.py TOOL CASE     CASE: containment, resume, shards, disk-full, usage

Exits 0 when the case passes, 77 when it cannot run here (skipped), 1 when it
fails.  PDFI_CORPUS_DIR: the shared corpus; PDFI_SANITIZE=1 under the
sanitizers (no address-space limit there); PDFI_TEST_SEED: the random
point of the resume case (printed either way).
"""

import collections
import glob
import hashlib
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIP = 77
TOOL = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "pdfi-extract"
CORPUS = os.environ.get("PDFI_CORPUS_DIR", "")


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(args, cwd, stdin=None, timeout=600):
    return subprocess.run([TOOL] + args, cwd=cwd, input=stdin, capture_output=True, timeout=timeout)


def records(path_or_bytes):
    data = path_or_bytes if isinstance(path_or_bytes, bytes) else open(path_or_bytes, "rb").read()
    return [json.loads(line) for line in data.splitlines() if line.strip()]


def file_records(recs):
    return [r for r in recs if r.get("record") == "file"]


def image_records(recs):
    return [r for r in recs if r.get("record", "image") == "image"]


def comparable_images(recs, out):
    """The image records as text, each written file's path taken relative
    to its run's output folder (two runs write to two folders)."""
    out = out.rstrip("/")
    prefixes = (out + "/", os.path.basename(out) + "/")   # as -o gave it: absolute, or from the run's folder
    texts = []
    for r in image_records(recs):
        r = dict(r)
        for prefix in prefixes:
            if r.get("path", "").startswith(prefix):
                r["path"] = r["path"][len(prefix):]
                break
        texts.append(json.dumps(r, sort_keys=True))
    return sorted(texts)


def png_is_whole(path):
    """Every chunk's CRC right, the IDAT data inflates, IEND last."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return False
    at, idat, end = 8, b"", False
    while at + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        crc = data[at + 8 + length:at + 12 + length]
        if len(body) != length or len(crc) != 4 or zlib.crc32(kind + body) != struct.unpack(">I", crc)[0]:
            return False
        if kind == b"IDAT":
            idat += body
        at += 12 + length
        if kind == b"IEND":
            end = True
            break
    try:
        zlib.decompress(idat)
    except zlib.error:
        return False
    return end and at == len(data)


def tree_state(out):
    """The PNG files under out (relative path -> sha256) and leftovers."""
    pngs, leftovers = {}, []
    for folder, _, names in os.walk(out):
        for name in names:
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, out)
            if name.endswith(".png") and not name.startswith("."):
                pngs[rel] = hashlib.sha256(open(full, "rb").read()).hexdigest()
            elif not name.startswith("_"):
                leftovers.append(rel)
    return pngs, leftovers


def expected_pngs(recs):
    """The PNG files a manifest's records say were written, relative to -o."""
    folders = {r["path"]: r.get("folder", "") for r in file_records(recs)}
    names = []
    for r in image_records(recs):
        if r["result"] in ("ok", "partial"):
            names.append(os.path.join(folders[r["file"]], r["output"]))
    return names


def write_pdf(path, width=8, height=8, filtered=True, value=128):
    """A one-page PDF with one grey image."""
    data = bytes([value]) * (width * height)
    if filtered:
        data = zlib.compress(data, 9)
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject << /Im0 4 0 R >> >>"
        b" /Contents 5 0 R >>",
        b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray /BitsPerComponent 8 "
        % (width, height) + (b"/Filter /FlateDecode " if filtered else b"") + b"/Length %d >>\nstream\n"
        % len(data) + data + b"\nendstream",
        b"<< /Length 27 >>\nstream\nq 100 0 0 100 0 0 cm /Im0 Do Q\nendstream",
    ]
    with open(path, "wb") as out:
        offsets, size = [], 0
        out.write(b"%PDF-1.4\n")
        size = 9
        for number, body in enumerate(objects, 1):
            offsets.append(size)
            chunk = b"%d 0 obj\n" % number + body + b"\nendobj\n"
            out.write(chunk)
            size += len(chunk)
        out.write(b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1))
        for offset in offsets:
            out.write(b"%010d 00000 n \n" % offset)
        out.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, size))


def corpus_files():
    if not CORPUS or not os.path.isdir(CORPUS):
        raise Skip("no corpus at PDFI_CORPUS_DIR")
    return sorted(glob.glob(os.path.join(CORPUS, "*.pdf")) + glob.glob(os.path.join(CORPUS, "synth", "*.pdf")))


def linked_corpus(work, copies=1, max_size=None):
    """The corpus (its files up to max_size bytes) linked or copied under
    work/files; their paths as a list, relative to work."""
    paths = []
    for copy in range(copies):
        folder = os.path.join(work, "files", str(copy))
        os.makedirs(folder, exist_ok=True)
        for original in corpus_files():
            if max_size is not None and os.path.getsize(original) > max_size:
                continue
            target = os.path.join(folder, os.path.basename(original))
            try:
                os.link(original, target)
            except OSError:
                shutil.copyfile(original, target)
            paths.append(os.path.relpath(target, work))
    return paths


def write_list(path, paths, nul=False):
    with open(path, "wb") as out:
        for p in paths:
            out.write(p.encode() + (b"\0" if nul else b"\n"))


def children_of(pid):
    """The child processes of pid, whichever of its threads started them."""
    children = []
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return children
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                children += [int(p) for p in f.read().split()]
        except OSError:
            pass
    return children


def case_containment(work):
    """A missing file, a damaged one, a named pipe nobody writes to, a worker
    killed by a signal, one past its memory limit, and odd paths: each costs
    itself alone and is recorded; the rest are extracted."""
    os.makedirs(os.path.join(work, "sub"))
    write_pdf(os.path.join(work, "good.pdf"))
    write_pdf(os.path.join(work, "sub", "_under.pdf"), value=10)
    write_pdf(os.path.join(work, "100%.pdf"), value=20)
    write_pdf(os.path.join(work, "_top.pdf"), value=30)
    with open(os.path.join(work, "damaged.pdf"), "wb") as f:
        f.write(b"%PDF-1.4\nthis is not the rest of a PDF file\n")
    os.mkfifo(os.path.join(work, "stuck.pdf"))
    os.mkfifo(os.path.join(work, "crash.pdf"))
    absolute = os.path.join(work, "sub", "absolute.pdf")
    write_pdf(absolute, value=40)
    paths = ["good.pdf", "missing.pdf", "damaged.pdf", "stuck.pdf", "sub/../good.pdf", "./good.pdf",
             "sub/_under.pdf", "100%.pdf", "_top.pdf", absolute, "crash.pdf", "good.pdf"]
    memory = os.environ.get("PDFI_SANITIZE") != "1"
    if memory:
        # 144 MB of unfiltered samples, which the tool holds while it reads
        # them: more than a 160 MiB address space holds beside the program
        # (some 90 MiB mapped before the first file).
        write_pdf(os.path.join(work, "huge.pdf"), 12000, 12000, filtered=False)
        paths.insert(3, "huge.pdf")
    else:
        print("memory limit: not tried under the sanitizers (they reserve more address space than any limit)")
    write_list(os.path.join(work, "list"), paths)
    # A timeout well past what the small files take on a loaded machine,
    # and time enough to find the worker that waits on crash.pdf.
    args = ["--batch", "list", "-o", "out", "-j", "3", "--file-timeout", "10"]
    if memory:
        args += ["--memory-limit", "160M"]
    tool = subprocess.Popen([TOOL] + args, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # crash.pdf holds a worker in open() until it is killed: by SIGSEGV,
    # as a crash would.
    killed = False
    deadline = time.time() + 60
    while not killed and time.time() < deadline and tool.poll() is None:
        for child in children_of(tool.pid):
            if _opening(child).endswith("crash.pdf"):
                os.kill(child, signal.SIGSEGV)
                killed = True
        time.sleep(0.05)
    out, err = tool.communicate(timeout=300)
    check(killed, "never found the worker stuck on crash.pdf")
    check(tool.returncode == 1, f"exit status {tool.returncode}, not 1: {err.decode()}")
    recs = records(os.path.join(work, "out", "_manifest.jsonl"))
    files = {r["path"]: r for r in file_records(recs)}
    unique = list(dict.fromkeys(paths))
    check(sorted(files) == sorted(unique), f"file records {sorted(files)} for {sorted(unique)}")
    check(len(file_records(recs)) == len(unique), "a file recorded twice")
    expect = {"good.pdf": ("ok", ""), "missing.pdf": ("failed", "missing"), "damaged.pdf": ("failed", "unreadable"),
              "stuck.pdf": ("failed", "timeout"), "crash.pdf": ("failed", "crash"), "sub/../good.pdf": ("ok", ""),
              "./good.pdf": ("ok", ""), "sub/_under.pdf": ("ok", ""), "100%.pdf": ("ok", ""), "_top.pdf": ("ok", ""),
              absolute: ("ok", "")}
    if memory:
        expect["huge.pdf"] = ("failed", "memory")
    for path, (status, reason) in expect.items():
        got = (files[path]["status"], files[path]["reason"])
        check(got == (status, reason), f"{path}: {got}, not {(status, reason)}: {files[path]}")
    # (The sanitizers catch SIGSEGV themselves, report it, and exit or abort.)
    if memory:
        check("signal 11" in files["crash.pdf"]["message"], f"crash.pdf: {files['crash.pdf']['message']}")
    # Folders: as written, escaped where the path would leave -o, collide
    # or take the tool's own names.
    folders = {p: files[p].get("folder") for p in files}
    check(folders["sub/../good.pdf"] == "sub/%2E%2E/good.pdf", folders["sub/../good.pdf"])
    check(folders["./good.pdf"] == "%2E/good.pdf", folders["./good.pdf"])
    check(folders["100%.pdf"] == "100%25.pdf", folders["100%.pdf"])
    check(folders["_top.pdf"] == "%5Ftop.pdf", folders["_top.pdf"])
    check(folders["sub/_under.pdf"] == "sub/_under.pdf", folders["sub/_under.pdf"])
    check(folders[absolute] == "_root" + absolute, folders[absolute])
    check(len(set(folders.values())) == len(folders), "two files share a folder")
    pngs, leftovers = tree_state(os.path.join(work, "out"))
    check(sorted(pngs) == sorted(expected_pngs(recs)), f"PNG files {sorted(pngs)} against the manifest")
    check(not leftovers, f"left over: {leftovers}")
    for png in pngs:
        check(png_is_whole(os.path.join(work, "out", png)), f"{png} is not a whole PNG")
    summary = [r for r in recs if r.get("record") == "summary"][-1]
    check(summary["by_status"].get("failed") == len([e for e in expect.values() if e[0] == "failed"]),
          f"summary {summary}")
    # The failed list goes straight back in; a NUL list the same.
    failed = open(os.path.join(work, "out", "_failed.txt"), "rb").read().split(b"\n")[:-1]
    check(sorted(failed) == sorted(p.encode() for p, e in expect.items() if e[0] == "failed"), f"failed list {failed}")
    again = run(["--batch", "out/_failed.txt", "-o", "retry", "--file-timeout", "2", "-q"], work)
    check(again.returncode == 1, f"retry: exit {again.returncode}: {again.stderr.decode()}")
    check(sorted(r["path"].encode() for r in file_records(records(os.path.join(work, "retry", "_manifest.jsonl"))))
          == sorted(failed), "the retry ran other files")
    nul_name = "new\nline.pdf"
    write_pdf(os.path.join(work, nul_name))
    write_list(os.path.join(work, "list0"), [nul_name, "good.pdf"], nul=True)
    nul_run = run(["--batch", "-", "-0", "-o", "nul"], work, stdin=open(os.path.join(work, "list0"), "rb").read())
    check(nul_run.returncode == 0, f"-0 from stdin: exit {nul_run.returncode}: {nul_run.stderr.decode()}")
    check(sorted(r["path"] for r in file_records(records(os.path.join(work, "nul", "_manifest.jsonl"))))
          == sorted([nul_name, "good.pdf"]), "-0 list read wrong")


def _opening(pid):
    """The path one of a process's threads is blocked opening (openat,
    257), read from its arguments; "" if none is."""
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return ""
    for tid in tids:
        try:
            fields = open(f"/proc/{pid}/task/{tid}/syscall").read().split()
            if fields[0] != "257":
                continue
            address = int(fields[2], 16)
            with open(f"/proc/{pid}/mem", "rb") as mem:
                mem.seek(address)
                return mem.read(4096).split(b"\0")[0].decode(errors="replace")
        except (OSError, ValueError, IndexError):
            continue
    return ""


def case_resume(work):
    """kill -9 at a random point, then --resume, again and again: nothing
    written twice, nothing missed, the same images as a run left alone."""
    paths = linked_corpus(work)
    write_list(os.path.join(work, "list"), paths)
    started = time.time()
    reference = run(["--batch", "list", "-o", "ref", "-j", "2", "-q"], work)
    duration = time.time() - started
    check(reference.returncode in (0, 1), f"reference run: exit {reference.returncode}: {reference.stderr.decode()}")
    ref_recs = records(os.path.join(work, "ref", "_manifest.jsonl"))
    ref_pngs, _ = tree_state(os.path.join(work, "ref"))

    seed = int(os.environ.get("PDFI_TEST_SEED", random.randrange(1 << 30)))
    print(f"resume: seed {seed} (PDFI_TEST_SEED={seed} runs it again); an uninterrupted run took {duration:.2f} s")
    rng = random.Random(seed)
    kills = 0
    for attempt in range(8):
        args = ["--batch", "list", "-o", "out", "-j", "2", "-q"] + (["--resume"] if attempt > 0 else [])
        tool = subprocess.Popen([TOOL] + args, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        delay = rng.uniform(0.0, duration * 0.8)
        how = rng.choice([signal.SIGKILL, signal.SIGKILL, signal.SIGTERM])
        try:
            tool.wait(timeout=delay)
        except subprocess.TimeoutExpired:
            os.kill(tool.pid, how)
            kills += 1
            print(f"  run {attempt + 1}: {signal.Signals(how).name} after {delay:.3f} s")
        err = tool.communicate()[1]
        if tool.returncode in (0, 1):
            break
        expected = -signal.SIGKILL if how == signal.SIGKILL else 3
        check(tool.returncode == expected, f"exit {tool.returncode} after {signal.Signals(how).name}: {err.decode()}")
    final = run(["--batch", "list", "-o", "out", "-j", "2", "--resume", "-q"], work)
    check(final.returncode == reference.returncode, f"last resume: exit {final.returncode}: {final.stderr.decode()}")
    recs = records(os.path.join(work, "out", "_manifest.jsonl"))
    paths_recorded = [r["path"] for r in file_records(recs)]
    check(len(paths_recorded) == len(set(paths_recorded)), "a file recorded twice")
    check(sorted(paths_recorded) == sorted(paths), "files missing from the manifest")
    keys = [(r["file"], r["page"], r["num"]) for r in image_records(recs)]
    check(len(keys) == len(set(keys)), "an image recorded twice")

    got = comparable_images(recs, os.path.join(work, "out"))
    want = comparable_images(ref_recs, os.path.join(work, "ref"))
    check(got == want, "the image records differ from an uninterrupted run's: only in the resumed run: "
          f"{sorted(set(got) - set(want))[:3]}; only in the uninterrupted one: {sorted(set(want) - set(got))[:3]}")
    pngs, leftovers = tree_state(os.path.join(work, "out"))
    check(pngs == ref_pngs, "the PNG files differ from an uninterrupted run's")
    check(not leftovers, f"left over: {leftovers}")
    print(f"resume: {kills} kills, {len(paths)} files, {len(keys)} images, each once")


def case_shards(work):
    """Shards 1/3, 2/3, 3/3 together are the whole, each file in one, by the
    SHA-256 of its path as written."""
    paths = linked_corpus(work)
    write_list(os.path.join(work, "list"), paths)
    whole = run(["--batch", "list", "--json"], work)
    check(whole.returncode in (0, 1), f"inventory: exit {whole.returncode}: {whole.stderr.decode()}")
    check(sorted(os.listdir(work)) == ["files", "list"], "an inventory wrote files")
    seen = collections.Counter()
    images = []
    for k in (1, 2, 3):
        part = run(["--batch", "list", "--json", "--shard", f"{k}/3"], work)
        check(part.returncode in (0, 1), f"shard {k}/3: exit {part.returncode}")
        recs = records(part.stdout)
        for r in file_records(recs):
            seen[r["path"]] += 1
            digest = hashlib.sha256(r["path"].encode()).digest()
            check(int.from_bytes(digest[:8], "big") % 3 + 1 == k, f"{r['path']} in shard {k}")
        images += [json.dumps(r, sort_keys=True) for r in image_records(recs)]
    check(sorted(seen) == sorted(paths) and set(seen.values()) == {1}, "shards do not cover the list once")
    check(sorted(images) == sorted(json.dumps(r, sort_keys=True) for r in image_records(records(whole.stdout))),
          "the shards' images are not the whole's")
    # Written shards into one folder: a manifest each.
    for k in (1, 2, 3):
        part = run(["--batch", "list", "-o", "out", "--shard", f"{k}/3", "-q"], work)
        check(part.returncode in (0, 1), f"written shard {k}/3: exit {part.returncode}")
        check(os.path.exists(os.path.join(work, "out", f"_manifest-{k}-of-3.jsonl")), "no shard manifest")


def case_disk_full(work):
    """A full disk stops the run (exit 3) with no PNG cut short; --resume
    after room is made finishes it."""
    if os.geteuid() != 0:
        raise Skip("disk full: needs root to mount a small tmpfs")
    disk = os.path.join(work, "disk")
    os.makedirs(disk)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", disk], capture_output=True)
    if mounted.returncode != 0:
        raise Skip("disk full: mount is not allowed here: " + mounted.stderr.decode().strip())
    try:
        paths = linked_corpus(work)
        write_list(os.path.join(work, "list"), paths)
        full = run(["--batch", "list", "-o", "disk/out", "-j", "2", "-q"], work)
        check(full.returncode == 3, f"exit {full.returncode} on a full disk, not 3: {full.stderr.decode()}")
        check(b"No space left" in full.stderr, f"no word of the full disk: {full.stderr.decode()}")
        out = os.path.join(disk, "out")
        recs = records(os.path.join(out, "_manifest.jsonl"))   # whole lines only
        pngs, leftovers = tree_state(out)
        check(not leftovers, f"left over: {leftovers}")
        for png in pngs:
            check(png_is_whole(os.path.join(out, png)), f"{png} cut short")
        check(set(expected_pngs(recs)) <= set(pngs), "a recorded PNG is missing")
        check(len(file_records(recs)) < len(paths), "the disk was not full")
        subprocess.run(["mount", "-o", "remount,size=256m", disk], check=True)
        resumed = run(["--batch", "list", "-o", "disk/out", "-j", "2", "--resume", "-q"], work)
        check(resumed.returncode in (0, 1), f"resume: exit {resumed.returncode}: {resumed.stderr.decode()}")
        recs = records(os.path.join(out, "_manifest.jsonl"))
        check(sorted(r["path"] for r in file_records(recs)) == sorted(paths), "resume missed files")
        pngs, leftovers = tree_state(out)
        check(sorted(pngs) == sorted(expected_pngs(recs)) and not leftovers, "PNG files against the manifest")
        print(f"disk full: stopped, then {len(paths)} files and {len(pngs)} PNG files after --resume")
    finally:
        subprocess.run(["umount", "-l", disk])


def case_usage(work):
    """What the command line refuses (64) and what the run cannot start (2)."""
    write_pdf(os.path.join(work, "good.pdf"))
    write_list(os.path.join(work, "list"), ["good.pdf"])
    cases = [
        (["--batch", "list", "-o", "o", "--shard", "0/3"], 64),
        (["--batch", "list", "-o", "o", "--shard", "4/3"], 64),
        (["--batch", "list", "-o", "o", "--shard", "1/0"], 64),
        (["--batch", "list", "-o", "o", "--shard", "a/b"], 64),
        (["--batch", "list", "-o", "o", "good.pdf"], 64),
        (["--batch", "list"], 64),
        (["--batch", "list", "--list", "-o", "o"], 64),
        (["--batch", "list", "--json", "--resume"], 64),
        (["--resume", "good.pdf"], 64),
        (["-0", "good.pdf"], 64),
        (["--shard", "1/2", "good.pdf"], 64),
        (["--batch", "list", "-o", "o", "--file-timeout", "0"], 64),
        (["--batch", "list", "-o", "o", "--memory-limit", "12X"], 64),
        (["--batch", "no-such-list", "-o", "o"], 2),
        (["--batch", "list", "-o", "good.pdf/o"], 2),
    ]
    for args, status in cases:
        got = run(args, work)
        check(got.returncode == status, f"{args}: exit {got.returncode}, not {status}: {got.stderr.decode()}")
    check(run(["--batch", "list", "-o", "done"], work).returncode == 0, "a plain run")
    again = run(["--batch", "list", "-o", "done"], work)
    check(again.returncode == 64 and b"--resume" in again.stderr, "a second run over a manifest without --resume")
    changed = run(["--batch", "list", "-o", "done", "--resume", "--dedup=draw"], work)
    check(changed.returncode == 64, f"--resume with other options: exit {changed.returncode}")
    same = run(["--batch", "list", "-o", "done", "--resume", "-j", "4", "--file-timeout", "9"], work)
    check(same.returncode == 0, f"--resume with other -j and limits: exit {same.returncode}: {same.stderr.decode()}")
    check(len(file_records(records(os.path.join(work, "done", "_manifest.jsonl")))) == 1, "resume redid the file")


CASES = {"containment": case_containment, "resume": case_resume, "shards": case_shards,
         "disk-full": case_disk_full, "usage": case_usage}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        print(__doc__, file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="pdfi-batch-test-")
    try:
        CASES[sys.argv[2]](work)
    except Skip as why:
        print(f"skipped: {why}")
        return SKIP
    except Failure as why:
        print(f"FAILED: {why}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
