// One SNTP exchange over Windows Sockets 1.1. Each call starts up the sockets
// layer and makes its own socket, and releases both on every way out: the
// socket first, then the sockets layer.

#include "net/sntp.h"

#include <cstring>
#include <windows.h>

#include "clock/clock.h"

uint16_t g_ntpServerPort = NTP_PORT;

namespace {

// One FIONREAD query. A failed query leaves the count at 0, which reads as
// nothing waiting.
u_long BytesWaiting(SOCKET sock)
{
  u_long waiting = 0;
  ioctlsocket(sock, FIONREAD, &waiting);
  return waiting;
}

bool ReceiveWhole(SOCKET sock, uint8_t* buffer, int expectedLength)
{
  return recv(sock, reinterpret_cast<char*>(buffer), expectedLength, 0) == expectedLength;
}

// The slots are timed on the tick count, which nothing steps, and measured
// by unsigned difference, which holds across its wrap.
DWORD MsLeftInSlot(DWORD start, DWORD slotEnd)
{
  const DWORD elapsed = GetTickCount() - start;
  return elapsed < slotEnd ? slotEnd - elapsed : 0;
}

// Waits for the socket to become readable until the slot ends. True only
// when it did; false on the slot's end and on an error.
bool AwaitReadable(SOCKET sock, DWORD start, DWORD slotEnd)
{
  const DWORD left = MsLeftInSlot(start, slotEnd);
  if (left == 0)
    return false;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(sock, &readable);
  timeval timeout{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
  return select(0, &readable, nullptr, nullptr, &timeout) > 0;
}

void SleepOutSlot(DWORD start, DWORD slotEnd)
{
  const DWORD left = MsLeftInSlot(start, slotEnd);
  if (left > 0)
    Sleep(left);
}

}  // namespace

bool PollReceive(SOCKET sock, uint8_t* buffer, int expectedLength, int tries, NtpExchangeTimes* times)
{
  NtpExchangeTimes unused{};
  NtpExchangeTimes& t = times != nullptr ? *times : unused;
  const u_long whole = static_cast<u_long>(expectedLength);
  const DWORD start = GetTickCount();
  for (int slot = 0; slot < tries; ++slot) {
    const DWORD slotEnd = static_cast<DWORD>(slot + 1) * RECV_POLL_INTERVAL_MS;
    const u_long waiting = BytesWaiting(sock);
    // Read after the query: a reply found was there by now, and one not
    // found arrives after this.
    const int64_t polled = GetPcFileTime();
    if (waiting == whole) {
      t.replyFound = polled;
      return ReceiveWhole(sock, buffer, expectedLength);
    }
    t.arrivedAfter = polled;
    // Only an empty socket is waited on: anything else waiting keeps it
    // readable. After the last poll a reply is too late, and the slot is
    // only waited out.
    if (waiting == 0 && slot + 1 < tries) {
      const bool readable = AwaitReadable(sock, start, slotEnd);
      // Right after the wait: the reply's arrival when it woke the wait,
      // within the scheduler's latency; else a time it had not arrived by.
      const int64_t woke = GetPcFileTime();
      t.arrivedAfter = woke;
      if (readable && BytesWaiting(sock) == whole) {
        t.replyFound = woke;
        return ReceiveWhole(sock, buffer, expectedLength);
      }
    }
    // A count other than the reply's, or a socket error that ends the wait
    // at once, waits out the slot: no spinning on the socket.
    SleepOutSlot(start, slotEnd);
  }
  return false;
}

// The exchange proper, between start-up and clean-up of the sockets layer.
static int32_t ExchangeWithServer(const char* hostName, NtpExchangeResult* result)
{
  const hostent* host = gethostbyname(hostName);
  if (host == nullptr || host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr)
    return 0;

  sockaddr_in server;
  std::memset(&server, 0, sizeof server);
  server.sin_family = AF_INET;
  server.sin_port = htons(g_ntpServerPort);
  std::memcpy(&server.sin_addr, host->h_addr_list[0], sizeof server.sin_addr);
  // DNS filters answer 0.0.0.0 for a name they block. Connecting there lands
  // on this machine's own port (on Linux and under Wine), whose server is
  // not the one named, so that answer is no address at all.
  if (server.sin_addr.s_addr == htonl(INADDR_ANY))
    return 0;

  const SOCKET sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock == INVALID_SOCKET)
    return 0;

  int32_t serverTime = 0;
  NtpPacket packet;
  // Connected, so that only datagrams from the server's address and port
  // are received.
  if (connect(sock, reinterpret_cast<const sockaddr*>(&server), sizeof server) != SOCKET_ERROR) {
    // One reading is both the request's client time and T1, the send.
    NtpExchangeTimes times;
    times.sent = GetPcFileTime();
    times.arrivedAfter = times.replyFound = times.sent;
    BuildNtpRequest(packet, FileTimeToUnixSeconds(times.sent));
    if (send(sock, reinterpret_cast<const char*>(packet), NTP_PACKET_SIZE, 0) == NTP_PACKET_SIZE &&
        PollReceive(sock, packet, NTP_PACKET_SIZE, RECV_POLL_TRIES, &times)) {
      const NtpReplyFields reply = ReadNtpReply(packet);
      if (IsUsableNtpReply(reply)) {
        serverTime = RoundedTransmitUnixSeconds(reply);
        if (result != nullptr)
          *result = {reply, times};
      }
    }
  }
  closesocket(sock);
  return serverTime;
}

int32_t QueryNtpServer(const char* hostName, NtpExchangeResult* result)
{
  WSADATA wsaData;
  if (WSAStartup(MAKEWORD(1, 1), &wsaData) != 0)
    return 0;
  const int32_t serverTime = ExchangeWithServer(hostName, result);
  WSACleanup();
  return serverTime;
}
