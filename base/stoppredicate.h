// The question a bounded wait asks between its slices.
#pragma once
#include <functional>

// Answers true when the wait should give up now (a stop, a kill). An empty
// predicate never gives up.
using StopPredicate = std::function<bool()>;
