# Sourced by the scripts: the shared corpus of PDFs is $PDFI_CORPUS_DIR, by
# default shared/corpus beside the repository.  Prints the absolute folder,
# or nothing when there is none.
pdfi_corpus_dir() {
  local repo dir
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  dir=${PDFI_CORPUS_DIR:-$repo/../shared/corpus}
  [ -d "$dir" ] && (cd "$dir" && pwd)
  return 0
}
