#pragma once
#include "sampledata/iqqueues.h"
