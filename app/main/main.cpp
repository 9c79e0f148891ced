// The program: reads no arguments and hands over to the start-up at once.

#include "quorel_desktop_lib/run.hpp"

#include "pond_host/environment.hpp"

namespace quorel_desktop {

[[noreturn]] void main() {
    // Before any thread starts: the driver's environment is read later.
    pond_host::environment::prefer_driver_submit_thread();
    quorel_desktop_lib::run::run();
}

} // namespace quorel_desktop

int main() { quorel_desktop::main(); }
