// Apart from the screen: term.h defines macros named like common words.
#include "terminal_check.h"

#include <curses.h>
#include <term.h>

#include <unistd.h>

#include <cstdlib>

std::string terminal_unfit() {
    const char *term = std::getenv("TERM");
    const std::string name = term != nullptr ? term : "";
    int error = 0;
    if (name.empty() || setupterm(nullptr, STDOUT_FILENO, &error) != OK) {
        return "the terminal '" + name + "' is not known";
    }
    // A screen redrawn in place needs the cursor moved to any cell.
    const char *move = tigetstr(const_cast<char *>("cup"));
    const bool fit = move != nullptr && move != reinterpret_cast<char *>(-1);
    del_curterm(cur_term);
    return fit ? "" : "the terminal '" + name + "' cannot move the cursor";
}
