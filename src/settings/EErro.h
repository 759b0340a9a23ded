// The program's error type, shared by every module; it lives with the regional settings,
// the lowest Qt module, so that this header only points there.
#pragma once

#include "regional/EErro.h"
