#include "quorel_desktop_lib/updater.hpp"

namespace quorel_desktop_lib::updater {

namespace {

std::expected<void, std::string> check_settings(const nlohmann::ordered_json* settings) {
    if (settings == nullptr || !settings->is_object()) return std::unexpected(std::string("no settings"));
    const auto endpoints = settings->find("endpoints");
    if (endpoints == settings->end() || !endpoints->is_array() || endpoints->size() != 1 ||
        !(*endpoints)[0].is_string() || !(*endpoints)[0].get_ref<const std::string&>().starts_with("https://")) {
        return std::unexpected(std::string("endpoints: not one https address"));
    }
    const auto key = settings->find("pubkey");
    if (key == settings->end() || !key->is_string() || key->get_ref<const std::string&>().empty()) {
        return std::unexpected(std::string("pubkey: no key"));
    }
    const auto signed_version = settings->find("requireSignedVersion");
    if (signed_version == settings->end() || !signed_version->is_boolean()) {
        return std::unexpected(std::string("requireSignedVersion: not a switch"));
    }
    return {};
}

} // namespace

framework::Plugin plugin() { return framework::Plugin{.name = "updater", .setup = check_settings}; }

} // namespace quorel_desktop_lib::updater
