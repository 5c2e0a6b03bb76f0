// Windows Sockets 1.1 over BSD sockets. Start-ups and open sockets are
// counted, so tests can check that every exchange releases what it took.

#include <winsock.h>

#include <atomic>
#include <cstring>
#include <unistd.h>

#include "winsock_stats.h"

// Below, the names are the BSD calls themselves.
#undef gethostbyname
#undef socket
#undef connect
#undef send
#undef recv

namespace {

std::atomic<int> activeStartups{0};
std::atomic<int> openSockets{0};
std::atomic<int> socketsCreated{0};

}  // namespace

int WinsockActiveStartups() { return activeStartups.load(); }
int WinsockOpenSockets() { return openSockets.load(); }
int WinsockSocketsCreated() { return socketsCreated.load(); }

int WSAStartup(uint16_t versionRequested, LPWSADATA data)
{
  const uint16_t supported = MAKEWORD(1, 1);
  if ((versionRequested & 0xff) < 1)
    return WSAVERNOTSUPPORTED_STANDIN;
  data->wVersion = supported;
  data->wHighVersion = supported;
  ++activeStartups;
  return 0;
}

int WSACleanup()
{
  if (activeStartups.load() <= 0)
    return SOCKET_ERROR;
  --activeStartups;
  return 0;
}

hostent* WinsockGethostbyname(const char* name)
{
  // One result per thread, as Windows keeps it: getaddrinfo is thread-safe
  // where the C library's gethostbyname is not.
  thread_local in_addr address;
  thread_local char* addressList[2];
  thread_local hostent entry;

  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
    return nullptr;
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);

  addressList[0] = reinterpret_cast<char*>(&address);
  addressList[1] = nullptr;
  entry.h_name = const_cast<char*>(name);
  entry.h_aliases = nullptr;
  entry.h_addrtype = AF_INET;
  entry.h_length = sizeof address;
  entry.h_addr_list = addressList;
  return &entry;
}

SOCKET WinsockSocket(int family, int type, int protocol)
{
  const int sock = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (sock < 0)
    return INVALID_SOCKET;
  ++openSockets;
  ++socketsCreated;
  return sock;
}

int WinsockConnect(SOCKET sock, const sockaddr* address, int length)
{
  return ::connect(sock, address, static_cast<socklen_t>(length)) == 0 ? 0 : SOCKET_ERROR;
}

int WinsockSend(SOCKET sock, const char* buffer, int length, int flags)
{
  const ssize_t sent = ::send(sock, buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
  return sent < 0 ? SOCKET_ERROR : static_cast<int>(sent);
}

int WinsockRecv(SOCKET sock, char* buffer, int length, int flags)
{
  const ssize_t received = ::recv(sock, buffer, static_cast<size_t>(length), flags);
  return received < 0 ? SOCKET_ERROR : static_cast<int>(received);
}

int ioctlsocket(SOCKET sock, long command, u_long* argument)
{
  int value = 0;
  if (::ioctl(sock, static_cast<unsigned long>(command), &value) != 0)
    return SOCKET_ERROR;
  *argument = static_cast<u_long>(value);
  return 0;
}

int closesocket(SOCKET sock)
{
  if (::close(sock) != 0)
    return SOCKET_ERROR;
  --openSockets;
  return 0;
}
