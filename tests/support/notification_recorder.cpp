#include "support/notification_recorder.hpp"

namespace ov::test {

namespace {

constexpr const char* kNotificationsXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" direction="out"/>
    </method>
  </interface>
</node>)";

} // namespace

NotificationRecorder::NotificationRecorder(const std::string& bus_address)
{
    service_.emplace(FakeBusServiceOptions{.bus_address = bus_address,
                                           .name = "org.freedesktop.Notifications",
                                           .object_path = "/org/freedesktop/Notifications",
                                           .introspection = kNotificationsXml},
                     [this](const BusCall& call) { return answer(call); });
}

std::expected<GVariant*, BusError> NotificationRecorder::answer(const BusCall& call)
{
    if (call.method == "GetCapabilities") {
        const char* plain[] = {"body", nullptr};
        return g_variant_new("(^as)", plain);
    }
    const char* title = nullptr;
    const char* body = nullptr;
    g_variant_get_child(call.parameters, 3, "&s", &title);
    g_variant_get_child(call.parameters, 4, "&s", &body);
    std::uint32_t id = 0;
    {
        std::lock_guard lock(mutex_);
        received_.push_back({title, body});
        id = static_cast<std::uint32_t>(received_.size());
    }
    changed_.notify_all();
    return g_variant_new("(u)", id);
}

std::vector<Notification> NotificationRecorder::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<std::string> NotificationRecorder::bodies() const
{
    std::vector<std::string> bodies;
    for (auto& notification : received())
        bodies.push_back(std::move(notification.body));
    return bodies;
}

bool NotificationRecorder::wait_for(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return received_.size() >= count; });
}

} // namespace ov::test
