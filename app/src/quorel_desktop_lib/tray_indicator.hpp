#pragma once
// The tray menu's toolkit side: the toolkit-free model of the menu (`Item`
// trees), the view that renders it and follows its changes (`View`), and the
// indicator in the system tray that is that view on the desktop.
//
// Threads: the main thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorel_desktop_lib::tray {

enum class Kind : std::uint8_t {
    Plain,     // a text to choose (a disabled one is a heading)
    Check,     // a text with a check mark
    Submenu,   // a text that opens its `items`
    Separator, // a line; no id of ours
};

// One entry of the menu. The whole menu is a submenu without a text.
struct Item {
    Kind kind = Kind::Plain;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::string shortcut; // "Ctrl+Q" and the like; empty: none
    std::vector<std::shared_ptr<Item>> items;
};
using ItemPtr = std::shared_ptr<Item>;

// The toolkit's side of the menu: told about every change after it was made
// in the model. Main thread only.
class View {
public:
    virtual ~View() = default;
    // The text, enabled flag or check mark of `item` changed.
    virtual void changed(const Item& item) = 0;
    // `parent.items[position]` is new.
    virtual void inserted(const Item& parent, std::size_t position) = 0;
    // `item` is no longer in `parent`.
    virtual void removed(const Item& parent, const Item& item) = 0;
    // The desktop's appearance is dark (`dark`) or light now.
    virtual void appearance(bool /*dark*/) {}
};

// The indicator in the system tray, rendering the menu with GTK. Its events
// go to `on_event` (main thread). When after `grace` there is still neither a
// StatusNotifier host nor an XEmbed tray, it prints "tray: no tray host;
// start Quorel again to open its settings" once.
struct IndicatorOptions {
    std::filesystem::path icons; // the folder of the tray icons
    std::chrono::milliseconds grace{30'000};
    std::function<void(std::string_view id)> on_event;
    // The desktop's appearance at start: dark shows the light icon.
    bool dark = false;
};
[[nodiscard]] std::expected<std::shared_ptr<View>, std::string> indicator(const Item& menu,
                                                                           IndicatorOptions options);

} // namespace quorel_desktop_lib::tray
