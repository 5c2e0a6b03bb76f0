// The exchange against real NTP servers: a local chronyd that ctest starts
// as a fixture (chronyd.sh) on a loopback port, and ntpsec's ntpd on port 123
// of a network namespace that ntpd_run.sh runs this program in; each named
// with its state in the status file that the environment points at. Each
// serves a clock shifted ahead of this machine's by a known fraction of
// seconds, which the offset and its sentence must show. The same tests run
// natively and under Wine; each skips with its reason. Each is a ctest test
// of its own, so that a skip shows as one without hiding another's result.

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

// A skip's reason, printed also on a line of its own that starts "SKIP:",
// since ctest shows no output of a test that passes or skips.
std::string SkipReason(const std::string& why)
{
  std::printf("SKIP: %s\n", why.c_str());
  std::fflush(stdout);
  return why;
}

// One exchange with the server, and what it measured.
struct Exchange {
  ServerStatus status;
  int32_t before = 0, got = 0, after = 0;
  NtpExchangeResult result{};
  NtpOffset offset{};
  double tripMs = 0;
  double errorMs = 0;  // the offset less the server's shift
  std::string measured;
};

// Asks the server of the status file once; skips while it isn't running.
void ExchangeWith(const char* serverName, const char* statusVariable, Exchange& e)
{
  e.status = ReadServerStatus(statusVariable);
  if (e.status.state != "running")
    GTEST_SKIP() << SkipReason(std::string(serverName) + " " + e.status.state);
  ASSERT_GT(e.status.port, 0) << "no port in the status file";
  ASSERT_GT(e.status.aheadSeconds, 1.0) << "no shift of the server's clock in the status file";
  ASSERT_FALSE(e.status.aheadText.empty()) << "no sentence for the shift in the status file";
  g_ntpServerPort = static_cast<uint16_t>(e.status.port);
  e.before = GetPcUnixTime();
  e.got = QueryNtpServer("127.0.0.1", &e.result);
  e.after = GetPcUnixTime();
  g_ntpServerPort = NTP_PORT;
  ASSERT_GT(e.got, 0) << serverName << " gave no time";

  // The offset: both of the server's stamps are on its shifted clock (a
  // Receive Timestamp off the shift would be set aside). Whatever the legs
  // of the round trip, the error lies within the trip as the polls see it,
  // from the send to the poll that found the reply less the server's hold.
  const NtpReplyFields& reply = e.result.reply;
  e.offset = MeasureNtpOffset(reply, e.result.times);
  const double hold = NtpUnitsToTicks((uint64_t{reply.transmitSeconds} << 32 | reply.transmitFraction) -
                                      (uint64_t{reply.receiveSeconds} << 32 | reply.receiveFraction));
  e.tripMs = (static_cast<double>(e.result.times.replyFound - e.result.times.sent) - hold) / 1e4;
  e.errorMs = static_cast<double>(e.offset.ticks) / 1e4 - e.status.aheadSeconds * 1000;
  e.measured = std::string(serverName) + ": offset " + std::to_string(e.offset.ticks / 1e7) + " s for a clock " +
               std::to_string(e.status.aheadSeconds) + " s ahead, error " + std::to_string(e.errorMs) + " ms, trip " +
               std::to_string(e.tripMs) + " ms";
  std::printf("%s\n", e.measured.c_str());
}

void ExpectServerAheadByItsShift(const char* serverName, const char* statusVariable)
{
  Exchange e;
  ExchangeWith(serverName, statusVariable, e);
  if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure())
    return;
  EXPECT_NE(e.result.reply.leapIndicator, 3) << serverName;
  // The server's time, rounded: this machine's plus the shift.
  const auto nearest = static_cast<int32_t>(std::lround(e.status.aheadSeconds));
  EXPECT_GE(e.got, e.before + nearest) << serverName;
  EXPECT_LE(e.got, e.after + 1 + nearest) << serverName;
  // At most half the trip below, all of it above; a millisecond more for the
  // servers' own rounding of their stamps.
  EXPECT_TRUE(e.offset.fromReceiveAndTransmit) << e.measured;
  EXPECT_GE(e.errorMs, -e.tripMs / 2 - 1) << e.measured;
  EXPECT_LE(e.errorMs, e.tripMs + 1) << e.measured;
}

// The sentence, checked only where the error that the trip allows keeps the
// offset off a half second; else skipped, with the trip that kept it.
void ExpectServerSentenceForItsShift(const char* serverName, const char* statusVariable)
{
  Exchange e;
  ExchangeWith(serverName, statusVariable, e);
  if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure())
    return;
  char sentence[OFFSET_TEXT_SIZE];
  FormatOffsetText(NearestWholeSeconds(e.offset.ticks), sentence);
  const double lowest = e.status.aheadSeconds - e.tripMs / 2000 - 0.001;
  const double highest = e.status.aheadSeconds + e.tripMs / 1000 + 0.001;
  if (std::floor(lowest + 0.5) != std::floor(highest + 0.5)) {
    char why[200];
    std::snprintf(why, sizeof why, "%s: sentence \"%s\" not checked: a trip of %.1f ms allows the offset a half second",
                  serverName, sentence, e.tripMs);
    GTEST_SKIP() << SkipReason(why);
  }
  EXPECT_EQ(std::string(sentence), e.status.aheadText) << e.measured;
}

TEST(RealServer, ChronydAheadByItsShift)
{
  ExpectServerAheadByItsShift("chronyd", "KELVOR_CHRONYD_STATUS");
}

TEST(RealServer, ChronydSentenceForItsShift)
{
  ExpectServerSentenceForItsShift("chronyd", "KELVOR_CHRONYD_STATUS");
}

TEST(RealServer, NtpsecNtpdAheadByItsShift)
{
  ExpectServerAheadByItsShift("ntpsec ntpd", "KELVOR_NTPD_STATUS");
}

TEST(RealServer, NtpsecNtpdSentenceForItsShift)
{
  ExpectServerSentenceForItsShift("ntpsec ntpd", "KELVOR_NTPD_STATUS");
}

}  // namespace
