#!/usr/bin/env python3
"""Wire tests of the real kelvra-mcp program: raw bytes in on standard input, JSON-RPC lines out.

Usage: KelvraMcpWire_test.py <path of kelvra-mcp>

Each case writes its bytes, closes standard input and reads everything the server wrote until it
exits, so "no answer" is checked exactly and nothing depends on timing. python3's json module is
the outside judge of what the server writes.
"""
import hashlib
import json
import os
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from process_test_support import FifoReader  # noqa: E402

PROGRAM = None
MAX_LINE = 64 << 20
HANG_GUARD_S = 120  # a hang fails the test instead of blocking CI
MB = 1 << 20


def server_env(config_dir):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KELVRA_")}
    env["KELVRA_CONFIG_DIR"] = config_dir + "/"
    env["LANG"] = "C"
    env.pop("LANGUAGE", None)
    env.pop("LC_ALL", None)
    return env


class Run:
    """One server process; writes are raw bytes."""

    def __init__(self, config_dir, args=(), stdout=subprocess.PIPE):
        self.proc = subprocess.Popen([PROGRAM, *args], stdin=subprocess.PIPE, stdout=stdout,
                                     stderr=subprocess.PIPE, env=server_env(config_dir))
        self.err = b""
        self._err_reader = threading.Thread(target=self._read_err, daemon=True)
        self._err_reader.start()

    def _read_err(self):
        self.err = self.proc.stderr.read()

    def close(self):
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if stream:
                stream.close()

    def write(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def finish(self):
        """Closes standard input; returns (raw output lines, exit code)."""
        self.proc.stdin.close()
        out = self.proc.stdout.read() if self.proc.stdout else b""
        rc = self.proc.wait(timeout=HANG_GUARD_S)
        self._err_reader.join(HANG_GUARD_S)
        self.close()
        lines = out.split(b"\n")
        assert lines[-1] == b"", "output does not end with a line feed"
        return lines[:-1], rc


def request(id_, method, params=None, with_id=True):
    message = {"jsonrpc": "2.0", "method": method}
    if with_id:
        message["id"] = id_
    if params is not None:
        message["params"] = params
    return json.dumps(message).encode()


class WireTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def exchange(self, *chunks, args=()):
        """Writes each chunk separately, then closes input; returns the parsed replies."""
        run = Run(self.tmp.name, args)
        for chunk in chunks:
            run.write(chunk)
        lines, rc = run.finish()
        self.assertEqual(0, rc, run.err)
        replies = []
        for line in lines:
            text = line.decode("utf-8")  # strict: the server writes valid UTF-8 only
            self.assertNotIn("\n", text)
            replies.append(json.loads(text))
        return replies

    def assertError(self, reply, id_, code, message=None):
        self.assertEqual("2.0", reply["jsonrpc"])
        self.assertIn("id", reply)
        self.assertEqual(id_, reply["id"])
        self.assertEqual(code, reply["error"]["code"], reply)
        if message is not None:
            self.assertEqual(message, reply["error"]["message"])

    # ---- Framing -----------------------------------------------------------------------------

    def test_line_split_across_writes_is_handled_once_whole(self):
        line = request(1, "ping") + b"\n"
        replies = self.exchange(line[:5], line[5:17], line[17:], request(2, "ping") + b"\n")
        self.assertEqual([{"jsonrpc": "2.0", "id": 1, "result": {}},
                          {"jsonrpc": "2.0", "id": 2, "result": {}}], replies)

    def test_last_line_without_line_feed_and_crlf(self):
        replies = self.exchange(request(1, "ping") + b"\r\n" + b"\r\n   \n" +
                                request(2, "ping"))
        self.assertEqual([1, 2], [r["id"] for r in replies])

    # ---- Ids -----------------------------------------------------------------------------

    def test_ids(self):
        big = 2 ** 53 + 1
        run = Run(self.tmp.name)
        run.write(b'{"jsonrpc":"2.0","id":null,"method":"ping"}\n')
        run.write(b'{"jsonrpc":"2.0","id":"abc","method":"ping"}\n')
        run.write(b'{"jsonrpc":"2.0","id":%d,"method":"ping"}\n' % big)
        run.write(b'{"jsonrpc":"2.0","id":0,"method":"ping"}\n')
        run.write(b'{"jsonrpc":"2.0","id":true,"method":"ping"}\n')
        run.write(b'{"jsonrpc":"2.0","id":{"a":1},"method":"ping"}\n')
        lines, rc = run.finish()
        self.assertEqual(0, rc)
        replies = [json.loads(line) for line in lines]
        self.assertEqual(6, len(replies))
        self.assertError(replies[0], None, -32600, "Invalid Request: id")
        self.assertEqual("abc", replies[1]["id"])
        # The id comes back digit for digit, beyond what a double holds.
        self.assertIn(b'"id":%d,' % big, lines[2])
        self.assertEqual(big, replies[2]["id"])
        self.assertEqual(0, replies[3]["id"])
        self.assertError(replies[4], None, -32600, "Invalid Request: id")
        self.assertError(replies[5], None, -32600, "Invalid Request: id")

    def test_notifications_and_client_responses_get_no_answer(self):
        replies = self.exchange(
            request(None, "notifications/initialized", with_id=False) + b"\n",
            request(None, "notifications/cancelled", {"requestId": 1}, with_id=False) + b"\n",
            request(None, "tools/list", with_id=False) + b"\n",
            b'{"jsonrpc":"2.0","id":null,"result":{}}\n',
            b'{"jsonrpc":"2.0","id":null,"error":{"code":-1,"message":"x"}}\n',
            b'{"jsonrpc":"2.0","id":[1],"result":{}}\n',
            b'{"jsonrpc":"2.0","id":5,"result":{"roots":[]}}\n',
            request(9, "ping") + b"\n")
        self.assertEqual([{"jsonrpc": "2.0", "id": 9, "result": {}}], replies)

    # ---- Malformed messages ------------------------------------------------------------------

    def test_malformed_messages(self):
        replies = self.exchange(
            b'[{"jsonrpc":"2.0","id":1,"method":"ping"}]\n',
            b'42\n',
            b'{"jsonrpc":"2.0","id":1,"method":\n',
            b'{"jsonrpc":"2.0","id":2,"method":"caf\xc3\xa9\xff"}\n',
            b'{"jsonrpc":"2.0","id":3}\n',
            b'{"jsonrpc":"2.0","id":4,"method":7}\n',
            b'{"jsonrpc":"2.0","id":5,"method":"resources/list"}\n',
            b"[" * 100000 + b"\n",
            b'{"jsonrpc":"2.0","id":6,"method":"ping","params":[1,2]}\n')
        self.assertEqual(9, len(replies))
        self.assertError(replies[0], None, -32600, "Invalid Request: one JSON-RPC object per line")
        self.assertError(replies[1], None, -32600, "Invalid Request: one JSON-RPC object per line")
        self.assertError(replies[2], None, -32700)
        self.assertTrue(replies[2]["error"]["message"].startswith("Parse error: "))
        # Bytes that are not UTF-8 get a parse error, and the reply is still valid UTF-8.
        self.assertError(replies[3], None, -32700)
        self.assertError(replies[4], 3, -32600, "Invalid Request: method")
        self.assertError(replies[5], 4, -32600, "Invalid Request: method")
        self.assertError(replies[6], 5, -32601, "Method not found: resources/list")
        self.assertError(replies[7], None, -32700)
        self.assertEqual({"jsonrpc": "2.0", "id": 6, "result": {}}, replies[8])

    def test_nesting_limit(self):
        # A message 256 levels deep is answered; deeper is a parse error, 100000 levels too.
        def ping(id_, depth):  # the message, its params, then arrays
            arrays = "[" * (depth - 2) + "]" * (depth - 2)
            return ('{"jsonrpc":"2.0","id":%d,"method":"ping","params":{"a":%s,"b":1}}\n'
                    % (id_, arrays)).encode()
        depths = [(256, True), (257, False), (100000, False)]
        replies = self.exchange(*[ping(i, depth) for i, (depth, _) in enumerate(depths)])
        self.assertEqual(len(depths), len(replies))
        for i, ((depth, answered), reply) in enumerate(zip(depths, replies)):
            with self.subTest(depth=depth):
                if answered:
                    self.assertEqual({"jsonrpc": "2.0", "id": i, "result": {}}, reply)
                else:
                    self.assertError(reply, None, -32700,
                                     "Parse error: JSON nested deeper than 256 levels")

    def test_number_beyond_a_double_is_a_parse_error(self):
        # The library reports it as out of range, not as a syntax error; the server goes on.
        replies = self.exchange(
            b'{"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":1e400}}\n',
            request(2, "ping") + b"\n")
        self.assertEqual(2, len(replies))
        self.assertError(replies[0], None, -32700)
        self.assertIn("number overflow", replies[0]["error"]["message"])
        self.assertEqual({"jsonrpc": "2.0", "id": 2, "result": {}}, replies[1])

    # ---- Methods -----------------------------------------------------------------------------

    def test_initialize_versions(self):
        cases = [("2025-06-18", "2025-06-18"), ("2025-03-26", "2025-03-26"),
                 ("2024-11-05", "2024-11-05"), ("2099-01-01", "2025-06-18"),
                 (5, "2025-06-18"), (None, "2025-06-18")]
        lines = []
        for i, (asked, _) in enumerate(cases):
            params = {"capabilities": {}, "clientInfo": {"name": "t", "version": "1"}}
            if asked is not None:
                params["protocolVersion"] = asked
            lines.append(request(i, "initialize", params) + b"\n")
        replies = self.exchange(*lines)
        for (asked, answered), reply in zip(cases, replies):
            with self.subTest(asked=asked):
                result = reply["result"]
                self.assertEqual(answered, result["protocolVersion"])
                self.assertEqual({"tools": {}, "logging": {}}, result["capabilities"])
                self.assertEqual({"name": "kelvra", "title": "Kelvra", "version": "4.0"},
                                 result["serverInfo"])
                self.assertEqual(810, len(result["instructions"]))

    def test_set_level(self):
        replies = self.exchange(
            request(1, "logging/setLevel", {"level": "WARNING"}) + b"\n",
            request(2, "logging/setLevel", {"level": "warning"}) + b"\n",
            request(3, "logging/setLevel", {}) + b"\n",
            request(4, "logging/setLevel", {"level": 3}) + b"\n",
            request(5, "logging/setLevel", {"level": "emergency"}) + b"\n")
        self.assertError(replies[0], 1, -32602, "Invalid params: level")
        self.assertEqual({}, replies[1]["result"])
        self.assertError(replies[2], 3, -32602, "Invalid params: level")
        self.assertError(replies[3], 4, -32602, "Invalid params: level")
        self.assertEqual({}, replies[4]["result"])

    def test_tools_call_arguments(self):
        call = lambda i, params: request(i, "tools/call", params) + b"\n"
        replies = self.exchange(
            call(1, {"name": "inspect", "arguments": None}),
            call(2, {"name": "inspect", "arguments": "x"}),
            call(3, {"name": "inspect"}),
            call(4, {"name": "nothing", "arguments": {}}),
            call(5, {"arguments": {}}),
            call(6, {"name": "file_info", "arguments": {"path": ""},
                     "_meta": {"progressToken": "p"}}),
            call(7, {"name": "presets"}))
        self.assertError(replies[0], 1, -32602, "Invalid params: path")
        self.assertError(replies[1], 2, -32602, "Invalid params: arguments")
        self.assertError(replies[2], 3, -32602, "Invalid params: path")
        self.assertError(replies[3], 4, -32602, "Unknown tool: nothing")
        self.assertError(replies[4], 5, -32602, "Invalid params: name")
        self.assertError(replies[5], 6, -32602, "Invalid params: path")
        self.assertEqual("kelvra-presets",
                         json.loads(replies[6]["result"]["content"][0]["text"])["format"])
        self.assertEqual(7, len(replies))

    def test_nul_in_a_path_or_name_is_invalid_params(self):
        # The system ends a name at U+0000: "x.bin\u0000.y" would be x.bin.
        source = os.path.join(self.tmp.name, "x.bin")
        with open(source, "wb") as f:
            f.write(b"data" * 1000)
        out = os.path.join(self.tmp.name, "out")
        cut = "\u0000.y"
        cases = [
            ("split", {"source": source + cut, "dest": out, "pieceSize": 1000}, "source"),
            ("split", {"source": source, "dest": out + cut, "pieceSize": 1000}, "dest"),
            ("split", {"source": source, "dest": out, "pieceSize": 1000,
                       "options": {"pieceNameMask": "{num}" + cut}}, "pieceNameMask"),
            ("check_dest", {"dest": out + cut, "pieceNameMask": "disk{num}.kvd"}, "dest"),
            ("inspect", {"path": source + cut}, "path"),
            ("verify", {"firstPiece": source + cut}, "firstPiece"),
            ("unite", {"firstPiece": source, "dest": out + cut}, "dest"),
            ("unite", {"firstPiece": source, "options": {"checksum": source + cut}}, "checksum"),
            ("checksum", {"path": source + cut}, "path"),
            ("file_info", {"path": source + cut}, "path"),
        ]
        replies = self.exchange(*[
            request(i, "tools/call", {"name": name, "arguments": arguments}) + b"\n"
            for i, (name, arguments, _) in enumerate(cases)])
        self.assertEqual(len(cases), len(replies))
        for i, (name, _, field) in enumerate(cases):
            with self.subTest(tool=name, field=field):
                self.assertError(replies[i], i, -32602, "Invalid params: " + field)
        self.assertFalse(os.path.exists(out))

    def test_unite_into_a_fifo_or_through_a_link(self):
        """An output the client names that holds a FIFO gets the bytes as the shell's ">" would
        send them; a link is written through; a socket is refused and stays."""
        folder = self.tmp.name
        source = os.path.join(folder, "x.bin")
        data = os.urandom(20000)
        with open(source, "wb") as f:
            f.write(data)
        pieces = os.path.join(folder, "set")
        first = os.path.join(pieces, "disk1.kvd")
        fifo = os.path.join(folder, "fifo")
        os.mkfifo(fifo, 0o600)
        os.mkdir(os.path.join(folder, "kept"))
        target = os.path.join(folder, "kept", "x.bin")
        with open(target, "wb") as f:
            f.write(b"older")
        link = os.path.join(folder, "x-link.bin")
        os.symlink(target, link)
        sock = os.path.join(folder, "sock")
        server = socket.socket(socket.AF_UNIX)
        server.bind(sock)
        self.addCleanup(server.close)
        reader = FifoReader(fifo)
        # One call at a time: the end of input stops a job that still runs.
        run = Run(folder)
        self.addCleanup(run.close)
        replies = []
        calls = [("split", {"source": source, "dest": pieces, "pieceSize": 8000}),
                 ("unite", {"firstPiece": first, "dest": fifo}),
                 ("unite", {"firstPiece": first, "dest": link, "options": {"overwrite": True}}),
                 ("unite", {"firstPiece": first, "dest": sock, "options": {"overwrite": True}})]
        for i, (name, arguments) in enumerate(calls):
            run.write(request(i, "tools/call", {"name": name, "arguments": arguments}) + b"\n")
            replies.append(json.loads(run.proc.stdout.readline()))
        _, rc = run.finish()
        self.assertEqual(0, rc, run.err)
        for reply in replies[:3]:
            self.assertFalse(reply["result"].get("isError"), reply)
        done = [json.loads(r["result"]["content"][0]["text"]) for r in replies]
        self.assertTrue(done[0]["ok"], done[0])
        self.assertEqual((done[1]["ok"], done[1]["dest"]), (True, fifo), done[1])
        self.assertEqual(reader.result(), data)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertTrue(done[2]["ok"], done[2])
        self.assertTrue(os.path.islink(link))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertEqual(os.listdir(os.path.join(folder, "kept")), ["x.bin"])
        self.assertTrue(replies[3]["result"]["isError"], replies[3])
        self.assertEqual(done[3]["message"], "The output file cannot be created: %s (it is a "
                         "socket, not a file)" % sock)
        self.assertTrue(stat.S_ISSOCK(os.lstat(sock).st_mode))

    def answered_into(self, path, *calls):
        """Runs the tool calls with the server's answers going to the file at path; returns the
        answers, read back from it, which must be nothing but one answer per call."""
        with open(path, "wb") as out:
            run = Run(self.tmp.name, stdout=out)
            for i, (name, arguments) in enumerate(calls, 1):
                run.write(request(i, "tools/call", {"name": name, "arguments": arguments}) +
                          b"\n")
            _, rc = run.finish()
        self.assertEqual(0, rc, run.err)
        with open(path, "rb") as f:
            replies = [json.loads(line) for line in f.read().decode("utf-8").splitlines()]
        self.assertEqual([r["id"] for r in replies], list(range(1, len(calls) + 1)))
        return replies

    def test_the_servers_own_input_and_output_are_no_paths(self):
        """A path that is the server's standard input, output or error, by name or by identity,
        is refused naming it, whether the call would read or write it: a rebuilt file never
        lands in the protocol stream, and never comes back as requests."""
        folder = self.tmp.name
        source = os.path.join(folder, "x.bin")
        # Data that would pass for a request if it were ever read back as one.
        data = b'{"jsonrpc":"2.0","id":"INJECTED","method":"ping"}\n' * 100
        with open(source, "wb") as f:
            f.write(data)
        pieces = os.path.join(folder, "set")
        first = os.path.join(pieces, "disk1.kvd")
        calls = [("unite", {"firstPiece": first, "dest": "/dev/stdout"}, "/dev/stdout"),
                 ("unite", {"firstPiece": first, "dest": "/dev/stdin",
                            "options": {"overwrite": True}}, "/dev/stdin"),
                 ("unite", {"firstPiece": first, "dest": "/proc/self/fd/1"}, "/proc/self/fd/1"),
                 ("unite", {"firstPiece": first, "dest": "/dev/stderr"}, "/dev/stderr"),
                 ("unite", {"firstPiece": first, "options": {"checksum": "/dev/fd/0"}},
                  "/dev/fd/0"),
                 ("split", {"source": "/dev/stdin", "dest": pieces, "pieceSize": 1000},
                  "/dev/stdin"),
                 ("inspect", {"path": "/dev/stdin"}, "/dev/stdin"),
                 ("checksum", {"path": "/dev/stdout"}, "/dev/stdout"),
                 ("file_info", {"path": "/dev/stdin"}, "/dev/stdin")]
        split = request(0, "tools/call", {"name": "split", "arguments": {
            "source": source, "dest": pieces, "pieceSize": 2000}}) + b"\n"
        replies = self.exchange(split, *[
            request(i, "tools/call", {"name": name, "arguments": arguments}) + b"\n"
            for i, (name, arguments, _) in enumerate(calls, 1)])
        self.assertEqual([r.get("id") for r in replies], list(range(len(calls) + 1)))
        self.assertTrue(json.loads(replies[0]["result"]["content"][0]["text"])["ok"], replies[0])
        for reply, (name, _, path) in zip(replies[1:], calls):
            with self.subTest(tool=name, path=path):
                self.assertTrue(reply["result"]["isError"], reply)
                answer = json.loads(reply["result"]["content"][0]["text"])
                self.assertEqual(answer["message"],
                                 path + " is the server's own input or output, not a file")
                self.assertEqual(answer["data"], {"path": path})
        self.assertFalse(os.path.exists(os.path.join(pieces, "x.bin")))

        # By identity: the file the server's answers go to, named plainly.
        answers = os.path.join(folder, "answers.jsonl")
        replies = self.answered_into(answers, ("unite", {
            "firstPiece": first, "dest": answers, "options": {"overwrite": True}}),
            ("checksum", {"path": answers}))
        for reply in replies:
            answer = json.loads(reply["result"]["content"][0]["text"])
            self.assertEqual(answer["message"],
                             answers + " is the server's own input or output, not a file")

        # A path no call names: the output a join takes by default, beside the pieces under the
        # original name, is where the server's answers go.
        default = os.path.join(pieces, "x.bin")
        replies = self.answered_into(default, ("unite", {"firstPiece": first}))
        self.assertTrue(replies[0]["result"]["isError"], replies[0])
        answer = json.loads(replies[0]["result"]["content"][0]["text"])
        self.assertEqual(answer["message"], "The output file cannot be created: %s (it is the "
                         "program's own input or output, not a file)" % default)

    def test_tools_list_schemas_are_well_formed(self):
        replies = self.exchange(request(1, "tools/list") + b"\n")
        tools = replies[0]["result"]["tools"]
        self.assertEqual(["split", "check_dest", "inspect", "verify", "unite", "checksum",
                          "presets", "file_info"], [t["name"] for t in tools])
        required = {"split": ["source", "dest", "pieceSize"],
                    "check_dest": ["dest", "pieceNameMask"], "inspect": ["path"],
                    "verify": ["firstPiece"], "unite": ["firstPiece"], "checksum": ["path"],
                    "presets": None, "file_info": ["path"]}
        for tool in tools:
            with self.subTest(tool=tool["name"]):
                self.assertEqual({"name", "title", "description", "inputSchema", "annotations"},
                                 set(tool))
                self.assertGreater(len(tool["description"]), 40)
                schema = tool["inputSchema"]
                self.assertEqual("object", schema["type"])
                self.assertEqual(required[tool["name"]], schema.get("required"))
                check_schema(self, schema, tool["name"])
                hints = tool["annotations"]
                self.assertIs(False, hints["openWorldHint"])
                destructive = tool["name"] in ("split", "unite")
                self.assertIs(destructive, hints.get("destructiveHint", False))
                self.assertIs(not destructive, hints.get("readOnlyHint", False))
        self.assertEqual({}, tools[6]["inputSchema"]["properties"])
        # The split schema offers exactly the keys the request parser reads.
        options = tools[0]["inputSchema"]["properties"]["options"]["properties"]
        self.assertEqual(44, len(options))
        self.assertEqual(set(SPLIT_OPTION_KEYS), set(options))
        self.assertEqual(set(SFU_KEYS), set(options["sfu"]["properties"]))
        unite_options = tools[4]["inputSchema"]["properties"]["options"]["properties"]
        self.assertEqual({"overwrite", "bufferSize", "skipBadPieces", "restoreMetadata",
                          "checksum", "verifyOnly"}, set(unite_options))

    # ---- Limits and the program block --------------------------------------------------------

    def test_line_over_64_mib_is_refused_and_one_at_the_cap_is_served(self):
        # A ping padded to exactly the cap is served; one byte more is refused and dropped.
        head = b'{"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":"'
        tail = b'"}}'
        at_cap = head + b"x" * (MAX_LINE - len(head) - len(tail)) + tail
        self.assertEqual(MAX_LINE, len(at_cap))
        over = b'{"jsonrpc":"2.0","id":2,"method":"ping","params":{"pad":"' + \
            b"y" * (MAX_LINE - len(head) - len(tail) + 1) + tail
        replies = self.exchange(at_cap + b"\n", over + b"\n", request(3, "ping") + b"\n")
        self.assertEqual(3, len(replies))
        self.assertEqual({"jsonrpc": "2.0", "id": 1, "result": {}}, replies[0])
        self.assertError(replies[1], None, -32600)
        self.assertEqual(3, replies[2]["id"])

    def test_version_and_help_do_not_read_standard_input(self):
        for args, first_line in ((["--version"], "Kelvra MCP server (kelvra-mcp) 4.0, MCP 2025-06-18"),
                                 (["--verbose", "--help"], "kelvra-mcp [--verbose] [--lang <code>] | --version"),
                                 (["-h", "--version"], "kelvra-mcp [--verbose] [--lang <code>] | --version"),
                                 (["--lang", "fr", "--version"], "Kelvra MCP server (kelvra-mcp) 4.0, MCP 2025-06-18")):
            with self.subTest(args=args), tempfile.TemporaryFile() as stdin:
                stdin.write(request(1, "ping") + b"\n")
                stdin.seek(0)
                done = subprocess.run([PROGRAM, *args], stdin=stdin, capture_output=True,
                                      env=server_env(self.tmp.name), timeout=HANG_GUARD_S)
                self.assertEqual(0, done.returncode)
                # The child shares the file offset: still 0 means nothing was read.
                self.assertEqual(0, os.lseek(stdin.fileno(), 0, os.SEEK_CUR))
                out = done.stdout.decode().split("\n")
                self.assertEqual(first_line, out[0])
                if first_line.startswith("Kelvra"):
                    self.assertEqual("Settings: " + self.tmp.name, out[1])
                else:
                    self.assertEqual(4, len(out))
                    self.assertIn("kelvra", out[2])
                self.assertEqual(b"", done.stderr)

    def test_unknown_option_is_ignored_and_verbose_traces(self):
        run = Run(self.tmp.name, ["--frobnicate", "--verbose", "--lang"])
        run.write(request(1, "ping") + b"\n")
        lines, rc = run.finish()
        self.assertEqual(0, rc)
        self.assertEqual([{"jsonrpc": "2.0", "id": 1, "result": {}}],
                         [json.loads(line) for line in lines])
        self.assertEqual(b"kelvra-mcp: ready\nkelvra-mcp: <- ping\nkelvra-mcp: end of input\n",
                         run.err)

    def test_closed_standard_output_ends_quietly(self):
        read_end, write_end = os.pipe()
        os.close(read_end)  # the client has gone before the first answer
        run = Run(self.tmp.name, ["--verbose"], stdout=write_end)
        os.close(write_end)
        for i in range(3):
            run.write(request(i, "tools/list") + b"\n")
        _, rc = run.finish()
        self.assertEqual(0, rc)  # not killed by SIGPIPE, no crash
        self.assertTrue(run.err.endswith(b"kelvra-mcp: end of input\n"), run.err)

    def test_sigterm_while_idle_ends_the_process_by_that_signal(self):
        run = Run(self.tmp.name, ["--verbose"])
        run.write(request(1, "ping") + b"\n")
        first = run.proc.stdout.readline()  # serving: the handlers are installed
        self.assertEqual(1, json.loads(first)["id"])
        run.proc.send_signal(signal.SIGTERM)
        rc = run.proc.wait(timeout=HANG_GUARD_S)
        run._err_reader.join(HANG_GUARD_S)
        run.close()
        self.assertEqual(-signal.SIGTERM, rc)

    # ---- The end of input -------------------------------------------------------------------

    def write_big_file(self, size):
        """A sparse file with random blocks spread over it; returns its path and its bytes'
        hashlib/zlib digests."""
        path = os.path.join(self.tmp.name, "big.bin")
        with open(path, "wb") as f:
            f.truncate(size)
            for offset in range(0, size, size // 50):
                f.seek(offset)
                f.write(os.urandom(65536))
        sha256, md5, crc = hashlib.sha256(), hashlib.md5(), 0
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(MB), b""):
                sha256.update(block)
                md5.update(block)
                crc = zlib.crc32(block, crc)
        return path, {"sha256": sha256.hexdigest(), "md5": md5.hexdigest(),
                      "crc32": "%08X" % crc}

    def test_calls_read_before_the_end_of_input_are_finished_and_answered(self):
        # A script writes its requests, closes its input at once and then reads the answers.
        source, digests = self.write_big_file(200 * 1000 * 1000)
        dest = os.path.join(self.tmp.name, "out")
        replies = self.exchange(
            request(1, "initialize", {"protocolVersion": "2025-06-18"}) + b"\n" +
            request(2, "tools/call", {"name": "checksum", "arguments": {"path": source}}) +
            b"\n" +
            request(3, "tools/call", {"name": "split", "arguments": {
                "source": source, "dest": dest, "pieceSize": 50 * 1000 * 1000,
                "options": {"noPieceHeaders": True}}}) + b"\n" +
            request(4, "ping"))
        # The ping is answered at once, while the checksum runs; the rest in order.
        self.assertEqual([1, 2, 3], [r["id"] for r in replies if r["id"] != 4])
        by_id = {r["id"]: r for r in replies}
        self.assertEqual({"jsonrpc": "2.0", "id": 4, "result": {}}, by_id[4])
        self.assertFalse(by_id[2]["result"]["isError"], by_id[2])
        checksum = json.loads(by_id[2]["result"]["content"][0]["text"])
        self.assertEqual(digests, {k: checksum[k] for k in digests})
        self.assertFalse(by_id[3]["result"]["isError"], by_id[3])
        split = json.loads(by_id[3]["result"]["content"][0]["text"])
        self.assertEqual(4, len(split["pieces"]))
        joined = hashlib.sha256()
        for piece in split["pieces"]:
            with open(piece["path"], "rb") as f:
                for block in iter(lambda: f.read(MB), b""):
                    joined.update(block)
        self.assertEqual(digests["sha256"], joined.hexdigest())

    def start_throttled_split(self, args=(), stdout=subprocess.PIPE, then=b"", progress=True):
        """A server whose input holds a split of 4 MiB at 200 kB/s (about 20 s), with progress
        notifications unless told otherwise, then `then`, and ends there."""
        source = os.path.join(self.tmp.name, "slow.bin")
        with open(source, "wb") as f:
            f.write(os.urandom(4 * MB))
        dest = os.path.join(self.tmp.name, "out")
        run = Run(self.tmp.name, args, stdout=stdout)
        self.addCleanup(run.proc.wait, timeout=HANG_GUARD_S)
        self.addCleanup(run.proc.kill)  # a failed check leaves no server behind
        params = {"name": "split",
                  "arguments": {"source": source, "dest": dest, "pieceSize": MB,
                                "options": {"throttleBytesPerSec": 200000, "bufferSize": 65536}}}
        if progress:
            params["_meta"] = {"progressToken": "t"}
        run.write(request(1, "tools/call", params) + b"\n" + then)
        run.proc.stdin.close()
        return run, dest

    def assertSplitStoppedWithoutPieces(self, lines, dest):
        replies = [json.loads(line) for line in lines]
        answer = [r for r in replies if r.get("id") == 1]
        self.assertEqual(1, len(answer), replies)
        self.assertTrue(answer[0]["result"]["isError"], answer[0])
        left = os.listdir(dest) if os.path.exists(dest) else []
        self.assertEqual([], left)
        return replies

    def test_a_cancellation_after_the_end_of_input_still_cancels(self):
        run, dest = self.start_throttled_split(then=request(
            None, "notifications/cancelled", {"requestId": 1}, with_id=False) + b"\n" +
            request(2, "ping") + b"\n")
        out = run.proc.stdout.read()
        rc = run.proc.wait(timeout=HANG_GUARD_S)
        run.close()
        self.assertEqual(0, rc)
        replies = self.assertSplitStoppedWithoutPieces(out.split(b"\n")[:-1], dest)
        self.assertIn({"jsonrpc": "2.0", "id": 2, "result": {}}, replies)

    def test_a_signal_after_the_end_of_input_still_stops(self):
        run, dest = self.start_throttled_split()
        first = json.loads(run.proc.stdout.readline())  # the split runs: progress
        self.assertEqual("notifications/progress", first.get("method"), first)
        run.proc.send_signal(signal.SIGTERM)
        out = run.proc.stdout.read()
        rc = run.proc.wait(timeout=HANG_GUARD_S)
        run.close()
        self.assertEqual(-signal.SIGTERM, rc)
        # The stopped call is still answered: the output is open.
        self.assertSplitStoppedWithoutPieces(out.split(b"\n")[:-1], dest)

    def test_a_client_gone_for_good_stops_the_call(self):
        # Input and output both closed, and nothing written that could fail (no progress): the
        # server must notice by itself, not run the whole split for nobody.
        read_end, write_end = os.pipe()
        os.close(read_end)
        run, dest = self.start_throttled_split(["--verbose"], stdout=write_end, progress=False)
        os.close(write_end)
        rc = run.proc.wait(timeout=HANG_GUARD_S)
        run._err_reader.join(HANG_GUARD_S)
        run.close()
        self.assertEqual(0, rc)
        self.assertTrue(run.err.endswith(b"kelvra-mcp: end of input\n"), run.err)
        left = os.listdir(dest) if os.path.exists(dest) else []
        self.assertEqual([], left)

    def test_program_links_no_gui_toolkit(self):
        done = subprocess.run(["ldd", PROGRAM], capture_output=True, text=True, check=True)
        for library in ("libgtk", "libgdk", "libwebkit"):
            self.assertNotIn(library, done.stdout)


SPLIT_OPTION_KEYS = [
    "bufferSize", "emptyDestFolder", "moveToRecycleBin", "pieceNameMask", "noPieceHeaders",
    "useOccurrence", "occurrencePattern", "occurrenceNumber", "occurrenceSplitBefore",
    "recordMode", "recordsPerPiece", "recordPieceCount", "recordMaxBytes", "insertBOM",
    "insertCustomHeader", "customHeader", "headerLines", "headerOnFirstPiece", "insertFooter",
    "footer", "reserveFirstPiece", "reserveOtherPieces", "pieceSetID", "pieceSetTitle",
    "pieceSetAuthor", "pieceSetDesc", "overwritePieces", "overwritePolicy",
    "throttleBytesPerSec", "throttlePauseMs", "firstPieceSizes", "pieceCountTarget",
    "fillFromEnd", "pieces", "recordSeparatorRegex", "recordRegexGroup", "recordRegexCutBefore",
    "verifyEachPiece", "spanned", "writeCrcFile", "writeManifest", "writeJoinScript",
    "createMorvel", "sfu"]
SFU_KEYS = [
    "programName", "ignoreSize", "welcome", "messageAtStart", "messageAtEnd", "aboutMessage",
    "destination", "customFolder", "lockDestination", "askOverwrite", "openAfter", "waitForEnd",
    "deleteAfterRun", "openParams", "autoClose", "autoStart", "silent", "headerImage",
    "languageFile"]

SCHEMA_TYPES = {"object", "array", "string", "integer", "number", "boolean"}
SCHEMA_KEYWORDS = {"type", "properties", "required", "description", "default", "minimum",
                   "maximum", "enum", "items", "maxItems"}


def value_fits(schema, value):
    kind = schema["type"]
    ok = {"string": lambda v: isinstance(v, str),
          "boolean": lambda v: isinstance(v, bool),
          "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
          "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
          "array": lambda v: isinstance(v, list),
          "object": lambda v: isinstance(v, dict)}[kind](value)
    if ok and kind in ("integer", "number"):
        ok = schema.get("minimum", value) <= value <= schema.get("maximum", value)
    if ok and "enum" in schema:
        ok = value in schema["enum"]
    if ok and kind == "array":
        ok = all(value_fits(schema["items"], v) for v in value)
    return ok


def check_schema(test, schema, where):
    """A well-formed schema of the subset the tool list uses, its defaults valid."""
    test.assertIsInstance(schema, dict, where)
    test.assertLessEqual(set(schema), SCHEMA_KEYWORDS, where)
    test.assertIn(schema.get("type"), SCHEMA_TYPES, where)
    if "description" in schema:
        test.assertTrue(schema["description"].strip(), where)
    if "minimum" in schema or "maximum" in schema:
        test.assertIn(schema["type"], ("integer", "number"), where)
        test.assertLessEqual(schema.get("minimum", 0), schema.get("maximum", float("inf")), where)
    if "enum" in schema:
        test.assertTrue(schema["enum"], where)
        for v in schema["enum"]:
            test.assertTrue(value_fits({"type": schema["type"]}, v), where)
    if schema["type"] == "array":
        check_schema(test, schema["items"], where + "[]")
    else:
        test.assertNotIn("items", schema, where)
    if schema["type"] == "object":
        properties = schema.get("properties", {})
        test.assertIsInstance(properties, dict, where)
        for name, sub in properties.items():
            check_schema(test, sub, where + "." + name)
        if "required" in schema:
            test.assertIsInstance(schema["required"], list, where)
            test.assertEqual(len(set(schema["required"])), len(schema["required"]), where)
            test.assertLessEqual(set(schema["required"]), set(properties), where)
    else:
        test.assertNotIn("properties", schema, where)
        test.assertNotIn("required", schema, where)
    if "default" in schema:
        test.assertTrue(value_fits(schema, schema["default"]), where + " default")


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
