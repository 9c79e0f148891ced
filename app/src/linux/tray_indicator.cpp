// The tray menu on the desktop: an indicator (StatusNotifierItem, with the
// menu exported over D-Bus, or an XEmbed tray icon where only such a tray
// runs) over a GTK menu that mirrors the model item by item.

#include "quorel_desktop_lib/tray.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <utility>

namespace quorel_desktop_lib::tray {

namespace {

constexpr const char* ICON = "com.kelvro.quorel-symbolic";
constexpr const char* LIGHT_ICON = "com.kelvro.quorel-light";

// "Ctrl+," and the like: the key and the modifiers; no key when the text is
// not of that form.
std::pair<guint, GdkModifierType> accelerator(std::string_view shortcut) {
    GdkModifierType modifiers = static_cast<GdkModifierType>(0);
    std::string_view rest = shortcut;
    while (true) {
        const std::size_t plus = rest.find('+', 1);
        if (plus == std::string_view::npos) break;
        const std::string_view part = rest.substr(0, plus);
        if (part == "Ctrl") modifiers = static_cast<GdkModifierType>(modifiers | GDK_CONTROL_MASK);
        else if (part == "Shift") modifiers = static_cast<GdkModifierType>(modifiers | GDK_SHIFT_MASK);
        else if (part == "Alt") modifiers = static_cast<GdkModifierType>(modifiers | GDK_MOD1_MASK);
        else return {0, modifiers};
        rest = rest.substr(plus + 1);
    }
    if (rest.size() != 1) return {0, modifiers};
    return {gdk_keyval_to_lower(gdk_unicode_to_keyval(static_cast<guint32>(static_cast<unsigned char>(rest[0])))),
            modifiers};
}

// Whether an XEmbed tray holds the system tray selection of the default
// screen.
bool xembed_tray() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = gdk_x11_display_get_xdisplay(display);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
}

// Puts `folder` on the default icon theme's search path unless it is there.
// The indicator library's tray-icon fallback looks for its icon folder on
// that path with a loop that reads past the end of the path list when the
// folder is missing (and crashes now and then); with the folder already there
// the loop stops at it.
void add_icon_folder(const std::string& folder) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (theme == nullptr) return;
    gchar** path = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &path, &count);
    bool found = false;
    for (gint index = 0; index < count && !found; ++index) found = folder == path[index];
    g_strfreev(path);
    if (!found) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

// The tray icon where only an XEmbed tray runs. The indicator library's own
// makes its icon and then names it, which makes GTK take the shown icon's
// window down and up again; the tray then maps a window GDK never froze
// ("gdk_window_thaw_toplevel_updates: assertion … failed" in the log). This
// one is the same icon, never renamed: it follows the indicator's status and
// icon, and a click (either button) pops the menu up.
void show_status(AppIndicator* indicator, GtkStatusIcon* icon) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    switch (app_indicator_get_status(indicator)) {
    case APP_INDICATOR_STATUS_PASSIVE:
        gtk_status_icon_set_visible(icon, FALSE);
        gtk_status_icon_set_from_icon_name(icon, app_indicator_get_icon(indicator));
        break;
    case APP_INDICATOR_STATUS_ACTIVE:
        gtk_status_icon_set_from_icon_name(icon, app_indicator_get_icon(indicator));
        gtk_status_icon_set_visible(icon, TRUE);
        break;
    case APP_INDICATOR_STATUS_ATTENTION:
        gtk_status_icon_set_from_icon_name(icon, app_indicator_get_attention_icon(indicator));
        gtk_status_icon_set_visible(icon, TRUE);
        break;
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void on_new_icon(AppIndicator* indicator, gpointer icon) { show_status(indicator, GTK_STATUS_ICON(icon)); }

void on_new_status(AppIndicator* indicator, const gchar*, gpointer icon) {
    show_status(indicator, GTK_STATUS_ICON(icon));
}

void pop_up(GtkStatusIcon* icon, gpointer indicator) {
    GtkMenu* menu = app_indicator_get_menu(APP_INDICATOR(indicator));
    if (menu == nullptr) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, 1, gtk_get_current_event_time());
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void pop_up_menu(GtkStatusIcon* icon, guint, guint, gpointer indicator) { pop_up(icon, indicator); }

GtkStatusIcon* tray_icon(AppIndicator* indicator) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkStatusIcon* icon = gtk_status_icon_new();
    gtk_status_icon_set_title(icon, app_indicator_get_title(indicator));
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_STATUS, G_CALLBACK(on_new_status), icon);
    g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ICON, G_CALLBACK(on_new_icon), icon);
    g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ATTENTION_ICON, G_CALLBACK(on_new_icon), icon);
    show_status(indicator, icon);
    g_signal_connect(icon, "activate", G_CALLBACK(pop_up), indicator);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(pop_up_menu), indicator);
    return icon;
}

// A tray host came after all: the icon goes.
void drop_tray_icon(AppIndicator* indicator, GtkStatusIcon* icon) {
    g_signal_handlers_disconnect_by_data(indicator, icon);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(icon, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(icon);
}

// The indicator with that tray icon.
GType indicator_type() {
    static const GType type = g_type_register_static_simple(
        APP_INDICATOR_TYPE, "QuorelIndicator", sizeof(AppIndicatorClass),
        [](gpointer klass, gpointer) {
            auto* indicator = static_cast<AppIndicatorClass*>(klass);
            indicator->fallback = tray_icon;
            indicator->unfallback = drop_tray_icon;
        },
        sizeof(AppIndicator), nullptr, static_cast<GTypeFlags>(0));
    return type;
}

class IndicatorView;

struct Activation {
    IndicatorView* view;
    std::string id;
};

class IndicatorView final : public View {
public:
    IndicatorView(const Item& menu, IndicatorOptions options) : options_(std::move(options)) {
        accels_ = gtk_accel_group_new();
        root_ = gtk_menu_new();
        g_object_ref_sink(root_);
        gtk_menu_set_accel_group(GTK_MENU(root_), accels_);
        shells_[&menu] = root_;
        for (const ItemPtr& item : menu.items) gtk_menu_shell_append(GTK_MENU_SHELL(root_), make(*item));
        gtk_widget_show_all(root_);

        dark_ = options_.dark;
        add_icon_folder(options_.icons.string());
        make_indicator();
        // A watcher that appears later is asked again: one that takes its
        // name before it serves its object refuses the first registration.
        watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                  &IndicatorView::watcher_appeared, &IndicatorView::watcher_vanished, this, nullptr);
        grace_ = g_timeout_add(static_cast<guint>(options_.grace.count()), &IndicatorView::grace_over, this);
    }

    IndicatorView(const IndicatorView&) = delete;
    IndicatorView& operator=(const IndicatorView&) = delete;

    ~IndicatorView() override {
        if (grace_ != 0) g_source_remove(grace_);
        if (retry_ != 0) g_source_remove(retry_);
        if (watch_ != 0) g_bus_unwatch_name(watch_);
        g_signal_handlers_disconnect_by_data(indicator_, this);
        g_object_unref(indicator_);
        gtk_widget_destroy(root_);
        g_object_unref(root_);
        g_object_unref(accels_);
    }

    void changed(const Item& item) override {
        const auto found = widgets_.find(&item);
        if (found != widgets_.end()) apply(item, found->second);
    }

    void inserted(const Item& parent, std::size_t position) override {
        const auto shell = shells_.find(&parent);
        if (shell == shells_.end() || position >= parent.items.size()) return;
        GtkWidget* widget = make(*parent.items[position]);
        gtk_menu_shell_insert(GTK_MENU_SHELL(shell->second), widget, static_cast<gint>(position));
        gtk_widget_show_all(widget);
    }

    void removed(const Item& parent, const Item& item) override {
        const auto shell = shells_.find(&parent);
        const auto widget = widgets_.find(&item);
        if (shell == shells_.end() || widget == widgets_.end()) return;
        GtkWidget* gone = widget->second;
        forget(item);
        gtk_container_remove(GTK_CONTAINER(shell->second), gone);
    }

    void appearance(bool dark) override {
        if (dark == dark_) return;
        dark_ = dark;
        app_indicator_set_icon_full(indicator_, dark ? LIGHT_ICON : ICON, "Quorel");
    }

private:
    void make_indicator() {
        if (indicator_ != nullptr) {
            g_signal_handlers_disconnect_by_data(indicator_, this);
            g_object_unref(indicator_);
        }
        const std::string folder = options_.icons.string();
        indicator_ =
            APP_INDICATOR(g_object_new(indicator_type(), "id", "main", "category", "ApplicationStatus", "icon-name",
                                       dark_ ? LIGHT_ICON : ICON, "icon-theme-path", folder.c_str(), nullptr));
        app_indicator_set_title(indicator_, "Quorel");
        app_indicator_set_icon_full(indicator_, dark_ ? LIGHT_ICON : ICON, "Quorel");
        app_indicator_set_menu(indicator_, GTK_MENU(root_));
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(&IndicatorView::connection),
                         this);
        gboolean connected = FALSE;
        g_object_get(indicator_, "connected", &connected, nullptr);
        connected_ = connected != FALSE;
    }

    static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* view = static_cast<IndicatorView*>(data);
        view->retries_ = 0;
        if (view->retry_ == 0) view->retry_ = g_timeout_add(300, &IndicatorView::retry, view);
    }

    static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto* view = static_cast<IndicatorView*>(data);
        if (view->retry_ != 0) g_source_remove(view->retry_);
        view->retry_ = 0;
    }

    // While a watcher runs and the item is not registered with it, the item
    // is made again, a few times.
    static gboolean retry(gpointer data) {
        auto* view = static_cast<IndicatorView*>(data);
        if (view->connected_ || ++view->retries_ > 10) {
            view->retry_ = 0;
            return G_SOURCE_REMOVE;
        }
        view->make_indicator();
        return G_SOURCE_CONTINUE;
    }

    GtkWidget* make(const Item& item) {
        GtkWidget* widget = nullptr;
        switch (item.kind) {
        case Kind::Separator:
            widget = gtk_separator_menu_item_new();
            break;
        case Kind::Check:
            widget = gtk_check_menu_item_new_with_label(item.text.c_str());
            break;
        case Kind::Plain:
        case Kind::Submenu:
            widget = gtk_menu_item_new_with_label(item.text.c_str());
            break;
        }
        widgets_[&item] = widget;
        items_[widget] = &item;
        if (item.kind == Kind::Submenu) {
            GtkWidget* shell = gtk_menu_new();
            shells_[&item] = shell;
            for (const ItemPtr& child : item.items) gtk_menu_shell_append(GTK_MENU_SHELL(shell), make(*child));
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), shell);
        } else if (item.kind != Kind::Separator) {
            g_signal_connect_data(widget, "activate", G_CALLBACK(&IndicatorView::activated),
                                  new Activation{this, item.id},
                                  [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
                                  static_cast<GConnectFlags>(0));
        }
        if (!item.shortcut.empty()) {
            const auto [key, modifiers] = accelerator(item.shortcut);
            if (key != 0) gtk_widget_add_accelerator(widget, "activate", accels_, key, modifiers, GTK_ACCEL_VISIBLE);
        }
        apply(item, widget);
        return widget;
    }

    // Shows the model's text, enabled flag and check mark, with the
    // activation handler blocked: setting a check mark activates the item.
    void apply(const Item& item, GtkWidget* widget) {
        if (item.kind == Kind::Separator) return;
        g_signal_handlers_block_matched(widget, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                        reinterpret_cast<gpointer>(&IndicatorView::activated), nullptr);
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
        if (label == nullptr || item.text != label)
            gtk_menu_item_set_label(GTK_MENU_ITEM(widget), item.text.c_str());
        if (gtk_widget_get_sensitive(widget) != item.enabled) gtk_widget_set_sensitive(widget, item.enabled);
        if (item.kind == Kind::Check && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)) != item.checked)
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        g_signal_handlers_unblock_matched(widget, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                          reinterpret_cast<gpointer>(&IndicatorView::activated), nullptr);
    }

    void forget(const Item& item) {
        const auto widget = widgets_.find(&item);
        if (widget != widgets_.end()) {
            items_.erase(widget->second);
            widgets_.erase(widget);
        }
        shells_.erase(&item);
        for (const ItemPtr& child : item.items) forget(*child);
    }

    static void activated(GtkWidget* widget, gpointer data) {
        auto* activation = static_cast<Activation*>(data);
        IndicatorView* view = activation->view;
        // The handler may change the menu; the id is kept apart from it.
        const std::string id = activation->id;
        g_object_ref(widget);
        if (view->options_.on_event) view->options_.on_event(id);
        // The toolkit turned the check mark of a chosen check item over;
        // the model says where it belongs.
        if (const auto item = view->items_.find(widget); item != view->items_.end()) view->apply(*item->second, widget);
        g_object_unref(widget);
    }

    static void connection(AppIndicator*, gboolean connected, gpointer data) {
        static_cast<IndicatorView*>(data)->connected_ = connected != FALSE;
    }

    static gboolean grace_over(gpointer data) {
        auto* view = static_cast<IndicatorView*>(data);
        view->grace_ = 0;
        if (!view->connected_ && !xembed_tray())
            std::fputs("tray: no tray host; start Quorel again to open its settings\n", stderr);
        return G_SOURCE_REMOVE;
    }

    IndicatorOptions options_;
    AppIndicator* indicator_ = nullptr;
    GtkAccelGroup* accels_ = nullptr;
    GtkWidget* root_ = nullptr;
    std::unordered_map<const Item*, GtkWidget*> widgets_;
    std::unordered_map<GtkWidget*, const Item*> items_;
    std::unordered_map<const Item*, GtkWidget*> shells_; // the menu of each submenu, and the root's
    bool connected_ = false;
    bool dark_ = false;
    guint grace_ = 0;
    guint watch_ = 0;
    guint retry_ = 0;
    int retries_ = 0;
};

} // namespace

std::expected<std::shared_ptr<View>, std::string> indicator(const Item& menu, IndicatorOptions options) {
    if (gdk_display_get_default() == nullptr) return std::unexpected(std::string("no display"));
    return std::make_shared<IndicatorView>(menu, std::move(options));
}

} // namespace quorel_desktop_lib::tray
