// The exchange against real NTP servers: a local chronyd that ctest starts
// as a fixture (chronyd.sh) on a loopback port, and ntpsec's ntpd on port 123
// of a network namespace that ntpd_run.sh runs this program in; each named
// with its state in the status file that the environment points at.
// The same tests run natively and under Wine; each skips with its server's reason.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "clock/clock.h"
#include "net/sntp.h"

namespace {

// The fixture's status file: "running" and the port, or why not.
struct ServerStatus {
  std::string state;
  int port = 0;
};

ServerStatus ReadServerStatus(const char* statusVariable)
{
  const char* path = std::getenv(statusVariable);
  if (path == nullptr)
    return {std::string("unavailable: ") + statusVariable + " is not set (run through ctest)"};
  FILE* file = std::fopen(path, "r");
  if (file == nullptr)
    return {std::string("unavailable: no status file ") + path};
  char line[256] = {}, port[32] = {};
  if (std::fgets(line, sizeof line, file) == nullptr)
    line[0] = 0;
  if (std::fgets(port, sizeof port, file) == nullptr)
    port[0] = 0;
  std::fclose(file);
  ServerStatus status{line, std::atoi(port)};
  while (!status.state.empty() && (status.state.back() == '\n' || status.state.back() == '\r'))
    status.state.pop_back();
  return status;
}

void ExpectServerTimeNearPcClock(const char* serverName, const char* statusVariable)
{
  const ServerStatus status = ReadServerStatus(statusVariable);
  if (status.state != "running")
    GTEST_SKIP() << serverName << " " << status.state;
  ASSERT_GT(status.port, 0) << "no port in the status file";
  g_ntpServerPort = static_cast<uint16_t>(status.port);

  NtpExchangeResult result{};
  const int32_t before = GetPcUnixTime();
  const int32_t got = QueryNtpServer("127.0.0.1", &result);
  const int32_t after = GetPcUnixTime();
  g_ntpServerPort = NTP_PORT;

  ASSERT_GT(got, 0) << serverName << " gave no time";
  // The server serves this machine's clock: within a second of it.
  EXPECT_GE(got, before - 1) << serverName;
  EXPECT_LE(got, after + 1) << serverName;
  EXPECT_NE(result.reply.leapIndicator, 3) << serverName;
  // The arrival is known to within the polls' bracket, which a loaded
  // machine may stretch beyond a second.
  const int32_t offset = NearestWholeSeconds(MeasureNtpOffset(result.reply, result.times).ticks);
  EXPECT_GE(offset, -1 - (after - before)) << serverName << " in an exchange of " << after - before << " s";
  EXPECT_LE(offset, 1) << serverName;
}

TEST(RealServer, ChronydTimeWithinOneSecond)
{
  ExpectServerTimeNearPcClock("chronyd", "KELVOR_CHRONYD_STATUS");
}

TEST(RealServer, NtpsecNtpdTimeWithinOneSecond)
{
  ExpectServerTimeNearPcClock("ntpsec ntpd", "KELVOR_NTPD_STATUS");
}

}  // namespace
