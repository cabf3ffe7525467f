# Stand-ins for FiveM's processes in the executable's player runs under Wine:
# tests/windows/stand_in.cpp copied under FiveM's names into a prefix and
# started there as FiveM starts them; sourced, not run. Every process started
# here is ended by its process id.

# own_processes_only SCRIPT ARGS...: runs the calling script again in a
# process namespace of its own, where /proc holds the run's processes alone:
# the executable reads /proc for FiveM run in any prefix of the user's, and
# FiveM's stand-ins of other runs on this machine (or a FiveM the user plays)
# must not count. The namespace's processes all end with the script, or with
# the command that started it. Where no namespace can be made, the run goes
# on as it is.
own_processes_only() {
  [[ -n "${TARVEX_OWN_PROCESSES:-}" ]] && return 0
  unshare --pid --fork --mount-proc true 2>/dev/null || return 0
  TARVEX_OWN_PROCESSES=1 exec unshare --pid --fork --kill-child --mount-proc bash "$@"
}

# prefix_pids [NAME]: the process ids of this prefix's Windows programs named
# NAME (Wine gives a process the Windows path of its program as its first
# argument), or without NAME of all its processes, its wine server included;
# a process that has ended, or is ending, has none.
prefix_pids() {
  local dir first
  for dir in /proc/[0-9]*; do
    IFS= read -r -d "" first 2>/dev/null <"$dir/cmdline" || continue
    [[ -z "${1:-}" || "${first##*\\}" == "$1" ]] || continue
    grep -qzxF "WINEPREFIX=$WINEPREFIX" "$dir/environ" 2>/dev/null && echo "${dir#/proc/}"
  done
  return 0
}

# stand_ins_install STAND_IN.exe: puts the stand-ins into the prefix, FiveM's
# where FiveM lays them out (FiveM.exe in its install folder, its game process
# and browser helper in FiveM.app), and sets their Windows paths: FIVEM,
# GAME, BROWSER; OTHER (NotFiveM.exe, whose name only contains FiveM),
# LAUNCHER (which brings FiveM back) and CRASHED (which starts helpers and ends).
stand_in_names=(Launcher.exe Crashed.exe FiveM.exe FiveM_b2944_GTAProcess.exe FiveM_ChromeBrowser.exe NotFiveM.exe)
stand_ins_install() {
  local user local_dir local_win
  user=$(id -un)
  local_dir="$WINEPREFIX/drive_c/users/$user/AppData/Local"
  local_win="C:\\users\\$user\\AppData\\Local"
  mkdir -p "$local_dir/FiveM/FiveM.app" "$WINEPREFIX/drive_c/tools"
  cp "$1" "$local_dir/FiveM/FiveM.exe"
  cp "$1" "$local_dir/FiveM/FiveM.app/FiveM_b2944_GTAProcess.exe"
  cp "$1" "$local_dir/FiveM/FiveM.app/FiveM_ChromeBrowser.exe"
  local tool
  for tool in NotFiveM.exe Launcher.exe Crashed.exe; do cp "$1" "$WINEPREFIX/drive_c/tools/$tool"; done
  FIVEM="$local_win\\FiveM\\FiveM.exe"
  GAME="$local_win\\FiveM\\FiveM.app\\FiveM_b2944_GTAProcess.exe"
  BROWSER="$local_win\\FiveM\\FiveM.app\\FiveM_ChromeBrowser.exe"
  OTHER='C:\tools\NotFiveM.exe' LAUNCHER='C:\tools\Launcher.exe' CRASHED='C:\tools\Crashed.exe'
  export FIVEM GAME BROWSER OTHER LAUNCHER CRASHED
}

# Command lines for start_stand_ins, one a line, each as shell words:
# FiveM's tree as FiveM starts it (the game process with two browser
# helpers, a third helper beside it), and the one of each that follows.
fivem_tree() { printf '%q ' "$FIVEM" "$GAME $BROWSER $BROWSER" "$BROWSER"; }
orphaned_browsers() { printf '%q ' "$CRASHED" --leave "$BROWSER" "$BROWSER"; }
restarted_fivem() { printf '%q ' "$LAUNCHER" --restart "$FIVEM"; }
# The processes of fivem_tree, as NAME=COUNT for wait_for_stand_ins, and their
# images as logged_names gives them.
fivem_tree_counts=(FiveM.exe=1 FiveM_b2944_GTAProcess.exe=1 FiveM_ChromeBrowser.exe=3)
fivem_tree_names="FiveM.exe FiveM_ChromeBrowser.exe FiveM_b2944_GTAProcess.exe "

# logged_names BEFORE [AFTER]: the names that the report's first line holding
# BEFORE, a list, AFTER (basic regular expressions) lists, sorted, each
# followed by a blank. The log names them in the listing's order, which is
# the system's: Wine 10 gives a new process the lowest free id.
logged_names() {
  sed -n "s/.*$1\(.*\)${2:-}\$/\1/p" "$WORK/report.txt" | head -n 1 | sed 's/, /\n/g' | LC_ALL=C sort | tr '\n' ' '
}

# start_stand_ins LINES: starts each command line of LINES with wine, in the
# background; what they print goes to $WORK/stand-ins.log.
start_stand_ins() {
  local line
  while IFS= read -r line; do
    [[ -n "$line" ]] || continue
    # A process started by wine keeps the caller's output: its own file, not the program's.
    eval "wine $line" </dev/null >>"$WORK/stand-ins.log" 2>&1 &
  done <<<"$1"
}

# wait_for_stand_ins NAME[=COUNT]...: waits up to 20 s until COUNT processes
# (at least one, without COUNT) of each NAME run in the prefix; fails, saying
# which did not start, otherwise.
wait_for_stand_ins() {
  local want name count
  for want in "$@"; do
    name=${want%=*} count=1
    [[ "$want" == *=* ]] && count=${want#*=}
    for _ in $(seq 1 200); do (($(prefix_pids "$name" | wc -l) >= count)) && break; sleep 0.1; done
    (($(prefix_pids "$name" | wc -l) >= count)) ||
      { echo "the stand-in $name did not start ($count wanted): $(cat "$WORK/stand-ins.log")"; return 1; }
  done
}

# with_stand_ins NAME[=COUNT]... -- COMMAND...: run in the played session, so
# that Wine's desktop, which the first stand-in starts, has the display.
# Starts the stand-ins that $STAND_INS names (start_stand_ins), waits for
# them, then becomes COMMAND.
with_stand_ins() {
  start_stand_ins "$STAND_INS"
  local names=()
  while [[ "$1" != -- ]]; do names+=("$1"); shift; done
  shift
  wait_for_stand_ins "${names[@]}" || exit 1
  exec "$@"
}

# end_stand_ins: every stand-in of the prefix, by its id; the launcher and
# the crashed FiveM first, so they bring nothing back.
end_stand_ins() {
  local name pid
  for name in "${stand_in_names[@]}"; do
    for pid in $(prefix_pids "$name"); do kill -KILL "$pid" 2>/dev/null || true; done
  done
}

# fivem_left: the names of FiveM's stand-ins still running in the prefix.
fivem_left() {
  local name
  for name in FiveM.exe FiveM_b2944_GTAProcess.exe FiveM_ChromeBrowser.exe; do
    [[ -z "$(prefix_pids "$name")" ]] || echo "$name"
  done
}
