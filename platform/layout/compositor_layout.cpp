#include "platform/layout/compositor_layout.hpp"

#include "core/json/bounded_parse.hpp"
#include "platform/compositor/hyprland.hpp"
#include "platform/compositor/i3_ipc.hpp"

#include <chrono>

namespace ov::platform::layout {
namespace {

namespace compositor = ov::platform::compositor;
using Json = nlohmann::ordered_json;

inline constexpr compositor::SocketLimits kLayoutSocketLimits{.send = std::chrono::microseconds(900'000),
                                                              .receive = std::chrono::microseconds(900'000)};

std::string hyprland_device_name()
{
    std::string name;
    for (const char c : kVirtualKeyboardName)
        name += c == ' ' ? '-' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name;
}

std::optional<std::string> string_member(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return clean_layout_value(found->get_ref<const std::string&>());
}

bool name_is(const Json& keyboard, std::string_view name)
{
    const auto found = keyboard.find("name");
    return found != keyboard.end() && found->is_string() && found->get_ref<const std::string&>() == name;
}

bool name_starts_with(const Json& keyboard, std::string_view prefix)
{
    const auto found = keyboard.find("name");
    return found != keyboard.end() && found->is_string() && found->get_ref<const std::string&>().starts_with(prefix);
}

const Json* choose_hyprland_keyboard(const Json& keyboards, bool own_device)
{
    const std::string own = hyprland_device_name();
    if (own_device) {
        for (const auto& keyboard : keyboards)
            if (keyboard.is_object() && name_is(keyboard, own))
                return &keyboard;
        return nullptr;
    }
    const Json* first = nullptr;
    for (const auto& keyboard : keyboards) {
        if (!keyboard.is_object() || name_is(keyboard, own) || name_starts_with(keyboard, "hl-virtual-keyboard"))
            continue;
        if (const auto main = keyboard.find("main"); main != keyboard.end() && main->is_boolean() && main->get<bool>())
            return &keyboard;
        if (!first)
            first = &keyboard;
    }
    return first;
}

std::optional<std::uint32_t> hyprland_active_position(const KeyboardLayout& layout, const Json& keyboard,
                                                      const XkbRegistry& registry)
{
    const auto layouts = split_layout_list(layout.layout);
    if (layouts.size() == 1)
        return 0;
    const auto keymap = string_member(keyboard, "active_keymap");
    if (!keymap)
        return std::nullopt;
    const auto name = registry.find(*keymap);
    if (!name)
        return std::nullopt;
    const auto variants = split_variant_list(layout.variant.value_or(""));
    for (std::size_t i = 0; i < layouts.size(); ++i)
        if (layouts[i] == name->layout && (i < variants.size() ? variants[i] : std::string()) == name->variant)
            return static_cast<std::uint32_t>(i);
    for (std::size_t i = 0; i < layouts.size(); ++i)
        if (layouts[i] == name->layout)
            return static_cast<std::uint32_t>(i);
    return std::nullopt;
}

} // namespace

std::optional<KeyboardLayout> read_hyprland_keyboard_layout(std::string_view devices, bool own_device,
                                                            const XkbRegistry& registry)
{
    const auto parsed = ov::json::parse<Json>(devices);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const auto keyboards = parsed->find("keyboards");
    if (keyboards == parsed->end() || !keyboards->is_array())
        return std::nullopt;
    const Json* keyboard = choose_hyprland_keyboard(*keyboards, own_device);
    if (!keyboard)
        return std::nullopt;
    auto layout_text = string_member(*keyboard, "layout");
    if (!layout_text)
        return std::nullopt;
    KeyboardLayout layout{.rules = string_member(*keyboard, "rules"),
                          .model = string_member(*keyboard, "model"),
                          .layout = std::move(*layout_text),
                          .variant = string_member(*keyboard, "variant"),
                          .options = string_member(*keyboard, "options")};
    if (const auto active = hyprland_active_position(layout, *keyboard, registry)) {
        layout.active_index = *active;
        layout.active_known = true;
    }
    return layout;
}

std::optional<KeyboardLayout> read_sway_keyboard_layout(const Json& inputs, const XkbRegistry& registry)
{
    if (!inputs.is_array())
        return std::nullopt;
    const Json* keyboard = nullptr;
    for (const auto& input : inputs) {
        if (!input.is_object())
            continue;
        const auto type = input.find("type");
        if (type == input.end() || *type != "keyboard" || name_is(input, kVirtualKeyboardName))
            continue;
        const auto names = input.find("xkb_layout_names");
        if (names == input.end() || !names->is_array() || names->empty())
            continue;
        keyboard = &input;
        break;
    }
    if (!keyboard)
        return std::nullopt;
    std::vector<std::string> layouts, variants;
    for (const auto& description : keyboard->at("xkb_layout_names")) {
        if (!description.is_string())
            return std::nullopt;
        const auto name = registry.find(description.get_ref<const std::string&>());
        if (!name)
            return std::nullopt;
        layouts.push_back(name->layout);
        variants.push_back(name->variant);
    }
    KeyboardLayout layout{.layout = join_layout_list(layouts)};
    if (std::ranges::any_of(variants, [](const std::string& variant) { return !variant.empty(); }))
        layout.variant = join_layout_list(variants);
    const auto index = keyboard->find("xkb_active_layout_index");
    if (index != keyboard->end() && index->is_number_integer() &&
        (index->is_number_unsigned() || index->get<std::int64_t>() >= 0)) {
        layout.active_index = static_cast<std::uint32_t>(index->get<std::uint64_t>());
        layout.active_known = true;
    } else {
        layout.active_known = layouts.size() == 1;
    }
    return layout;
}

std::optional<KeyboardLayout> hyprland_layout(const ov::env::EnvLookup& env, bool own_device)
{
    const auto socket = compositor::find_hyprland_socket(compositor::kHyprlandRequestSocket,
                                                         compositor::HyprlandFolders::RuntimeThenTmp, env);
    if (!socket)
        return std::nullopt;
    const auto reply = compositor::hyprland_request(*socket, "j/devices", kLayoutSocketLimits);
    if (!reply)
        return std::nullopt;
    return read_hyprland_keyboard_layout(*reply, own_device, ensure_xkb_registry());
}

std::optional<KeyboardLayout> sway_layout(const ov::env::EnvLookup& env)
{
    const auto socket = compositor::sway_socket_path(compositor::SwaySockets::SwaysockThenI3sock, env);
    if (!socket)
        return std::nullopt;
    const auto inputs =
        compositor::sway_request(*socket, compositor::I3MessageType::GetInputs, "", kLayoutSocketLimits);
    if (!inputs)
        return std::nullopt;
    return read_sway_keyboard_layout(*inputs, ensure_xkb_registry());
}

} // namespace ov::platform::layout
