// Orvane's entry point: the environment the toolkit and the web engine read
// once, prepared before either starts, then the application's run.

#include "app/environment_switches.hpp"
#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    ov::app::ProcessStartEnvironment env;
    if (ov::app::prepare_environment(env) == ov::app::StartDecision::ExitAtOnce)
        return 0;
#ifdef ORVANE_TEST_ENDPOINTS_ENABLED
    // Test builds only: shows the prepared environment, so tests can check it from outside.
    if (argc == 2 && std::strcmp(argv[1], "--print-start-environment") == 0) {
        for (const char* name : {"GDK_BACKEND", "GTK_THEME", "WEBKIT_DMABUF_RENDERER_FORCE_SHM",
                                 "WEBKIT_FORCE_DMABUF_RENDERER"}) {
            const char* value = std::getenv(name);
            std::printf("%s=%s\n", name, value ? value : "(unset)");
        }
        return 0;
    }
#endif
    return ov::app::run(argc, argv);
}
