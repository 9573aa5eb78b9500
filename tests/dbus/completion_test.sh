#!/usr/bin/env bash
# The bash completion: commands, each command's options, and countries and cities from the
# server list a running copy prints (stood in for here by a function of the same name).
# Usage: completion_test.sh COMPLETION_SCRIPT
set -uo pipefail
framework=/usr/share/bash-completion/bash_completion
[ -r "$framework" ] || { echo "SKIP: bash-completion is not installed (scripts/setup installs it)"; exit 77; }
# shellcheck source=/dev/null
source "$framework"
# shellcheck source=/dev/null
source "$1"

ostrel-vpn() {
  [ "$1" = locations ] || return 2
  printf 'DE\tGermany\tFrankfurt, Berlin\nUS\tUnited States\tNew York, Los Angeles\n'
}

# The words of the line; the last one is being completed. Prints the offers, each ended by "|".
offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _ostrel_vpn ostrel-vpn "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local offer
  for offer in "${COMPREPLY[@]}"; do printf '%s|' "$offer"; done
}

failed=0
check() {
  local expected=$1
  shift
  local got
  got=$(offers "$@")
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$*' offers '$got', expected '$expected'"
    failed=1
  fi
}

check 'connect|' ostrel-vpn con
check 'disconnect|' ostrel-vpn dis
check '--json|' ostrel-vpn status --
check '--no-wait|--timeout|' ostrel-vpn disconnect --
check 'DE|US|' ostrel-vpn connect ''
check 'Frankfurt|' ostrel-vpn connect de F
check 'New\ York|' ostrel-vpn connect --timeout 5 US New
check 'Berlin|' ostrel-vpn connect --no-wait DE B
check '' ostrel-vpn connect DE Berlin ''
check '' ostrel-vpn connect --timeout ''
# No running copy: nothing to offer, and no error either.
ostrel-vpn() { return 3; }
check '' ostrel-vpn connect ''
[ "$failed" = 0 ] && echo "completion: all offers as expected"
exit "$failed"
