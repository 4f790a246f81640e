// A file drag out of one of our windows: a GTK drag source offering the file as text/uri-list,
// copy only, started at the pointer over the web view.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace folvane::platform_linux {

class LinuxWindow;

// Starts the drag from the widget (the web view) of the window. Uses the event being handled
// when there is one, else a button press made up at the pointer. False when it could not start.
bool BeginFileDrag(LinuxWindow& window, GtkWidget* from, const std::string& path);

}  // namespace folvane::platform_linux
