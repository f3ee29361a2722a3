#!/bin/sh
# Fails when docs/device-types.md is not what quarn-reference writes from
# the registry of this build, and says how to write it again.
# Usage: checkreference.sh QUARN_REFERENCE SOURCE_DIR
set -u
generator=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# No plugin of the user's may add types to the reference.
mkdir "$work/home"
if ! HOME="$work/home" "$generator" "$source/tools/quarn-reference/summaries.txt" >"$work/device-types.md"; then
    echo "checkreference: quarn-reference refused the registry or its table (see above)" >&2
    exit 1
fi
if ! diff -u "$source/docs/device-types.md" "$work/device-types.md"; then
    echo "checkreference: docs/device-types.md is not what the registry gives. Write it again, from the" \
         "repository's root: build/bin/quarn-reference tools/quarn-reference/summaries.txt > docs/device-types.md" >&2
    exit 1
fi
