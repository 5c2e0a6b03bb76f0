// Stand-in for Windows Sockets 1.1 (<winsock.h>) on Linux, over BSD sockets.
// The calls whose POSIX namesakes behave differently (name resolution must be
// thread-safe; sockets are counted; select takes Winsock's socket sets) are
// routed to the stand-in's own functions; the byte-order calls, the address
// records and struct timeval are the system's.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)
#define WSAVERNOTSUPPORTED_STANDIN 10092
#define MAKEWORD(low, high) ((uint16_t)(((uint8_t)(low)) | (((uint16_t)(uint8_t)(high)) << 8)))

typedef struct WSAData {
  uint16_t wVersion;
  uint16_t wHighVersion;
} WSADATA, *LPWSADATA;

int WSAStartup(uint16_t versionRequested, LPWSADATA data);
int WSACleanup();
int closesocket(SOCKET sock);
int ioctlsocket(SOCKET sock, long command, u_long* argument);

hostent* WinsockGethostbyname(const char* name);
SOCKET WinsockSocket(int family, int type, int protocol);
int WinsockConnect(SOCKET sock, const sockaddr* address, int length);
int WinsockSend(SOCKET sock, const char* buffer, int length, int flags);
int WinsockRecv(SOCKET sock, char* buffer, int length, int flags);

// Winsock's socket set: a count and the sockets themselves, not a bit per
// descriptor, so that select ignores its first argument as Winsock does. The
// system's fd_set and its macros are renamed out of the way.
#undef FD_SETSIZE
#undef FD_ZERO
#undef FD_SET
#define FD_SETSIZE 64
typedef struct WinsockFdSet {
  u_int fd_count;
  SOCKET fd_array[FD_SETSIZE];
} WinsockFdSet;
#define fd_set WinsockFdSet
#define FD_ZERO(set) (((fd_set*)(set))->fd_count = 0)
// As Windows Sockets 1.1 has it: appended, without looking for the socket
// in the set already.
#define FD_SET(sock, set)                                                    \
  do {                                                                       \
    if (((fd_set*)(set))->fd_count < FD_SETSIZE)                             \
      ((fd_set*)(set))->fd_array[((fd_set*)(set))->fd_count++] = (sock);     \
  } while (0)
int WinsockSelect(int ignored, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const timeval* timeout);

#define gethostbyname(name) WinsockGethostbyname(name)
#define socket(family, type, protocol) WinsockSocket(family, type, protocol)
#define connect(sock, address, length) WinsockConnect(sock, address, length)
#define send(sock, buffer, length, flags) WinsockSend(sock, buffer, length, flags)
#define recv(sock, buffer, length, flags) WinsockRecv(sock, buffer, length, flags)
#define select(ignored, readSet, writeSet, exceptSet, timeout) \
  WinsockSelect(ignored, readSet, writeSet, exceptSet, timeout)
