#include "platform/linux/gtk/FileDrag.h"

#include "platform/linux/gtk/GRef.h"
#include "platform/linux/gtk/LinuxWindow.h"

namespace folvane::platform_linux {

namespace {

// The drag's file address, kept on the source widget for as long as the drag may ask for it.
constexpr const char* kUriKey = "folvane-drag-uri";

void onDragDataGet(GtkWidget* source, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    auto* uri = static_cast<const gchar*>(g_object_get_data(G_OBJECT(source), kUriKey));
    if (!uri) return;
    const gchar* uris[] = {uri, nullptr};
    gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

void onDragBegin(GtkWidget*, GdkDragContext* context, gpointer) {
    gtk_drag_set_icon_name(context, "application-pdf", 0, 0);
}

// The widget that serves the drag: the toplevel, which (unlike the web view) has no drag
// handling of its own to get in the way.
void prepareSource(GtkWidget* source) {
    if (g_object_get_data(G_OBJECT(source), "folvane-drag-source")) return;
    g_object_set_data(G_OBJECT(source), "folvane-drag-source", GINT_TO_POINTER(1));
    g_signal_connect(source, "drag-data-get", G_CALLBACK(onDragDataGet), nullptr);
    g_signal_connect(source, "drag-begin", G_CALLBACK(onDragBegin), nullptr);
}

// A left-button press at the pointer over the widget's window.
GdkEvent* syntheticPress(GdkWindow* window) {
    GdkDisplay* display = gdk_window_get_display(window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = gtk_get_current_event_time();
    event->button.button = 1;
    double wx = 0, wy = 0;
    gdk_window_get_device_position_double(window, pointer, &wx, &wy, nullptr);
    int rx = 0, ry = 0;
    gdk_device_get_position(pointer, nullptr, &rx, &ry);
    event->button.x = wx;
    event->button.y = wy;
    event->button.x_root = rx;
    event->button.y_root = ry;
    gdk_event_set_device(event, pointer);
    return event;
}

}  // namespace

bool BeginFileDrag(LinuxWindow& window, GtkWidget* from, const std::string& path) {
    GdkWindow* gdkWindow = gtk_widget_get_window(from);
    if (!gdkWindow || !gtk_widget_get_mapped(from)) return false;
    GStr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri) return false;

    GtkWidget* source = GTK_WIDGET(window.gtkWindow());
    prepareSource(source);
    g_object_set_data_full(G_OBJECT(source), kUriKey, g_strdup(uri.get()), g_free);

    GdkEvent* event = gtk_get_current_event();
    if (!event || (event->type != GDK_BUTTON_PRESS && event->type != GDK_MOTION_NOTIFY)) {
        if (event) gdk_event_free(event);
        event = syntheticPress(gdkWindow);
    }
    static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    GtkTargetList* list = gtk_target_list_new(targets, 1);
    GdkDragContext* context = gtk_drag_begin_with_coordinates(source, list, GDK_ACTION_COPY, 1, event, -1, -1);
    gtk_target_list_unref(list);
    gdk_event_free(event);
    return context != nullptr;
}

}  // namespace folvane::platform_linux
