// libFuzzer target over everything that reads a server's reply: the decoding
// of a 48-byte datagram, the offset measured from it and the clock readings
// around it, PollReceive against a socket whose waiting counts, waits and
// receive the input scripts, and a whole QueryNtpServer over the same script.
//
// Input layout (shorter inputs read as zero-padded):
//   [0, 48)   the datagram: what decoding reads and what recv hands out
//   [48, 56)  the PC clock at the send, FILETIME ticks, big-endian (top bit
//             dropped: the system clock never gives more)
//   [56]      the number of polls given to PollReceive, signed
//   [57]      bit 0: WSAStartup fails, 1: name unresolved, 2: socket fails,
//             3: connect fails, 4: send is short, 5: ioctlsocket fails,
//             6: select fails at once, 7: select is readable at once (as
//             with a socket error); neither: readable at once when the next
//             count is not 0, else its timeout passes
//   [58, 60)  recv's result, signed big-endian
//   [60]      how many bytes recv writes: the datagram, then 0xA5 filler
//   [61, 63)  how far the PC clock moves from one reading to the next, in
//             10 us, signed big-endian (backwards too)
//   [63, ...) the waiting counts of successive polls, 2 bytes big-endian each

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <windows.h>

#include "clock/clock.h"
#include "net/ntp_packet.h"
#include "net/sntp.h"
#include "scripted_winsock.h"

namespace {

// The PC clock that GetSystemTimeAsFileTime gives while one input runs: it
// starts at g_pcTicks and moves by g_pcStep at every reading.
int64_t g_pcTicks = 0;
int64_t g_pcStep = 0;
int g_pcReadings = 0;

// The clock's k-th reading, wrapping below 2^63 as the system clock's ticks.
int64_t PcReading(int64_t start, int64_t step, int k)
{
  return static_cast<int64_t>((static_cast<uint64_t>(start) + static_cast<uint64_t>(step) * static_cast<uint64_t>(k)) &
                              0x7FFFFFFFFFFFFFFFull);
}

struct Input {
  const uint8_t* data;
  size_t size;
  uint8_t At(size_t index) const { return index < size ? data[index] : 0; }
  uint32_t Be32(size_t index) const
  {
    return uint32_t{At(index)} << 24 | uint32_t{At(index + 1)} << 16 | uint32_t{At(index + 2)} << 8 | At(index + 3);
  }
  uint16_t Be16(size_t index) const { return static_cast<uint16_t>(At(index) << 8 | At(index + 1)); }
};

[[noreturn]] void Fail(const char* what)
{
  std::fprintf(stderr, "fuzz_reply: %s\n", what);
  std::abort();
}

void Check(bool condition, const char* what)
{
  if (!condition)
    Fail(what);
}

// An allocation of exactly 48 bytes, so that ASan's redzone catches any read
// or write past the reply buffer.
struct GuardedPacket {
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(NTP_PACKET_SIZE));
  GuardedPacket() { Check(bytes != nullptr, "out of memory"); }
  ~GuardedPacket() { std::free(bytes); }
  GuardedPacket(const GuardedPacket&) = delete;
  GuardedPacket& operator=(const GuardedPacket&) = delete;
  const NtpPacket& packet() const { return *reinterpret_cast<const NtpPacket*>(bytes); }
};

WinsockScript ScriptFrom(const Input& in)
{
  WinsockScript script;
  const uint8_t flags = in.At(57);
  script.startupResult = (flags & 0x01) ? 10091 : 0;
  script.resolves = (flags & 0x02) == 0;
  script.socketFails = (flags & 0x04) != 0;
  script.connectFails = (flags & 0x08) != 0;
  script.sendResult = (flags & 0x10) ? static_cast<int>(in.At(60) % NTP_PACKET_SIZE) : NTP_PACKET_SIZE;
  script.ioctlFails = (flags & 0x20) != 0;
  if (flags & 0x40)
    script.selectResult = SOCKET_ERROR;
  else if (flags & 0x80)
    script.selectResult = 1;
  script.recvResult = static_cast<int16_t>(in.Be16(58));
  const size_t written = in.At(60);
  for (size_t i = 0; i < written; ++i)
    script.recvBytes.push_back(i < static_cast<size_t>(NTP_PACKET_SIZE) ? in.At(i) : 0xA5);
  for (size_t i = 63; i + 1 < in.size && script.waitingCounts.size() < 64; i += 2)
    script.waitingCounts.push_back(in.Be16(i));
  return script;
}

// The count scripted for the poll-th ioctlsocket, and what it reports.
u_long ScriptedCountAt(const WinsockScript& script, size_t poll)
{
  return poll < script.waitingCounts.size() ? script.waitingCounts[poll] : 0;
}

u_long WaitingAt(const WinsockScript& script, size_t poll)
{
  if (script.ioctlFails)
    return 0;  // the caller's own zero stays
  return ScriptedCountAt(script, poll);
}

// Whether the wait before the poll-th ioctlsocket ends readable.
bool WakesReadable(const WinsockScript& script, size_t poll)
{
  if (script.selectResult.has_value())
    return *script.selectResult > 0;
  return ScriptedCountAt(script, poll) != 0;
}

// Reference arithmetic, in wider types than the program's.
int32_t Wrap32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

int64_t FloorDiv(__int128 numerator, __int128 denominator, bool* fits)
{
  __int128 quotient = numerator / denominator;
  if ((numerator % denominator != 0) && ((numerator < 0) != (denominator < 0)))
    --quotient;
  *fits = quotient >= INT64_MIN && quotient <= INT64_MAX;
  return static_cast<int64_t>(quotient);
}

void CheckOffset(const Input& in, const NtpReplyFields& fields);

void CheckDecoding(const Input& in)
{
  GuardedPacket reply;
  for (int i = 0; i < NTP_PACKET_SIZE; ++i)
    reply.bytes[i] = in.At(static_cast<size_t>(i));

  const NtpReplyFields fields = ReadNtpReply(reply.packet());
  Check(fields.leapIndicator == (in.At(0) >> 6), "leap indicator is not the top two bits of byte 0");
  Check(fields.receiveSeconds == in.Be32(32), "Receive seconds are not bytes 32-35 big-endian");
  Check(fields.receiveFraction == in.Be32(36), "Receive fraction is not bytes 36-39 big-endian");
  Check(fields.transmitSeconds == in.Be32(40), "Transmit seconds are not bytes 40-43 big-endian");
  Check(fields.transmitFraction == in.Be32(44), "Transmit fraction is not bytes 44-47 big-endian");

  const bool usable = IsUsableNtpReply(fields);
  Check(usable == (fields.transmitSeconds != 0 && fields.leapIndicator != 3),
        "usable must mean: Transmit seconds set and leap indicator not 3");

  const int64_t unixSeconds = int64_t{fields.transmitSeconds} - int64_t{NTP_UNIX_EPOCH_DELTA};
  const int32_t rounded = RoundedTransmitUnixSeconds(fields);
  Check(rounded == Wrap32(unixSeconds + (fields.transmitFraction >= 0x80000000u ? 1 : 0)),
        "rounded Transmit time is not the nearest second modulo 2^32");

  CheckOffset(in, fields);
}

// The offset against clock readings the input gives: the send, the last
// reading without the reply and the one that saw it, a step apart or more
// (the same one when the step is 0, as for a wake-up).
void CheckOffset(const Input& in, const NtpReplyFields& fields)
{
  const int64_t step = static_cast<int16_t>(in.Be16(61)) * int64_t{100};
  const int64_t sent = static_cast<int64_t>(in.Be32(48) & 0x7FFFFFFFu) << 32 | in.Be32(52);
  const int emptyPolls = in.At(56) & 7;
  const NtpExchangeTimes times{sent, PcReading(sent, step, emptyPolls), PcReading(sent, step, emptyPolls + 1)};
  const NtpOffset offset = MeasureNtpOffset(fields, times);

  // Exact values in 2^-32 ticks, on the PC's scale.
  const __int128 ticks = TICKS_PER_SECOND;
  const __int128 transmitQ = ((__int128{FILETIME_UNIX_EPOCH_DELTA} + __int128{NtpToUnixSeconds(fields.transmitSeconds)} * ticks) << 32) +
                             __int128{fields.transmitFraction} * ticks;
  const uint64_t receive64 = uint64_t{fields.receiveSeconds} << 32 | fields.receiveFraction;
  const uint64_t transmit64 = uint64_t{fields.transmitSeconds} << 32 | fields.transmitFraction;
  const __int128 holdQ = __int128{static_cast<int64_t>(transmit64 - receive64)} * ticks;  // 2^-32 ticks
  const __int128 sentQ = __int128{times.sent} << 32;
  const __int128 emptyQ = __int128{times.arrivedAfter} << 32;
  const __int128 foundQ = __int128{times.replyFound} << 32;
  const __int128 one = __int128{1} << 32;  // a tick, the floors' slack

  // Trusted exactly when Receive is set, not after Transmit, and its hold
  // (floored to a tick) fits between the send and the poll that found it.
  const __int128 holdTicks = holdQ >= 0 ? (holdQ >> 32) : -1;
  const bool trustable = fields.receiveSeconds != 0 && holdQ >= 0 && holdTicks <= __int128{times.replyFound} - times.sent;
  Check(offset.fromReceiveAndTransmit == trustable, "Receive trusted or not against the rule");

  // Whatever the fields, the arrival taken lies within what the readings
  // allow, so the offset lies between the two ends' offsets.
  const __int128 offsetQ = __int128{offset.ticks} << 32;
  const auto within = [&](__int128 a, __int128 b) {
    const __int128 low = a < b ? a : b, high = a < b ? b : a;
    return offsetQ >= low - 2 * one && offsetQ <= high + 2 * one;
  };
  if (offset.fromReceiveAndTransmit) {
    const __int128 earliest = emptyQ > sentQ + holdQ ? emptyQ : sentQ + holdQ;
    const __int128 towardsSend = transmitQ - holdQ - sentQ;
    Check(within((towardsSend + transmitQ - foundQ) / 2, (towardsSend + transmitQ - earliest) / 2),
          "offset outside the bracket the polls allow");
  } else {
    Check(within(transmitQ - foundQ, transmitQ - emptyQ), "Transmit-only offset outside the bracket");
  }

  // Rounded: the nearest second, halves up, modulo 2^32.
  bool fits = false;
  const int64_t nearest = FloorDiv(__int128{offset.ticks} + ticks / 2, ticks, &fits);
  Check(fits, "reference offset out of range");
  Check(NearestWholeSeconds(offset.ticks) == Wrap32(nearest), "offset is not rounded to the nearest second");
}

void CheckPollReceive(const Input& in, const WinsockScript& script)
{
  const int tries = static_cast<int8_t>(in.At(56));
  ResetScriptedWinsock(script);
  GuardedPacket buffer;
  std::memset(buffer.bytes, 0x5A, NTP_PACKET_SIZE);

  const bool received = PollReceive(SCRIPTED_SOCKET, buffer.bytes, NTP_PACKET_SIZE, tries);
  const std::vector<RecordedCall> calls = ScriptedWinsockCalls();

  // The only shape allowed, slot by slot: a poll; when it saw 0 and the
  // slot is not the last, a wait on the socket and, when that ended
  // readable, a poll at once; then the slot's rest slept out, if any is
  // left. A poll that saw exactly 48 bytes is followed by one recv, last.
  size_t polls = 0, index = 0, slots = 0;
  bool recvCalled = false;
  const auto takeReply = [&](u_long waiting) {
    if (waiting != static_cast<u_long>(NTP_PACKET_SIZE))
      return false;
    Check(index < calls.size() && calls[index].call == WinsockCall::Recv, "48 bytes waiting but not received");
    const RecordedCall& call = calls[index];
    Check(call.value == SCRIPTED_SOCKET && call.length == NTP_PACKET_SIZE && call.flags == 0,
          "recv not called for exactly 48 bytes with flags 0");
    Check(index + 1 == calls.size(), "calls after the receive");
    recvCalled = true;
    return true;
  };
  const auto poll = [&] {
    Check(index < calls.size() && calls[index].call == WinsockCall::Ioctl, "no poll where one is due");
    Check(calls[index].value == SCRIPTED_SOCKET && calls[index].flags == static_cast<int>(FIONREAD),
          "poll is not FIONREAD on the socket");
    ++index;
    return WaitingAt(script, polls++);
  };
  while (index < calls.size() && !recvCalled) {
    ++slots;
    const u_long waiting = poll();
    if (takeReply(waiting))
      break;
    if (waiting == 0 && static_cast<int>(slots) < tries) {
      Check(index < calls.size() && calls[index].call == WinsockCall::Select, "an empty poll not followed by a wait");
      const RecordedCall& wait = calls[index];
      Check(wait.value == SCRIPTED_SOCKET && wait.flags == 1, "the wait is not for the socket to be readable");
      Check(wait.length > 0 && wait.length <= RECV_POLL_INTERVAL_MS, "the wait outlasts its slot");
      ++index;
      if (WakesReadable(script, polls) && takeReply(poll()))
        break;
    } else {
      Check(index >= calls.size() || calls[index].call != WinsockCall::Select, "a wait on a socket kept readable");
    }
    if (index < calls.size() && calls[index].call == WinsockCall::Sleep) {
      Check(calls[index].value > 0 && calls[index].value <= RECV_POLL_INTERVAL_MS, "a sleep outlasts its slot");
      ++index;
    }
  }
  Check(static_cast<int>(slots) <= (tries > 0 ? tries : 0), "more slots than tries");
  if (!recvCalled) {
    Check(static_cast<int>(slots) == (tries > 0 ? tries : 0), "gave up before the last slot");
    Check(ScriptedWinsockNowMs() == (tries > 0 ? tries : 0) * RECV_POLL_INTERVAL_MS, "a failed wait is not its slots long");
  }
  Check(received == (recvCalled && script.recvResult == NTP_PACKET_SIZE),
        "result is not: a receive of exactly 48 bytes");

  // Nothing but recv writes the buffer, and recv at most its 48 bytes.
  const size_t copied = recvCalled ? std::min<size_t>(script.recvBytes.size(), NTP_PACKET_SIZE) : 0;
  for (size_t i = 0; i < static_cast<size_t>(NTP_PACKET_SIZE); ++i)
    Check(buffer.bytes[i] == (i < copied ? script.recvBytes[i] : 0x5A), "buffer written by something other than recv");
}

void CheckQuery(const Input& in, const WinsockScript& script)
{
  g_pcTicks = static_cast<int64_t>(in.Be32(48) & 0x7FFFFFFFu) << 32 | in.Be32(52);
  g_pcStep = static_cast<int16_t>(in.Be16(61)) * int64_t{100};
  g_pcReadings = 0;
  ResetScriptedWinsock(script);
  NtpExchangeResult result;
  std::memset(&result, 0xEE, sizeof result);
  const int32_t serverTime = QueryNtpServer("pool.ntp.org", &result);

  const int startups = ScriptedWinsockCount(WinsockCall::Startup);
  const int cleanups = ScriptedWinsockCount(WinsockCall::Cleanup);
  const int sockets = ScriptedWinsockCount(WinsockCall::Socket);
  const int closes = ScriptedWinsockCount(WinsockCall::Closesocket);
  Check(startups == 1, "not exactly one WSAStartup");
  Check(cleanups == (script.startupResult == 0 ? 1 : 0), "WSACleanup not paired with a successful start-up");
  Check(closes == ((sockets == 1 && !script.socketFails) ? 1 : 0), "socket not closed exactly once");
  const std::vector<RecordedCall> calls = ScriptedWinsockCalls();
  // Each failing step ends the exchange: nothing of the next step is called.
  const auto called = [](WinsockCall call) { return ScriptedWinsockCount(call) > 0; };
  if (script.startupResult != 0)
    Check(calls.size() == 1, "calls after a failed start-up");
  if (!script.resolves)
    Check(!called(WinsockCall::Socket), "socket made for a name that did not resolve");
  if (script.socketFails)
    Check(!called(WinsockCall::Connect), "connect on a socket that was not made");
  if (script.connectFails)
    Check(!called(WinsockCall::Send), "send on a socket that did not connect");
  if (script.sendResult != NTP_PACKET_SIZE)
    Check(!called(WinsockCall::Ioctl), "waited for a reply to a request not sent whole");
  if (script.startupResult == 0) {
    Check(calls.back().call == WinsockCall::Cleanup, "clean-up is not the last call");
    if (closes == 1)
      Check(calls[calls.size() - 2].call == WinsockCall::Closesocket, "socket not closed right before the clean-up");
  }

  // The request: 0x1B, the client time in bytes 24-27, zeros elsewhere.
  bool replyTaken = false;
  const std::vector<uint8_t> sent = ScriptedWinsockSentBytes();
  if (!sent.empty()) {
    Check(sent.size() == static_cast<size_t>(NTP_PACKET_SIZE), "request is not 48 bytes");
    const uint32_t client = UnixToNtpSeconds(FileTimeToUnixSeconds(g_pcTicks));
    for (size_t i = 0; i < sent.size(); ++i) {
      uint8_t expected = i == 0 ? 0x1B : 0;
      if (i >= 24 && i < 28)
        expected = static_cast<uint8_t>(client >> (8 * (27 - i)));
      Check(sent[i] == expected, "request byte differs");
    }
    for (const RecordedCall& call : calls)
      replyTaken = replyTaken || call.call == WinsockCall::Recv;
    replyTaken = replyTaken && script.recvResult == NTP_PACKET_SIZE && script.sendResult == NTP_PACKET_SIZE;
  }

  // Only a reply received whole, with its time set and its server
  // synchronised, gives a time, and then the time of the bytes received.
  int32_t expected = 0;
  NtpReplyFields fields{};
  if (replyTaken) {
    GuardedPacket got;
    std::memset(got.bytes, 0, NTP_PACKET_SIZE);
    for (size_t i = 0; i < std::min<size_t>(script.recvBytes.size(), NTP_PACKET_SIZE); ++i)
      got.bytes[i] = script.recvBytes[i];
    // Bytes recv did not write are what the request left in the buffer.
    for (size_t i = script.recvBytes.size(); i < static_cast<size_t>(NTP_PACKET_SIZE); ++i)
      got.bytes[i] = sent[i];
    fields = ReadNtpReply(got.packet());
    if (IsUsableNtpReply(fields))
      expected = RoundedTransmitUnixSeconds(fields);
  }
  Check(serverTime == expected, "QueryNtpServer's time is not that of the reply taken");
  if (expected != 0) {
    Check(result.reply.transmitSeconds == fields.transmitSeconds &&
              result.reply.transmitFraction == fields.transmitFraction &&
              result.reply.leapIndicator == fields.leapIndicator,
          "exchange result does not hold the reply");
    // One reading at the send, one after every wait and after every poll but
    // those right after a wait, which the wait's reading dates. The reply is
    // seen at the last; it arrived after the one before, unless a wait it
    // ended was that last reading.
    int readings = 1;
    size_t poll = 0;
    bool wokeLast = false;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].call == WinsockCall::Select)
        ++readings;
      if (calls[i].call == WinsockCall::Ioctl) {
        wokeLast = calls[i - 1].call == WinsockCall::Select && WakesReadable(script, poll);
        readings += wokeLast ? 0 : 1;
        ++poll;
      }
    }
    Check(g_pcReadings == readings, "the clock is not read once at the send, once a wait and once a slot's poll");
    Check(result.times.sent == g_pcTicks, "exchange result does not hold the clock at the send");
    Check(result.times.replyFound == PcReading(g_pcTicks, g_pcStep, g_pcReadings - 1),
          "exchange result does not hold the reading that saw the reply");
    Check(result.times.arrivedAfter == PcReading(g_pcTicks, g_pcStep, g_pcReadings - (wokeLast ? 1 : 2)),
          wokeLast ? "a reply that woke the wait is not taken at the wake-up"
                : "exchange result does not hold the last reading without the reply (or the send)");
  }
}

}  // namespace

// The PC clock for the exchange; the fuzzer must never set it.
VOID GetSystemTimeAsFileTime(LPFILETIME fileTime)
{
  const uint64_t now = static_cast<uint64_t>(PcReading(g_pcTicks, g_pcStep, g_pcReadings++));
  fileTime->dwLowDateTime = static_cast<DWORD>(now);
  fileTime->dwHighDateTime = static_cast<DWORD>(now >> 32);
}

BOOL FileTimeToSystemTime(const FILETIME*, LPSYSTEMTIME) { Fail("FileTimeToSystemTime called"); }
BOOL SetSystemTime(const SYSTEMTIME*) { Fail("SetSystemTime called"); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const Input in{data, size};
  CheckDecoding(in);
  const WinsockScript script = ScriptFrom(in);
  CheckPollReceive(in, script);
  CheckQuery(in, script);
  return 0;
}
