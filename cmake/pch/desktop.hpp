// The base set and the toolkit: GLib, GIO, GTK and WebKitGTK, for the window and
// application layers, whose shared headers bring them into most of their units.
#pragma once

#include "base.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
