#!/usr/bin/env bash
# The real program on Xvfb with COM1 on the network: the simulator behind a
# pseudo-terminal, ser2net in front of it on 127.0.0.1 speaking RFC 2217, and
# PIRVSAMPLE_COM1=rfc2217://127.0.0.1:PORT. The dialog polls through it with
# the line set to 9600 8N1, moves axis A, polls again after ser2net is
# killed and started anew, and again after a network outage of 15 s (packets
# to and from ser2net's port dropped by a table of nftables of its own, where
# nft can be used). With tls, the same over TLS: ser2net's ssl accepter with
# a lab's certificates made here by openssl, demanding the client's, and the
# dialog's URL with ?tls, its CA, certificate and key.
#
# usage: pirvsample_ser2net_e2e.sh PIRVSAMPLE STAGE_SIM SER2NET [tls]
set -euo pipefail

app=$1
sim=$2
ser2net=$3
tls=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="suppressions=$here/../e2e/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

[ -x "$ser2net" ] || { echo "FAIL: ser2net is not installed at $ser2net (scripts/install-deps.sh installs it)" >&2; exit 1; }

# shellcheck source-path=SCRIPTDIR source=../support/e2e-lib.sh
. "$here/../support/e2e-lib.sh"

begin_run pirv-net-e2e
xvfb_pid= sim_pid= app_pid= server_pid=
children=(app_pid server_pid sim_pid xvfb_pid)
show_on_failure "simulator log" "$work/sim.log" 40
show_on_failure "ser2net output" "$work/ser2net.out"
show_on_failure "program output" "$work/app.out"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
listening() { grep -q "0100007F:$(printf '%04X' "$port") 00000000:0000 0A" /proc/net/tcp; }

start_server() {
  "$ser2net" -n -u -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >>"$work/ser2net.out" 2>&1 &
  server_pid=$!
  wait_for 10 listening || fail "ser2net did not listen on $port"
}

start_xvfb 1280x800x24
start_sim "$sim" "$work/ttySIM"

# The connector is left at another speed: the client must set its own. The
# timeout is the README's, which ends a session its client gave up in an outage.
ssl= options= query=
if [ "$tls" = tls ]; then
  # A lab CA, ser2net's certificate for 127.0.0.1 and the operator's; ser2net
  # finds the CA again under its authdir for the operator's common name.
  certificates() (
    cd "$work" && umask 077
    ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
    openssl req -x509 "${ec[@]}" -days 30 -subj "/CN=Lab CA" -keyout ca.key -out ca.crt
    openssl req -new "${ec[@]}" -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 -keyout server.key -out server.csr
    openssl x509 -req -days 30 -copy_extensions copyall -in server.csr -CA ca.crt -CAkey ca.key -out server.crt
    openssl req -new "${ec[@]}" -subj /CN=operator -keyout operator.key -out operator.csr
    openssl x509 -req -days 30 -in operator.csr -CA ca.crt -CAkey ca.key -out operator.crt
    mkdir -p auth/operator/allowed_certs && cp ca.crt auth/operator/allowed_certs/
    openssl rehash auth/operator/allowed_certs
  )
  certificates >"$work/openssl.out" 2>&1 || { cat "$work/openssl.out" >&2; fail "openssl could not make the certificates"; }
  ssl="ssl(key=$work/server.key,cert=$work/server.crt,CA=$work/ca.crt,clientauth),"
  options=$'\n  options:\n    authdir: '"$work/auth"
  query="?tls&ca=$work/ca.crt&cert=$work/operator.crt&key=$work/operator.key"
fi
cat >"$work/ser2net.yaml" <<YAML
connection: &stage
  accepter: telnet(rfc2217),${ssl}tcp,127.0.0.1,$port
  timeout: 10
  connector: serialdev,$work/ttySIM,19200n81,local$options
YAML
start_server

env -u QT_QPA_PLATFORM PIRVSAMPLE_COM1="rfc2217://127.0.0.1:$port$query" "$app" >"$work/app.out" 2>&1 &
app_pid=$!

window=$(find_window PirvSample 10) || fail "no PirvSample window"
take_geometry "$window"

wait_for 10 has_command_after "Q:1" 0 || fail "no poll through ser2net"
grep -q "! line 9600 8N1" "$work/sim.log" || fail "the line was not set to 9600 8N1"
grep -q "! line 19200" "$work/sim.log" && fail "a command came while the line was at the connector's speed"

# Each click between ticks, and again if a poll that asked again dropped it.
act_until 5 '' click_at 214 57  # Set Value A
xdotool key ctrl+a
xdotool type --delay 40 1500
act_until 10 'has_command_after AGO:A1500 0' click_at 356 59 || fail "no AGO:A1500"  # ABS of axis A
moved=$(command_line_after "AGO:A1500" 0)
wait_for 10 has_command_after "Q:1" "$moved" || fail "no poll after the move"
polled=$(command_line_after "Q:1" "$moved")
awk -v after="$polled" 'NR > after && $2 == ">" { print; exit }' "$work/sim.log" | grep -q "1500," ||
  fail "the poll after the move did not report 1500"

# ser2net dies and comes back: the dialog polls through the new one.
kill -KILL "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=
gone=$(log_lines)
sleep 1.5
start_server
wait_for 15 has_command_after "Q:1" "$gone" || fail "no poll after ser2net came back"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended when ser2net went away"
# The new server applies its connector's speed again; the client sets its own again.
[ "$(grep -c '! line 9600 8N1' "$work/sim.log")" -ge 2 ] || fail "the line was not set again after reconnecting"
grep -q "! line 19200" "$work/sim.log" && fail "a command came while the line was at the connector's speed"

# The network goes for 15 s: the dialog finds its line dead and gives it up,
# ser2net cannot tell; once the network is back the dialog's own reconnect
# gets the line again. The table goes with this script, however it ends: a
# watcher in a session of its own removes it once the script's pid is gone.
table=pirvsample_drop_$$_0
if nft -f - >/dev/null 2>&1 <<NFT
table inet $table {
 chain out {
  type filter hook output priority 0;
  tcp dport $port drop
  tcp sport $port drop
 }
}
NFT
then
  setsid sh -c "while kill -0 $$ 2>/dev/null; do sleep 1; done; nft delete table inet $table" \
    </dev/null >/dev/null 2>&1 &
  sleep 15
  set_before=$(grep -c '! line 9600 8N1' "$work/sim.log")
  nft delete table inet "$table"
  back=$(log_lines)
  wait_for 15 has_command_after "Q:1" "$back" || fail "no poll within 15 s of the network's return"
  [ "$(grep -c '! line 9600 8N1' "$work/sim.log")" -gt "$set_before" ] ||
    fail "the poll after the outage did not come through a new session"
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended in the outage"
else
  echo "nft cannot be used here (needs root and nf_tables): no outage"
fi

act_until 5 '' click_at 214 57
xdotool key Return
expect_exit_0 "Enter"
echo "PASS"
