// A loopback HTTP and WebSocket server for the browser test host: serves the page's files over
// HTTP and carries the bridge's messages over one WebSocket, on 127.0.0.1 only. A WebSocket is
// accepted only from the page's own origin and with the random token the host printed, so no
// other page or local program can drive the bridge.
//
// Owns its listening socket, its connections and its thread. The thread does all network work;
// received texts are queued for the owner, who is woken through WakeFd(). Send() may be called
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kelvra {

struct THttpAnswer {
  int status = 404;
  std::string reason = "Not Found";
  std::string contentType = "text/plain; charset=utf-8";
  std::string extraHeaders;  // complete "Name: value\r\n" lines
  std::string body;
};

class TLoopbackServer {
 public:
  // serve answers GET requests for a path (the request target, from its leading "/"); it runs on
  // the server's thread.
  using TServe = std::function<THttpAnswer(const std::string& target)>;

  TLoopbackServer() = default;
  ~TLoopbackServer();
  TLoopbackServer(const TLoopbackServer&) = delete;
  TLoopbackServer& operator=(const TLoopbackServer&) = delete;

  // Binds 127.0.0.1 on a free port and starts the thread. False with the reason on failure.
  bool Start(TServe serve, std::string* error);
  void Stop();

  uint16_t Port() const { return port; }
  const std::string& Token() const { return token; }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  // Readable while received texts wait; TakeReceived() empties it.
  int WakeFd() const { return wakeRead; }
  std::deque<std::string> TakeReceived();

  // Queues one text for the page; dropped when no page is connected.
  void Send(std::string text);

 private:
  void Run();

  // Fixed after Start().
  TServe serve;
  std::string token;
  uint16_t port = 0;
  int listenFd = -1;
  int wakeRead = -1, wakeWrite = -1;   // to the owner: texts received
  int kickRead = -1, kickWrite = -1;   // to the server thread: texts to send, or stop

  std::thread thread;
  std::atomic<bool> stopRequested{false};

  // Guarded by mutex.
  std::mutex mutex;
  std::deque<std::string> received;
  std::deque<std::string> outgoing;
};

}  // namespace kelvra
