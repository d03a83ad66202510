#!/usr/bin/env bash
# pirvctl.exe under Wine with COM1 on the network: the simulator behind ser2net
# on 127.0.0.1 (RFC 2217, the connector left at 19200n81), and
# PIRVSAMPLE_COM1=rfc2217://127.0.0.1:PORT. Queries and a move go through with
# the line set to 9600 8N1; nothing listening is "Can not open COM1 port." with
# the URL; ser2net killed during a move ends pirvctl.exe at once.
# Usage: windows-ser2net.sh STAGE_SIM WORK_DIR PIRVCTL [WORDS...]
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 STAGE_SIM WORK_DIR PIRVCTL [WORDS...]" >&2; exit 2; }
sim=$1 work=$2
shift 2
client=("$@")
ser2net=$(command -v ser2net || echo /usr/sbin/ser2net)
[ -x "$ser2net" ] || { echo "FAIL: ser2net is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
mkdir -p "$work"

sim_pid= server_pid=
cleanup() {
  for pid in $server_pid $sim_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $server_pid $sim_pid; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  tail -n 20 "$work/sim.log" >&2 2>/dev/null || true
  exit 1
}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
listening() { grep -q "0100007F:$(printf '%04X' "$1") 00000000:0000 0A" /proc/net/tcp; }

"$sim" --link "$work/tty" --log "$work/sim.log" --speed 100 >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 200); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
[ -s "$work/sim.out" ] || fail "stage-sim did not start"
port=$(free_port)
cat >"$work/ser2net.yaml" <<YAML
connection: &stage
  accepter: telnet(rfc2217),tcp,127.0.0.1,$port
  connector: serialdev,$work/tty,19200n81,local
YAML
"$ser2net" -n -u -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.out" 2>&1 &
server_pid=$!
for _ in $(seq 200); do listening "$port" && break; sleep 0.05; done
listening "$port" || fail "ser2net did not listen on $port"

url="rfc2217://127.0.0.1:$port"
# run EXPECTED_EXIT EXPECTED_OUTPUT WORDS...: both streams, CR LF made LF.
run() {
  local want_exit=$1 want=$2 status=0 got
  shift 2
  got=$(PIRVSAMPLE_COM1=${url} "${client[@]}" "$@" 2>&1 </dev/null | tr -d '\r') || status=$?
  [ "$status" -eq "$want_exit" ] || fail "pirvctl $* ended with $status, not $want_exit: $got"
  [[ "$got" == $want ]] || fail "pirvctl $* printed '$got', not '$want'"
}
run 0 "0 0" pos
grep -q "! line 9600 8N1" "$work/sim.log" || fail "the line was not set to 9600 8N1"
grep -q "! line 19200" "$work/sim.log" && fail "a command came at the connector's speed"
run 0 "" rel+ B 25
run 0 "0 25" pos

# Killed during a move: the move takes 50 s, pirvctl.exe must end within seconds.
(
  status=0
  PIRVSAMPLE_COM1=$url "${client[@]}" abs A 5000 >"$work/move.out" 2>&1 </dev/null || status=$?
  echo "$status" >"$work/move.status"
) &
mover=$!
for _ in $(seq 200); do grep -q " Q:A0$" "$work/sim.log" && break; sleep 0.05; done
grep -q " Q:A0$" "$work/sim.log" || fail "no status query during the move"
kill -KILL "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=
killed=$(date +%s%N)
wait "$mover" || true
took=$((($(date +%s%N) - killed) / 1000000))
[ "$(cat "$work/move.status")" = 6 ] || fail "the move ended with $(cat "$work/move.status"), not 6: $(cat "$work/move.out")"
grep -q "pirvctl: the device went away: $url" "$work/move.out" || fail "no 'went away' message: $(cat "$work/move.out")"
# Wine's start and end of a process take their share of the bound.
[ "$took" -lt 3000 ] || fail "pirvctl.exe took $took ms to end after ser2net was killed"

# Nothing listening now.
run 3 "pirvctl: Can not open COM1 port. ($url: *)" pos
echo "ser2net under Wine: queries and a move through RFC 2217 at 9600 8N1, a killed server ends the move in $took ms, nothing listening refused"
