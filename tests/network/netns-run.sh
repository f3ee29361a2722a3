#!/bin/sh
# Runs one test inside a fresh private network namespace: only the loopback
# interface, up, with routes that keep multicast and broadcast on it (without
# them both fail on loopback; without "src 127.0.0.1" the sender shows as
# 0.0.0.0). Each run gets its own namespace, so tests that bind fixed ports
# run side by side. It never falls back to the machine's namespace: when no
# namespace can be made the test is skipped (exit 77), and when the namespace
# cannot be set up the test fails.
#
# Usage: netns-run.sh TEST [ARGUMENTS...]

if [ "$#" -eq 0 ]; then
    echo "netns-run: usage: $0 TEST [ARGUMENTS...]" >&2
    exit 2
fi

setup='
ip link set lo up &&
ip route add 224.0.0.0/4 dev lo src 127.0.0.1 &&
ip route add 255.255.255.255/32 dev lo src 127.0.0.1 || {
    echo "netns-run: FAIL: cannot bring up lo and its multicast and broadcast routes in the private network namespace" >&2
    exit 1
}
exec "$@"'

# As root a plain network namespace; otherwise one inside a user namespace,
# where the caller is root of its own namespaces.
for options in "-n" "-r -n"; do
    # shellcheck disable=SC2086
    if unshare $options true 2>/dev/null; then
        # shellcheck disable=SC2086
        exec unshare $options sh -c "$setup" netns-run "$@"
    fi
done

echo "netns-run: SKIP: cannot create a private network namespace here (needs root or unprivileged user namespaces); $1 was not run" >&2
exit 77
