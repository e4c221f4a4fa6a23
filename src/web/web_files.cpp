#include "web_files.h"

#include <cstddef>

extern const char page_index[];
extern const std::size_t page_index_size;
extern const char page_script[];
extern const std::size_t page_script_size;
extern const char page_style[];
extern const std::size_t page_style_size;
extern const char page_chart[];
extern const std::size_t page_chart_size;

std::string web_file(route where) {
    switch (where) {
    case route::script:
        return {page_script, page_script_size};
    case route::style:
        return {page_style, page_style_size};
    case route::chart:
        return {page_chart, page_chart_size};
    default:
        return {page_index, page_index_size};
    }
}
