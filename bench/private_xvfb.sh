# shellcheck shell=bash
# Sourced by the bench scripts (through lib.sh) and scripts/soak.sh: a private
# Xvfb on a display number it picks itself. Call start_private_xvfb from the
# script's own shell (not inside $(...) or a pipe, or DISPLAY is lost), and
# stop_private_xvfb from the script's EXIT trap.
private_xvfb_pid=

# Starts Xvfb and exports DISPLAY; ends the script when Xvfb does not start.
start_private_xvfb() {
  local fifo_folder number=
  fifo_folder=$(mktemp -d)
  mkfifo "$fifo_folder/display"
  # Xvfb writes the number it took to the pipe. The death signal ends it with
  # the script even when the script is killed outright and no trap runs.
  setpriv --pdeathsig TERM Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
    3>"$fifo_folder/display" </dev/null >/dev/null 2>&1 &
  private_xvfb_pid=$!
  read -r -t 20 number <"$fifo_folder/display" || true
  rm -rf "$fifo_folder"
  [[ -n "$number" ]] || { echo "${0##*/}: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
}

private_xvfb_running() {
  [[ -n "$private_xvfb_pid" ]] && kill -0 "$private_xvfb_pid" 2>/dev/null
}

# Stops the Xvfb and waits until it is gone; does nothing when none runs.
stop_private_xvfb() {
  [[ -n "$private_xvfb_pid" ]] || return 0
  kill "$private_xvfb_pid" 2>/dev/null || true
  wait "$private_xvfb_pid" 2>/dev/null || true
  private_xvfb_pid=
}
