// Climbs by a relative path: it may name any folder.
#pragma once
#include "../shell/top.h"
