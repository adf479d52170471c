#!/usr/bin/env bash
# scripts/test-results counts the tests of ctest's JUnit files, GoogleTest's cases one by one,
# and names each skip with its stage and reason; scripts/stages prints that after its own
# line `N passed, N failed`, which stays as it was.
# Usage: tests/test_stage_summary.sh SCRIPTS_DIR
# SPDX-License-Identifier: MIT
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 SCRIPTS_DIR" >&2; exit 2; }
scripts=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
expect_same() { # NAME EXPECTED ACTUAL
    [ "$2" = "$3" ] && return 0
    echo "test_stage_summary: $1: expected" >&2
    echo "$2" >&2
    echo "test_stage_summary: $1: got" >&2
    echo "$3" >&2
    failed=1
}

# A test that passed; one that GoogleTest skipped, its reason on two lines; a process of three
# cases (one passed, one skipped, one failed); a test that is not GoogleTest's and was skipped
# by its exit status; one that failed; and one whose cases passed but whose process failed.
cat >"$scratch/one.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="6">
	<testcase name="Suite.Passes" classname="Suite.Passes" time="0.1" status="run">
		<system-out>[ RUN      ] Suite.Passes
[       OK ] Suite.Passes (1 ms)
</system-out>
	</testcase>
	<testcase name="Cases/Suite.Skips/root" classname="Cases/Suite.Skips/root" time="0.1" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>[ RUN      ] Cases/Suite.Skips/root
/src/tests/test_x.cpp:12: Skipped
running as root, which reads
any file &amp; more
[  SKIPPED ] Cases/Suite.Skips/root (0 ms)
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] Cases/Suite.Skips/root
</system-out>
	</testcase>
	<testcase name="terminals.kitty" classname="terminals.kitty" time="3" status="fail">
		<failure message="Failed"/>
		<system-out>[ RUN      ] Kitty.One
[       OK ] Kitty.One (5 ms)
[ RUN      ] Kitty.Two
/src/tests/k.cpp:9: Skipped
no display &lt;here&gt;
[  SKIPPED ] Kitty.Two (0 ms)
[ RUN      ] Kitty.Three
[  FAILED  ] Kitty.Three (7 ms)
[  FAILED  ] 1 test, listed below:
[  FAILED  ] Kitty.Three
</system-out>
	</testcase>
	<testcase name="release.tarball" classname="release.tarball" time="0" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>dist: /src is not a git checkout
</system-out>
	</testcase>
	<testcase name="release.page" classname="release.page" time="0" status="fail">
		<failure message="Failed"/>
		<system-out>bad page</system-out>
	</testcase>
	<testcase name="Suite.LeaksAtExit" classname="Suite.LeaksAtExit" time="0.1" status="fail">
		<failure message="Failed"/>
		<system-out>[ RUN      ] Suite.LeaksAtExit
[       OK ] Suite.LeaksAtExit (1 ms)
==1== ERROR: LeakSanitizer: detected memory leaks
</system-out>
	</testcase>
</testsuite>
XML
cat >"$scratch/two.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="1">
	<testcase name="Suite.Passes" classname="Suite.Passes" time="0.1" status="run">
		<system-out>[       OK ] Suite.Passes (1 ms)</system-out>
	</testcase>
</testsuite>
XML
out=$("$scripts/test-results" debug="$scratch/one.xml" sanitize="$scratch/two.xml")
expect_same "the counts and the skips" "tests: 3 passed, 3 failed, 3 skipped
debug: Cases/Suite.Skips/root: running as root, which reads any file & more
debug: Kitty.Two: no display <here>
debug: release.tarball: dist: /src is not a git checkout" "$out"
status=0
"$scripts/test-results" debug="$scratch/missing.xml" >/dev/null 2>&1 || status=$?
[ "$status" -ne 0 ] || { echo "test_stage_summary: a missing file passed" >&2; failed=1; }

# The stages: a make that runs stage "a" with the results above and fails stage "b", which
# leaves none.
cat >"$scratch/make" <<EOF2
#!/usr/bin/env bash
[ "\$1" = test-a ] && cp "$scratch/one.xml" "\$NIB_TEST_RESULTS/test-a.xml" && exit 0
exit 1
EOF2
chmod +x "$scratch/make"
out=$(NIB_TEST_RESULTS=$scratch/results "$scripts/stages" "$scratch/make" test-a test-b 2>&1) &&
    { echo "test_stage_summary: stages passed with a failed stage" >&2; failed=1; }
summary=$(sed -n '/^a  /,$p' <<<"$out" | sed 's/ in [0-9]* s$//')
expect_same "the stages' summary" "a                passed
b                FAILED
1 passed, 1 failed
tests: 2 passed, 3 failed, 3 skipped
a: Cases/Suite.Skips/root: running as root, which reads any file & more
a: Kitty.Two: no display <here>
a: release.tarball: dist: /src is not a git checkout" "$summary"
[ $failed -eq 0 ] && echo "test_stage_summary: passed"
exit $failed
