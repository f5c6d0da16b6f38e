#!/bin/sh
# Runs a command with a /dev/shm of its own where the system allows it (as
# root). Every .phpt test calls its database "books", and a database's named
# mutex lives in /dev/shm under the database name: two test runs on one
# machine would otherwise meet on the same mutexes, and a test that holds one
# on purpose would make the other run's writes wait and fail. Elsewhere the
# command runs as it is.
if unshare --mount --propagation private sh -c 'mount -t tmpfs none /dev/shm' 2>/dev/null; then
  exec unshare --mount --propagation private sh -c \
    'mount -t tmpfs -o mode=1777,size=64m kavro64-phpt /dev/shm || exit 125; exec "$@"' sh "$@"
fi
exec "$@"
