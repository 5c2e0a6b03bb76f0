// A substitute for _beginthread, linked in place of posix_thread: counts the
// threads started and, when told to, fails to start one, runs its body to the
// end inside the call, or holds it back until the test lets it go.
#pragma once

namespace fakethread {

enum class Start {
  Detached,  // a thread of its own at once, as the C runtime's
  Inline,    // the body runs to its end inside _beginthread
  Held,      // the start succeeds; the body waits for Release
};

// Detached starts that succeed; lets any held body go first.
void Reset();
void FailStarts(bool fail);
void StartAs(Start how);
// Runs every held body, each on a thread of its own; the count let go.
int Release();
// Drops every held body unrun, as a thread that never got to run; the count.
int Discard();
int Held();     // bodies waiting for Release
int Started();  // starts that succeeded, bodies held included
int Refused();  // starts that failed

}  // namespace fakethread
