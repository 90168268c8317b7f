#!/bin/bash
# Runs a program in a private two-host LAN: namespaces <peer> and <test> joined by a veth pair.
#   private_lan.sh <program> [args...]
# The program runs in the test namespace with CQ_LAN_PEER_NS naming the peer namespace (start
# fakes there with "ip netns exec"), CQ_LAN_PEER_IP and CQ_LAN_TEST_IP. Everything is removed on exit.
# When no LAN can be made, the program runs where it is with CQ_LAN_SKIP giving the reason, or
# with CQ_LAN_MISSING naming the tool that is missing (a missing peer, not a lack of privilege).
set -u
PATH=$PATH:/usr/sbin:/sbin

if ! err=$(ip -V 2>&1 >/dev/null); then
    export CQ_LAN_MISSING="ip (package iproute2) cannot be run: ${err:-no output}"
    exec "$@"
fi

if [ "$(id -u)" != 0 ]; then
    if [ -z "${CQ_LAN_UNSHARED:-}" ] && unshare -rnm true 2>/dev/null; then
        # Without root: a user namespace of our own, with a private place for namespace names.
        exec env CQ_LAN_UNSHARED=1 unshare -rnm "$0" "$@"
    fi
    export CQ_LAN_SKIP="neither root nor able to unshare user and network namespaces"
    exec "$@"
fi

if [ -n "${CQ_LAN_UNSHARED:-}" ]; then
    mkdir -p /run/netns 2>/dev/null || mount -t tmpfs none /run || true
    mkdir -p /run/netns && mount -t tmpfs none /run/netns || true
fi

tag="cq$$r$RANDOM"
peer_ns="${tag}p"
test_ns="${tag}t"
peer_if="${tag:0:10}a"
test_if="${tag:0:10}b"
peer_ip=10.231.77.1
test_ip=10.231.77.2

cleanup() {
    ip netns pids "$peer_ns" 2>/dev/null | xargs -r kill 2>/dev/null
    ip netns del "$peer_ns" 2>/dev/null
    ip netns del "$test_ns" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM

setup() {
    ip netns add "$peer_ns" && ip netns add "$test_ns" &&
        ip link add "$peer_if" type veth peer name "$test_if" &&
        ip link set "$peer_if" netns "$peer_ns" && ip link set "$test_if" netns "$test_ns" || return 1
    local ns ifn addr
    for side in peer test; do
        if [ $side = peer ]; then ns=$peer_ns ifn=$peer_if addr=$peer_ip; else ns=$test_ns ifn=$test_if addr=$test_ip; fi
        ip -n "$ns" link set lo up &&
            ip -n "$ns" addr add "$addr/24" broadcast + dev "$ifn" &&
            ip -n "$ns" link set "$ifn" up &&
            ip -n "$ns" route add default dev "$ifn" || return 1
    done
}

if ! setup 2>/tmp/"$tag".err; then
    export CQ_LAN_SKIP="private LAN set-up failed: $(tr '\n' ' ' </tmp/"$tag".err)"
    rm -f /tmp/"$tag".err
    cleanup
    trap - EXIT
    exec "$@"
fi
rm -f /tmp/"$tag".err

CQ_LAN_PEER_NS="$peer_ns" CQ_LAN_PEER_IP="$peer_ip" CQ_LAN_TEST_IP="$test_ip" \
    ip netns exec "$test_ns" "$@"
