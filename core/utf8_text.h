// Text from the library as every program but tarq-demo passes it on: the
// identity fields and the version are byte arrays that a module may fill
// with any byte, where JSON, Prometheus labels and the page need UTF-8.
#pragma once

#include <string>
#include <string_view>

// bytes with each ill-formed sequence replaced by U+FFFD, one replacement
// for each maximal subpart (Unicode's recommended practice, which browsers'
// decoders follow): "A\xFF" "B" becomes "A\uFFFDB", "A\xC3(" becomes
// "A\uFFFD(". Valid UTF-8 comes back unchanged.
std::string utf8_text(std::string_view bytes);
