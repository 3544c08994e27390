#!/usr/bin/python3
"""The real Linux notifier on a private session bus: the launcher entry signals as dbus-monitor
sees them, and the notification as python3-dbusmock's notification daemon records it.

Usage: notify_bus_test.py <path of notify_probe>; run under tests/support/on_private_bus.sh.
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest
import xml.sax.saxutils

import dbus
import dbusmock

PROBE = None
WAIT_SECONDS = 60  # an upper bound for one awaited event, never a timing assertion


class NotifierOnTheBus(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="notify-bus-")
        cls.daemons = 0

    def start_daemon(self, parameters):
        """A notification daemon with the template's parameters, until the end of the test or
        stop_daemon; returns its log."""
        NotifierOnTheBus.daemons += 1
        log = open(os.path.join(self.dir, "daemon-%d.log" % self.daemons), "w+")
        daemon, _ = self.spawn_server_template("notification_daemon", parameters, stdout=log)

        def stop():
            if daemon.poll() is None:
                daemon.terminate()
                daemon.wait()
            log.close()
        self.addCleanup(stop)
        self.stop_daemon = stop
        return log

    @staticmethod
    def read_log(log):
        log.flush()
        log.seek(0)
        return log.read()

    def test_file_names_reach_the_body_as_text(self):
        name = "a&b <b>x.bin"
        cases = [
            # The template's default capabilities include "body-markup".
            ("server takes markup", {}, xml.sax.saxutils.escape(name)),
            ("server takes plain text", {"capabilities": "body actions"}, name),
        ]
        for label, parameters, body in cases:
            with self.subTest(label):
                log = self.start_daemon(parameters)
                try:
                    result = subprocess.run([PROBE, "cannot read " + name], capture_output=True,
                                            text=True, timeout=WAIT_SECONDS)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertIn("balloon 1", result.stdout)
                    self.assertIn('"Unite failed" "cannot read %s" ["default", "Open"]' % body,
                                  self.read_log(log))
                finally:
                    self.stop_daemon()

    def test_one_failed_job(self):
        mock_log = self.start_daemon({})
        monitor = subprocess.Popen(
            ["dbus-monitor", "--session",
             "type='signal',interface='com.canonical.Unity.LauncherEntry'",
             "type='signal',member='NameOwnerChanged'"],
            stdout=subprocess.PIPE, text=True)
        try:
            # dbus-monitor prints its own NameAcquired once it listens.
            deadline = time.monotonic() + WAIT_SECONDS
            while "NameAcquired" not in monitor.stdout.readline():
                self.assertLess(time.monotonic(), deadline)
            result = subprocess.run([PROBE], capture_output=True, text=True, timeout=WAIT_SECONDS)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("balloon 1", result.stdout)
            # The probe's connection leaves after its signals: the monitor then has them all.
            seen = ""
            while seen.count("member=Update") < 4 or \
                    "NameOwnerChanged" not in seen.rsplit("member=Update", 1)[1]:
                line = monitor.stdout.readline()
                self.assertTrue(line, "monitor ended: %r" % seen)
                seen += line
        finally:
            monitor.terminate()
            monitor.wait()
        updates = [part.split("member=NameOwnerChanged")[0]
                   for part in seen.split("member=Update")[1:]]
        for update in updates:
            self.assertIn('string "application://kelvra.desktop"', update)
        self.assertIn("path=/com/canonical/unity/launcherentry/", seen)
        # normal 250, paused 250 (same value: state only), error 250, clear.
        self.assertRegex(updates[0], r'"progress-visible"\s+variant\s+boolean true')
        self.assertRegex(updates[0], r'"progress"\s+variant\s+double 0\.25')
        self.assertRegex(updates[2], r'"progress"\s+variant\s+double 0\.25')
        self.assertRegex(updates[3], r'"progress-visible"\s+variant\s+boolean false')
        self.assertNotIn('"progress"', updates[3].replace('"progress-visible"', ""))

        log = self.read_log(mock_log)
        self.assertRegex(log, r'Notify "Kelvra" 0 "dialog-error" "Unite failed" '
                              r'"piece 2 is missing" \["default", "Open"\]')
        self.assertIn('"suppress-sound": True', log)
        self.assertIn('"urgency": 2', log)


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main()
