#!/usr/bin/env bash
# The bash completion of nib, run the way bash runs it: COMP_WORDS and COMP_CWORD set, the
# function that `complete -p nib` names called, COMPREPLY read back. Each case runs twice:
# in a bare bash that sources the file, and in a bash with bash-completion loaded, which
# finds the file by its installed name through its own loader.
# Usage: tests/test_completion.sh COMPLETION_FILE
# SPDX-License-Identifier: MIT
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 COMPLETION_FILE" >&2; exit 2; }
file=$(realpath "$1")
loader=/usr/share/bash-completion/bash_completion
[ -r "$loader" ] || { echo "test_completion: bash-completion is not installed" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The installed layout, for bash-completion's loader to search.
mkdir -p "$scratch/share/bash-completion/completions"
cp "$file" "$scratch/share/bash-completion/completions/nib"
# The folder the paths are completed in.
mkdir -p "$scratch/work/notes"
touch "$scratch/work/alpha.txt" "$scratch/work/also.md" "$scratch/work/two words.txt" \
    "$scratch/work/notes/inner.txt"

# One case a line: the words of the command line, shell-quoted, the last being the one
# completed; then "=>" and what must be offered, one candidate a field, separated by " | "
# (nothing after "=>": nothing is offered). The third column says whether the candidates
# are file names, for bash to quote them and mark folders with a slash.
cases=$(
    cat <<'EOF'
nib ''                      => --help | --version | -h | open           | words
nib o                       => open                                     | words
nib --                      => --help | --version                       | words
nib -                       => --help | --version | -h                  | words
nib z                       =>                                          | words
nib open ''                 => alpha.txt | also.md | notes | two words.txt | files
nib open al                 => alpha.txt | also.md                      | files
nib open tw                 => two words.txt                            | files
nib open notes/             => notes/inner.txt                          | files
nib open nothing-here       =>                                          | files
nib open +5 ''              => alpha.txt | also.md | notes | two words.txt | files
nib open +12 al             => alpha.txt | also.md                      | files
nib open -- ''              => alpha.txt | also.md | notes | two words.txt | files
nib open +5 -- tw           => two words.txt                            | files
nib open -                  => --                                       | words
nib open +5 -               => --                                       | words
nib open -- -               =>                                          | files
nib open +5 alpha.txt ''    =>                                          | words
nib open -- alpha.txt ''    =>                                          | words
nib open +5 -- alpha.txt '' =>                                          | words
nib open alpha.txt -- ''    =>                                          | words
nib open -- -- ''           =>                                          | words
nib open alpha.txt ''       =>                                          | words
nib open alpha.txt a        =>                                          | words
nib open notes ''           =>                                          | words
nib --help ''               =>                                          | words
nib --version a             =>                                          | words
nib -h open                 =>                                          | words
nib alpha.txt ''            =>                                          | words
EOF
)

# Runs every case in a fresh bash after SETUP; prints one line per failing case.
run_cases() { # SETUP
    bash --norc --noprofile -c '
        set -u
        cd "$SCRATCH/work"
        eval "$1"
        registered=$(complete -p nib 2>/dev/null) || { echo "no completion for nib"; exit 1; }
        # Nothing may fall back to file names when nib offers nothing.
        [ "$registered" = "complete -F _nib nib" ] || echo "registered as: $registered (expected: complete -F _nib nib)"
        # compopt outside a real completion only errs; this records what the function asked.
        compopt() { [ "${1-} ${2-}" = "-o filenames" ] && kind=files; return 0; }
        while IFS= read -r line; do
            words=${line%%=>*} rest=${line#*=>}
            words=${words%"${words##*[! ]}"}
            want_kind=${rest##*| } want_kind=${want_kind%% *}
            want=$(sed -E "s/ *\| *[a-z]+ *$//; s/^ +//; s/ *\| */\n/g" <<<"$rest" | LC_ALL=C sort)
            eval "COMP_WORDS=($words)"
            COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
            COMP_LINE="${COMP_WORDS[*]}" COMP_POINT=${#COMP_LINE}
            COMPREPLY=() kind=words
            _nib nib "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
            got=$( ((${#COMPREPLY[@]})) && printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort)
            if [ "$got" != "$want" ]; then
                echo "$words: offered [${got//$'\''\n'\''/, }], expected [${want//$'\''\n'\''/, }]"
            elif [ "${#COMPREPLY[@]}" -gt 0 ] && [ "$kind" != "$want_kind" ]; then
                echo "$words: offered $kind, expected $want_kind"
            fi
        done <<<"$CASES"
    ' run_cases "$1"
}

export SCRATCH=$scratch CASES=$cases
failed=0
for mode in bare bash-completion; do
    case $mode in
        bare) setup="source '$file'" ;;
        bash-completion)
            setup="source '$loader'; XDG_DATA_DIRS='$scratch/share'; __load_completion nib" ;;
    esac
    report=$(run_cases "$setup" 2>&1) || true
    if [ -n "$report" ]; then
        echo "test_completion: with $mode bash:" >&2
        echo "$report" >&2
        failed=1
    fi
done
[ $failed -eq 0 ] && echo "test_completion: $(wc -l <<<"$cases") cases, bare and with bash-completion"
exit $failed
