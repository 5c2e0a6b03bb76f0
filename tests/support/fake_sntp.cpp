// The fake SNTP server: one UDP socket, one thread, a scripted reply.

#include "fake_sntp.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socklen_t = int;
static void CloseSocket(intptr_t s) { closesocket(static_cast<SOCKET>(s)); }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
static void CloseSocket(intptr_t s) { close(static_cast<int>(s)); }
#endif

namespace {

constexpr uint64_t NTP_UNIX_DELTA = 2208988800ull;

using SystemTime = std::chrono::system_clock::time_point;

// An instant of this process's system clock plus the server's lead, as a
// 32.32 NTP timestamp.
uint64_t ServerTimestamp(SystemTime at, double serverMinusPcSeconds)
{
  const auto sinceUnix = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
  const long double exact = static_cast<long double>(sinceUnix.count()) / 1e9L + serverMinusPcSeconds +
                            static_cast<long double>(NTP_UNIX_DELTA);
  const long double whole = std::floor(exact);
  const auto seconds = static_cast<uint32_t>(static_cast<uint64_t>(whole));
  const auto fraction = static_cast<uint32_t>((exact - whole) * 4294967296.0L);
  return uint64_t{seconds} << 32 | fraction;
}

// The system clock in ticks of 100 ns since 1601, the PC clock's scale.
int64_t SystemTicks(SystemTime at)
{
  constexpr int64_t UNIX_EPOCH_IN_TICKS = 116444736000000000LL;
  return UNIX_EPOCH_IN_TICKS +
         std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count() / 100;
}

void PutBigEndian32(uint8_t* bytes, uint32_t value)
{
  bytes[0] = static_cast<uint8_t>(value >> 24);
  bytes[1] = static_cast<uint8_t>(value >> 16);
  bytes[2] = static_cast<uint8_t>(value >> 8);
  bytes[3] = static_cast<uint8_t>(value);
}

intptr_t BoundUdpSocket(const char* address, uint16_t port)
{
  const auto s = static_cast<intptr_t>(::socket(AF_INET, SOCK_DGRAM, 0));
  if (s < 0)
    return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  inet_pton(AF_INET, address, &local.sin_addr);
  if (bind(static_cast<decltype(::socket(0, 0, 0))>(s), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    CloseSocket(s);
    return -1;
  }
  return s;
}

// Waits up to timeoutMs for a datagram on the socket.
bool Readable(intptr_t s, int timeoutMs)
{
#ifdef _WIN32
  fd_set set;
  FD_ZERO(&set);
  FD_SET(static_cast<SOCKET>(s), &set);
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &timeout) > 0;
#else
  pollfd entry{static_cast<int>(s), POLLIN, 0};
  return poll(&entry, 1, timeoutMs) > 0;
#endif
}

}  // namespace

FakeSntpServer::FakeSntpServer(const char* address, uint16_t port)
{
#ifdef _WIN32
  // One start-up each, cleaned up with the server, so that none is held
  // once every fake is gone: tests look for the exchange's there.
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
#endif
  socket_ = BoundUdpSocket(address, port);
  if (socket_ < 0)
    return;
  otherSocket_ = BoundUdpSocket(address, 0);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(static_cast<decltype(::socket(0, 0, 0))>(socket_), reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = ntohs(bound.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

FakeSntpServer::~FakeSntpServer()
{
  stopping_ = true;
  if (thread_.joinable())
    thread_.join();
  if (socket_ >= 0)
    CloseSocket(socket_);
  if (otherSocket_ >= 0)
    CloseSocket(otherSocket_);
#ifdef _WIN32
  WSACleanup();
#endif
}

void FakeSntpServer::SetReply(const FakeReply& reply)
{
  std::lock_guard<std::mutex> lock(mutex_);
  reply_ = reply;
}

void FakeSntpServer::SetReplySequence(const std::vector<FakeReply>& replies)
{
  std::lock_guard<std::mutex> lock(mutex_);
  sequence_ = replies;
  sequenceNext_ = 0;
}

std::vector<uint8_t> FakeSntpServer::lastRequest() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return lastRequest_;
}

std::vector<uint8_t> FakeSntpServer::BuildReply(const FakeReply& reply, const uint8_t* request, int requestSize,
                                                std::chrono::system_clock::time_point received,
                                                std::chrono::system_clock::time_point transmitted)
{
  if (reply.rawBytes)
    return *reply.rawBytes;
  std::vector<uint8_t> bytes(static_cast<size_t>(reply.size > 0 ? reply.size : 0), 0);
  uint8_t header[48] = {};
  header[0] = static_cast<uint8_t>((reply.leapIndicator & 3) << 6 | (reply.version & 7) << 3 | (reply.mode & 7));
  header[1] = reply.stratum;
  // Originate Timestamp: the client's Transmit Timestamp, as servers do, so
  // that other clients (ntpdig) take the reply; this program's request puts
  // its time in the Originate seconds instead, copied then.
  if (requestSize >= 48) {
    const bool transmitSet = std::any_of(request + 40, request + 48, [](uint8_t byte) { return byte != 0; });
    std::memcpy(header + 24, request + (transmitSet ? 40 : 24), 8);
  }

  uint64_t receive, transmit;
  if (reply.transmitSeconds) {
    transmit = uint64_t{*reply.transmitSeconds} << 32 | reply.transmitFraction;
    receive = transmit;
  } else {
    receive = ServerTimestamp(received, reply.serverMinusPcSeconds);
    transmit = ServerTimestamp(transmitted, reply.serverMinusPcSeconds);
  }
  if (reply.receiveTimestamp)
    receive = *reply.receiveTimestamp;
  // A reference time a minute back, as a synchronised server gives.
  PutBigEndian32(header + 16, static_cast<uint32_t>(transmit >> 32) - 60);
  PutBigEndian32(header + 32, static_cast<uint32_t>(receive >> 32));
  PutBigEndian32(header + 36, static_cast<uint32_t>(receive));
  PutBigEndian32(header + 40, static_cast<uint32_t>(transmit >> 32));
  PutBigEndian32(header + 44, static_cast<uint32_t>(transmit));
  std::copy_n(header, bytes.size() < 48 ? bytes.size() : 48, bytes.begin());
  return bytes;
}

FakeExchangeTimes FakeSntpServer::lastExchange() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return lastExchange_;
}

FakeExchangeTimes FakeSntpServer::AwaitReplies(int count) const
{
  // The client may have its reply before the server has noted the send.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (replies_.load() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return lastExchange();
}

void FakeSntpServer::Serve()
{
  const auto s = static_cast<decltype(::socket(0, 0, 0))>(socket_);
  std::vector<uint8_t> held;
  sockaddr_in heldFor{};
  while (!stopping_) {
    if (!Readable(socket_, 50))
      continue;
    uint8_t request[512];
    sockaddr_in client{};
    socklen_t clientLength = sizeof client;
    const int received = static_cast<int>(recvfrom(s, reinterpret_cast<char*>(request), sizeof request, 0,
                                                   reinterpret_cast<sockaddr*>(&client), &clientLength));
    if (received < 0)
      continue;
    // A reply held for this moment goes first, to its own asker.
    if (!held.empty()) {
      sendto(s, reinterpret_cast<const char*>(held.data()), static_cast<int>(held.size()), 0,
             reinterpret_cast<sockaddr*>(&heldFor), sizeof heldFor);
      held.clear();
    }
    // Both clocks at the arrival: the steady one times the legs, the system
    // one is what the stamps and the report are on.
    const auto arrivedSteady = std::chrono::steady_clock::now();
    const SystemTime arrived = std::chrono::system_clock::now();
    FakeReply reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lastRequest_.assign(request, request + received);
      reply = sequenceNext_ < sequence_.size() ? sequence_[sequenceNext_++] : reply_;
    }
    ++requests_;
    if (reply.silent)
      continue;

    const auto leg = [arrivedSteady](double ms) {
      std::this_thread::sleep_until(arrivedSteady + std::chrono::microseconds(static_cast<long long>(ms * 1000)));
      return std::chrono::system_clock::now();
    };
    const SystemTime receiveAt = leg(reply.delayMs);
    const SystemTime transmitAt = leg(reply.delayMs + reply.holdMs);
    leg(reply.delayMs + reply.holdMs + reply.returnDelayMs);

    const std::vector<uint8_t> bytes = BuildReply(reply, request, received, receiveAt, transmitAt);
    if (reply.heldUntilNextRequest) {
      held = bytes;
      heldFor = client;
      continue;
    }
    const SystemTime sendStarted = std::chrono::system_clock::now();
    const auto from = static_cast<decltype(::socket(0, 0, 0))>(reply.fromOtherPort ? otherSocket_ : socket_);
    for (int copy = 0; copy < reply.copies; ++copy)
      sendto(from, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
             reinterpret_cast<sockaddr*>(&client), clientLength);
    const SystemTime sendReturned = std::chrono::system_clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lastExchange_ = {SystemTicks(arrived), SystemTicks(receiveAt), SystemTicks(transmitAt),
                       SystemTicks(sendStarted), SystemTicks(sendReturned)};
    }
    ++replies_;
  }
}

std::vector<std::unique_ptr<FakeSntpServer>> StartFakeServersOnOnePort(int count)
{
  // The first port picked on 127.0.0.1 may be taken on another address:
  // then try again with a new one.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::vector<std::unique_ptr<FakeSntpServer>> servers;
    servers.push_back(std::make_unique<FakeSntpServer>("127.0.0.1", 0));
    if (!servers.front()->ok())
      return {};
    const uint16_t port = servers.front()->port();
    for (int index = 1; index < count; ++index) {
      const std::string address = "127.0.0." + std::to_string(index + 1);
      servers.push_back(std::make_unique<FakeSntpServer>(address.c_str(), port));
      if (!servers.back()->ok())
        break;
    }
    if (static_cast<int>(servers.size()) == count && servers.back()->ok())
      return servers;
  }
  return {};
}
