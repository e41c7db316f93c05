// Pointer names of the registration records (AMOVIESETUP_FILTER and its pins, from "platform/dshow.h")
// in the spelling filters use for GetSetupData.
#pragma once

#include "platform/dshow.h"

using LPAMOVIESETUP_MEDIATYPE = AMOVIESETUP_MEDIATYPE*;
using LPAMOVIESETUP_PIN = AMOVIESETUP_PIN*;
using LPAMOVIESETUP_FILTER = AMOVIESETUP_FILTER*;
