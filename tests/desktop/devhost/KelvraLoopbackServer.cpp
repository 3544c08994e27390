/*
 * Runs a small HTTP and WebSocket server on one background thread built around poll(). Start()
 * opens the sockets and launches Run(), which accepts connections, parses what they send, and
 * either answers a GET through the serve callback or upgrades the connection to the one WebSocket
 * that carries bridge texts. Texts cross between the owner and the thread through two
 * mutex-guarded queues, each paired with a non-blocking pipe whose byte wakes the other side.
 * Stop() must join the thread before the descriptors are closed.
 */
#include "KelvraLoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "KelvraAscii.h"

namespace kelvra {
namespace {

constexpr std::size_t kMaxRequestBytes = 64 * 1024;
// Bounds both a single frame's declared length and a message assembled from several fragments.
constexpr std::size_t kMaxMessageBytes = 64u << 20;
constexpr char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string RandomToken() {
  unsigned char bytes[16] = {};
  std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(bytes), sizeof bytes);
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Collects the differences of all bytes rather than returning at the first, so the time taken does
// not show how much of a guess was right. Only a wrong length returns early.
bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string AcceptKey(const std::string& key) {
  const std::string text = key + kWebSocketGuid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // Base64 turns each started group of 3 bytes into 4 characters: 20 digest bytes give 7 groups,
  // 28 characters, plus the terminating NUL that EVP_EncodeBlock writes.
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return reinterpret_cast<char*>(encoded);
}

// The value of a header line, found without regard to the name's case; empty when absent.
std::string Header(const std::string& head, std::string_view name) {
  // Starting at the first line break skips the request line. The caller cuts the head before its
  // blank line, so the last header has no line break and runs to the end of the text.
  std::size_t start = head.find("\r\n");
  while (start != std::string::npos && start + 2 < head.size()) {
    const std::size_t end = head.find("\r\n", start + 2);
    const std::string_view line(head.data() + start + 2, (end == std::string::npos ? head.size() : end) - start - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualsNoCase(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      return std::string(value);
    }
    start = end;
  }
  return {};
}

// Compares with the "=" included, so "tokens=1" does not match "token". Values are returned
// without percent-decoding, which the token's plain hex digits do not need.
std::string QueryValue(const std::string& target, const std::string& name) {
  const std::size_t q = target.find('?');
  if (q == std::string::npos) return {};
  std::size_t start = q + 1;
  while (start <= target.size()) {
    const std::size_t amp = target.find('&', start);
    const std::string pair = target.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return {};
}

// Builds one complete, unmasked frame. The length takes the shortest form: 5 is stored directly,
// while 300 becomes the marker 126 followed by 0x01 0x2C, high byte first.
std::string Frame(unsigned char opcode, const std::string& payload) {
  std::string frame(1, static_cast<char>(0x80 | opcode));
  const std::size_t n = payload.size();
  if (n < 126) {
    frame += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    frame += static_cast<char>(126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xFF);
  } else {
    frame += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) frame += static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xFF);
  }
  return frame + payload;
}

std::string HttpResponse(const THttpAnswer& a) {
  return "HTTP/1.1 " + std::to_string(a.status) + " " + a.reason + "\r\nContent-Type: " + a.contentType +
         "\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n" + a.extraHeaders +
         "Cache-Control: no-store\r\nConnection: close\r\n\r\n" + a.body;
}

THttpAnswer Refusal(int status, const char* reason) {
  THttpAnswer a;
  a.status = status;
  a.reason = reason;
  return a;
}

// Closes its socket on destruction, so a copy would close the same descriptor twice. Marking it
// dead only schedules removal; Run() destroys it at the end of the pass.
struct TConnection {
  explicit TConnection(int socketFd) : fd(socketFd) {}
  ~TConnection() { ::close(fd); }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  int fd;
  std::string in, out;
  bool isPage = false;          // upgraded to the bridge's WebSocket
  bool closeWhenSent = false;
  bool dead = false;
  std::string message;          // a fragmented text being put together
};

}  // namespace

TLoopbackServer::~TLoopbackServer() { Stop(); }

bool TLoopbackServer::Start(TServe serveRequest, std::string* error) {
  serve = std::move(serveRequest);
  token = RandomToken();
  int wake[2], kick[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(kick, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  wakeRead = wake[0], wakeWrite = wake[1], kickRead = kick[0], kickWrite = kick[1];
  listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is still zero, so the system picks a free one, and getsockname()
  // writes the chosen port back into the same structure.
  if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd, 16) != 0 || ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = std::string("listen on 127.0.0.1: ") + std::strerror(errno);
    return false;
  }
  port = ntohs(address.sin_port);
  // Started last: the thread reads the token, port and descriptors without a lock, so they must be
  // set before it exists.
  thread = std::thread([this] { Run(); });
  return true;
}

// The flag is set before the kick, so the woken thread sees it. A repeated call finds no joinable
// thread and descriptors of -1, and does nothing.
void TLoopbackServer::Stop() {
  if (thread.joinable()) {
    stopRequested = true;
    (void)!::write(kickWrite, "x", 1);
    thread.join();
  }
  for (int* fd : {&listenFd, &wakeRead, &wakeWrite, &kickRead, &kickWrite}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::deque<std::string> TLoopbackServer::TakeReceived() {
  char drain[256];
  // Emptied before the queue is taken. A text arriving in between leaves its byte in the pipe,
  // costing at most one needless wake; the reverse order could swallow the wake for a text still
  // queued.
  while (::read(wakeRead, drain, sizeof drain) > 0) {
  }
  std::lock_guard<std::mutex> lock(mutex);
  return std::exchange(received, {});
}

void TLoopbackServer::Send(std::string text) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    outgoing.push_back(std::move(text));
  }
  (void)!::write(kickWrite, "x", 1);
}

void TLoopbackServer::Run() {
  std::vector<std::unique_ptr<TConnection>> connections;
  // Points into an element of connections. The elements are held by unique_ptr, so growing the
  // vector does not move them.
  TConnection* page = nullptr;

  auto deliver = [this](std::string text) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      received.push_back(std::move(text));
    }
    (void)!::write(wakeWrite, "x", 1);
  };

  // Reads what a connection sent: an HTTP request, or WebSocket frames once upgraded.
  auto handle = [&](TConnection& c) {
    if (!c.isPage) {
      const std::size_t end = c.in.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (c.in.size() > kMaxRequestBytes) c.dead = true;
        return;
      }
      const std::string head = c.in.substr(0, end);
      c.in.clear();
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
      // position 4.
      const std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
      const std::string method = head.substr(0, sp1);
      const std::string target = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
      c.closeWhenSent = true;
      if (method != "GET") {
        c.out = HttpResponse(Refusal(405, "Method Not Allowed"));
      } else if (EqualsNoCase(Header(head, "Upgrade"), "websocket")) {
        const bool allowed = target.rfind("/bridge", 0) == 0 && Header(head, "Origin") == Origin() &&
                             SameSecret(QueryValue(target, "token"), token) && !Header(head, "Sec-WebSocket-Key").empty();
        if (!allowed) {
          c.out = HttpResponse(Refusal(403, "Forbidden"));
          return;
        }
        c.out = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " + AcceptKey(Header(head, "Sec-WebSocket-Key")) + "\r\n\r\n";
        c.closeWhenSent = false;
        c.isPage = true;
        // The old connection is removed at the end of the pass. By then page names the new one, so
        // the removal does not clear it.
        if (page != nullptr) page->dead = true;  // a reloaded page replaces the old one
        page = &c;
      } else {
        c.out = HttpResponse(serve(target));
      }
      return;
    }
    // One read may hold several frames or part of one. An incomplete frame returns with the input
    // untouched, and is parsed again from its first byte when more arrives.
    while (c.in.size() >= 2) {
      const auto byte = [&c](std::size_t i) { return static_cast<unsigned char>(c.in[i]); };
      const bool fin = byte(0) & 0x80;
      const unsigned opcode = byte(0) & 0x0F;
      if (!(byte(1) & 0x80)) {  // a client's frames are always masked
        c.dead = true;
        return;
      }
      uint64_t length = byte(1) & 0x7F;
      std::size_t at = 2;
      if (length >= 126) {
        const std::size_t bytes = length == 126 ? 2 : 8;
        if (c.in.size() < at + bytes) return;
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | byte(at + i);
        at += bytes;
      }
      // Checked before the length is added to the offset below, so a huge 64-bit value cannot wrap
      // the sum.
      if (length > kMaxMessageBytes) {
        c.dead = true;
        return;
      }
      if (c.in.size() < at + 4 + length) return;
      const std::size_t maskAt = at;
      std::string payload = c.in.substr(at + 4, length);
      // The 4 mask bytes repeat over the payload: byte 5 uses mask byte 1.
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ c.in[maskAt + (i & 3)]);
      c.in.erase(0, at + 4 + length);
      if (opcode == 0x8) {
        c.out += Frame(0x8, "");
        c.closeWhenSent = true;
        return;
      }
      if (opcode == 0x9) {
        c.out += Frame(0xA, payload);
        continue;
      }
      if (opcode != 0x0 && opcode != 0x1) continue;  // pongs and binary frames carry nothing for us
      // Text and continuation frames append to the same buffer. Pings and pongs are handled above
      // without touching it, so they may arrive between fragments.
      c.message += payload;
      if (c.message.size() > kMaxMessageBytes) {
        c.dead = true;
        return;
      }
      if (fin) deliver(std::exchange(c.message, {}));
    }
  };

  while (!stopRequested) {
    // Slot 0 is the listener, slot 1 the kick pipe, and connection i sits in slot i + 2.
    std::vector<pollfd> fds = {{listenFd, POLLIN, 0}, {kickRead, POLLIN, 0}};
    // POLLOUT is requested only while output waits; an idle socket is nearly always writable and
    // would make poll() return at once, over and over.
    for (auto& c : connections) fds.push_back({c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
    if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      char drain[256];
      while (::read(kickRead, drain, sizeof drain) > 0) {
      }
      std::deque<std::string> texts;
      {
        std::lock_guard<std::mutex> lock(mutex);
        texts.swap(outgoing);
      }
      // The upgrade response is already in the page's output when page is set, so these frames
      // always follow it.
      if (page != nullptr) {
        for (const std::string& text : texts) page->out += Frame(0x1, text);
      }
    }
    if (fds[0].revents & POLLIN) {
      for (int fd; (fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
        connections.push_back(std::make_unique<TConnection>(fd));
      }
    }
    // Connections accepted just above have no slot in fds yet; the first bound leaves them for the
    // next pass.
    for (std::size_t i = 0; i + 2 < fds.size() && i < connections.size(); ++i) {
      TConnection& c = *connections[i];
      if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[65536];
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          c.in.append(buffer, static_cast<std::size_t>(n));
          handle(c);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          c.dead = true;
        }
      }
      if (!c.out.empty() && !c.dead) {
        // A send may take only part of the output. The rest stays queued and is tried again once
        // poll() reports the socket writable.
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0) c.out.erase(0, static_cast<std::size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR) c.dead = true;
      }
      if (c.out.empty() && c.closeWhenSent) c.dead = true;
    }
    // Removal waits until the loop is over, because erasing earlier would shift connections
    // against their poll slots. Clearing page here keeps it from pointing at a destroyed
    // connection.
    std::erase_if(connections, [&page](const std::unique_ptr<TConnection>& c) {
      if (!c->dead) return false;
      if (page == c.get()) page = nullptr;
      return true;
    });
  }
}

}  // namespace kelvra
