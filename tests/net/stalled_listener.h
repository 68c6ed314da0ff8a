#pragma once

#include "loopback_listener.h"

// A loopback listener whose accept queue is full, so that a further connect to it is never
// answered: the connect waits until the client gives up.
class StalledListener : public LoopbackListener {
public:
    StalledListener() : LoopbackListener("127.0.0.1", Answer::Silent) {}
};
