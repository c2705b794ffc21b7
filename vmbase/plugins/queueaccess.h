#pragma once
#include "sampledata/iqqueues_pending.h"
