// The Prometheus text format of what tarq-web knows: one gauge per
// quantity in the unit Prometheus' naming asks for, the status bytes, the
// error counters, and the identities as gauges of value 1 with labels.
#pragma once

#include <string>

#include "web_state.h"

std::string metrics_text(const web_state &state);
