#!/bin/sh
# Runs php_api_fuzz.php against a build's PHP module, one scratch directory
# a seed, and reports the seeds whose run crashed or met a sanitizer report
# (the scratch directory, with last.txt naming the call, is kept for those).
#
#   tests/fuzz/run_php_fuzz.sh <build dir> <mode> <iterations> <first seed> [<seeds>]
#
# Best with the sanitizer build (make build-asan; build dir build-asan). As
# root, the runs go as user nobody: a drawn argument may make the module
# write a file, and only the scratch directories should be writable to it.
set -u
[ $# -ge 4 ] || { echo "usage: $0 <build dir> <mode> <iterations> <first seed> [<seeds>]" >&2; exit 2; }
build=$(cd "$1" && pwd) mode=$2 iterations=$3 first=$4 count=${5:-1}
here=$(cd "$(dirname "$0")" && pwd)
module=$build/php/php_kavro64.so
[ -f "$module" ] || { echo "no module at $module" >&2; exit 2; }

preload=
if [ -f "$build/php/libkavro64_nodeepbind.so" ]; then
  # The sanitizer build: its runtime first, and the module loaded without
  # the deep binding the runtime refuses.
  preload="$build/php/libkavro64_nodeepbind.so:$(c++ -print-file-name=libasan.so):$(c++ -print-file-name=libubsan.so)"
fi
as=""
[ "$(id -u)" = 0 ] && as="runuser -u nobody --"

# The shared-memory objects a run leaves: its databases' mutexes (named
# after the device and inode of their master file's folder and the file's
# name) and the change counters of its inverted files (named after their
# device and inode).
forget_shared() {
  find "$1" -name '*.ifp' 2>/dev/null | while read -r f; do
    rm -f "/dev/shm/KAVRO64_INVGEN_$(stat -c '%d %i' "$f" | awk '{printf "%x_%x", $1, $2}')"
  done
  find "$1" -name '*.mst' 2>/dev/null | while read -r f; do
    folder=$(stat -L -c '%d %i' "$(dirname "$f")" | awk '{printf "%x_%x", $1, $2}')
    name=$(basename "$f" .mst | tr '[:lower:]' '[:upper:]')
    rm -f "/dev/shm/KAVRO64_MUTEX_${folder}_$name" "/dev/shm/KAVRO64_REORG_${folder}_$name"
  done
}

failed=0
seed=$first
while [ "$seed" -lt $((first + count)) ]; do
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/kavro64-fuzz-XXXXXX")
  chmod 777 "$scratch"
  $as env LD_PRELOAD="$preload" USE_ZEND_ALLOC=0 ZEND_DONT_UNLOAD_MODULES=1 \
    ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    KAVRO64_MKDB="$build/php/kavro64_mkdb" KAVRO64_PDFGEN="$build/fulltext/kavro64_pdfgen" KAVRO64_PDFLIBDIR="$build/pdflib" \
    php -n -d memory_limit=1G -d extension="$module" "$here/php_api_fuzz.php" "$mode" "$iterations" "$seed" "$scratch" \
    > "$scratch.out" 2>&1
  if grep -q "^ok $mode" "$scratch.out"; then
    forget_shared "$scratch"
    rm -rf "$scratch" "$scratch.out"
  else
    failed=$((failed + 1))
    echo "seed $seed: $(cat "$scratch/last.txt" 2>/dev/null | head -c 300)"
    grep -m5 -E "ERROR|runtime error|SUMMARY|Fatal" "$scratch.out"
    echo "  kept: $scratch, $scratch.out"
  fi
  seed=$((seed + 1))
done
echo "$mode: $count runs, $failed failed"
[ "$failed" -eq 0 ]
