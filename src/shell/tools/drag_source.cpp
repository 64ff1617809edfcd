// Test tool: a small window at the top-left corner of the screen that offers the file URI given
// as its argument as a drag source (text/uri-list), for the binary tests of file drops.
#include <gtk/gtk.h>

namespace {

const char* g_uri = nullptr;

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    const char* uris[] = {g_uri, nullptr};
    gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) return 2;
    g_uri = argv[1];
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "drag-source");
    gtk_window_set_default_size(GTK_WINDOW(win), 100, 100);
    gtk_window_move(GTK_WINDOW(win), 0, 0);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(win), box);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(box);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}
