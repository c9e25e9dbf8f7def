#!/usr/bin/env bash
# Installs the Debian packages the build needs. Idempotent and quiet when
# everything is already there. Run as root (or through sudo).
#   bash scripts/install-deps.sh         everything: the library, the host,
#                                        the tests, the sanitizer and fuzzing
#                                        builds and the benchmarks
#   bash scripts/install-deps.sh --run   only what building and running the
#                                        test host needs (scripts/run.sh)
set -euo pipefail

# Building the library, kestro-run and the PDF plug-in (whose conversions
# run poppler-utils; RTF to PDF and PDF to Excel run LibreOffice Writer and
# Calc, installed for the tests),
# and the managed runtime (Mono, its headers and its C# compiler).
# Python scripts run on the embedded CPython 3 of libpython3.11-dev (its
# shared library, loaded when the first Python engine starts); the program
# python3.11-minimal brings is the one multiprocessing starts; the build
# reads the library's soname with binutils;
# duktape-dev ships the JavaScript engine's sources, built into the library.
RUN_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libpcre2-dev libxml2-dev libxslt1-dev nettle-dev zlib1g-dev libzip-dev
  libsqlite3-dev libcurl4-openssl-dev libssl-dev libsecret-1-dev libpam0g-dev
  libqpdf-dev libcairo2-dev libpango1.0-dev libtiff-dev libxlsxwriter-dev
  duktape-dev poppler-utils libpython3.11-dev python3.11-minimal binutils
  mono-runtime libmono-2.0-dev mono-mcs
)
# The tests, the sanitizer and fuzzing builds and the benchmarks (the
# end-to-end tests limit a run's file size with prlimit, run it as another
# user with setpriv and mount small file systems for it; the tests of
# Python scripts make a TLS certificate with openssl and run CPython's own
# regression tests, of libpython3.11-testsuite, as their referee; a test
# reads the built objects' symbols with binutils; a benchmark counts
# instructions with valgrind; the tests of the system's tools on a run use
# gdb, valgrind, and pgrep and pidof of procps and sysvinit-utils; the check
# of an install reads the API headers' declarations with libclang's Python
# bindings; the credential road runs beside a Secret Service of the tests'
# own, in Python over a session bus of dbus-run-session).
TEST_PACKAGES=(
  git python3 make util-linux mount strace openssl libpython3.11-testsuite binutils valgrind
  gdb procps sysvinit-utils dbus python3-dbus python3-gi
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libyaml-dev rapidjson-dev
  clang libclang-rt-14-dev lld python3-clang-14
  chromium
  libreoffice-writer-nogui libreoffice-calc-nogui qpdf
)

PACKAGES=("${RUN_PACKAGES[@]}")
case "${1:-}" in
  --run) ;;
  "") PACKAGES+=("${TEST_PACKAGES[@]}") ;;
  *) echo "usage: $0 [--run]" >&2; exit 2 ;;
esac

# One query for all packages, then the names not installed.
declare -A installed=()
while read -r name status; do
  [ "$status" = installed ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}" >&2
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
