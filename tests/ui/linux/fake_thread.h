// A substitute for _beginthread, linked in place of posix_thread: counts the
// threads started and, when told to, fails to start one.
#pragma once

namespace fakethread {

void Reset();
void FailStarts(bool fail);
int Started();  // threads really started
int Refused();  // starts that failed

}  // namespace fakethread
