/*
 * Looks up the schema and its key before creating the settings object, so a missing one gives a
 * null handle.
 */
#include "platform/system/gsettings_schema.hpp"

namespace ov::platform::system {

SettingsHandle lookup_gsettings_schema(const char* schema_id, const char* key)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return nullptr;
    Owned<GSettingsSchema, g_settings_schema_unref> schema(g_settings_schema_source_lookup(source, schema_id, TRUE));
    if (!schema || !g_settings_schema_has_key(schema.get(), key))
        return nullptr;
    // The null arguments select the default backend and the schema's own path.
    return SettingsHandle(g_settings_new_full(schema.get(), nullptr, nullptr));
}

} // namespace ov::platform::system
