#!/bin/sh
# Runs a command inside a network namespace of its own: loopback up, and a veth pair whose one
# end holds the private address 192.168.77.2/24, so the agent finds a LAN address. Clients talk
# to the agent over 127.0.0.1 inside the namespace; nothing leaves it. The command gets a mount
# namespace of its own too (with private propagation), so that what it mounts, such as a CA
# bundle that a browser is to trust, stays with it and goes when it ends.
#
# With --two-lans first, a second veth pair follows whose end holds 192.168.88.2/24 and carries
# the default route (through 192.168.88.1, which nobody holds): a PC whose first adapter is a
# virtual one without a route, listed before the one that reaches the router.
layout=one
if [ "${1-}" = --two-lans ]; then
  layout=two-lans
  shift
fi
exec unshare --net --mount --propagation private sh -c '
  layout=$1 && shift &&
  ip link set lo up &&
  ip link add zuvo0 type veth peer name zuvo1 &&
  ip addr add 192.168.77.2/24 dev zuvo0 &&
  ip link set zuvo0 up && ip link set zuvo1 up &&
  if [ "$layout" = two-lans ]; then
    ip link add zuvo2 type veth peer name zuvo3 &&
    ip addr add 192.168.88.2/24 dev zuvo2 &&
    ip link set zuvo2 up && ip link set zuvo3 up &&
    ip route add default via 192.168.88.1 dev zuvo2
  fi &&
  exec "$@"' netns-run "$layout" "$@"
