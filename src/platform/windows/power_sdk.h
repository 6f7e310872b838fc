// The SDK headers of the power calls: the battery class, SetupAPI and the
// power-management library, on top of sdk.h.
#pragma once

#include "platform/windows/sdk.h"
// sdk.h first: these build on windows.h.
#include <winioctl.h>
// winioctl.h before the battery class: its codes are made with CTL_CODE.
#include <batclass.h>
#include <powrprof.h>
#include <setupapi.h>
