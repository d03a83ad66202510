#!/usr/bin/env bash
# A lab of stages on this machine: N controller hosts, a database host and a
# client host, each a network namespace of its own, joined by one bridge that
# lives in a namespace of its own too, so nothing of the lab is in the
# machine's own network and no packet of it can leave.
#
#   scripts/lab.sh N [BUILD]     (as root; N from 1 to 200)
#
# The database host runs MariaDB (a data directory of the run's) and
# DataBaseds; each controller host runs one stage-sim per controller at 9600
# baud and Starter, which starts one PirvStage per controller; the client host
# runs tests/lab/lab_checks.py with PyTango. Environment:
#   LAB_SECONDS  the soak over which CPU, memory and the database's load are
#                measured (default 60)
#   LAB_POLL_MS  the devices' PollPeriod (default 500)
#   LAB_FAULTS   1 to run the faults between the hosts too (default 0)
#   LAB_SMALL    1 for the small form of the test suite: judges only what a
#                loaded machine cannot miss
#   LAB_KEEP     1 keeps the run's directory (logs, results.json); otherwise
#                a run that fails prints the end of each log
# Every process is stopped by its PID and every namespace removed on exit, also
# when a step fails or the run is interrupted.
set -euo pipefail

N=${1:-4}
BUILD=${2:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
case "$BUILD" in /*) ;; *) BUILD=$here/$BUILD ;; esac
SIM=$BUILD/stage-sim
SERVER=$BUILD/PirvStage
STARTER=/usr/lib/tango/Starter
DATABASEDS=/usr/lib/tango/DataBaseds
MARIADBD=/usr/sbin/mariadbd
TANGO_DB_SQL=/usr/share/dbconfig-common/data/tango-db/install/mysql
PY=/usr/bin/python3
: "${LAB_SECONDS:=60}" "${LAB_POLL_MS:=500}" "${LAB_FAULTS:=0}" "${LAB_SMALL:=0}" "${LAB_KEEP:=0}"

fail() { echo "lab: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "lab: network namespaces need root; skipped" >&2; exit 77; }
[[ "$N" =~ ^[0-9]+$ ]] && [ "$N" -ge 1 ] && [ "$N" -le 200 ] || fail "N is 1 to 200, not '$N'"
for program in "$SIM" "$SERVER" "$STARTER" "$DATABASEDS" "$MARIADBD" "$TANGO_DB_SQL" "$PY"; do
  [ -e "$program" ] || fail "missing $program (make build; scripts/install-deps.sh)"
done

# Names of the run's own, short enough for interface names: every namespace,
# and the files ip-netns bind-mounts over /etc in each, carry the shell's PID.
tag=pl$$
dir=$(mktemp -d "${TMPDIR:-/tmp}/pirv-lab.XXXXXX")
namespaces=()
pids=()

cleanup() {
  local status=$? ns pid
  trap - EXIT INT TERM HUP
  set +e
  local all=("${pids[@]}") group
  [ -f "$dir/ended.pids" ] && all+=($(cat "$dir/ended.pids"))
  for ns in "${namespaces[@]}"; do all+=($(ip netns pids "$ns" 2>/dev/null)); done
  # The client and the controller hosts first (Starter among them, so that it
  # starts nothing again), then the database host, each group by PID with a
  # bounded wait, then whatever is still there.
  for group in hosts db; do
    local in_group=()
    for ns in "${namespaces[@]}"; do
      case "$ns" in *-db) [ $group = db ] || continue ;; *) [ $group = hosts ] || continue ;; esac
      in_group+=($(ip netns pids "$ns" 2>/dev/null))
    done
    [ ${#in_group[@]} -eq 0 ] && continue
    kill -TERM "${in_group[@]}" 2>/dev/null
    for _ in $(seq 100); do
      local left=0
      for pid in "${in_group[@]}"; do kill -0 "$pid" 2>/dev/null && left=1; done
      [ $left -eq 0 ] && break
      sleep 0.1
    done
  done
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for ns in "${namespaces[@]}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
  done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  # omniORB's local sockets of a process that did not end cleanly stay behind.
  for pid in "${all[@]}"; do rm -f "/tmp/omni-root/$(printf %09d "$pid")"-*; done
  # So do the UUCP locks of the lines of a server that was killed.
  rm -f "/var/lock/LCK..${dir//\//_}"_*
  for ns in "${namespaces[@]}"; do
    ip netns delete "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns"
  done
  if [ "$LAB_KEEP" = 1 ]; then
    echo "lab: the run's logs are in $dir" >&2
  else
    if [ $status -ne 0 ]; then
      local log end
      # Only the logs with something to say: Starter's and the servers' own
      # are mostly blank lines.
      for log in "$dir"/db/*.err "$dir"/db/*.out "$dir"/*/starter.out "$dir"/*/sim.err "$dir"/*/ds.log/*.log; do
        [ -f "$log" ] || continue
        end=$(grep -v '^[[:space:]]*$' "$log" | tail -5)
        [ -n "$end" ] && printf 'lab: %s:\n%s\n' "${log#$dir/}" "$end" >&2
      done
      echo "lab: LAB_KEEP=1 keeps the run's logs" >&2
    fi
    rm -rf "$dir"
  fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The hosts: the bridge's namespace, the database, the client, the controllers.
hosts=(db cl)
declare -A address=([db]=10.233.0.1 [cl]=10.233.0.2)
for i in $(seq 1 "$N"); do
  hosts+=("c$i")
  address[c$i]=10.233.$((i / 200 + 1)).$((i % 200 + 1))
done
ns_of() { echo "$tag-$1"; }
in_ns() { local host=$1; shift; ip netns exec "$(ns_of "$host")" "$@"; }

# Each host's own names and no name server: a look-up never leaves the host.
hosts_file=$dir/hosts
{ echo "127.0.0.1 localhost"; for h in "${hosts[@]}"; do echo "${address[$h]} $h"; done; } > "$hosts_file"

sw=$(ns_of sw)
namespaces+=("$sw"); ip netns add "$sw"
ip -n "$sw" link add br0 type bridge
ip -n "$sw" link set br0 up
for h in "${hosts[@]}"; do
  ns=$(ns_of "$h")
  namespaces+=("$ns")
  mkdir -p "/etc/netns/$ns"
  cp "$hosts_file" "/etc/netns/$ns/hosts"
  : > "/etc/netns/$ns/resolv.conf"
  ip netns add "$ns"
  ip -n "$sw" link add "$h" type veth peer name eth0 netns "$ns"
  ip -n "$sw" link set "$h" master br0 up
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "${address[$h]}/16" dev eth0
  ip -n "$ns" link set eth0 up
done
# Static neighbours: with many hosts, ARP would otherwise be part of every
# first exchange after a fault.
declare -A mac
for h in "${hosts[@]}"; do mac[$h]=$(ip -n "$(ns_of "$h")" -br link show eth0 | awk '{print $3}'); done
for h in "${hosts[@]}"; do
  for other in "${hosts[@]}"; do
    [ "$other" = "$h" ] || echo "neigh replace ${address[$other]} lladdr ${mac[$other]} dev eth0 nud permanent"
  done | ip -n "$(ns_of "$h")" -batch -
done

# The database host: MariaDB on a socket of its own, no network, then
# DataBaseds on the host's address.
TANGO_HOST=${address[db]}:10000
export TANGO_HOST
mkdir -p "$dir/db"
mariadb-install-db --no-defaults --datadir="$dir/db/data" --user=root \
  --auth-root-authentication-method=normal --skip-test-db > "$dir/db/install.log" 2>&1 \
  || fail "mariadb-install-db: $(cat "$dir/db/install.log")"
ip netns exec "$(ns_of db)" "$MARIADBD" --no-defaults --datadir="$dir/db/data" --socket="$dir/db/mysql.sock" --skip-networking \
  --user=root --pid-file="$dir/db/mysqld.pid" --log-error="$dir/db/mysqld.err" </dev/null >/dev/null 2>&1 &
pids+=($!); mariadbd_pid=$!
for _ in $(seq 600); do [ -S "$dir/db/mysql.sock" ] && break; kill -0 $mariadbd_pid 2>/dev/null || break; sleep 0.1; done
[ -S "$dir/db/mysql.sock" ] || fail "mariadbd did not start: $(cat "$dir/db/mysqld.err")"
client=(mariadb --no-defaults --socket="$dir/db/mysql.sock" -u root)
"${client[@]}" -e "CREATE DATABASE tango"
(cd /usr/share/tango-db && "${client[@]}" tango < "$TANGO_DB_SQL")
printf '[client]\nuser=root\nsocket=%s\n' "$dir/db/mysql.sock" > "$dir/db/.my.cnf"
start_databaseds() {
  HOME=$dir/db ip netns exec "$(ns_of db)" "$DATABASEDS" 2 -ORBendPoint "giop:tcp:${address[db]}:10000" \
    </dev/null >>"$dir/db/databaseds.out" 2>&1 &
  pids+=($!); echo $! > "$dir/db/databaseds.pid"
}
start_databaseds
wait_database() {
  for _ in $(seq 300); do
    in_ns cl tango_admin --ping-database >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  fail "DataBaseds did not answer: $(tail -5 "$dir/db/databaseds.out")"
}
wait_database

# Registration, all of it with tango_admin from the client host: per
# controller host a Starter, and per controller a PirvStage server with its two
# devices sharing the controller's line. Even hosts have two controllers.
admin() { in_ns cl tango_admin "$@" >/dev/null || fail "tango_admin $*"; }
controllers=()
for i in $(seq 1 "$N"); do
  h=c$i
  mkdir -p "$dir/$h"
  admin --add-server "Starter/$h" Starter "tango/admin/$h"
  admin --add-property "tango/admin/$h" StartDsPath "$(dirname "$SERVER")"
  admin --add-property "tango/admin/$h" LogFileHome "$dir/$h"
  admin --add-property "tango/admin/$h" StartServersAtStartup true
  # A server that dies after a minute's run is started again.
  admin --add-property "tango/admin/$h" AutoRestartDuration 1
  for k in $(seq 1 $(( i % 2 == 0 ? 2 : 1 ))); do
    c=$h-$k
    controllers+=("$c")
    mkdir -p "$dir/$c"
    # Starter takes a process of the same name and instance anywhere on the
    # machine for its server: the instance carries the run's tag.
    admin --add-server "PirvStage/$tag-$c" PirvStage "lab/$c/a,lab/$c/b"
    for axis in a b; do
      admin --add-property "lab/$c/$axis" Port "$dir/$c/stage"
      admin --add-property "lab/$c/$axis" PollPeriod "$LAB_POLL_MS"
    done
  done
done
# Under Starter's control: the host and startup level, which tango_admin does
# not set (Astor would).
in_ns cl env LAB_CONTROLLERS="${controllers[*]}" LAB_TAG=$tag "$PY" -c '
import os, tango
db = tango.Database()
for c in os.environ["LAB_CONTROLLERS"].split():
    info = tango.DbServerInfo()
    info.name, info.host, info.mode, info.level = "PirvStage/%s-%s" % (os.environ["LAB_TAG"], c), c.split("-")[0], 1, 1
    db.put_server_info(info)
'

# The controllers, then a Starter per host under the host's own name, which
# Starter takes as its instance.
for c in "${controllers[@]}"; do
  h=${c%-*}
  ip netns exec "$(ns_of "$h")" "$SIM" --link "$dir/$c/stage" --log "$dir/$c/sim.log" --baud 9600 --gone-ms 2000 \
    </dev/null >"$dir/$c/sim.out" 2>"$dir/$c/sim.err" &
  pids+=($!); echo $! > "$dir/$c/sim.pid"
done
for c in "${controllers[@]}"; do
  for _ in $(seq 300); do [ -s "$dir/$c/sim.out" ] && break; sleep 0.1; done
  [ -s "$dir/$c/sim.out" ] || fail "stage-sim of $c did not start: $(cat "$dir/$c/sim.err")"
done
start_starter() {
  local h=$1
  ip netns exec "$(ns_of "$h")" unshare --uts sh -c 'hostname "$1" && exec "$2" "$1"' starter "$h" "$STARTER" \
    </dev/null >>"$dir/$h/starter.out" 2>&1 &
  pids+=($!); echo $! > "$dir/$h/starter.pid"
}
for i in $(seq 1 "$N"); do start_starter "c$i"; done
# A Starter knows only the servers that have run on its host before: the first
# start of each is asked for, as Astor would.
in_ns cl env LAB_CONTROLLERS="${controllers[*]}" LAB_TAG=$tag "$PY" -c '
import os, time, tango
for c in os.environ["LAB_CONTROLLERS"].split():
    starter = tango.DeviceProxy("tango/admin/" + c.split("-")[0])
    deadline = time.monotonic() + 60
    while True:
        try:
            starter.command_inout("DevStart", "PirvStage/%s-%s" % (os.environ["LAB_TAG"], c))
            break
        except tango.DevFailed:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.5)
' || fail "Starter did not start the servers"

# What the checks need to know of the lab.
in_ns cl env LAB_CONTROLLERS="${controllers[*]}" LAB_SERVER="$SERVER" LAB_MARIADBD=$mariadbd_pid LAB_DIR="$dir" LAB_N="$N" LAB_TAG="$tag" "$PY" -c '
import json, os
d = os.environ["LAB_DIR"]
json.dump({"n": int(os.environ["LAB_N"]), "dir": d, "tag": os.environ["LAB_TAG"],
           "server_path": os.environ["LAB_SERVER"],
           "db_pids": [int(os.environ["LAB_MARIADBD"]), int(open(os.path.join(d, "db", "databaseds.pid")).read())],
           "controllers": [{"name": c, "host": c.split("-")[0], "server": "PirvStage/%s-%s" % (os.environ["LAB_TAG"], c),
                            "devices": ["lab/%s/a" % c, "lab/%s/b" % c],
                            "log": os.path.join(d, c, "sim.log"),
                            "sim_pid": int(open(os.path.join(d, c, "sim.pid")).read())}
                           for c in os.environ["LAB_CONTROLLERS"].split()]},
          open(os.path.join(d, "lab.json"), "w"), indent=1)
'
echo "lab: $N controller hosts, ${#controllers[@]} controllers, $(( 2 * ${#controllers[@]} )) axes; database $TANGO_HOST; run in $dir"

export LAB_SECONDS LAB_POLL_MS LAB_FAULTS LAB_SMALL
# In the background, so that a signal to this script is acted on at once. A
# Tango client gives a new connection 100 ms unless told otherwise, less than a
# round trip through the delay of the faults.
ip netns exec "$(ns_of cl)" env LAB_DIR="$dir" PYTHONDONTWRITEBYTECODE=1 TANGOconnectTimeout=1000 \
  "$PY" "$here/tests/lab/lab_checks.py" \
  "$dir/lab.json" </dev/null &
pids+=($!)
wait $!
