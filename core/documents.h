// The JSON documents every program of ours publishes or serves: the state
// of a round, an error report and the device's identities. tarq-mqtt
// publishes them, tarq-web serves them: one text for both.
#pragma once

#include <cstdint>
#include <string>

#include "device_session.h"
#include "reading_round.h"
#include "time_text.h"

// Every quantity of the round in its physical unit under its key, the
// status bytes (with check_status) as <key>_status, and the round's time.
std::string state_payload(const reading_round &round, bool check_status);
std::string error_payload(uint32_t kind, int32_t error_code, wall_time time);
std::string info_payload(const device_facts &facts);
