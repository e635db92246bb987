// Goes down, as a folder may.
#pragma once
#include "util/climbs.h"
