#!/usr/bin/python3
"""The real Linux notifier on a private session bus: the launcher entry signals as dbus-monitor
sees them, and the notification as python3-dbusmock's notification daemon records it.

Usage: notify_bus_test.py <path of notify_probe>; run under dbus-run-session.
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest

import dbus
import dbusmock

PROBE = None
WAIT_SECONDS = 60  # an upper bound for one awaited event, never a timing assertion


class NotifierOnTheBus(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="notify-bus-")
        cls.mock_log = open(os.path.join(cls.dir, "daemon.log"), "w+")
        cls.daemon, _ = cls.spawn_server_template("notification_daemon", {}, stdout=cls.mock_log)

    @classmethod
    def tearDownClass(cls):
        cls.mock_log.close()
        cls.daemon.terminate()
        cls.daemon.wait()

    def test_one_failed_job(self):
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

        self.mock_log.flush()
        self.mock_log.seek(0)
        log = self.mock_log.read()
        self.assertRegex(log, r'Notify "Kelvra" 0 "dialog-error" "Unite failed" '
                              r'"piece 2 is missing" \["default", "Open"\]')
        self.assertIn('"suppress-sound": True', log)
        self.assertIn('"urgency": 2', log)


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main()
