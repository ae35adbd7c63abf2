#pragma once

// A GSettings object only for a schema that is installed and has the key:
// GLib aborts the process on a missing schema or key.

#include "core/base/owned.hpp"

#include <gio/gio.h>

namespace ov::platform::system {

using SettingsHandle = Owned<GSettings, g_object_unref>;

// None when the default schema source is missing, the schema is not installed
// in it (looked up through its parents) or lacks `key`.
SettingsHandle lookup_gsettings_schema(const char* schema_id, const char* key);

} // namespace ov::platform::system
