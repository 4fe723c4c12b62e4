# A private Debian relay for the autopkgtests, sourced by them:
#   . debian/tests/private-relay.sh
#   relay_start DIR        # starts rtpengine on loopback with free ports
#   relay_clock -3h        # the relay's clock from now on (libfaketime)
#   relay_offer ID...      # opens one session per call id over ng
#   relay_ids              # the call ids the relay lists, one a line
#   relay_stop
# relay_start leaves DIR/bin/rtpengine-ctl: the real control tool, pointed
# at the relay's command port. Put DIR/bin first on PATH and relay-sweep
# talks to this relay alone. The relay's own timeouts are a day, so that it
# closes none of the sessions that a test ages itself; its clock may be set
# back to make sessions that were created hours ago. Failures print why and
# return non-zero; the relay's log is DIR/relay.log.

relay_dir= relay_pid= relay_ng_port=

relay_fail() {
    echo "private relay: $*" >&2
    return 1
}

# A port that the kernel hands out as free on loopback right now; another
# process may take it before the relay binds it, so relay_start retries.
relay_free_port() {
    perl -MIO::Socket::INET -e '
        my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Proto => $ARGV[0],
            $ARGV[0] eq "tcp" ? (Listen => 1) : ()) or die "no $ARGV[0] port: $!\n";
        print $s->sockport, "\n";' "$1"
}

relay_clock() {
    printf '%s\n' "$1" >"$relay_dir/clock"
}

relay_start() {
    relay_dir=$1
    mkdir -p "$relay_dir/bin"
    faketime_library=$(dpkg -L libfaketime 2>/dev/null | grep '/libfaketimeMT\.so\.1$' | head -n 1)
    [ -n "$faketime_library" ] || { relay_fail "libfaketimeMT.so.1 not found (package faketime)"; return 1; }
    relay_clock +0
    attempt=1
    while [ "$attempt" -le 3 ]; do
        relay_launch "$faketime_library" && return 0
        relay_stop
        # Only a port taken between choosing and binding it is worth another try.
        grep -q 'in use' "$relay_dir/relay.log" || break
        attempt=$((attempt + 1))
    done
    echo "--- $relay_dir/rtpengine.conf:" >&2
    cat "$relay_dir/rtpengine.conf" >&2
    echo "--- relay log:" >&2
    cat "$relay_dir/relay.log" >&2
    relay_fail "the relay did not start"
}

relay_launch() {
    relay_ng_port=$(relay_free_port udp) && cli_port=$(relay_free_port tcp) || return 1
    # Media ports below the ephemeral range and below those of a system
    # relay with Debian's configuration (30000 on), and below 20000, where
    # the project's own tests give their thousand-call relays room.
    media_first=$((10000 + ($$ * 37 + $(date +%N | sed 's/^0*//;s/^$/0/')) % 9900))
    cat >"$relay_dir/rtpengine.conf" <<EOF
[rtpengine]
table = -1
interface = 127.0.0.1
listen-ng = 127.0.0.1:$relay_ng_port
listen-cli = 127.0.0.1:$cli_port
port-min = $media_first
port-max = $((media_first + 99))
pidfile = $relay_dir/relay.pid
timeout = 86400
silent-timeout = 86400
offer-timeout = 86400
delete-delay = 0
EOF
    printf '#!/bin/sh\nexec /usr/bin/rtpengine-ctl -ip 127.0.0.1 -port %s "$@"\n' "$cli_port" >"$relay_dir/bin/rtpengine-ctl"
    chmod 755 "$relay_dir/bin/rtpengine-ctl"
    # The monotonic clock stays real: the relay's timers must not jump.
    env LD_PRELOAD="$faketime_library" FAKETIME_TIMESTAMP_FILE="$relay_dir/clock" \
        FAKETIME_NO_CACHE=1 FAKETIME_DONT_FAKE_MONOTONIC=1 \
        /usr/bin/rtpengine --config-file="$relay_dir/rtpengine.conf" --foreground --log-stderr \
        </dev/null >"$relay_dir/relay.log" 2>&1 &
    relay_pid=$!
    i=0
    while [ "$i" -lt 50 ]; do
        kill -0 "$relay_pid" 2>/dev/null || return 1
        "$relay_dir/bin/rtpengine-ctl" list numsessions 2>/dev/null | grep -q 'sessions' && return 0
        sleep 0.2
        i=$((i + 1))
    done
    return 1
}

relay_offer() {
    perl packaging/tests/ng_offer.pl "$relay_ng_port" "$@"
}

# Debian 12's relay lists "callid: X | ...", Debian 13's "ID: X | ...".
relay_ids() {
    "$relay_dir/bin/rtpengine-ctl" list sessions all |
        sed -n 's/^\(callid\|ID\): *\([^|]*[^ |]\) *|.*/\2/p' | sort
}

relay_stop() {
    [ -n "$relay_pid" ] || return 0
    kill -TERM "$relay_pid" 2>/dev/null
    i=0
    while kill -0 "$relay_pid" 2>/dev/null && [ "$i" -lt 25 ]; do
        sleep 0.2
        i=$((i + 1))
    done
    kill -KILL "$relay_pid" 2>/dev/null
    wait "$relay_pid" 2>/dev/null
    relay_pid=
}
