#!/usr/bin/env bash
# Installs the packages a task needs on Debian 12, as root:
#
#   scripts/install-deps.sh [SET...]
#
#   demo    the module and its database tool (make demo)
#   check   the build, the tests and the benchmarks (make deps, make check);
#           the default, and it includes demo
#   stress  the load generator of make check-loaded
#
# Only what is missing is fetched, in one package-list update and one
# install; when everything is there, nothing runs.
set -euo pipefail

# The module: the C++ compiler, make and CMake; PHP's headers, php-config and
# run-tests.php (php-dev), the interpreter that runs the demo and the .phpt
# tests, and the parser gen_stub.php needs when the stub has changed; PCRE2
# for the XPFT regular expressions; libcurl's headers for its option numbers
# (the library itself is loaded at run time); utf8proc, which brings words to
# Unicode NFC. The libraries the module loads at run time from [MAIN]
# LIBDIR, built beside it: the PDF libraries over MuPDF (its static archives
# and the libraries they need) and libqpdf; the image library of QR codes
# over libqrencode and libjpeg.
demo=(
  g++ make cmake pkg-config
  php-dev php-cli php-parser
  libpcre2-dev libcurl4-openssl-dev libutf8proc-dev
  libmupdf-dev libmujs-dev libgumbo-dev libopenjp2-7-dev libjbig2dec0-dev
  libharfbuzz-dev libfreetype-dev libjpeg-dev zlib1g-dev libqpdf-dev
  libqrencode-dev
)

check=(
  "${demo[@]}"
  build-essential
  libgtest-dev libgmock-dev libbenchmark-dev
  # Python 3 is the oracle of the formatter's randomised tests.
  # It also runs the loopback protocol server of the client tests.
  python3
  # The side-by-side benchmark (make bench-compare) runs SQLite FTS5 through PHP.
  php-sqlite3
  # SQLite is the oracle of the search's differential test; the search
  # benchmark also compares with SQLite FTS5 and Xapian.
  libsqlite3-dev libxapian-dev
  # The tests' reference readers of PDF documents.
  qpdf poppler-utils
  # yaz-marcdump reads the ISO 2709 export in the exchange tests.
  yaz
  # Perl's MARC::Record reads the MARC export in the transfer tests.
  libmarc-record-perl
  # The format fuzzer is built with clang and its libFuzzer run-time.
  clang-14 libclang-rt-14-dev
  # The HTTPS tests make their certificate with openssl.
  openssl
  # The tests read the QR codes of the run-time image library back with zbarimg.
  zbar-tools
)

stress=(stress-ng)

[ $# -gt 0 ] || set -- check
packages=()
for set in "$@"; do
  case "$set" in
    demo) packages+=("${demo[@]}") ;;
    check) packages+=("${check[@]}") ;;
    stress) packages+=("${stress[@]}") ;;
    *) echo "install-deps.sh: unknown set '$set' (demo, check, stress)" >&2; exit 2 ;;
  esac
done

# One query for all of them; a package dpkg does not know is missing.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null | awk '$2 == "ii" {print $1}' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

echo "install-deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
