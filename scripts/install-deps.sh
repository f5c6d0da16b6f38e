#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian 12, as root.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  # The PHP module: headers, php-config, gen_stub.php and run-tests.php
  # come with php-dev, the parser that gen_stub.php needs with php-parser;
  # the command-line interpreter runs the .phpt tests and the demo.
  php-dev php-cli php-parser
  # Python 3 is the oracle of the formatter's randomised tests.
  # It also runs the loopback protocol server of the client tests.
  python3
  # The side-by-side benchmark (make bench-compare) runs SQLite FTS5 through PHP.
  php-sqlite3
  # SQLite is the oracle of the search's differential test; the search
  # benchmark also compares with SQLite FTS5 and Xapian.
  libsqlite3-dev libxapian-dev
  # The run-time PDF libraries are built over MuPDF (static archives and the
  # libraries they need) and libqpdf; poppler-utils is the tests' reference.
  libmupdf-dev libmujs-dev libgumbo-dev libopenjp2-7-dev libjbig2dec0-dev
  libharfbuzz-dev libfreetype-dev libjpeg-dev zlib1g-dev libqpdf-dev qpdf poppler-utils
  # yaz-marcdump reads the ISO 2709 export in the exchange tests.
  yaz
  # XPFT regular expressions run on PCRE2; the format fuzzer is built with
  # clang and its libFuzzer run-time.
  libpcre2-dev clang-14 libclang-rt-14-dev
  # HTTP and mail load libcurl at run time (the headers give the option
  # numbers); the HTTPS tests make their certificate with openssl.
  libcurl4-openssl-dev openssl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
