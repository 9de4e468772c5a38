#pragma once
#include "generate/mock/mock_road.h"
#include "generate/model/model_road.h"
