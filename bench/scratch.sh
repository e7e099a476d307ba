# SPDX-License-Identifier: Apache-2.0
# Sourced by the benchmark scripts: a scratch folder whose files are removed
# only once no measurement follows.  On an ext4 without a journal, each file
# created in the minutes after many were removed waits while the allocator
# skips every one of their inodes: a benchmark that removed its files between
# runs, or before the next benchmark, would slow what comes after it.  Under
# bench/compare.sh ($KESTA_BENCH_TRASH set) the discarded files and the whole
# scratch folder go to its trash, removed when the run ends; alone, at exit.
#
#   . "$here/scratch.sh"; bench_scratch NAME     sets $work
#   bench_discard PATH...                         out of the way, for later
bench_scratch() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/kesta-$1.XXXXXX")
    trap bench_scratch_end EXIT
}

bench_discard() {
    local p
    for p; do
        [ -e "$p" ] && mv "$p" "$(mktemp -u "$work/.discarded.XXXXXX")"
    done
    return 0
}

bench_scratch_end() {
    if [ -n "${KESTA_BENCH_TRASH:-}" ] && [ -d "$KESTA_BENCH_TRASH" ] &&
        mv "$work" "$KESTA_BENCH_TRASH/" 2> /dev/null; then
        return
    fi
    rm -rf "$work"
}
