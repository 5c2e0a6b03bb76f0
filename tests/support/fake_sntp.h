// A fake SNTP server for tests: answers each request on a UDP port with one
// crafted reply (or none), as scripted. Runs on its own thread; builds on
// Linux and for Windows (under Wine).
#pragma once

#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct FakeReply {
  // The Transmit Timestamp is the server's clock (this process's system
  // clock) plus this many seconds, fraction included.
  double serverMinusPcSeconds = 0.0;
  // A fixed Transmit Timestamp instead, when set.
  std::optional<uint32_t> transmitSeconds;
  uint32_t transmitFraction = 0;
  bool silent = false;     // answer nothing
  int size = 48;           // datagram size; bytes past 48 are zero
  int delayMs = 0;         // wait this long before answering
  int copies = 1;          // datagrams sent per request
  bool fromOtherPort = false;  // answer from a second, unconnected socket
  uint8_t leapIndicator = 0;
  uint8_t version = 3;
  uint8_t mode = 4;
  uint8_t stratum = 2;
  // Exactly these bytes instead of a built reply, when set (any size, 0 too).
  std::optional<std::vector<uint8_t>> rawBytes;
};

class FakeSntpServer {
public:
  // Port 0 picks an ephemeral port.
  explicit FakeSntpServer(const char* address = "127.0.0.1", uint16_t port = 0);
  ~FakeSntpServer();
  FakeSntpServer(const FakeSntpServer&) = delete;
  FakeSntpServer& operator=(const FakeSntpServer&) = delete;

  uint16_t port() const { return port_; }
  bool ok() const { return socket_ >= 0; }
  void SetReply(const FakeReply& reply);
  // The next requests get these replies in turn; later ones SetReply's.
  void SetReplySequence(const std::vector<FakeReply>& replies);
  int requestsSeen() const { return requests_.load(); }
  std::vector<uint8_t> lastRequest() const;

  // The bytes of the reply for a given request and server clock, as sent.
  static std::vector<uint8_t> BuildReply(const FakeReply& reply, const uint8_t* request, int requestSize);

private:
  void Serve();

  intptr_t socket_ = -1;
  intptr_t otherSocket_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  FakeReply reply_;
  std::vector<FakeReply> sequence_;
  size_t sequenceNext_ = 0;
  std::vector<uint8_t> lastRequest_;
  std::thread thread_;
};

// `count` fake servers on 127.0.0.1, 127.0.0.2, ... sharing one ephemeral
// port, as the exchange has one port for every server. Empty if they could
// not be bound. Linux only in effect: Wine binds 127.0.0.2 and up as
// 0.0.0.0, which then clashes with the first.
std::vector<std::unique_ptr<FakeSntpServer>> StartFakeServersOnOnePort(int count);
