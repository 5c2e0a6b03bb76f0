// The background fetch: the three time servers asked in order, the offset
// published to the UI thread, and WM_FETCH_DONE posted to the dialog.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr int TIME_SERVER_COUNT = 3;

// Asked in this order on every fetch: primary, secondary, tertiary. Tests
// repoint the entries at fake servers.
extern const char* TimeServerList[TIME_SERVER_COUNT];

// Shared by the UI thread and the fetch thread without a lock. The fetch
// thread stores the offset and serverIndex, then sets haveNetTime with
// release ordering; readers load haveNetTime with acquire ordering and read
// the other fields only when it is set.
struct OffsetState {
  std::atomic<bool> haveNetTime{false};
  // Network time minus PC time, positive when the PC clock is behind: to the
  // nearest second, as the window shows it, and as measured, in 100 ns
  // ticks, which Adjust PC Time steps the clock by.
  int32_t offsetSeconds = 0;
  int64_t offsetTicks = 0;
  // The entry of TimeServerList that answered.
  int32_t serverIndex = 0;
};
extern OffsetState g_offsetState;

// First positive result of QueryNtpServer over TimeServerList in order, else
// the tertiary's. On a positive result, *offsetTicks and *serverIndex (when
// given) take the offset measured from that reply and the entry that answered.
int32_t QueryTimeServers(int64_t* offsetTicks = nullptr, int32_t* serverIndex = nullptr);

// Thread body: query, publish on success, post WM_FETCH_DONE to g_hDlg.
void FetchThreadProc(void* unused);
