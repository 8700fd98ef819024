#!/bin/sh
# Runs a test in a network namespace of its own whose only interface is the
# loopback: a name lookup there fails at once, without a query reaching the
# resolver this machine is configured with. Tests learn they run there from
# LUNETRA_PRIVATE_NETWORK=1; where a namespace cannot be made (not root),
# the test runs as it is and skips what needs one.
if unshare --net true 2>/dev/null; then
    exec unshare --net sh -c 'ip link set lo up && LUNETRA_PRIVATE_NETWORK=1 exec "$@"' sh "$@"
fi
exec "$@"
