// A closer look at one quantity: a chart of its last hour over the whole
// screen, its sensor's identity, its band's limits and source, and its
// error reports. Drawn with ncurses below the dashboard's header.
#pragma once

#include "dashboard_state.h"
#include "screen.h"

// The span the chart covers, whatever the width.
inline constexpr std::chrono::minutes chart_span{60};

void draw_detail(const device_view &device, const dashboard_state &state,
                 const screen_options &options, const screen_moment &moment, quantity q);
