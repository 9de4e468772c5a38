#pragma once
#include <string>
#include <sys/types.h>
#include <cli/high.h>
