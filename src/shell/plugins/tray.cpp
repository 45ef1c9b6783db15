// The tray icon: a GtkStatusIcon, which a system tray host (XEmbed) shows; with no tray host the
// icon simply is not embedded and the program runs on with its window alone.
#define GDK_DISABLE_DEPRECATION_WARNINGS  // GtkStatusIcon is the XEmbed tray icon GTK 3 offers
#include <gtk/gtk.h>

#include <memory>

#include "shell/shell.hpp"

namespace vostel::shell {
namespace {

struct Tray {
  App app;
  TrayConfig config;
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;
};

// The application's window icon (the default one, else window main's) as an 8-bit RGBA tray image;
// none when there is no icon or it does not convert.
GdkPixbuf* default_icon_image(App& app) {
  GList* icons = gtk_window_get_default_icon_list();
  if (!icons)
    if (Window* main = app.get_window("main"))
      icons = gtk_window_get_icon_list(GTK_WINDOW(main->native_handle()));
  GdkPixbuf* best = nullptr;
  for (GList* l = icons; l; l = l->next) {
    auto* pb = GDK_PIXBUF(l->data);
    if (gdk_pixbuf_get_colorspace(pb) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pb) != 8) continue;
    if (!best || gdk_pixbuf_get_width(pb) > gdk_pixbuf_get_width(best)) best = pb;
  }
  GdkPixbuf* image = best ? gdk_pixbuf_add_alpha(best, FALSE, 0, 0, 0) : nullptr;  // a copy, with alpha
  g_list_free(icons);
  return image;
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vostel-id"));
  if (tray->config.on_menu && id) tray->config.on_menu(tray->app, id);
}

void popup_menu(Tray* tray) {
  gtk_widget_show_all(tray->menu);
  gtk_menu_popup(GTK_MENU(tray->menu), nullptr, nullptr, gtk_status_icon_position_menu, tray->icon, 0,
                 gtk_get_current_event_time());
}

// Presses only open the menu; the click itself is reported at the button's release, as is a double
// click.
gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  if (event->type == GDK_2BUTTON_PRESS) {
    if (tray->config.on_icon) tray->config.on_icon(tray->app, TrayClick::Double);
    return TRUE;
  }
  if (event->type != GDK_BUTTON_PRESS) return TRUE;
  if (event->button == 3 || (event->button == 1 && tray->config.show_menu_on_left_click)) popup_menu(tray);
  return TRUE;
}

gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  if (!tray->config.on_icon) return TRUE;
  switch (event->button) {
    case 1: tray->config.on_icon(tray->app, TrayClick::Left); break;
    case 2: tray->config.on_icon(tray->app, TrayClick::Middle); break;
    case 3: tray->config.on_icon(tray->app, TrayClick::Right); break;
    default: break;
  }
  return TRUE;
}

}  // namespace

Status create_tray(App& app, TrayConfig config) {
  // Lives as long as the process: the program keeps no handle to its tray icon.
  auto* tray = new Tray{app, std::move(config)};
  tray->menu = gtk_menu_new();
  if (!tray->menu) return std::unexpected("cannot create the tray menu");
  g_object_ref_sink(tray->menu);
  for (const auto& item : tray->config.menu) {
    GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
    if (!w) return std::unexpected("cannot create the menu item " + item.id);
    g_object_set_data_full(G_OBJECT(w), "vostel-id", g_strdup(item.id.c_str()), g_free);
    gtk_widget_set_sensitive(w, item.enabled);
    g_signal_connect(w, "activate", G_CALLBACK(on_item_activate), tray);
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), w);
  }

  tray->icon = gtk_status_icon_new();
  if (!tray->icon) return std::unexpected("cannot create the tray icon");
  // An icon that is missing or does not convert is no error: the icon is made without an image.
  if (tray->config.use_default_icon) {
    if (GdkPixbuf* image = default_icon_image(app)) {
      gtk_status_icon_set_from_pixbuf(tray->icon, image);
      g_object_unref(image);
    }
  }
  gtk_status_icon_set_tooltip_text(tray->icon, tray->config.tooltip.c_str());
  g_signal_connect(tray->icon, "button-press-event", G_CALLBACK(on_button_press), tray);
  g_signal_connect(tray->icon, "button-release-event", G_CALLBACK(on_button_release), tray);
  gtk_status_icon_set_visible(tray->icon, TRUE);
  return {};
}

}  // namespace vostel::shell
