#!/bin/sh
# quarn-reference refuses a table of parameters that leaves a row of the
# reference without its meaning, a fixed choice without its letter-case
# note, or that describes a parameter no registered type has; each refusal
# names the parameter and the type.
# Usage: checkreferencetable.sh QUARN_REFERENCE SOURCE_DIR
set -u
generator=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home" "$work/table"
cp "$source/tools/quarn-reference/summaries.txt" "$work/table/"
failed=0

# refused NAME EXPECTED: runs the generator on the table as it now stands and
# checks that it refuses with the expected text.
refused() {
    if HOME="$work/home" "$generator" "$work/table/summaries.txt" >/dev/null 2>"$work/errors"; then
        echo "checkreferencetable: $1: the table was taken" >&2
        failed=1
    elif ! grep -qF "$2" "$work/errors"; then
        echo "checkreferencetable: $1: expected \"$2\" among:" >&2
        cat "$work/errors" >&2
        failed=1
    fi
}

grep -v '^tachometer | outputPeriod ' "$source/tools/quarn-reference/parameters.txt" >"$work/table/parameters.txt"
refused "a row without its meaning" '"outputPeriod" of "tachometer" has no meaning'

grep -v '^pulse_generator | trigger ' "$source/tools/quarn-reference/parameters.txt" >"$work/table/parameters.txt"
echo 'pulse_generator | trigger | | Edge of the input that starts a pulse.' >>"$work/table/parameters.txt"
refused "a choice without its letter-case note" \
    '"trigger" of "pulse_generator" takes options in other letter case without saying what they select'

cp "$source/tools/quarn-reference/parameters.txt" "$work/table/parameters.txt"
echo 'tachometer | outputPerod | ms | A misspelt parameter.' >>"$work/table/parameters.txt"
refused "a parameter no type has" '"outputPerod" is no parameter of a registered type "tachometer"'

exit $failed
