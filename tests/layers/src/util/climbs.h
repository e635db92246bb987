// Climbs: util may not use shell.
#pragma once
#include "shell/top.h"
