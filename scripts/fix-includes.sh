#!/usr/bin/env bash
# Rewrites the #include lines of the given files to the spelling from Src
# (and from Tests for test-support headers), whatever old spelling or old unit
# name they use. See scripts/fix-includes.py for the rules.
# Usage: scripts/fix-includes.sh FILE...
#   e.g. scripts/fix-includes.sh $(git ls-files 'Src/Core/Actions/*' 'Tests/Core/Actions/*')
set -euo pipefail
exec python3 "$(dirname "$0")/fix-includes.py" "$@"
