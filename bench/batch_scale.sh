#!/usr/bin/env bash
# The batch mode's figures: pdfi-extract --batch over the corpus repeated
# with hard links to 100, 1 000 and 10 000 files, run by one worker, by one
# worker per core, and by a local Dask cluster of one worker per core
# (tools/pdfi_dask.py).  Outputs are removed between runs.  Prints a
# Markdown table: files/s, MB/s, CPU-s and wall-s per 1 000 files, the
# largest resident set of any extraction worker.
#   bench/batch_scale.sh                  # from the repository, native build
#   SIZES="100 1000" MODES="one all" bench/batch_scale.sh
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(realpath "${PDFI_EXTRACT:-build/native/tools/pdfi-extract}")
source scripts/corpus-dir.sh
corpus=$(pdfi_corpus_dir)
work=${BENCH_DIR:-/tmp/pdfi-batch-bench.$$}
sizes=${SIZES:-"100 1000 10000"}
modes=${MODES:-"one all dask"}
cores=$(nproc)
python=/usr/bin/python3

mkdir -p "$work/files"
trap 'rm -rf "$work"' EXIT
# The corpus's PDFs, linked again and again into numbered folders.
mapfile -t originals < <(cd "$corpus" && find . -name '*.pdf' -type f | sort)
max=0
for n in $sizes; do [ "$n" -gt "$max" ] && max=$n; done
: > "$work/all.list"
count=0; copy=0
while [ "$count" -lt "$max" ]; do
  dir=$(printf '%05d' "$copy"); mkdir -p "$work/files/$dir"
  for f in "${originals[@]}"; do
    [ "$count" -ge "$max" ] && break
    name=$(echo "${f#./}" | tr / _)
    ln "$corpus/$f" "$work/files/$dir/$name"
    echo "$work/files/$dir/$name" >> "$work/all.list"
    count=$((count + 1))
  done
  copy=$((copy + 1))
done

echo "pdfi-extract --batch, $(echo "${#originals[@]}") corpus files linked to each size; $cores cores ($(uname -m)); $(date -u +%F)"
echo
echo "| run | files | wall s | files/s | MB/s | CPU-s / 1000 files | wall-s / 1000 files | peak RSS per worker |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for n in $sizes; do
  head -n "$n" "$work/all.list" > "$work/list"
  bytes=$(tr '\n' '\0' < "$work/list" | xargs -0 stat -L -c %s | awk '{s += $1} END {print s}')
  for mode in $modes; do
    rm -rf "$work/out"
    sync
    case $mode in
      one)  label="one worker (-j 1)"; cmd=("$tool" --batch "$work/list" -o "$work/out" -q -j 1) ;;
      all)  label="all cores (-j $cores)"; cmd=("$tool" --batch "$work/list" -o "$work/out" -q -j "$cores") ;;
      dask) label="local Dask, $cores workers"
            cmd=("$python" tools/pdfi_dask.py --local "$cores" --list "$work/list" -o "$work/out" --tool "$tool") ;;
    esac
    start=$(date +%s.%N)
    /usr/bin/time -f "cpu %U %S" -o "$work/time" "${cmd[@]}" >/dev/null 2>"$work/err" || [ $? -le 1 ] || { cat "$work/err"; exit 1; }
    end=$(date +%s.%N)
    read -r _ user sys < <(grep "^cpu " "$work/time")
    rss=$(cat "$work/out"/_manifest*.jsonl | grep '"record":"summary"' |
          sed 's/.*"worker_max_rss_kib":\([0-9]*\).*/\1/' | sort -n | tail -1)
    awk -v l="$label" -v n="$n" -v s="$start" -v e="$end" -v u="$user" -v y="$sys" -v b="$bytes" -v r="$rss" 'BEGIN {
      w = e - s; printf "| %s | %d | %.1f | %.0f | %.1f | %.1f | %.2f | %.0f MiB |\n",
        l, n, w, n / w, b / 1e6 / w, (u + y) * 1000 / n, w * 1000 / n, r / 1024 }'
  done
done
rm -rf "$work/out"
