#pragma once
#include "generate/core/shared.h"
#include "generate/model/model_road.h"
