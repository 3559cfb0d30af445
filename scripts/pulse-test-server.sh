#!/usr/bin/env bash
# A private PulseAudio server with one null sink, for the real-output test:
# no system daemon, nothing outside DIR. ALSA's default device is routed to
# it through DIR/home/.asoundrc (Debian's ALSA pulse plugin).
#   scripts/pulse-test-server.sh start DIR   starts it, returns when it answers
#   scripts/pulse-test-server.sh stop DIR    stops it and removes DIR
# The test runs with HOME=DIR/home and PULSE_SERVER=unix:DIR/pulse.sock.
set -euo pipefail
what=${1:?start or stop}
dir=${2:?directory}
sock=$dir/pulse.sock

stop() {
  if [ -f "$dir/pulse.pid" ]; then
    local pid
    pid=$(cat "$dir/pulse.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}

case "$what" in
  start)
    stop
    mkdir -p "$dir/home" "$dir/run"
    cat >"$dir/home/.asoundrc" <<ASOUND
pcm.!default { type pulse server "unix:$sock" }
ctl.!default { type pulse server "unix:$sock" }
ASOUND
    export HOME=$dir/home XDG_RUNTIME_DIR=$dir/run XDG_CONFIG_HOME=$dir/home/.config
    # Detached from the caller's output so that CTest does not wait for it.
    pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 \
      --disable-shm=yes --log-target=file:"$dir/pulse.log" \
      --load="module-native-protocol-unix socket=$sock auth-anonymous=1" \
      --load="module-null-sink sink_name=pondel_null rate=48000 channels=2" \
      </dev/null >"$dir/pulse.out" 2>&1 &
    echo $! >"$dir/pulse.pid"
    for _ in $(seq 100); do
      if pactl --server="unix:$sock" info >/dev/null 2>&1; then exit 0; fi
      kill -0 "$(cat "$dir/pulse.pid")" 2>/dev/null || break
      sleep 0.1
    done
    echo "pulseaudio did not start:" >&2
    cat "$dir/pulse.out" "$dir/pulse.log" >&2 2>/dev/null || true
    stop
    exit 1
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
