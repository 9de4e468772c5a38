#pragma once
#include "generate/core/shared.h"
