// The SDK headers of the power calls: the battery class, SetupAPI and the
// power-management library, on top of sdk.h.
#pragma once

#include "platform/windows/sdk.h"
// sdk.h first: these build on windows.h.
#include <batclass.h>
#include <powrprof.h>
#include <setupapi.h>
