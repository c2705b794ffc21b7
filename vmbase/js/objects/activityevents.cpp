/*
 * Turns a spectrum activity event into a plain script object: the status code gets its text, the
 * centre goes from integer Hz to MHz, and power and SNR are cut towards zero to a set number of
 * decimals.
 */
#include "js/objects/activityevents.h"

#include <cmath>

#include "js/scriptvalues.h"

const char* activity_status_text(int status) {
    switch (status) {
        case ACTIVITY_STARTED: return "STARTED";
        case ACTIVITY_UPDATE: return "UPDATE";
        case ACTIVITY_ENDED: return "ENDED";
        default: return "";
    }
}

namespace {
// trunc cuts towards zero: v = -3.14159 with scale 100 gives -314 / 100 = -3.14.
float cutFloat(float v, float scale) { return std::trunc(v * scale) / scale; }
}  // namespace

void push_activity_event(duk_context* ctx, const ActivityEvent& e, bool typed, int centreDecimals,
                         int levelDecimals, bool singlePrecisionCentre) {
    const double centreScale = std::pow(10.0, centreDecimals);
    const float levelScale = static_cast<float>(std::pow(10.0, levelDecimals));
    duk_push_object(ctx);
    if (typed) js::putString(ctx, "data_type", "activity");
    js::putNumber(ctx, "id", static_cast<double>(e.id));
    double centre;
    if (singlePrecisionCentre)
        centre = cutFloat(static_cast<float>(static_cast<double>(e.centre) / 1e6), static_cast<float>(centreScale));
    else {
        // Cut in integer Hz, then one division: 1296.12345 MHz keeps its
        // five decimals (the nearest double to them).
        int64_t unitHz = 1;
        // unitHz is 10 to the power 6 - decimals: with 5 decimals it is 10, so 1296123456 Hz
        // becomes 129612345 and then 1296.12345 MHz; 6 or more decimals keep every Hz.
        for (int d = centreDecimals; d < 6; ++d) unitHz *= 10;
        centre = static_cast<double>(e.centre / unitHz) / centreScale;
    }
    js::putNumber(ctx, "center", centre);
    js::putInt(ctx, "bw", e.bandwidth);
    js::putNumber(ctx, "power_level", cutFloat(e.powerLevel, levelScale));
    js::putNumber(ctx, "snr", cutFloat(e.snr, levelScale));
    js::putNumber(ctx, "seen_start", static_cast<double>(e.seenStart));
    js::putNumber(ctx, "seen_stop", static_cast<double>(e.seenStop));
    js::putInt(ctx, "status_code", e.status);
    js::putString(ctx, "status_msg", activity_status_text(e.status));
}
