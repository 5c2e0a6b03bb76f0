// Setting the clock the way the desktop's own date settings do, for a user
// without the right to set it: systemd-timedated's SetTime over the system
// bus. timedated asks polkit, which may ask the user for the administrator's
// password, then steps the clock and writes the hardware clock too.
#pragma once

#include <ctime>

enum class TimedatedAnswer {
  Stepped,    // timedated has stepped the clock
  Refused,    // the clock is as it was: denied, no agent, sync on, no timedated or no bus
  Unknown,    // no answer in time, or the bus broke: the clock may have been stepped
  Abandoned,  // the dialog ended while waiting
};

// Asks timedated to step the realtime clock so that it reads target, by the
// difference between target and the clock at the moment of asking, as a
// relative step: the time the password prompt takes is not lost. While it
// waits the dialog's loop runs (modal_wait.h). Every answer but Stepped is
// told on standard error in one line that names its reason.
TimedatedAnswer StepClockThroughTimedated(const timespec& target);
