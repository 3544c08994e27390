#!/usr/bin/env python3
"""Whole conversations with kelvra-bridge-stdio (the bridge with real workers, one JSON text per
line each way), judged by outside tools: sha256sum -c, python's hashlib and zlib, byte compares.

Usage: KelvraBridgeStdio_test.py <path of kelvra-bridge-stdio> [unittest arguments]
Each test gets its own folder and configuration folder.
"""

import glob
import hashlib
import json
import os
import select
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from process_test_support import WAIT_SECONDS, FifoReader, random_bytes  # noqa: E402

HOST = None
FIXTURES = os.path.join(os.environ.get("KELVRA_FIXTURES",
                                       os.path.join(os.path.dirname(__file__), "..", "..",
                                                    "fixtures")), "bridge")
SYNC_ID = "sync"


class Host:
    """One running kelvra-bridge-stdio: send requests, read the page's messages in order."""

    def __init__(self, case, env):
        self.case = case
        self.proc = subprocess.Popen([HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.buffer = b""
        self.messages = []   # every message read so far, in order
        self.consumed = 0    # messages already handed to a caller
        self.next_id = 100

    def send_text(self, text):
        self.proc.stdin.write(text.encode() + b"\n")
        self.proc.stdin.flush()

    def send(self, message):
        self.send_text(json.dumps(message))

    def read_one(self, deadline):
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            self.case.assertGreater(left, 0, "no message; seen: %r" % self.messages[-5:])
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                self.case.assertTrue(chunk, "output ended; seen: %r" % self.messages[-5:])
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        message = json.loads(line.decode("utf-8"))  # every line is one valid JSON text
        self.messages.append(message)
        return message

    def take_until(self, predicate):
        """Messages after the last taken one, up to and including the first that matches."""
        deadline = time.monotonic() + WAIT_SECONDS
        taken = []
        while True:
            if self.consumed < len(self.messages):
                message = self.messages[self.consumed]
                self.consumed += 1
            else:
                message = self.read_one(deadline)
                self.consumed += 1
            taken.append(message)
            if predicate(message):
                return taken

    def request(self, method, params=None):
        """Sends a request and returns (answer, messages that came before it)."""
        self.next_id += 1
        request_id = self.next_id
        message = {"jsonrpc": "2.0", "id": request_id, "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)
        taken = self.take_until(lambda m: m.get("id") == request_id and "method" not in m)
        return taken[-1], taken[:-1]

    def result(self, method, params=None):
        answer, _ = self.request(method, params)
        self.case.assertIn("result", answer, answer)
        return answer["result"]

    def wait(self, method, predicate=lambda params: True):
        """The params of the next notification of that method that matches; and all before."""
        taken = self.take_until(lambda m: m.get("method") == method and predicate(m["params"]))
        return taken[-1]["params"], taken[:-1]

    def sync(self):
        """Every message produced before this point, read up to a marker answer."""
        # An unknown method is answered at once and changes nothing.
        self.send({"jsonrpc": "2.0", "id": SYNC_ID, "method": "test.sync"})
        taken = self.take_until(lambda m: m.get("id") == SYNC_ID)
        return taken[:-1]

    def close(self):
        """End of input: the host stops its jobs and must exit 0 with nothing on stderr."""
        self.proc.stdin.close()
        rest = self.proc.stdout.read()
        self.proc.wait(timeout=WAIT_SECONDS)
        for line in (self.buffer + rest).splitlines():
            self.messages.append(json.loads(line.decode("utf-8")))
        self.buffer = b""
        stderr = self.proc.stderr.read()
        self.case.assertEqual(self.proc.returncode, 0, stderr)
        self.case.assertEqual(stderr, b"")


class BridgeCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kelvra-bridge-")
        self.env = dict(os.environ)
        for name in list(self.env):
            if name.startswith("KELVRA_TEST_"):
                del self.env[name]
        self.env["KELVRA_CONFIG_DIR"] = self.path("config")
        self.env["KELVRA_LANG"] = "en"
        self.hosts = []

    def tearDown(self):
        for host in self.hosts:
            if host.proc.poll() is None:
                host.proc.kill()
                host.proc.wait()
            for stream in (host.proc.stdin, host.proc.stdout, host.proc.stderr):
                stream.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def write(self, name, data):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def folder(self, name):
        os.makedirs(self.path(name), exist_ok=True)
        return self.path(name)

    def start(self, **extra_env):
        env = dict(self.env)
        env.update(extra_env)
        host = Host(self, env)
        self.hosts.append(host)
        return host

    def split_params(self, source, dest, piece_size, **options):
        return {"source": source, "dest": dest, "pieceSize": piece_size, "options": options}

    def assert_no_kvpart(self, *folders):
        for folder in folders:
            self.assertEqual(glob.glob(os.path.join(folder, "*.kvpart")), [], folder)


class Framing(BridgeCase):
    """What reaches the page, in which order, and that every line is valid JSON."""

    def test_hook_warning_is_the_only_thing_before_the_split_answer(self):
        out = self.folder("out")
        host = self.start(KELVRA_TEST_FREE_BYTES="%s=100000000" % out)
        source = self.write("src.bin", random_bytes(5000, 1))
        answer, before = host.request("split.start", self.split_params(source, out, 2000))
        self.assertTrue(answer["result"]["accepted"])
        self.assertEqual([m["method"] for m in before], ["split.log"])
        self.assertEqual(before[0]["params"]["level"], "warn")
        self.assertIn("KELVRA_TEST_FREE_BYTES", before[0]["params"]["text"])
        done, _ = host.wait("split.done")
        self.assertTrue(done["ok"], done)
        host.close()

    def test_job_answers_come_before_their_notifications(self):
        host = self.start()
        source = self.write("src.bin", random_bytes(300000, 2))
        for method, params, last in [
                ("split.start", self.split_params(source, self.path("out"), 100000), "split.done"),
                ("unite.start", {"firstPiece": self.path("out", "disk1.kvd"),
                                 "dest": self.path("back.bin")}, "unite.done"),
                ("file.checksum", {"path": source, "bufferSize": 1024}, "checksum.done")]:
            answer, before = host.request(method, params)
            self.assertIn("result", answer, answer)
            self.assertEqual(before, [])
            done, _ = host.wait(last)
            self.assertTrue(done["ok"], done)
        self.assertEqual(self.read(self.path("back.bin")), self.read(source))
        host.close()

    def test_unusable_dialog_script_is_refused_at_start(self):
        script = self.write("dialogs.json", b'{"answer": "/tmp/x"}')
        env = dict(self.env, KELVRA_TEST_DIALOGS=script)
        run = subprocess.run([HOST], input=b"", capture_output=True, env=env,
                             timeout=WAIT_SECONDS)
        self.assertEqual(run.returncode, 2)
        self.assertEqual(run.stdout, b"")
        self.assertEqual(run.stderr.decode(),
                         "kelvra-bridge-stdio: %s does not hold a JSON array\n" % script)

    def test_nesting_limit(self):
        # 256 levels are answered; one more is a parse error (no answer, like any text that does
        # not parse), and so are 100000, which must not overflow the host's stack.
        host = self.start()
        for shape in ("id", "filter extension", "member followed by another",
                      "message in a string"):
            for depth, answered in ((256, True), (257, False), (100000, False)):
                with self.subTest(shape=shape, depth=depth):
                    host.send_text(deep_message(shape, depth))
                    got = host.sync()
                    self.assertEqual(len(got), 1 if answered else 0, got)
                    if answered:
                        expected_id = json.loads(deep_message(shape, depth)).get("id") \
                            if shape != "message in a string" else "deep"
                        self.assertEqual(got[0]["id"], expected_id)
        host.close()

    def test_messages_in_the_language_of_the_environment(self):
        host = self.start(KELVRA_LOCALE_DIR=os.path.join(FIXTURES, "locale"), KELVRA_LANG="fr")
        answer, _ = host.request("file.checksum", {"path": self.path("none.bin")})
        self.assertEqual(answer["error"], {"code": -32001, "message":
                                           "Le fichier n'existe pas : " + self.path("none.bin")})
        host.close()


def deep_message(shape, depth):
    """A request text nested `depth` levels deep in one of the places a message can nest."""
    def arrays(n):
        return "[" * n + "]" * n
    if shape == "id":
        return '{"jsonrpc":"2.0","id":%s,"method":"test.deep"}' % arrays(depth - 1)
    if shape == "filter extension":
        return ('{"jsonrpc":"2.0","id":"deep","method":"dialog.openFile","params":{"filters":'
                '[{"name":"x","extensions":["bin",%s]}]}}' % arrays(depth - 5))
    if shape == "member followed by another":
        return ('{"jsonrpc":"2.0","params":{"a":%s,"b":1},"id":"deep","method":"test.deep"}'
                % arrays(depth - 2))
    assert shape == "message in a string"
    return json.dumps(deep_message("member followed by another", depth))


def matches(shape, value, folder):
    """Whether a value has the shape of a golden conversation (see the fixtures' README)."""
    if isinstance(shape, str):
        placeholder = {"<string>": lambda v: isinstance(v, str),
                       "<integer>": lambda v: isinstance(v, int) and not isinstance(v, bool),
                       "<number>": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
                       "<boolean>": lambda v: isinstance(v, bool),
                       "<any>": lambda v: True,
                       "<integer|null>": lambda v: v is None or (isinstance(v, int)
                                                                 and not isinstance(v, bool))}
        if shape in placeholder:
            return placeholder[shape](value)
        return value == shape.replace("$DIR", folder)
    if isinstance(shape, dict):
        return (isinstance(value, dict) and list(shape) == list(value)
                and all(matches(shape[k], value[k], folder) for k in shape))
    if isinstance(shape, list):
        return (isinstance(value, list) and len(shape) == len(value)
                and all(matches(s, v, folder) for s, v in zip(shape, value)))
    return type(shape) is type(value) and shape == value


def substitute(value, folder):
    if isinstance(value, str):
        return value.replace("$DIR", folder)
    if isinstance(value, dict):
        return {k: substitute(v, folder) for k, v in value.items()}
    if isinstance(value, list):
        return [substitute(v, folder) for v in value]
    return value


class Golden(BridgeCase):
    """The conversations kept as fixtures for the web front end's tests too."""

    def run_conversation(self, name):
        with open(os.path.join(FIXTURES, name), encoding="utf-8") as f:
            conversation = json.load(f)
        for file_name, text in conversation["files"].items():
            self.write(file_name, text.encode())
        host = self.start()
        for number, step in enumerate(conversation["steps"]):
            with self.subTest(conversation=name, step=number):
                if "sendText" in step:
                    host.send_text(substitute(step["sendText"], self.dir))
                else:
                    host.send(substitute(step["send"], self.dir))
                expected = step["expect"]
                if step.get("exact"):
                    got = host.sync()
                    self.assertEqual(len(got), len(expected), got)
                    for shape, message in zip(expected, got):
                        self.assertTrue(matches(shape, message, self.dir), (shape, message))
                    continue
                position = 0
                for shape in expected:
                    taken = host.take_until(lambda m: matches(shape, m, self.dir))
                    position += len(taken)
                    self.assertTrue(matches(shape, taken[-1], self.dir))
        host.close()

    def test_conversations(self):
        names = sorted(n for n in os.listdir(FIXTURES) if n.endswith(".json"))
        self.assertIn("framing.json", names)
        for name in names:
            self.run_conversation(name)


class Split(BridgeCase):
    def test_split_with_manifest_checked_by_sha256sum(self):
        host = self.start()
        source = self.write("movie.bin", random_bytes(1000000, 4))
        out = self.path("out")
        result = host.result("split.start", self.split_params(source, out, 300000,
                                                               writeManifest=True))
        self.assertEqual(result, {"accepted": True, "pieceNameMask": "disk{num}.kvd",
                                  "renamed": False})
        done, _ = host.wait("split.done")
        self.assertTrue(done["ok"], done)
        self.assertEqual(done["totalPieces"], 4)
        self.assertEqual(done["sourceSha256"], hashlib.sha256(self.read(source)).hexdigest())
        # The rebuilt file goes beside the pieces under the original name, so the manifest
        # checks the pieces and the result at once.
        host.result("unite.start", {"firstPiece": os.path.join(out, "disk1.kvd"),
                                    "dest": os.path.join(out, "movie.bin")})
        united, _ = host.wait("unite.done")
        self.assertTrue(united["ok"], united)
        check = subprocess.run(["sha256sum", "-c", "movie.bin.sha256"], cwd=out,
                               capture_output=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout.count(b": OK"), 5)
        host.close()

    def test_slots_one_job_of_each_kind(self):
        host = self.start()
        source = self.write("src.bin", random_bytes(2000000, 5))
        slow = self.split_params(source, self.path("slow"), 500000, throttleBytesPerSec=65536)
        host.result("split.start", slow)
        answer, _ = host.request("split.start", self.split_params(source, self.path("b"), 500000))
        self.assertEqual(answer["error"], {"code": -32000, "message": "A split is already running"})
        queue, _ = host.request("split.startQueue", {
            "files": [{"source": source, "dest": self.path("q")}], "pieceSize": 500000})
        self.assertEqual(queue["error"]["code"], -32000)
        # A checksum may run beside the split.
        host.result("file.checksum", {"path": source})
        done, _ = host.wait("checksum.done")
        self.assertTrue(done["ok"])
        self.assertEqual(host.result("split.abort"), {"aborted": True})
        done, _ = host.wait("split.done")
        self.assertEqual(done["code"], -32004)
        # The finished worker is freed by the next start.
        host.result("split.start", self.split_params(source, self.path("again"), 500000))
        done, _ = host.wait("split.done")
        self.assertTrue(done["ok"], done)
        host.close()


class Queue(BridgeCase):
    def queue_params(self, pairs, **extra):
        params = {"files": [{"source": s, "dest": d} for s, d in pairs], "pieceSize": 3000,
                  "options": {"pieceNameMask": "{orf}.{num}", "writeManifest": True}}
        params.update(extra)
        return params

    def test_second_file_gone_ends_the_queue_there(self):
        host = self.start()
        sources = [self.write("f%d.bin" % i, random_bytes(7000, 10 + i)) for i in range(3)]
        dests = [self.path("o%d" % i) for i in range(3)]
        result = host.result("split.startQueue", self.queue_params(zip(sources, dests)))
        self.assertEqual(result, {"accepted": True, "count": 3})
        os.unlink(sources[1])
        item, _ = host.wait("split.queueItem")
        self.assertEqual(item, {"index": 1, "count": 3, "source": sources[0], "dest": dests[0]})
        end, seen = host.wait("split.queueDone")
        dones = [m["params"] for m in seen if m.get("method") == "split.done"]
        self.assertEqual([d["ok"] for d in dones], [True, False])
        self.assertEqual(dones[1]["queue"], {"index": 2, "count": 3})
        self.assertEqual(dones[1]["code"], -32001)
        self.assertEqual(end["ok"], False)
        self.assertEqual(end["completed"], 1)
        self.assertEqual(end["count"], 3)
        items = [m["params"]["index"] for m in seen if m.get("method") == "split.queueItem"]
        self.assertEqual(items, [2])
        self.assertFalse(os.path.exists(dests[2]))
        check = subprocess.run(["sha256sum", "-c", "--ignore-missing", "f0.bin.sha256"],
                               cwd=dests[0], capture_output=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout.count(b": OK"), 3)
        host.close()

    def test_removable_question_before_the_second_file(self):
        for answer in (1, 0):
            with self.subTest(answer=answer):
                sources = [self.write("a%d/s%d.bin" % (answer, i), random_bytes(4000, i))
                           for i in range(2)]
                dests = [self.folder("r%d/d%d" % (answer, i)) for i in range(2)]
                host = self.start(KELVRA_TEST_REMOVABLE=";;" + dests[1].upper().lower())
                host.result("split.startQueue",
                            self.queue_params(zip(sources, dests), promptRemovable=True))
                ask, seen = host.wait("split.askUser")
                self.assertEqual(ask, {"queryType": "nextFileRemovable", "param": 2,
                                       "askId": 1000001, "count": 2, "source": sources[1],
                                       "path": dests[1]})
                logs = [m["params"] for m in seen if m.get("method") == "split.log"]
                self.assertEqual(logs[-1]["level"], "warn")
                self.assertIn(dests[1], logs[-1]["text"])
                reply, before = host.request("split.askUserReply",
                                             {"askId": 1000001, "result": answer})
                self.assertEqual(reply["result"], {"answered": True})
                # The answer runs the queue's next step at once, before the reply goes out.
                if any(m.get("method") == "split.queueDone" for m in before):
                    end, seen = before[-1]["params"], before
                else:
                    end, seen = host.wait("split.queueDone")
                    seen = before + seen
                asks = [m for m in seen if m.get("method") == "split.askUser"]
                self.assertEqual(asks, [])  # never asked twice for the same file
                if answer == 1:
                    self.assertEqual((end["ok"], end["completed"]), (True, 2))
                    self.assertTrue(os.path.exists(os.path.join(dests[1], "s1.bin.1")))
                else:
                    self.assertEqual((end["ok"], end["code"], end["completed"]),
                                     (False, -32004, 1))
                    self.assertEqual(os.listdir(dests[1]), [])
                host.close()


    def test_folders_that_will_be_one_are_shared(self):
        # Not made yet, spelled two ways: the second file's split would empty or overwrite the
        # first one's set while the queue reported both done.
        real = self.folder("real")
        os.symlink(real, self.path("link"))
        self.folder("sub")
        spellings = [
            ("a link", os.path.join(real, "out"), self.path("link", "out")),
            ("a dot-dot", self.path("out"), self.path("sub", "..", "out")),
            ("a dot-dot below a missing folder", self.path("out"), self.path("new", "..", "out")),
        ]
        policies = [
            ("emptyDestFolder", {"emptyDestFolder": True, "moveToRecycleBin": False},
             "which emptyDestFolder would empty"),
            ("overwrite, names without the source", {"pieceNameMask": "disk{num}.kvd",
                                                     "overwritePolicy": "overwrite"},
             "do not carry the source name"),
        ]
        host = self.start()
        sources = [self.write("q%d/same.bin" % i, random_bytes(7000, 60 + i)) for i in range(2)]
        for label, first, second in spellings:
            for policy, options, text in policies:
                with self.subTest(spelling=label, policy=policy):
                    params = self.queue_params(zip(sources, [first, second]))
                    params["options"].update(options)
                    answer, _ = host.request("split.startQueue", params)
                    self.assertIn("error", answer, answer)
                    self.assertEqual(answer["error"]["code"], -32602)
                    self.assertIn("files 1 and 2 share the folder", answer["error"]["message"])
                    self.assertIn(text, answer["error"]["message"])
                    self.assertEqual(host.sync(), [])  # nothing started
                    self.assertFalse(os.path.exists(first))
        # Different folders stay different: letter case counts on this file system.
        params = self.queue_params(zip(sources, [os.path.join(real, "out"),
                                                 os.path.join(real, "OUT")]))
        params["options"].update({"emptyDestFolder": True, "moveToRecycleBin": False})
        self.assertEqual(host.result("split.startQueue", params), {"accepted": True, "count": 2})
        end, _ = host.wait("split.queueDone")
        self.assertEqual((end["ok"], end["completed"]), (True, 2), end)
        host.close()


class Paths(BridgeCase):
    """Paths from the page that the system would read differently from what they say."""

    def test_nul_in_a_path_or_name_is_invalid_params(self):
        source = self.write("src.bin", random_bytes(5000, 70))
        out = self.path("out")
        project = self.write("p.kvc", b'{"format": "kelvra-config", "project": {}}')
        cut = "\u0000.x"  # sent as JSON's escape of U+0000
        cases = [
            ("split.start", self.split_params(source + cut, out, 2000), "source"),
            ("split.start", self.split_params(source, out + cut, 2000), "dest"),
            ("split.start", self.split_params(source, out, 2000, pieceNameMask="{num}" + cut),
             "pieceNameMask"),
            ("split.start", self.split_params(source, out, 2000,
                                              sfu={"customFolder": out + cut}),
             "sfu.customFolder"),
            ("split.startQueue", {"files": [{"source": source, "dest": out},
                                            {"source": source, "dest": out + "2" + cut}],
                                  "pieceSize": 2000}, "files[1].dest"),
            ("split.pieceOverhead", self.split_params(source + cut, out, 2000), "source"),
            ("split.checkDest", {"source": source, "dest": out + cut,
                                 "pieceNameMask": "disk{num}.kvd"}, "dest"),
            ("config.load", {"path": project + cut}, "path"),
            ("file.checksum", {"path": source + cut}, "path"),
            ("fs.statFile", {"path": source + cut}, "path"),
            ("file.getInfo", {"path": source + cut}, "path"),
            ("file.detectText", {"path": source + cut}, "path"),
            ("unite.inspect", {"firstPiece": source + cut}, "firstPiece"),
            ("unite.start", {"firstPiece": source, "dest": out + cut}, "dest"),
            ("unite.start", {"firstPiece": source, "options": {"checksum": source + cut}},
             "checksum"),
            ("piece.removeTrailer", {"path": source + cut}, "path"),
            ("shell.revealFiles", {"folder": self.dir, "names": ["a", "src.bin" + cut]}, "names"),
            ("split.askUserReply", {"askId": 1, "result": 1, "path": out + cut}, "path"),
        ]
        host = self.start()
        for method, params, field in cases:
            with self.subTest(method=method, field=field):
                answer, before = host.request(method, params)
                self.assertEqual(before, [])
                self.assertEqual(answer.get("error"), {
                    "code": -32602, "message": "Invalid params: " + field}, answer)
                self.assertEqual(host.sync(), [])  # nothing started
        self.assertFalse(os.path.exists(out))
        self.assertEqual(self.read(source), random_bytes(5000, 70))
        # Texts that are not paths are the methods' own business.
        self.assertEqual(host.result("prefs.get", {"key": "a\u0000b"}), {"value": None})
        host.close()


class Disks(BridgeCase):
    def test_spanned_split_answered_disk_by_disk_then_joined_by_locating(self):
        disks = [self.folder("disk%d" % i) for i in range(1, 4)]
        hook = ";".join("%s=3000" % d for d in disks)
        host = self.start(KELVRA_TEST_FREE_BYTES=hook)
        source = self.write("big.bin", random_bytes(7000, 20))
        host.result("split.start", self.split_params(source, disks[0], 0, spanned=True))
        ask, _ = host.wait("split.askUser")
        for number, answer_folder in [(2, disks[1]), (3, disks[2])]:
            self.assertEqual(ask["queryType"], "nextDiskRequired")
            self.assertEqual(ask["param"], number)
            self.assertIn("remainingBytes", ask)
            reply = host.result("split.askUserReply", {"askId": ask["askId"], "result": 1,
                                                       "path": answer_folder})
            self.assertEqual(reply, {"answered": True})
            # The same question cannot be answered twice. The worker, released, may ask its next
            # question before this second answer comes: that question is kept, not passed over.
            again, before = host.request("split.askUserReply", {"askId": ask["askId"], "result": 1})
            self.assertEqual(again.get("result"), {"answered": False}, again)
            asked = [m["params"] for m in before if m.get("method") == "split.askUser"]
            ask = asked[0] if asked else host.wait("split.askUser")[0]
        self.assertEqual((ask["queryType"], ask["param"]), ("firstPiece", 1))
        host.result("split.askUserReply", {"askId": ask["askId"], "result": 1,
                                           "path": disks[0]})
        done, _ = host.wait("split.done")
        self.assertTrue(done["ok"], done)
        self.assertEqual([len(os.listdir(d)) for d in disks], [1, 1, 1])

        # Each piece on its own disk: the join asks for piece 2, located through the dialog.
        script = self.write("dialogs.json", json.dumps(
            [os.path.join(disks[1], "disk2.kvd"), os.path.join(disks[2], "disk3.kvd")]).encode())
        host2 = self.start(KELVRA_TEST_DIALOGS=script)
        host2.result("unite.start", {"firstPiece": os.path.join(disks[0], "disk1.kvd"),
                                     "dest": self.path("back.bin")})
        located = 0
        while True:
            message = host2.take_until(
                lambda m: m.get("method") in ("unite.askUser", "unite.done"))[-1]
            if message["method"] == "unite.done":
                break
            ask = message["params"]
            self.assertEqual(ask["queryType"], "pieceMissing")
            chosen = host2.result("dialog.openFile", {"title": "Locate"})
            reply = host2.result("unite.askUserReply",
                                 {"askId": ask["askId"], "result": 1, "path": chosen["path"]})
            self.assertEqual(reply, {"answered": True})
            located += 1
        self.assertTrue(message["params"]["ok"], message)
        self.assertGreaterEqual(located, 1)
        self.assertEqual(self.read(self.path("back.bin")), self.read(source))
        host.close()
        host2.close()

    def test_free_space_question(self):
        out = self.folder("out")
        host = self.start(KELVRA_TEST_FREE_BYTES="%s=1000" % out)
        source = self.write("s.bin", random_bytes(5000, 21))
        host.result("split.start", self.split_params(source, out, 2000))
        ask, _ = host.wait("split.askUser")
        self.assertEqual(ask["queryType"], "notEnoughSpace")
        self.assertEqual(sorted(ask), ["askId", "param", "queryType"])
        # An id that only matches once cut to 32 bits is no answer.
        wrapped = host.result("split.askUserReply",
                              {"askId": ask["askId"] + 2 ** 32, "result": 1})
        self.assertEqual(wrapped, {"answered": False})
        wrapped = host.result("split.askUserReply",
                              {"askId": ask["askId"], "result": 1 + 2 ** 32})
        self.assertEqual(wrapped, {"answered": False})
        self.assertEqual(host.result("split.askUserReply",
                                     {"askId": ask["askId"], "result": 0}),
                         {"answered": True})
        done, _ = host.wait("split.done")
        self.assertFalse(done["ok"])
        self.assertIn(done["code"], (-32003, -32004))
        self.assert_no_kvpart(out)
        host.close()


class Unite(BridgeCase):
    def make_set(self, host, name, size, seed):
        source = self.write(name, random_bytes(size, seed))
        out = self.path(name + ".set")
        host.result("split.start", self.split_params(source, out, 2000))
        done, _ = host.wait("split.done")
        self.assertTrue(done["ok"], done)
        return source, out

    def test_damaged_set_skip_a_foreign_piece_and_locate_a_missing_one(self):
        host = self.start()
        source, out = self.make_set(host, "data.bin", 7000, 30)
        _, other = self.make_set(host, "other.bin", 7000, 31)
        moved = self.folder("moved")
        os.rename(os.path.join(out, "disk2.kvd"), os.path.join(moved, "disk2.kvd"))
        info = host.result("unite.inspect", {"firstPiece": os.path.join(out, "disk1.kvd")})
        self.assertEqual(info["pieceCount"], 4)

        # Missing piece 2, located through the dialog script; then a foreign piece 3 skipped.
        shutil.copyfile(os.path.join(other, "disk3.kvd"), os.path.join(out, "disk3.kvd"))
        script = self.write("dialogs.json", json.dumps(
            [None, os.path.join(moved, "disk2.kvd")]).encode())
        host.close()
        host = self.start(KELVRA_TEST_DIALOGS=script)
        host.result("unite.start", {"firstPiece": os.path.join(out, "disk1.kvd"),
                                    "dest": self.path("back.bin")})
        ask, _ = host.wait("unite.askUser")
        self.assertEqual((ask["queryType"], ask["param"]), ("pieceMissing", 2))
        self.assertIsNone(host.result("dialog.openFile"))  # the user cancelled once
        located = host.result("dialog.openFile")["path"]
        host.result("unite.askUserReply", {"askId": ask["askId"], "result": 1, "path": located})
        ask, _ = host.wait("unite.askUser")
        self.assertEqual((ask["queryType"], ask["param"]), ("pieceInvalid", 3))
        host.result("unite.askUserReply", {"askId": ask["askId"], "result": 2})
        done, seen = host.wait("unite.done")
        statuses = {m["params"]["number"]: m["params"]["status"] for m in seen
                    if m.get("method") == "unite.pieceEnd"}
        self.assertEqual(statuses[3], "skipped")
        self.assertEqual(done["ok"], False)
        self.assertEqual(done["code"], -32015)
        # The pieces before the skipped one, the located piece 2 among them, hold the original's
        # bytes; the file keeps the original's size.
        original = self.read(source)
        back = self.read(self.path("back.bin"))
        self.assertEqual(len(back), len(original))
        sizes = {m["params"]["number"]: m["params"]["size"] for m in seen
                 if m.get("method") == "unite.pieceStart"}
        intact = sizes[1] + sizes[2]
        self.assertEqual(back[:intact], original[:intact])
        self.assertEqual(host.result("unite.askUserReply", {"askId": ask["askId"], "result": 1}),
                         {"answered": False})  # after the end
        host.close()

    def test_output_that_is_a_piece_is_refused(self):
        host = self.start()
        _, out = self.make_set(host, "p.bin", 5000, 32)
        os.symlink(os.path.join(out, "disk2.kvd"), self.path("alias.kvd"))
        answer, _ = host.request("unite.start", {
            "firstPiece": os.path.join(out, "disk1.kvd"), "dest": self.path("alias.kvd"),
            "options": {"overwrite": True}})
        self.assertIn("error", answer, answer)
        self.assertEqual(len(self.read(os.path.join(out, "disk2.kvd"))), 2000)
        host.close()

    def test_output_into_a_fifo_or_through_a_link(self):
        """A FIFO named as the output gets the bytes as the shell's ">" would send them, with no
        overwrite asked; a link is written through to its file; a socket is refused."""
        host = self.start()
        source, out = self.make_set(host, "f.bin", 7000, 35)
        fifo = self.path("fifo")
        os.mkfifo(fifo, 0o600)
        reader = FifoReader(fifo)
        host.result("unite.start", {"firstPiece": os.path.join(out, "disk1.kvd"), "dest": fifo})
        done, _ = host.wait("unite.done")
        self.assertEqual((done["ok"], done["dest"], done["verified"]), (True, fifo, True), done)
        self.assertEqual(reader.result(), self.read(source))
        self.assertEqual(os.lstat(fifo).st_mode, 0o010600)  # still the FIFO, its mode kept

        target = self.write("kept/f.bin", b"older")
        link = self.path("f-link.bin")
        os.symlink(target, link)
        host.result("unite.start", {"firstPiece": os.path.join(out, "disk1.kvd"), "dest": link,
                                    "options": {"overwrite": True}})
        done, _ = host.wait("unite.done")
        self.assertTrue(done["ok"], done)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(self.read(target), self.read(source))
        self.assertEqual(os.listdir(self.path("kept")), ["f.bin"])

        path = self.path("sock")
        server = socket.socket(socket.AF_UNIX)
        server.bind(path)
        try:
            host.result("unite.start", {"firstPiece": os.path.join(out, "disk1.kvd"),
                                        "dest": path, "options": {"overwrite": True}})
            done, _ = host.wait("unite.done")
        finally:
            server.close()
        self.assertFalse(done["ok"], done)
        self.assertEqual(done["message"], "The output file cannot be created: %s (it is a socket, "
                         "not a file)" % path)
        self.assertTrue(stat.S_ISSOCK(os.lstat(path).st_mode))
        host.close()

    def test_abort_ends_a_write_into_a_reader_that_takes_nothing(self):
        """A FIFO whose reader never reads: "unite.abort" ends the join, and "unite.done" reports
        it stopped, without the reader ever leaving."""
        host = self.start()
        _, out = self.make_set(host, "s.bin", 300000, 36)
        fifo = self.path("fifo")
        os.mkfifo(fifo, 0o600)
        stalled = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, stalled)
        probe = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)  # tells when the FIFO takes no more
        self.addCleanup(os.close, probe)
        host.result("unite.start", {"firstPiece": os.path.join(out, "disk1.kvd"), "dest": fifo})
        # The state to wait for: the FIFO is full, so the join waits for its reader.
        deadline = time.monotonic() + WAIT_SECONDS
        while select.select([], [probe], [], 0)[1]:
            self.assertLess(time.monotonic(), deadline, "the FIFO never filled")
            time.sleep(0.01)
        self.assertEqual(host.result("unite.abort"), {"aborted": True})
        done, _ = host.wait("unite.done")
        self.assertEqual((done["ok"], done["code"]), (False, -32004), done)
        self.assertEqual(os.lstat(fifo).st_mode, 0o010600)
        self.assert_no_kvpart(out, self.dir)
        host.close()

    def test_verify_only_ends_with_the_balloon_of_a_verified_set(self):
        log = self.path("notify.log")
        host = self.start(KELVRA_TEST_NOTIFY=log + " ; Inactive")
        source, out = self.make_set(host, "v.bin", 5000, 33)
        host.result("unite.start", {"firstPiece": os.path.join(out, "disk1.kvd"),
                                    "options": {"verifyOnly": True}})
        done, _ = host.wait("unite.done")
        self.assertEqual((done["ok"], done["dest"], done["verified"]), (True, "", True), done)
        host.close()
        with open(log, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[-3:], [
            "finish 1 0", "flash",
            "balloon info Set verified | Every piece is present and intact: the united file "
            "would match the original."])

    def test_piece_trailer_inspected_then_removed(self):
        host = self.start()
        source, out = self.make_set(host, "t.bin", 5000, 34)
        piece = os.path.join(out, "disk2.kvd")
        info = host.result("piece.inspect", {"path": piece})
        self.assertEqual(info["kind"], "other")
        removed = host.result("piece.removeTrailer", {"path": piece})
        self.assertEqual(removed["size"], info["dataSize"])
        self.assertEqual(os.path.getsize(piece), info["dataSize"])
        self.assertEqual(self.read(piece), self.read(source)[info["dataSize"]:2 * info["dataSize"]])
        answer, _ = host.request("piece.removeTrailer", {"path": piece})
        self.assertEqual(answer["error"]["code"], -32010)
        host.close()


class Checksum(BridgeCase):
    def test_digests_equal_hashlib_and_zlib(self):
        host = self.start()
        data = random_bytes(3 * 1048576 + 17, 40)
        path = self.write("sum.bin", data)
        result = host.result("file.checksum", {"path": path, "bufferSize": 65536})
        self.assertEqual(result, {"accepted": True, "size": len(data)})
        done, seen = host.wait("checksum.done")
        self.assertEqual(done["crc32"], "%08X" % zlib.crc32(data))
        self.assertEqual(done["md5"], hashlib.md5(data).hexdigest())
        self.assertEqual(done["sha256"], hashlib.sha256(data).hexdigest())
        percents = [m["params"]["percent"] for m in seen if m["method"] == "checksum.progress"]
        self.assertEqual(percents, sorted(percents))
        self.assertEqual(percents[-1], 100)
        answer, _ = host.request("file.checksum", {"path": self.dir})
        self.assertEqual(answer["error"]["code"], -32001)
        host.close()

    def test_abort_and_the_busy_slot(self):
        host = self.start()
        path = self.write("big.bin", random_bytes(32 * 1048576, 41))
        host.result("file.checksum", {"path": path, "bufferSize": 1024})
        answer, _ = host.request("file.checksum", {"path": path})
        busy = answer.get("error") == {"code": -32000, "message": "A checksum is already running"}
        reply, before = host.request("checksum.abort")
        self.assertEqual(reply["result"], {"aborted": True})
        ended_first = [m for m in before if m.get("method") == "checksum.done"]
        done = ended_first[0]["params"] if ended_first else host.wait("checksum.done")[0]
        if busy and not ended_first:  # the abort found it running
            self.assertEqual((done["ok"], done["code"]), (False, -32004))
            self.assertIsNone(done["sha256"])
        host.close()


class Controls(BridgeCase):
    def slow_split(self, host, size=2 * 1048576):
        source = self.write("slow.bin", random_bytes(size, 50))
        out = self.path("out")
        host.result("split.start", self.split_params(source, out, 524288,
                                                     throttleBytesPerSec=262144))
        return source, out

    def test_pause_and_resume_seen_in_the_progress(self):
        host = self.start()
        source, out = self.slow_split(host)
        host.wait("split.progress", lambda p: p["totalPercent"] > 0)
        self.assertEqual(host.result("split.pause"), {"paused": True})
        host.wait("split.paused", lambda p: p["paused"] is True)
        # While paused nothing moves: the bytes reported stay where they were.
        stalled = host.sync()
        self.assertEqual([m for m in stalled if m.get("method") == "split.pieceEnd"], [])
        self.assertEqual(host.result("split.resume"), {"paused": False})
        host.wait("split.paused", lambda p: p["paused"] is False)
        done, after = host.wait("split.done")
        self.assertTrue(done["ok"], done)
        progress = [m["params"]["bytesDone"] for m in after if m["method"] == "split.progress"]
        self.assertTrue(progress, "no progress after resuming")
        self.assertGreater(sum(os.path.getsize(p) for p in glob.glob(out + "/*.kvd")),
                           os.path.getsize(source))
        host.close()

    def test_abort_leaves_no_kvpart(self):
        host = self.start()
        _, out = self.slow_split(host)
        host.wait("split.pieceStart")
        self.assertEqual(host.result("split.abort"), {"aborted": True})
        done, _ = host.wait("split.done")
        self.assertEqual((done["ok"], done["code"]), (False, -32004))
        self.assert_no_kvpart(out)
        self.assertEqual(glob.glob(out + "/*.kvd"), [])
        host.close()

    def test_end_of_input_stops_running_jobs(self):
        host = self.start()
        _, out = self.slow_split(host)
        host.wait("split.pieceStart")
        host.close()  # exit 0, nothing on stderr
        self.assertEqual(host.messages[-1]["method"], "split.done")
        self.assertEqual(host.messages[-1]["params"]["code"], -32004)
        self.assert_no_kvpart(out)

    def test_unite_pause_and_resume(self):
        host = self.start()
        source = self.write("p.bin", random_bytes(16 * 1048576, 52))
        out = self.path("set")
        host.result("split.start", self.split_params(source, out, 4 * 1048576))
        host.wait("split.done")
        host.result("unite.start", {"firstPiece": os.path.join(out, "disk1.kvd"),
                                    "dest": self.path("back.bin")})
        self.assertIn(host.result("unite.pause")["paused"], (True, False))
        # The join stops after its current block and says so, unless it ended first.
        first = host.take_until(lambda m: m.get("method") in ("unite.paused", "unite.done"))[-1]
        if first["method"] == "unite.paused":
            self.assertEqual(first["params"], {"paused": True})
            stalled = host.sync()
            self.assertEqual([m for m in stalled if m.get("method") == "unite.pieceEnd"], [])
            self.assertEqual(host.result("unite.resume"), {"paused": False})
            host.wait("unite.paused", lambda p: p["paused"] is False)
            done, _ = host.wait("unite.done")
        else:
            done = first["params"]
        self.assertTrue(done["ok"], done)
        self.assertEqual(self.read(self.path("back.bin")), self.read(source))
        host.close()

    def test_unite_abort_leaves_no_kvpart(self):
        host = self.start()
        source = self.write("j.bin", random_bytes(16 * 1048576, 51))
        out = self.path("set")
        host.result("split.start", self.split_params(source, out, 4 * 1048576))
        host.wait("split.done")
        host.result("unite.start", {"firstPiece": os.path.join(out, "disk1.kvd"),
                                    "dest": self.path("back.bin")})
        self.assertEqual(host.result("unite.pause")["paused"] in (True, False), True)
        self.assertEqual(host.result("unite.abort"), {"aborted": True})
        done, _ = host.wait("unite.done")
        if not done["ok"]:
            self.assertEqual(done["code"], -32004)
            self.assertFalse(os.path.exists(self.path("back.bin")))
        self.assert_no_kvpart(self.dir, out)
        host.close()


if __name__ == "__main__":
    HOST = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
