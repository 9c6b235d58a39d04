# Sourced by scripts/demo.sh and scripts/test.sh: `step TITLE COMMAND...`
# prints "== TITLE" and runs the command with its output going to $log;
# when it fails, the end of the log is shown and the script stops.
step() {
  echo "== $1"
  shift
  echo "== $*" >> "$log"
  "$@" >> "$log" 2>&1 || {
    echo "${me:-${0##*/}}: failed; the end of $log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  }
}
