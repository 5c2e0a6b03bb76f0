// Preloaded into ntpd after libfaketime. ntpd stamps a request's arrival with
// the kernel's receive time (SO_TIMESTAMPNS), which libfaketime leaves on the
// real clock, while it reads its Transmit time through the C library, which
// libfaketime shifts. Here each received stamp is moved by libfaketime's shift
// too, so that ntpd's Receive and Transmit Timestamps come from one clock.

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>

namespace {

constexpr int64_t NS_PER_SECOND = 1000000000;

int64_t Nanoseconds(const timespec& t)
{
  return int64_t{t.tv_sec} * NS_PER_SECOND + t.tv_nsec;
}

// The clock as the C library gives it to this process, and so as
// libfaketime shifts it, minus the kernel's own, read by the system call.
int64_t ShiftNs()
{
  timespec real{}, shifted{};
  syscall(SYS_clock_gettime, CLOCK_REALTIME, &real);
  clock_gettime(CLOCK_REALTIME, &shifted);
  return Nanoseconds(shifted) - Nanoseconds(real);
}

// Stamps are positive here, so / and % split them as they should.
timespec Shifted(const timespec& stamp, int64_t shiftNs)
{
  const int64_t ns = Nanoseconds(stamp) + shiftNs;
  return {static_cast<time_t>(ns / NS_PER_SECOND), static_cast<long>(ns % NS_PER_SECOND)};
}

timeval Shifted(const timeval& stamp, int64_t shiftNs)
{
  const int64_t us = int64_t{stamp.tv_sec} * 1000000 + stamp.tv_usec + shiftNs / 1000;
  return {static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
}

// The stamp in the control message, which need not be aligned for it.
template <typename Stamp>
void ShiftStamp(cmsghdr* header, int64_t shiftNs)
{
  Stamp stamp;
  std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
  stamp = Shifted(stamp, shiftNs);
  std::memcpy(CMSG_DATA(header), &stamp, sizeof stamp);
}

}  // namespace

extern "C" ssize_t recvmsg(int socket, msghdr* message, int flags)
{
  using Recvmsg = ssize_t (*)(int, msghdr*, int);
  static const auto next = reinterpret_cast<Recvmsg>(dlsym(RTLD_NEXT, "recvmsg"));
  const ssize_t received = next(socket, message, flags);
  if (received < 0)
    return received;
  const int64_t shiftNs = ShiftNs();
  for (cmsghdr* header = CMSG_FIRSTHDR(message); header != nullptr; header = CMSG_NXTHDR(message, header)) {
    if (header->cmsg_level != SOL_SOCKET)
      continue;
    if (header->cmsg_type == SCM_TIMESTAMPNS)
      ShiftStamp<timespec>(header, shiftNs);
    else if (header->cmsg_type == SCM_TIMESTAMP)
      ShiftStamp<timeval>(header, shiftNs);
  }
  return received;
}
