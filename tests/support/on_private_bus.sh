#!/bin/sh
# Runs a command on a session bus of its own that offers only the services the test starts
# (private-session-bus.conf has no service folders), so a test never reaches, or activates, what
# the machine or the developer's session provides.
# Usage: on_private_bus.sh command [arguments...]
exec dbus-run-session --config-file="$(dirname "$0")/private-session-bus.conf" -- "$@"
