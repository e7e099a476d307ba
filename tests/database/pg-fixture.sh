#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# A private PostgreSQL server for the tests of database bodies.
#
#   pg-fixture.sh start STATE_DIR   a fresh cluster on a free loopback port
#   pg-fixture.sh stop STATE_DIR    stop it and remove its files
#
# The cluster lives in a temporary folder of its own, owned by the user the
# server runs as: the caller, or nobody when the caller is root (the server
# refuses to run as root).  It listens on 127.0.0.1 only, with no socket
# file, and takes passwords (SCRAM).  After start:
#   STATE_DIR/conninfo   "host=127.0.0.1 port=PORT user=kesta dbname=postgres"
#   STATE_DIR/password   the password of the user kesta
# A watchdog stops the server when the process that ran "start" (ctest) goes
# away; KESTA_PG_WATCH_PID names another process to watch.

set -u

die() { echo "pg-fixture: $*" >&2; exit 1; }

[ $# -eq 2 ] || die "usage: $0 start|stop STATE_DIR"
action=$1
state=$2
case $state in
  /*) ;;
  *) state=$PWD/$state ;;
esac
[ "$state" != / ] || die "refusing to use / as the state folder"

bin=
for dir in /usr/lib/postgresql/*/bin; do
  [ -x "$dir/initdb" ] && bin=$dir
done
[ -n "$bin" ] || die "no PostgreSQL server (initdb) under /usr/lib/postgresql: install the postgresql package"

if [ "$(id -u)" -eq 0 ]; then
  owner=nobody
  as_owner() { (cd /tmp && runuser -u "$owner" -- "$@"); }
else
  owner=$(id -un)
  as_owner() { (cd /tmp && "$@"); }
fi

stop_all() {
  local pid data
  if [ -f "$state/watchdog.pid" ]; then
    pid=$(cat "$state/watchdog.pid")
    rm -f "$state/watchdog.pid"
    case $pid in ''|*[!0-9]*) ;; *) kill "$pid" 2>/dev/null ;; esac
  fi
  [ -f "$state/datadir" ] || return 0
  data=$(cat "$state/datadir")
  rm -f "$state/datadir" "$state/conninfo" "$state/password"
  case $data in /tmp/kesta-pg-*) ;; *) return 0 ;; esac
  [ -d "$data/db" ] && as_owner "$bin/pg_ctl" -D "$data/db" stop -m immediate -w >/dev/null 2>&1
  rm -rf "$data"
}

# A port nothing listens on; the start retries should another take it first.
free_port() {
  if command -v python3 >/dev/null 2>&1; then
    python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])' 2>/dev/null && return 0
  fi
  local port i
  for i in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return 0; }
  done
  return 1
}

case $action in
start)
  stop_all
  mkdir -p "$state" || die "cannot make $state"
  data=$(mktemp -d /tmp/kesta-pg-XXXXXX) || die "cannot make a temporary folder"
  echo "$data" >"$state/datadir"
  password=kesta-$RANDOM$RANDOM
  printf '%s\n' "$password" >"$data/pwfile"
  chown -R "$owner" "$data"
  chmod 700 "$data"
  if ! as_owner "$bin/initdb" -D "$data/db" -U kesta --pwfile="$data/pwfile" -E UTF8 \
      --no-locale --auth=scram-sha-256 >"$data/initdb.log" 2>&1; then
    cat "$data/initdb.log" >&2
    stop_all
    die "initdb failed"
  fi
  rm -f "$data/pwfile"
  started=0
  for attempt in 1 2 3 4 5; do
    port=$(free_port) || die "no free port"
    cat >"$data/db/kesta.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = ''
fsync = off
synchronous_commit = off
full_page_writes = off
shared_buffers = 16MB
max_connections = 40
CONF
    chown "$owner" "$data/db/kesta.conf"
    grep -q "^include 'kesta.conf'" "$data/db/postgresql.conf" ||
      echo "include 'kesta.conf'" >>"$data/db/postgresql.conf"
    if as_owner "$bin/pg_ctl" -D "$data/db" -l "$data/server.log" -w -t 60 start >/dev/null 2>&1; then
      started=1
      break
    fi
  done
  if [ $started -ne 1 ]; then
    cat "$data/server.log" >&2
    stop_all
    die "the server did not start"
  fi
  printf '%s\n' "$password" >"$state/password"
  echo "host=127.0.0.1 port=$port user=kesta dbname=postgres" >"$state/conninfo"
  watch=${KESTA_PG_WATCH_PID:-$PPID}
  if [ "$watch" != 0 ]; then
    (
      while kill -0 "$watch" 2>/dev/null && [ -d "$data/db" ]; do sleep 1; done
      [ -d "$data/db" ] && as_owner "$bin/pg_ctl" -D "$data/db" stop -m immediate >/dev/null 2>&1
      case $data in /tmp/kesta-pg-*) rm -rf "$data" ;; esac
    ) </dev/null >/dev/null 2>&1 &
    echo $! >"$state/watchdog.pid"
  fi
  ;;
stop)
  stop_all
  ;;
*)
  die "usage: $0 start|stop STATE_DIR"
  ;;
esac
exit 0
