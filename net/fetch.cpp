// The background fetch: servers asked in order, the offset published by
// release/acquire, and one WM_FETCH_DONE per fetch as the thread's last act.

#include "net/fetch.h"

#include <windows.h>

#include "net/sntp.h"
#include "resource.h"
#include "ui/controller.h"

// Tries the servers in turn until one gives a positive time, then copies the offset from that
// reply into the shared state and notifies the dialog.
const char* TimeServerList[TIME_SERVER_COUNT] = {
    "pool.ntp.org",
    "time.cloudflare.com",
    "time.nist.gov",
};

OffsetState g_offsetState;

int32_t QueryTimeServers(int64_t* offsetTicks, int32_t* serverIndex)
{
  int32_t serverTime = 0;
  for (int32_t index = 0; index < TIME_SERVER_COUNT; ++index) {
    NtpExchangeResult exchange;
    serverTime = QueryNtpServer(TimeServerList[index], &exchange);
    // Failure gives 0 and a time past 2038 wraps negative, so both move on to the next server;
    // exchange is filled only by a usable reply.
    if (serverTime > 0) {
      if (offsetTicks != nullptr)
        *offsetTicks = MeasureNtpOffset(exchange.reply, exchange.times).ticks;
      if (serverIndex != nullptr)
        *serverIndex = index;
      break;
    }
  }
  return serverTime;
}

void FetchThreadProc(void*)
{
  int64_t offsetTicks = 0;
  int32_t serverIndex = 0;
  const bool succeeded = QueryTimeServers(&offsetTicks, &serverIndex) > 0;
  if (succeeded) {
    // Halves go up: 14999999 ticks give 1 second, 15000000 give 2.
    g_offsetState.offsetSeconds = NearestWholeSeconds(offsetTicks);
    g_offsetState.offsetTicks = offsetTicks;
    g_offsetState.serverIndex = serverIndex;
    g_offsetState.haveNetTime.store(true, std::memory_order_release);
  }
  // Posted after a failure too, with 0; haveNetTime is not cleared here, so the caller resets it
  // beforehand.
  PostMessageA(g_hDlg, WM_FETCH_DONE, succeeded ? 1 : 0, 0);
}
