#include "readings/data_callback.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "config/ini_config.h"
#include "console.h"
#include "conversions.h"

namespace {

void print_error(int32_t error_code, uint32_t name) {
    std::printf("error_code: %d, name: %X\n", error_code, name);
}

// " [%02X]" for each byte, then a line feed. Written straight into the
// stream, whose lock the caller holds, a chunk at a time: a printf per byte
// would cost several times the rest of the dump.
void print_bytes(const uint8_t *data, int32_t len) {
    static constexpr char hex[] = "0123456789ABCDEF";
    constexpr std::size_t per_byte = 5;
    char chunk[64 * per_byte + 1]; // room for the line feed
    std::size_t used = 0;
    for (int32_t i = 0; data != nullptr && i < len; ++i) {
        if (used + per_byte >= sizeof chunk) {
            write_output_unlocked(chunk, used);
            used = 0;
        }
        chunk[used++] = ' ';
        chunk[used++] = '[';
        chunk[used++] = hex[data[i] >> 4];
        chunk[used++] = hex[data[i] & 0x0F];
        chunk[used++] = ']';
    }
    chunk[used++] = '\n';
    write_output_unlocked(chunk, used);
}

// Any kind we do not decode, and any reading too short for its kind. The
// only reading printed by several calls: the stream's lock keeps its lines
// together even when the exit line is printed from the Ctrl+C thread
// meanwhile, and the unlocked byte writes rely on it.
void print_dump(uint32_t name, const SensorReading *reading) {
    lock_output();
    std::printf("name: %d, buf:", static_cast<int32_t>(name));
    print_bytes(reading->first_data, reading->first_len);
    print_bytes(reading->second_data, reading->second_len);
    unlock_output();
}

// A kind's quantities are printed in the same layout, one line each, all
// from the kinds table: "HCHO  [ unit: 0.01    ppm ] : 42   ". The heading
// is the quantity's name in capitals; the unit part, eleven columns, is the
// printed integer's step (1, 0.1, 0.01, ...) and the unit at its right.
// Each line's text before its value is made once, by the compiler.
constexpr int heading_columns = 6;
constexpr int unit_columns = 11;
constexpr std::size_t line_room = 96;

struct line_head {
    char text[48]{};
    std::size_t size = 0;
    constexpr void add(char c) {
        if (size + 1 < sizeof text) {
            text[size++] = c;
        }
    }
    constexpr void add(const char *s) {
        for (; *s != '\0'; ++s) {
            add(*s);
        }
    }
};

constexpr line_head head_of(const quantity_unit &unit) {
    line_head head;
    int columns = 0;
    for (const char *c = unit.name; *c != '\0'; ++c, ++columns) {
        head.add(*c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A') : *c);
    }
    for (; columns < heading_columns; ++columns) {
        head.add(' ');
    }
    head.add("[ unit: ");
    columns = 1;
    if (unit.decimals > 0) {
        head.add("0.");
        for (int i = 1; i < unit.decimals; ++i) {
            head.add('0');
        }
        columns = unit.decimals + 2;
    }
    head.add('1');
    columns += static_cast<int>(std::char_traits<char>::length(unit.line));
    for (; columns < unit_columns; ++columns) {
        head.add(' ');
    }
    head.add(unit.line);
    head.add(" ] : ");
    return head;
}

constexpr std::array<line_head, quantity_count> line_heads = [] {
    std::array<line_head, quantity_count> heads{};
    for (int i = 0; i < quantity_count; ++i) {
        heads[static_cast<std::size_t>(i)] = head_of(quantity_units[i]);
    }
    return heads;
}();

constexpr int most_quantities() {
    int most = 0;
    for (const sensor_kind &k : sensor_kinds) {
        most = k.quantities > most ? k.quantities : most;
    }
    return most;
}

// "%-5d" (a width of 0: "%d"), written at to: the value, then spaces up
// to width columns.
char *put_number(char *to, char *end, int32_t value, std::ptrdiff_t width) {
    char *const start = to;
    to = std::to_chars(to, end, value).ptr;
    for (; to - start < width && to < end; ++to) {
        *to = ' ';
    }
    return to;
}

constexpr int value_columns = 5;
constexpr std::string_view status_start = " (status: ";
constexpr std::size_t int32_chars = 11; // -2147483648
static_assert(sizeof(line_head::text) + int32_chars + status_start.size() + int32_chars + 2 <=
              line_room);

// The kind's lines, the status part (where the kind has one and the set-up
// asks for it) ending the last, written by one call: the stream's lock keeps
// them together. The heads are copied and the numbers written by hand, as
// a format string costs more than the rest of the line.
void print_quantities(const sensor_kind &kind, const SensorReading *reading) {
    char text[most_quantities() * line_room];
    char *const end = text + sizeof text;
    char *at = text;
    const std::span<const quantity_unit> units = quantities_of(kind);
    for (const quantity_unit &unit : units) {
        const line_head &head = line_heads[static_cast<std::size_t>(unit.id)];
        at = std::copy_n(head.text, head.size, at);
        at = put_number(at, end, quantity_fixed(unit.id, *reading), value_columns);
        if (&unit == &units.back() && kind.has_status && ini_item.check_status) {
            at = std::copy(status_start.begin(), status_start.end(), at);
            at = put_number(at, end, reading->status, 0);
            *at++ = ')';
        }
        *at++ = '\n';
    }
    std::fwrite(text, 1, static_cast<std::size_t>(at - text), stdout);
}

void print_reading(uint32_t name, const SensorReading *reading) {
    const SensorReading empty{};
    if (reading == nullptr) {
        reading = &empty; // nothing delivered: the dump shows just that
    }
    const sensor_kind *kind = find_kind(name);
    if (kind == nullptr || !reading_decodable(*kind, reading)) {
        print_dump(name, reading);
        return;
    }
    print_quantities(*kind, reading);
}

} // namespace

// Every other reading is a single stdio call, which holds the stream's lock
// for the whole of its lines.
extern "C" void data_cb_func(int32_t error_code, uint32_t name, SensorReading *reading) {
    if (error_code != 0) {
        print_error(error_code, name);
    } else {
        print_reading(name, reading);
    }
}
