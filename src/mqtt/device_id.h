// The device's id for topics and discovery, when the configuration gives
// none: derived from one sensor's serial number, so that the same module
// keeps the same id across runs, machines and setups.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_session.h"

// The rule: the sensor kinds are taken in their fixed order (HCHO, PM, CO2,
// CO, O3, TVOC, TH); the first whose identity query answered is the
// anchor, and the id is twelve lower-case hexadecimal digits of a hash of
// its kind and serial number. Which other sensors a setup monitors, and
// whether their queries fail, does not change it. A kind before the anchor
// counts as absent only when its query answered "not attached", or it was
// not asked and is not one of present (found by the scan or monitored);
// any other failure, or a kind of present without a serial, leaves the
// anchor uncertain and there is no id (empty), as when no query answered.
std::string derive_device_id(const std::vector<identity_row> &identities, uint32_t present);

// The serial number the id comes from; empty when there is no id.
std::string anchor_serial(const std::vector<identity_row> &identities, uint32_t present);

// Why derive_device_id found no id, as words for a message.
std::string why_no_device_id(const std::vector<identity_row> &identities, uint32_t present);

// The same from what the set-up learnt alone.
std::string derive_device_id(const device_facts &facts);

// The set-up, keeping what it learnt in facts, and in identities the
// identity of every known kind: those the set-up asked, and, for the id
// only, those it did not (when no scan said which are attached), asked
// right after its own queries and before monitoring starts; then each
// query that failed other than "not attached" is asked again, twice at
// most, a moment apart.
bool set_up_with_identities(const ini_setting &config, TARQDataCallback callback,
                            device_facts &facts, std::vector<identity_row> &identities);
