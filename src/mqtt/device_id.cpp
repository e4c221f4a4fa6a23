#include "device_id.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "setup_file.h"

namespace {

// The library's answer for a kind with no sensor attached: the only failure
// that says a kind is absent. Any other may pass, and hides the anchor.
constexpr int32_t not_attached = -4;

// How often a failed identity query is asked in all, before monitoring
// starts: a module that is still waking up may answer the next one.
constexpr int identity_attempts = 3;
constexpr std::chrono::milliseconds identity_retry_pause{200};

bool unanswered(const identity_row &row) {
    return row.status != 0 && row.status != not_attached;
}

// 64-bit FNV-1a: small, stable, and spreads serials that differ by a digit.
void mix(uint64_t &hash, const std::string &text) {
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
}

const identity_row *row_of(const std::vector<identity_row> &identities, uint32_t kind) {
    for (const identity_row &row : identities) {
        if (row.kind.kind == kind) {
            return &row;
        }
    }
    return nullptr;
}

uint32_t known_kinds() {
    uint32_t mask = 0;
    for (const sensor_kind &kind : sensor_kinds) {
        mask |= kind.kind;
    }
    return mask;
}

uint32_t highest_bit(uint32_t mask) {
    uint32_t bit = 0;
    for (; mask != 0; mask &= mask - 1) {
        bit = mask & ~(mask - 1);
    }
    return bit;
}

class identity_list : public setup_observer {
public:
    explicit identity_list(std::vector<identity_row> &rows) : rows_(rows) {}
    void identity(const sensor_kind &kind, int32_t status, const SensorDesc &desc) override {
        rows_.push_back({kind, status, desc});
    }

private:
    std::vector<identity_row> &rows_;
};

// The set-up's own observer, which also asks the identities it did not
// right after its last own query.
class identity_keeper : public fact_keeper {
public:
    identity_keeper(const ini_setting &config, device_facts &facts,
                    std::vector<identity_row> &identities)
        : fact_keeper(facts), kept_facts_(facts), scan_(config.auto_scan), identities_(identities),
          planned_(config.auto_scan ? 0 : enabled_sensors(config)) {}
    void scanned(uint32_t mask) override {
        fact_keeper::scanned(mask);
        planned_ = mask;
    }
    void identity(const sensor_kind &kind, int32_t status, const SensorDesc &desc) override {
        fact_keeper::identity(kind, status, desc);
        identities_.push_back({kind, status, desc});
        if (kind.kind != highest_bit(planned_ & known_kinds())) {
            return;
        }
        if (!scan_) {
            // The scan was not asked, so no kind is known to be absent.
            identity_list rest(identities_);
            query_identities(known_kinds() & ~planned_, rest);
        }
        ask_again();
    }

private:
    // The queries that failed other than "not attached", asked again; an
    // answer replaces the failure, in the facts too.
    void ask_again() {
        for (int attempt = 1; attempt < identity_attempts; ++attempt) {
            uint32_t failed = 0;
            for (const identity_row &row : identities_) {
                failed |= unanswered(row) ? row.kind.kind : 0;
            }
            if (failed == 0) {
                return;
            }
            std::this_thread::sleep_for(identity_retry_pause);
            std::vector<identity_row> again;
            identity_list answers(again);
            query_identities(failed, answers);
            for (const identity_row &answer : again) {
                replace(identities_, answer);
                replace(kept_facts_.identities, answer);
            }
        }
    }
    static void replace(std::vector<identity_row> &rows, const identity_row &answer) {
        for (identity_row &row : rows) {
            if (row.kind.kind == answer.kind.kind) {
                row = answer;
            }
        }
    }

    device_facts &kept_facts_;
    bool scan_;
    std::vector<identity_row> &identities_;
    uint32_t planned_;
};

// The anchor's kind and serial, or nothing.
std::pair<const sensor_kind *, std::string> anchor_of(const std::vector<identity_row> &identities,
                                                      uint32_t present) {
    for (const sensor_kind &kind : sensor_kinds) {
        const identity_row *row = row_of(identities, kind.kind);
        const std::string serial =
            row != nullptr && row->status == 0 ? identity_serial(row->desc, kind.lines) : "";
        if (!serial.empty()) {
            return {&kind, serial};
        }
        if ((present & kind.kind) != 0 || (row != nullptr && unanswered(*row))) {
            break; // it may be the anchor: no id rather than another one
        }
    }
    return {nullptr, {}};
}

} // namespace

std::string anchor_serial(const std::vector<identity_row> &identities, uint32_t present) {
    return anchor_of(identities, present).second;
}

std::string derive_device_id(const std::vector<identity_row> &identities, uint32_t present) {
    const auto [kind, serial] = anchor_of(identities, present);
    if (kind != nullptr) {
        uint64_t hash = 0xcbf29ce484222325ULL;
        mix(hash, std::string(kind->name) + "=" + serial + ";");
        char text[17];
        std::snprintf(text, sizeof text, "%012llx",
                      static_cast<unsigned long long>(hash & 0xFFFFFFFFFFFFULL));
        return text;
    }
    return {};
}

std::string why_no_device_id(const std::vector<identity_row> &identities, uint32_t present) {
    for (const sensor_kind &kind : sensor_kinds) {
        const identity_row *row = row_of(identities, kind.kind);
        const bool uncertain = row != nullptr && unanswered(*row);
        if (((present & kind.kind) == 0 && !uncertain) || (row != nullptr && row->status == 0)) {
            continue;
        }
        return row == nullptr || row->status == 0
                   ? std::string("the serial number of ") + kind.name + " is empty"
                   : std::string("the identity query of ") + kind.name + " failed (status " +
                         std::to_string(row->status) + ")";
    }
    return "no sensor's identity query answered";
}

std::string derive_device_id(const device_facts &facts) {
    return derive_device_id(facts.identities, facts.mask);
}

bool set_up_with_identities(const ini_setting &config, TARQDataCallback callback,
                            device_facts &facts, std::vector<identity_row> &identities) {
    identity_keeper keeper(config, facts, identities);
    return set_up_device(config, callback, keeper);
}
