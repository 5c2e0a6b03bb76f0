// The scripted Winsock substitute: one script and one call log per process,
// guarded by a mutex so a fetch thread may run against it too. Neither Sleep
// nor select waits: they move the script's milliseconds on (and tell a
// scripted clock, if the script plays a path), which keeps poll-boundary
// tests instant.

#include "scripted_winsock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <windows.h>

#undef gethostbyname
#undef socket
#undef connect
#undef send
#undef recv
#undef select

namespace {

// Each substituted call locks this mutex, logs itself through Record and answers from g_script,
// while the accessors lock it too and hand back copies. ResetScriptedWinsock must come first in a
// test, because the log, the poll index and the script's time otherwise carry over from the
// previous script. The script's callbacks run with the mutex released, so they can call the
// accessors; the mutex is not recursive, and a second lock on the same thread would not be
// allowed.
std::mutex g_mutex;
WinsockScript g_script;
std::vector<RecordedCall> g_calls;
// Index of the next entry of waitingCounts. ioctlsocket advances it, failed calls included; select
// only peeks at it.
size_t g_pollsSeen = 0;
long g_nowMs = 0;
std::vector<uint8_t> g_sent;
sockaddr_in g_connectAddress{};
int g_connectLength = 0;
std::string g_hostName;
std::vector<int> g_socketArguments;

// The caller must hold g_mutex; nothing is locked here.
void Record(WinsockCall call, long value = 0, int length = 0, int flags = 0)
{
  g_calls.push_back({call, value, length, flags});
}

}  // namespace

const char* WinsockCallName(WinsockCall call)
{
  switch (call) {
  case WinsockCall::Startup: return "WSAStartup";
  case WinsockCall::Cleanup: return "WSACleanup";
  case WinsockCall::Gethostbyname: return "gethostbyname";
  case WinsockCall::Socket: return "socket";
  case WinsockCall::Connect: return "connect";
  case WinsockCall::Send: return "send";
  case WinsockCall::Ioctl: return "ioctlsocket";
  case WinsockCall::Select: return "select";
  case WinsockCall::Recv: return "recv";
  case WinsockCall::Closesocket: return "closesocket";
  case WinsockCall::Sleep: return "Sleep";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

void ResetScriptedWinsock(const WinsockScript& script)
{
  std::lock_guard<std::mutex> lock(g_mutex);
  g_script = script;
  g_calls.clear();
  g_pollsSeen = 0;
  g_nowMs = 0;
  g_sent.clear();
  g_connectAddress = {};
  g_connectLength = 0;
  g_hostName.clear();
  g_socketArguments.clear();
}

std::vector<RecordedCall> ScriptedWinsockCalls()
{
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_calls;
}

// Takes no lock itself, since ScriptedWinsockCalls locks g_mutex and the loop then runs over the
// returned copy.
std::vector<std::string> ScriptedWinsockCallNames()
{
  std::vector<std::string> names;
  for (const RecordedCall& call : ScriptedWinsockCalls())
    names.emplace_back(WinsockCallName(call.call));
  return names;
}

int ScriptedWinsockCount(WinsockCall call)
{
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<int>(
      std::count_if(g_calls.begin(), g_calls.end(), [call](const RecordedCall& c) { return c.call == call; }));
}

long ScriptedWinsockNowMs()
{
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_nowMs;
}

std::vector<uint8_t> ScriptedWinsockSentBytes()
{
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_sent;
}

sockaddr_in ScriptedWinsockConnectAddress()
{
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_connectAddress;
}

int ScriptedWinsockConnectLength()
{
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_connectLength;
}

std::string ScriptedWinsockHostName()
{
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_hostName;
}

std::vector<int> ScriptedWinsockSocketArguments()
{
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_socketArguments;
}

// The substituted calls.

int WSAStartup(uint16_t versionRequested, LPWSADATA data)
{
  std::lock_guard<std::mutex> lock(g_mutex);
  Record(WinsockCall::Startup, versionRequested);
  // The caller's data is filled in only on success; a failing start leaves it untouched.
  if (g_script.startupResult == 0 && data != nullptr)
    data->wVersion = data->wHighVersion = MAKEWORD(1, 1);
  return g_script.startupResult;
}

int WSACleanup()
{
  std::lock_guard<std::mutex> lock(g_mutex);
  Record(WinsockCall::Cleanup);
  return 0;
}

hostent* WinsockGethostbyname(const char* name)
{
  // The returned entry points into these, so they must outlive the call and the lock. Being per
  // thread, they are overwritten only by the same thread's next successful look-up.
  thread_local in_addr address;
  thread_local char* addressList[2];
  thread_local hostent entry;

  std::lock_guard<std::mutex> lock(g_mutex);
  Record(WinsockCall::Gethostbyname);
  g_hostName = name != nullptr ? name : "";
  if (!g_script.resolves)
    return nullptr;
  address.s_addr = htonl(g_script.address);
  addressList[0] = reinterpret_cast<char*>(&address);
  addressList[1] = nullptr;
  // Borrowed from the caller: the entry's name is valid only as long as the string passed in.
  entry.h_name = const_cast<char*>(name);
  entry.h_aliases = nullptr;
  entry.h_addrtype = AF_INET;
  entry.h_length = sizeof address;
  entry.h_addr_list = addressList;
  return &entry;
}

SOCKET WinsockSocket(int family, int type, int protocol)
{
  std::lock_guard<std::mutex> lock(g_mutex);
  Record(WinsockCall::Socket);
  g_socketArguments = {family, type, protocol};
  return g_script.socketFails ? INVALID_SOCKET : SCRIPTED_SOCKET;
}

int WinsockConnect(SOCKET sock, const sockaddr* address, int length)
{
  std::lock_guard<std::mutex> lock(g_mutex);
  Record(WinsockCall::Connect, sock, length);
  g_connectLength = length;
  // A null or too short address keeps the previously recorded one, though the length above is
  // recorded anyway.
  if (address != nullptr && length >= static_cast<int>(sizeof g_connectAddress))
    std::memcpy(&g_connectAddress, address, sizeof g_connectAddress);
  return g_script.connectFails ? SOCKET_ERROR : 0;
}

int WinsockSend(SOCKET sock, const char* buffer, int length, int flags)
{
  std::unique_lock<std::mutex> lock(g_mutex);
  Record(WinsockCall::Send, sock, length, flags);
  // Replaces the bytes of the send before. An empty send leaves them in place, and onSend is then
  // given those older bytes.
  if (buffer != nullptr && length > 0)
    g_sent.assign(buffer, buffer + length);
  const int result = g_script.sendResult;
  // Copied while locked, so that the callback can run unlocked even if another thread resets the
  // script meanwhile.
  const auto onSend = g_script.onSend;
  const std::vector<uint8_t> sent = g_sent;
  lock.unlock();
  if (onSend)
    onSend(sent);
  return result;
}

int WinsockRecv(SOCKET sock, char* buffer, int length, int flags)
{
  std::unique_lock<std::mutex> lock(g_mutex);
  Record(WinsockCall::Recv, sock, length, flags);
  const auto replyNow = g_script.replyNow;
  std::vector<uint8_t> bytes = g_script.recvBytes;
  const int result = g_script.recvResult;
  lock.unlock();
  if (replyNow)
    bytes = replyNow();
  // A negative length must become 0 before the cast, or it would turn into a huge size_t. The
  // bytes copied do not affect the result: with recvResult 48 and ten scripted bytes, ten are
  // written and 48 is returned.
  const size_t copied = std::min(bytes.size(), static_cast<size_t>(length > 0 ? length : 0));
  if (copied > 0)
    std::memcpy(buffer, bytes.data(), copied);
  return result;
}

int ioctlsocket(SOCKET sock, long command, u_long* argument)
{
  std::unique_lock<std::mutex> lock(g_mutex);
  Record(WinsockCall::Ioctl, sock, 0, static_cast<int>(command));
  // A failing call uses up a poll too. With waitingCounts {0, 48}, the first poll reports 0, the
  // second 48 and the third 0.
  const size_t poll = g_pollsSeen++;
  if (g_script.ioctlFails)
    return SOCKET_ERROR;
  const auto waitingNow = g_script.waitingNow;
  *argument = poll < g_script.waitingCounts.size() ? g_script.waitingCounts[poll] : 0;
  lock.unlock();
  if (waitingNow)
    *argument = waitingNow();
  return 0;
}

int closesocket(SOCKET sock)
{
  std::lock_guard<std::mutex> lock(g_mutex);
  Record(WinsockCall::Closesocket, sock);
  return 0;
}

namespace {

// Moves the script's time on, and tells the path; called with the lock held,
// which it gives up for the path's call.
void PassTime(std::unique_lock<std::mutex>& lock, unsigned long milliseconds)
{
  // Time moves before the callback runs, so a callback that reads ScriptedWinsockNowMs sees the
  // new time. The lock stays released on return, so callers must not touch shared state
  // afterwards.
  g_nowMs += static_cast<long>(milliseconds);
  const auto onTimePassed = g_script.onTimePassed;
  lock.unlock();
  if (onTimePassed)
    onTimePassed(milliseconds);
}

}  // namespace

VOID Sleep(DWORD milliseconds)
{
  std::unique_lock<std::mutex> lock(g_mutex);
  Record(WinsockCall::Sleep, static_cast<long>(milliseconds));
  PassTime(lock, milliseconds);
}

DWORD GetTickCount()
{
  std::lock_guard<std::mutex> lock(g_mutex);
  // Unsigned arithmetic wraps as the real count does: from the default start, 199 ms gives
  // 0xFFFFFFFF, 200 ms gives 0 and 250 ms gives 50.
  return g_script.tickCountAtStart + static_cast<DWORD>(g_nowMs);
}

int WinsockSelect(int, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const timeval* timeout)
{
  std::unique_lock<std::mutex> lock(g_mutex);
  // Affects only what is logged; the result does not depend on which sockets the sets hold.
  const bool readsTheSocket = readSet != nullptr && readSet->fd_count == 1 && readSet->fd_array[0] == SCRIPTED_SOCKET;
  // Fractions of a millisecond are cut off: 1500 microseconds become 1 ms. -1 stands for a null
  // timeout, a wait without end.
  const long timeoutMs = timeout != nullptr ? static_cast<long>(timeout->tv_sec * 1000 + timeout->tv_usec / 1000) : -1;
  const int sets = (readSet != nullptr ? 1 : 0) | (writeSet != nullptr ? 2 : 0) | (exceptSet != nullptr ? 4 : 0);
  Record(WinsockCall::Select, readsTheSocket ? SCRIPTED_SOCKET : -1, static_cast<int>(timeoutMs), sets);
  // A fixed result returns at once: no time passes and no callback is asked.
  if (g_script.selectResult.has_value())
    return *g_script.selectResult;

  long readableIn = -1;
  // Peeks without advancing the index, so the ioctlsocket call that follows reports this same
  // count.
  if (g_script.waitingCounts.size() > g_pollsSeen && g_script.waitingCounts[g_pollsSeen] != 0)
    readableIn = 0;
  const auto readableInMs = g_script.readableInMs;
  if (readableInMs) {
    lock.unlock();
    // Overrides whatever waitingCounts said, a negative answer included. The lock is taken again
    // because PassTime expects it held.
    readableIn = readableInMs();
    lock.lock();
  }
  // Only the time up to readiness passes: readable in 30 ms with a 100 ms timeout moves the clock
  // by 30 and gives 1, while a 20 ms timeout moves it by 20 and gives 0. Readiness exactly at the
  // timeout counts as readable.
  if (readableIn >= 0 && (timeoutMs < 0 || readableIn <= timeoutMs)) {
    PassTime(lock, static_cast<unsigned long>(readableIn));
    return 1;
  }
  // A wait without a timeout that nothing ends would hang the program.
  if (timeoutMs < 0)
    std::abort();
  PassTime(lock, static_cast<unsigned long>(timeoutMs));
  return 0;
}
