// Between the tester's layer and its engine.
#pragma once

#include "echobench/echobench.h"

// Hands a received primitive to the engine on the receive thread. The engine
// waits for its lock without a time limit; only the receive thread's stop
// (its client is being closed) ends the wait, and the primitive of a closed
// client is dropped with it.
void EngineDeliver(EchoBenchContext* c, const GT4_PRIM_DESC* prim, HANDLE stop);

// Waits for a receive thread closed from inside the engine to end.
void JoinRetiredTesterThread();
