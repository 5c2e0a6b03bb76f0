// The exchange against real NTP servers: a local chronyd that ctest starts
// as a fixture (chronyd.sh) on a loopback port, and ntpsec's ntpd on port 123
// of a network namespace that ntpd_run.sh runs this program in; each named
// with its state in the status file that the environment points at. Each
// serves a clock shifted ahead of this machine's by a known fraction of
// seconds, which the offset must show. The same tests run natively and
// under Wine; each skips with its server's reason.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clock/clock.h"
#include "clock/texts.h"
#include "net/ntp_packet.h"
#include "net/sntp.h"

namespace {

// The fixture's status file: "running", the port, how far the server's clock
// runs ahead of this machine's (libfaketime shifts what the server reads) and
// the sentence the program shows for that; or why the server isn't running.
struct ServerStatus {
  std::string state;
  int port = 0;
  double aheadSeconds = 0;
  std::string aheadText;
};

std::string ReadLine(FILE* file)
{
  char line[256] = {};
  if (std::fgets(line, sizeof line, file) == nullptr)
    return {};
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

ServerStatus ReadServerStatus(const char* statusVariable)
{
  ServerStatus status;
  const char* path = std::getenv(statusVariable);
  FILE* file = path != nullptr ? std::fopen(path, "r") : nullptr;
  if (file == nullptr) {
    status.state = path == nullptr ? std::string("unavailable: ") + statusVariable + " is not set (run through ctest)"
                                   : std::string("unavailable: no status file ") + path;
    return status;
  }
  status.state = ReadLine(file);
  status.port = std::atoi(ReadLine(file).c_str());
  status.aheadSeconds = std::atof(ReadLine(file).c_str());
  status.aheadText = ReadLine(file);
  std::fclose(file);
  return status;
}

// 32.32 NTP units to 100 ns ticks.
double NtpUnitsToTicks(uint64_t units)
{
  return static_cast<double>(units) * TICKS_PER_SECOND / 4294967296.0;
}

void ExpectServerAheadByItsShift(const char* serverName, const char* statusVariable)
{
  const ServerStatus status = ReadServerStatus(statusVariable);
  if (status.state != "running")
    GTEST_SKIP() << serverName << " " << status.state;
  ASSERT_GT(status.port, 0) << "no port in the status file";
  ASSERT_GT(status.aheadSeconds, 1.0) << "no shift of the server's clock in the status file";
  ASSERT_FALSE(status.aheadText.empty()) << "no sentence for the shift in the status file";
  g_ntpServerPort = static_cast<uint16_t>(status.port);

  NtpExchangeResult result{};
  const int32_t before = GetPcUnixTime();
  const int32_t got = QueryNtpServer("127.0.0.1", &result);
  const int32_t after = GetPcUnixTime();
  g_ntpServerPort = NTP_PORT;

  ASSERT_GT(got, 0) << serverName << " gave no time";
  EXPECT_NE(result.reply.leapIndicator, 3) << serverName;
  // The server's time, rounded: this machine's plus the shift.
  const auto nearest = static_cast<int32_t>(std::lround(status.aheadSeconds));
  EXPECT_GE(got, before + nearest) << serverName;
  EXPECT_LE(got, after + 1 + nearest) << serverName;

  // The offset: both of the server's stamps are on its shifted clock (a
  // Receive Timestamp off the shift would be set aside). Whatever the legs
  // of the round trip, the error lies within the trip as the polls see it,
  // from the send to the poll that found the reply less the server's hold:
  // at most half of it below, all of it above. A millisecond more for the
  // servers' own rounding of their stamps.
  const NtpOffset offset = MeasureNtpOffset(result.reply, result.times);
  const double hold = NtpUnitsToTicks((uint64_t{result.reply.transmitSeconds} << 32 | result.reply.transmitFraction) -
                                      (uint64_t{result.reply.receiveSeconds} << 32 | result.reply.receiveFraction));
  const double tripMs = (static_cast<double>(result.times.replyFound - result.times.sent) - hold) / 1e4;
  const double errorMs = static_cast<double>(offset.ticks) / 1e4 - status.aheadSeconds * 1000;
  const std::string measured = std::string(serverName) + ": offset " + std::to_string(offset.ticks / 1e7) +
                               " s for a clock " + std::to_string(status.aheadSeconds) + " s ahead, error " +
                               std::to_string(errorMs) + " ms, trip " + std::to_string(tripMs) + " ms";
  EXPECT_TRUE(offset.fromReceiveAndTransmit) << measured;
  EXPECT_GE(errorMs, -tripMs / 2 - 1) << measured;
  EXPECT_LE(errorMs, tripMs + 1) << measured;
  std::printf("%s\n", measured.c_str());

  // The sentence, once the error allowed keeps the offset off a half second.
  char sentence[OFFSET_TEXT_SIZE];
  FormatOffsetText(NearestWholeSeconds(offset.ticks), sentence);
  const double lowest = status.aheadSeconds - tripMs / 2000 - 0.001;
  const double highest = status.aheadSeconds + tripMs / 1000 + 0.001;
  if (std::floor(lowest + 0.5) == std::floor(highest + 0.5)) {
    EXPECT_EQ(std::string(sentence), status.aheadText) << measured;
  } else {
    std::printf("%s: sentence \"%s\" not checked: a trip of %.1f ms allows the offset a half second\n", serverName,
                sentence, tripMs);
  }
}

TEST(RealServer, ChronydAheadByItsShift)
{
  ExpectServerAheadByItsShift("chronyd", "KELVOR_CHRONYD_STATUS");
}

TEST(RealServer, NtpsecNtpdAheadByItsShift)
{
  ExpectServerAheadByItsShift("ntpsec ntpd", "KELVOR_NTPD_STATUS");
}

}  // namespace
