// A fake SNTP server for tests: answers each request on a UDP port with one
// crafted reply (or none), as scripted, and can play a network path: a way
// out, a hold at the server and a way back. Runs on its own thread; builds
// on Linux and for Windows (under Wine).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct FakeReply {
  // The server's clock is this process's system clock plus this many
  // seconds, fraction included; Receive and Transmit are stamped from it.
  double serverMinusPcSeconds = 0.0;
  // A fixed Transmit Timestamp instead, when set (Receive is then the same).
  std::optional<uint32_t> transmitSeconds;
  uint32_t transmitFraction = 0;
  // A fixed Receive Timestamp, when set.
  std::optional<uint64_t> receiveTimestamp;
  bool silent = false;     // answer nothing
  int size = 48;           // datagram size; bytes past 48 are zero
  // The path, each leg counted from the request's arrival so that a late
  // wake-up does not add up: the way out before Receive is stamped, the
  // server's hold before Transmit is stamped, the way back before sending.
  double delayMs = 0;
  double holdMs = 0;
  double returnDelayMs = 0;
  // Held until the next request comes in, and sent then: surely after the
  // asker's wait, however its polls fall.
  bool heldUntilNextRequest = false;
  int copies = 1;          // datagrams sent per request
  bool fromOtherPort = false;  // answer from a second, unconnected socket
  uint8_t leapIndicator = 0;
  uint8_t version = 3;
  uint8_t mode = 4;
  uint8_t stratum = 2;
  // Exactly these bytes instead of a built reply, when set (any size, 0 too).
  std::optional<std::vector<uint8_t>> rawBytes;
};

// What the server did with the last request it answered, on this process's
// system clock (ticks of 100 ns since 1601, as the PC clock reads).
struct FakeExchangeTimes {
  int64_t requestArrived = 0;
  int64_t receiveStamped = 0;
  int64_t transmitStamped = 0;
  // The reply reached the client's socket between these two.
  int64_t sendStarted = 0;
  int64_t sendReturned = 0;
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
  int repliesSent() const { return replies_.load(); }
  std::vector<uint8_t> lastRequest() const;
  FakeExchangeTimes lastExchange() const;
  // Waits (up to a few seconds) until `count` replies have gone out in all,
  // and gives the last one's times.
  FakeExchangeTimes AwaitReplies(int count) const;

  // The bytes of the reply for a given request, Receive stamped at
  // `received` and Transmit at `transmitted` of the system clock.
  static std::vector<uint8_t> BuildReply(const FakeReply& reply, const uint8_t* request, int requestSize,
                                         std::chrono::system_clock::time_point received,
                                         std::chrono::system_clock::time_point transmitted);
  static std::vector<uint8_t> BuildReply(const FakeReply& reply, const uint8_t* request, int requestSize)
  {
    const auto now = std::chrono::system_clock::now();
    return BuildReply(reply, request, requestSize, now, now);
  }

private:
  void Serve();

  intptr_t socket_ = -1;
  intptr_t otherSocket_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> replies_{0};
  mutable std::mutex mutex_;
  FakeExchangeTimes lastExchange_;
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
