// systemd-timedated's SetTime through sd-bus, asynchronously, so that the
// dialog's loop runs while polkit waits for the user.

#include "timedated.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "modal_wait.h"

namespace {

// The one string serves twice in the SetTime call: as the bus name the message goes to and as the
// interface that holds the method.
constexpr const char* TIMEDATED = "org.freedesktop.timedate1";
constexpr const char* TIMEDATED_PATH = "/org/freedesktop/timedate1";
// polkit's and timedated's own waits for the user are 25 s each: a limit
// above them leaves the answer to them. sd-bus's SYSTEMD_BUS_TIMEOUT, where
// set, is taken instead, as by every sd-bus client.
constexpr uint64_t CALL_LIMIT_US = 30ULL * 1000000;

// Written by OnReply and read by AwaitReply and Judge. It holds copies because the error's strings
// belong to the message, which may be gone once the callback returns; a longer text is cut to fit.
struct Reply {
  bool arrived = false;
  bool failed = false;
  char name[128] = "";
  char message[256] = "";
};

// Runs inside sd_bus_process, on the thread that waits in AwaitReply, so the fields need no lock.
// An expired time limit comes here too, as an error reply.
int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
  Reply& result = *static_cast<Reply*>(userdata);
  result.arrived = true;
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    result.failed = true;
    std::snprintf(result.name, sizeof result.name, "%s", error->name != nullptr ? error->name : "");
    std::snprintf(result.message, sizeof result.message, "%s", error->message != nullptr ? error->message : "");
  }
  return 0;
}

bool NameIs(const Reply& reply, const char* name) { return std::strcmp(reply.name, name) == 0; }
bool NameStartsWith(const Reply& reply, const char* prefix)
{
  return std::strncmp(reply.name, prefix, std::strlen(prefix)) == 0;
}

// The one line that tells a user at a terminal why the clock stayed.
void SayNotSet(const char* why, const char* detail)
{
  std::fprintf(stderr, "kelvor: the clock was not set: %s (%s)\n", why, detail);
}

// A missing answer is sorted out first, because it alone among the errors leaves open whether the
// clock was stepped; every other error counts as a refusal.
TimedatedAnswer Judge(const Reply& reply)
{
  if (!reply.failed)
    return TimedatedAnswer::Stepped;
  if (NameIs(reply, SD_BUS_ERROR_NO_REPLY) || NameIs(reply, SD_BUS_ERROR_TIMEOUT)) {
    std::fprintf(stderr,
                 "kelvor: no answer from systemd-timedated in time (%s: %s); it may still set the clock: "
                 "asking the time servers again\n",
                 reply.name, reply.message);
    return TimedatedAnswer::Unknown;
  }
  if (NameIs(reply, SD_BUS_ERROR_ACCESS_DENIED))
    SayNotSet("the change was not authorised", reply.name);
  else if (NameIs(reply, SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED))
    SayNotSet("no polkit agent is running to ask for the administrator's password", reply.name);
  else if (NameIs(reply, "org.freedesktop.timedate1.AutomaticTimeSyncEnabled"))
    SayNotSet("automatic time synchronisation is on; timedatectl set-ntp false turns it off", reply.name);
  else if (NameIs(reply, SD_BUS_ERROR_SERVICE_UNKNOWN) || NameIs(reply, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
           NameStartsWith(reply, "org.freedesktop.DBus.Error.Spawn."))
    SayNotSet("systemd-timedated is not available", reply.name);
  else
    SayNotSet(reply.message, reply.name);
  return TimedatedAnswer::Refused;
}

// Negative when target lies behind the clock. From 4 s 999999600 ns to 5 s 200 ns the seconds give
// 1000000000 and the nanoseconds -999999400, so 600 ns, which rounds to 1 µs.
int64_t MicrosecondsFromNowTo(const timespec& target)
{
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t ns = (int64_t{target.tv_sec} - now.tv_sec) * 1000000000 + (target.tv_nsec - now.tv_nsec);
  // To the nearest microsecond, halves away from zero.
  return ns >= 0 ? (ns + 500) / 1000 : -((-ns + 500) / 1000);
}

// Turns sd-bus's absolute monotonic deadline into a poll timeout: -1 for no deadline, 0 for one
// that has passed. It rounds up, so 1500 µs left gives 2 ms; rounding down would wake the loop
// early and make it spin through the last fraction of a millisecond.
int MillisecondsUntil(uint64_t monotonicUs)
{
  if (monotonicUs == UINT64_MAX)
    return -1;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t nowUs = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
  return monotonicUs <= nowUs ? 0 : static_cast<int>((monotonicUs - nowUs + 999) / 1000);
}

// Runs the bus until the reply has come; Abandoned if the dialog ended first.
TimedatedAnswer AwaitReply(sd_bus* bus, const Reply& reply)
{
  while (!reply.arrived) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) {
      std::fprintf(stderr,
                   "kelvor: the system bus broke while systemd-timedated was asked (%s); it may still set the "
                   "clock: asking the time servers again\n",
                   std::strerror(-processed));
      return TimedatedAnswer::Unknown;
    }
    // A reply's time running out is dispatched with a result of 0.
    if (reply.arrived)
      break;
    // Messages already read into the bus's queue no longer make the descriptor readable, so the
    // queue is emptied before any wait.
    if (processed > 0)
      continue;
    uint64_t dueUs = UINT64_MAX;
    sd_bus_get_timeout(bus, &dueUs);
    const int fd = sd_bus_get_fd(bus);
    const int events = sd_bus_get_events(bus);
    if (fd < 0 || events < 0)
      return TimedatedAnswer::Unknown;
    // True also when the time ran out: the next sd_bus_process then expires the call and OnReply
    // gets the error.
    if (!ModalWaitForFd(fd, static_cast<short>(events), MillisecondsUntil(dueUs))) {
      std::fprintf(stderr, "kelvor: closed while systemd-timedated was asked; it may still set the clock\n");
      return TimedatedAnswer::Abandoned;
    }
  }
  return Judge(reply);
}

}  // namespace

TimedatedAnswer StepClockThroughTimedated(const timespec& target)
{
  sd_bus* bus = nullptr;
  // A connection of its own, not the thread's shared one, since it is closed at the end.
  int status = sd_bus_open_system(&bus);
  if (status < 0) {
    SayNotSet("no system bus to reach systemd-timedated", std::strerror(-status));
    return TimedatedAnswer::Refused;
  }
  sd_bus_message* call = nullptr;
  sd_bus_slot* slot = nullptr;
  Reply reply;
  // Stands for every failure before the request is sent, when the clock cannot have changed. Each
  // step below runs only if those before it succeeded, so status keeps the first error and the
  // clean-up is shared.
  TimedatedAnswer answer = TimedatedAnswer::Refused;
  status = sd_bus_message_new_method_call(bus, &call, TIMEDATED, TIMEDATED_PATH, TIMEDATED, "SetTime");
  // Without this flag on the message, polkit may not prompt and a user who needs a password is
  // turned down at once.
  if (status >= 0)
    status = sd_bus_message_set_allow_interactive_authorization(call, 1);
  // Measured last, right before the call goes: relative=true, interactive=true.
  if (status >= 0)
    status = sd_bus_message_append(call, "xbb", MicrosecondsFromNowTo(target), 1, 1);
  uint64_t limitUs = CALL_LIMIT_US;
  if (secure_getenv("SYSTEMD_BUS_TIMEOUT") != nullptr)
    sd_bus_get_method_call_timeout(bus, &limitUs);
  if (status >= 0)
    status = sd_bus_call_async(bus, &slot, call, OnReply, &reply, limitUs);
  if (status < 0)
    SayNotSet("the request to systemd-timedated could not be sent", std::strerror(-status));
  else
    answer = AwaitReply(bus, reply);
  // Dropping the slot cancels a callback still pending after an early return; it holds a pointer
  // to reply, which dies with this call. The unref calls accept null, as after a failed step.
  sd_bus_slot_unref(slot);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return answer;
}
