// Stand-in for Windows Sockets 1.1 (<winsock.h>) on Linux, over BSD sockets.
// The calls whose POSIX namesakes behave differently (name resolution must be
// thread-safe; sockets are counted) are routed to the stand-in's own
// functions; the byte-order calls and the address records are the system's.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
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

#define gethostbyname(name) WinsockGethostbyname(name)
#define socket(family, type, protocol) WinsockSocket(family, type, protocol)
#define connect(sock, address, length) WinsockConnect(sock, address, length)
#define send(sock, buffer, length, flags) WinsockSend(sock, buffer, length, flags)
#define recv(sock, buffer, length, flags) WinsockRecv(sock, buffer, length, flags)
