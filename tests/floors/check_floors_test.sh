#!/usr/bin/env bash
# The floor check over small planted trees: each case is a tree, the exit
# status it must give and a text its message must contain.
set -uo pipefail
check="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

plant() {  # plant <case> <file> <include>
  mkdir -p "$work/$1/$(dirname "$2")"
  echo "#include \"$3\"" >> "$work/$1/$2"
}

tree() {  # a fresh tree with the floors file and one clean file per floor
  rm -rf "${work:?}/$1"
  mkdir -p "$work/$1/scripts"
  printf '# bottom up\nfoundation\nmodels\n\nstate lines\nscreens/home\n' > "$work/$1/scripts/floors.txt"
  plant "$1" app/foundation/a.h "foundation/b.h"
  plant "$1" app/models/m.h "foundation/a.h"
  plant "$1" app/state/s.cpp "models/m.h"
  plant "$1" app/screens/home/h.cpp "state/s.h"
  plant "$1" app/main.cpp "screens/home/h.h"
  plant "$1" tools/devcore/core.cpp "core.h"
}

expect() {  # expect <case> <status> <text>
  local out status
  out="$(bash "$check" "$work/$1" 2>&1)"
  status=$?
  if [ "$status" -ne "$2" ] || ! grep -qF -- "$3" <<<"$out"; then
    echo "FAIL $1: status $status (wanted $2), output: $out"
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

tree clean;           expect clean 0 ""
tree upward;          plant upward app/foundation/a.cpp "models/m.h"
                      expect upward 1 "app/foundation/a.cpp:1: includes models/m.h (floor 2, models) from floor 1"
tree peers;           plant peers app/state/s.h "lines/l.h"
                      expect peers 1 "app/state/s.h:1: includes lines/l.h"
tree screens;         plant screens app/state/x.cpp "screens/home/h.h"
                      expect screens 1 "includes screens/home/h.h (floor 4"
tree tools;           plant tools tools/devcore/x.cpp "models/m.h"
                      expect tools 1 "tools/devcore/x.cpp:1: includes models/m.h of app/"
tree unplaced;        plant unplaced app/extras/e.cpp "models/m.h"
                      expect unplaced 1 "app/extras/e.cpp: its folder is on no floor"
tree spaced;          mkdir -p "$work/spaced/app/foundation"
                      echo '#  include   "state/s.h"' > "$work/spaced/app/foundation/z.h"
                      expect spaced 1 "app/foundation/z.h:1: includes state/s.h"

[ "$failures" -eq 0 ]
