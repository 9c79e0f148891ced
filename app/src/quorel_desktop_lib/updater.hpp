#pragma once
// The update component as the framework carries it: the plug-in "updater",
// whose settings (the context's "updater" object) name the release manifest's
// one HTTPS endpoint, the minisign public key the releases are signed with
// and whether a signature must state the version it was made for.

#include "quorel_desktop_lib/framework.hpp"

namespace quorel_desktop_lib::updater {

// The plug-in, with its default settings. Setting it up fails when the
// context's "updater" object is missing or not of that shape: "endpoints" a
// list of one "https://" address, "pubkey" a text, "requireSignedVersion" a
// switch.
[[nodiscard]] framework::Plugin plugin();

} // namespace quorel_desktop_lib::updater
