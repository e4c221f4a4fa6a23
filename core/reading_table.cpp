#include "reading_table.h"

#include <cmath>
#include <cstdlib>

#include "sensor_kinds.h"

std::string fixed_point(int32_t value, int decimals) {
    int32_t scale = 1;
    for (int i = 0; i < decimals; ++i) {
        scale *= 10;
    }
    int64_t magnitude = std::llabs(static_cast<int64_t>(value));
    std::string text = (value < 0 ? "-" : "") + std::to_string(magnitude / scale);
    if (decimals > 0) {
        std::string fraction = std::to_string(magnitude % scale);
        text +=
            "." + std::string(static_cast<std::size_t>(decimals) - fraction.size(), '0') + fraction;
    }
    return text;
}

std::string rounded_point(double value, int decimals) {
    double scale = 1;
    for (int i = 0; i < decimals; ++i) {
        scale *= 10;
    }
    return fixed_point(static_cast<int32_t>(std::llround(value * scale)), decimals);
}

reading_columns plan_reading_columns(const std::set<uint32_t> &decoded,
                                     const std::set<uint32_t> &raw,
                                     const std::set<uint32_t> &errors) {
    reading_columns c;
    c.header.push_back("time (UTC)");
    std::set<uint32_t> kinds(decoded);
    kinds.insert(raw.begin(), raw.end());
    kinds.insert(errors.begin(), errors.end());
    for (uint32_t kind : kinds) {
        const sensor_kind *k = find_kind(kind);
        if (k != nullptr) {
            c.values[kind] = c.header.size();
            for (const quantity_unit &q : quantities_of(*k)) {
                c.header.push_back(std::string(q.title) + " (" + q.unit + ")");
            }
            if (k->has_status) {
                c.status[kind] = c.header.size();
                c.header.push_back(std::string(k->name) + " status");
            }
        }
        if (raw.count(kind) != 0) {
            c.bytes[kind] = c.header.size();
            c.header.push_back(kind_label(kind) + " bytes");
        }
    }
    for (uint32_t kind : errors) {
        c.errors[kind] = c.header.size();
        c.header.push_back(kind_label(kind) + " error");
    }
    return c;
}

void append_csv_line(std::string &text, const std::vector<std::string> &cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i != 0) {
            text += ',';
        }
        text += cells[i];
    }
    text += '\n';
}

std::string to_csv(const reading_table &table) {
    std::string text;
    append_csv_line(text, table.header);
    for (const auto &row : table.rows) {
        append_csv_line(text, row);
    }
    return text;
}
