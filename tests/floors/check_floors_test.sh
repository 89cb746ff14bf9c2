#!/usr/bin/env bash
# The floor check over small planted trees: each case is a tree, the exit
# status it must give and a text its message must contain. Includes, library
# links (DEPS and target_link_libraries), and floors against folders.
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
  plant "$1" app/lines/l.cpp "models/m.h"
  plant "$1" app/screens/home/h.cpp "state/s.h"
  plant "$1" app/main.cpp "screens/home/h.h"
  plant "$1" tools/devcore/core.cpp "core.h"
}

lists() {  # lists <case> <folder> <text>: the folder's CMakeLists.txt
  mkdir -p "$work/$1/app/$2"
  printf '%s\n' "$3" > "$work/$1/app/$2/CMakeLists.txt"
}

libraries() {  # every floor a library linking what lies below it
  lists "$1" foundation 'quorvex_subsystem(foundation DEPS Qt6::Core)'
  lists "$1" models 'quorvex_subsystem(models DEPS quorvex_foundation Qt6::Core)'
  lists "$1" state "$(printf 'quorvex_subsystem(state DEPS quorvex_models  # the records\n                  quorvex_foundation)')"
  lists "$1" lines 'quorvex_subsystem(lines DEPS quorvex_models)'
  lists "$1" screens/home 'quorvex_subsystem(screen_home DEPS quorvex_state quorvex_lines)'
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
tree plugin;          plant plugin plugins/wave/w.c "abi/abi.h"; plant plugin app/lines/p.cpp "plugins/abi/abi.h"
                      expect plugin 0 ""
tree plugup;          plant plugup plugins/wave/w.c "state/s.h"
                      expect plugup 1 "plugins/wave/w.c:1: includes state/s.h; a plug-in includes nothing of app/"
tree plugpath;        plant plugpath plugins/wave/w.c "../../app/models/m.h"
                      expect plugpath 1 "includes ../../app/models/m.h; a plug-in includes nothing of app/"
tree pluginner;       plant pluginner app/lines/p.cpp "plugins/wave/w.h"
                      expect pluginner 1 "app/lines/p.cpp:1: includes plugins/wave/w.h; of plugins/ the client includes only plugins/abi/"
tree unplaced;        plant unplaced app/extras/e.cpp "models/m.h"
                      expect unplaced 1 "app/extras/e.cpp: its folder is on no floor"
tree spaced;          mkdir -p "$work/spaced/app/foundation"
                      echo '#  include   "state/s.h"' > "$work/spaced/app/foundation/z.h"
                      expect spaced 1 "app/foundation/z.h:1: includes state/s.h"

tree linked;          libraries linked
                      expect linked 0 ""
tree ghost;           echo "update" >> "$work/ghost/scripts/floors.txt"
                      expect ghost 1 "scripts/floors.txt:7: floor update has no folder app/update"
tree stray;           libraries stray; lists stray extras 'quorvex_subsystem(extras)'
                      expect stray 1 "app/extras/CMakeLists.txt: its folder is on no floor"
tree updeps;          libraries updeps
                      lists updeps models "$(printf 'quorvex_subsystem(models DEPS quorvex_foundation\n    quorvex_state Qt6::Core)')"
                      expect updeps 1 "app/models/CMakeLists.txt: quorvex_models links quorvex_state (floor 3, state) from floor 2 (models)"
tree uplink;          libraries uplink
                      lists uplink foundation "$(printf 'quorvex_subsystem(foundation)\ntarget_link_libraries(quorvex_foundation PRIVATE quorvex_models)')"
                      expect uplink 1 "app/foundation/CMakeLists.txt: quorvex_foundation links quorvex_models (floor 2, models) from floor 1"
tree peerlink;        libraries peerlink
                      lists peerlink lines 'quorvex_subsystem(lines DEPS quorvex_state)'
                      expect peerlink 1 "quorvex_lines links quorvex_state (floor 3, state) from floor 3 (lines)"
tree screenlink;      libraries screenlink
                      lists screenlink state 'quorvex_subsystem(state DEPS quorvex_screen_home)'
                      expect screenlink 1 "quorvex_state links quorvex_screen_home (floor 4, screens/home)"
tree commented;       libraries commented
                      lists commented models 'quorvex_subsystem(models DEPS quorvex_foundation) # not quorvex_state'
                      expect commented 0 ""

[ "$failures" -eq 0 ]
