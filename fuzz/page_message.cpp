// A page's call: any text a page can post. A call that reads gets a reply
// and an event that are JSON texts.

#include "fuzz_support.hpp"

#include "quorel_desktop_lib/page_bridge.hpp"

namespace bridge = quorel_desktop_lib::page_bridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto message = bridge::read_message(quorel_fuzz::text_of(data, size));
    const auto reply = message ? bridge::reply_text(message->id, message->args)
                               : bridge::reply_text(message.error(), std::unexpected(std::string("invalid message")));
    quorel_fuzz::require(nlohmann::ordered_json::accept(reply), "a reply is JSON");
    if (message) {
        quorel_fuzz::require(nlohmann::ordered_json::accept(bridge::event_text(message->cmd, message->args)),
                             "an event is JSON");
    }
    return 0;
}
