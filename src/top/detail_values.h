// The detail view's line of values, apart from its drawing so that tests
// can read it: the latest value as current only while its sensor reports;
// a stale or failing sensor's last value in brackets, with its age.
#pragma once

#include <chrono>
#include <string>

#include "dashboard_state.h"

struct detail_values {
    std::string text;
    bool old = false; // stale or failing: drawn dim
};

// setup: the interval the set-up asked for; staleness is judged by the one
// delivered, measured from the rounds.
detail_values detail_values_of(const dashboard_state &state, quantity q, uint32_t mask,
                               std::chrono::milliseconds setup, steady_time now, bool utf8);
