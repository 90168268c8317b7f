#!/bin/sh
# Runs avahi-daemon with a configuration of its own, announcing one "_tarvo._tcp" service.
#   avahi_peer.sh <scratch dir>
# Meant for "ip netns exec <peer ns>", whose private mount namespace keeps the bind mounts here.
set -eu
dir=$1
mkdir -p "$dir/services" "$dir/run"
cat >"$dir/avahi-daemon.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
enable-dbus=no
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
cat >"$dir/services/tarvo.service" <<SERVICE
<?xml version="1.0" standalone='no'?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group>
  <name>tarvo_CamA_001a2b3c4d5e</name>
  <service>
    <type>_tarvo._tcp</type>
    <port>80</port>
    <txt-record>RTSPPort:554,</txt-record>
  </service>
</service-group>
SERVICE
mkdir -p /etc/avahi/services /run/avahi-daemon
mount --bind "$dir/services" /etc/avahi/services
mount --bind "$dir/run" /run/avahi-daemon
exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$dir/avahi-daemon.conf"
