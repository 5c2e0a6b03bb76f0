// One SNTP exchange over Windows Sockets 1.1. Each call starts up the sockets
// layer and makes its own socket, and releases both on every way out: the
// socket first, then the sockets layer.

#include "net/sntp.h"

#include <cstring>
#include <windows.h>

#include "clock/clock.h"

uint16_t g_ntpServerPort = NTP_PORT;

bool PollReceive(SOCKET sock, uint8_t* buffer, int expectedLength, int tries, NtpExchangeTimes* times)
{
  for (int poll = 0; poll < tries; ++poll) {
    // A failed query leaves the count at 0, which reads as nothing waiting.
    u_long waiting = 0;
    ioctlsocket(sock, FIONREAD, &waiting);
    // Read after the query: a reply found was there by now, and one not
    // found arrives after this.
    const bool found = waiting == static_cast<u_long>(expectedLength);
    if (times != nullptr) {
      if (found)
        times->replyFound = GetPcFileTime();
      else
        times->lastEmptyPoll = GetPcFileTime();
    }
    if (found) {
      const int received = recv(sock, reinterpret_cast<char*>(buffer), expectedLength, 0);
      return received == expectedLength;
    }
    Sleep(RECV_POLL_INTERVAL_MS);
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
    times.lastEmptyPoll = times.replyFound = times.sent;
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
