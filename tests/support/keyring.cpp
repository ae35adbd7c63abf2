#include "keyring.hpp"

#include <stdexcept>

namespace ov::test {

namespace {

constexpr auto kStartTimeout = 15s;
constexpr const char* kSecretsName = "org.freedesktop.secrets";

} // namespace

Keyring::Keyring(const std::filesystem::path& log_dir, const DbusDaemon& session_bus, const Environment& base)
    : daemon_([&] {
          const auto log = log_dir / "gnome-keyring.log";
          ChildProcess child({
              .argv = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
              .env = merged(base, session_bus.environment()),
              // --unlock reads the password up to end of input and creates the login keyring with it.
              .stdin_data = std::string(kPassword),
              .log_file = log,
          });
          if (!session_bus.wait_for_name(kSecretsName, kStartTimeout))
              throw std::runtime_error("gnome-keyring-daemon did not take the Secret Service name:\n" + tail_of(log));
          return child;
      }())
{
}

} // namespace ov::test
