#!/usr/bin/env bash
# scripts/debian-changelog: the project's CHANGELOG.md turns into a Debian changelog that
# dpkg parses; --check fails on a tree where debian/changelog is out of step with it, and
# --write brings the two back in step, with the default maintainer; a small changelog keeps
# its versions, order, dates and words, and changelogs that cannot make a package's
# changelog are refused.
# Usage: tests/test_debian_changelog.sh SCRIPT CHANGELOG.md VERSION
# SPDX-License-Identifier: MIT
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 SCRIPT CHANGELOG.md VERSION" >&2; exit 2; }
script=$1 project_changelog=$2 project_version=$3
maintainer='Jane Doe <jane@example.com>'
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() {
    echo "test_debian_changelog: $*" >&2
    failed=1
}

# The project's own changelog, at the project's version.
if "$script" "$project_changelog" "$project_version" "$maintainer" >"$scratch/project"; then
    parsed=$(dpkg-parsechangelog -l "$scratch/project" 2>&1) || fail "does not parse: $parsed"
    grep -qxF "Version: $project_version" <<<"$parsed" || fail "newest entry is not $project_version"
    [ -z "$(awk 'length >= 80' "$scratch/project")" ] || fail "lines of 80 columns or more"
    ! grep -q '`' "$scratch/project" || fail "Markdown code spans left in"
else
    fail "refuses $project_changelog at version $project_version"
fi

# A copy of the tree whose CHANGELOG.md gains a release: --check fails and says how to mend
# it; after --write it passes, the new release on top, by debian/control's maintainer.
root=$(realpath "$(dirname "$script")/..")
tree=$scratch/tree
mkdir -p "$tree/scripts" "$tree/debian"
cp "$root/scripts/debian-changelog" "$root/scripts/version" "$tree/scripts/"
cp "$root/CMakeLists.txt" "$root/CHANGELOG.md" "$tree/"
cp "$root/debian/control" "$root/debian/changelog" "$tree/debian/"
sed -i "s/^project(nib VERSION [0-9.]*/project(nib VERSION 99.0.0/" "$tree/CMakeLists.txt"
sed -i 's/^## \[Unreleased\]$/&\n\n## [99.0.0] - 2030-01-01\n\n- A release to come./' "$tree/CHANGELOG.md"
if out=$("$tree/scripts/debian-changelog" --check 2>&1); then
    fail "--check passes a debian/changelog that lacks a release"
elif ! grep -qF -- "--write" <<<"$out"; then
    fail "--check does not say how to bring debian/changelog in step: $out"
fi
"$tree/scripts/debian-changelog" --write && "$tree/scripts/debian-changelog" --check ||
    fail "--check fails after --write"
[ "$(head -n 1 "$tree/debian/changelog")" = "nib (99.0.0) unstable; urgency=medium" ] ||
    fail "--write did not put the new release first: $(head -n 1 "$tree/debian/changelog")"
default=$(sed -n 's/^Maintainer: //p' "$root/debian/control")
others=$(grep '^ -- ' "$tree/debian/changelog" | grep -vF -- " -- $default  " || true)
[ -z "$others" ] || fail "--write signs entries by another than $default: $others"

# A small changelog: Unreleased left out, newest first, wrapped entries joined and rewrapped,
# the weekday of each date right.
cat >"$scratch/small.md" <<'EOF'
# Changelog

## [Unreleased]

- Not released yet.

## [0.2.0] - 2024-02-29

### Fixed

- A `long` entry that the author wrapped over two lines of Markdown, which goes on long
  enough to need wrapping again.

## [0.1.0] - 2023-12-31

- First.

[Unreleased]: ../../compare/v0.2.0...HEAD
[0.2.0]: ../../compare/v0.1.0...v0.2.0
[0.1.0]: ../../releases/tag/v0.1.0
EOF
expected="nib (0.2.0) unstable; urgency=medium

  Fixed:
  * A long entry that the author wrapped over two lines of Markdown, which
    goes on long enough to need wrapping again.

 -- $maintainer  Thu, 29 Feb 2024 00:00:00 +0000

nib (0.1.0) unstable; urgency=medium

  * First.

 -- $maintainer  Sun, 31 Dec 2023 00:00:00 +0000"
actual=$("$script" "$scratch/small.md" 0.2.0 "$maintainer" 2>&1) || true
[ "$actual" = "$expected" ] || fail "small changelog:
$(diff <(echo "$expected") <(echo "$actual") || true)"

# Two releases on one day: the newer is stamped a second later, so that each entry is later
# than the one before it.
printf '## [0.2.0] - 2026-12-22\n\n- Two.\n\n## [0.1.0] - 2026-12-22\n\n- One.\n' >"$scratch/same-day.md"
stamps=$("$script" "$scratch/same-day.md" 0.2.0 "$maintainer" 2>&1 | sed -n 's/^ -- .*  //p') || true
[ "$stamps" = "Tue, 22 Dec 2026 00:00:01 +0000
Tue, 22 Dec 2026 00:00:00 +0000" ] || fail "releases of one day: $stamps"

# Refused: the package's version is not the newest released one, a heading of another form,
# a version with no change.
refused() { # NAME VERSION: the changelog on standard input must be refused
    cat >"$scratch/refused.md"
    if "$script" "$scratch/refused.md" "$2" "$maintainer" >/dev/null 2>"$scratch/error"; then
        fail "accepted $1"
    elif [ ! -s "$scratch/error" ]; then
        fail "refused $1 without saying why"
    fi
}
refused "a package newer than the changelog" 0.3.0 <"$scratch/small.md"
refused "a package older than the changelog" 0.1.0 <"$scratch/small.md"
printf '## 0.2.0\n\n- A change.\n' | refused "a heading without brackets and date" 0.2.0
printf '## [0.2.0] - 2024-02-29\n\n## [0.1.0] - 2023-12-31\n\n- First.\n' |
    refused "an empty version" 0.2.0
printf '## [Unreleased]\n\n- A change.\n' | refused "no released version" 0.1.0

[ $failed -eq 0 ] && echo "test_debian_changelog: passed"
exit $failed
