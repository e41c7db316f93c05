#pragma once

#include "test_filters.h"

extern const CLSID kTestSinkClsid;
extern const CLSID kFailingClsid;
extern const AMOVIESETUP_FILTER kTestSinkSetup;
// Calls of the sink template's init routine, by direction.
extern int g_initLoads;
extern int g_initUnloads;
