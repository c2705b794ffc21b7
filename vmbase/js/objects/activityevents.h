// The script objects of spectrum activity events, shared by the spectrum
// watch classes.
#pragma once
#include "duktape.h"
#include "dsp/spectrumactivity.h"

// "STARTED", "UPDATE" or "ENDED" for a state code ("" for others).
const char* activity_status_text(int status);
// Pushes the plain object of an event: "id", "center" (MHz), "bw",
// "power_level", "snr", "seen_start", "seen_stop", "status_code",
// "status_msg"; with `typed` a first key "data_type" = "activity".
// centreDecimals and levelDecimals: the decimals each is cut to (towards 0);
// singlePrecisionCentre: the centre in MHz is computed in single precision.
void push_activity_event(duk_context* ctx, const ActivityEvent& e, bool typed, int centreDecimals,
                         int levelDecimals, bool singlePrecisionCentre);
