#include "webview/page_storage_seed.hpp"

#include "core/json/bounded_parse.hpp"

#include <nlohmann/json.hpp>

namespace ov::webview {

std::string page_storage_seed_script(std::string_view seed)
{
    const auto parsed = ov::json::parse<nlohmann::json>(seed);
    if (!parsed || !parsed->is_object())
        return {};
    nlohmann::json texts = nlohmann::json::object();
    for (const auto& [key, value] : parsed->items())
        if (value.is_string())
            texts[key] = value;
    if (texts.empty())
        return {};
    // The JSON text is a JavaScript literal; no key or value reaches the script as code.
    return "(() => { try { const seed = " + texts.dump(-1, ' ', true) +
           "; for (const [key, value] of Object.entries(seed))"
           " if (localStorage.getItem(key) === null) localStorage.setItem(key, value); } catch {} })();";
}

} // namespace ov::webview
