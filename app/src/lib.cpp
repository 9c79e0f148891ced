/*
 * Quits by hopping to the main thread, which releases the native pond before asking for exit code
 * 0.
 */
#include "quorel_desktop_lib/lib.hpp"

#include "quorel_desktop_lib/native_pond.hpp"

namespace quorel_desktop_lib {

void quit(const framework::AppHandle& app) {
    app.run_on_main_thread([app]() mutable { quit_on_main(std::move(app)); });
}

void quit_on_main(framework::AppHandle app) {
    native_pond::release();
    app.exit(0);
}

} // namespace quorel_desktop_lib
