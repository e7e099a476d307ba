#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# A private CUPS scheduler for the tests that print.
#
#   cups-fixture.sh start STATE_DIR   fresh cupsd on a free loopback port
#   cups-fixture.sh stop STATE_DIR    stop it and everything it started
#
# Everything lives under STATE_DIR; the system's CUPS (/etc/cups, /run/cups,
# its daemon) is never read or touched: cupsd always gets -c/-s, clients
# always get CUPS_SERVER.  After start:
#   STATE_DIR/server            "127.0.0.1:PORT"
#   STATE_DIR/jobs/QUEUE/N.prn  the bytes of job N, exactly as the backend got
#                               them (N zero-padded to six digits)
#   STATE_DIR/jobs/QUEUE/N.title  its job title
#   STATE_DIR/jobs/QUEUE/N.user   the user who sent it (tests that run at the
#                               same time tell their jobs apart by CUPS_USER)
# Queues: kesta-raw (raw) and kesta-pdf (raw as well, so a PDF from QPrinter
# arrives as the PDF it was); office (raw), a queue by the name a user's
# LPDEST would give; kesta-closed exists but rejects every job, for
# the paths where the server refuses a document.
#
# A watchdog stops the daemon when the process that ran "start" (ctest) goes
# away, so an interrupted test run leaves nothing behind.  KESTA_CUPS_WATCH_PID
# names another process to watch; 0 turns the watchdog off.

set -u

die() { echo "cups-fixture: $*" >&2; exit 1; }

[ $# -eq 2 ] || die "usage: $0 start|stop STATE_DIR"
action=$1
state=$2
case $state in
  /*) ;;
  *) state=$PWD/$state ;;
esac
[ "$state" != / ] || die "refusing to use / as the state folder"

queues="kesta-raw kesta-pdf office"

# Whether the process runs; a zombie does not (orphans are ours to kill but
# init's to reap, and in a container that can take a while).
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# Kills the process whose id is in the file, if that process is still the one
# we started there (its command line names the state folder).
kill_by_pidfile() {
  local file=$1 pid i
  [ -f "$file" ] || return 0
  pid=$(cat "$file" 2>/dev/null)
  rm -f "$file"
  case $pid in ''|*[!0-9]*) return 0 ;; esac
  if ! tr "\\0" " " 2>/dev/null <"/proc/$pid/cmdline" | grep -qF -- "$state"; then
    return 0
  fi
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 1 100); do
    alive "$pid" || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  return 0
}

stop_all() {
  kill_by_pidfile "$state/watchdog.pid"
  kill_by_pidfile "$state/cupsd.pid"
}

free_port() {
  if command -v python3 >/dev/null 2>&1; then
    python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])' 2>/dev/null && return 0
  fi
  local port
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

write_config() {
  local port=$1
  cat >"$state/etc/cupsd.conf" <<EOF
LogLevel info
MaxLogSize 0
Listen 127.0.0.1:$port
ServerName 127.0.0.1
ServerAlias *
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultAuthType None
DefaultEncryption Never
MaxJobs 0
ErrorPolicy abort-job
JobRetryLimit 0
PreserveJobHistory Yes
PreserveJobFiles No
MultipleOperationTimeout 60
Timeout 60
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
DefaultPolicy default
EOF
  cat >"$state/etc/cups-files.conf" <<EOF
ServerRoot $state/etc
ServerBin $state/lib
ServerKeychain $state/etc/ssl
RequestRoot $state/spool
TempDir $state/spool/tmp
CacheDir $state/cache
StateDir $state/run
AccessLog $state/log/access_log
ErrorLog $state/log/error_log
PageLog $state/log/page_log
Printcap $state/run/printcap
CreateSelfSignedCerts no
EOF
}

make_server_bin() {
  local sys=/usr/lib/cups d f
  mkdir -p "$state/lib/backend"
  for d in filter daemon cgi-bin monitor notifier driver; do
    [ -e "$sys/$d" ] && ln -s "$sys/$d" "$state/lib/$d"
  done
  for f in "$sys"/backend/*; do
    [ -e "$f" ] && ln -s "$f" "$state/lib/backend/"
  done
  # The capture backend: each job's bytes into the folder its device URI
  # names.  Mode 0700 makes cupsd run it as the daemon's own user, so it may
  # write into the state folder.
  cat >"$state/lib/backend/kestatest" <<'EOF'
#!/bin/bash
if [ $# -eq 0 ]; then
  echo 'direct kestatest "Unknown" "KESTA test capture"'
  exit 0
fi
umask 022
dir=${DEVICE_URI#kestatest:}
dir=/${dir#"${dir%%[!/]*}"}
mkdir -p "$dir" || exit 1
n=$(printf '%06d' "$1")
side() { printf '%s' "$2" >"$dir/$n.$1.tmp" && mv -f "$dir/$n.$1.tmp" "$dir/$n.$1"; }
side title "$3" && side user "$2" || exit 1
if [ $# -ge 6 ]; then
  cat -- "$6" >"$dir/$n.tmp" || exit 1
else
  cat >"$dir/$n.tmp" || exit 1
fi
mv -f "$dir/$n.tmp" "$dir/$n.prn" || exit 1
echo "INFO: job $1 captured in $dir/$n.prn" >&2
exit 0
EOF
  chmod 0700 "$state/lib/backend/kestatest"
}

client() { CUPS_SERVER=$server CUPS_SERVERROOT=$state/client "$@"; }

start_daemon() {
  local port pid i
  port=$(free_port) || die "no free loopback port"
  server=127.0.0.1:$port
  write_config "$port"
  setsid /usr/sbin/cupsd -f -c "$state/etc/cupsd.conf" -s "$state/etc/cups-files.conf" \
    </dev/null >>"$state/log/cupsd.out" 2>&1 &
  pid=$!
  echo "$pid" >"$state/cupsd.pid"
  for i in $(seq 1 100); do
    if ! alive "$pid"; then
      rm -f "$state/cupsd.pid"
      return 1
    fi
    if client lpstat -r 2>/dev/null | grep -q "scheduler is running"; then
      return 0
    fi
    sleep 0.1
  done
  kill_by_pidfile "$state/cupsd.pid"
  return 1
}

start_watchdog() {
  local watch=${KESTA_CUPS_WATCH_PID:-$PPID}
  case $watch in ''|0|1|*[!0-9]*) return 0 ;; esac
  # The watchdog's command line carries the state folder so that stop finds it.
  setsid bash -c '
    watch=$1 state=$2
    while kill -0 "$watch" 2>/dev/null && [ -f "$state/cupsd.pid" ]; do sleep 1; done
    rm -f "$state/watchdog.pid"
    pid=$(cat "$state/cupsd.pid" 2>/dev/null) || exit 0
    rm -f "$state/cupsd.pid"
    case $pid in ""|*[!0-9]*) exit 0 ;; esac
    kill -TERM "$pid" 2>/dev/null; sleep 2; kill -KILL "$pid" 2>/dev/null
    exit 0' kesta-cups-watchdog "$watch" "$state" </dev/null >/dev/null 2>&1 &
  echo $! >"$state/watchdog.pid"
}

case $action in
  start)
    command -v /usr/sbin/cupsd >/dev/null || die "cupsd not found (package cups-daemon)"
    command -v lpadmin >/dev/null || die "lpadmin not found (package cups-client)"
    mkdir -p "$state" || die "cannot create $state"
    # The folder is wiped below: only an empty one or one of ours.
    if [ -n "$(ls -A "$state")" ] && [ ! -f "$state/.kesta-cups-fixture" ] &&
       [ ! -f "$state/lib/backend/kestatest" ]; then
      die "$state is not empty and not a cups fixture folder"
    fi
    stop_all
    # Fresh every run: job numbers start at 1 and no old capture is left.
    find "$state" -mindepth 1 -maxdepth 1 -exec rm -rf {} + || die "cannot clear $state"
    : >"$state/.kesta-cups-fixture"
    mkdir -p "$state/etc/ssl" "$state/etc/ppd" "$state/spool/tmp" "$state/cache" \
      "$state/run" "$state/log" "$state/client" "$state/jobs" || die "cannot populate $state"
    chmod 0755 "$state" "$state/jobs"
    : >"$state/client/client.conf"
    make_server_bin
    started=0
    for attempt in 1 2 3 4 5; do
      if start_daemon; then started=1; break; fi
    done
    if [ $started -ne 1 ]; then
      tail -n 30 "$state/log/error_log" "$state/log/cupsd.out" >&2 2>/dev/null
      die "cupsd did not start"
    fi
    start_watchdog
    for q in $queues; do
      mkdir -p "$state/jobs/$q"
      if ! out=$(client lpadmin -p "$q" -E -v "kestatest:$state/jobs/$q" -m raw \
                   -D "KESTA test queue $q" 2>&1); then
        echo "$out" >&2
        stop_all
        die "lpadmin failed for $q"
      fi
    done
    mkdir -p "$state/jobs/kesta-closed"
    if ! out=$( (client lpadmin -p kesta-closed -v "kestatest:$state/jobs/kesta-closed" -m raw \
                   -D "KESTA test queue that rejects jobs" &&
                 client cupsreject -r "closed for the tests" kesta-closed) 2>&1); then
      echo "$out" >&2
      stop_all
      die "lpadmin failed for kesta-closed"
    fi
    echo "$server" >"$state/server"
    echo "cups-fixture: cupsd on $server (pid $(cat "$state/cupsd.pid")), queues: $queues kesta-closed"
    ;;
  stop)
    stop_all
    rm -f "$state/server"
    echo "cups-fixture: stopped"
    ;;
  *)
    die "usage: $0 start|stop STATE_DIR"
    ;;
esac
