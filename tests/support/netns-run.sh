#!/bin/sh
# Runs a command inside a network namespace of its own: loopback up, and a veth pair whose one
# end holds the private address 192.168.77.2/24, so the agent finds a LAN address. Clients talk
# to the agent over 127.0.0.1 inside the namespace; nothing leaves it.
exec unshare --net sh -c '
  ip link set lo up &&
  ip link add zuvo0 type veth peer name zuvo1 &&
  ip addr add 192.168.77.2/24 dev zuvo0 &&
  ip link set zuvo0 up && ip link set zuvo1 up &&
  exec "$@"' netns-run "$@"
