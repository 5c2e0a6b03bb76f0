// Counters kept by the Linux sockets stand-in, for tests that check that
// every start-up is cleaned up and every socket closed.
#pragma once

int WinsockActiveStartups();
int WinsockOpenSockets();
int WinsockSocketsCreated();
