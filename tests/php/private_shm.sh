#!/bin/sh
# Runs a command with a /dev/shm of its own where the system allows it (as
# root), so that the shared objects a run makes (mutexes, change counters)
# go with it, also those of a test that was killed before it removed them.
# Two runs side by side do not need it: their databases lie in folders of
# their own, which name their mutexes. Elsewhere the command runs as it is.
if unshare --mount --propagation private sh -c 'mount -t tmpfs none /dev/shm' 2>/dev/null; then
  exec unshare --mount --propagation private sh -c \
    'mount -t tmpfs -o mode=1777,size=64m kavro64-phpt /dev/shm || exit 125; exec "$@"' sh "$@"
fi
exec "$@"
