#!/usr/bin/env python3
"""kelvra-devhost on the wire, with raw sockets: the page's files over HTTP, and a WebSocket
accepted only from the page's own origin with the printed token."""
import base64, hashlib, json, os, re, signal, socket, struct, subprocess, sys, unittest

HOST = sys.argv.pop(1)


def request(port, head):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(head.encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        return data


def upgrade(port, token, origin):
    key = base64.b64encode(os.urandom(16)).decode()
    head = (f"GET /bridge?token={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
            f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
            f"Origin: {origin}\r\n\r\n")
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(head.encode())
    reply = b""
    while b"\r\n\r\n" not in reply:
        chunk = s.recv(1)
        if not chunk:
            break
        reply += chunk
    accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
    return s, reply.decode(errors="replace"), accept


def send_text(s, text):
    payload = text.encode()
    mask = os.urandom(4)
    header = bytes([0x81])
    if len(payload) < 126:
        header += bytes([0x80 | len(payload)])
    else:
        header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
    s.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


def read_text(s):
    def exact(n):
        data = b""
        while len(data) < n:
            chunk = s.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data
    first, second = exact(2)
    length = second & 0x7F
    if length == 126:
        length = struct.unpack(">H", exact(2))[0]
    elif length == 127:
        length = struct.unpack(">Q", exact(8))[0]
    return first & 0x0F, exact(length).decode()


class DevHost(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.proc = subprocess.Popen([HOST], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    env={**os.environ, "KELVRA_CONFIG_DIR": os.path.join(os.environ.get("TMPDIR", "/tmp"), f"devhost-{os.getpid()}")})
        line = cls.proc.stdout.readline().decode()
        m = re.match(r"LISTENING (\d+) ([0-9a-f]{32})$", line.strip())
        assert m, line
        cls.port, cls.token = int(m.group(1)), m.group(2)
        cls.origin = f"http://127.0.0.1:{cls.port}"

    @classmethod
    def tearDownClass(cls):
        cls.proc.send_signal(signal.SIGTERM)
        assert cls.proc.wait(timeout=30) == 0

    def test_serves_the_page_and_nothing_else(self):
        index = request(self.port, "GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertTrue(index.startswith(b"HTTP/1.1 200 OK"), index[:80])
        for target in ["/../../etc/passwd", "/assets/%2e%2e/index.html", "//index.html", "/missing.js"]:
            reply = request(self.port, f"GET {target} HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertTrue(reply.startswith(b"HTTP/1.1 404"), (target, reply[:60]))
        self.assertTrue(request(self.port, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n").startswith(b"HTTP/1.1 405"))

    def test_refuses_a_socket_from_elsewhere_or_without_the_token(self):
        for token, origin in [("0" * 32, self.origin), (self.token, "http://evil.example"),
                              (self.token, "null"), ("", self.origin), (self.token[:-1], self.origin)]:
            s, reply, _ = upgrade(self.port, token, origin)
            s.close()
            self.assertTrue(reply.startswith("HTTP/1.1 403"), (token, origin, reply[:40]))

    def test_carries_bridge_messages(self):
        s, reply, accept = upgrade(self.port, self.token, self.origin)
        with s:
            self.assertTrue(reply.startswith("HTTP/1.1 101"), reply[:40])
            self.assertIn(f"Sec-WebSocket-Accept: {accept}", reply)
            send_text(s, json.dumps({"jsonrpc": "2.0", "id": 7, "method": "no.such.method", "params": {}}))
            opcode, text = read_text(s)
            answer = json.loads(text)
            self.assertEqual(1, opcode)
            self.assertEqual(7, answer["id"])
            self.assertIn("error", answer)


if __name__ == "__main__":
    unittest.main()
