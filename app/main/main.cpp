// The program: reads no arguments and hands over to the start-up at once.

#include "quorel_desktop_lib/run.hpp"

namespace quorel_desktop {

[[noreturn]] void main() { quorel_desktop_lib::run::run(); }

} // namespace quorel_desktop

int main() { quorel_desktop::main(); }
