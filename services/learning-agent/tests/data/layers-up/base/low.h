#pragma once
#include "cli/high.h"
